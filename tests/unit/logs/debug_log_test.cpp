// The debug log file: home expansion, appending, replacement, silent failures.
// The debug log is one per process, so every test opens its own file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "debug_log.hpp"
#include "text.hpp"

namespace vossmark::tui {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vossmark-debuglog-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        const char* home = std::getenv("HOME");
        if (home) saved_home = home;
        saved_cwd = fs::current_path();
    }
    void TearDown() override {
        if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
        else ::unsetenv("HOME");
        fs::current_path(saved_cwd);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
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
        fs::path expected;                // relative to dir
    };
    const Case cases[] = {
        {"HOMEDIR", "~/logs/deep/a.log", "HOMEDIR/logs/deep/a.log"},
        {std::nullopt, "~/logs/b.log", "logs/b.log"},          // "." stands for HOME
        {"\xFF", "~/logs/c.log", "logs/c.log"},                // HOME not UTF-8: "."
        {"HOMEDIR", "~", "~"},                                 // "~" alone is not expanded
        {"HOMEDIR", "~\\d.log", "~\\d.log"},                   // neither is "~\"
        {"HOMEDIR", "rel/~/e.log", "rel/~/e.log"},
    };
    fs::current_path(dir);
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
    open_debug_log("");                                     // an empty path opens nothing
    open_debug_log(dir.string());                           // a directory
    open_debug_log((blocker / "sub" / "x.log").string());   // parent cannot be created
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
    write_debug_line("active symbol \u2192 AB\x1b]0;x\x07\nhotkey limit_buy FAKE x1 @ 1.00\xC2\x9b" "2J");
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

}  // namespace
}  // namespace vossmark::tui
