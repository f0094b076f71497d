#pragma once
// Rectangles, cells, the cell grid (Buffer) and the UTF-8 text helpers.

#include "text/utf8.hpp"
#include "ui/style.hpp"

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vossmark::tui::ui {

// A rectangle of cells; x grows to the right, y downwards. Sizes are never
// negative.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    [[nodiscard]] constexpr int left() const { return x; }
    [[nodiscard]] constexpr int right() const { return x + width; }  // one past the last column
    [[nodiscard]] constexpr int top() const { return y; }
    [[nodiscard]] constexpr int bottom() const { return y + height; }  // one past the last row
    [[nodiscard]] constexpr int area() const { return width * height; }
    [[nodiscard]] constexpr bool is_empty() const { return width <= 0 || height <= 0; }
    [[nodiscard]] constexpr bool contains(int cx, int cy) const {
        return cx >= x && cx < right() && cy >= y && cy < bottom();
    }
    // The common part of two rectangles (an empty rectangle when they do not meet).
    [[nodiscard]] Rect intersection(const Rect& other) const;
    // The rectangle less `margin` cells on every side (never negative).
    [[nodiscard]] Rect inner(int margin) const;

    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// One cell of the grid. `symbol` holds one character as UTF-8 (a code point,
// plus any zero-width marks that follow it in the text). A wide character
// (two columns: East-Asian wide/fullwidth, emoji) sits in its left cell; the
// cell to its right holds the empty symbol and is covered by it.
struct Cell {
    std::string symbol = " ";
    Color fg = Color::Reset;
    Color bg = Color::Reset;
    bool bold = false;

    // Applies a style: colours it sets replace the cell's, bold is added.
    void set_style(const Style& style);
    // Blank, default colours, not bold.
    void reset();
    [[nodiscard]] Style style() const { return Style{fg, bg, bold}; }
    // True for the right half of a wide character.
    [[nodiscard]] bool is_continuation() const { return symbol.empty(); }

    friend bool operator==(const Cell&, const Cell&) = default;
};

// A grid of cells covering `area` (usually the whole screen, x = y = 0).
// Coordinates passed to its functions are absolute (screen) coordinates;
// everything outside the area is ignored, so widgets are clipped to it.
class Buffer {
public:
    Buffer() = default;
    // Every cell blank.
    explicit Buffer(Rect area);

    [[nodiscard]] const Rect& area() const { return area_; }
    // New area, every cell blank.
    void resize(Rect area);
    // Every cell blank.
    void reset();

    // The cell at (x, y); (x, y) must lie inside the area.
    [[nodiscard]] Cell& at(int x, int y);
    [[nodiscard]] const Cell& at(int x, int y) const;
    // All cells, row by row.
    [[nodiscard]] const std::vector<Cell>& content() const { return cells_; }

    // Writes `text` (UTF-8) from (x, y) to the right in `style` (patched over
    // each cell's style), using at most `max_width` columns and never past the
    // area's right edge. A wide character that does not fit entirely is not
    // written (and the text ends there). The characters are those Glyphs
    // gives: control characters escaped, invalid UTF-8 as U+FFFD, invisible
    // format characters left out. Returns the column after the last cell
    // written (x when nothing was written).
    int set_string(int x, int y, std::string_view text, const Style& style, int max_width = INT_MAX);
    // Puts one character (its UTF-8 text, e.g. "┌") into (x, y) with `style`
    // patched over the cell. Keeps wide characters whole: overwriting half of
    // a wide character blanks its other half.
    void set_symbol(int x, int y, std::string_view symbol, const Style& style);
    // Patches `style` over every cell of `area` (clipped to the buffer).
    void set_style(const Rect& area, const Style& style);

    // The text of row y: the symbols of its cells, left to right, the right
    // halves of wide characters contributing nothing (so a row of W columns
    // holding no wide character gives W characters). For tests.
    [[nodiscard]] std::string row_text(int y) const;
    // row_text of every row, top to bottom. For tests.
    [[nodiscard]] std::vector<std::string> rows() const;

private:
    [[nodiscard]] std::size_t index(int x, int y) const;
    Rect area_{};
    std::vector<Cell> cells_;
};

// One cell that differs between two frames; `cell` points into the newer buffer.
struct CellChange {
    int x = 0;
    int y = 0;
    const Cell* cell = nullptr;
};

// The cells of `next` that differ from `previous` (same area required; when
// the areas differ every cell of `next` is reported), row by row. Right halves
// of wide characters are never reported: writing the wide character covers
// them.
std::vector<CellChange> diff(const Buffer& previous, const Buffer& next);

// ---- UTF-8 text helpers ----------------------------------------------------

// The characters a text is drawn as, one cell's symbol at a time. Every text
// reaches the cells through here:
// - control characters (C0, DEL, C1) are escaped and bytes that are not UTF-8
//   become U+FFFD, as escape_text does, so outside text never sends the
//   terminal a control sequence;
// - invisible format characters (zero-width space and joiners, direction
//   marks, embeddings, overrides and isolates, word joiners, byte-order
//   marks, variation selectors, emoji skin-tone modifiers and tags) are left
//   out: terminals disagree on the columns of sequences built with them (an
//   emoji joined by U+200D is one glyph on some, its parts on others), so an
//   emoji sequence is drawn as its parts and every terminal counts the
//   columns the grid counts;
// - zero-width marks (combining accents) stay with the character before them
//   in its symbol; marks with no character before them are left out.
//
//   Glyphs glyphs(text);
//   std::string symbol;
//   while (int width = glyphs.next(symbol)) { ... }
class Glyphs {
public:
    explicit Glyphs(std::string_view text);
    Glyphs(const Glyphs&) = delete;
    Glyphs& operator=(const Glyphs&) = delete;

    // The next character into `symbol` (replaced); returns its width, 1 or 2,
    // or 0 at the end of the text.
    int next(std::string& symbol);

private:
    std::string escaped_;  // the escaped copy, when the text needed one
    std::string_view text_;
    std::size_t pos_ = 0;
};

// True for the invisible format characters that Glyphs leaves out.
bool is_invisible_format(char32_t cp);

// Display width of one code point: 0 for combining marks, zero-width
// characters and control characters; 2 for East-Asian wide and fullwidth
// characters and emoji; 1 otherwise. Our own compiled-in table (taken from
// the C library's UTF-8 width data, so it agrees with the columns curses
// counts), independent of the process locale: drawing is the same in every
// environment and in tests.
int char_width(char32_t cp);
// Columns of a text as drawn: the sum of the widths Glyphs gives.
int text_width(std::string_view utf8);
// The UTF-8 decoding and encoding of the core (an invalid or cut sequence
// decodes as U+FFFD, one byte consumed).
using vossmark::append_utf8;
using vossmark::next_code_point;

}  // namespace vossmark::tui::ui
