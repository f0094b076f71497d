#include "debug_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "diag.hpp"
#include "text.hpp"

namespace vossmark::tui {
namespace {

struct DebugLog {
    std::mutex mu;
    std::FILE* file = nullptr;  // unbuffered; replaced, never closed otherwise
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

}  // namespace

void open_debug_log(std::string_view path_text) {
    std::string path(path_text);
    if (path.rfind("~/", 0) == 0) path = home_dir() + "/" + path.substr(2);
    // A NUL inside the path cannot be handed to the file system: it would cut
    // the name short and open another file. Such a path opens nothing.
    if (path.empty() || path.find('\0') != std::string::npos) return;

    const std::filesystem::path fs_path(path);
    if (fs_path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(fs_path.parent_path(), ec);  // a failure shows at the open
    }
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return;
    // No buffer of our own: every line reaches the file when it is written.
    std::setvbuf(file, nullptr, _IONBF, 0);

    std::FILE* old;
    {
        std::lock_guard lock(debug_log().mu);
        old = debug_log().file;
        debug_log().file = file;
    }
    if (old != nullptr) std::fclose(old);
}

void write_debug_line(std::string_view line) {
    DebugLog& log = debug_log();
    std::lock_guard lock(log.mu);
    if (log.file == nullptr) return;
    std::string text = escape_line(line);
    text.push_back('\n');
    (void)std::fwrite(text.data(), 1, text.size(), log.file);  // a failed write is ignored
    std::clearerr(log.file);
}

}  // namespace vossmark::tui
