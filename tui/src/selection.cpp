/*
 * Keeps each table's selection pinned to what was picked and reads values off the picked rows.
 * select_order_row and select_position_row set a row number together with the identity behind it
 * (an order key, a position id) in the session's AccountView. keep_selections_on_rows later moves
 * the row number back onto that identity after the rows change. selected_order and
 * selected_position read by row number alone, so until keep_selections_on_rows has run after a
 * change, they may return whatever now sits on the old row number. The quote helpers read the
 * broker state's quote map, and the label helpers read the session's link.
 */
#include "selection.hpp"

#include <fmt/format.h>

#include <charconv>

#include "app.hpp"
#include "orders_view.hpp"
#include "screen_text.hpp"
#include "session.hpp"

namespace vossmark::tui {

// A uid that is present but empty gives an empty code, so the symbol is used instead of the
// positionKey's code.
std::string position_id(const Position& position) {
    std::string id = position_code_of(position);
    if (id.empty() && position.symbol) id = *position.symbol;
    return id;
}

// The selection is cleared before the checks, so every early return leaves nothing selected rather
// than a half-set selection. Storing rows.revision lets keep_order_selection skip its search until
// the rows are rebuilt.
void select_order_row(App& app, std::optional<std::size_t> row) {
    AccountView& view = app.session.view;
    const OrderRows& rows = order_rows(view);
    view.orders_table.selected.reset();
    view.selected_order_key.reset();
    if (!row || *row >= rows.newest_first.size()) return;
    auto key = order_key_view(*rows.newest_first[*row]);
    if (!key) return;  // rows are built from keyed orders only
    view.orders_table.selected = row;
    view.selected_order_key = std::string(*key);
    view.order_selection_revision = rows.revision;
}

// No revision is kept here, so keep_position_selection compares ids on every call.
void select_position_row(App& app, std::optional<std::size_t> row) {
    AccountView& view = app.session.view;
    const auto& positions = app.session.broker_state.positions;
    view.positions_table.selected.reset();
    view.selected_position_id.reset();
    if (!row || *row >= positions.size()) return;
    view.positions_table.selected = row;
    view.selected_position_id = position_id(positions[*row]);
}

// The bounds check stops a row number left over from a longer list from indexing past the rows.
const Order* selected_order(App& app) {
    const auto& rows = order_rows(app.session.view).newest_first;
    const auto& selected = app.session.view.orders_table.selected;
    return selected && *selected < rows.size() ? rows[*selected] : nullptr;
}

const Position* selected_position(const App& app) {
    const auto& positions = app.session.broker_state.positions;
    const auto& selected = app.session.view.positions_table.selected;
    return selected && *selected < positions.size() ? &positions[*selected] : nullptr;
}

// Any focus other than Orders reads the positions table.
std::optional<std::string> selected_symbol(App& app) {
    if (app.focus == Focus::Orders) {
        const Order* order = selected_order(app);
        return order ? order->instrument : std::nullopt;
    }
    const Position* position = selected_position(app);
    return position ? position->symbol : std::nullopt;
}

// Returns false when nothing is selected; only a selected row lacking a symbol counts.
bool highlighted_row_without_symbol(App& app) {
    const auto none = [](const std::optional<std::string>& symbol) { return !symbol || symbol->empty(); };
    if (app.focus == Focus::Orders) {
        const Order* order = selected_order(app);
        return order != nullptr && none(order->instrument);
    }
    const Position* position = selected_position(app);
    return position != nullptr && none(position->symbol);
}

namespace {

// Cases, in order: no row means no key; a row without a key adopts that row's order; an unchanged
// revision means the row still holds the key; otherwise the key is searched for. For example, key
// "42" on row 0, then a newer order arrives: the rows are rebuilt under a new revision, "42" is
// found on row 1, and the row becomes 1.
void keep_order_selection(App& app) {
    AccountView& view = app.session.view;
    const OrderRows& rows = order_rows(view);
    if (!view.orders_table.selected) {
        view.selected_order_key.reset();
        return;
    }
    if (!view.selected_order_key) {
        select_order_row(app, view.orders_table.selected);
        return;
    }
    if (view.order_selection_revision == rows.revision) return;
    // The revision is recorded before the search, so an order that has gone is not searched for
    // again under the same rows; the reset below also drops the key.
    view.order_selection_revision = rows.revision;
    for (std::size_t i = 0; i < rows.newest_first.size(); ++i) {
        if (order_key_view(*rows.newest_first[i]) == *view.selected_order_key) {
            view.orders_table.selected = i;
            return;
        }
    }
    select_order_row(app, std::nullopt);
}

void keep_position_selection(App& app) {
    AccountView& view = app.session.view;
    const auto& positions = app.session.broker_state.positions;
    if (!view.positions_table.selected) {
        view.selected_position_id.reset();
        return;
    }
    if (!view.selected_position_id) {
        select_position_row(app, view.positions_table.selected);
        return;
    }
    const std::size_t current = *view.positions_table.selected;
    // A position without any id can only be held by its row.
    if (view.selected_position_id->empty()) {
        if (current >= positions.size()) select_position_row(app, std::nullopt);
        return;
    }
    // The current row is checked first, so the common case of an unmoved position skips the scan.
    if (current < positions.size() && position_id(positions[current]) == *view.selected_position_id) return;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (position_id(positions[i]) == *view.selected_position_id) {
            view.positions_table.selected = i;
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

// Falls back to the last price only when the side's price is absent, not when it is zero;
// hotkey_price_refusal catches a zero.
std::optional<double> quote_price(const App& app, const std::string& symbol, bool buy) {
    const auto& quotes = app.session.broker_state.quotes;
    auto it = quotes.find(symbol);
    if (it == quotes.end()) return std::nullopt;
    const Quote& quote = it->second;
    std::optional<double> price = buy ? quote.ask : quote.bid;
    if (!price) price = quote.last;
    return price;
}

std::optional<double> hotkey_limit_price(const App& app, const std::string& symbol, bool buy,
                                         std::optional<double> offset) {
    const std::optional<double> base = quote_price(app, symbol, buy);
    if (!base) return std::nullopt;
    // An unset or absurd quote (a sentinel such as 1.797e308) is no price to
    // send an order at.
    const double price = *base + offset.value_or(0.0);
    if (!is_shown_number(price)) return std::nullopt;
    return price;
}

std::optional<std::string> hotkey_price_refusal(const App& app, const std::string& symbol, bool buy, double price) {
    const std::optional<double> base = quote_price(app, symbol, buy);
    // A NaN price also fails price > 0.0 and is refused. A missing base does not refuse a positive
    // price by itself.
    if (price > 0.0 && (!base || *base > 0.0)) return std::nullopt;
    // The side hotkey_limit_price took: the ask or the bid when quoted, else the last price.
    const auto& quotes = app.session.broker_state.quotes;
    const auto it = quotes.find(symbol);
    // quote_price returns only the value, so which field it took is worked out again here: the
    // side's field when present, else last.
    const bool side_quoted = it != quotes.end() && (buy ? it->second.ask : it->second.bid);
    const char* source = side_quoted ? (buy ? "ask" : "bid") : "last";
    return fmt::format("No order: the limit price would be {} ({} {})", decimal_text(price, 2), source,
                       decimal_text(base, 2));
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

const char* broker_label(BrokerType type) {
    switch (type) {
        case BrokerType::Dxtrade: return "dxTrade";
        case BrokerType::Ibkr: return "IBKR";
    }
    // Reached only for a value outside the two enumerators.
    return "";
}

std::optional<std::string> broker_without_quotes(const App& app) {
    const std::optional<Link>& link = app.session.link;
    if (!link || broker_view(*link).gives_quotes()) return std::nullopt;
    return std::string(broker_label(link->broker_type));
}

std::string missing_quote_text(const App& app, std::string_view otherwise) {
    if (auto broker = broker_without_quotes(app)) return fmt::format("no quotes from {} in this terminal", *broker);
    return std::string(otherwise);
}

std::string no_quote_text(const App& app, const std::string& symbol) {
    if (auto broker = broker_without_quotes(app))
        return fmt::format("No quotes from {} in this terminal: limit hotkeys need a quote", *broker);
    return fmt::format("No quote for {} — press r", symbol);
}

std::string quantity_debug_text(double quantity) {
    // Fixed notation of the largest double needs over 300 digits, so the buffer holds any finite
    // value; an error falls back to fmt's default form.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, quantity, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", quantity);
    return std::string(buf, end);
}

}  // namespace vossmark::tui
