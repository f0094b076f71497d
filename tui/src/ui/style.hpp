#pragma once
// Colours and styles of the widget layer.

#include <cstdint>
#include <optional>

namespace vossmark::tui::ui {

// The console's named colours. Reset is "no colour set": the console's own
// default foreground or background. Black … Cyan are the normal (not bright)
// variants; Gray is the normal white, DarkGray the bright black, White the
// bright white.
enum class Color : std::uint8_t {
    Reset,
    Black,
    Red,
    Green,
    Yellow,
    Blue,
    Magenta,
    Cyan,
    Gray,
    DarkGray,
    White,
};

// A foreground, a background (each optional: absent means "leave as it is")
// and bold, the only text attribute.
//
//   Style{.fg = Color::Black, .bg = Color::Cyan, .bold = true}
//   Style{}.with_fg(Color::Red).with_bold()
//   fg(Color::Gray)
struct Style {
    std::optional<Color> fg{};
    std::optional<Color> bg{};
    bool bold = false;

    [[nodiscard]] constexpr Style with_fg(Color c) const {
        Style s = *this;
        s.fg = c;
        return s;
    }
    [[nodiscard]] constexpr Style with_bold(bool on = true) const {
        Style s = *this;
        s.bold = on;
        return s;
    }
    // `over` laid on top of this style: its colours win where it sets them;
    // bold is added (a patch never removes bold).
    [[nodiscard]] constexpr Style patch(const Style& over) const {
        Style s = *this;
        if (over.fg) s.fg = over.fg;
        if (over.bg) s.bg = over.bg;
        s.bold = s.bold || over.bold;
        return s;
    }

    friend constexpr bool operator==(const Style&, const Style&) = default;
};

// Shorthands: a style with only a foreground; a foreground on a background.
[[nodiscard]] constexpr Style fg(Color c) { return Style{c, std::nullopt, false}; }
[[nodiscard]] constexpr Style fg_on(Color f, Color b) { return Style{f, b, false}; }

// How a cell shows on a terminal without colours, where only attributes are
// left: a background colour marks a highlight (the selected row, a badge, a
// focused field), so a cell with one is drawn in reverse video and the
// highlight stays visible; foreground colours are simply not shown.
[[nodiscard]] constexpr bool reversed_without_colors(Color bg) { return bg != Color::Reset; }

// Name of a colour ("Reset", "Black", … "White"), for test messages.
const char* color_name(Color c);

}  // namespace vossmark::tui::ui
