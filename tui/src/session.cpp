/*
 * Guards actions that need a live link, caches the order table's rows by the revision of
 * orders_seen, and folds broker state orders into the view.
 */
#include "session.hpp"

namespace vossmark::tui {

bool refuse_unconnected(const Session& session, std::string& message) {
    if (session.link) return false;
    message = kNotConnected;
    return true;
}

const OrderRows& order_rows(AccountView& view) {
    OrderRows& rows = view.order_rows;
    // Rows are rebuilt only when orders_seen's revision moved, so unchanged frames reuse the
    // sorted list and its closing P&L.
    if (rows.revision != view.orders_seen.revision()) {
        rows.newest_first = sorted_order_refs(view.orders_seen);
        rows.pnl = closing_pnl(rows.newest_first);
        rows.revision = view.orders_seen.revision();
    }
    return rows;
}

void merge_state_orders(Session& session) { merge_order_rows(session.view.orders_seen, session.broker_state.orders); }

}  // namespace vossmark::tui
