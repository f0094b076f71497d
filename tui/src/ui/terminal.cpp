/*
 * Terminal keeps two buffers, renders each frame into the back one, sends the backend only the
 * cells that differ from the previous frame, then swaps their roles by flipping current_. Input
 * passes through a queue of kept events that wait_event drains before asking the backend, and
 * read_pending fills that queue without waiting. TestBackend plays the backend over an in-memory
 * grid, counting clears, flushes and written cells and recording each wait timeout.
 */
#include "ui/terminal.hpp"

#include <algorithm>

namespace vossmark::tui::ui {

// ---- Terminal --------------------------------------------------------------

Terminal::Terminal(Backend& backend, Size size) : backend_(&backend), size_(size) {
    const Rect area{0, 0, size.width, size.height};
    buffers_[0].resize(area);
    buffers_[1].resize(area);
}

IoResult<Terminal> Terminal::create(Backend& backend) {
    auto size = backend.size();
    if (!size) return vossmark::unexpected(size.error());
    return Terminal(backend, *size);
}

IoResult<void> Terminal::clear() {
    if (auto r = backend_->clear(); !r) return r;
    // The previous frame is blanked to match the screen the backend just cleared, so the next diff
    // writes every cell the new frame sets.
    buffers_[1 - current_].reset();
    return {};
}

IoResult<void> Terminal::show_cursor() {
    if (!cursor_hidden_) return {};
    if (auto r = backend_->show_cursor(); !r) return r;
    cursor_hidden_ = false;
    return {};
}

IoResult<void> Terminal::draw(const std::function<void(Buffer&, Rect)>& render) {
    auto now = backend_->size();
    if (!now) return vossmark::unexpected(now.error());
    // After a resize, the screen is cleared as well, so the diff starts from a blank console and
    // no old content lingers in cells it would count as unchanged.
    if (*now != size_) {
        size_ = *now;
        const Rect area{0, 0, size_.width, size_.height};
        buffers_[0].resize(area);
        buffers_[1].resize(area);
        if (auto r = backend_->clear(); !r) return r;
    }
    Buffer& next = buffers_[current_];
    const Buffer& prev = buffers_[1 - current_];
    next.reset();
    render(next, area());
    // A failure here returns before the swap, so the next frame diffs against the same previous
    // buffer.
    if (auto r = backend_->draw(diff(prev, next)); !r) return r;
    if (!cursor_hidden_) {
        if (auto r = backend_->hide_cursor(); !r) return r;
        cursor_hidden_ = true;
    }
    // The buffer just drawn becomes the previous frame, the one last_frame() returns.
    current_ = 1 - current_;
    return backend_->flush();
}

IoResult<std::optional<Event>> Terminal::wait_event(std::uint64_t timeout_ms) {
    if (!kept_.empty()) {
        Event ev = std::move(kept_.front());
        kept_.pop_front();
        return std::optional<Event>{std::move(ev)};
    }
    return backend_->wait_event(timeout_ms);
}

IoResult<void> Terminal::read_pending(const std::function<bool(const Event&)>& keep) {
    // A terminate request already kept is reported by the backend on every
    // call: nothing after it is read.
    for (const Event& ev : kept_)
        if (std::holds_alternative<TerminateEvent>(ev)) return {};
    // Every read passes timeout 0, so the loop ends as soon as the backend has nothing queued.
    while (true) {
        auto ev = backend_->wait_event(0);
        if (!ev) return vossmark::unexpected(std::move(ev.error()));
        if (!*ev) return {};
        // Taken before the event is moved into kept_; reading stops at a terminate request whether
        // or not keep kept it.
        const bool terminate = std::holds_alternative<TerminateEvent>(**ev);
        if (keep(**ev)) kept_.push_back(std::move(**ev));
        if (terminate) return {};
    }
}

IoResult<void> Terminal::keep_pending_input() {
    return read_pending([](const Event&) { return true; });
}

IoResult<DroppedInput> Terminal::drop_pending_input(const std::function<bool(const Event&)>& keep_input) {
    DroppedInput dropped;
    auto read = read_pending([&](const Event& ev) {
        const bool key = std::holds_alternative<KeyEvent>(ev);
        if (!key && !std::holds_alternative<PasteEvent>(ev)) return true;
        // keep_input may be empty (the default); then every key press and paste is dropped.
        if (keep_input && keep_input(ev)) {
            ++dropped.kept;
            return true;
        }
        ++(key ? dropped.keys : dropped.pastes);
        return false;
    });
    if (!read) return vossmark::unexpected(std::move(read.error()));
    return dropped;
}

// ---- TestBackend -----------------------------------------------------------

TestBackend::TestBackend(int width, int height) : screen_(Rect{0, 0, width, height}) {}

#define VOSSMARK_TEST_BACKEND_CHECK() \
    if (!error_.empty()) return vossmark::unexpected(error_)

IoResult<Size> TestBackend::size() {
    VOSSMARK_TEST_BACKEND_CHECK();
    return Size{screen_.area().width, screen_.area().height};
}

IoResult<void> TestBackend::draw(const std::vector<CellChange>& changes) {
    VOSSMARK_TEST_BACKEND_CHECK();
    for (const CellChange& c : changes) {
        if (!screen_.area().contains(c.x, c.y)) continue;
        Cell& cell = screen_.at(c.x, c.y);
        cell = *c.cell;
        // A two-cell character also covers its right neighbour, which gets the same style with an
        // empty symbol, unless that cell lies past the grid's right edge.
        if (text_width(cell.symbol) >= 2 && c.x + 1 < screen_.area().right()) {
            Cell& right = screen_.at(c.x + 1, c.y);
            right = *c.cell;
            right.symbol.clear();
        }
        ++cells_written_;
    }
    return {};
}

IoResult<void> TestBackend::clear() {
    VOSSMARK_TEST_BACKEND_CHECK();
    screen_.reset();
    ++clears_;
    return {};
}

IoResult<void> TestBackend::hide_cursor() {
    VOSSMARK_TEST_BACKEND_CHECK();
    cursor_visible_ = false;
    return {};
}

IoResult<void> TestBackend::show_cursor() {
    VOSSMARK_TEST_BACKEND_CHECK();
    cursor_visible_ = true;
    return {};
}

IoResult<void> TestBackend::flush() {
    VOSSMARK_TEST_BACKEND_CHECK();
    ++flushes_;
    return {};
}

IoResult<std::optional<Event>> TestBackend::wait_event(std::uint64_t timeout_ms) {
    VOSSMARK_TEST_BACKEND_CHECK();
    waits_.push_back(timeout_ms);
    // An empty queue yields no event at once; the timeout is only recorded.
    if (events_.empty()) return std::optional<Event>{};
    Event ev = std::move(events_.front());
    events_.pop_front();
    return std::optional<Event>{ev};
}

#undef VOSSMARK_TEST_BACKEND_CHECK

// Terminal::draw sees the new size on its next size() call and resizes its buffers.
void TestBackend::set_size(int width, int height) { screen_.resize(Rect{0, 0, width, height}); }

}  // namespace vossmark::tui::ui
