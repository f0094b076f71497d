/*
 * Keeps the rows of the orders table and what is drawn from them. merge_order_rows takes each
 * incoming update by its key: it first asks backward_update whether the update would take the held
 * row backwards, then row_keeping_fills whether a recorded fill must survive, and only then
 * upserts into OrdersSeen. sorted_order_refs orders the rows newest first by time text, then by
 * first sight. closing_pnl walks that list oldest first and matches closing orders against opening
 * lots. The remaining functions build P&L, value and quote cells.
 */
#include "orders_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>

#include "debug_log.hpp"
#include "palette.hpp"
#include "screen_text.hpp"

namespace vossmark::tui {

std::optional<std::string_view> order_key_view(const Order& order) {
    // The chain id wins whenever it is set, even when empty: an order with an empty chain id gets
    // no key, whatever its order_id holds.
    const std::optional<std::string>& key = order.order_chain_id ? order.order_chain_id : order.order_id;
    if (!key || key->empty()) return std::nullopt;
    return std::string_view(*key);
}

std::optional<std::string> order_key(const Order& order) {
    auto key = order_key_view(order);
    if (!key) return std::nullopt;
    return std::string(*key);
}

bool is_final_status(std::string_view status) {
    // The match is exact and case-sensitive; both spellings of cancelled count.
    static constexpr std::array<std::string_view, 6> kFinal{"FILLED",   "COMPLETED", "CANCELLED",
                                                            "CANCELED", "REJECTED",  "EXPIRED"};
    return std::find(kFinal.begin(), kFinal.end(), status) != kFinal.end();
}

bool is_final_status(const std::optional<std::string>& status) {
    return status && is_final_status(std::string_view(*status));
}

// A final status counts unless final_status compares equal to false.
bool is_final_order(const Order& order) { return is_final_status(order.status) && order.final_status != false; }

std::optional<std::string> backward_update(const Order& held, const Order& incoming) {
    // When both sides carry a version, only the versions decide and the statuses are not looked
    // at. For example, held 7 and incoming 6 gives a reason, while incoming 7 gives none.
    if (held.version && incoming.version) {
        if (*incoming.version >= *held.version) return std::nullopt;
        return fmt::format("version {} is older than the held version {}", *incoming.version, *held.version);
    }
    // Without two versions, the only update rejected is a non-final one after a final one. For
    // example, held FILLED and incoming SUBMITTED gives "status SUBMITTED after the final status
    // FILLED".
    if (!is_final_order(held) || is_final_order(incoming)) return std::nullopt;
    return fmt::format("status {} after the final status {}", incoming.status ? *incoming.status : "(none)",
                       *held.status);
}

// Returns the row to store in place of the incoming one, or nullopt to store the incoming one as
// it is; `why` is written only when a row is returned.
std::optional<Order> row_keeping_fills(const Order& held, const Order& incoming, std::string& why) {
    const auto filled_of = [](const Order& order) {
        const double filled = order.filled_quantity.value_or(0.0);
        // A missing, non-finite or non-positive fill counts as 0, so a held row with no fill never
        // keeps anything.
        return std::isfinite(filled) && filled > 0.0 ? filled : 0.0;
    };
    const std::string status = incoming.status.value_or("(none)");
    // FILLED is sticky: any other status keeps the whole held row.
    if (held.status == "FILLED" && incoming.status != "FILLED") {
        why = fmt::format("status {} after FILLED: the row stays FILLED", status);
        return held;
    }
    const double held_filled = filled_of(held);
    // For example, held 30 filled and an incoming CANCELLED with 20 filled gives a CANCELLED row
    // that still shows 30 filled, with the held remaining quantity and average price.
    if (held_filled == 0.0 || filled_of(incoming) >= held_filled) return std::nullopt;
    why = fmt::format("status {} with {} filled after {} filled: the fill is kept", status,
                      incoming.filled_quantity ? decimal_text(*incoming.filled_quantity, 0) : std::string("none"),
                      decimal_text(held_filled, 0));
    Order row = incoming;
    row.filled_quantity = held.filled_quantity;
    row.remaining_quantity = held.remaining_quantity;
    row.average_price = held.average_price;
    return row;
}

// Transaction time first, then issue time; an order with neither gets the empty text, which sorts
// after every dated order when newest comes first.
std::string_view order_time_text(const Order& order) {
    if (order.transaction_time) return *order.transaction_time;
    if (order.issue_time) return *order.issue_time;
    return {};
}

// std::string_view compares through char_traits<char>, which orders bytes as
// unsigned values; a prefix is smaller than the longer text.
bool cmp_orders_newest_first(const Order& a, const Order& b) { return order_time_text(b) < order_time_text(a); }

bool cmp_orders_oldest_first(const Order& a, const Order& b) { return order_time_text(a) < order_time_text(b); }

// An update equal to the held order leaves revision_ unchanged, so readers of the revision see
// only real changes. Only a new key records a first sight.
void OrdersSeen::upsert(std::string_view key, const Order& order) {
    auto it = map_.find(std::string(key));
    if (it == map_.end()) {
        it = map_.emplace(std::string(key), order).first;
        saw(it->first);
    } else if (it->second == order) {
        return;
    } else {
        it->second = order;
    }
    ++revision_;
}

// The revision rises on every call, because the caller may write through the returned reference.
Order& OrdersSeen::operator[](const std::string& key) {
    ++revision_;
    auto [it, inserted] = map_.try_emplace(key);
    if (inserted) saw(key);
    return it->second;
}

void OrdersSeen::clear() {
    ++revision_;
    map_.clear();
    first_seen_.clear();
    ignored_.clear();
}

std::uint64_t OrdersSeen::first_seen(const std::string& key) const {
    auto it = first_seen_.find(key);
    return it == first_seen_.end() ? 0 : it->second;
}

// Returns true for the first ignored update of a key and for one that differs from the last noted,
// so a repeated identical update is logged once. The notes live until clear().
bool OrdersSeen::note_ignored(const std::string& key, const Order& update) {
    auto [it, inserted] = ignored_.try_emplace(key, update);
    if (inserted) return true;
    if (it->second == update) return false;
    it->second = update;
    return true;
}

// Orders without a key are skipped. An ignored backward update leaves the held row untouched.
void merge_order_rows(OrdersSeen& orders_seen, const std::vector<Order>& orders) {
    for (const Order& order : orders) {
        auto key = order_key_view(order);
        if (!key) continue;
        if (auto held = orders_seen.find(std::string(*key)); held != orders_seen.end()) {
            if (auto why = backward_update(held->second, order)) {
                // held->first is passed rather than the key view, because the view points into the
                // incoming order.
                if (orders_seen.note_ignored(held->first, order))
                    write_debug_line(fmt::format("order {} update ignored: {}", *key, *why));
                continue;
            }
            std::string why;
            if (std::optional<Order> row = row_keeping_fills(held->second, order, why)) {
                if (orders_seen.note_ignored(held->first, order))
                    write_debug_line(fmt::format("order {} update kept the fill: {}", *key, why));
                // The kept row, not the incoming order, is stored.
                orders_seen.upsert(*key, *row);
                continue;
            }
        }
        orders_seen.upsert(*key, order);
    }
}

// The pointers point into orders_seen and are valid only while it is unchanged.
std::vector<const Order*> sorted_order_refs(const OrdersSeen& orders_seen) {
    // Sort (time text, first sight, pointer) entries so the comparisons do
    // not chase the optional fields again. Among equal time texts the order
    // first seen later goes first: without times (IBKR), the newest order is
    // the one that came last, whatever its key says as text.
    struct Entry {
        std::string_view time;
        std::uint64_t seen;
        const Order* order;
    };
    std::vector<Entry> entries;
    entries.reserve(orders_seen.size());
    for (const auto& [key, order] : orders_seen)
        entries.push_back({order_time_text(order), orders_seen.first_seen(key), &order});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.time != b.time) return b.time < a.time;
        return b.seen < a.seen;
    });
    std::vector<const Order*> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) out.push_back(e.order);
    return out;
}

std::vector<Order> sorted_orders(const OrdersSeen& orders_seen) {
    std::vector<Order> out;
    out.reserve(orders_seen.size());
    for (const Order* order : sorted_order_refs(orders_seen)) out.push_back(*order);
    return out;
}

namespace {

// Only the first leg's position effect is read, even for orders with several legs.
std::optional<std::string_view> first_leg_effect(const Order& order) {
    if (!order.legs || order.legs->empty()) return std::nullopt;
    const auto& effect = order.legs->front().position_effect;
    if (!effect) return std::nullopt;
    return std::string_view(*effect);
}

// One opening fill still open: its average price and the quantity not yet matched.
struct Lot {
    double price;
    double quantity;
};

// The list sorted stably oldest first. The drawing hands over a list that is
// already newest first: reversed, with each run of equal time texts turned
// back, it is the stable sort's result in linear time. Any other list is
// sorted.
std::vector<const Order*> oldest_first(const std::vector<const Order*>& newest_first) {
    const std::size_t n = newest_first.size();
    std::vector<std::string_view> times;
    times.reserve(n);
    for (const Order* order : newest_first) times.push_back(order_time_text(*order));
    bool sorted = true;
    // The list counts as newest first when no time text is smaller than the one after it.
    for (std::size_t i = 1; i < n && sorted; ++i) sorted = !(times[i - 1] < times[i]);

    std::vector<const Order*> out(newest_first);
    if (!sorted) {
        std::stable_sort(out.begin(), out.end(),
                         [](const Order* a, const Order* b) { return cmp_orders_oldest_first(*a, *b); });
        return out;
    }
    // For example, [C, B1, B2, A] reversed gives [A, B2, B1, C], and turning back the run of Bs
    // gives [A, B1, B2, C], which matches what the stable sort would give.
    std::reverse(out.begin(), out.end());
    std::reverse(times.begin(), times.end());
    for (std::size_t start = 0; start < n;) {
        std::size_t end = start + 1;
        while (end < n && times[end] == times[start]) ++end;
        std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.begin() + static_cast<std::ptrdiff_t>(end));
        start = end;
    }
    return out;
}

}  // namespace

// Matches first in, first out per instrument. Only orders with a final status and an average price
// count, so a cancelled order that was partly filled counts too. The result is keyed by the
// closing order's key, and a later closing order with the same key overwrites an earlier one.
ClosingPnl closing_pnl(const std::vector<const Order*>& newest_first) {
    ClosingPnl result;
    const std::vector<const Order*> orders = oldest_first(newest_first);

    // One pass over the orders: every opening lot is queued, and the closing
    // orders that can be matched are noted in order, so that all lots are
    // collected before the first closing order is matched.
    struct Closing {
        std::string_view key;
        std::string_view instrument;
        double price;
        double quantity;
        bool buy;
    };
    std::vector<Closing> closings;
    // The string_view keys point into the orders themselves, which outlive this call.
    std::unordered_map<std::string_view, std::deque<Lot>> lots;
    for (const Order* order : orders) {
        auto effect = first_leg_effect(*order);
        if (!effect) continue;
        const bool opening = *effect == "OPENING";
        if (!opening && *effect != "CLOSING") continue;
        if (!order->average_price || !is_final_status(order->status)) continue;
        if (opening) {
            if (!order->filled_quantity) continue;
            const double filled = *order->filled_quantity;
            if (filled == 0.0 || std::isnan(filled)) continue;
            if (!order->instrument || order->instrument->empty()) continue;
            // The lot size is the absolute fill, so the fill's sign does not matter.
            lots[*order->instrument].push_back({*order->average_price, std::fabs(filled)});
        } else {
            const double quantity = std::fabs(order->filled_quantity.value_or(0.0));
            if (!(quantity > 0.0)) continue;
            auto key = order_key_view(*order);
            if (!key || !order->instrument) continue;
            closings.push_back(
                {*key, *order->instrument, *order->average_price, quantity, order->side && *order->side == "BUY"});
        }
    }
    // Without any lots, no closing order gets an entry.
    if (lots.empty()) return result;

    result.reserve(closings.size());
    for (const Closing& closing : closings) {
        auto it = lots.find(closing.instrument);
        // A closing order on an instrument without lots gets no entry.
        if (it == lots.end()) continue;
        std::deque<Lot>& queue = it->second;
        double remaining = closing.quantity;
        double pnl = 0.0;
        while (remaining > 0.0 && !queue.empty()) {
            Lot& front = queue.front();
            const double matched = std::min(remaining, front.quantity);
            // A buy closes a short, so it earns the lot price minus the closing price. For
            // example, a sell of 15 at 110 against lots of 10 at 100 and 10 at 105 gives 100 + 25
            // = 125, leaving 5 at 105.
            pnl += closing.buy ? (front.price - closing.price) * matched : (closing.price - front.price) * matched;
            front.quantity -= matched;
            remaining -= matched;
            // A remainder below 0.0001 is treated as used up, so rounding dust never blocks the
            // next lot.
            if (front.quantity < 0.0001) queue.pop_front();
        }
        // When the lots run out, only the matched part is counted.
        result[std::string(closing.key)] = pnl;
    }
    return result;
}

ClosingPnl closing_pnl(const std::vector<Order>& newest_first) {
    std::vector<const Order*> refs;
    refs.reserve(newest_first.size());
    for (const Order& order : newest_first) refs.push_back(&order);
    return closing_pnl(refs);
}

// Zero counts as a gain and is shown green.
PnlCell pnl_cell(std::optional<double> value) {
    if (!value || !is_shown_number(*value)) return {"--", ui::Color::DarkGray};
    return {decimal_text(*value, 2), *value >= 0.0 ? ui::Color::Green : ui::Color::Red};
}

std::string value_cell(std::optional<double> value) { return decimal_text(value, 2); }

// Only the prices present are shown, each followed by two spaces, so the spans end with trailing
// spaces.
void append_quote_spans(std::vector<ui::Span>& spans, const Quote& quote, ui::Style label_style) {
    if (quote.bid) {
        spans.emplace_back("Bid ", label_style);
        spans.emplace_back(decimal_text(*quote.bid, 2), palette::kUp);
        spans.emplace_back("  ");
    }
    if (quote.ask) {
        spans.emplace_back("Ask ", label_style);
        spans.emplace_back(decimal_text(*quote.ask, 2), palette::kDown);
        spans.emplace_back("  ");
    }
    if (quote.last) {
        spans.emplace_back("Last ", label_style);
        spans.emplace_back(decimal_text(*quote.last, 2), palette::kWhite);
        spans.emplace_back("  ");
    }
}

}  // namespace vossmark::tui
