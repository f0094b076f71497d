#pragma once
// The orders placed from this terminal, known by the id the broker gave them
// (SendResult::order_id), so that one of them turning REJECTED is said on the
// status line with its reason instead of leaving "Sent: …" as the last word;
// while the order dialog is open, a rejection of an order it sent is said in
// its message too.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "model/events.hpp"
#include "model/records.hpp"
#include "model/send_result.hpp"

namespace vossmark::tui {

// The result of an order sent from this terminal: an accepted order is
// remembered by the id the broker gave it, if any; an accepted one and one
// whose outcome is unknown (the broker may hold it) make a later rejection
// news on this connection.
void note_sent_order(App& app, const SendResult& result);

// Called with the orders of one ORDERS event before it is applied: an order
// placed from this terminal whose status is "REJECTED" sets the status line to
// "Order {id} rejected: {reason}" ("Order {id} rejected" without a reason),
// once: the id is forgotten then. A rejection said without a reason is said
// once more, with it, when a later REJECTED of the order brings one.
void report_rejected_orders(App& app, const std::vector<Order>& orders);

// Called with an ORDER_REJECTION (DXtrade: an order the server refused,
// which may never reach the orders list) before it is applied. Once an order
// has been placed from this terminal (a rejection replayed at the connect is
// not news), it sets the status line to "Order {id} rejected: {reason}": the
// id of the placed order the code names (as its id or as the order code of a
// listed order), else the code, else the symbol. The placed order's id is
// forgotten then, so its REJECTED status in a later ORDERS says nothing again.
void report_order_rejection(App& app, const OrderRejectionEvent& rejection);

}  // namespace vossmark::tui
