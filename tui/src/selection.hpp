#pragma once
// The selections of the two tables: each holds on to what the trader picked
// (an order by its key, a position by its id), so that rows coming, going or
// moving never put the highlight, or a key's action, on another row. A key
// acts only on a selected row, and a selected row is drawn highlighted.

#include <cstddef>
#include <optional>
#include <string>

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

}  // namespace vossmark::tui
