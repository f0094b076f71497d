#pragma once
// The three dialogs (order entry, Switch Account, configuration), one object
// each (order_dialog, switch_dialog, config_dialog), their Enter handed in
// from the actions (send the order, switch, save), and the lookup of the
// open one by App::mode: its keys, pastes and drawing go to it. A character
// pressed with Ctrl or Alt is neither typed into a field nor taken as a
// dialog's key.

#include <string_view>

#include "app.hpp"
#include "config_dialog.hpp"
#include "dialog.hpp"
#include "order_dialog.hpp"
#include "switch_dialog.hpp"
#include "ui/buffer.hpp"
#include "ui/keys.hpp"

namespace vossmark::tui {

// The dialogs, each with its submit.
const OrderDialog& order_dialog();
const SwitchDialog& switch_dialog();
const ConfigDialog& config_dialog();

// The open dialog; none in normal mode.
const Dialog* open_dialog(const App& app);

// A key press in the open dialog (Dialog::key); nothing in normal mode.
void handle_dialog_key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers);

// A paste (text the terminal marked as pasted): goes into the focused text
// field of the open dialog without line breaks or control characters; a
// number field takes it as typed, every character (those at its ends that
// a copied line carries apart), and is marked when it is no number.
// Anywhere else (normal mode, Switch Account, a toggle) it does nothing: a
// paste never acts as Enter, a fixed key or a hotkey.
void handle_paste(App& app, std::string_view text);

// Whether the key, in the open dialog, only moves its highlight (Switch
// Account: ↑ ↓ j k) or types a character into, or erases one in, the text
// field that has the focus (order entry: symbol, quantity, price; the
// configuration's texts): it sends, saves, switches, toggles, closes and
// moves the focus nothing.
bool only_edits_open_dialog(const App& app, ui::KeyCode code, ui::KeyModifiers modifiers);

// Whether a paste goes into a text field of the open dialog.
bool paste_edits_open_dialog(const App& app);

// The open dialog painted over `area`, the frame's full area (nothing in
// normal mode).
void draw_open_dialog(ui::Buffer& buf, const ui::Rect& area, const App& app);

}  // namespace vossmark::tui
