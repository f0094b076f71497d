// The terminal object over the in-memory backend: diffs, resize, cursor, errors.

#include "ui/terminal.hpp"
#include "ui/widgets.hpp"

#include <gtest/gtest.h>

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

}  // namespace
