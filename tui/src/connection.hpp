#pragma once
// The connection thread: one background thread per connect attempt that runs
// the back end's connect with its own copy of the configuration and sends the
// one ConnectResult back over a channel made for that attempt.

#include <optional>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "model/channel.hpp"
#include "services.hpp"
#include "settings/config.hpp"

namespace vossmark::tui {

// The thread's body: IBKR or DXtrade connect by broker.broker_type, then one
// send. When the receiving end is gone the whole result is released here, on
// this thread. A connect that throws ends the thread without sending (the
// screen loop then sees the channel disconnected).
void connection_thread(Sender<ConnectResult> tx, Config config, Connectors connectors);

// Starts one attempt: copies running_config (asking for the account
// `asked_account_id`, when given, in place of the configured one), makes a
// new channel, starts the unnamed thread (never joined) and makes it the
// session's connect under way (Session::connecting), which keeps the account
// the screen showed before (`account_before`). Does not touch the status (the
// connect key does).
void start_connection_attempt(App& app, std::optional<std::string> asked_account_id = std::nullopt,
                              std::optional<Account> account_before = std::nullopt);

// Takes the outcome of the connect under way once it has arrived (one
// receive, never waiting; nothing while none runs). A success replaces the
// session with the connection's (its state, the ORDERS events the connect
// applied merged into its rows, its link when the event stream starts),
// says so when it brings another account than the screen showed before
// ("Account is now 1001 PAPER (was 2002 LIVE)"), subscribes the active symbol's quotes
// again and starts the connection's order logger; a failure, or a connection
// thread that ended without a result, is said on the status line and leaves
// the session on screen.
void take_connect_outcome(App& app);

// Lets go of the session's link: the broker is told to disconnect and
// released, the order logger gets its stop message (it finishes its queue),
// and the event receiver goes with the link, with the orders placed through
// it. The state on screen is not touched.
void release_link(App& app);

// The event stream ended without the user's disconnect (the back end's
// threads stopped sending: the DXtrade push channel or the TWS connection
// closed). The link is released, the last known state stays on screen and
// the status line says what ended; c connects again.
void connection_lost(App& app);

// Starts a new order logger through the App's services, counted in its
// order-logger handle; on success the new sending end replaces the old one
// (released only after the new thread runs), on failure the debug log gets
// "order logger failed: {}".
void start_order_logger(App& app);

// Gives the order log the orders of one ORDERS event or one refresh that it
// has not been given in this state (App::order_log_changes, with the
// session's order_log_keys); nothing without an order logger.
void log_order_changes(App& app, std::string_view account_id, const std::vector<Order>& orders);

}  // namespace vossmark::tui
