// Replacing a file whole or not at all. A save never leaves a broken file
// behind: the text goes to a temporary file in the same folder, is flushed to
// the disk, and only then takes the old file's place by a rename; on any
// failure the temporary file is removed and the old file stays as it was.
// Something at the path that is not a regular file (a device, a pipe) is
// written in place instead: it cannot be replaced by a file.

#include "settings/atomic_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "model/unique_fd.hpp"

namespace vossmark {

std::string path_text(const std::filesystem::path& p) {
#ifdef _WIN32
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
#else
    return p.string();
#endif
}

std::error_code flush_to_disk(int fd) {
#ifdef _WIN32
    if (::_commit(fd) != 0) return {errno, std::generic_category()};
#else
    if (::fsync(fd) != 0) return {errno, std::generic_category()};
#endif
    return {};
}

std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {static_cast<int>(::GetLastError()), std::system_category()};
#else
    if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
#endif
    return {};
}

namespace {

// A failed step: the operating system's error number.
struct WriteFailure {
    int error = 0;
};

// The file a save writes: the path itself or, when it is a symbolic link, the
// end of its chain of links (which need not exist yet), so that the link
// stays a link.
std::filesystem::path link_target(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
        const fs::path next = fs::read_symlink(p, ec);
        if (ec) throw WriteFailure{ec.value()};
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    throw WriteFailure{ELOOP};
}

void write_all(int fd, std::string_view body) {
    while (!body.empty()) {
#ifdef _WIN32
        const int n = ::_write(fd, body.data(), static_cast<unsigned>(std::min<std::size_t>(body.size(), 1 << 20)));
#else
        const ssize_t n = ::write(fd, body.data(), body.size());
#endif
        if (n < 0) {
            if (errno == EINTR) continue;
            throw WriteFailure{errno};
        }
        if (n == 0) throw WriteFailure{EIO};
        body.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A device or a pipe: written where it is. Opening does not wait for a pipe
// without a reader (that fails at once); the writes themselves block as usual.
void write_in_place(const std::filesystem::path& target, std::string_view body) {
#ifdef _WIN32
    UniqueFd fd(::_wopen(target.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY));
#else
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
#endif
    if (!fd) throw WriteFailure{errno};
#ifndef _WIN32
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
#endif
    write_all(fd.get(), body);
    if (fd.close() != 0) throw WriteFailure{errno};
}

#ifdef _WIN32
using FileMode = int;
#else
using FileMode = mode_t;
#endif

// The temporary file of one save: removed again when the owner goes, unless
// it was renamed into place.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    void created(std::filesystem::path path) { path_ = std::move(path); }
    void renamed() { path_.clear(); }

private:
    std::filesystem::path path_;
};

// Creates a new temporary file beside `target`, with the given permission
// bits (a new file's usual bits when absent), and records it in `temporary`.
UniqueFd create_temporary(const std::filesystem::path& target, const std::optional<FileMode>& mode,
                          TemporaryFile& temporary) {
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    (void)mode;  // a new file takes the folder's access rules
    const auto pid = static_cast<unsigned long>(::_getpid());
#else
    const auto pid = static_cast<unsigned long>(::getpid());
#endif
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path candidate = target;
        candidate.replace_filename(fmt::format(".{}.{}-{}.tmp", path_text(target.filename()), pid, counter++));
#ifdef _WIN32
        UniqueFd fd(::_wopen(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE));
#else
        UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                           mode ? (*mode & 0777) : 0666));
#endif
        if (fd) {
            temporary.created(std::move(candidate));
#ifndef _WIN32
            // The old file's bits exactly, whatever the umask took away.
            if (mode) ::fchmod(fd.get(), *mode);
#endif
            return fd;
        }
        if (errno != EEXIST || attempt >= 100) throw WriteFailure{errno};
    }
}

void replace_file(const std::filesystem::path& target, const std::optional<FileMode>& mode, std::string_view body,
                  const AtomicWriteCalls& calls) {
    // Declared before the descriptor, so that the file is closed before it is removed.
    TemporaryFile temporary;
    UniqueFd fd = create_temporary(target, mode, temporary);
    write_all(fd.get(), body);
    if (const std::error_code flushed = calls.flush(fd.get())) throw std::system_error(flushed);
    if (fd.close() != 0) throw WriteFailure{errno};
    if (const std::error_code renamed = calls.rename(temporary.path(), target)) throw std::system_error(renamed);
    temporary.renamed();
#ifndef _WIN32
    // The rename itself reaches the disk with the folder. A file system that
    // cannot flush a folder still has the new file in place.
    const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
#endif
}

// Writes the text to the path: in place for a device or pipe, else through a
// temporary file and a rename.
void write_file(const std::filesystem::path& path, std::string_view body, FileAccess access,
                const AtomicWriteCalls& calls) {
    const std::filesystem::path target = link_target(path);
#ifdef _WIN32
    std::error_code ec;
    const auto st = std::filesystem::status(target, ec);
    const bool exists = !ec && std::filesystem::exists(st);
    if (exists && !std::filesystem::is_regular_file(st)) return write_in_place(target, body);
    if (exists && (static_cast<unsigned>(st.permissions()) & 0222) == 0) throw WriteFailure{EACCES};
    (void)access;  // a new file takes the folder's access rules
    replace_file(target, std::nullopt, body, calls);
#else
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return write_in_place(target, body);
    // A file the user may not write stays unwritten, although its folder
    // would allow replacing it.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) throw WriteFailure{errno};
    std::optional<FileMode> mode;
    if (access == FileAccess::OwnerOnly) mode = S_IRUSR | S_IWUSR;
    else if (exists) mode = st.st_mode & 07777;
    replace_file(target, mode, body, calls);
#endif
}

}  // namespace

Result<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view body,
                                                FileAccess access, const AtomicWriteCalls& calls) {
    try {
        write_file(path, body, access, calls);
    } catch (const WriteFailure& e) {
        return unexpected(std::string(std::strerror(e.error)));
    } catch (const std::exception& e) {
        return unexpected(std::string(e.what()));
    }
    return {};
}

}  // namespace vossmark
