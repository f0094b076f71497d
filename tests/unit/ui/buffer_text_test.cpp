// Outside text on the screen: control characters and invalid UTF-8 never reach
// the terminal raw, and invisible format characters never make the grid and
// the terminal count different columns. Each case goes through both ways text
// gets into cells: Buffer::set_string and the widgets (Paragraph, Table).

#include "ui/buffer.hpp"
#include "ui/widgets.hpp"

#include "text/text.hpp"
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui = vossmark::tui::ui;

namespace {

// Renders `text` into a row of `width` columns by each way of putting text
// into cells (Buffer::set_string, Paragraph, Table), expects `row` from each,
// and returns it.
std::string expect_row(const std::string& text, int width, const std::string& row) {
    ui::Buffer a(ui::Rect{0, 0, width, 1});
    a.set_string(0, 0, text, {});
    ui::Buffer b(ui::Rect{0, 0, width, 1});
    ui::Paragraph(ui::Line{text}).render(b.area(), b);
    ui::Buffer c(ui::Rect{0, 0, width, 1});
    ui::Table{.rows = {ui::Row{{ui::TableCell{text}}}}, .widths = {100}}.render(c.area(), c);
    EXPECT_EQ(a.row_text(0), row) << "set_string";
    EXPECT_EQ(b.row_text(0), row) << "Paragraph";
    EXPECT_EQ(c.row_text(0), row) << "Table";
    return a.row_text(0);
}

bool has_raw_control_or_invalid(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = vossmark::decode_utf8(s, i, cp);
        if (len == 0) return true;
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return true;
        i += len;
    }
    return false;
}

TEST(BufferText, ControlCharactersAreEscapedAndInvalidBytesShownAsReplacement) {
    struct Case {
        const char* name;
        std::string text;
        std::string row;  // 12 columns
    };
    const Case cases[] = {
        {"line feed and carriage return", "AB\nC\rD", "AB\\nC\\rD    "},
        {"tab and NUL", std::string("a\tb\0c", 5), "a\\tb\\0c     "},
        {"an escape sequence stays text", "\x1b[2JX", "\\u{1b}[2JX  "},
        {"DEL", "x\x7fy", "x\\u{7f}y    "},
        {"C1 control (CSI)", "p\xc2\x9bq", "p\\u{9b}q    "},
        {"invalid bytes",
         "a\xff\xfe"
         "b",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b        "},
        {"cut multi-byte sequence", "z\xe4\xb8", "z\xEF\xBF\xBD\xEF\xBF\xBD         "},
        {"ordinary text is unchanged", "EUR/USD ä 世", "EUR/USD ä 世"},
        {"escapes are cut at the edge like text", "0123456789\n", "0123456789\\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(has_raw_control_or_invalid(expect_row(c.text, 12, c.row)));
        EXPECT_EQ(ui::text_width(c.text), ui::text_width(vossmark::escape_text(c.text)))
            << "widths count what is drawn";
    }

    // A right-aligned line holding a control character still ends at the
    // right edge: its width counts the escape.
    ui::Buffer buf(ui::Rect{0, 0, 8, 1});
    ui::Paragraph(ui::Line{"a\nb"}.right_aligned()).render(buf.area(), buf);
    EXPECT_EQ(buf.row_text(0), "    a\\nb");
}

// Columns a terminal that draws code points one by one (by wcwidth) moves
// over for a row's text.
int columns_by_code_point(const std::string& row) {
    int w = 0;
    std::size_t pos = 0;
    while (pos < row.size()) w += ui::char_width(vossmark::next_code_point(row, pos));
    return w;
}

// Columns a terminal that joins emoji sequences moves over: a joiner (U+200D)
// merges the next character into the previous one, a skin-tone modifier or
// the emoji variation selector (U+FE0F) makes the character before it one
// two-column emoji.
int columns_by_emoji_cluster(const std::string& row) {
    int w = 0;
    int last = 0;  // width of the current cluster
    bool join_next = false;
    std::size_t pos = 0;
    while (pos < row.size()) {
        const char32_t cp = vossmark::next_code_point(row, pos);
        if (cp == 0x200D) {
            join_next = true;
            continue;
        }
        if ((cp >= 0x1F3FB && cp <= 0x1F3FF) || cp == 0xFE0F) {
            w += 2 - last;
            last = 2;
            continue;
        }
        const int cw = ui::char_width(cp);
        if (join_next && cw > 0) {
            join_next = false;
            continue;  // drawn inside the previous glyph
        }
        join_next = false;
        if (cw > 0) last = cw;
        w += cw;
    }
    return w;
}

TEST(BufferText, InvisibleFormatCharactersAreDroppedSoEveryTerminalCountsTheGridsColumns) {
    const std::string zwj = "\xE2\x80\x8D";
    const std::string family = "\xF0\x9F\x91\xA8" + zwj + "\xF0\x9F\x91\xA9" + zwj + "\xF0\x9F\x91\xA7";
    struct Case {
        const char* name;
        std::string text;
        std::string row;  // 10 columns
    };
    const Case cases[] = {
        {"zero-width space",
         "A\xE2\x80\x8B"
         "B",
         "AB        "},
        {"right-to-left override",
         "\xE2\x80\xAE"
         "evil",
         "evil      "},
        {"direction marks and isolates", "\xE2\x80\x8Fx\xE2\x81\xA6y\xE2\x81\xA9", "xy        "},
        {"word joiner and byte-order mark", "\xEF\xBB\xBFW\xE2\x81\xA0J", "WJ        "},
        {"ZWJ family drawn as its parts", "[" + family + "]", "[\xF0\x9F\x91\xA8\xF0\x9F\x91\xA9\xF0\x9F\x91\xA7]  "},
        {"skin-tone modifier", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", "\xF0\x9F\x91\x8D!       "},
        {"emoji variation selector", "\xE2\x9D\xA4\xEF\xB8\x8F|", "\xE2\x9D\xA4|        "},
        {"combining accent stays with its letter", "e\xCC\x81|", "e\xCC\x81|        "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string row = expect_row(c.text, 10, c.row);
        EXPECT_EQ(columns_by_code_point(row), 10);
        EXPECT_EQ(columns_by_emoji_cluster(row), 10);
    }

    // A symbol inside a bordered table: the right border stays in the last
    // column whichever way the terminal counts.
    ui::Buffer buf(ui::Rect{0, 0, 16, 3});
    ui::Table{.rows = {ui::Row{{ui::TableCell{"FAM" + family + "X"}}}}, .widths = {100}, .block = ui::Block{}}.render(
        buf.area(), buf);
    const std::string row = buf.row_text(1);
    EXPECT_EQ(row, "│FAM\xF0\x9F\x91\xA8\xF0\x9F\x91\xA9\xF0\x9F\x91\xA7X    │");
    EXPECT_EQ(columns_by_code_point(row), 16);
    EXPECT_EQ(columns_by_emoji_cluster(row), 16);
    EXPECT_EQ(buf.at(15, 1).symbol, "│");
}

}  // namespace
