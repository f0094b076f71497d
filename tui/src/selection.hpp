#pragma once
// The selections of the two tables: each holds on to what the trader picked
// (an order by its key, a position by its id), so that rows coming, going or
// moving never put the highlight, or a key's action, on another row. A key
// acts only on a selected row, and a selected row is drawn highlighted.
// Also what the keys, the actions and the drawing read off the selected rows
// and the quotes: the price by side and the labels of positions, back ends
// and quantities.

#include <cstddef>
#include <optional>
#include <string>

#include "config.hpp"
#include "records.hpp"

namespace vossmark::tui {

struct App;

// The id a position keeps from one snapshot to the next: its uid, else its
// position code, else its symbol; empty when it has none of them.
std::string position_id(const Position& position);

// Selects a row of the orders table (order_rows order) or of the positions
// table, or nothing; the selection then holds on to that row's order or
// position.
void select_order_row(App& app, std::optional<std::size_t> row);
void select_position_row(App& app, std::optional<std::size_t> row);

// The selected position; none when no row is selected.
const Position* selected_position(const App& app);

// The symbol of the focused table's selected row (an order's instrument, a
// position's symbol); none when nothing is selected there.
std::optional<std::string> selected_symbol(App& app);

// Puts each table's row number back on the order or position it holds on
// to; when that order or position is no longer listed, nothing is selected.
// A row number set without an order or position to hold on to takes the one
// on that row.
void keep_selections_on_rows(App& app);

// The symbol's quote price for a side: the ask when buying, the bid when
// selling, else the last price; none without a quote or without any of them.
// Taken as held: the callers decide what price they can use.
std::optional<double> quote_price(const App& app, const std::string& symbol, bool buy);

// A position's code for close_position: its uid, else its positionKey's
// positionCode, else the empty text.
std::string position_code_of(const Position& position);

// What names a position on the screen and in a close: its symbol (even
// empty), else its positionKey's positionCode; none without either.
std::optional<std::string> position_symbol(const Position& position);

// The back end's name as the screen shows it: "IBKR" or "dxTrade".
const char* broker_label(BrokerType type);

// A quantity in a status text or a hotkey label ("×2"): the value as held,
// without decimals it does not have.
std::string quantity_text(double quantity);

}  // namespace vossmark::tui
