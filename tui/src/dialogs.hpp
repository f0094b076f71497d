#pragma once
// The key handling of the three dialogs (order entry, Switch Account,
// configuration): each key handed to the dialog's owner (order_dialog,
// switch_dialog, config_dialog), Enter to the dialog's action (send the
// order, switch, save), which a window too small to show the screen refuses
// (App::screen_too_small). A character pressed with Ctrl or Alt is neither
// typed into a field nor taken as a dialog's key.

#include "app.hpp"
#include "ui/keys.hpp"

namespace vossmark::tui {

void handle_order_entry_key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers);
void handle_switch_account_key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers);
void handle_config_key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers);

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

}  // namespace vossmark::tui
