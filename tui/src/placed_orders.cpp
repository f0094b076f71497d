#include "placed_orders.hpp"

#include <fmt/format.h>

#include "screen_text.hpp"

namespace vossmark::tui {

void note_sent_order(App& app, const SendResult& result) {
    if (!app.session.link) return;
    Link& link = *app.session.link;
    if (result.outcome != SendOutcome::Accepted && result.outcome != SendOutcome::Unknown) return;
    link.order_placed_here = true;
    if (result.outcome == SendOutcome::Accepted && result.order_id && !result.order_id->empty())
        link.placed_order_ids.insert(*result.order_id);
}

namespace {

// "Order {id} {what}", and ": {reason}" when there is one.
std::string order_text(std::string_view id, std::string_view what, std::string_view reason) {
    return reason.empty() ? fmt::format("Order {} {}", one_line(id), what)
                          : fmt::format("Order {} {}: {}", one_line(id), what, one_line(reason));
}

// The status line says what became of the order; so does the order dialog's
// message while the dialog is open and the order is one it sent.
void say_of_order(App& app, const std::string& id, std::string_view what, std::string_view reason) {
    app.status_message = order_text(id, what, reason);
    if (app.mode == AppMode::OrderEntry && app.order_form.sent_order_ids.count(id))
        app.order_form.message = app.status_message;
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
    say_of_order(app, id, "rejected", rejection.reason);
}

void report_rejected_orders(App& app, const std::vector<Order>& orders) {
    if (!app.session.link) return;
    Link& link = *app.session.link;
    if (link.placed_order_ids.empty() && link.rejected_without_reason.empty()) return;
    for (const Order& order : orders) {
        if (!order.status || *order.status != "REJECTED") continue;
        const std::optional<std::string>& id = order.order_id ? order.order_id : order.order_chain_id;
        if (!id) continue;
        const std::string reason = order.reject_reason.value_or("");
        // REJECTED that the broker marks unfinished (TWS's Inactive): it still
        // holds the order and may work it, so it is not said rejected, and a
        // refusal that ends it later is still said.
        if (!is_final_order(order)) {
            if (link.placed_order_ids.count(*id))
                say_of_order(app, *id, "inactive — the broker holds it and may still work it", reason);
            continue;
        }
        // Said once: the id is forgotten, so a rejection pushed again says
        // nothing; said without a reason, it is said once more when one comes.
        if (auto placed = link.placed_order_ids.find(*id); placed != link.placed_order_ids.end()) {
            link.placed_order_ids.erase(placed);
            if (reason.empty()) link.rejected_without_reason.insert(*id);
        } else if (reason.empty() || !link.rejected_without_reason.erase(*id)) {
            continue;
        }
        say_of_order(app, *id, "rejected", reason);
    }
}

}  // namespace vossmark::tui
