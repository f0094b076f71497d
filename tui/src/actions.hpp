#pragma once
// The trader's actions: every call of the broker (connect, disconnect,
// refresh, cancel, close, the orders of the dialog and of the hotkeys, the
// account switch, the quote subscriptions), each made through the request
// runner (run_request), and every file write (the configuration, the debug
// log), each with the status text it sets. Every order, cancel and close
// passes the send check (send_guard) here before it goes out. The key
// handlers map keys to these and edit the dialogs' fields.

#include <optional>
#include <string>

#include "app.hpp"
#include "settings/config.hpp"

namespace vossmark::tui {

// c: starts a connect attempt on its own thread ("Connecting to {}…"), or
// says "Already connected — press d to disconnect". A link whose session
// expired is let go first: c logs in again. While an account is still on
// screen (after the session expired or the connection was lost) the connect
// asks for that account rather than the configured one; a live one only with
// allow_live, as a switch to it ("Blocked: …", and the configured account is
// asked for).
void connect_broker(App& app);

// d: the disconnect sequence while connected or connecting. Without either,
// what a lost connection left on screen is forgotten the same way, and the
// status line says which account c now asks for ("Disconnected — c now
// connects to the configured account 1001, not 2002"); with nothing on
// screen, "Not connected".
void disconnect_if_connected(App& app);

// The disconnect sequence (d, and the screen loop on quit): the connection
// released, the screen emptied, every dialog closed, "Disconnected".
void disconnect_broker(App& app);

// r: the positions and orders listed again (a back end that cannot list them
// keeps the tables), the order history of the trading day requested and the
// active symbol's quotes subscribed again; "Refreshed", "Refresh error: {}"
// (a list could not be had) or "Refresh failed: {}" (the order-history
// request failed), then what a failed quote subscription says.
void refresh(App& app);

// x on the orders table: cancels the selected order ("Cancelling {id}").
void cancel_selected_order(App& app);

// x on the positions table: closes the selected position ("Closing {symbol}").
void close_selected_position(App& app);

// Enter in the order dialog: the form's order, checked and sent; the
// dialog's message and the status line say what became of it.
void send_order_form(App& app);

// Enter in Switch Account: switches to the highlighted account (a live one
// only with allow_live) and closes the dialog.
void switch_to_highlighted_account(App& app);

// A matched hotkey binding on the active symbol: limit_buy, limit_sell,
// close_position or close_half. Nothing on a highlighted row without a
// symbol (kNoSymbolOnRow).
void run_hotkey(App& app, const HotkeyBinding& binding);

// Enter in the configuration dialog: the form checked, the credentials
// stored (DXtrade; with no credential store on this machine they go into the
// configuration file instead, readable by its owner only, and the status
// says so), the running configuration changed, the debug log opened and the
// configuration file written.
void save_configuration(App& app);

}  // namespace vossmark::tui
