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
    // bytes (a lone ESC becomes Esc after this).
    std::uint32_t escape_wait_ms = 50;
};

// Takes over a terminal for full-screen use:
// - enter(): raw input (keys one at a time, no echo, no line editing, no
//   Ctrl+C signal), the alternate screen, hidden cursor, the named colours
//   (pairs made on first use) and bold; installs handlers for SIGTERM, SIGHUP
//   and SIGINT that restore the console and then re-raise the signal, and a
//   SIGWINCH handler that wakes wait_event.
// - leave(), or the destructor when leave() was not called (normal end,
//   error return, exception): shows the cursor, leaves the alternate screen,
//   restores the input mode and the previous signal handlers.
// Only one may be active in a process at a time.
//
// Output: draw() puts changed cells on curses' screen; flush() sends only the
// differences, so an unchanged frame writes nothing. Input: wait_event reads
// raw bytes from in_fd (poll with the timeout) and decodes them with
// decode_key; a resize is reported as ResizeEvent once the new size is known.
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

}  // namespace vossmark::tui::ui
