#include "order_dialog.hpp"

#include <fmt/format.h>

#include <utility>

#include "dialog_draw.hpp"
#include "forms.hpp"
#include "model/number_text.hpp"
#include "screen_text.hpp"
#include "selection.hpp"
#include "text/text.hpp"

namespace vossmark::tui {

namespace {

// The symbol as typed: a to z become A to Z, everything else stays.
void append_to_symbol(std::string& symbol, char32_t ch) {
    push_char(symbol, ch >= U'a' && ch <= U'z' ? ch - U'a' + U'A' : ch);
}

// Runs an edit of the price text; a change marks the price as the trader's
// own, which the quote no longer fills.
template <class Edit>
void edit_price(OrderEntryForm& form, Edit&& edit) {
    const std::string before = form.price;
    edit();
    if (form.price != before) form.price_edited = true;
}

// A number field's text (trimmed) as a send reads it: a number above zero,
// or none, with `message` saying why: the field's refusal
// (number_text_refusal, which also refuses a text wider than the field's
// `room`), else `invalid` (empty, zero or below).
std::optional<double> read_number_field(std::string_view label, const std::string& text, int room, const char* invalid,
                                        std::string& message) {
    if (auto refused = number_text_refusal(label, text, room)) {
        message = std::move(*refused);
        return std::nullopt;
    }
    const auto value = parse_decimal(trim_field(text));
    if (!value || !(*value > 0.0)) {
        message = invalid;
        return std::nullopt;
    }
    return value;
}

bool sent_by_open_dialog(const App& app, const std::string& id) {
    return app.mode == AppMode::OrderEntry && app.order_form.sent_order_ids.count(id);
}

// Whether the focused field is one of the texts (no toggle).
bool text_field_focused(const OrderEntryForm& form) {
    const OrderField f = form.focused;
    return f == OrderField::Symbol || f == OrderField::Quantity || f == OrderField::Price;
}

// Tab (forward) or Shift+Tab (backwards): the next field in the Tab order.
void move_focus(OrderEntryForm& form, bool backwards) { form.focused = next_order_field(form.focused, backwards); }

// Flips the side (field 3), order type (4) or time in force (5); other fields: nothing.
void toggle_field(OrderEntryForm& form) {
    switch (form.focused) {
        case OrderField::Side: form.side = form.side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy; break;
        case OrderField::OrderType: form.kind = next_order_kind(form.kind); break;
        case OrderField::TimeInForce:
            form.time_in_force = form.time_in_force == TimeInForce::Day ? TimeInForce::Gtc : TimeInForce::Day;
            break;
        default: break;
    }
}

// A character typed into the focused field; a space on a toggle flips it.
void type_into(OrderEntryForm& form, char32_t ch) {
    const OrderField f = form.focused;
    if (f == OrderField::Symbol) {
        append_to_symbol(form.symbol, ch);
    } else if (f == OrderField::Quantity) {
        push_char(form.quantity, ch);
    } else if (f == OrderField::Price) {
        edit_price(form, [&] { push_char(form.price, ch); });
    } else if (ch == U' ') {
        toggle_field(form);
    }
}

// Backspace: the last character of the focused text field removed.
void erase_in(OrderEntryForm& form) {
    const OrderField f = form.focused;
    if (f == OrderField::Symbol) pop_char(form.symbol);
    else if (f == OrderField::Quantity) pop_char(form.quantity);
    else if (f == OrderField::Price) edit_price(form, [&] { pop_char(form.price); });
}

// The price filled from the symbol's quote while the trader has not edited it.
void prefill_price(App& app) {
    OrderEntryForm& form = app.order_form;
    if (form.price_edited) return;
    // A price filled for another symbol is not this symbol's price.
    if (form.price_symbol != form.symbol) {
        form.price.clear();
        form.price_symbol = form.symbol;
    }
    if (!form.price.empty() || form.symbol.empty()) return;
    const std::optional<double> price = quote_price(app, form.symbol, form.side == OrderSide::Buy);
    // The quote as held: a sub-cent price keeps its decimals.
    if (price && is_shown_number(*price) && *price > 0.0) form.price = decimal_text(*price, 2);
}

}  // namespace

// ---- The dialog ------------------------------------------------------------------

OrderDialog::OrderDialog(DialogSubmit submit, Subscribe subscribe)
    : Dialog(std::move(submit)), subscribe_(std::move(subscribe)) {}

void OrderDialog::open(App& app, OrderSide side, const std::string& symbol) const {
    reset_order_form(app.order_form);
    app.order_form.side = side;
    if (!symbol.empty()) {
        app.order_form.symbol = symbol;
        app.order_form.focused = OrderField::Quantity;
        prefill_price(app);
    }
    show_as(app, AppMode::OrderEntry);
}

void OrderDialog::key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) const {
    using ui::Key;
    OrderEntryForm& form = app.order_form;
    if (code.key == Key::Enter) {
        submit(app);
        return;
    }
    if (code.key == Key::Esc) {
        close_dialog(app);
        return;
    }
    const bool shift_tab = is_shift_tab(code, modifiers);
    if (code.key == Key::Tab || shift_tab) {
        if (form.focused == OrderField::Symbol && !form.symbol.empty()) subscribe_(app, form.symbol);
        move_focus(app.order_form, shift_tab);
    } else if (ui::is_typed_char(code, modifiers)) {
        type_into(form, code.ch);
    } else if (code.key == Key::Left || code.key == Key::Right) {
        toggle_field(form);
    } else if (code.key == Key::Backspace) {
        erase_in(form);
    }
    prefill_price(app);
}

void OrderDialog::paste(App& app, std::string_view text) const {
    OrderEntryForm& form = app.order_form;
    switch (form.focused) {
        case OrderField::Symbol:
            for (char32_t ch : pasted_chars(text)) append_to_symbol(form.symbol, ch);
            break;
        case OrderField::Quantity: append_chars(form.quantity, pasted_number_chars(text)); break;
        case OrderField::Price: edit_price(form, [&] { append_chars(form.price, pasted_number_chars(text)); }); break;
        default: return;  // a toggle takes no text
    }
    prefill_price(app);
}

void OrderDialog::draw(ui::Buffer& buf, const ui::Rect& area, const App& app) const {
    draw_order_entry(buf, area, app);
}

bool OrderDialog::only_edits(const App& app, ui::KeyCode code, ui::KeyModifiers modifiers) const {
    return text_field_focused(app.order_form) && (ui::is_typed_char(code, modifiers) || code.key == ui::Key::Backspace);
}

bool OrderDialog::takes_paste(const App& app) const { return text_field_focused(app.order_form); }

void clear_order_dialog(App& app) { reset_order_form(app.order_form); }

// ---- Submit and its outcome ------------------------------------------------------

std::optional<OrderRequest> read_order_dialog(App& app) {
    OrderEntryForm& form = app.order_form;
    const std::string symbol = to_upper_text(trim_field(form.symbol));
    if (symbol.empty()) {
        form.message = "Enter symbol";
        return std::nullopt;
    }
    // Typed numbers are read whole as plain decimals ("+5" is 5), and only
    // when the field shows them whole; a text that is no such number is named
    // with what it is, never sent.
    const auto quantity = read_number_field("Quantity", form.quantity, kQuantityRoom, "Enter valid quantity",
                                            form.message);
    if (!quantity) return std::nullopt;
    std::optional<double> limit_price;
    if (needs_limit_price(form.kind)) {
        limit_price = read_number_field("Price", form.price, kPriceRoom, "Enter valid price", form.message);
        if (!limit_price) return std::nullopt;
    }
    return OrderRequest{.symbol = symbol,
                        .side = form.side,
                        .kind = form.kind,
                        .quantity = *quantity,
                        .limit_price = limit_price,
                        .time_in_force = form.time_in_force};
}

void say_order_not_sent(App& app, std::string why) { app.order_form.message = std::move(why); }

void say_order_outcome(App& app, const SendResult& result) {
    OrderEntryForm& form = app.order_form;
    if (result.outcome == SendOutcome::Accepted && result.order_id && !result.order_id->empty())
        form.sent_order_ids.insert(*result.order_id);
    form.message = dialog_order_outcome_text(result);
    app.status_message = form.message;
}

// ---- What is said later ------------------------------------------------------------

void say_progress_in_order_dialog(App& app, const std::string& text) {
    if (app.mode == AppMode::OrderEntry) app.order_form.message = text;
}

void put_back_order_dialog_message(App& app, std::string message) { app.order_form.message = std::move(message); }

void say_of_sent_order(App& app, const std::string& id, const std::string& text) {
    if (sent_by_open_dialog(app, id)) app.order_form.message = text;
}

namespace {

// Whether the dialog's message says `words`: alone, or with the note on the
// input dropped meanwhile after them (note_in_order_dialog puts it last).
bool message_says(const App& app, const std::string& words) {
    const std::string& note = app.dropped_input_note;
    return app.order_form.message == words || (!note.empty() && app.order_form.message == words + " — " + note);
}

}  // namespace

void follow_sent_order_words(App& app, const std::string& id, const std::string& before, const std::string& text) {
    if (!sent_by_open_dialog(app, id) || !message_says(app, before)) return;
    std::string& message = app.order_form.message;
    message = message == before ? text : text + " — " + app.dropped_input_note;
}

bool order_dialog_says(const App& app, const std::string& id, const std::string& text) {
    return sent_by_open_dialog(app, id) && message_says(app, text);
}

void note_in_order_dialog(App& app, const std::string& note, const std::string& replaced) {
    if (app.mode != AppMode::OrderEntry) return;
    std::string& message = app.order_form.message;
    if (!replaced.empty()) {
        const std::string tail = " — " + replaced;
        if (message == replaced) message.clear();
        else if (message.size() > tail.size() && message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
            message.erase(message.size() - tail.size());
    }
    message = message.empty() ? note : fmt::format("{} — {}", message, note);
}

}  // namespace vossmark::tui
