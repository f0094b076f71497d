#pragma once
// The order dialog's one owner: every change of its form (App::order_form)
// and of its message goes through here — the dialog itself (OrderDialog:
// opening it, its keys and pastes, painted by dialog_draw), reading its
// order at Enter, the outcome of the order it sent, and what is said later
// of that order (a rejection, a later state), of a request under way and of
// input dropped meanwhile. The
// dialogs' lookup (dialogs), the actions (the send, the disconnect), the
// request runner, the placed-orders tracking and the screen loop call it; it
// calls no broker itself.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "dialog.hpp"
#include "model/order_request.hpp"
#include "model/send_result.hpp"

namespace vossmark::tui {

// ---- The dialog ------------------------------------------------------------------

// The order dialog: Enter hands the form's order to `submit` (send_order_form,
// which reads it with read_order_dialog and says its outcome here), and Tab
// out of a filled symbol field subscribes its quotes (`subscribe`:
// subscribe_quote). Typing: the symbol as typed with a to z made A to Z, the
// quantity and the price as typed; a space or ← → on a toggle (side, order
// type, time in force) flips it; Backspace erases the last character of a
// text field; Tab and Shift+Tab move the focus; Esc closes the dialog, its
// form kept. A paste goes into the focused text field (the symbol takes it
// without line breaks and control characters, a number field every
// character but those at its ends); a toggle takes none. After each key and
// paste the price is filled from the symbol's quote (the ask for a buy, the
// bid for a sell, else the last price), as held, while the trader has not
// edited it: when the form opens, when the symbol changes (a price of the
// symbol before is dropped) and, while the text is empty, at each key (the
// quote may have come since). Once edited, the price is the trader's:
// emptied, it stays empty.
class OrderDialog final : public Dialog {
public:
    using Subscribe = std::function<void(App&, const std::string&)>;
    OrderDialog(DialogSubmit submit, Subscribe subscribe);

    // Opens the dialog with an empty form for `side`; with a symbol, the
    // symbol filled in, the quantity focused and the price filled from the
    // quote. Its quote subscription is the caller's.
    void open(App& app, OrderSide side, const std::string& symbol) const;

    void key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) const override;
    void paste(App& app, std::string_view text) const override;
    void draw(ui::Buffer& buf, const ui::Rect& area, const App& app) const override;
    bool only_edits(const App& app, ui::KeyCode code, ui::KeyModifiers modifiers) const override;
    bool takes_paste(const App& app) const override;

private:
    Subscribe subscribe_;
};

// A disconnect: the form emptied (the caller closes every dialog).
void clear_order_dialog(App& app);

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

// A request under way (request_runner): while the dialog is open, its
// message says `text`, as the status line does.
void say_progress_in_order_dialog(App& app, const std::string& text);

// After a request whose outcome is said elsewhere (a quote subscription):
// the message it replaced put back.
void put_back_order_dialog_message(App& app, std::string message);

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
