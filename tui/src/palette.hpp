#pragma once
// The colours of the screen and the dialogs, defined once: every drawing
// takes its styles from here, so that one kind of text looks the same
// wherever it is drawn.

#include "ui/style.hpp"

namespace vossmark::tui::palette {

using ui::Color;
using ui::Style;

// Text.
inline constexpr Style kGray = ui::fg(Color::Gray);          // labels, hints, finished rows, unfocused borders
inline constexpr Style kDarkGray = ui::fg(Color::DarkGray);  // quiet hints, the version
inline constexpr Style kWhite = ui::fg(Color::White);        // values
inline constexpr Style kWhiteBold = ui::fg(Color::White).with_bold();  // figures, dialog messages
inline constexpr Style kCyan = ui::fg(Color::Cyan);                    // focused borders, statuses, hotkey labels
inline constexpr Style kCyanBold = ui::fg(Color::Cyan).with_bold();    // the active symbol

// Tables.
inline constexpr Style kHeaderRow = ui::fg(Color::Yellow).with_bold();
inline constexpr Style kSelectedRow = ui::fg_on(Color::White, Color::Blue).with_bold();

// Bold Black on a colour: a chosen option, a badge, the back end's label.
[[nodiscard]] constexpr Style black_on(Color colour) { return ui::fg_on(Color::Black, colour).with_bold(); }
inline constexpr Style kChosen = black_on(Color::Cyan);
inline constexpr Style kFocusedValue = black_on(Color::White);  // the field being typed into
// A number field whose text is no number it can take (drawn so, focused or not).
inline constexpr Style kMarkedValue = ui::fg_on(Color::White, Color::Red).with_bold();

// Buying, a long quantity and a bid in Green; selling, a short quantity and
// an ask in Red; bold.
inline constexpr Style kUp = ui::fg(Color::Green).with_bold();
inline constexpr Style kDown = ui::fg(Color::Red).with_bold();
[[nodiscard]] constexpr Style up_or_down(bool up) { return up ? kUp : kDown; }

// The connection badge of the header.
inline constexpr Style kBadgeWaiting = black_on(Color::Yellow);  // connecting, or connected with a warning
inline constexpr Style kBadgeConnected = black_on(Color::Green);
inline constexpr Style kBadgeDisconnected = ui::fg_on(Color::White, Color::Red).with_bold();

// The status line's message.
inline constexpr Style kStatusMessage = ui::fg_on(Color::White, Color::DarkGray);

}  // namespace vossmark::tui::palette
