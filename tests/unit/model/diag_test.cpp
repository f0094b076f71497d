// The diagnostics switch and the diagnostic-line writer.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diag.hpp"
#include "support/diag_capture.hpp"

extern char** environ;

namespace vossmark {
namespace {

constexpr int kChildOn = 10;
constexpr int kChildOff = 11;
constexpr int kChildChanged = 12;

// Runs in a fresh copy of this test program (see run_child): decides the
// switch from several threads at once, then changes the environment and
// checks that the decision stays.
TEST(DebugEnabledChild, Report) {
    if (std::getenv("VOSSMARK_DIAG_CHILD") == nullptr) GTEST_SKIP() << "only run as a child process";
    std::vector<std::thread> threads;
    std::vector<int> seen(8, -1);
    for (std::size_t i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = debug_enabled() ? 1 : 0; });
    for (auto& t : threads) t.join();
    const bool first = debug_enabled();
    for (int s : seen) {
        if (s != (first ? 1 : 0)) std::_Exit(kChildChanged);
    }
    if (std::getenv("VOSSMARK_DEBUG") != nullptr) unsetenv("VOSSMARK_DEBUG");
    else setenv("VOSSMARK_DEBUG", "1", 1);
    if (debug_enabled() != first) std::_Exit(kChildChanged);
    std::_Exit(first ? kChildOn : kChildOff);
}

// Starts this program again with only the child test selected and
// VOSSMARK_DEBUG set to `value` (unset when absent); returns its exit code.
int run_child(const std::optional<std::string>& value) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "VOSSMARK_DEBUG=", 15) == 0 || std::strncmp(*e, "VOSSMARK_DIAG_CHILD=", 20) == 0) continue;
        env_text.emplace_back(*e);
    }
    env_text.emplace_back("VOSSMARK_DIAG_CHILD=1");
    if (value) env_text.push_back("VOSSMARK_DEBUG=" + *value);
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=DebugEnabledChild.Report";
    char* argv[] = {exe.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(DebugEnabled, AnyUnicodeValueTurnsItOnOnceForTheProcess) {
    struct Case {
        std::optional<std::string> value;
        int expected;
    };
    const Case cases[] = {
        {std::nullopt, kChildOff},
        {"", kChildOn},
        {"0", kChildOn},
        {"false", kChildOn},
        {"1", kChildOn},
        {"grün", kChildOn},
        {"\xff\xfe", kChildOff},
        {"ab\xc3", kChildOff},
        {"\xed\xa0\x80", kChildOff},  // an encoded surrogate is not Unicode text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_child(c.value), c.expected) << (c.value ? "\"" + *c.value + "\"" : "unset");
    }
}

class DiagWriter : public ::testing::Test {
protected:
    vossmark_test::DiagCapture lines;

    void TearDown() override {
        diag_hold(false);
        diag_force_debug(std::nullopt);
    }
};

TEST_F(DiagWriter, HoldingKeepsLinesInOrderUntilReleased) {
    diag_force_debug(true);
    diag("[state] before {}", 1);
    diag_hold(true);
    diag("[ws] held {}", "a");
    debug_diag("[order] held {}", 2);
    diag("[ibkr] held c");
    EXPECT_EQ(lines, std::vector<std::string>{"[state] before 1"});
    diag_hold(false);
    EXPECT_EQ(lines, (std::vector<std::string>{"[state] before 1", "[ws] held a", "[order] held 2", "[ibkr] held c"}));
    diag("[state] after");
    EXPECT_EQ(lines.back(), "[state] after");
    EXPECT_EQ(lines.size(), 5u);
}

// Held lines are bounded by count and by bytes (debug lines carry whole
// message bodies); the oldest go first and one line says how many went.
TEST_F(DiagWriter, HeldLinesAreBoundedByCountAndBytes) {
    struct Case {
        const char* name;
        std::size_t count;
        std::size_t size;  // bytes per line
    };
    const Case cases[] = {
        {"short lines over the count bound", kMaxHeldDiagLines + 5, 16},
        {"10 kB lines over the byte bound", kMaxHeldDiagBytes / 10000 + 40, 10000},
        {"lines as long as a line may be, over the byte bound", kMaxHeldDiagBytes / kMaxLineBytes + 3, kMaxLineBytes},
        {"within both bounds: nothing dropped", 100, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        diag_hold(true);
        for (std::size_t i = 0; i < c.count; ++i) {
            std::string line = "[ws] " + std::to_string(i) + " ";
            line.resize(c.size, 'x');
            diag_line(line);
        }
        diag_hold(false);
        const std::size_t kept = std::min({c.count, kMaxHeldDiagLines, kMaxHeldDiagBytes / c.size});
        const std::size_t dropped = c.count - kept;
        ASSERT_EQ(lines.size(), kept + (dropped > 0 ? 1 : 0));
        std::size_t bytes = 0;
        for (std::size_t i = dropped > 0 ? 1 : 0; i < lines.size(); ++i) bytes += lines[i].size();
        EXPECT_LE(bytes, kMaxHeldDiagBytes);
        if (dropped > 0) {
            EXPECT_EQ(lines.front(), "[diag] " + std::to_string(dropped) + " earlier lines were dropped");
            EXPECT_EQ(lines[1].rfind("[ws] " + std::to_string(dropped) + " ", 0), 0u) << "the oldest went first";
        }
        EXPECT_EQ(lines.back().rfind("[ws] " + std::to_string(c.count - 1) + " ", 0), 0u);
    }

    // A single line larger than the whole bound is held cut to the line
    // bound, as it would be written.
    lines.clear();
    diag_hold(true);
    diag_line(std::string(kMaxHeldDiagBytes + 1, 'y'));
    diag_line("[ibkr] after");
    diag_hold(false);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_LE(lines[0].size(), kMaxLineBytes);
    EXPECT_EQ(lines[1], "[ibkr] after");
}

// The writer escapes every line itself, whatever its caller did: one line
// out per call, control characters visible, text already escaped left as it
// is, and a line cut (on a character boundary) at kMaxLineBytes.
TEST_F(DiagWriter, EveryLineIsEscapedAndBoundedByTheWriter) {
    const std::string long_symbol(100000, 'S');
    std::string long_wide;
    for (int i = 0; i < 20000; ++i) long_wide += "\xE2\x82\xAC";  // 60,000 bytes of the euro sign
    struct Case {
        const char* name;
        std::string line;
        std::string written;  // empty: check the bound instead
    };
    const Case cases[] = {
        {"a forged line", "[state] PRICE_UPDATE symbol=X\n[ws] forged\r",
         R"([state] PRICE_UPDATE symbol=X\n[ws] forged\r)"},
        {"escape sequences",
         "[ws] \x1b]0;title\x07\x1b[2J\xC2\x9b"
         "1m\x7f",
         R"([ws] \u{1b}]0;title\u{7}\u{1b}[2J\u{9b}1m\u{7f})"},
        {"not UTF-8",
         "[ws] a\xFF"
         "b",
         "[ws] a\xEF\xBF\xBD"
         "b"},
        {"already escaped", R"([state] id=\u{1b}[2J q="a\"b\\c" \n)", R"([state] id=\u{1b}[2J q="a\"b\\c" \n)"},
        {"ordinary text", "[state] caf\xC3\xA9 \xE2\x86\x92 AAPL", "[state] caf\xC3\xA9 \xE2\x86\x92 AAPL"},
        {"a long line", "[ws] " + long_symbol, ""},
        {"a long line of wide characters", "[ws] " + long_wide, ""},
    };
    for (bool holding : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (holding ? ", held" : ""));
            lines.clear();
            diag_hold(holding);
            diag_line(c.line);
            diag_hold(false);
            ASSERT_EQ(lines.size(), 1u);
            const std::string& out = lines[0];
            if (!c.written.empty()) {
                EXPECT_EQ(out, c.written);
                continue;
            }
            EXPECT_LE(out.size(), kMaxLineBytes);
            EXPECT_GT(out.size(), kMaxLineBytes - 100);
            EXPECT_EQ(out.rfind("[ws] ", 0), 0u);
            EXPECT_EQ(out.find('\n'), std::string::npos);
            const std::string marker = " \xE2\x80\xA6 (";
            const auto cut = out.rfind(marker);
            ASSERT_NE(cut, std::string::npos) << out.substr(out.size() - 40);
            // What was kept is the line's own start, whole characters only.
            EXPECT_EQ(c.line.compare(0, cut, out, 0, cut), 0);
            EXPECT_EQ(out.substr(cut), marker + std::to_string(c.line.size() - cut) + " bytes cut)");
        }
    }
}

TEST_F(DiagWriter, DebugLinesOnlyWhileSwitchIsOn) {
    diag_force_debug(false);
    EXPECT_FALSE(debug_enabled());
    debug_diag("[state] hidden");
    diag("[order] always");
    diag_force_debug(true);
    debug_diag("[state] shown");
    EXPECT_EQ(lines, (std::vector<std::string>{"[order] always", "[state] shown"}));
}

}  // namespace
}  // namespace vossmark
