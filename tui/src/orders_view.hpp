#pragma once
// The rows of the orders table: every order seen since the connect, keyed by
// order key, ordered newest first; the realised P&L of finished closing orders
// (first-in first-out against the opening fills of the same instrument); the
// cell texts of prices and P&L figures.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/records.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace vossmark::tui {

using ClosingPnl = std::unordered_map<std::string, double>;

// AccountView::orders_seen: order key → the latest state of that order, with a
// revision that counts every change, so that what is built from it (the
// sorted rows, their P&L, the selection's row) is built again only after a
// change, not every frame; and for each key when it was first seen, which
// orders the rows of equal time.
class OrdersSeen {
public:
    using Map = std::map<std::string, Order>;

    // Inserts or replaces; an order equal to the one held changes nothing.
    void upsert(std::string_view key, const Order& order);
    // Access for writing: counted as a change.
    Order& operator[](const std::string& key);
    template <class... Args>
    void emplace(Args&&... args) {
        ++revision_;
        auto [it, inserted] = map_.emplace(std::forward<Args>(args)...);
        if (inserted) saw(it->first);
    }
    void clear();

    // When the key was first seen since the last clear: a key seen later has
    // a higher number. Replacing its order keeps it.
    std::uint64_t first_seen(const std::string& key) const;

    // Notes an update of the key that was not taken; true unless this very
    // update was the last one noted for the key (the same list is merged
    // again after later events: it is reported once).
    bool note_ignored(const std::string& key, const Order& update);

    const Map& map() const { return map_; }
    Map::const_iterator begin() const { return map_.begin(); }
    Map::const_iterator end() const { return map_.end(); }
    Map::const_iterator find(const std::string& key) const { return map_.find(key); }
    const Order& at(const std::string& key) const { return map_.at(key); }
    std::size_t count(const std::string& key) const { return map_.count(key); }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    std::uint64_t revision() const { return revision_; }

private:
    void saw(const std::string& key) { first_seen_[key] = ++sightings_; }

    Map map_;
    std::unordered_map<std::string, std::uint64_t> first_seen_;
    std::unordered_map<std::string, Order> ignored_;  // the last update not taken, by key
    std::uint64_t sightings_ = 0;
    std::uint64_t revision_ = 0;
};

// The orders table's rows as last built: newest first, pointers into
// orders_seen, with the closing P&L, for one revision of orders_seen.
// A copy or a move starts empty: its pointers belong to the map it was built
// from.
struct OrderRows {
    std::optional<std::uint64_t> revision;
    std::vector<const Order*> newest_first;
    ClosingPnl pnl;

    OrderRows() = default;
    OrderRows(const OrderRows&) {}
    OrderRows(OrderRows&&) noexcept {}
    OrderRows& operator=(const OrderRows&) {
        clear();
        return *this;
    }
    OrderRows& operator=(OrderRows&&) noexcept {
        clear();
        return *this;
    }
    void clear() {
        revision.reset();
        newest_first.clear();
        pnl.clear();
    }
};

// The key of an order: its orderChainId when present (even empty), else its
// orderId; absent when that text is absent or empty.
std::optional<std::string> order_key(const Order& order);
// The same without a copy; the view points into the order.
std::optional<std::string_view> order_key_view(const Order& order);

// "FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED",
// compared exactly.
bool is_final_status(std::string_view status);
bool is_final_status(const std::optional<std::string>& status);

// Whether the order is done with: a final status, unless the broker says it
// is not (finalStatus false: IBKR's Inactive, shown REJECTED, is an order TWS
// holds and may still work). The rows, the cancel key and backward_update
// ask this.
bool is_final_order(const Order& order);

// Why `incoming` would take the order `held` (same key) backwards, or none
// when it may replace it: a version lower than the held one; where either
// has no version (IBKR orders carry none), an order that is not final after
// a final one (is_final_order). The one rule of the orders table and the
// order log.
std::optional<std::string> backward_update(const Order& held, const Order& incoming);

// The row an update that may replace the order held (backward_update says
// none) makes of it, when it is not the update as it came: a fill is never
// taken back. After FILLED the row stays as held, whatever status comes; an
// update that reports less filled than the held order (none, or a lower
// count: a replay, a proxy, a reconnect, an open order read without its
// status) keeps the held filled and remaining quantities and average price.
// None when the update is the row as it came; `why` then says nothing.
std::optional<Order> row_keeping_fills(const Order& held, const Order& incoming, std::string& why);

// transactionTime, else issueTime, else the empty text.
std::string_view order_time_text(const Order& order);

// Stable-sort comparators on the time text (byte order, a prefix sorts first).
bool cmp_orders_newest_first(const Order& a, const Order& b);
bool cmp_orders_oldest_first(const Order& a, const Order& b);

// Merges a list of orders into orders_seen in list order: insert or replace
// by key, except an update that would take the order held backwards
// (backward_update), and keeping the fills an update would take back
// (row_keeping_fills); one debug-log line says what was kept. Orders without
// a key are skipped; nothing is ever removed here.
void merge_order_rows(OrdersSeen& orders_seen, const std::vector<Order>& orders);

// Copies of every order of orders_seen, newest first. Among orders with equal
// time texts (IBKR orders have none) the one first seen later goes first, so
// every caller gets the same list for the same map.
std::vector<Order> sorted_orders(const OrdersSeen& orders_seen);

// The same list as sorted_orders, as pointers into the map (no copies); what
// order_rows builds its rows from.
std::vector<const Order*> sorted_order_refs(const OrdersSeen& orders_seen);

// order key → realised P&L of each finished closing order that met an
// instrument with opening lots. Takes the newest-first list.
ClosingPnl closing_pnl(const std::vector<const Order*>& newest_first);
ClosingPnl closing_pnl(const std::vector<Order>& newest_first);

// The value as held (decimal_text, at least two decimals), Green (≥ 0) or Red
// (< 0); absent, not a number, infinite or absurd: "--" DarkGray.
struct PnlCell {
    std::string text;
    ui::Color color;
};
PnlCell pnl_cell(std::optional<double> value);

// The value as held (decimal_text, at least two decimals); absent "--".
std::string value_cell(std::optional<double> value);

// The prices a quote has, each as its label in `label_style` ("Bid ", "Ask ",
// "Last "), the value as held (Green bold, Red bold, White) and two blanks.
void append_quote_spans(std::vector<ui::Span>& spans, const Quote& quote, ui::Style label_style);

}  // namespace vossmark::tui
