// The only file that includes curses.h (its macros clash with ordinary names).
#include "ui/curses_backend.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "model/unique_fd.hpp"

#include <curses.h>
#undef clear
#undef erase
#undef move
#undef refresh
#undef timeout
#undef getch

namespace vossmark::tui::ui {

namespace {

// ---- State shared with the signal handlers ---------------------------------
// Only one backend is active at a time. A handler may run on any thread: a
// signal sent to the process goes to any thread that does not block it, and
// a crash signal to the thread that crashed. So a handler may run while the
// main thread is in enter() or leave(). Every flag and descriptor the
// handlers read is therefore a lock-free std::atomic: safe in a handler and
// free of data races between threads. (Blocking the signals in the worker
// threads instead could not cover the crash signals, nor the threads the
// libraries start.) The saved terminal settings and the restore bytes are
// written only while g_active is false; the store that sets it publishes them.

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handlers need lock-free atomics");

std::atomic<bool> g_active = false;
std::atomic<int> g_in_fd = -1;
std::atomic<int> g_out_fd = -1;
std::atomic<int> g_wake_fd = -1;  // write end of the resize self-pipe
std::atomic<bool> g_have_termios = false;
termios g_saved_termios{};
char g_restore_seq[512];
std::size_t g_restore_len = 0;

// Every signal whose default action ends the process, and that can be
// caught, is handled one of two ways, so that the console is always given
// back first.
//
// Signals on which the program leaves the normal way (those that end it
// without a core dump, the real-time signals SIGRTMIN to SIGRTMAX too): the
// handler only records the first one and wakes wait_event, which reports it;
// the screen loop then quits (disconnect, order log, console given back, held
// lines written) and end_by_terminate_signal ends the process by it. A second
// one while the loop has not come round to leaving gives the console back at
// once and ends the process.
constexpr int kTerminateSignals[] = {SIGTERM,   SIGINT,  SIGHUP, SIGUSR1, SIGUSR2,  SIGALRM,
                                     SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSTKFLT};
// Signals that must not wait for the loop (a core dump is asked for, the
// program crashed, a limit of the system was passed, a pipe has no reader):
// the handler gives the console back at once, then the signal's previous
// action (normally the default: a core dump, or the end) ends the process.
// A signal ignored when the console is taken stays ignored (the program
// ignores SIGXFSZ: a write past the file-size limit fails instead).
constexpr int kImmediateSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS,  SIGFPE, SIGILL,
                                     SIGTRAP, SIGSYS,  SIGXCPU, SIGXFSZ, SIGPIPE};
// Room for every signal number: each is handled at most once.
constexpr std::size_t kHandledCount = NSIG;

// The actions found when the console was taken, per handled signal; a signal
// that was ignored then stays ignored (not installed). `old` is written only
// while the signal's handler is not installed.
struct HandledSignal {
    std::atomic<int> sig = 0;
    std::atomic<bool> installed = false;
    struct sigaction old {};
};
HandledSignal g_handled[kHandledCount];
struct sigaction g_old_winch;
std::atomic<int> g_terminate_signal = 0;

void wake_loop() {
    const int fd = g_wake_fd;
    if (fd >= 0) {
        char b = 'w';
        ssize_t ignored = ::write(fd, &b, 1);
        (void)ignored;
    }
}

// Async-signal-safe: the restore bytes computed when the console was taken,
// and the saved terminal settings. Of handlers running at once on several
// threads, only the first restores.
void restore_console_now() {
    if (!g_active.exchange(false)) return;
    if (g_restore_len > 0) {
        ssize_t ignored = ::write(g_out_fd, g_restore_seq, g_restore_len);
        (void)ignored;
    }
    if (g_have_termios) ::tcsetattr(g_in_fd, TCSANOW, &g_saved_termios);
}

// Back to the action that was there before (normally the default), and the
// signal again: it is delivered once the handler returns.
void end_by(int sig) {
    for (const HandledSignal& h : g_handled)
        if (h.sig == sig && h.installed) ::sigaction(sig, &h.old, nullptr);
    ::raise(sig);
}

void on_terminate_signal(int sig) {
    const int saved_errno = errno;
    int none = 0;
    if (g_terminate_signal.compare_exchange_strong(none, sig)) {
        wake_loop();
    } else {
        restore_console_now();
        end_by(sig);
    }
    errno = saved_errno;
}

void on_immediate_signal(int sig) {
    const int saved_errno = errno;
    restore_console_now();
    end_by(sig);
    errno = saved_errno;
}

void install_signal_handlers() {
    std::size_t i = 0;
    auto install = [&](int sig, void (*handler)(int)) {
        if (i == kHandledCount) return;
        HandledSignal& h = g_handled[i++];
        h.sig = sig;
        h.installed = false;
        if (::sigaction(sig, nullptr, &h.old) != 0) return;
        if (!(h.old.sa_flags & SA_SIGINFO) && h.old.sa_handler == SIG_IGN) return;
        struct sigaction sa {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        h.installed = ::sigaction(sig, &sa, nullptr) == 0;
    };
    for (int sig : kTerminateSignals) install(sig, on_terminate_signal);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig, on_terminate_signal);
    for (int sig : kImmediateSignals) install(sig, on_immediate_signal);
}

void restore_signal_handlers() {
    for (HandledSignal& h : g_handled) {
        if (h.installed) ::sigaction(h.sig, &h.old, nullptr);
        h.installed = false;
    }
}

void on_winch(int) {
    const int saved_errno = errno;
    wake_loop();
    errno = saved_errno;
}

// Bracketed paste (DEC private mode 2004): the terminal marks pasted text
// with ESC [ 200 ~ and ESC [ 201 ~. Terminals without it ignore both.
constexpr const char* kBracketedPasteOn = "\x1b[?2004h";
constexpr const char* kBracketedPasteOff = "\x1b[?2004l";

// A paste whose end marker has not come after this long is ended: the
// terminal stopped sending it, and keys must work again.
constexpr auto kPasteStall = std::chrono::milliseconds(1000);

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Why the console cannot be put into raw mode through `fd`, with errno as
// the failed terminal call left it: a descriptor that is no terminal (a
// pipe, a file, /dev/null) is named, since that is what the user can change.
std::string raw_mode_refused(int fd) {
    if (errno != ENOTTY) return errno_text("Failed to enable raw mode");
    std::string name = fd == STDIN_FILENO    ? "standard input"
                       : fd == STDOUT_FILENO ? "standard output"
                                             : "descriptor " + std::to_string(fd);
    return "Failed to enable raw mode: " + name + " is not a terminal";
}

bool codeset_is_utf8() {
    const char* cs = nl_langinfo(CODESET);
    return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

// Makes LC_CTYPE a UTF-8 locale so that curses writes wide characters as UTF-8.
void ensure_utf8_ctype() {
    if (codeset_is_utf8()) return;
    if (std::setlocale(LC_CTYPE, "") != nullptr && codeset_is_utf8()) return;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && codeset_is_utf8()) return;
    std::setlocale(LC_CTYPE, "C.utf8");
}

// The current terminal can draw a full screen: it can move the cursor to any
// cell and is neither a hard-copy nor a generic type.
bool can_place_cursor() {
    char* cup = tigetstr("cup");
    if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) return false;
    return tigetflag("hc") <= 0 && tigetflag("gn") <= 0;
}

void append_cap(std::string& out, const char* name) {
    char* s = tigetstr(name);
    if (s != nullptr && s != reinterpret_cast<char*>(-1)) out += s;
}

}  // namespace

struct CursesBackend::Impl {
    CursesOptions options;
    // Streams over copies of the caller's descriptors, for curses alone.
    UniqueFile out;
    UniqueFile in;
    SCREEN* screen = nullptr;
    bool active = false;
    // The pipe the SIGWINCH handler writes to wake the input wait.
    UniqueFd wake_read;
    UniqueFd wake_write;
    bool colors = false;
    int color_count = 0;
    std::map<std::pair<int, int>, short> pairs;
    short next_pair = 1;
    InputDecoder input;                                  // bytes read from the keyboard, decoded into keys and pastes
    std::chrono::steady_clock::time_point last_input{};  // when bytes last arrived
    Size known{0, 0};                                    // the size curses was last told

    // Curses colour number and whether bold stands in for brightness (on
    // terminals with 8 colours).
    std::pair<int, bool> color_number(Color c) const {
        const bool bright16 = color_count >= 16;
        switch (c) {
            case Color::Reset: return {-1, false};
            case Color::Black: return {COLOR_BLACK, false};
            case Color::Red: return {COLOR_RED, false};
            case Color::Green: return {COLOR_GREEN, false};
            case Color::Yellow: return {COLOR_YELLOW, false};
            case Color::Blue: return {COLOR_BLUE, false};
            case Color::Magenta: return {COLOR_MAGENTA, false};
            case Color::Cyan: return {COLOR_CYAN, false};
            case Color::Gray: return {COLOR_WHITE, false};
            case Color::DarkGray: return bright16 ? std::pair{8, false} : std::pair{COLOR_BLACK, true};
            case Color::White: return bright16 ? std::pair{15, false} : std::pair{COLOR_WHITE, true};
        }
        return {-1, false};
    }

    // The colour pair of a cell (made on first use; 0 when none is left).
    short pair_for(int fg, int bg) {
        if (!colors || (fg < 0 && bg < 0)) return 0;
        auto key = std::make_pair(fg, bg);
        if (auto it = pairs.find(key); it != pairs.end()) return it->second;
        if (next_pair >= COLOR_PAIRS || next_pair >= 0x7fff) return 0;
        short p = next_pair++;
        init_pair(p, static_cast<short>(fg), static_cast<short>(bg));
        pairs.emplace(key, p);
        return p;
    }

    void put(int x, int y, const Cell& cell) {
        auto [fg, fg_bright] = color_number(cell.fg);
        auto [bg, bg_bright] = color_number(cell.bg);
        (void)bg_bright;
        attr_t attr = A_NORMAL;
        if (cell.bold || fg_bright) attr |= A_BOLD;
        if (!colors && reversed_without_colors(cell.bg)) attr |= A_REVERSE;
        const short pair = pair_for(fg, bg);

        // The character and its zero-width marks as wide characters.
        wchar_t wide[CCHARW_MAX + 1] = {};
        int n = 0;
        std::size_t pos = 0;
        while (pos < cell.symbol.size() && n < CCHARW_MAX) {
            wide[n++] = static_cast<wchar_t>(next_code_point(cell.symbol, pos));
        }
        if (n == 0) wide[n++] = L' ';
        const int ours = std::max(1, char_width(static_cast<char32_t>(wide[0])));
        const int theirs = ::wcwidth(wide[0]);
        bool pad = false;
        if (theirs != ours) {
            // Keep the grid: curses counts columns with the C library's table.
            if (theirs == 1 && ours == 2) {
                pad = true;
            } else {
                wide[0] = L'?';
                wide[1] = L'\0';
                pad = ours == 2;
            }
        }
        cchar_t cc;
        setcchar(&cc, wide, attr, pair, nullptr);
        mvwadd_wch(stdscr, y, x, &cc);  // ERR in the bottom-right cell is expected
        if (pad && x + 1 < COLS) {
            wchar_t blank[2] = {L' ', L'\0'};
            setcchar(&cc, blank, attr, pair, nullptr);
            mvwadd_wch(stdscr, y, x + 1, &cc);
        }
    }

    // Size from the terminal itself; tells curses when it changed.
    Size query_size() {
        winsize ws{};
        if (::ioctl(options.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            Size s{ws.ws_col, ws.ws_row};
            if (s != known) {
                resizeterm(s.height, s.width);
                known = s;
            }
            return s;
        }
        return Size{COLS, LINES};
    }

    void drain_wake() {
        char buf[64];
        while (::read(wake_read.get(), buf, sizeof buf) > 0) {}
    }

    // Reads what the keyboard has sent; false with an error text on failure.
    IoResult<void> read_input() {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(options.in_fd, buf, sizeof buf);
            if (n > 0) {
                input.feed(std::string_view(buf, static_cast<std::size_t>(n)));
                last_input = std::chrono::steady_clock::now();
                return {};
            }
            if (n == 0) return vossmark::unexpected(std::string("Console input closed"));
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
            return vossmark::unexpected(errno_text("Failed to read the console input"));
        }
    }

    // Waits until the keyboard or the resize pipe has something, or `ms` ran
    // out. Returns {keyboard ready, resized}.
    IoResult<std::pair<bool, bool>> wait_ready(std::uint64_t ms) {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left < 0) left = 0;
            pollfd fds[2] = {{options.in_fd, POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
            int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1 << 30)));
            if (r < 0) {
                if (errno == EINTR) continue;
                return vossmark::unexpected(errno_text("Failed to wait for console input"));
            }
            if (r == 0) return std::pair{false, false};
            bool resized = (fds[1].revents & POLLIN) != 0;
            if (resized) drain_wake();
            bool keys = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            if (fds[0].revents & POLLNVAL) return vossmark::unexpected(std::string("Console input is not open"));
            return std::pair{keys, resized};
        }
    }
};

CursesBackend::CursesBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CursesBackend::~CursesBackend() {
    if (impl_ && impl_->active) (void)leave();
}

bool CursesBackend::active() const { return impl_ && impl_->active; }

namespace {

// The set-up steps enter() has taken that change the process or the
// terminal, each with the step that takes it back. When a later step fails,
// they are taken back in reverse order, the latest first; once the console
// is taken they are dismissed, and leave() gives it back. (Descriptors and
// streams need no undo step: they close with their owners.)
class UndoSteps {
public:
    UndoSteps() = default;
    UndoSteps(const UndoSteps&) = delete;
    UndoSteps& operator=(const UndoSteps&) = delete;
    ~UndoSteps() {
        while (!steps_.empty()) {
            steps_.back()();
            steps_.pop_back();
        }
    }

    void push(std::function<void()> undo) { steps_.push_back(std::move(undo)); }
    void dismiss() { steps_.clear(); }

private:
    std::vector<std::function<void()>> steps_;
};

// The pipe the SIGWINCH handler writes to, both ends non-blocking.
IoResult<void> open_wake_pipe(CursesBackend::Impl& impl) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return vossmark::unexpected(errno_text("Failed to create the resize pipe"));
    for (int fd : pipefd) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    impl.wake_read.reset(pipefd[0]);
    impl.wake_write.reset(pipefd[1]);
    return {};
}

// Streams over copies of the caller's descriptors, for curses alone.
IoResult<void> open_console_streams(CursesBackend::Impl& impl) {
    UniqueFd out_dup(::dup(impl.options.out_fd));
    UniqueFd in_dup(::dup(impl.options.in_fd));
    impl.out.reset(out_dup ? ::fdopen(out_dup.get(), "w") : nullptr);
    if (impl.out) (void)out_dup.release();  // the stream owns it now
    impl.in.reset(in_dup ? ::fdopen(in_dup.get(), "r") : nullptr);
    if (impl.in) (void)in_dup.release();
    if (impl.out == nullptr || impl.in == nullptr)
        return vossmark::unexpected(errno_text("Failed to open the console"));
    return {};
}

// The handlers of the terminate, immediate and resize signals, and what they
// need to know; a terminate signal of an earlier run is forgotten.
void take_signals(const CursesBackend::Impl& impl) {
    g_in_fd = impl.options.in_fd;
    g_out_fd = impl.options.out_fd;
    g_wake_fd = impl.wake_write.get();
    g_terminate_signal = 0;
    install_signal_handlers();
    struct sigaction wa {};
    wa.sa_handler = on_winch;
    sigemptyset(&wa.sa_mask);
    wa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &wa, &g_old_winch);
}

void give_back_signals() {
    restore_signal_handlers();
    ::sigaction(SIGWINCH, &g_old_winch, nullptr);
    g_wake_fd = -1;
}

std::string terminal_type_refused(const char* why) {
    const char* term = std::getenv("TERM");
    return std::string("Cannot use the terminal type ") + (term ? term : "(TERM unset)") + why;
}

// Nothing echoed, no line-end translation, keys left as raw bytes for
// decode_key, no cursor; the colours when the terminal has them.
void set_screen_modes(CursesBackend::Impl& impl) {
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);  // keys are decoded by decode_key from the raw bytes
    leaveok(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    typeahead(-1);
    curs_set(0);
    if (has_colors()) {
        start_color();
        use_default_colors();
        impl.colors = true;
        impl.color_count = COLORS;
    }
}

// What the signal handler writes: attributes off, cursor on, bracketed paste
// off, main screen.
void keep_restore_sequence() {
    std::string restore;
    append_cap(restore, "sgr0");
    append_cap(restore, "cnorm");
    restore += kBracketedPasteOff;
    append_cap(restore, "rmcup");
    g_restore_len = std::min(restore.size(), sizeof g_restore_seq);
    std::memcpy(g_restore_seq, restore.data(), g_restore_len);
}

}  // namespace

IoResult<std::unique_ptr<CursesBackend>> CursesBackend::enter(const CursesOptions& options) {
    if (g_active) return vossmark::unexpected(std::string("The console is already in use"));
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    // Declared after `impl`: a failed start takes its steps back while the
    // streams are still open, then closes the pipe and the streams with `impl`.
    UndoSteps undo;

    ensure_utf8_ctype();

    // Raw mode needs a terminal at both ends: the keys are read from the
    // input, and curses sets the modes through the screen's descriptor. Keep
    // the input's settings for every way back.
    if (::tcgetattr(options.in_fd, &g_saved_termios) != 0) return vossmark::unexpected(raw_mode_refused(options.in_fd));
    if (::isatty(options.out_fd) != 1) return vossmark::unexpected(raw_mode_refused(options.out_fd));
    g_have_termios = true;

    if (auto opened = open_wake_pipe(*impl); !opened) return vossmark::unexpected(opened.error());
    if (auto opened = open_console_streams(*impl); !opened) return vossmark::unexpected(opened.error());

    // Our handlers go in before curses starts, so curses keeps its own out.
    take_signals(*impl);
    undo.push(give_back_signals);

    impl->screen = newterm(nullptr, impl->out.get(), impl->in.get());
    if (impl->screen == nullptr) return vossmark::unexpected(terminal_type_refused(""));
    set_term(impl->screen);
    // Curses changes the terminal's modes from here on: the saved ones go
    // back after the screen has ended.
    undo.push([in_fd = options.in_fd] { ::tcsetattr(in_fd, TCSANOW, &g_saved_termios); });
    undo.push([screen = impl->screen] {
        endwin();
        delscreen(screen);
    });

    // A dumb, hard-copy or generic terminal would show nothing while the keys
    // still worked: refused like an unknown terminal type.
    if (!can_place_cursor()) return vossmark::unexpected(terminal_type_refused(": it cannot move the cursor"));
    if (raw() == ERR) return vossmark::unexpected(std::string("Failed to enable raw mode"));
    set_screen_modes(*impl);
    keep_restore_sequence();

    impl->known = Size{COLS, LINES};
    impl->active = true;
    g_active = true;  // the handlers may restore the console from here on
    undo.dismiss();
    // Enter the alternate screen now, and ask the terminal to mark pastes,
    // so that a pasted line break is text and never Enter.
    wnoutrefresh(stdscr);
    doupdate();
    std::fputs(kBracketedPasteOn, impl->out.get());
    std::fflush(impl->out.get());
    return std::unique_ptr<CursesBackend>(new CursesBackend(std::move(impl)));
}

IoResult<void> CursesBackend::leave() {
    if (!impl_ || !impl_->active) return {};
    Impl& d = *impl_;
    std::string error;
    d.active = false;
    g_active = 0;
    set_term(d.screen);
    std::fputs(kBracketedPasteOff, d.out.get());
    std::fflush(d.out.get());
    if (curs_set(1) == ERR) {
        // Terminals without a cursor-visibility control: nothing to restore.
    }
    if (endwin() == ERR) error = "Failed to leave the alternate screen";
    delscreen(d.screen);
    d.screen = nullptr;
    std::fflush(d.out.get());
    d.out.reset();
    d.in.reset();
    if (g_have_termios && ::tcsetattr(d.options.in_fd, TCSANOW, &g_saved_termios) != 0 && error.empty())
        error = errno_text("Failed to leave raw mode");
    g_have_termios = false;
    restore_signal_handlers();
    ::sigaction(SIGWINCH, &g_old_winch, nullptr);
    g_wake_fd = -1;
    d.wake_read.reset();
    d.wake_write.reset();
    if (!error.empty()) return vossmark::unexpected(error);
    return {};
}

IoResult<Size> CursesBackend::size() {
    if (!active()) return vossmark::unexpected(std::string("The console is not active"));
    return impl_->query_size();
}

IoResult<void> CursesBackend::draw(const std::vector<CellChange>& changes) {
    if (!active()) return vossmark::unexpected(std::string("The console is not active"));
    for (const CellChange& c : changes) {
        if (c.x < 0 || c.y < 0 || c.x >= COLS || c.y >= LINES) continue;
        impl_->put(c.x, c.y, *c.cell);
    }
    return {};
}

IoResult<void> CursesBackend::clear() {
    if (!active()) return vossmark::unexpected(std::string("The console is not active"));
    wclear(stdscr);
    return {};
}

IoResult<void> CursesBackend::hide_cursor() {
    if (!active()) return vossmark::unexpected(std::string("The console is not active"));
    curs_set(0);  // ERR only when the terminal cannot hide it
    return {};
}

IoResult<void> CursesBackend::show_cursor() {
    if (!active()) return {};  // leave() has shown it already
    curs_set(1);
    return {};
}

IoResult<void> CursesBackend::flush() {
    if (!active()) return vossmark::unexpected(std::string("The console is not active"));
    if (wnoutrefresh(stdscr) == ERR || doupdate() == ERR)
        return vossmark::unexpected(std::string("Failed to write to the console"));
    return {};
}

IoResult<std::optional<Event>> CursesBackend::wait_event(std::uint64_t timeout_ms) {
    if (!active()) return vossmark::unexpected(std::string("The console is not active"));
    Impl& d = *impl_;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // A terminate request wins over everything, keys already read included.
        if (const int sig = g_terminate_signal; sig != 0) return std::optional<Event>{Event{TerminateEvent{sig}}};
        // Keys and pastes already read come first.
        for (;;) {
            auto item = d.input.next(false);
            if (item.kind == InputDecoder::Item::Kind::Incomplete) {
                // The rest of an escape sequence (or character) may be on its
                // way, or more of a paste whose end marker came (a terminal
                // writes a long paste in parts): what arrives before the input
                // goes quiet for the escape wait belongs to it (at most for
                // the paste stall bound in all).
                const auto give_up = clock::now() + kPasteStall;
                while (item.kind == InputDecoder::Item::Kind::Incomplete && clock::now() < give_up) {
                    auto ready = d.wait_ready(d.options.escape_wait_ms);
                    if (!ready) return vossmark::unexpected(ready.error());
                    if (!ready->first) break;
                    if (auto rd = d.read_input(); !rd) return vossmark::unexpected(rd.error());
                    item = d.input.next(false);
                }
                if (item.kind == InputDecoder::Item::Kind::Incomplete) item = d.input.next(true);
            }
            if (item.kind == InputDecoder::Item::Kind::Key) return std::optional<Event>{Event{item.key}};
            if (item.kind == InputDecoder::Item::Kind::Paste) return std::optional<Event>{Event{std::move(item.paste)}};
            if (item.kind == InputDecoder::Item::Kind::Empty) break;
        }
        if (d.input.in_paste() && clock::now() - d.last_input >= kPasteStall)
            return std::optional<Event>{Event{d.input.end_paste()}};
        auto until = deadline;
        // Inside a paste, the wait also ends when the paste would stall.
        if (d.input.in_paste()) until = std::min(until, d.last_input + kPasteStall);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
        if (left < 0) left = 0;
        auto ready = d.wait_ready(static_cast<std::uint64_t>(left));
        if (!ready) return vossmark::unexpected(ready.error());
        if (const int sig = g_terminate_signal; sig != 0) return std::optional<Event>{Event{TerminateEvent{sig}}};
        if (ready->second) {
            Size before = d.known;
            Size now = d.query_size();
            if (now != before) return std::optional<Event>{Event{ResizeEvent{now.width, now.height}}};
        }
        if (ready->first) {
            if (auto rd = d.read_input(); !rd) return vossmark::unexpected(rd.error());
            continue;
        }
        if (!ready->second) {
            // The wait ran out; inside a paste it may have ended at the stall
            // bound, which the next round reports.
            if (d.input.in_paste() && clock::now() < deadline) continue;
            return std::optional<Event>{};
        }
        if (clock::now() >= deadline) return std::optional<Event>{};
    }
}

void end_by_terminate_signal() {
    const int sig = g_terminate_signal;
    if (sig == 0 || g_active) return;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
}

}  // namespace vossmark::tui::ui
