/*
 * Draws widgets into a Buffer. Text becomes a list of Glyphs (symbol, cell width, style), and
 * place writes them cell by cell, stopping at a right edge and optionally ending a cut text in
 * "…"; render_line adds right alignment on top of this, and render_text does the same for a single
 * string. Block draws a frame and title and gives the inner Rect that Paragraph and Table then
 * fill. Table works out column spans from percentage widths, which may widen to fit texts or leave
 * yielding columns out; scroll_to_selection then fixes the TableState offset before the rows are
 * drawn.
 */
#include "ui/widgets.hpp"

#include <algorithm>

namespace vossmark::tui::ui {

namespace {

// One character of a line: its symbol as Glyphs gives it, its width (1 or 2)
// and its style.
struct Glyph {
    std::string symbol;
    int width = 1;
    Style style;
};

// One Glyph is reused: next fills its symbol and returns the width, push_back stores a copy, and
// the loop ends at the first width that is not positive.
void append_glyphs(std::vector<Glyph>& out, std::string_view text, const Style& style) {
    Glyphs glyphs(text);
    Glyph g;
    g.style = style;
    while ((g.width = glyphs.next(g.symbol)) > 0) out.push_back(g);
}

// Places glyphs from column x of row y, stopping before the first one that
// does not fit left of `right`. With `mark_cut`, a text that does not fit
// whole ends in "…" (in the style of the glyph it stands for) in its last
// cell, so that a cut text, a number above all, never passes for a whole one.
void place(Buffer& buf, int x, int y, int right, const std::vector<Glyph>& glyphs, std::size_t first = 0,
           bool mark_cut = false) {
    if (mark_cut) {
        // The "…" path runs only when the glyphs from `first` overflow the room and there is at
        // least one cell to hold the mark.
        int total = 0;
        for (std::size_t i = first; i < glyphs.size(); ++i) total += glyphs[i].width;
        if (total > right - x && right > x) {
            std::size_t i = first;
            // The glyphs must end left of right - 1 so the last cell stays free for "…". Example:
            // 5 cells and 7 narrow glyphs put 4 glyphs and then "…" in the fifth cell.
            for (; i < glyphs.size() && x + glyphs[i].width <= right - 1; ++i) {
                buf.set_symbol(x, y, glyphs[i].symbol, glyphs[i].style);
                x += glyphs[i].width;
            }
            // i is a valid index here: had every glyph ended left of right - 1, total could not
            // exceed the room.
            buf.set_symbol(x, y, "…", glyphs[i].style);
            return;
        }
    }
    // A wide glyph that would cross the edge stops placement, so the cell before the edge keeps
    // only the row style.
    for (std::size_t i = first; i < glyphs.size(); ++i) {
        const Glyph& g = glyphs[i];
        if (x + g.width > right) break;
        buf.set_symbol(x, y, g.symbol, g.style);
        x += g.width;
    }
}

void render_line(Buffer& buf, const Rect& row, const Line& line, Alignment alignment, bool mark_cut) {
    if (row.is_empty()) return;
    // The line style goes over the whole row first, so span styles set by set_symbol land on top
    // of it.
    buf.set_style(row, line.style);
    std::vector<Glyph> glyphs;
    for (const Span& s : line.spans) append_glyphs(glyphs, s.content, s.style);
    if (alignment == Alignment::Left) {
        place(buf, row.x, row.y, row.right(), glyphs, 0, mark_cut);
        return;
    }
    // For right alignment, glyphs are dropped from the front until the rest fits, then placed to
    // end at the right edge. Example: width 4 with glyph widths 2,1,2 gives total 5; dropping the
    // first leaves 3, which starts at right - 3. No "…" is passed on this path.
    int total = 0;
    for (const Glyph& g : glyphs) total += g.width;
    std::size_t first = 0;
    while (total > row.width && first < glyphs.size()) total -= glyphs[first++].width;
    place(buf, row.right() - total, row.y, row.right(), glyphs, first);
}

void render_text(Buffer& buf, int x, int y, int width, const std::string& text, const Style& style,
                 bool mark_cut = false) {
    // A column or title with no room draws nothing.
    if (width <= 0) return;
    std::vector<Glyph> glyphs;
    append_glyphs(glyphs, text, style);
    place(buf, x, y, x + width, glyphs, 0, mark_cut);
}

}  // namespace

// ---- Line ------------------------------------------------------------------

int Line::width() const {
    int w = 0;
    for (const Span& s : spans) w += s.width();
    return w;
}

// ---- Block -----------------------------------------------------------------

Rect Block::inner(const Rect& area) const {
    Rect r = area;
    // Each border removes one cell, but a length never goes below 0. Example: {0,0,10,5} with all
    // borders gives {1,1,8,3}, and width 1 with both side borders gives width 0.
    auto take = [](int& pos, int& len, bool front, bool back) {
        if (front && len > 0) ++pos, --len;
        if (back && len > 0) --len;
    };
    take(r.x, r.width, borders.has(Borders::LEFT), borders.has(Borders::RIGHT));
    take(r.y, r.height, borders.has(Borders::TOP), borders.has(Borders::BOTTOM));
    return r;
}

void Block::render(const Rect& area, Buffer& buf) const {
    // a only decides whether anything is drawn. The border coordinates below come from the full
    // area.
    Rect a = area.intersection(buf.area());
    if (area.is_empty() || a.is_empty()) return;
    const bool top = borders.has(Borders::TOP), bottom = borders.has(Borders::BOTTOM);
    const bool left = borders.has(Borders::LEFT), right = borders.has(Borders::RIGHT);
    // l, r, t and b are the inclusive outer columns and rows of the area.
    const int l = area.x, r = area.right() - 1, t = area.y, b = area.bottom() - 1;
    if (top)
        for (int x = l; x <= r; ++x) buf.set_symbol(x, t, "─", border_style);
    if (bottom)
        for (int x = l; x <= r; ++x) buf.set_symbol(x, b, "─", border_style);
    if (left)
        for (int y = t; y <= b; ++y) buf.set_symbol(l, y, "│", border_style);
    if (right)
        for (int y = t; y <= b; ++y) buf.set_symbol(r, y, "│", border_style);
    // Corners are drawn after the edge lines so they replace the ─ and │ at the four ends.
    if (top && left) buf.set_symbol(l, t, "┌", border_style);
    if (top && right) buf.set_symbol(r, t, "┐", border_style);
    if (bottom && left) buf.set_symbol(l, b, "└", border_style);
    if (bottom && right) buf.set_symbol(r, b, "┘", border_style);
    if (!title.empty() && top) {
        // The title starts right of a left corner and leaves room for a right corner. It is cut
        // without "…".
        int x = l + (left ? 1 : 0);
        int w = area.width - (left ? 1 : 0) - (right ? 1 : 0);
        render_text(buf, x, t, w, title, border_style);
    } else if (!title.empty()) {
        // Without a top border, the title goes on the first inner row.
        Rect in = inner(area);
        render_text(buf, in.x, in.y, in.width, title, border_style);
    }
}

// ---- Paragraph -------------------------------------------------------------

void Paragraph::render(const Rect& area, Buffer& buf) const {
    if (area.is_empty()) return;
    // The order is paragraph style, then block, then lines inside block->inner, so the lines draw
    // over both.
    buf.set_style(area, style);
    Rect in = area;
    if (block) {
        block->render(area, buf);
        in = block->inner(area);
    }
    // Lines past the inner height are dropped; a line without its own alignment takes the
    // paragraph's.
    for (int i = 0; i < in.height && i < static_cast<int>(lines.size()); ++i) {
        const Line& line = lines[static_cast<std::size_t>(i)];
        render_line(buf, Rect{in.x, in.y + i, in.width, 1}, line, line.alignment.value_or(alignment), mark_cut);
    }
}

// ---- Clear -----------------------------------------------------------------

void Clear::render(const Rect& area, Buffer& buf) const {
    // Only the cells inside the buffer are reset.
    Rect a = area.intersection(buf.area());
    for (int y = a.y; y < a.bottom(); ++y)
        for (int x = a.x; x < a.right(); ++x) buf.at(x, y).reset();
    // A wide character whose right half was just cleared loses its left half too.
    if (!a.is_empty() && a.x > buf.area().x) {
        for (int y = a.y; y < a.bottom(); ++y) {
            Cell& c = buf.at(a.x - 1, y);
            if (text_width(c.symbol) >= 2) c.symbol = " ";
        }
    }
    // A wide character whose left half was cleared leaves a right half behind.
    if (!a.is_empty() && a.right() < buf.area().right()) {
        for (int y = a.y; y < a.bottom(); ++y) {
            Cell& c = buf.at(a.right(), y);
            if (c.is_continuation()) c.symbol = " ";
        }
    }
}

// ---- Table -----------------------------------------------------------------

namespace {

// Columns of the given widths placed from the left with `spacing` between
// them, cut at the inner width's edge; a left-out column takes no room.
std::vector<std::pair<int, int>> place_columns(const std::vector<int>& widths, const std::vector<bool>& left_out,
                                               int spacing, int inner_width) {
    std::vector<std::pair<int, int>> out;
    int x = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // Start is clamped to inner_width, so columns past the edge get (inner_width, 0). Example:
        // widths {5,5}, spacing 1, inner 8 give (0,5) and (6,2).
        const int start = std::min(x, inner_width);
        // A left-out column does not advance x, so no spacing is left for it.
        if (left_out[i]) {
            out.emplace_back(start, 0);
            continue;
        }
        out.emplace_back(start, std::max(0, std::min(widths[i], inner_width - start)));
        x += widths[i] + spacing;
    }
    return out;
}

// The width the columns take, placed side by side with `spacing` between them.
int placed_width(const std::vector<int>& widths, const std::vector<bool>& left_out, int spacing) {
    int total = 0;
    bool first = true;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (left_out[i]) continue;
        // Spacing is added only between columns that are drawn.
        total += widths[i] + (first ? 0 : spacing);
        first = false;
    }
    return total;
}

}  // namespace

std::vector<int> Table::widest_texts() const {
    std::vector<int> widest(widths.size(), 0);
    auto measure = [&](const Row& row) {
        // Cells beyond the number of widths are not measured.
        for (std::size_t c = 0; c < row.cells.size() && c < widest.size(); ++c)
            widest[c] = std::max(widest[c], text_width(row.cells[c].content));
    };
    if (header) measure(*header);
    for (const Row& row : rows) measure(row);
    return widest;
}

std::vector<std::pair<int, int>> Table::column_spans(int inner_width) const {
    // Negative inner widths, percentages and spacing count as 0.
    inner_width = std::max(0, inner_width);
    const int spacing = std::max(0, column_spacing);
    std::vector<int> shares;
    shares.reserve(widths.size());
    for (int p : widths)
        shares.push_back(static_cast<int>((static_cast<long long>(inner_width) * std::max(0, p) + 50) / 100));
    std::vector<bool> left_out(widths.size(), false);
    auto spans = place_columns(shares, left_out, spacing, inner_width);
    // Without yielding, the percentage shares are used even when they cut texts.
    if (yielding.empty()) return spans;

    const std::vector<int> widest = widest_texts();
    bool whole = true;
    for (std::size_t i = 0; i < spans.size(); ++i) whole = whole && spans[i].second >= widest[i];
    if (whole) return spans;

    std::vector<int> fitted(widths.size());
    // Each column first tries the larger of its share and its widest text, if all of these fit
    // together.
    for (std::size_t i = 0; i < fitted.size(); ++i) fitted[i] = std::max(shares[i], widest[i]);
    if (placed_width(fitted, left_out, spacing) <= inner_width)
        return place_columns(fitted, left_out, spacing, inner_width);

    // Otherwise the shares are dropped: columns are exactly as wide as their widest text, and
    // yielding columns are left out in order until the rest fit. Out-of-range indexes are skipped.
    // If the rest still do not fit, place_columns cuts them at the edge.
    fitted = widest;
    for (std::size_t i : yielding) {
        if (placed_width(fitted, left_out, spacing) <= inner_width) break;
        if (i < left_out.size()) left_out[i] = true;
    }
    return place_columns(fitted, left_out, spacing, inner_width);
}

std::optional<std::size_t> scroll_to_selection(TableState& state, std::size_t n, int visible) {
    std::optional<std::size_t> sel;
    if (n == 0) {
        state.offset = 0;
    } else {
        // Rows hidden above while lines stay empty below would hide what
        // could be seen (after the window grew): the view ends at the last
        // row at the latest, and shows every row from the first when all fit.
        std::size_t highest = n - 1;
        // With no visible lines, highest stays n - 1, so only the clamp to the last row applies.
        if (visible > 0) {
            const auto fit = static_cast<std::size_t>(visible);
            // Example: n = 10 and visible 4 give highest 6, so an offset of 8 becomes 6.
            highest = n > fit ? n - fit : 0;
        }
        state.offset = std::min(state.offset, highest);
        if (state.selected) {
            // A selection past the end counts as the last row. Example: selected 12 with n = 10
            // gives sel 9; 9 < 6 + 4, so the offset stays 6.
            sel = std::min(*state.selected, n - 1);
            if (*sel < state.offset) state.offset = *sel;
            // A selection below the view scrolls just far enough to make it the bottom line.
            if (visible > 0 && *sel >= state.offset + static_cast<std::size_t>(visible))
                state.offset = *sel + 1 - static_cast<std::size_t>(visible);
        }
    }
    return sel;
}

void Table::render(const Rect& area, Buffer& buf, TableState& state) const {
    const std::size_t n = rows.size();
    Rect in = area;
    // With an empty area, in stays empty but the steps below still run, so the state's offset is
    // adjusted even though nothing is drawn.
    if (!area.is_empty()) {
        buf.set_style(area, style);
        if (block) {
            block->render(area, buf);
            in = block->inner(area);
        }
    }
    const auto cols = column_spans(in.width);
    auto draw_row = [&](const Row& row, int y) {
        buf.set_style(Rect{in.x, y, in.width, 1}, row.style);
        for (std::size_t c = 0; c < row.cells.size() && c < cols.size(); ++c) {
            const auto& [cx, cw] = cols[c];
            render_text(buf, in.x + cx, y, cw, row.cells[c].content, row.cells[c].style, /*mark_cut=*/true);
        }
    };

    int y = in.y;
    // The header takes the first inner line only when there is one.
    if (header && in.height > 0) {
        draw_row(*header, y);
        ++y;
    }
    const int visible = std::max(0, in.bottom() - y);

    // Bring the offset in line with the selection.
    const std::optional<std::size_t> sel = scroll_to_selection(state, n, visible);
    // The scroll is done before this return so the state stays consistent for an empty area.
    if (area.is_empty()) return;
    for (std::size_t i = state.offset; i < n && y < in.bottom(); ++i, ++y) {
        draw_row(rows[i], y);
        // The highlight is patched after the row is drawn, so its colours win over row and cell
        // styles.
        if (sel && *sel == i) buf.set_style(Rect{in.x, y, in.width, 1}, highlight_style);
    }
}

void Table::render(const Rect& area, Buffer& buf) const {
    // A fresh state means offset 0 and no selection on every call.
    TableState state;
    render(area, buf, state);
}

}  // namespace vossmark::tui::ui
