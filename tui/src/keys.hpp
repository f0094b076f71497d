#pragma once
// The keyboard of the main screen (no dialog open): selection, focus,
// connect/disconnect, refresh, cancel/close, the dialogs' opening keys and
// quit; every other key goes to the configured hotkeys.

#include "app.hpp"
#include "forms.hpp"
#include "trading_day.hpp"
#include "ui/keys.hpp"

namespace vossmark::tui {

// Handles one key press in normal mode; true only for q (quit).
bool handle_normal_key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers);

// The disconnect sequence (d, and the screen loop on quit).
void disconnect_broker(App& app);

// Opens the order-entry dialog for BUY or SELL with the selected row's symbol
// (else the active symbol) and the quote's price prefilled.
void open_order_entry(App& app, OrderSide side);

// An empty order form (all texts empty, first values, symbol field focused).
void reset_order_form(OrderEntryForm& form);

}  // namespace vossmark::tui
