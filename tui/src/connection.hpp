#pragma once
// The connection thread: one background thread per connect attempt that runs
// the back end's connect with its own copy of the configuration and sends the
// one ConnectResult back over a channel made for that attempt.

#include <string_view>
#include <vector>

#include "app.hpp"
#include "channel.hpp"
#include "config.hpp"
#include "services.hpp"

namespace vossmark::tui {

// The thread's body: IBKR or DXtrade connect by broker.broker_type, then one
// send. When the receiving end is gone the whole result is released here, on
// this thread. A connect that throws ends the thread without sending (the
// screen loop then sees the channel disconnected).
void connection_thread(Sender<ConnectResult> tx, Config config, Connectors connectors);

// Starts one attempt: copies running_config, makes a new channel, starts the
// unnamed thread (never joined) and makes connect_rx the new receiving end.
// Does not touch `connecting` or the status (the connect key does).
void start_connection_attempt(App& app);

// Step 1 of an iteration: one non-blocking receive on connect_rx and the
// handling of its outcome.
void take_connect_outcome(App& app);

// Lets go of the connection the App holds: the broker is told to disconnect
// and released, the order logger gets its stop message (it finishes its
// queue), the event receiver goes, and the orders placed through it are
// forgotten. The state on screen is not touched.
void release_connection(App& app);

// The event stream ended without the user's disconnect (the back end's
// threads stopped sending: the DXtrade push channel or the TWS connection
// closed). The connection is released, the last known state stays on screen
// and the status line says what ended; c connects again.
void connection_lost(App& app);

// Starts a new order logger through the App's services, counted in its
// order-logger handle; on success the new sending end replaces the old one
// (released only after the new thread runs), on failure the debug log gets
// "order logger failed: {}".
void start_order_logger(App& app);

// Gives the order log the orders of one ORDERS event or one refresh that it
// has not been given in this state (App::order_log_changes); nothing without
// an order logger.
void log_order_changes(App& app, std::string_view account_id, const std::vector<Order>& orders);

}  // namespace vossmark::tui
