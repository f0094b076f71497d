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

#include "records.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace vossmark::tui {

struct App;

using ClosingPnl = std::unordered_map<std::string, double>;

// App::orders_seen: order key → the latest state of that order, with a
// revision that counts every change, so that what is built from it (the
// sorted rows, their P&L, the selection's row) is built again only after a
// change, not every frame.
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
        map_.emplace(std::forward<Args>(args)...);
    }
    void clear();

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
    Map map_;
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

// transactionTime, else issueTime, else the empty text.
std::string_view order_time_text(const Order& order);

// Stable-sort comparators on the time text (byte order, a prefix sorts first).
bool cmp_orders_newest_first(const Order& a, const Order& b);
bool cmp_orders_oldest_first(const Order& a, const Order& b);

// Merges broker_state's orders into orders_seen (insert or replace by key;
// orders without a key are skipped; nothing is ever removed here).
void rebuild_order_rows(App& app);

// Forgets what was picked from the rows of another account or connection:
// orders_seen emptied, nothing selected in either table (a position of the
// same symbol in the new account is not the one the trader picked).
void forget_rows(App& app);

// The rows of orders_seen as the table shows them, built again only when
// orders_seen changed since the last call.
const OrderRows& order_rows(App& app);

// The order of the selected row of the orders table; none when no row is
// selected.
const Order* selected_order(App& app);

// Copies of every order of orders_seen, newest first. Orders with equal time
// texts keep the map's order, i.e. ascending order key, so every caller gets
// the same list for the same map.
std::vector<Order> sorted_orders(const OrdersSeen& orders_seen);

// The same list as sorted_orders, as pointers into the map (no copies); what
// order_rows builds its rows from.
std::vector<const Order*> sorted_order_refs(const OrdersSeen& orders_seen);

// order key → realised P&L of each finished closing order that met an
// instrument with opening lots. Takes the newest-first list.
ClosingPnl closing_pnl(const std::vector<const Order*>& newest_first);
ClosingPnl closing_pnl(const std::vector<Order>& newest_first);

// The value as held (held_number, at least two decimals), Green (≥ 0) or Red
// (< 0); absent, not a number, infinite or absurd: "--" DarkGray.
struct PnlCell {
    std::string text;
    ui::Color color;
};
PnlCell pnl_cell(std::optional<double> value);

// The value as held (held_number, at least two decimals); absent "--".
std::string value_cell(std::optional<double> value);

// The prices a quote has, each as its label in `label_style` ("Bid ", "Ask ",
// "Last "), the value as held (Green bold, Red bold, White) and two blanks.
void append_quote_spans(std::vector<ui::Span>& spans, const Quote& quote, ui::Style label_style);

}  // namespace vossmark::tui
