// The terminal object over the in-memory backend: diffs, resize, cursor, errors,
// and the input kept and dropped around a request that blocks the screen.

#include "ui/terminal.hpp"
#include "ui/widgets.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace ui = vossmark::tui::ui;

namespace {

void frame(ui::Terminal& term, const std::string& text) {
    auto r = term.draw([&](ui::Buffer& buf, ui::Rect area) {
        ui::Paragraph(ui::Line{text, ui::fg(ui::Color::Green)}).render(area, buf);
    });
    ASSERT_TRUE(r) << r.error();
}

TEST(Terminal, WritesOnlyChangedCells) {
    ui::TestBackend backend(10, 3);
    auto term = ui::Terminal::create(backend);
    ASSERT_TRUE(term);
    ASSERT_TRUE(term->clear());
    EXPECT_EQ(backend.clears(), 1u);

    frame(*term, "hello");
    EXPECT_EQ(backend.screen().row_text(0), "hello     ");
    EXPECT_EQ(backend.screen().at(0, 0).fg, ui::Color::Green);
    EXPECT_EQ(backend.cells_written(), 5u);
    EXPECT_FALSE(backend.cursor_visible());
    EXPECT_EQ(backend.flushes(), 1u);

    frame(*term, "hello");  // unchanged: nothing written, still flushed
    EXPECT_EQ(backend.cells_written(), 5u);
    EXPECT_EQ(backend.flushes(), 2u);

    frame(*term, "help");  // two cells differ: 'p' and the blank after it
    EXPECT_EQ(backend.cells_written(), 7u);
    EXPECT_EQ(backend.screen().row_text(0), "help      ");
    EXPECT_EQ(term->last_frame().row_text(0), "help      ");

    ASSERT_TRUE(term->show_cursor());
    EXPECT_TRUE(backend.cursor_visible());
}

TEST(Terminal, ClearMakesTheNextFrameRepaint) {
    ui::TestBackend backend(6, 1);
    auto term = ui::Terminal::create(backend);
    ASSERT_TRUE(term);
    frame(*term, "abc");
    ASSERT_TRUE(term->clear());
    EXPECT_EQ(backend.screen().row_text(0), "      ");
    frame(*term, "abc");
    EXPECT_EQ(backend.screen().row_text(0), "abc   ");
    EXPECT_EQ(backend.cells_written(), 6u);
}

TEST(Terminal, ResizeClearsAndRepaintsAtTheNewSize) {
    ui::TestBackend backend(6, 2);
    auto term = ui::Terminal::create(backend);
    ASSERT_TRUE(term);
    frame(*term, "abcdefgh");
    EXPECT_EQ(backend.screen().row_text(0), "abcdef");
    backend.set_size(8, 3);
    ui::Rect seen;
    ASSERT_TRUE(term->draw([&](ui::Buffer& buf, ui::Rect area) {
        seen = area;
        ui::Paragraph(ui::Line{"abcdefgh"}).render(area, buf);
    }));
    EXPECT_EQ(seen, (ui::Rect{0, 0, 8, 3}));
    EXPECT_EQ(term->size(), (ui::Size{8, 3}));
    EXPECT_EQ(backend.clears(), 1u);
    EXPECT_EQ(backend.screen().rows(), (std::vector<std::string>{"abcdefgh", "        ", "        "}));
}

TEST(Terminal, BackendFailuresAreReturned) {
    ui::TestBackend backend(4, 1);
    auto term = ui::Terminal::create(backend);
    ASSERT_TRUE(term);
    backend.fail_with("Broken pipe");
    auto r = term->draw([](ui::Buffer&, ui::Rect) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Broken pipe");
    auto w = term->wait_event(100);
    ASSERT_FALSE(w);
    EXPECT_FALSE(ui::Terminal::create(backend));
}

TEST(Terminal, EventsPassThrough) {
    ui::TestBackend backend(4, 1);
    auto term = ui::Terminal::create(backend);
    ASSERT_TRUE(term);
    backend.push_event(ui::key_char(U'q'));
    auto ev = term->wait_event(250);
    ASSERT_TRUE(ev && *ev);
    EXPECT_EQ(std::get<ui::KeyEvent>(**ev), ui::key_char(U'q'));
    ev = term->wait_event(0);
    ASSERT_TRUE(ev);
    EXPECT_FALSE(*ev);
    EXPECT_EQ(backend.waits(), (std::vector<std::uint64_t>{250, 0}));
}

// A backend that, like the console, reports a terminate request on every
// call once one came.
class TerminatingBackend : public ui::TestBackend {
public:
    using TestBackend::TestBackend;
    ui::IoResult<std::optional<ui::Event>> wait_event(std::uint64_t timeout_ms) override {
        if (terminated) return std::optional<ui::Event>{ui::Event{ui::TerminateEvent{SIGTERM}}};
        return TestBackend::wait_event(timeout_ms);
    }
    bool terminated = false;
};

// The events the terminal hands out without waiting, in order.
std::vector<ui::Event> events_waiting(ui::Terminal& term) {
    std::vector<ui::Event> got;
    while (true) {
        auto ev = term.wait_event(0);
        EXPECT_TRUE(ev);
        if (!ev || !*ev) break;
        got.push_back(**ev);
    }
    return got;
}

// Input there before a request is kept, in order; what came during it is
// dropped but a resize and a terminate request, which reading stops at.
TEST(Terminal, InputBeforeARequestIsKeptInputDuringItDropped) {
    TerminatingBackend backend(4, 1);
    auto term = ui::Terminal::create(backend);
    ASSERT_TRUE(term);
    backend.push_event(ui::key_char(U'a'));
    backend.push_event(ui::key_char(U'b'));
    ASSERT_TRUE(term->keep_pending_input());
    backend.push_event(ui::key_named(ui::Key::Enter));
    backend.push_event(ui::Event{ui::PasteEvent{"xyz"}});
    backend.push_event(ui::ResizeEvent{8, 2});
    backend.push_event(ui::key_named(ui::Key::Enter));
    auto dropped = term->drop_pending_input();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->keys, 2u);
    EXPECT_EQ(dropped->pastes, 1u);
    EXPECT_EQ(events_waiting(*term),
              (std::vector<ui::Event>{ui::key_char(U'a'), ui::key_char(U'b'), ui::ResizeEvent{8, 2}}));

    // A terminate request ends the reading (the backend repeats it forever).
    ASSERT_TRUE(term->keep_pending_input());
    backend.push_event(ui::key_char(U'c'));
    backend.terminated = true;
    dropped = term->drop_pending_input();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->keys, 0u);
    ASSERT_TRUE(term->keep_pending_input());
    auto ev = term->wait_event(0);
    ASSERT_TRUE(ev && *ev);
    EXPECT_TRUE(std::holds_alternative<ui::TerminateEvent>(**ev));
}

// The key presses and pastes the caller names (its interrupt key, input that
// may wait out the request) are kept among the dropped ones, in order with a
// resize, and counted apart; a key that only looks like one (the plain
// letter) is dropped.
TEST(Terminal, InputTheCallerNamesIsKeptWhenInputIsDropped) {
    ui::TestBackend backend(4, 1);
    auto term = ui::Terminal::create(backend);
    ASSERT_TRUE(term);
    const ui::KeyEvent ctrl_c{ui::KeyCode::character(U'c'), ui::KeyModifiers::CTRL};
    backend.push_event(ui::key_char(U'q'));
    backend.push_event(ctrl_c);
    backend.push_event(ui::ResizeEvent{8, 2});
    backend.push_event(ui::key_char(U'c'));
    backend.push_event(ui::Event{ui::PasteEvent{"x"}});
    backend.push_event(ui::Event{ui::PasteEvent{"y"}});
    auto dropped = term->drop_pending_input([&](const ui::Event& ev) {
        const auto* paste = std::get_if<ui::PasteEvent>(&ev);
        return ev == ui::Event{ctrl_c} || (paste != nullptr && paste->text == "y");
    });
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->keys, 2u);
    EXPECT_EQ(dropped->pastes, 1u);
    EXPECT_EQ(dropped->kept, 2u);
    EXPECT_EQ(events_waiting(*term), (std::vector<ui::Event>{ctrl_c, ui::ResizeEvent{8, 2}, ui::PasteEvent{"y"}}));
}

}  // namespace
