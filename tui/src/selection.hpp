#pragma once
// The selections of the two tables: each holds on to what the trader picked
// (an order by its key, a position by its id), so that rows coming, going or
// moving never put the highlight, or a key's action, on another row. A key
// acts only on a selected row, and a selected row is drawn highlighted.
// Also what the keys, the actions and the drawing read off the selected rows
// and the quotes: the price by side, the hotkeys' limit price, and the
// labels of positions, back ends and quantities.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/records.hpp"
#include "settings/config.hpp"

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

// The order of the selected row of the orders table; none when no row is
// selected.
const Order* selected_order(App& app);

// The selected position; none when no row is selected.
const Position* selected_position(const App& app);

// The symbol of the focused table's selected row (an order's instrument, a
// position's symbol); none when nothing is selected there.
std::optional<std::string> selected_symbol(App& app);

// Whether the focused table's highlighted row has no symbol: a position
// that carries only a code, an order without an instrument (an empty text
// is none). No symbol is active then, and a hotkey, b and s trade nothing
// from it (kNoSymbolOnRow): never the symbol of a row highlighted before.
bool highlighted_row_without_symbol(App& app);
inline constexpr const char* kNoSymbolOnRow = "No symbol on the highlighted row — select a row with a symbol (↑↓)";

// Puts each table's row number back on the order or position it holds on
// to; when that order or position is no longer listed, nothing is selected.
// A row number set without an order or position to hold on to takes the one
// on that row.
void keep_selections_on_rows(App& app);

// The symbol's quote price for a side: the ask when buying, the bid when
// selling, else the last price; none without a quote or without any of them.
// Taken as held: the callers decide what price they can use.
std::optional<double> quote_price(const App& app, const std::string& symbol, bool buy);

// The quote's ask (buying) or bid (selling), else its last price, plus the
// offset (0 when absent): the limit price of a hotkey's order. Absent without
// a quote or without either price, and when the result is not a number,
// infinite or absurd.
std::optional<double> hotkey_limit_price(const App& app, const std::string& symbol, bool buy,
                                         std::optional<double> offset);

// Why a hotkey sends no order at `price` (from hotkey_limit_price): the price,
// or the quote price it was taken from (the ask, the bid or the last price,
// as for hotkey_limit_price), is zero or below, as an empty book quotes it.
// "No order: the limit price would be 0.05 (bid 0.00)"; none when the price
// may be sent.
std::optional<std::string> hotkey_price_refusal(const App& app, const std::string& symbol, bool buy, double price);

// A position's code for close_position: its uid, else its positionKey's
// positionCode, else the empty text.
std::string position_code_of(const Position& position);

// What names a position on the screen and in a close: its symbol (even
// empty), else its positionKey's positionCode; none without either.
std::optional<std::string> position_symbol(const Position& position);

// The back end's name as the screen shows it: "IBKR" or "dxTrade".
const char* broker_label(BrokerType type);

// The back end's name ("IBKR") when the broker held gives this terminal no
// quotes at all; none while it gives quotes or no broker is held.
std::optional<std::string> broker_without_quotes(const App& app);

// What the quote line and the order dialog show for a symbol without a quote:
// "no quotes from IBKR in this terminal" where no quote will ever come, else
// `otherwise` ("no quote", "no quote yet").
std::string missing_quote_text(const App& app, std::string_view otherwise);

// What a hotkey that needs a quote says without one: "No quote for AAPL —
// press r" (r asks for the quotes again), or, where no quote will ever come,
// "No quotes from IBKR in this terminal: limit hotkeys need a quote".
std::string no_quote_text(const App& app, const std::string& symbol);

// A quantity in the debug log ("x{}" of a hotkey's line): the shortest
// decimal text that reads back as the same double, without exponent.
std::string quantity_debug_text(double quantity);

}  // namespace vossmark::tui
