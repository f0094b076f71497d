#pragma once
// The console backend on ncursesw. (curses.h is included only by its .cpp:
// it defines macros such as move, clear, timeout, erase and refresh.)

#include "ui/terminal.hpp"

#include <cstdint>
#include <memory>

namespace vossmark::tui::ui {

struct CursesOptions {
    int in_fd = 0;   // keys are read from here (a terminal)
    int out_fd = 1;  // the screen is written here (a terminal)
    // How long to wait for the rest of an escape sequence after its first
    // bytes (a lone ESC becomes Esc after this), and for more of a paste after
    // its end marker (what arrives before the input is quiet this long is the
    // paste's text).
    std::uint32_t escape_wait_ms = 50;
};

// Takes over a terminal for full-screen use:
// - enter(): raw input (keys one at a time, no echo, no line editing, no
//   Ctrl+C signal), the alternate screen, hidden cursor, the named colours
//   (pairs made on first use) and bold; refuses a terminal that cannot move
//   the cursor (dumb, hard-copy, generic). Installs signal handlers (signals
//   ignored at that time stay ignored):
//   every signal whose default action ends the process and that can be
//   caught gives the console back before the process ends:
//   - SIGTERM, SIGINT, SIGHUP and the others that end it without a core dump
//     (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
//     SIGSTKFLT, SIGRTMIN to SIGRTMAX) only record the signal and wake
//     wait_event, which reports a TerminateEvent: the program leaves the
//     normal way and then calls end_by_terminate_signal. A second one before
//     that gives the console back at once and ends the process;
//   - SIGQUIT, SIGABRT, the crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
//     SIGTRAP, SIGSYS) and the limits (SIGXCPU, SIGXFSZ, SIGPIPE) give the
//     console back from the handler (async-signal-safe: the restore bytes
//     computed here and the saved terminal settings), then take their
//     previous action, normally the default (a core dump, or the end);
//   - SIGWINCH wakes wait_event.
// - leave(), or the destructor when leave() was not called (normal end,
//   error return, exception): shows the cursor, leaves the alternate screen,
//   restores the input mode and the previous signal handlers.
// Only one may be active in a process at a time.
//
// Output: draw() puts changed cells on curses' screen; flush() sends only the
// differences, so an unchanged frame writes nothing. On a terminal without
// colours, cells with a background colour are drawn in reverse video
// (reversed_without_colors). Input: wait_event reads raw bytes from in_fd
// (poll with the timeout) and decodes them with an InputDecoder: keys, and
// pastes, which the terminal marks once enter() has turned bracketed paste on
// (leave() and the signal handlers' restore turn it off); a paste whose end
// marker has not come within a second of the last byte is ended, and one
// whose end marker came takes what arrives before the input is quiet for the
// escape wait (the marker may be part of the pasted text); a resize is
// reported as ResizeEvent once the new size is known; a terminate request as
// TerminateEvent, before anything else.
// The process's LC_CTYPE is switched to a UTF-8 locale (the environment's when
// it is UTF-8, else C.UTF-8) so that curses writes UTF-8.
class CursesBackend final : public Backend {
public:
    static IoResult<std::unique_ptr<CursesBackend>> enter(const CursesOptions& options = {});
    ~CursesBackend() override;
    CursesBackend(const CursesBackend&) = delete;
    CursesBackend& operator=(const CursesBackend&) = delete;

    // Restores the console (idempotent). The error says which step failed;
    // every step is tried anyway.
    IoResult<void> leave();
    [[nodiscard]] bool active() const;

    IoResult<Size> size() override;
    IoResult<void> draw(const std::vector<CellChange>& changes) override;
    IoResult<void> clear() override;
    IoResult<void> hide_cursor() override;
    IoResult<void> show_cursor() override;  // after leave(): nothing to do, success
    IoResult<void> flush() override;
    IoResult<std::optional<Event>> wait_event(std::uint64_t timeout_ms) override;

    struct Impl;

private:
    explicit CursesBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// After the console has been given back: when a terminate signal ended the
// run, ends the process by that signal (its default action, raised again) so
// that the parent sees how it ended; otherwise returns.
void end_by_terminate_signal();

}  // namespace vossmark::tui::ui
