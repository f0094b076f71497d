#pragma once
// Test support: the running test again in a child process (this program,
// filtered to the one test) with some environment variables set otherwise,
// for what a process does only once: GLib, for one, keeps one session-bus
// connection per process, found through the environment. The test's body
// asks in_test_child() which side it runs on; the child's failures show in
// its output and in its exit status.

#include <gtest/gtest.h>

#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace vossmark_test {

inline constexpr const char* kTestChildVariable = "VOSSMARK_TEST_CHILD";

inline bool in_test_child() { return std::getenv(kTestChildVariable) != nullptr; }

// Runs the current test in a child whose environment is this one with
// `changes` set; returns its exit status, -1 when it did not start or did not
// exit.
inline int run_test_in_child(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (changes.count(entry.substr(0, entry.find('='))) == 0) env_strings.push_back(entry);
    }
    for (const auto& [name, value] : changes) env_strings.push_back(name + "=" + value);
    env_strings.push_back(std::string(kTestChildVariable) + "=1");
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    char exe[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return -1;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::vector<char*> argv = {exe, filter.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, exe, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace vossmark_test
