#pragma once
// Shared helpers of the drawing tests: orders built field by field, an App
// rendered into a Buffer of a fixed size, and cell/row lookups.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app.hpp"
#include "draw.hpp"
#include "model/broker.hpp"
#include "ui/buffer.hpp"

namespace vossmark::tui::testing {

// An order with the fields the orders table reads.
struct OrderFields {
    std::optional<std::string> chain_id{};
    std::optional<std::string> order_id{};
    std::optional<std::string> instrument{};
    std::optional<std::string> side{};
    std::optional<std::string> status{};
    std::optional<std::string> time{};  // transactionTime
    std::optional<double> quantity{};
    std::optional<double> average_price{};
    std::optional<double> filled{};
    std::optional<std::string> effect{};  // positionEffect of the only leg
    std::optional<std::string> type = "LIMIT";
    std::optional<double> limit_price{};
};

inline Order make_order(const OrderFields& s) {
    Order o;
    o.order_chain_id = s.chain_id;
    o.order_id = s.order_id;
    o.instrument = s.instrument;
    o.side = s.side;
    o.status = s.status;
    o.transaction_time = s.time;
    o.quantity = s.quantity;
    o.average_price = s.average_price;
    o.filled_quantity = s.filled;
    o.type = s.type;
    o.limit_price = s.limit_price;
    if (s.effect) {
        OrderLeg leg;
        leg.position_effect = s.effect;
        o.legs = std::vector<OrderLeg>{leg};
    }
    return o;
}

// A broker that is never called by the drawing; only its presence matters.
class IdleBroker : public Broker {
public:
    SendResult place_order(const OrderRequest&) override { return SendResult::accepted(""); }
    SendResult cancel_order(const std::string&, const std::string&) override { return SendResult::accepted(""); }
    SendResult close_position(const std::string&, const std::string&) override { return SendResult::accepted(""); }
    BrokerResult<std::vector<SymbolMatch>> search_symbols(const std::string&) override {
        return std::vector<SymbolMatch>{};
    }
    BrokerResult<Instrument> get_instrument(const std::string&) override { return Instrument{}; }
    BrokerResult<void> switch_account(const std::string&) override { return {}; }
    BrokerResult<void> subscribe_quotes(const std::vector<std::string>&) override { return {}; }
    BrokerResult<void> subscribe_depth(const std::vector<std::string>&, const std::vector<std::string>&) override {
        return {};
    }
    BrokerResult<void> subscribe_time_and_sales(const std::vector<std::string>&,
                                                const std::vector<std::string>&) override {
        return {};
    }
    BrokerResult<std::vector<Position>> get_positions() override { return std::vector<Position>{}; }
    BrokerResult<std::vector<Order>> get_orders() override { return std::vector<Order>{}; }
    std::string broker_name() const override { return "dxtrade"; }
    BrokerResult<void> request_order_history(std::int64_t, std::int64_t) override { return {}; }
    BrokerResult<void> short_locate_issue(const std::string&, std::int64_t) override { return {}; }
    BrokerResult<void> short_locate_accept(const std::string&) override { return {}; }
    BrokerResult<void> short_locate_decline(const std::string&) override { return {}; }
    void disconnect() override {}
};

inline void connect(App& app, std::string name = "dxtrade") {
    app.session.link = Link{.broker = std::make_shared<IdleBroker>(), .broker_name = std::move(name)};
}

inline Account account(std::string id, std::optional<std::string> code, std::optional<bool> paper) {
    Account a;
    a.id = std::move(id);
    a.account_code = std::move(code);
    a.paper_money = paper;
    return a;
}

inline void add_seen(App& app, const Order& order) {
    std::string key = order.order_chain_id ? *order.order_chain_id : order.order_id.value_or("");
    app.session.view.orders_seen[key] = order;
}

inline ui::Buffer render(App& app, int width, int height) {
    ui::Buffer buf(ui::Rect{0, 0, width, height});
    draw(buf, buf.area(), app);
    return buf;
}

// Column of the first occurrence of `needle` in row y (counted in cells; the
// rows of these tests hold no wide characters), or -1.
inline int find_in_row(const ui::Buffer& buf, int y, std::string_view needle) {
    const std::string row = buf.row_text(y);
    std::size_t pos = row.find(needle);
    if (pos == std::string::npos) return -1;
    // Count characters before pos (box-drawing glyphs are several bytes).
    int col = 0;
    for (std::size_t i = 0; i < pos; ++i)
        if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++col;
    return col;
}

// First row whose text contains `needle`, or -1.
inline int find_row(const ui::Buffer& buf, std::string_view needle) {
    for (int y = 0; y < buf.area().height; ++y)
        if (buf.row_text(y).find(needle) != std::string::npos) return y;
    return -1;
}

// The text of `n` cells of row y from column x (fewer at the right edge).
inline std::string cells(const ui::Buffer& buf, int x, int y, int n) {
    std::string out;
    for (int i = x; i < x + n && i < buf.area().right(); ++i) out += buf.at(i, y).symbol;
    return out;
}

// Trailing blanks removed.
inline std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

inline ui::Style style_at(const ui::Buffer& buf, int x, int y) { return buf.at(x, y).style(); }

inline ui::Style st(ui::Color fg, std::optional<ui::Color> bg = std::nullopt, bool bold = false) {
    return ui::Style{fg, bg.value_or(ui::Color::Reset), bold};
}

}  // namespace vossmark::tui::testing
