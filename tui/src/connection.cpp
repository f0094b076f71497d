#include "connection.hpp"

#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "actions.hpp"
#include "debug_log.hpp"
#include "orders_view.hpp"
#include "screen_text.hpp"

namespace vossmark::tui {

void connection_thread(Sender<ConnectResult> tx, Config config, Connectors connectors) {
    std::optional<ConnectResult> result;
    try {
        const ConnectFn& connect =
            config.broker.broker_type == BrokerType::Ibkr ? connectors.ibkr : connectors.dxtrade;
        if (connect) result.emplace(connect(std::move(config)));
    } catch (...) {
        // The thread ends without a result; the screen loop reports it.
        result.reset();
    }
    if (result) {
        // A failed send drops the result inside send, on this thread.
        tx.send(std::move(*result));
    }
}

void start_connection_attempt(App& app) {
    Config copy = app.running_config;
    app.connection_broker_type = copy.broker.broker_type;
    auto [tx, rx] = make_channel<ConnectResult>();
    try {
        std::thread(connection_thread, std::move(tx), std::move(copy), app.services.connectors).detach();
    } catch (const std::exception&) {
        // The thread could not be started: its sending end is gone with it, so
        // the next iteration finds the channel disconnected and reports
        // "Connection thread died".
    }
    app.connect_rx = std::move(rx);
}

void start_order_logger(App& app) {
    const auto& starter = app.services.start_order_logger;
    if (!starter) return;
    auto started = starter(app.order_logger.threads);
    if (!started) {
        write_debug_line(fmt::format("order logger failed: {}", started.error()));
        return;
    }
    // The previous sending end (if any) goes only now, after the new logger runs.
    app.order_logger.tx = std::move(*started);
}

void log_order_changes(App& app, std::string_view account_id, const std::vector<Order>& orders) {
    if (!app.order_logger.tx) return;
    log_orders(*app.order_logger.tx, account_id, app.order_log_changes.changed(account_id, orders));
}

void release_connection(App& app) {
    if (app.broker_handle) {
        BrokerHandle broker = std::move(*app.broker_handle);
        app.broker_handle.reset();
        broker->disconnect();
    }
    app.order_logger.stop();
    app.event_rx.reset();
    app.placed_order_ids.clear();
    app.rejected_without_reason.clear();
    app.order_placed_here = false;
    app.link_warning.clear();
}

void connection_lost(App& app) {
    const char* what = app.connection_broker_type == BrokerType::Ibkr ? "the TWS connection closed"
                                                                      : "the DXtrade push channel closed";
    write_debug_line(fmt::format("connection lost: {}", what));
    release_connection(app);
    app.connected_broker_name.clear();
    app.status_message = fmt::format("Connection lost: {}", what);
}

void take_connect_outcome(App& app) {
    if (!app.connect_rx) return;
    auto received = app.connect_rx->try_recv();
    if (received.status == RecvStatus::Empty) return;

    if (received.status == RecvStatus::Disconnected) {
        app.status_message = "Connection thread died";
        app.connecting = false;
        app.connect_rx.reset();
        return;
    }

    ConnectResult result = std::move(*received.value);
    app.connecting = false;
    app.connect_rx.reset();

    if (auto* error = std::get_if<BrokerError>(&result)) {
        app.status_message = fmt::format("Connection failed: {}", failure_text(*error));
        write_debug_line(fmt::format("connection failed: {}", display_broker_error(*error)));
        return;
    }

    auto& connected = std::get<Connected>(result);
    BrokerHandle handle = std::move(connected.broker);
    app.connected_broker_name = handle ? handle->broker_name() : std::string();
    app.broker_state = std::move(connected.state);
    // The tables show this connection's account only: no row of an earlier
    // connection (an order the broker no longer holds) stays.
    forget_rows(app);
    // The state holds only the last order list the connect applied: every
    // ORDERS event the connect saw is merged in arrival order, as later events
    // are, those of the account on screen (or naming none) into the table.
    const std::optional<std::string> account = app.broker_state.current_account_id();
    for (const OrdersEvent& event : connected.orders) {
        if (event.account_id.empty() || event.account_id == account) merge_order_rows(app, event.orders);
    }
    rebuild_order_rows(app);

    BrokerResult<EventStream> stream = connected.starter
                                           ? start_event_stream(std::move(connected.starter))
                                           : BrokerResult<EventStream>(unexpected(
                                                 BrokerError::config("no event stream starter")));
    if (stream) {
        app.broker_handle = std::move(handle);
        app.event_rx = std::move(stream->events);
        if (stream->thread.joinable()) stream->thread.detach();
        app.status_message = fmt::format("Connected to {}", app.connected_broker_name);
        // A connect whose snapshots failed must not look like a flat account.
        if (!connected.not_loaded.empty()) app.status_message += " — " + connected.not_loaded;
        if (!connected.note.empty()) app.status_message += " — " + connected.note;
        write_debug_line(fmt::format("connected to {}", app.connected_broker_name));
        // A new connection has no subscriptions: the active symbol, kept from
        // before (a lost connection leaves it), gets its quotes again.
        if (app.active_symbol) subscribe_quote(app, *app.active_symbol);
    } else {
        app.status_message = fmt::format("Stream failed: {}", failure_text(stream.error()));
        write_debug_line(fmt::format("stream failed: {}", display_broker_error(stream.error())));
    }

    start_order_logger(app);
    // The new logger gets the orders the connect brought, each once per
    // change, as it gets later updates.
    app.order_log_changes.new_connection();
    for (const OrdersEvent& event : connected.orders) log_order_changes(app, event.account_id, event.orders);
    // After a stream failure the result's handle is released here.
    handle.reset();
}

}  // namespace vossmark::tui
