#pragma once
// The orders placed from this terminal, known by the id the broker gave them
// (SendResult::order_id), so that what becomes of one is said on the status
// line instead of leaving the send's words as the last word: a rejection,
// with its reason; and, for an order the broker answered for before
// reporting it (SendResult::unreported), or said held inactive, rejected or
// unread, every later change of its row, in place of the words said before
// wherever they still stand. While the order dialog is open, what is said of
// an order it sent is said in its message too. A message about an order that
// the back end could not read is said for every order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "model/events.hpp"
#include "model/records.hpp"
#include "model/send_result.hpp"

namespace vossmark::tui {

// The result of an order sent from this terminal, once the status line says
// it: an accepted order is remembered by the id the broker gave it, if any
// (with the status line's words, when the broker has not reported it yet);
// an accepted one and one whose outcome is unknown (the broker may hold it)
// make a later rejection news on this connection.
void note_sent_order(App& app, const SendResult& result);

// An order of an ORDERS event whose words may follow its row: the id it is
// known by, its row's key and the update as it came (for an order that has
// no row).
struct OrderToFollow {
    std::string id;
    std::optional<std::string> key;
    Order update;
};

// Called with the orders of one ORDERS event before it is applied: each
// marked unread_update is said, "Order {id}: {notice}" on the status line,
// the detail in the debug log. Returns the others whose words may follow
// their rows (with words that follow, or REJECTED and placed from this
// terminal), for follow_order_rows once the event is merged into the rows.
std::vector<OrderToFollow> report_order_updates(App& app, const std::vector<Order>& orders);

// Called once an ORDERS event is merged into the rows, with what
// report_order_updates returned: the words said of each order follow its
// row (the update itself when it has none), wherever they still stand:
//   - placed from this terminal and REJECTED: "Order {id} rejected:
//     {reason}" ("Order {id} rejected" without a reason), once: the id is
//     forgotten then; a rejection said without a reason is said once more,
//     with it, when a later REJECTED of the order brings one. A REJECTED the
//     broker marks unfinished (TWS's Inactive) is said "Order {id} inactive —
//     the broker holds it and may still work it" instead;
//   - one whose words follow its row: "Order {id} working" ("… — 1 of 3
//     filled"), "… filled", "… cancelled", "… cancel requested, not
//     confirmed" (a CANCELLED the broker marks unfinished: TWS's
//     ApiCancelled) or "… pending" (except after the send's words, held
//     inactive and unread ones, which a pending state leaves standing), also
//     after its first final status, so that the words and the row never
//     disagree.
// Words that the status line and the order dialog no longer show are
// forgotten.
void follow_order_rows(App& app, const std::vector<OrderToFollow>& orders);

// Called with an ORDER_REJECTION (DXtrade: an order the server refused,
// which may never reach the orders list) before it is applied. Once an order
// has been placed from this terminal (a rejection replayed at the connect is
// not news), it sets the status line to "Order {id} rejected: {reason}": the
// id of the placed order the code names (as its id or as the order code of a
// listed order), else the code, else the symbol. The placed order's id is
// forgotten then, so its REJECTED status in a later ORDERS says nothing again.
void report_order_rejection(App& app, const OrderRejectionEvent& rejection);

}  // namespace vossmark::tui
