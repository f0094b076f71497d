#pragma once
// The main screen: header line, account figures, quote and hotkey line, the
// positions and orders tables, the status line; the open dialog last.

#include <string>

#include "app.hpp"
#include "config.hpp"
#include "ui/buffer.hpp"

namespace vossmark::tui {

// Paints the whole screen into `buf` over `area` (the frame's full area) from
// the App. Changes nothing in the App but the scroll offsets of the two table
// view states, which follow the selected rows. Cannot fail.
void draw(ui::Buffer& buf, ui::Rect area, App& app);

// A hotkey binding as the quote line lists it: "C-S-B:buy×2".
std::string hotkey_label(const HotkeyBinding& binding);

}  // namespace vossmark::tui
