// The diagnostics switch and the diagnostic-line writer.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diag.hpp"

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
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = debug_enabled() ? 1 : 0; });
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
        if (std::strncmp(*e, "VOSSMARK_DEBUG=", 15) == 0 || std::strncmp(*e, "VOSSMARK_DIAG_CHILD=", 20) == 0)
            continue;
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
    std::vector<std::string> lines;

    void SetUp() override {
        diag_set_sink([this](std::string_view l) { lines.emplace_back(l); });
    }
    void TearDown() override {
        diag_hold(false);
        diag_set_sink({});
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
    EXPECT_EQ(lines, (std::vector<std::string>{"[state] before 1", "[ws] held a", "[order] held 2",
                                               "[ibkr] held c"}));
    diag("[state] after");
    EXPECT_EQ(lines.back(), "[state] after");
    EXPECT_EQ(lines.size(), 5u);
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
