// Layout solving, the cell grid and frame diffs.

#include "ui/buffer.hpp"
#include "ui/layout.hpp"

#include <gtest/gtest.h>

namespace ui = vossmark::tui::ui;
using ui::Constraint;

namespace {

// One table row for the split check: expected holds one rectangle per constraint, in the same
// order, each spanning the full cross-axis of the area.
struct SplitCase {
    const char* name;
    ui::Direction direction;
    ui::Rect area;
    std::vector<Constraint> constraints;
    std::vector<ui::Rect> expected;
};

TEST(Layout, SplitsByConstraints) {
    using D = ui::Direction;
    // Worked numbers: in 30 rows the fixed parts take 1+4+1+1=7, so the Min part gets 23. In 10
    // rows the first three take 6, Min gets the 4 left and the last part starts at y=10 with
    // height 0. 40% of 23 is 9.2, giving 9; the last part takes 23-9=14 rather than 60%'s 13.8.
    // Two Min parts over 9 split as 4 and 5.
    const std::vector<SplitCase> cases = {
        {"screen rows: the Min part takes what the others leave",
         D::Vertical,
         {0, 0, 80, 30},
         {Constraint::length(1), Constraint::length(4), Constraint::length(1), Constraint::min(6),
          Constraint::length(1)},
         {{0, 0, 80, 1}, {0, 1, 80, 4}, {0, 5, 80, 1}, {0, 6, 80, 23}, {0, 29, 80, 1}}},
        {"too small: parts are placed in order and cut at the end",
         D::Vertical,
         {0, 0, 80, 10},
         {Constraint::length(1), Constraint::length(4), Constraint::length(1), Constraint::min(6),
          Constraint::length(1)},
         {{0, 0, 80, 1}, {0, 1, 80, 4}, {0, 5, 80, 1}, {0, 6, 80, 4}, {0, 10, 80, 0}}},
        {"40/60 of an odd height adds up",
         D::Vertical,
         {2, 6, 50, 23},
         {Constraint::percentage(40), Constraint::percentage(60)},
         {{2, 6, 50, 9}, {2, 15, 50, 14}}},
        {"horizontal with a Min in the middle",
         D::Horizontal,
         {5, 1, 30, 3},
         {Constraint::length(10), Constraint::min(0), Constraint::length(5)},
         {{5, 1, 10, 3}, {15, 1, 15, 3}, {30, 1, 5, 3}}},
        {"percentages short of the whole: the last part takes the rest",
         D::Horizontal,
         {0, 0, 10, 1},
         {Constraint::percentage(30), Constraint::percentage(30)},
         {{0, 0, 3, 1}, {3, 0, 7, 1}}},
        {"two Min parts share the rest, remainder to the last",
         D::Vertical,
         {0, 0, 4, 9},
         {Constraint::min(2), Constraint::min(2)},
         {{0, 0, 4, 4}, {0, 4, 4, 5}}},
        {"empty area",
         D::Vertical,
         {0, 0, 10, 0},
         {Constraint::length(1), Constraint::min(1)},
         {{0, 0, 10, 0}, {0, 0, 10, 0}}},
    };
    // Streaming the case name into the failure message shows which row of the table failed.
    for (const auto& c : cases) {
        EXPECT_EQ(ui::Layout(c.direction, c.constraints).split(c.area), c.expected) << c.name;
    }
}

TEST(Buffer, WritesTextAndCutsAtTheEdge) {
    ui::Buffer buf(ui::Rect{0, 0, 6, 2});
    // Writing from x=1 in a 6-wide row fits "abcde" in columns 1 to 5; the return value is the
    // column after the last one written, here 6.
    int end = buf.set_string(1, 0, "abcdefgh", ui::fg(ui::Color::Red).with_bold());
    EXPECT_EQ(end, 6);
    EXPECT_EQ(buf.row_text(0), " abcde");
    EXPECT_EQ(buf.at(1, 0).fg, ui::Color::Red);
    EXPECT_TRUE(buf.at(1, 0).bold);
    EXPECT_EQ(buf.at(0, 0).fg, ui::Color::Reset);
    // max_width limits the columns used.
    EXPECT_EQ(buf.set_string(0, 1, "xyz", {}, 2), 2);
    // With max_width 2 only "xy" lands; the rest of the row keeps its blank cells.
    EXPECT_EQ(buf.row_text(1), "xy    ");
    // Outside rows write nothing.
    EXPECT_EQ(buf.set_string(0, 5, "xyz", {}), 0);
}

TEST(Buffer, WideCharactersTakeTwoCellsAndAreNeverHalfDrawn) {
    ui::Buffer buf(ui::Rect{0, 0, 5, 3});
    // 世 and 界 are wide; the second does not fit in the one column left.
    EXPECT_EQ(buf.set_string(0, 0, "a世界b", {}, 4), 3);
    EXPECT_EQ(buf.row_text(0), "a世  ");
    EXPECT_EQ(buf.at(1, 0).symbol, "世");
    // The right half of a wide character is a placeholder cell, not a separate symbol.
    EXPECT_TRUE(buf.at(2, 0).is_continuation());
    buf.set_string(2, 1, "ab😀", {});  // emoji at the last column: 1 cell left, needs 2
    // 'a' and 'b' fill columns 2 and 3; the emoji would need columns 4 and 5, but the row ends at
    // 4, so column 4 stays blank.
    EXPECT_EQ(buf.row_text(1), "  ab ");
    // A combining accent joins the character before it.
    buf.set_string(0, 2, "e\xcc\x81x", {});
    EXPECT_EQ(buf.at(0, 2).symbol, "e\xcc\x81");
    EXPECT_EQ(buf.at(1, 2).symbol, "x");
    // Control characters are escaped, invalid bytes shown as U+FFFD.
    ui::Buffer b2(ui::Rect{0, 0, 6, 1});
    b2.set_string(0, 0, "a\tb\xff", {});
    // The tab becomes the two characters backslash and t, and the byte 0xff becomes U+FFFD, giving
    // 5 columns plus one blank in the 6-wide row.
    EXPECT_EQ(b2.row_text(0), "a\\tb\xEF\xBF\xBD ");
}

TEST(Buffer, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
    ui::Buffer buf(ui::Rect{0, 0, 4, 2});
    buf.set_string(0, 0, "世界", {});
    // Writing over the right half of 世 leaves its left half blank instead of half a character.
    buf.set_symbol(1, 0, "x", {});  // right half of 世
    EXPECT_EQ(buf.row_text(0), " x界");
    buf.set_string(0, 1, "世界", {});
    buf.set_symbol(2, 1, "y", {});  // left half of 界
    EXPECT_EQ(buf.row_text(1), "世y ");
    // Once 界 is cut at its left half, column 3 is an ordinary blank and no longer a continuation.
    EXPECT_FALSE(buf.at(3, 1).is_continuation());
}

TEST(Buffer, CharWidthTable) {
    struct Case {
        char32_t cp;
        int width;
    };
    // Box drawing and Latin-1 signs count as 1 column. CJK, Hangul, fullwidth forms and emoji
    // count as 2. Combining marks, joiners, variation selectors and control codes count as 0.
    for (auto [cp, w] : std::vector<Case>{{U'a', 1},
                                          {U'é', 1},
                                          {U'─', 1},
                                          {U'▌', 1},
                                          {U'½', 1},
                                          {U'×', 1},
                                          {U'世', 2},
                                          {U'가', 2},
                                          {U'Ａ', 2},
                                          {U'😀', 2},
                                          {U'🚀', 2},
                                          {0x0301, 0},
                                          {0x200D, 0},
                                          {0xFE0F, 0},
                                          {0x07, 0}}) {
        EXPECT_EQ(ui::char_width(cp), w) << std::hex << static_cast<unsigned>(cp);
    }
    // 1 + 1 + 2 + 2 = 6.
    EXPECT_EQ(ui::text_width("ab世😀"), 6);
}

TEST(Buffer, DiffReportsOnlyChangedCells) {
    ui::Buffer a(ui::Rect{0, 0, 4, 2});
    ui::Buffer b(ui::Rect{0, 0, 4, 2});
    EXPECT_TRUE(ui::diff(a, b).empty());
    b.set_string(1, 1, "x", {});
    // A style-only change with the same symbol still counts as a changed cell.
    b.set_style(ui::Rect{3, 0, 1, 1}, ui::fg(ui::Color::Blue));
    auto d = ui::diff(a, b);
    // Changes come in row-major order, so (3,0) precedes (1,1).
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].x, 3);
    EXPECT_EQ(d[0].y, 0);
    EXPECT_EQ(d[1].x, 1);
    EXPECT_EQ(d[1].y, 1);
    // The change holds a pointer to the cell from the second, newer buffer.
    EXPECT_EQ(d[1].cell->symbol, "x");
    // A wide character is one change; its right half is covered by it.
    ui::Buffer c(ui::Rect{0, 0, 4, 2});
    c.set_string(0, 0, "世", {});
    d = ui::diff(a, c);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].cell->symbol, "世");
    // Going back from wide to narrow repaints both columns.
    d = ui::diff(c, a);
    // Both columns are reported, so the old right half is overwritten too.
    EXPECT_EQ(d.size(), 2u);
}

}  // namespace
