#pragma once
// The Switch Account dialog's one owner: every change of its highlight
// (App::account_index) and of whether it is open goes through here —
// opening it on the account on screen, moving the highlight, keeping it on
// a row when the account list shrinks, and closing it. The key handler
// (dialogs, keys), the switch (actions) and the screen loop call it; it
// calls no broker itself. The dialog is drawn by dialog_draw.

#include <optional>

#include "app.hpp"

namespace vossmark::tui {

// a: the dialog opened with the account on screen highlighted; while not
// connected the status line says "Not connected", with no accounts "No
// accounts available", and the dialog stays closed.
void open_switch_dialog(App& app);

// Esc or q in the dialog, or the switch done (or failed): the dialog closed.
void close_switch_dialog(App& app);

// Up/k (backwards) or Down/j: the highlight one row on, wrapping; with no
// accounts nothing.
void move_switch_highlight(App& app, bool down);

// The highlight kept on a row of the account list (it shrank since).
void keep_switch_highlight_in_range(App& app);

// The highlighted account; none when the list has no such row.
std::optional<Account> highlighted_account(const App& app);

}  // namespace vossmark::tui
