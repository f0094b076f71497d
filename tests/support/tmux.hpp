#pragma once
// Test support for end-to-end tests of the terminal binary: a private tmux
// server (its own socket, no user configuration) with one fixed-size window,
// keys sent by name or as literal text, the screen read back as plain text,
// and bounded polling. When the object goes away, also after a failed test,
// everything the pane started ends, the program under test included, and so
// does the tmux server.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "support/text_file.hpp"

namespace vossmark_test {

// Single-quotes a text for /bin/sh.
inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Runs a shell command; returns its standard output and, when asked, its exit
// status (-1 when it did not exit normally).
inline std::string run_command(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return out;
    }
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    const int rc = ::pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Polls `done` every 50 ms until it holds or `bound` has passed; the last
// answer decides.
inline bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// True while a process of the process group `group` runs (one that has
// ended and waits to be reaped does not count).
inline bool group_runs(pid_t group) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        // /proc/<pid>/stat: "<pid> (<name>) <state> <ppid> <pgrp> ..."; the
        // name may hold spaces and parentheses, so the fields are read after
        // its last ')'.
        const std::string stat = read_text_file(entry.path() / "stat");
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream fields(stat.substr(name_end + 1));
        char state = 0;
        long parent = 0, pgrp = 0;
        if (!(fields >> state >> parent >> pgrp)) continue;
        if (pgrp == group && state != 'Z' && state != 'X') return true;
    }
    return false;
}

class TmuxScreen {
public:
    explicit TmuxScreen(const std::string& tag) {
        std::random_device rd;
        socket_ = "vossmark-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
    }
    ~TmuxScreen() { kill(); }
    TmuxScreen(const TmuxScreen&) = delete;
    TmuxScreen& operator=(const TmuxScreen&) = delete;

    // Starts `command` (a shell command line) in a detached window of the
    // given size; false when tmux refused.
    bool start(const std::string& command, int width = 120, int height = 35) {
        int status = 0;
        run_command(tmux() + " new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " " +
                        shell_quote(command) + " 2>&1",
                    &status);
        return status == 0;
    }

    // Ends the pane's process group (the shell, the program under test and
    // whatever they started) with SIGKILL, so that a program stuck in a
    // request, or one that takes its time over the hangup, ends too; waits
    // (bounded) until none of them runs, so that nothing writes into a
    // folder the test removes next; then ends the tmux server. Safe to call
    // again.
    void kill() {
        const std::string pane = run_command(tmux() + " display-message -p '#{pane_pid}' 2>/dev/null");
        if (const pid_t group = static_cast<pid_t>(std::atol(pane.c_str())); group > 0) {
            ::kill(-group, SIGKILL);
            poll_until([&] { return !group_runs(group); }, std::chrono::seconds(10));
        }
        run_command(tmux() + " kill-server >/dev/null 2>&1");
    }

    // Makes the window `width` × `height` cells, as a trader resizing the
    // terminal does (the program gets SIGWINCH).
    void resize(int width, int height) const {
        run_command(tmux() + " resize-window -x " + std::to_string(width) + " -y " + std::to_string(height) +
                    " >/dev/null 2>&1");
    }

    // The visible screen as plain text, one line per row.
    std::string capture() const { return run_command(tmux() + " capture-pane -p"); }

    // True once the screen shows `text`, polled up to `bound`.
    bool shows(const std::string& text, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
        return poll_until([&] { return capture().find(text) != std::string::npos; }, bound);
    }

    // Keys by tmux name ("Enter", "Tab", "Escape", "c", ...), space separated.
    void keys(const std::string& names) const { run_command(tmux() + " send-keys " + names); }
    // Text typed character by character.
    void literal(const std::string& text) const { run_command(tmux() + " send-keys -l " + shell_quote(text)); }

    // Text pasted as a terminal pastes it: bracketed (ESC [ 200 ~ … ESC [ 201 ~)
    // when the program turned bracketed paste on; line feeds arrive as CR.
    void paste(const std::string& text) const {
        run_command(tmux() + " set-buffer -b vossmark-paste -- " + shell_quote(text));
        run_command(tmux() + " paste-buffer -p -d -b vossmark-paste");
    }

    // A tmux format of the pane, such as "#{alternate_on}".
    std::string pane_flag(const std::string& format) const {
        std::string v = run_command(tmux() + " display-message -p " + shell_quote(format));
        while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
        return v;
    }

    std::string tmux() const { return "tmux -L " + socket_ + " -f /dev/null"; }

private:
    std::string socket_;
};

}  // namespace vossmark_test
