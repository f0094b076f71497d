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
    if (result.unreported) link.order_words[*result.order_id] = {app.status_message, true};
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

// What the row of an order says of it after "Order {id} ": working (with
// the part filled), filled, cancelled (with the part filled), a cancel not
// confirmed, pending. None for the states said elsewhere (rejected,
// inactive), for a pending state after words it leaves standing (a TWS that
// has lost IB reports the order it holds so) and for other states.
std::optional<std::string> state_words(const Order& order, bool pending_leaves_words) {
    if (!order.status) return std::nullopt;
    const double filled = order.filled_quantity.value_or(0.0);
    const std::string part = filled > 0.0 ? fmt::format(" — {} of {} filled", decimal_text(filled, 0),
                                                        decimal_text(order.quantity, 0))
                                          : std::string();
    const std::string& status = *order.status;
    if (status == "WORKING") return "working" + part;
    if (status == "FILLED") return std::string("filled");
    // A CANCELLED the broker marks unfinished (TWS's ApiCancelled): the
    // cancel was asked for, and the order may still fill.
    if (status == "CANCELLED") return (is_final_order(order) ? "cancelled" : "cancel requested, not confirmed") + part;
    if (status == "PENDING" && !pending_leaves_words) return "pending" + part;
    return std::nullopt;
}

// Whether the status line or the order dialog shows the words.
bool words_shown(const App& app, const std::string& id, const std::string& words) {
    return status_says(app, words) || order_dialog_says(app, id, words);
}

// An order whose words follow its row: the status line and the dialog that
// still show the words said of it last say what its row shows now. Words
// since said of something else stay.
void follow_order_state(App& app, const std::string& id, const Order& order) {
    Link& link = *app.session.link;
    auto said = link.order_words.find(id);
    if (said == link.order_words.end()) return;
    const std::optional<std::string> what = state_words(order, said->second.stand_while_pending);
    if (!what) return;
    const std::string text = order_text(id, *what, order.reject_reason.value_or(""));
    if (text == said->second.text) return;
    replace_status_words(app, said->second.text, text);
    follow_sent_order_words(app, id, said->second.text, text);
    said->second = {text, false};
}

// A message about the order that the back end could not read: the debug log
// names it and why, the status line (and the dialog that sent the order) says
// to check the order, and the words of an order placed here follow its row
// once read again.
void say_unread_update(App& app, const Order& order) {
    const std::optional<std::string>& id = id_of(order);
    if (!id) return;
    const std::string text = fmt::format("Order {}: {}", one_line(*id), one_line(order.unread_update->notice));
    write_debug_line(fmt::format("{} ({})", text, order.unread_update->detail));
    say_of_order(app, *id, text);
    Link& link = *app.session.link;
    if (link.placed_order_ids.count(*id) || link.order_words.count(*id)) link.order_words[*id] = {text, true};
}

// An order placed here whose row is REJECTED. A REJECTED the broker marks
// unfinished (TWS's Inactive): it still holds the order and may work it, so
// it is said inactive, not rejected, and its words follow what comes of it.
// A final one is said once: the id is forgotten, so a rejection pushed again
// says nothing; said without a reason, it is said once more when one comes.
// Its words follow the row from then on, as any order's.
void say_rejected(App& app, const std::string& id, const Order& order) {
    Link& link = *app.session.link;
    const std::string reason = order.reject_reason.value_or("");
    if (!is_final_order(order)) {
        if (!link.placed_order_ids.count(id)) return;
        const std::string text = order_text(id, "inactive — the broker holds it and may still work it", reason);
        say_of_order(app, id, text);
        link.order_words[id] = {text, true};
        return;
    }
    if (auto placed = link.placed_order_ids.find(id); placed != link.placed_order_ids.end()) {
        link.placed_order_ids.erase(placed);
        if (reason.empty()) link.rejected_without_reason.insert(id);
    } else if (reason.empty() || !link.rejected_without_reason.erase(id)) {
        return;
    }
    const std::string text = order_text(id, "rejected", reason);
    say_of_order(app, id, text);
    link.order_words[id] = {text, false};
}

// Forgets the words that neither the status line nor the order dialog shows
// any more: nothing follows them.
void forget_unshown_words(App& app) {
    std::erase_if(app.session.link->order_words,
                  [&](const auto& entry) { return !words_shown(app, entry.first, entry.second.text); });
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

std::vector<OrderToFollow> report_order_updates(App& app, const std::vector<Order>& orders) {
    std::vector<OrderToFollow> to_follow;
    if (!app.session.link) return to_follow;
    const Link& link = *app.session.link;
    for (const Order& order : orders) {
        if (order.unread_update) {
            say_unread_update(app, order);
            continue;
        }
        // Words that follow the order, or a rejection of one placed here
        // (said once its row is REJECTED too).
        const std::optional<std::string>& id = id_of(order);
        if (!id) continue;
        const bool rejection = order.status == "REJECTED" &&
                               (link.placed_order_ids.count(*id) || link.rejected_without_reason.count(*id));
        if (rejection || link.order_words.count(*id)) to_follow.push_back({*id, order_key(order), order});
    }
    return to_follow;
}

void follow_order_rows(App& app, const std::vector<OrderToFollow>& orders) {
    if (!app.session.link) return;
    const OrdersSeen& rows = app.session.view.orders_seen;
    for (const OrderToFollow& followed : orders) {
        auto row = followed.key ? rows.find(*followed.key) : rows.end();
        const Order& order = row != rows.end() ? row->second : followed.update;
        // A row marked unread: what was said of it stands until it is read again.
        if (order.unread_update) continue;
        if (order.status && *order.status == "REJECTED") say_rejected(app, followed.id, order);
        else follow_order_state(app, followed.id, order);
    }
    forget_unshown_words(app);
}

}  // namespace vossmark::tui
