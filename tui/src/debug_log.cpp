#include "debug_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "diagnostics/diag.hpp"
#include "model/unique_fd.hpp"
#include "text/text.hpp"

namespace vossmark::tui {
namespace {

struct DebugLog {
    std::mutex mu;
    UniqueFile file;  // unbuffered; closed when replaced, never otherwise
};

DebugLog& debug_log() {
    // Lives as long as the process: never destroyed, so a line written during
    // static destruction still finds it.
    static DebugLog* log = new DebugLog;
    return *log;
}

std::string home_dir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && is_valid_utf8(home)) return home;
    return ".";
}

// What an entry that is not a regular file is, after "{path} ".
const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "is a named pipe";
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISCHR(mode)) return "is a character device";
    if (S_ISBLK(mode)) return "is a block device";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

std::string not_opened(const std::string& path, std::string_view why) {
    return fmt::format("Debug log not opened: {} {}", escape_text(path), why);
}

std::string not_opened_errno(const std::string& path, int error) {
    return fmt::format("Debug log not opened: {}: {}", escape_text(path), std::strerror(error));
}

}  // namespace

std::optional<std::string> open_debug_log(std::string_view path_text) {
    std::string path(path_text);
    if (path.rfind("~/", 0) == 0) path = home_dir() + "/" + path.substr(2);
    if (path.empty()) return std::nullopt;
    // A NUL inside the path cannot be handed to the file system: it would cut
    // the name short and open another file. Such a path opens nothing.
    if (path.find('\0') != std::string::npos) return not_opened(path, "holds a NUL character");

    // Refused before opening: only a regular file (or a link to one) will do.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_opened(path, kind_of(st.st_mode));

    const std::filesystem::path fs_path(path);
    if (fs_path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(fs_path.parent_path(), ec);  // a failure shows at the open
    }
    // The open does not wait (something put at the path after the check could
    // be a pipe), and what was opened is checked again. The descriptor stays
    // non-blocking: on a regular file no write waits for a reader anyway. It
    // is closed on every way out until the stream takes it over.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd) return not_opened_errno(path, errno);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return not_opened_errno(path, errno);
    if (!S_ISREG(opened.st_mode)) return not_opened(path, kind_of(opened.st_mode));
    UniqueFile file(::fdopen(fd.get(), "ab"));
    if (!file) return not_opened_errno(path, errno);
    fd.release();  // the stream owns the descriptor from here
    // No buffer of our own: every line reaches the file when it is written.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);

    {
        std::lock_guard lock(debug_log().mu);
        std::swap(debug_log().file, file);
    }
    return std::nullopt;  // the file held before is closed here, outside the lock
}

void write_debug_line(std::string_view line) {
    DebugLog& log = debug_log();
    std::lock_guard lock(log.mu);
    if (!log.file) return;
    std::string text = escape_line(line);
    text.push_back('\n');
    (void)std::fwrite(text.data(), 1, text.size(), log.file.get());  // a failed write is ignored
    std::clearerr(log.file.get());
}

}  // namespace vossmark::tui
