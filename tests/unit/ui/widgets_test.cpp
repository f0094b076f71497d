// Blocks, paragraphs, tables and Clear rendered into fixed-size buffers.

#include "ui/widgets.hpp"

#include <gtest/gtest.h>

namespace ui = vossmark::tui::ui;
using ui::Color;
using Rows = std::vector<std::string>;

namespace {

TEST(Block, BordersAndTitleOverTheTopBorder) {
    ui::Buffer buf(ui::Rect{0, 0, 14, 4});
    ui::Block block{.border_style = ui::fg(Color::Cyan), .title = " Pos (3) "};
    block.render(ui::Rect{1, 0, 12, 4}, buf);
    EXPECT_EQ(buf.rows(), (Rows{" ┌ Pos (3) ─┐ ", " │          │ ", " │          │ ", " └──────────┘ "}));
    EXPECT_EQ(block.inner(ui::Rect{1, 0, 12, 4}), (ui::Rect{2, 1, 10, 2}));
    // The title carries the border's style.
    EXPECT_EQ(buf.at(3, 0).symbol, "P");
    EXPECT_EQ(buf.at(3, 0).fg, Color::Cyan);
    EXPECT_EQ(buf.at(1, 3).fg, Color::Cyan);
    EXPECT_EQ(buf.at(3, 1).fg, Color::Reset);

    // A long title never covers the right corner.
    ui::Buffer small(ui::Rect{0, 0, 6, 2});
    ui::Block{.title = "ABCDEFGHIJ"}.render(small.area(), small);
    EXPECT_EQ(small.rows(), (Rows{"┌ABCD┐", "└────┘"}));
}

TEST(Paragraph, AlignmentCuttingAndSpanStyles) {
    ui::Buffer buf(ui::Rect{0, 0, 10, 4});
    ui::Paragraph p({
        ui::Line{ui::Span{"hello ", ui::fg(Color::Gray)}, ui::Span{"world!", ui::fg(Color::White).with_bold()}},
        ui::Line{"abc"}.right_aligned(),
        ui::Line{"0123456789AB"}.right_aligned(),
        ui::Line{"a世界b"},
    });
    p.render(buf.area(), buf);
    EXPECT_EQ(buf.rows(), (Rows{"hello worl", "       abc", "23456789AB", "a世界b    "}));
    EXPECT_EQ(buf.at(0, 0).fg, Color::Gray);
    EXPECT_FALSE(buf.at(0, 0).bold);
    EXPECT_EQ(buf.at(6, 0).fg, Color::White);
    EXPECT_TRUE(buf.at(6, 0).bold);

    // A wide character at the cut is left out whole, and nothing follows it.
    ui::Buffer narrow(ui::Rect{0, 0, 4, 1});
    ui::Paragraph(ui::Line{ui::Span{"a世"}, ui::Span{"界"}, ui::Span{"b"}}).render(narrow.area(), narrow);
    EXPECT_EQ(narrow.rows(), (Rows{"a世 "}));
    // Right-aligned, cut at the left: no half of a wide character either.
    ui::Buffer narrow2(ui::Rect{0, 0, 4, 1});
    ui::Paragraph(ui::Line{"世界x"}.right_aligned()).render(narrow2.area(), narrow2);
    EXPECT_EQ(narrow2.rows(), (Rows{" 界x"}));

    // Marked cuts: a cut line ends in "…" in its last cell (a wide character
    // before it leaves the cell it cannot fill blank); a line that fits is
    // not marked.
    struct Case {
        ui::Line line;
        int width;
        const char* row;
    };
    const Case cases[] = {
        {ui::Line{"Equity 17025.00"}, 10, "Equity 17…"},
        {ui::Line{"Equity 17025.00"}, 15, "Equity 17025.00"},
        {ui::Line{"a世界b"}, 5, "a世… "},
        {ui::Line{"ab"}, 1, "…"},
    };
    for (const Case& c : cases) {
        ui::Buffer b(ui::Rect{0, 0, c.width, 1});
        ui::Paragraph marked(c.line);
        marked.mark_cut = true;
        marked.render(b.area(), b);
        EXPECT_EQ(b.rows(), (Rows{c.row})) << c.row;
    }
}

TEST(Paragraph, RightAlignedLineOverALeftAlignedOne) {
    // A status line: help text on the left, version at the right covering it where they meet.
    ui::Buffer buf(ui::Rect{0, 0, 16, 1});
    ui::Paragraph(ui::Line{" c:connect  q:quit", ui::fg(Color::Gray)}).render(buf.area(), buf);
    ui::Paragraph(ui::Line{"v1.2 ", ui::fg(Color::DarkGray)}.right_aligned()).render(buf.area(), buf);
    EXPECT_EQ(buf.row_text(0), " c:connect v1.2 ");
    EXPECT_EQ(buf.at(10, 0).fg, Color::Gray);
    EXPECT_EQ(buf.at(11, 0).fg, Color::DarkGray);
}

TEST(Paragraph, InsideABlockWithAreaStyle) {
    ui::Buffer buf(ui::Rect{0, 0, 8, 4});
    ui::Paragraph p(ui::Line{"abcdefghij"});
    p.block = ui::Block{.border_style = ui::fg(Color::Cyan), .title = "T"};
    p.style = ui::fg_on(Color::White, Color::Blue);
    p.render(buf.area(), buf);
    EXPECT_EQ(buf.rows(), (Rows{"┌T─────┐", "│abcdef│", "│      │", "└──────┘"}));
    EXPECT_EQ(buf.at(0, 0).fg, Color::Cyan);
    EXPECT_EQ(buf.at(0, 0).bg, Color::Blue);
    EXPECT_EQ(buf.at(3, 2).bg, Color::Blue);
}

TEST(Clear, ResetsCellsIncludingStyles) {
    ui::Buffer buf(ui::Rect{0, 0, 6, 3});
    for (int y = 0; y < 3; ++y) buf.set_string(0, y, "xx世xx", ui::Style{}.with_fg(Color::Red).with_bold());
    ui::Clear{}.render(ui::Rect{1, 1, 2, 5}, buf);  // clips to the buffer; cuts 世 in row 1 and 2
    EXPECT_EQ(buf.rows(), (Rows{"xx世xx", "x   xx", "x   xx"}));
    EXPECT_EQ(buf.at(1, 1).fg, Color::Reset);
    EXPECT_FALSE(buf.at(1, 1).bold);
    EXPECT_EQ(buf.at(0, 1).fg, Color::Red);
}

ui::Table sample_table(std::size_t rows) {
    ui::Table t;
    t.header = ui::Row{{"Symbol", "Qty", "Px"}, ui::fg(Color::Yellow).with_bold()};
    for (std::size_t i = 0; i < rows; ++i)
        t.rows.push_back(
            ui::Row{{"SYM" + std::to_string(i), std::to_string(i * 10), ui::TableCell{"1.00", ui::fg(Color::Red)}}});
    t.widths = {50, 25, 25};
    t.highlight_style = ui::fg_on(Color::White, Color::Blue).with_bold();
    t.block = ui::Block{.border_style = ui::fg(Color::Gray), .title = " T "};
    return t;
}

TEST(Table, ColumnsInPercentWithAOneCellGap) {
    ui::Table t;
    t.widths = {50, 25, 25};
    EXPECT_EQ(t.column_spans(40), (std::vector<std::pair<int, int>>{{0, 20}, {21, 10}, {32, 8}}));
    t.widths = {10, 7, 7, 7, 8, 8, 9, 12, 12, 10};  // 90 %: the rest stays empty
    auto spans = t.column_spans(100);
    EXPECT_EQ(spans.front(), (std::pair<int, int>{0, 10}));
    EXPECT_EQ(spans.back(), (std::pair<int, int>{89, 10}));
    t.widths = {60, 60};  // too wide: the second column is cut at the edge
    EXPECT_EQ(t.column_spans(10), (std::vector<std::pair<int, int>>{{0, 6}, {7, 3}}));
    t.widths = {28, 15, 20, 22, 15};
    EXPECT_EQ(t.column_spans(0), (std::vector<std::pair<int, int>>(5, {0, 0})));
}

// Yielding columns: the percentages while every text fits its share; else
// each column as wide as the larger of its share and its widest text when
// they all fit; else as wide as its widest text, the yielding columns left
// out whole (no width, no gap), first to last, until the others fit.
TEST(Table, ColumnsYieldWholeToTextsWiderThanTheirShare) {
    struct Case {
        const char* what;
        std::vector<std::string> texts;  // one row
        int inner_width;
        std::vector<std::pair<int, int>> spans;
    };
    const Case cases[] = {
        {"every text fits its share", {"AB", "12.5", "x"}, 40, {{0, 16}, {17, 12}, {30, 8}}},
        {"a wider price, room for it", {"AB", "1234567.25", "x"}, 30, {{0, 12}, {13, 10}, {24, 6}}},
        {"no room: the last column yields", {"AB", "123456.25", "x:cancel"}, 15, {{0, 2}, {3, 9}, {13, 0}}},
        {"the others fit exactly once the last yields", {"AB", "123456.25", "x:cancel"}, 12, {{0, 2}, {3, 9}, {12, 0}}},
        {"no room: both yield, the first named first",
         {"ABCDEFGH", "123456.25", "x:cancel"},
         12,
         {{0, 0}, {0, 9}, {10, 0}}},
        {"nothing left to yield: cut at the edge", {"AB", "123456789.25", "x"}, 8, {{0, 0}, {0, 8}, {8, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::Table t;
        t.widths = {40, 30, 20};
        t.yielding = {2, 0};
        t.rows = {ui::Row{{c.texts[0], c.texts[1], c.texts[2]}}};
        EXPECT_EQ(t.column_spans(c.inner_width), c.spans);
    }
    // Without yielding columns the percentages alone, whatever the texts.
    ui::Table plain;
    plain.widths = {40, 30, 20};
    plain.rows = {ui::Row{{"AB", "123456.25", "x"}}};
    EXPECT_EQ(plain.column_spans(20), (std::vector<std::pair<int, int>>{{0, 8}, {9, 6}, {16, 4}}));
}

TEST(Table, RendersHeaderRowsStylesAndHighlight) {
    ui::Buffer buf(ui::Rect{0, 0, 22, 5});
    auto t = sample_table(2);
    t.rows[1].style = ui::fg(Color::Gray);
    t.rows[1].cells[0].content = "LONGSYMBOLNAME";  // cut at its column
    ui::TableState state{.selected = 0};
    t.render(buf.area(), buf, state);
    // A cut cell ends in "…": a cut number never passes for a whole one.
    EXPECT_EQ(buf.rows(), (Rows{"┌ T ─────────────────┐", "│Symbol     Qty   Px │", "│SYM0       0     1.…│",
                                "│LONGSYMBO… 10    1.…│", "└────────────────────┘"}));
    EXPECT_EQ(buf.at(20, 3).fg, Color::Red);  // the mark keeps the cell's colour
    // inner width 20: columns 10 | gap | 5 | gap | 5 cut to 3.
    EXPECT_EQ(buf.at(1, 1).fg, Color::Yellow);
    EXPECT_TRUE(buf.at(1, 1).bold);
    // Selected row: the highlight wins over the cell colours, across the whole line.
    for (int x : {1, 12, 18, 20}) {
        EXPECT_EQ(buf.at(x, 2).fg, Color::White) << x;
        EXPECT_EQ(buf.at(x, 2).bg, Color::Blue) << x;
        EXPECT_TRUE(buf.at(x, 2).bold) << x;
    }
    // Unselected row: row style, with the cell's own colour over it.
    EXPECT_EQ(buf.at(1, 3).fg, Color::Gray);
    EXPECT_EQ(buf.at(18, 3).fg, Color::Red);
    EXPECT_EQ(buf.at(18, 3).bg, Color::Reset);
}

// The selected row stays in view; and no line is left empty below the rows
// while rows above them are hidden: when all rows fit (the window grew) they
// are shown from the first.
TEST(Table, StateKeepsTheSelectedRowInView) {
    struct Case {
        const char* name;
        std::size_t rows;
        std::optional<std::size_t> selected;
        std::size_t offset_before;
        std::size_t offset_after;
        const char* first_row;
        int highlighted_line;  // inner line index among the 4 visible rows; -1 none
    };
    // The block leaves 5 inner lines, the header one: 4 rows visible.
    const std::vector<Case> cases = {
        {"nothing selected", 10, std::nullopt, 0, 0, "SYM0", -1},
        {"below the view: scrolls down just enough", 10, 7, 0, 4, "SYM4", 3},
        {"above the view: scrolls up to it", 10, 2, 5, 2, "SYM2", 0},
        {"inside the view: offset stays", 10, 6, 4, 4, "SYM4", 2},
        {"offset past the end is brought back, the view full", 10, std::nullopt, 30, 6, "SYM6", -1},
        {"selection past the end draws the last row", 10, 20, 0, 6, "SYM6", 3},
        {"no empty lines below hidden rows", 10, 9, 8, 6, "SYM6", 3},
        {"all rows fit: shown from the first", 3, 2, 2, 0, "SYM0", 2},
        {"all rows fit, nothing selected", 4, std::nullopt, 3, 0, "SYM0", -1},
    };
    for (const auto& c : cases) {
        ui::Buffer buf(ui::Rect{0, 0, 22, 7});
        ui::TableState state{.selected = c.selected, .offset = c.offset_before};
        sample_table(c.rows).render(buf.area(), buf, state);
        EXPECT_EQ(state.offset, c.offset_after) << c.name;
        EXPECT_EQ(state.selected, c.selected) << c.name;
        EXPECT_EQ(buf.row_text(2).substr(3, 4), c.first_row) << c.name;
        for (int line = 0; line < 4; ++line) {
            EXPECT_EQ(buf.at(5, 2 + line).bg == Color::Blue, line == c.highlighted_line) << c.name << " line " << line;
        }
    }
    // No rows: the offset returns to 0, only the header shows.
    ui::Buffer buf(ui::Rect{0, 0, 22, 4});
    ui::TableState state{.selected = 3, .offset = 5};
    sample_table(0).render(buf.area(), buf, state);
    EXPECT_EQ(state.offset, 0u);
    EXPECT_EQ(buf.row_text(2), "│                    │");
}

}  // namespace
