#pragma once
// The keyboard of the main screen (no dialog open): selection, focus, the
// dialogs' opening keys and quit here; connect/disconnect, refresh and
// cancel/close are actions; every other key goes to the configured hotkeys.

#include "app.hpp"
#include "forms.hpp"
#include "ui/keys.hpp"

namespace vossmark::tui {

// Handles one key press in normal mode; true only for q (quit).
bool handle_normal_key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers);

// Opens the order-entry dialog for BUY or SELL with the selected row's symbol
// (else the active symbol) and the quote's price prefilled.
void open_order_entry(App& app, OrderSide side);

}  // namespace vossmark::tui
