#pragma once
// The orders placed from this terminal, known by the id that place_order's
// answer names, so that one of them turning REJECTED is said on the status
// line with its reason instead of leaving "Sent: …" as the last word.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "records.hpp"

namespace vossmark::tui {

// The order id an answer of place_order names: "Order {id} submitted" (IBKR),
// or a JSON object whose orderId is a text or a number (DXtrade); else none.
std::optional<std::string> placed_order_id(std::string_view answer);

// Remembers the id the answer names, if any.
void note_placed_order(App& app, std::string_view answer);

// Called with the orders of one ORDERS event before it is applied: an order
// placed from this terminal whose status is "REJECTED" sets the status line to
// "Order {id} rejected: {reason}" ("Order {id} rejected" without a reason),
// once: the id is forgotten then.
void report_rejected_orders(App& app, const std::vector<Order>& orders);

}  // namespace vossmark::tui
