#include "selection.hpp"

#include "app.hpp"
#include "orders_view.hpp"
#include "screen_text.hpp"

namespace vossmark::tui {

std::string position_id(const Position& position) {
    std::string id = position_code_of(position);
    if (id.empty() && position.symbol) id = *position.symbol;
    return id;
}

void select_order_row(App& app, std::optional<std::size_t> row) {
    const OrderRows& rows = order_rows(app);
    app.orders_table.selected.reset();
    app.selected_order_key.reset();
    if (!row || *row >= rows.newest_first.size()) return;
    auto key = order_key_view(*rows.newest_first[*row]);
    if (!key) return;  // rows are built from keyed orders only
    app.orders_table.selected = row;
    app.selected_order_key = std::string(*key);
    app.order_selection_revision = rows.revision;
}

void select_position_row(App& app, std::optional<std::size_t> row) {
    const auto& positions = app.broker_state.positions;
    app.positions_table.selected.reset();
    app.selected_position_id.reset();
    if (!row || *row >= positions.size()) return;
    app.positions_table.selected = row;
    app.selected_position_id = position_id(positions[*row]);
}

const Position* selected_position(const App& app) {
    const auto& positions = app.broker_state.positions;
    const auto& selected = app.positions_table.selected;
    return selected && *selected < positions.size() ? &positions[*selected] : nullptr;
}

std::optional<std::string> selected_symbol(App& app) {
    if (app.focus == Focus::Orders) {
        const Order* order = selected_order(app);
        return order ? order->instrument : std::nullopt;
    }
    const Position* position = selected_position(app);
    return position ? position->symbol : std::nullopt;
}

namespace {

void keep_order_selection(App& app) {
    const OrderRows& rows = order_rows(app);
    if (!app.orders_table.selected) {
        app.selected_order_key.reset();
        return;
    }
    if (!app.selected_order_key) {
        select_order_row(app, app.orders_table.selected);
        return;
    }
    if (app.order_selection_revision == rows.revision) return;
    app.order_selection_revision = rows.revision;
    for (std::size_t i = 0; i < rows.newest_first.size(); ++i) {
        if (order_key_view(*rows.newest_first[i]) == *app.selected_order_key) {
            app.orders_table.selected = i;
            return;
        }
    }
    select_order_row(app, std::nullopt);
}

void keep_position_selection(App& app) {
    const auto& positions = app.broker_state.positions;
    if (!app.positions_table.selected) {
        app.selected_position_id.reset();
        return;
    }
    if (!app.selected_position_id) {
        select_position_row(app, app.positions_table.selected);
        return;
    }
    const std::size_t current = *app.positions_table.selected;
    // A position without any id can only be held by its row.
    if (app.selected_position_id->empty()) {
        if (current >= positions.size()) select_position_row(app, std::nullopt);
        return;
    }
    if (current < positions.size() && position_id(positions[current]) == *app.selected_position_id) return;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (position_id(positions[i]) == *app.selected_position_id) {
            app.positions_table.selected = i;
            return;
        }
    }
    select_position_row(app, std::nullopt);
}

}  // namespace

void keep_selections_on_rows(App& app) {
    keep_order_selection(app);
    keep_position_selection(app);
}

std::optional<double> quote_price(const App& app, const std::string& symbol, bool buy) {
    auto it = app.broker_state.quotes.find(symbol);
    if (it == app.broker_state.quotes.end()) return std::nullopt;
    const Quote& quote = it->second;
    std::optional<double> price = buy ? quote.ask : quote.bid;
    if (!price) price = quote.last;
    return price;
}

std::string position_code_of(const Position& position) {
    if (position.uid) return *position.uid;
    if (position.position_key && position.position_key->position_code) return *position.position_key->position_code;
    return std::string();
}

std::optional<std::string> position_symbol(const Position& position) {
    if (position.symbol) return position.symbol;
    if (position.position_key) return position.position_key->position_code;
    return std::nullopt;
}

const char* broker_label(BrokerType type) { return type == BrokerType::Ibkr ? "IBKR" : "dxTrade"; }

std::string quantity_text(double quantity) { return held_number(quantity, 0); }

}  // namespace vossmark::tui
