/*
 * Implements the cell grid and the path text takes into it. set_string splits text with Glyphs,
 * measures each piece with char_width through text_width, and places it with set_symbol, which
 * keeps the two cells of a wide character consistent. diff compares two grids cell by cell and
 * yields what the backend redraws. Glyphs makes an escaped copy only when needs_escaping finds
 * control bytes or invalid UTF-8. Widths come from compiled-in sorted range tables searched by
 * in_table, so they do not depend on the locale.
 */
#include "ui/buffer.hpp"

#include <algorithm>
#include <cassert>

#include "text/text.hpp"

namespace vossmark::tui::ui {

namespace {
#include "ui/width_table.inc"

// Binary search over ranges sorted by `first` and not overlapping. upper_bound finds the first
// range starting after cp, so only the range before it can hold cp. For example, with
// {10,20},{30,40} and cp 15, it returns {30,40}; stepping back gives {10,20}, which holds 15.
bool in_table(char32_t cp, const Range* begin, const Range* end) {
    const Range* it = std::upper_bound(begin, end, cp, [](char32_t v, const Range& r) { return v < r.first; });
    if (it == begin) return false;
    --it;
    return cp >= it->first && cp <= it->last;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp < 0xa0); }

const std::string kBlank = " ";
}  // namespace

// ---- Rect ------------------------------------------------------------------

Rect Rect::intersection(const Rect& o) const {
    int l = std::max(x, o.x);
    int t = std::max(y, o.y);
    int r = std::min(right(), o.right());
    int b = std::min(bottom(), o.bottom());
    // Ranges that do not meet keep the corner (l, t) but get zero size, so the result is_empty.
    if (r <= l || b <= t) return Rect{l, t, 0, 0};
    return Rect{l, t, r - l, b - t};
}

Rect Rect::inner(int margin) const {
    int w = std::max(0, width - 2 * margin);
    int h = std::max(0, height - 2 * margin);
    // The shift is clamped to the size, so an oversized margin cannot push the origin past the far
    // edge. For width 3 and margin 2, w is 0 and x moves by 2.
    return Rect{x + std::min(margin, width), y + std::min(margin, height), w, h};
}

// ---- Cell ------------------------------------------------------------------

void Cell::set_style(const Style& style) {
    if (style.fg) fg = *style.fg;
    if (style.bg) bg = *style.bg;
    // Bold is only ever added; only reset() or a fresh Cell clears it.
    if (style.bold) bold = true;
}

void Cell::reset() {
    symbol = kBlank;
    fg = Color::Reset;
    bg = Color::Reset;
    bold = false;
}

// ---- Buffer ----------------------------------------------------------------

Buffer::Buffer(Rect area) { resize(area); }

void Buffer::resize(Rect area) {
    // Negative sizes are clamped so the cell count cannot wrap when cast to size_t.
    area.width = std::max(0, area.width);
    area.height = std::max(0, area.height);
    area_ = area;
    cells_.assign(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height), Cell{});
}

void Buffer::reset() {
    for (auto& c : cells_) c.reset();
}

std::size_t Buffer::index(int x, int y) const {
    assert(area_.contains(x, y));
    // Row-major: in an 80-wide area at the origin, (5, 2) maps to 2*80+5 = 165.
    return static_cast<std::size_t>(y - area_.y) * static_cast<std::size_t>(area_.width) +
           static_cast<std::size_t>(x - area_.x);
}

Cell& Buffer::at(int x, int y) { return cells_[index(x, y)]; }
const Cell& Buffer::at(int x, int y) const { return cells_[index(x, y)]; }

void Buffer::set_symbol(int x, int y, std::string_view symbol, const Style& style) {
    if (!area_.contains(x, y)) return;
    int w = text_width(symbol);
    // With right edge 80, a wide character at x=79 would need column 80, so it is dropped.
    if (w >= 2 && x + 1 >= area_.right()) return;  // a wide character never goes half on screen
    // Overwriting the right half of a wide character: its left half goes blank.
    if (at(x, y).is_continuation() && x > area_.x) at(x - 1, y).symbol = kBlank;
    // Overwriting the left half of a wide character: its right half goes blank.
    auto release_right = [&](int cx) {
        if (cx + 1 < area_.right() && at(cx + 1, y).is_continuation()) at(cx + 1, y).symbol = kBlank;
    };
    // If x held the left half of a wide character, its orphaned right half at x+1 is blanked.
    release_right(x);
    Cell& c = at(x, y);
    c.symbol.assign(symbol.data(), symbol.size());
    // An empty symbol would make the cell look like a continuation, so it becomes a blank.
    if (c.symbol.empty()) c.symbol = kBlank;
    c.set_style(style);
    if (w >= 2) {
        // The cell taken as the right half may itself be the left half of another wide character,
        // whose right half at x+2 is blanked.
        release_right(x + 1);
        Cell& r = at(x + 1, y);
        r.symbol.clear();
        r.set_style(style);
    }
}

int Buffer::set_string(int x, int y, std::string_view text, const Style& style, int max_width) {
    if (y < area_.y || y >= area_.bottom() || max_width <= 0) return x;
    int limit = area_.right();
    // Comparing max_width against limit - x avoids computing x + INT_MAX for the default argument.
    if (max_width < limit - x) limit = x + max_width;
    int cx = x;
    Glyphs glyphs(text);
    std::string sym;
    while (int w = glyphs.next(sym)) {
        if (cx + w > limit) break;
        // Columns left of the area are counted but not written, so text starting at a negative x
        // is clipped on the left.
        if (cx >= area_.x) set_symbol(cx, y, sym, style);
        cx += w;
    }
    // For x=0, limit 5 and "abc", this returns 3. The result is never below x.
    return std::max(x, std::min(cx, limit));
}

void Buffer::set_style(const Rect& area, const Style& style) {
    Rect r = area.intersection(area_);
    for (int y = r.y; y < r.bottom(); ++y)
        for (int x = r.x; x < r.right(); ++x) at(x, y).set_style(style);
}

std::string Buffer::row_text(int y) const {
    std::string out;
    if (y < area_.y || y >= area_.bottom()) return out;
    for (int x = area_.x; x < area_.right(); ++x) out += at(x, y).symbol;
    return out;
}

std::vector<std::string> Buffer::rows() const {
    std::vector<std::string> out;
    for (int y = area_.y; y < area_.bottom(); ++y) out.push_back(row_text(y));
    return out;
}

std::vector<CellChange> diff(const Buffer& previous, const Buffer& next) {
    std::vector<CellChange> out;
    const Rect& a = next.area();
    const bool same = previous.area() == a;
    const auto& prev_cells = previous.content();
    const auto& next_cells = next.content();
    // i follows the same row-major order as index(), so the two content vectors are read in step.
    std::size_t i = 0;
    for (int y = a.y; y < a.bottom(); ++y) {
        for (int x = a.x; x < a.right(); ++x, ++i) {
            const Cell& n = next_cells[i];
            if (n.is_continuation()) continue;
            // When the areas differ, prev_cells is not compared at all, so every non-continuation
            // cell is reported.
            if (same && prev_cells[i] == n) continue;
            // The pointer refers into next's cells and stays valid only while next is not resized.
            out.push_back(CellChange{x, y, &n});
        }
    }
    return out;
}

// ---- UTF-8 -----------------------------------------------------------------

int char_width(char32_t cp) {
    if (cp == 0) return 0;
    if (is_control(cp)) return 0;
    // Every non-control code point below U+0300 is width 1, so the table searches are skipped.
    if (cp < 0x300) return 1;
    if (in_table(cp, std::begin(kZeroWidth), std::end(kZeroWidth))) return 0;
    if (cp >= 0x1100 && in_table(cp, std::begin(kWide), std::end(kWide))) return 2;
    return 1;
}

bool is_invisible_format(char32_t cp) {
    static constexpr Range kInvisible[] = {
        {0x0061C, 0x0061C},  // Arabic letter mark
        {0x0180B, 0x0180F},  // Mongolian variation selectors and vowel separator
        {0x0200B, 0x0200F},  // zero-width space, non-joiner, joiner; direction marks
        {0x0202A, 0x0202E},  // direction embeddings and overrides
        {0x02060, 0x02064},  // word joiner, invisible operators
        {0x02066, 0x0206F},  // direction isolates, deprecated format characters
        {0x0FE00, 0x0FE0F},  // variation selectors (U+FE0F: emoji presentation)
        {0x0FEFF, 0x0FEFF},  // byte-order mark, zero-width no-break space
        {0x1BCA0, 0x1BCA3},  // shorthand format controls
        {0x1F3FB, 0x1F3FF},  // emoji skin-tone modifiers
        {0xE0001, 0xE0001},  // language tag
        {0xE0020, 0xE007F},  // tag characters (emoji flag sequences)
        {0xE0100, 0xE01EF},  // variation selectors supplement
    };
    // Code points below the lowest range start skip the search.
    return cp >= 0x61C && in_table(cp, std::begin(kInvisible), std::end(kInvisible));
}

namespace {

// True when the text holds a control character (C0, DEL, C1) or bytes that
// are not UTF-8: only then is the escaped copy made.
bool needs_escaping(std::string_view s) {
    bool non_ascii = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;  // C1
        if (c >= 0x80) non_ascii = true;
    }
    // Pure ASCII skips the UTF-8 validity scan.
    return non_ascii && !is_valid_utf8(s);
}

}  // namespace

Glyphs::Glyphs(std::string_view text) : text_(text) {
    if (needs_escaping(text)) {
        // The copy lives in the object so text_ stays valid; this is also why copying Glyphs is
        // deleted.
        escaped_ = escape_text(text);
        text_ = escaped_;
    }
}

int Glyphs::next(std::string& symbol) {
    symbol.clear();
    int width = 0;
    while (pos_ < text_.size()) {
        const std::size_t at = pos_;
        const char32_t cp = next_code_point(text_, pos_);
        if (is_invisible_format(cp)) continue;
        const int w = char_width(cp);
        if (w == 0) {
            // For "e" followed by U+0301, the mark joins "e" in one width-1 symbol. A mark at the
            // start of the text is dropped.
            if (width > 0) append_utf8(symbol, cp);  // a mark joins the character before it
            continue;
        }
        if (width > 0) {  // the next character begins: it is read on the next call
            // Rewinding to `at` makes the next call decode this code point again.
            pos_ = at;
            break;
        }
        append_utf8(symbol, cp);
        width = w;
    }
    return width;
}

int text_width(std::string_view utf8) {
    int w = 0;
    Glyphs glyphs(utf8);
    std::string symbol;
    while (int cw = glyphs.next(symbol)) w += cw;
    return w;
}

}  // namespace vossmark::tui::ui
