#pragma once
// What the terminal holds of one broker connection, in one record, so that
// each way a connection begins or ends resets what it should in one
// assignment and no piece of an earlier connection or account stays behind:
//   - a disconnect empties the session (App::session = {});
//   - a lost connection ends its link and keeps the rest on screen
//     (Session::link.reset());
//   - a connect that brings a connection replaces the session with that
//     connection's (without a link when its event stream does not start);
//   - another account coming on screen (a switch, or the server moving the
//     session) empties the account's view (Session::view = {}).
// Only the main thread touches it.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "model/broker.hpp"
#include "model/channel.hpp"
#include "model/events.hpp"
#include "model/state.hpp"
#include "order_log.hpp"
#include "orders_view.hpp"
#include "settings/config.hpp"
#include "ui/widgets.hpp"

namespace vossmark::tui {

// Selected row (optional index) and scroll offset of one table.
using TableState = ui::TableState;

// The rows and selections of the account on screen. The selections hold on
// to what the trader picked (the selected order's key, the selected
// position's id: position_id) when rows come, go or move; the tables' row
// numbers follow them each frame.
struct AccountView {
    OrdersSeen orders_seen;      // by order key, since the connect or the account came on screen
    OrderRows order_rows;        // orders_seen's rows as last built (order_rows())
    TableState positions_table;  // indexes Session::broker_state.positions
    TableState orders_table;     // indexes order_rows(view).newest_first
    std::optional<std::string> selected_order_key;
    std::optional<std::string> selected_position_id;
    // The orders_seen revision the orders selection was last placed for.
    std::optional<std::uint64_t> order_selection_revision;
};

// A connect under way on its own thread: the receiving end of its one
// result, the back end it connects to (its configuration copy's broker
// type), which names what ended should the connection it makes be lost, and
// the account the screen showed when it started (a log-in again after the
// session expired or the connection was lost), so that another account
// coming is said; none for a first connect.
struct ConnectAttempt {
    Receiver<ConnectResult> outcome = {};
    BrokerType broker_type = BrokerType::Dxtrade;
    std::optional<Account> account_before = std::nullopt;
};

// Words on the status line of a request the broker answered and reports the
// outcome of only later (an account switch, a cancel, a close), which give
// way to that outcome where they still stand (outcome_words).
struct AwaitedOutcome {
    enum class Kind { Switch, Cancel, Close };
    Kind kind = Kind::Switch;
    std::string subject = {};  // the account switched to, the order's key, the position's id (position_id)
    std::string label = {};    // how the words name it: the account, the order, the symbol
    // The account on screen when the request was made; another one coming
    // on screen ends the wait (its rows are not the ones the request named).
    std::optional<std::string> account = std::nullopt;
    std::string words = {};  // what the status line said of it last
    // When what the broker still shows is said, if the outcome has not come.
    std::chrono::steady_clock::time_point deadline = {};
    bool late = false;  // what the broker still shows has been said
};

// The words said last of an order whose words follow its row.
struct OrderWords {
    std::string text;
    // Words a pending state leaves standing (the send's, held inactive, an
    // update not read): they say nothing the pending state takes back.
    bool stand_while_pending = false;
};

// The live link to the broker, from a connect whose event stream started
// until the disconnect or the end of that stream: the broker and what only a
// live broker has.
struct Link {
    BrokerHandle broker = {};  // never null while the link is held
    Receiver<BrokerEvent> events = {};
    std::string broker_name = {};  // as the broker names itself (the header, "Connected to {}")
    BrokerType broker_type = BrokerType::Dxtrade;
    // The broker's link warning as the last frame read it ("TWS not
    // answering"); empty while it answers.
    std::string warning = {};
    // Orders placed from this terminal, by the id the broker gave
    // (placed_orders).
    std::set<std::string> placed_order_ids = {};
    bool order_placed_here = false;  // an order was placed from this terminal on this link
    // Orders placed here said rejected before the broker gave the reason
    // (TWS may report an order Inactive before the notice that says why).
    std::set<std::string> rejected_without_reason = {};
    // Orders whose words follow their rows (sent before the broker reported
    // them, said inactive, rejected or unread, and every state said of them
    // since), by id, while the status line or the order dialog still shows
    // those words (placed_orders).
    std::map<std::string, OrderWords> order_words = {};
    // The broker said its session with the server is over (it answered as
    // to no session): the header says so, and c logs in again.
    bool session_expired = false;
    // The symbols whose quote subscription the broker took on this link
    // (quote_subscription): b and s need not subscribe one again while its
    // quote is held.
    std::set<std::string> quote_symbols = {};
    // The status line's words of a switch, cancel or close the broker
    // answered, until its outcome is said or other words replace them.
    std::optional<AwaitedOutcome> awaited = std::nullopt;
};

// The link's broker for what it reports of itself (its warning, whether its
// session is over, whether it gives quotes, the account it orders for):
// read only. Its calls go through the request runner (run_request).
inline const Broker& broker_view(const Link& link) { return *link.broker; }

// One connection: the connect under way, the state the connection brought
// and kept up to date, the view of its account on screen, the orders it
// reported to the order log, and its live link while it has one. Before the
// first connect and after a disconnect it is empty: no state, no rows, no
// link.
struct Session {
    // The next connect, while one runs; a connection it brings replaces this
    // session, a failure leaves it.
    std::optional<ConnectAttempt> connecting;
    BrokerState broker_state = BrokerState::make();
    AccountView view;
    OrderLogKeys order_log_keys;  // what this connection reported to the order log (OrderLogChanges)
    std::optional<Link> link;
};

// What a key or the order dialog says when it needs the connection and
// there is none.
inline constexpr const char* kNotConnected = "Not connected";

// The one guard of the keys and the order dialog that act on the connection:
// true, with kNotConnected written into `message` (the status line, or the
// order dialog's message), when the session holds no live link.
bool refuse_unconnected(const Session& session, std::string& message);

// The rows of orders_seen as the table shows them, built again only when
// orders_seen changed since the last call.
const OrderRows& order_rows(AccountView& view);

// merge_order_rows of the state's order list into the view's orders_seen.
void merge_state_orders(Session& session);

}  // namespace vossmark::tui
