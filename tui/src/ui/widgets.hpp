#pragma once
// Widgets: styled text (Span, Line), Block, Paragraph, Clear, Table.
// Each widget draws itself into a Buffer inside a given Rect and never
// outside it (and never outside the buffer).

#include "ui/buffer.hpp"
#include "ui/style.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vossmark::tui::ui {

enum class Alignment : unsigned char { Left, Right };

// A piece of text in one style.
struct Span {
    std::string content;
    Style style;

    Span() = default;
    Span(std::string text, Style s = {}) : content(std::move(text)), style(s) {}
    Span(const char* text, Style s = {}) : content(text), style(s) {}

    [[nodiscard]] int width() const { return text_width(content); }
};

// One line of spans. Its own alignment, when set, wins over the paragraph's.
// `style` is patched under the spans' styles over the line's whole row.
struct Line {
    std::vector<Span> spans;
    Style style;
    std::optional<Alignment> alignment;

    Line() = default;
    Line(std::vector<Span> s) : spans(std::move(s)) {}
    Line(std::initializer_list<Span> s) : spans(s) {}
    Line(Span s) { spans.push_back(std::move(s)); }
    Line(std::string text, Style s = {}) { spans.emplace_back(std::move(text), s); }
    Line(const char* text, Style s = {}) { spans.emplace_back(text, s); }

    [[nodiscard]] int width() const;
    [[nodiscard]] Line right_aligned() && {
        alignment = Alignment::Right;
        return std::move(*this);
    }
};

// Which sides of a Block have a border.
struct Borders {
    std::uint8_t bits = 0;
    static constexpr std::uint8_t TOP = 1, RIGHT = 2, BOTTOM = 4, LEFT = 8;
    [[nodiscard]] static constexpr Borders none() { return {0}; }
    [[nodiscard]] static constexpr Borders all() { return {TOP | RIGHT | BOTTOM | LEFT}; }
    [[nodiscard]] constexpr bool has(std::uint8_t side) const { return (bits & side) != 0; }
    friend constexpr bool operator==(const Borders&, const Borders&) = default;
};

// A frame of box-drawing lines (┌ ─ ┐ │ └ ┘) around an area, drawn in
// `border_style`. The title is written over the top border, starting at the
// column right of the top-left corner, in the border style, cut so that it
// never covers the top-right corner.
struct Block {
    Borders borders = Borders::all();
    Style border_style{};
    std::string title{};

    // The area inside the borders.
    [[nodiscard]] Rect inner(const Rect& area) const;
    void render(const Rect& area, Buffer& buf) const;
};

// Lines of styled spans, one per row from the top of the area, without
// wrapping. `style` is patched over the whole area first. A left-aligned line
// wider than the area is cut at the right edge; a right-aligned one ends at the
// right edge and is cut at the left edge. Lines beyond the area's height are
// not drawn. With a block, the block is drawn first and the lines go inside it.
// With `mark_cut`, a left-aligned line that is cut ends in "…" in its last cell.
struct Paragraph {
    std::vector<Line> lines;
    Style style;
    Alignment alignment = Alignment::Left;
    std::optional<Block> block;
    bool mark_cut = false;

    Paragraph() = default;
    Paragraph(std::vector<Line> l) : lines(std::move(l)) {}
    Paragraph(Line l) { lines.push_back(std::move(l)); }

    void render(const Rect& area, Buffer& buf) const;
};

// Resets every cell of the area: blank, default colours, not bold.
struct Clear {
    void render(const Rect& area, Buffer& buf) const;
};

// One cell of a table row: text and its own style (patched over the row's).
struct TableCell {
    std::string content;
    Style style;

    TableCell() = default;
    TableCell(std::string text, Style s = {}) : content(std::move(text)), style(s) {}
    TableCell(const char* text, Style s = {}) : content(text), style(s) {}
};

// One table row (one line high). `style` is patched over the whole row first.
struct Row {
    std::vector<TableCell> cells;
    Style style;

    Row() = default;
    Row(std::vector<TableCell> c, Style s = {}) : cells(std::move(c)), style(s) {}
};

// The view state of a table: the selected row (index into the rows, if any)
// and the scroll offset (index of the first row shown). Rendering moves the
// offset so that the selected row is visible.
struct TableState {
    std::optional<std::size_t> selected{};
    std::size_t offset = 0;

    friend bool operator==(const TableState&, const TableState&) = default;
};

// Brings the offset in line for `n` rows of which `visible` fit: kept where
// the view leaves no line empty below the rows while rows above are hidden
// (at 0 when all rows fit), then moved the least needed for the selected row
// to be visible. Returns the row drawn as selected (a selection past the last
// row is the last row); none when nothing is selected or there are no rows.
std::optional<std::size_t> scroll_to_selection(TableState& state, std::size_t n, int visible);

// A table: optional header row at the top of the inner area, then the rows,
// one per line, starting at the state's offset.
//
// Columns: column i is round(widths[i] % of the inner width) cells wide
// (widths are percentages); one blank column separates neighbours; columns
// are placed from the left and cut at the inner area's right edge; columns
// without a width are not drawn. A cell's text longer than its column is cut,
// and its last cell then shows "…".
// Width left over at the right stays empty.
//
// Yielding columns (`yielding`, when not empty): where the percentages leave
// a column too narrow for its widest text (header or row given), each column
// is as wide as the larger of its share and its widest text when all of them
// fit; else as wide as its widest text, and the columns named in `yielding`
// give up their room, first to last, each left out whole (not drawn, no gap),
// until the others fit. So a text that must be read (a price) shows whole
// on a narrow table, and what is left out is left out whole.
//
//
// Styles: `style` is patched over the inner area; each row's style over its
// whole line, then each cell's style over its text; the selected row then gets
// `highlight_style` patched over its whole line (so a highlight colour wins
// over cell colours). No marker symbol is drawn.
struct Table {
    std::vector<Row> rows{};
    std::optional<Row> header{};
    std::vector<int> widths{};            // percent of the inner width, one per column
    std::vector<std::size_t> yielding{};  // column indexes, the first to yield first
    int column_spacing = 1;
    Style style{};
    Style highlight_style{};
    std::optional<Block> block{};

    // Draws with the view state and first brings its offset in line
    // (scroll_to_selection): no empty lines below rows hidden above, and the
    // selected row visible. A selected index past the last row is drawn as if
    // the last row were selected (the state's selection is not changed).
    void render(const Rect& area, Buffer& buf, TableState& state) const;
    // Draws from the first row, nothing selected.
    void render(const Rect& area, Buffer& buf) const;

    // Left edge (relative to the inner area) and width of each column for an
    // inner width; columns cut at the edge keep what fits (possibly 0), and
    // a column left out by yielding has width 0.
    [[nodiscard]] std::vector<std::pair<int, int>> column_spans(int inner_width) const;

private:
    // The widest text of each column among the header and the rows.
    [[nodiscard]] std::vector<int> widest_texts() const;
};

}  // namespace vossmark::tui::ui
