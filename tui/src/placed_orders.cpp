#include "placed_orders.hpp"

#include <fmt/format.h>

#include "debug_log.hpp"
#include "model/number_text.hpp"
#include "order_dialog.hpp"
#include "screen_text.hpp"

namespace vossmark::tui {

void note_sent_order(App& app, const SendResult& result) {
    if (!app.session.link) return;
    Link& link = *app.session.link;
    if (result.outcome != SendOutcome::Accepted && result.outcome != SendOutcome::Unknown) return;
    link.order_placed_here = true;
    if (result.outcome != SendOutcome::Accepted || !result.order_id || result.order_id->empty()) return;
    link.placed_order_ids.insert(*result.order_id);
    if (result.unreported) link.order_words[*result.order_id] = app.status_message;
}

namespace {

// "Order {id} {what}", and ": {reason}" when there is one.
std::string order_text(std::string_view id, std::string_view what, std::string_view reason) {
    return reason.empty() ? fmt::format("Order {} {}", one_line(id), what)
                          : fmt::format("Order {} {}: {}", one_line(id), what, one_line(reason));
}

// The status line says the text of the order; so does the order dialog's
// message while the dialog is open and the order is one it sent.
void say_of_order(App& app, const std::string& id, const std::string& text) {
    app.status_message = text;
    say_of_sent_order(app, id, text);
}

// The id an order is known by: its order id, else its chain id.
const std::optional<std::string>& id_of(const Order& order) {
    return order.order_id ? order.order_id : order.order_chain_id;
}

// What a state the broker reports says of an order after "Order {id} ":
// working (with the part filled), filled, cancelled (with the part filled
// and the reason). None for the states said elsewhere (rejected, inactive)
// and for those that leave earlier words standing (pending: a TWS that has
// lost IB reports the order it holds so).
std::optional<std::string> state_words(const Order& order) {
    if (!order.status) return std::nullopt;
    const double filled = order.filled_quantity.value_or(0.0);
    const std::string part = filled > 0.0 ? fmt::format(" — {} of {} filled", decimal_text(filled, 0),
                                                        decimal_text(order.quantity, 0))
                                          : std::string();
    if (*order.status == "WORKING") return "working" + part;
    if (*order.status == "FILLED") return std::string("filled");
    if (*order.status == "CANCELLED") return "cancelled" + part;
    return std::nullopt;
}

// An order whose last words were said only before what the broker now
// reports (sent before TWS reported it, held inactive, an update that could
// not be read): the status line and the dialog that still show those words
// say its state instead. Words since said of something else stay.
void follow_order_state(App& app, const Order& order) {
    Link& link = *app.session.link;
    const std::optional<std::string>& id = id_of(order);
    if (!id || order.unread_update) return;
    auto said = link.order_words.find(*id);
    if (said == link.order_words.end()) return;
    const std::optional<std::string> what = state_words(order);
    if (!what) return;
    const std::string text = order_text(*id, *what, order.reject_reason.value_or(""));
    if (text == said->second) return;
    if (app.status_message == said->second) app.status_message = text;
    follow_sent_order_words(app, *id, said->second, text);
    if (is_final_order(order)) link.order_words.erase(said);
    else said->second = text;
}

// A message about the order that the back end could not read: the debug log
// names it and why, the status line (and the dialog that sent the order) says
// to check the order, and the words of an order placed here follow its next
// state read.
void say_unread_update(App& app, const Order& order) {
    const std::optional<std::string>& id = id_of(order);
    if (!id) return;
    const std::string text = fmt::format("Order {}: {}", one_line(*id), one_line(order.unread_update->notice));
    write_debug_line(fmt::format("{} ({})", text, order.unread_update->detail));
    say_of_order(app, *id, text);
    Link& link = *app.session.link;
    if (link.placed_order_ids.count(*id) || link.order_words.count(*id)) link.order_words[*id] = text;
}

// An order placed here that turned REJECTED. A REJECTED the broker marks
// unfinished (TWS's Inactive): it still holds the order and may work it, so
// it is said inactive, not rejected, and its words follow what comes of it.
// A final one is said once: the id is forgotten, so a rejection pushed again
// says nothing; said without a reason, it is said once more when one comes.
void say_rejected(App& app, const Order& order) {
    Link& link = *app.session.link;
    const std::optional<std::string>& id = id_of(order);
    if (!id) return;
    const std::string reason = order.reject_reason.value_or("");
    if (!is_final_order(order)) {
        if (!link.placed_order_ids.count(*id)) return;
        const std::string text = order_text(*id, "inactive — the broker holds it and may still work it", reason);
        say_of_order(app, *id, text);
        link.order_words[*id] = text;
        return;
    }
    if (auto placed = link.placed_order_ids.find(*id); placed != link.placed_order_ids.end()) {
        link.placed_order_ids.erase(placed);
        if (reason.empty()) link.rejected_without_reason.insert(*id);
    } else if (reason.empty() || !link.rejected_without_reason.erase(*id)) {
        return;
    }
    link.order_words.erase(*id);
    say_of_order(app, *id, order_text(*id, "rejected", reason));
}

}  // namespace

void report_order_rejection(App& app, const OrderRejectionEvent& rejection) {
    if (!app.session.link || !app.session.link->order_placed_here) return;
    Link& link = *app.session.link;
    std::string id = rejection.code;
    if (!id.empty() && !link.placed_order_ids.count(id)) {
        for (const Order& order : app.session.broker_state.orders) {
            if (order.order_code == rejection.code && order.order_id && !order.order_id->empty()) {
                id = *order.order_id;
                break;
            }
        }
    }
    if (id.empty()) id = rejection.symbol;
    link.placed_order_ids.erase(id);
    link.rejected_without_reason.erase(id);
    link.order_words.erase(id);
    say_of_order(app, id, order_text(id, "rejected", rejection.reason));
}

void report_order_updates(App& app, const std::vector<Order>& orders) {
    if (!app.session.link) return;
    for (const Order& order : orders) {
        if (order.unread_update) say_unread_update(app, order);
        else if (order.status && *order.status == "REJECTED") say_rejected(app, order);
        else follow_order_state(app, order);
    }
}

}  // namespace vossmark::tui
