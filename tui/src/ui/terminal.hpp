#pragma once
// The terminal object (double-buffered, diffing) and the Backend interface
// it draws through; a Backend for tests.

#include "ui/buffer.hpp"
#include "ui/keys.hpp"

#include "model/result.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vossmark::tui::ui {

// Console input/output results: the error is the failure's text.
template <class T>
using IoResult = vossmark::Result<T, std::string>;

struct Size {
    int width = 0;
    int height = 0;
    friend constexpr bool operator==(const Size&, const Size&) = default;
};

// The console changed its size.
struct ResizeEvent {
    int width = 0;
    int height = 0;
    friend constexpr bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

// A terminate signal (SIGTERM, SIGINT, SIGHUP) asked the program to leave:
// the screen loop quits the normal way.
struct TerminateEvent {
    int signal = 0;
    friend constexpr bool operator==(const TerminateEvent&, const TerminateEvent&) = default;
};

// One input event: a key press, a paste, a resize or a terminate request.
using Event = std::variant<KeyEvent, ResizeEvent, TerminateEvent, PasteEvent>;

// What the Terminal draws through: a console (CursesBackend) or a test grid
// (TestBackend).
class Backend {
public:
    virtual ~Backend() = default;

    // The console's current size in cells.
    virtual IoResult<Size> size() = 0;
    // Puts the changed cells on the console's pending screen; nothing is
    // shown before flush(). Coordinates are screen coordinates.
    virtual IoResult<void> draw(const std::vector<CellChange>& changes) = 0;
    // Blanks the whole screen (on the next flush every cell is repainted).
    virtual IoResult<void> clear() = 0;
    virtual IoResult<void> hide_cursor() = 0;
    virtual IoResult<void> show_cursor() = 0;
    // Makes everything drawn visible.
    virtual IoResult<void> flush() = 0;
    // Waits up to `timeout_ms` milliseconds (0: does not wait) for one input
    // event and returns it, or nothing when none arrived in time. Events that
    // are not keys may end the wait early.
    virtual IoResult<std::optional<Event>> wait_event(std::uint64_t timeout_ms) = 0;
};

// What drop_pending_input dropped, and the key presses and pastes it kept.
struct DroppedInput {
    std::size_t keys = 0;    // key presses dropped
    std::size_t pastes = 0;  // pastes dropped, each one however long
    std::size_t kept = 0;    // key presses and pastes kept (those the caller named)
};

// The toolkit's terminal object: a back buffer the frame is drawn into and
// the previous frame's buffer. draw() writes only the cells that changed.
//
//   auto term = Terminal::create(backend);        // reads the console size
//   term->clear();                                // first frame writes every cell
//   term->draw([&](Buffer& buf, Rect area) { ... });
class Terminal {
public:
    // Reads the console size; fails with the backend's error.
    static IoResult<Terminal> create(Backend& backend);

    // One frame: when the console size changed since the last frame, resizes
    // the buffers and clears the screen; then blanks the back buffer, calls
    // `render` with it and the full area, writes the cells that differ from
    // the previous frame, hides the cursor (no frame places it), swaps the
    // buffers and flushes.
    IoResult<void> draw(const std::function<void(Buffer&, Rect)>& render);
    // Clears the screen and forgets the previous frame, so the next draw
    // writes every cell.
    IoResult<void> clear();
    // Shows the cursor again when a frame hid it (for releasing the terminal).
    IoResult<void> show_cursor();

    // Waits for one input event through the backend; events kept by
    // keep_pending_input and drop_pending_input come first.
    IoResult<std::optional<Event>> wait_event(std::uint64_t timeout_ms);

    // Around a request that blocks the screen: keep_pending_input, just
    // before it, reads what the backend has already received (without
    // waiting) and keeps it for wait_event, as it was typed before the
    // request; drop_pending_input, once it returned, reads what arrived
    // meanwhile (without waiting) and drops its key presses and pastes, which
    // were typed at a screen that could not answer. A resize and a terminate
    // request are kept (the next frame takes the new size; a terminate
    // request still quits), and so are the key presses and pastes `keep_input`
    // names, asked in the order they came (the caller's interrupt key: Ctrl+C
    // still quits; input that may wait out the request). Reading stops at a
    // terminate request: a backend reports it on every call.
    IoResult<void> keep_pending_input();
    IoResult<DroppedInput> drop_pending_input(const std::function<bool(const Event&)>& keep_input = {});
    // The events kept so far, which wait_event hands out first, in order.
    [[nodiscard]] const std::deque<Event>& kept_input() const { return kept_; }

    // The size as of the last frame (or creation).
    [[nodiscard]] Size size() const { return size_; }
    [[nodiscard]] Rect area() const { return Rect{0, 0, size_.width, size_.height}; }
    // The buffer of the last frame drawn.
    [[nodiscard]] const Buffer& last_frame() const { return buffers_[1 - current_]; }
    [[nodiscard]] Backend& backend() { return *backend_; }

private:
    Terminal(Backend& backend, Size size);

    // Reads the backend without waiting until it has nothing more or reports
    // a terminate request; the events `keep` says true for are kept.
    IoResult<void> read_pending(const std::function<bool(const Event&)>& keep);

    Backend* backend_;
    std::deque<Event> kept_;  // handed out by wait_event before the backend's events
    Size size_;
    Buffer buffers_[2];
    int current_ = 0;
    bool cursor_hidden_ = false;
};

// A Backend over an in-memory grid, for tests: draw() applies the changes
// to `screen()`, wait_event() hands out queued events (nothing when empty).
class TestBackend : public Backend {
public:
    explicit TestBackend(int width, int height);

    IoResult<Size> size() override;
    IoResult<void> draw(const std::vector<CellChange>& changes) override;
    IoResult<void> clear() override;
    IoResult<void> hide_cursor() override;
    IoResult<void> show_cursor() override;
    IoResult<void> flush() override;
    IoResult<std::optional<Event>> wait_event(std::uint64_t timeout_ms) override;

    // Changes the size the next size() reports (the grid follows).
    void set_size(int width, int height);
    void push_event(Event ev) { events_.push_back(std::move(ev)); }
    // Makes every later call fail with `error` (empty: no failure).
    void fail_with(std::string error) { error_ = std::move(error); }

    [[nodiscard]] const Buffer& screen() const { return screen_; }
    [[nodiscard]] bool cursor_visible() const { return cursor_visible_; }
    // Cells written by draw() since creation, clears, flushes.
    [[nodiscard]] std::size_t cells_written() const { return cells_written_; }
    [[nodiscard]] std::size_t clears() const { return clears_; }
    [[nodiscard]] std::size_t flushes() const { return flushes_; }
    // Timeouts passed to wait_event, in order.
    [[nodiscard]] const std::vector<std::uint64_t>& waits() const { return waits_; }

private:
    Buffer screen_;
    std::deque<Event> events_;
    std::vector<std::uint64_t> waits_;
    std::string error_;
    bool cursor_visible_ = true;
    std::size_t cells_written_ = 0;
    std::size_t clears_ = 0;
    std::size_t flushes_ = 0;
};

}  // namespace vossmark::tui::ui
