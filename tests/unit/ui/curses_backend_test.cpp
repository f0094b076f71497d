// The ncursesw backend under a pseudo-terminal: entering and leaving the
// full-screen mode, unchanged frames writing nothing, key input with waits,
// resize, the keys typed during a request dropped, the console restored on
// destruction and on a fatal signal, and a refused start that leaves nothing
// behind.

#include "ui/curses_backend.hpp"
#include "ui/widgets.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace ui = vossmark::tui::ui;

namespace {

class Pty : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TERM", "xterm-256color", 1);
        winsize ws{};
        ws.ws_col = 40;
        ws.ws_row = 10;
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override {
        ::close(master_);
        ::close(slave_);
    }

    // Everything the screen side has written so far (waits briefly for more).
    std::string drain(int wait_ms = 50) {
        std::string out;
        char buf[4096];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, wait_ms) <= 0) break;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    void type(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Waits (bounded) until `count` typed bytes are there to read on the
    // program's side: the pty hands them on asynchronously.
    void arrived(std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int pending = 0;
        while ((::ioctl(slave_, FIONREAD, &pending) != 0 || pending < static_cast<int>(count)) &&
               std::chrono::steady_clock::now() < until)
            ::usleep(1000);
    }
    bool slave_canonical() {
        termios t{};
        ::tcgetattr(slave_, &t);
        return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
    }
    ui::CursesOptions options() { return ui::CursesOptions{slave_, slave_, 50}; }

    int master_ = -1;
    int slave_ = -1;
};

void frame(ui::Terminal& term, const std::string& text) {
    auto r = term.draw([&](ui::Buffer& buf, ui::Rect area) {
        ui::Block{.border_style = ui::fg(ui::Color::Cyan), .title = " T "}.render(area, buf);
        ui::Paragraph(ui::Line{text, ui::Style{.fg = ui::Color::White, .bg = ui::Color::Blue, .bold = true}})
            .render(ui::Rect{1, 1, area.width - 2, 1}, buf);
    });
    ASSERT_TRUE(r) << r.error();
}

TEST_F(Pty, EntersDrawsOnlyChangesAndLeaves) {
    auto backend = ui::CursesBackend::enter(options());
    ASSERT_TRUE(backend) << backend.error();
    EXPECT_FALSE(slave_canonical());
    auto term = ui::Terminal::create(**backend);
    ASSERT_TRUE(term);
    EXPECT_EQ(term->size(), (ui::Size{40, 10}));
    ASSERT_TRUE(term->clear());
    frame(*term, "hello 世界");
    std::string first = drain();
    EXPECT_NE(first.find("\x1b[?1049h"), std::string::npos) << "alternate screen";
    EXPECT_NE(first.find("\x1b[?2004h"), std::string::npos) << "bracketed paste on";
    EXPECT_NE(first.find("hello"), std::string::npos);
    EXPECT_NE(first.find("世界"), std::string::npos);
    EXPECT_NE(first.find("┌"), std::string::npos);

    for (int i = 0; i < 5; ++i) frame(*term, "hello 世界");
    EXPECT_EQ(drain(), "") << "an unchanged frame writes nothing";

    frame(*term, "hellO 世界");
    std::string change = drain();
    EXPECT_NE(change.find('O'), std::string::npos);
    EXPECT_EQ(change.find("hell"), std::string::npos) << "only the changed cell is written";

    // A second backend cannot take the console at the same time.
    EXPECT_FALSE(ui::CursesBackend::enter(options()));

    ASSERT_TRUE((*backend)->leave());
    const std::string left = drain();
    EXPECT_NE(left.find("\x1b[?1049l"), std::string::npos) << "main screen back";
    EXPECT_NE(left.find("\x1b[?2004l"), std::string::npos) << "bracketed paste off";
    EXPECT_TRUE(slave_canonical());
    EXPECT_TRUE((*backend)->leave()) << "leaving twice is harmless";
    EXPECT_FALSE((*backend)->draw({}));
}

TEST_F(Pty, ReadsKeysWithTimedWaits) {
    auto backend = ui::CursesBackend::enter(options());
    ASSERT_TRUE(backend) << backend.error();
    auto& b = **backend;
    drain();

    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    auto none = b.wait_event(60);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    EXPECT_GE(clock::now() - t0, std::chrono::milliseconds(55));

    type("\x1b[1;2Aj!");
    std::vector<ui::KeyEvent> got;
    for (int i = 0; i < 3; ++i) {
        auto ev = b.wait_event(500);
        ASSERT_TRUE(ev && *ev);
        got.push_back(std::get<ui::KeyEvent>(**ev));
    }
    EXPECT_EQ(got, (std::vector<ui::KeyEvent>{ui::key_named(ui::Key::Up, ui::KeyModifiers::SHIFT), ui::key_char(U'j'),
                                              ui::key_char(U'!')}));

    // A lone ESC becomes Esc once the escape wait is over; Alt+x stays one key.
    type("\x1b");
    auto esc = b.wait_event(500);
    ASSERT_TRUE(esc && *esc);
    EXPECT_EQ(std::get<ui::KeyEvent>(**esc), ui::key_named(ui::Key::Esc));
    type("\x1bx");
    auto alt = b.wait_event(500);
    ASSERT_TRUE(alt && *alt);
    EXPECT_EQ(std::get<ui::KeyEvent>(**alt), ui::key_char(U'x', ui::KeyModifiers::ALT));
}

// A paste arrives as one event of text, its line breaks included, however
// the terminal splits it; the keys typed after it are keys again. A pasted
// text holding the end marker is one paste, nothing of it a key. A paste
// whose end never comes is ended after a second without bytes.
TEST_F(Pty, PastesArriveAsTextNeverAsKeys) {
    auto backend = ui::CursesBackend::enter(options());
    ASSERT_TRUE(backend) << backend.error();
    auto& b = **backend;
    drain();

    type("\x1b[200~10\r");
    auto pending = b.wait_event(100);
    ASSERT_TRUE(pending);
    EXPECT_FALSE(*pending) << "nothing before the paste's end";
    type("0\r\x1b[2");
    type("01~");
    auto paste = b.wait_event(500);
    ASSERT_TRUE(paste && *paste);
    EXPECT_EQ(std::get<ui::PasteEvent>(**paste).text, "10\r0\r");
    type("q");
    auto key = b.wait_event(500);
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(std::get<ui::KeyEvent>(**key), ui::key_char(U'q'));

    type("\x1b[200~AAPL\x1b[201~!\r\x1b[201~");
    auto marked = b.wait_event(500);
    ASSERT_TRUE(marked && *marked);
    EXPECT_EQ(std::get<ui::PasteEvent>(**marked).text, "AAPL\x1b[201~!\r");
    auto after = b.wait_event(100);
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after) << "no key of the paste";

    type("\x1b[200~ab");
    std::optional<ui::Event> stalled;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stalled && std::chrono::steady_clock::now() < give_up) {
        auto ev = b.wait_event(200);
        ASSERT_TRUE(ev);
        stalled = *ev;
    }
    ASSERT_TRUE(stalled);
    EXPECT_EQ(std::get<ui::PasteEvent>(*stalled).text, "ab");
    type("\r");
    auto enter = b.wait_event(500);
    ASSERT_TRUE(enter && *enter);
    EXPECT_EQ(std::get<ui::KeyEvent>(**enter), ui::key_named(ui::Key::Enter));
}

// A long paste holding its end marker near its start, written as a terminal
// writes it (as fast as the console takes it) and read by the program in
// several parts of at most 4 KiB: every part after the marker's is its text,
// and none of it is a key.
TEST_F(Pty, ALongPasteHoldingItsEndMarkerIsOnePaste) {
    ui::CursesOptions slow = options();
    slow.escape_wait_ms = 500;  // a loaded machine may hold the writer back for a while
    auto backend = ui::CursesBackend::enter(slow);
    ASSERT_TRUE(backend) << backend.error();
    auto& b = **backend;
    drain();

    const std::string text = "A\x1b[201~" + std::string(20000, '!');
    const std::string bytes = "\x1b[200~" + text + "\x1b[201~";
    std::thread writer([&] {
        std::size_t done = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (done < bytes.size() && std::chrono::steady_clock::now() < until) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    });
    auto paste = b.wait_event(5000);
    writer.join();
    ASSERT_TRUE(paste && *paste);
    ASSERT_TRUE(std::holds_alternative<ui::PasteEvent>(**paste));
    const std::string& got = std::get<ui::PasteEvent>(**paste).text;
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text) << "the paste's text differs";
    auto after = b.wait_event(100);
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after) << "no key of the paste";
}

TEST_F(Pty, ReportsResizeAndTheTerminalFollows) {
    auto backend = ui::CursesBackend::enter(options());
    ASSERT_TRUE(backend) << backend.error();
    auto term = ui::Terminal::create(**backend);
    ASSERT_TRUE(term);
    frame(*term, "abc");
    drain();

    winsize ws{};
    ws.ws_col = 50;
    ws.ws_row = 12;
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
    ::raise(SIGWINCH);  // the test process does not own the pty, so send it ourselves
    auto ev = term->wait_event(500);
    ASSERT_TRUE(ev && *ev) << (ev ? "no event" : ev.error());
    EXPECT_EQ(std::get<ui::ResizeEvent>(**ev), (ui::ResizeEvent{50, 12}));
    frame(*term, "abc");
    EXPECT_EQ(term->size(), (ui::Size{50, 12}));
    EXPECT_NE(drain().find("abc"), std::string::npos) << "full repaint after a resize";
}

// On the console: keys there before a request are kept; keys and a paste
// typed during it are dropped, a resize during it is kept.
TEST_F(Pty, KeysTypedDuringARequestAreDroppedAResizeIsKept) {
    auto backend = ui::CursesBackend::enter(options());
    ASSERT_TRUE(backend) << backend.error();
    auto term = ui::Terminal::create(**backend);
    ASSERT_TRUE(term);
    frame(*term, "abc");
    drain();

    type("jk");
    arrived(2);
    ASSERT_TRUE(term->keep_pending_input());
    const std::string during = "\r!\r\x1b[200~pasted\x1b[201~";  // typed while the request runs
    type(during);
    arrived(during.size());
    winsize ws{};
    ws.ws_col = 50;
    ws.ws_row = 12;
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
    ::raise(SIGWINCH);
    auto dropped = term->drop_pending_input();
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_EQ(dropped->keys, 3u);
    EXPECT_EQ(dropped->pastes, 1u);

    std::vector<ui::Event> got;
    for (int i = 0; i < 4; ++i) {
        auto ev = term->wait_event(100);
        ASSERT_TRUE(ev) << ev.error();
        if (!*ev) break;
        got.push_back(**ev);
    }
    EXPECT_EQ(got, (std::vector<ui::Event>{ui::key_char(U'j'), ui::key_char(U'k'), ui::ResizeEvent{50, 12}}));
    frame(*term, "abc");
    EXPECT_EQ(term->size(), (ui::Size{50, 12}));
}

TEST_F(Pty, DestructorRestoresTheConsole) {
    {
        auto backend = ui::CursesBackend::enter(options());
        ASSERT_TRUE(backend) << backend.error();
        drain();
        EXPECT_FALSE(slave_canonical());
    }  // e.g. left by an exception or an early error return
    EXPECT_NE(drain().find("\x1b[?1049l"), std::string::npos);
    EXPECT_TRUE(slave_canonical());
    // The console can be taken again.
    auto again = ui::CursesBackend::enter(options());
    EXPECT_TRUE(again) << again.error();
}

TEST_F(Pty, TerminalsThatCannotMoveTheCursorAreRefused) {
    struct Case {
        const char* term;
        bool usable;
    };
    for (const Case& c : {Case{"dumb", false}, Case{"vt100", true}, Case{"xterm-256color", true}}) {
        SCOPED_TRACE(c.term);
        ::setenv("TERM", c.term, 1);
        auto backend = ui::CursesBackend::enter(options());
        EXPECT_EQ(static_cast<bool>(backend), c.usable);
        if (!backend) {
            EXPECT_EQ(backend.error(),
                      std::string("Cannot use the terminal type ") + c.term + ": it cannot move the cursor");
            EXPECT_TRUE(slave_canonical()) << "the console is left as it was";
        }
    }
    // The console is free again after a refusal.
    ::setenv("TERM", "xterm-256color", 1);
    EXPECT_TRUE(ui::CursesBackend::enter(options()));
}

// The characters the terminal receives, each with whether reverse video was
// on when it arrived (SGR sequences followed; other sequences skipped).
std::vector<std::pair<char, bool>> shown_with_reverse(const std::string& out) {
    std::vector<std::pair<char, bool>> shown;
    bool reverse = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\x1b') {
            shown.emplace_back(out[i], reverse);
            continue;
        }
        if (i + 1 < out.size() && out[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < out.size() && !(out[j] >= 0x40 && out[j] <= 0x7e)) ++j;
            if (j < out.size() && out[j] == 'm') {
                std::string params = out.substr(i + 2, j - i - 2);
                if (params.empty()) reverse = false;
                std::size_t p = 0;
                while (p <= params.size()) {
                    std::size_t e = params.find(';', p);
                    if (e == std::string::npos) e = params.size();
                    const std::string n = params.substr(p, e - p);
                    if (n.empty() || n == "0") reverse = false;
                    if (n == "7") reverse = true;
                    if (n == "27") reverse = false;
                    p = e + 1;
                }
            }
            i = j;
        } else {
            ++i;  // a two-byte escape such as ESC ( B
        }
    }
    return shown;
}

bool reversed(const std::vector<std::pair<char, bool>>& shown, const std::string& word, bool& found) {
    for (std::size_t i = 0; i + word.size() <= shown.size(); ++i) {
        bool match = true, all = true;
        for (std::size_t k = 0; k < word.size(); ++k) {
            match = match && shown[i + k].first == word[k];
            all = all && shown[i + k].second;
        }
        if (match) {
            found = true;
            return all;
        }
    }
    found = false;
    return false;
}

TEST_F(Pty, HighlightsShowInReverseVideoWithoutColours) {
    struct Case {
        const char* term;
        bool reverse;  // the highlighted row in reverse video
    };
    for (const Case& c : {Case{"vt100", true}, Case{"xterm-256color", false}}) {
        SCOPED_TRACE(c.term);
        ::setenv("TERM", c.term, 1);
        auto backend = ui::CursesBackend::enter(options());
        ASSERT_TRUE(backend) << backend.error();
        auto term = ui::Terminal::create(**backend);
        ASSERT_TRUE(term);
        ASSERT_TRUE(term->clear());
        ui::Table table{.rows = {ui::Row{{ui::TableCell{"PLAINROW", ui::fg(ui::Color::Green)}}},
                                 ui::Row{{ui::TableCell{"CHOSENROW", ui::fg(ui::Color::Red)}}}},
                        .widths = {100},
                        .highlight_style = ui::fg_on(ui::Color::White, ui::Color::Blue).with_bold()};
        ui::TableState state{.selected = 1};
        ASSERT_TRUE(term->draw([&](ui::Buffer& buf, ui::Rect area) { table.render(area, buf, state); }));
        const auto shown = shown_with_reverse(drain());
        bool found = false;
        EXPECT_EQ(reversed(shown, "CHOSENROW", found), c.reverse);
        EXPECT_TRUE(found);
        EXPECT_FALSE(reversed(shown, "PLAINROW", found));
        EXPECT_TRUE(found);
        ASSERT_TRUE((*backend)->leave());
        drain();
    }
}

// A child process on the pty: `body` runs there after the console is taken
// and one byte has told the parent so; the child never returns.
pid_t fork_on_console(const ui::CursesOptions& options, int report_fd,
                      const std::function<void(ui::CursesBackend&)>& body) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT and SIGABRT would leave a core file
    ::signal(SIGSEGV, SIG_DFL);          // the default action before, as in the program (not a sanitizer's)
    auto backend = ui::CursesBackend::enter(options);
    if (!backend) ::_exit(3);
    char c = 'r';
    if (::write(report_fd, &c, 1) != 1) ::_exit(4);
    body(**backend);
    ::_exit(5);
}

// Reads one byte from the child within a bound; 0 when none came in time.
char read_from_child(int fd, int wait_ms = 10000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return 0;
    char b = 0;
    return ::read(fd, &b, 1) == 1 ? b : 0;
}

// Waits for the child to end within a bound. A child still running then is
// killed and the wait fails with that said, instead of hanging the suite.
::testing::AssertionResult child_ends(pid_t pid, int& status, int wait_ms = 10000) {
    for (int waited = 0; waited <= wait_ms; waited += 10) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return ::testing::AssertionSuccess();
        if (r < 0) return ::testing::AssertionFailure() << "waitpid failed";
        ::usleep(10 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return ::testing::AssertionFailure() << "the child was still running " << wait_ms << " ms after the signal";
}

// The descriptors this process has open.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

void marker_handler(int) {}

// A start refused after the signal handlers went in (curses does not know the
// terminal type) or after curses began (it cannot move the cursor) takes every
// step back: the actions found before for each signal, the console's input
// mode, no descriptor left open. Each start runs in a child process: for a
// type it does not know, ncurses keeps the screen it had prepared (a leak of
// the library, which the sanitizer build would report).
TEST_F(Pty, ARefusedStartLeavesNothingBehind) {
    enum Outcome { Clean = 0, Entered, OtherError, HandlerNotGivenBack, DescriptorLeftOpen };
    struct Case {
        const char* term;
        const char* error;
    };
    const Case cases[] = {
        {"vossmark-no-such-terminal", "Cannot use the terminal type vossmark-no-such-terminal"},
        {"dumb", "Cannot use the terminal type dumb: it cannot move the cursor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT, SIGWINCH, SIGUSR1, SIGXCPU, SIGRTMIN};
            struct sigaction marker {};
            marker.sa_handler = marker_handler;
            sigemptyset(&marker.sa_mask);
            for (int sig : signals) ::sigaction(sig, &marker, nullptr);
            ::setenv("TERM", c.term, 1);
            const std::size_t descriptors = open_descriptors();
            auto backend = ui::CursesBackend::enter(options());
            if (backend) ::_exit(Entered);
            if (backend.error() != c.error) ::_exit(OtherError);
            for (int sig : signals) {
                struct sigaction now {};
                ::sigaction(sig, nullptr, &now);
                if (now.sa_handler != &marker_handler) ::_exit(HandlerNotGivenBack);
            }
            ::_exit(open_descriptors() == descriptors ? Clean : DescriptorLeftOpen);
        }
        int status = 0;
        ASSERT_TRUE(child_ends(pid, status));
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), Clean)
            << "1: entered, 2: another error, 3: a signal's handler not given back, 4: a descriptor left open";
        EXPECT_TRUE(slave_canonical());
    }
}

// SIGQUIT, SIGABRT, crashes and the system's limits (CPU time, file size, a
// pipe without reader) must not wait for the screen loop: the handler gives
// the console back at once, then the signal's default action ends the
// process. So does a second terminate signal when the loop has not come round
// to leaving after the first.
TEST_F(Pty, ImmediateSignalsRestoreTheConsoleThenEndTheProcess) {
    struct Case {
        std::vector<int> sent;
        int ends_by;
    };
    const Case cases[] = {
        {{SIGQUIT}, SIGQUIT}, {{SIGABRT}, SIGABRT}, {{SIGSEGV}, SIGSEGV},
        {{SIGTRAP}, SIGTRAP}, {{SIGSYS}, SIGSYS},   {{SIGXCPU}, SIGXCPU},
        {{SIGXFSZ}, SIGXFSZ}, {{SIGPIPE}, SIGPIPE}, {{SIGTERM, SIGTERM}, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ends_by);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = fork_on_console(options(), ready[1], [](ui::CursesBackend&) {
            for (;;) ::pause();  // never reads input: a terminate request is not taken
        });
        ASSERT_GE(pid, 0);
        ::close(ready[1]);
        const char b = read_from_child(ready[0]);
        ::close(ready[0]);
        if (b != 'r') {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            FAIL() << "the child did not take the console";
        }
        drain();
        EXPECT_FALSE(slave_canonical());
        std::string out;
        for (std::size_t i = 0; i < c.sent.size(); ++i) {
            if (i > 0) {
                EXPECT_FALSE(slave_canonical()) << "the first terminate signal only asks the loop";
            }
            ::kill(pid, c.sent[i]);
            out += drain(100);
        }
        int status = 0;
        ASSERT_TRUE(child_ends(pid, status));
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.ends_by);
        out += drain();
        EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos) << "main screen back";
        EXPECT_NE(out.find("\x1b[?25h"), std::string::npos) << "cursor shown";
        EXPECT_NE(out.find("\x1b[?2004l"), std::string::npos) << "bracketed paste off";
        EXPECT_TRUE(slave_canonical());
    }
}

// SIGTERM, SIGHUP, SIGINT and every other signal whose default action ends
// the process (the user and timer signals, SIGIO, SIGPWR, the real-time
// signals) only ask the loop to leave: the console stays as it is until the
// program gives it back the normal way (and writes what it held), then the
// process ends by that signal.
TEST_F(Pty, TerminateSignalsAskTheLoopToLeaveThenEndTheProcess) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT,
                    SIGRTMIN, SIGRTMAX}) {
        SCOPED_TRACE(sig);
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const int slave = slave_;
        pid_t pid = fork_on_console(options(), ready[1], [&](ui::CursesBackend& backend) {
            // A wait for input reports the request.
            auto backend_events = [&]() -> int {
                for (int i = 0; i < 100; ++i) {
                    auto ev = backend.wait_event(100);
                    if (!ev) return -1;
                    if (!*ev) continue;
                    if (auto* t = std::get_if<ui::TerminateEvent>(&**ev)) return t->signal;
                }
                return 0;
            };
            const int got = backend_events();
            char c = got == sig ? 'T' : 'x';
            if (::write(ready[1], &c, 1) != 1) ::_exit(6);
            if (::read(go[0], &c, 1) != 1) ::_exit(7);
            (void)backend.leave();
            const char held[] = "[ibkr] held line\n";
            if (::write(slave, held, sizeof held - 1) < 0) ::_exit(8);
            ui::end_by_terminate_signal();
            ::_exit(9);
        });
        ASSERT_GE(pid, 0);
        ::close(ready[1]);
        ::close(go[0]);
        if (read_from_child(ready[0]) != 'r') {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            FAIL() << "the child did not take the console";
        }
        drain();
        ::kill(pid, sig);
        EXPECT_EQ(read_from_child(ready[0]), 'T') << "wait_event reported the terminate request";
        EXPECT_FALSE(slave_canonical()) << "the handler left the console to the loop";
        EXPECT_EQ(drain().find("\x1b[?1049l"), std::string::npos);
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        int status = 0;
        const auto ended = child_ends(pid, status);
        ::close(ready[0]);
        ::close(go[1]);
        ASSERT_TRUE(ended);
        ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        const std::string out = drain();
        const auto restored = out.find("\x1b[?1049l");
        const auto held = out.find("[ibkr] held line");
        ASSERT_NE(restored, std::string::npos);
        ASSERT_NE(held, std::string::npos);
        EXPECT_LT(restored, held) << "held lines come after the console is restored";
        EXPECT_TRUE(slave_canonical());
    }
}

// A terminate signal the program was started with ignored (SIGHUP under
// nohup) stays ignored: it is neither caught nor reported to the loop.
TEST_F(Pty, SignalsIgnoredAtStartStayIgnored) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGHUP, SIG_IGN);
        auto backend = ui::CursesBackend::enter(options());
        if (!backend) ::_exit(3);
        struct sigaction now {};
        ::sigaction(SIGHUP, nullptr, &now);
        char c = now.sa_handler == SIG_IGN ? 'i' : 'c';
        if (::write(ready[1], &c, 1) != 1) ::_exit(4);
        ::raise(SIGHUP);
        for (int i = 0; i < 5; ++i) {
            auto ev = (*backend)->wait_event(50);
            if (ev && *ev && std::holds_alternative<ui::TerminateEvent>(**ev)) ::_exit(6);
        }
        (void)(*backend)->leave();
        ::_exit(0);
    }
    ::close(ready[1]);
    EXPECT_EQ(read_from_child(ready[0]), 'i') << "SIGHUP still ignored while the console is held";
    ::close(ready[0]);
    int status = 0;
    ASSERT_TRUE(child_ends(pid, status));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "6: the ignored SIGHUP was reported to the loop";
    drain();
}

}  // namespace
