#pragma once
// Replacing a file the user owns whole or not at all.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "model/result.hpp"

namespace vossmark {

// The operating system's calls of a save (see AtomicWriteCalls).
std::error_code flush_to_disk(int fd);
std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// The system calls of a save that fail only on a failing disk or file
// system, so that a test can put in calls that fail. Each answers the
// operating system's error, or none on success.
struct AtomicWriteCalls {
    // Flushes an open file's content to the disk: fsync (_commit on Windows).
    std::error_code (*flush)(int fd) = flush_to_disk;
    // Renames `from` over `to`: rename (MoveFileExW on Windows).
    std::error_code (*rename)(const std::filesystem::path& from, const std::filesystem::path& to) = rename_over;
};

// Writes `body` as the whole content of the file at `path`, whose folder
// exists. The file is replaced whole or not at all: the text goes to a new
// temporary file beside it that is flushed to the disk and then renamed over
// it, keeping the old file's permission bits; on any failure the temporary
// file is removed and the old file stays as it was. A symbolic link stays a
// link and the file at the end of its chain is replaced; a file the user may
// not write stays unwritten; a device or pipe at the path is written in place
// (it cannot be replaced by a file). The error is the operating system's text
// of the step that failed.
//
// With OwnerOnly the new file is readable and writable by its owner alone
// (0600) from the moment it is created, whatever the old file's bits were:
// for a file that holds a secret. (Windows: the folder's access rules.)
enum class FileAccess { KeepBits, OwnerOnly };
Result<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view body,
                                                FileAccess access = FileAccess::KeepBits,
                                                const AtomicWriteCalls& calls = {});

// The path as UTF-8 text, for messages and derived file names.
std::string path_text(const std::filesystem::path& path);

}  // namespace vossmark
