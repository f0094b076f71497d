// The debug log file: home expansion, appending, replacement, silent failures.
// The debug log is one per process, so every test opens its own file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "debug_log.hpp"
#include "support/socket_file.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"
#include "text/text.hpp"

namespace vossmark::tui {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) { return vossmark_test::read_text_file(p); }

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        if (home) saved_home = home;
        saved_cwd = fs::current_path();
    }
    void TearDown() override {
        if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
        else ::unsetenv("HOME");
        fs::current_path(saved_cwd);
    }

    vossmark_test::TempDir dir{"debuglog"};
    fs::path saved_cwd;
    std::optional<std::string> saved_home;
};

TEST_F(DebugLogTest, AppendsLinesToAnExistingFile) {
    const fs::path file = dir / "debug.log";
    std::ofstream(file) << "old line\n";
    open_debug_log(file.string());
    write_debug_line("connected to DXtrade");
    write_debug_line("active symbol \u2192 AAPL");
    write_debug_line("");
    EXPECT_EQ(read_file(file), "old line\nconnected to DXtrade\nactive symbol \u2192 AAPL\n\n");
}

TEST_F(DebugLogTest, HomeExpansion) {
    struct Case {
        std::optional<std::string> home;  // nullopt: unset
        std::string path;
        fs::path expected;  // relative to dir
    };
    const Case cases[] = {
        {"HOMEDIR", "~/logs/deep/a.log", "HOMEDIR/logs/deep/a.log"},
        {std::nullopt, "~/logs/b.log", "logs/b.log"},  // "." stands for HOME
        {"\xFF", "~/logs/c.log", "logs/c.log"},        // HOME not UTF-8: "."
        {"HOMEDIR", "~", "~"},                         // "~" alone is not expanded
        {"HOMEDIR", "~\\d.log", "~\\d.log"},           // neither is "~\"
        {"HOMEDIR", "rel/~/e.log", "rel/~/e.log"},
    };
    fs::current_path(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.home) {
            // A relative HOME, resolved against the working directory.
            ::setenv("HOME", c.home->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        open_debug_log(c.path);
        write_debug_line("x " + c.path);
        EXPECT_EQ(read_file(dir / c.expected), "x " + c.path + "\n");
    }
}

TEST_F(DebugLogTest, OpeningAnotherFileReplacesTheFirst) {
    const fs::path first = dir / "first.log";
    const fs::path second = dir / "second.log";
    open_debug_log(first.string());
    write_debug_line("one");
    open_debug_log(second.string());
    write_debug_line("two");
    EXPECT_EQ(read_file(first), "one\n");
    EXPECT_EQ(read_file(second), "two\n");
}

TEST_F(DebugLogTest, FailedOpenKeepsTheOpenFile) {
    const fs::path file = dir / "kept.log";
    const fs::path blocker = dir / "blocker";
    std::ofstream(blocker) << "a regular file";
    open_debug_log(file.string());
    write_debug_line("before");
    open_debug_log("");                                    // an empty path opens nothing
    open_debug_log(dir.path().string());                   // a directory
    open_debug_log((blocker / "sub" / "x.log").string());  // parent cannot be created
    // A NUL in the path opens nothing, not the file named by the part before it.
    open_debug_log((dir / "cut").string() + std::string("\0.log", 5));
    write_debug_line("after");
    EXPECT_EQ(read_file(file), "before\nafter\n");
    EXPECT_FALSE(fs::exists(blocker / "sub"));
    EXPECT_FALSE(fs::exists(dir / "cut"));
}

// The debug log's writer escapes and bounds every line itself: a gateway's
// symbol with ESC, BEL, C1 bytes and line feeds, or 100,000 characters long,
// still makes exactly one line.
TEST_F(DebugLogTest, EveryLineIsEscapedAndBoundedByTheWriter) {
    const fs::path file = dir / "escaped.log";
    open_debug_log(file.string());
    write_debug_line(
        "active symbol \u2192 AB\x1b]0;x\x07\nhotkey limit_buy FAKE x1 @ 1.00\xC2\x9b"
        "2J");
    write_debug_line(R"(hotkey close_position \u{1b}[2J)");  // already escaped: unchanged
    write_debug_line("active symbol \u2192 " + std::string(100000, 'S'));
    const std::string text = read_file(file);
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "active symbol \u2192 AB\\u{1b}]0;x\\u{7}\\nhotkey limit_buy FAKE x1 @ 1.00\\u{9b}2J");
    EXPECT_EQ(lines[1], R"(hotkey close_position \u{1b}[2J)");
    EXPECT_LE(lines[2].size(), kMaxLineBytes);
    EXPECT_EQ(lines[2].rfind("active symbol \u2192 SSSS", 0), 0u);
    EXPECT_NE(lines[2].find(" bytes cut)"), std::string::npos);
}

// Only a regular file becomes the debug log. A named pipe without a reader
// would hold the open, and one whose reader stops would hold every write, on
// the main thread; a device, a socket or a directory is no log either. Each
// is refused before anything is opened, the refusal says why, and the file
// held before stays in use. A file that cannot be opened says why too.
TEST_F(DebugLogTest, OnlyARegularFileIsOpenedAndARefusalSaysWhy) {
    const fs::path kept = dir / "kept.log";
    ASSERT_EQ(open_debug_log(kept.string()), std::nullopt);
    write_debug_line("before");

    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link_to_fifo = dir / "pipe-link";
    fs::create_symlink(fifo, link_to_fifo);
    const fs::path socket_path = dir / "sock";
    const vossmark_test::SocketFile listening(socket_path);
    const fs::path blocker = dir / "blocker";
    std::ofstream(blocker) << "a regular file";

    struct Case {
        std::string path;
        std::string refusal;
    };
    const Case cases[] = {
        {fifo.string(), "Debug log not opened: " + fifo.string() + " is a named pipe"},
        {link_to_fifo.string(), "Debug log not opened: " + link_to_fifo.string() + " is a named pipe"},
        {dir.path().string(), "Debug log not opened: " + dir.path().string() + " is a directory"},
        {"/dev/null", "Debug log not opened: /dev/null is a character device"},
        {socket_path.string(), "Debug log not opened: " + socket_path.string() + " is a socket"},
        {(blocker / "x.log").string(), "Debug log not opened: " + (blocker / "x.log").string() + ": Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(open_debug_log(c.path), c.refusal);
    }
    write_debug_line("after");
    EXPECT_EQ(read_file(kept), "before\nafter\n");

    // A link to a regular file is that file.
    const fs::path target = dir / "target.log";
    const fs::path link = dir / "link.log";
    fs::create_symlink(target, link);
    std::ofstream(target) << "";
    EXPECT_EQ(open_debug_log(link.string()), std::nullopt);
    write_debug_line("through the link");
    EXPECT_EQ(read_file(target), "through the link\n");
}

}  // namespace
}  // namespace vossmark::tui
