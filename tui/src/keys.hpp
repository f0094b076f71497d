#pragma once
// The keyboard of the main screen (no dialog open): selection, focus, the
// dialogs' opening keys and quit here; connect/disconnect, refresh and
// cancel/close are actions; every other key goes to the configured hotkeys.

#include "app.hpp"
#include "forms.hpp"
#include "ui/keys.hpp"

namespace vossmark::tui {

// Ctrl+C: leaves the terminal as q does, from the main screen and from every
// dialog (raw mode keeps the terminal from turning it into a signal).
bool is_interrupt_key(ui::KeyCode code, ui::KeyModifiers modifiers);

// Handles one key press in normal mode; true only for q and Ctrl+C (quit).
// The letter keys act only when pressed without Ctrl or Alt: a letter with
// either goes to the hotkeys like every other key they do not take.
bool handle_normal_key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers);

// Opens the order-entry dialog for BUY or SELL with the selected row's symbol
// (with no row selected, the active symbol) and the quote's price
// prefilled; on a selected row without a symbol it opens nothing and says
// so (kNoSymbolOnRow).
void open_order_entry(App& app, OrderSide side);

}  // namespace vossmark::tui
