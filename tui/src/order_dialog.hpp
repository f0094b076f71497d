#pragma once
// The order dialog's one owner: every change of its form (App::order_form)
// and of its message goes through here — opening and closing it, typing and
// pasting into its fields, reading its order at Enter, the outcome of the
// order it sent, and what is said later of that order (a rejection, a later
// state), of a request under way and of input dropped meanwhile. The key
// handler (dialogs, keys), the actions (the send, the disconnect, the
// requests that show progress), the placed-orders tracking and the screen
// loop call it; it calls no broker itself. The dialog is drawn by
// dialog_draw.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "model/order_request.hpp"
#include "model/send_result.hpp"

namespace vossmark::tui {

// ---- Open and close ----------------------------------------------------------

// Opens the dialog with an empty form for `side`; with a symbol, the symbol
// filled in, the quantity focused and the price filled from the quote
// (prefill_price). Its quote subscription is the caller's.
void open_order_dialog(App& app, OrderSide side, const std::string& symbol);

// Esc: the dialog closed, its form kept until it is opened again.
void close_order_dialog(App& app);

// A disconnect: the form emptied (the caller closes every dialog).
void clear_order_dialog(App& app);

// ---- Typing and pasting --------------------------------------------------------

// Tab (forward) or Shift+Tab (backwards): the next field in the Tab order.
void move_order_focus(App& app, bool backwards);

// A character typed into the focused field: the symbol as typed with a to z
// made A to Z, the quantity and the price as typed; a space on a toggle
// field flips it.
void type_into_order_dialog(App& app, char32_t ch);

// Backspace: the last character of the focused text field removed.
void erase_in_order_dialog(App& app);

// A paste into the focused text field (the symbol takes it without line
// breaks and control characters, a number field every character but those
// at its ends), then the price filled from the quote; a toggle takes none.
void paste_into_order_dialog(App& app, std::string_view text);

// Flips the side (field 3), order type (4) or time in force (5); other fields: nothing.
void toggle_order_field(App& app);

// Fills the order form's price from the symbol's quote (the ask for a buy,
// the bid for a sell, else the last price), as held, while the trader has
// not edited the price: when the form opens, when the symbol changes (a price
// of the symbol before is dropped) and, while the text is empty, at each key
// (the quote may have come since). Once edited, the price is the trader's:
// emptied, it stays empty.
void prefill_price(App& app);

// ---- Submit and its outcome ------------------------------------------------------

// Enter: the order the form describes, its numbers read as plain decimals
// (number_text_refusal); none when the symbol is missing or a number field
// is empty, not above zero, no number it can take or not shown whole, the
// message then saying why ("Enter symbol", "Enter valid quantity",
// "Quantity: 1,5 is not a number — …", "Quantity is longer than its field
// shows (10 characters) — shorten it").
std::optional<OrderRequest> read_order_dialog(App& app);

// The form's order not sent, for the reason given (not connected, the send
// check): the message says it.
void say_order_not_sent(App& app, std::string why);

// The outcome of the form's order (dialog_order_outcome_text): "Sent: {answer}", or the answer alone
// when it is the back end's own words that the order was sent
// (SendResult::unreported: "Order 100 sent"), an accepted order with an id
// remembered as one this dialog sent; or "Error: {why}"; the
// status line under the dialog says the same, so that an earlier action's
// text ("Cancelling …") is no longer the latest word.
void say_order_outcome(App& app, const SendResult& result);

// ---- What is said later ------------------------------------------------------------

// Just before a request that blocks the screen (an order, cancel, close,
// account switch, refresh or quote subscription): the status line, and the
// order dialog's message while it is open, say what is under way, and the
// screen shows it at once, so that a frozen screen says why. Keys pressed
// until the request returns are dropped as `request` says.
void show_progress(App& app, std::string text, const BlockingRequest& request);

// Runs `run` while the screen says `text` (show_progress), then puts the
// status line and the dialog's message back as they were: a request whose
// outcome its caller says in its own place.
void show_passing_progress(App& app, std::string text, const BlockingRequest& request,
                           const std::function<void()>& run);

// News of an order (a rejection, an unread update, held inactive): while the
// dialog is open and the order with `id` is one it sent, its message says
// `text`.
void say_of_sent_order(App& app, const std::string& id, const std::string& text);

// A later state of an order: while the dialog is open, the order with `id`
// is one it sent and its message still says the words said of it before
// (`before`), the message says `text` instead.
void follow_sent_order_words(App& app, const std::string& id, const std::string& before, const std::string& text);

// Whether the dialog is open, the order with `id` is one it sent and its
// message says `text`.
bool order_dialog_says(const App& app, const std::string& id, const std::string& text);

// Input dropped while a request blocked the screen: while the dialog is
// open, `note` follows its message ("{message} — {note}"; the note alone
// when the message is empty), after the outcome, as the message wraps, in
// place of the note before (`replaced`) where that still ends it.
void note_in_order_dialog(App& app, const std::string& note, const std::string& replaced);

}  // namespace vossmark::tui
