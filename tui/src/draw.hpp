#pragma once
// The main screen: header line, account figures, quote and hotkey line, the
// positions and orders tables, the status line; the open dialog last.

#include <string>

#include "app.hpp"
#include "settings/config.hpp"
#include "ui/buffer.hpp"

namespace vossmark::tui {

// The least screen on which the focused table's selected row (of either
// table), the quote line and the status line show: 16 rows leave each table
// one row under its header; at 60 columns a position row's symbol and
// quantity show whole, the orders table's columns yield so that an order's
// symbol, side, quantity, limit price and status do, the header's account
// text yields to its badge, and the order dialog's toggles close up.
inline constexpr int kLeastScreenWidth = 60;
inline constexpr int kLeastScreenHeight = 16;

// Paints the whole screen into `buf` over `area` (the frame's full area) from
// the App; an area below the least screen gets only "Terminal too small:
// {w}×{h}, needs at least {W}×{H}" (with the open dialog over it). Changes
// nothing in the App but the scroll offsets of the two table view states,
// which follow the selected rows, and App::screen_too_small. Cannot fail.
void draw(ui::Buffer& buf, ui::Rect area, App& app);

// A hotkey binding as the quote line lists it: "C-S-B:buy×2".
std::string hotkey_label(const HotkeyBinding& binding);

}  // namespace vossmark::tui
