#include "connection.hpp"

#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "debug_log.hpp"
#include "orders_view.hpp"
#include "quote_subscription.hpp"
#include "request_runner.hpp"
#include "screen_text.hpp"
#include "session.hpp"
#include "text/text.hpp"

namespace vossmark::tui {

namespace {

// "Account is now 1001 PAPER (was 2002 LIVE)" when a connect brought another
// account current than the screen showed before it; nothing when it brought
// the same, none at all (the send check says so), or the screen showed none.
// When the connect could not reach the account it asked for (a log-in again
// to the account on screen) and went on with the configured one, the account
// asked for and why take the place of "(was …)": "Account is now 1001 PAPER
// — 2002 LIVE not reached: the server refused the switch (HTTP 403)".
std::optional<std::string> account_change_text(const std::optional<Account>& before, const BrokerState& state,
                                               const std::optional<AccountNotReached>& not_reached) {
    if (not_reached) {
        const std::string now = state.current_account ? fmt::format("{} {}", escape_text(state.current_account->id),
                                                                    paper_or_live(*state.current_account))
                                                      : std::string("none");
        std::string asked = escape_text(not_reached->id);
        if (before && before->id == not_reached->id) asked += fmt::format(" {}", paper_or_live(*before));
        return fmt::format("Account is now {} \u2014 {} not reached: {}", now, asked, one_line(not_reached->reason));
    }
    if (!before || !state.current_account || state.current_account->id == before->id) return std::nullopt;
    const Account& now = *state.current_account;
    return fmt::format("Account is now {} {} (was {} {})", escape_text(now.id), paper_or_live(now),
                       escape_text(before->id), paper_or_live(*before));
}

}  // namespace

void connection_thread(Sender<ConnectResult> tx, Config config, Connectors connectors) {
    std::optional<ConnectResult> result;
    try {
        const ConnectFn* connect = nullptr;
        switch (config.broker.broker_type) {
            case BrokerType::Dxtrade: connect = &connectors.dxtrade; break;
            case BrokerType::Ibkr: connect = &connectors.ibkr; break;
        }
        if (connect && *connect) result.emplace((*connect)(std::move(config)));
    } catch (...) {
        // The thread ends without a result; the screen loop reports it.
        result.reset();
    }
    if (result) {
        // A failed send drops the result inside send, on this thread.
        tx.send(std::move(*result));
    }
}

void start_connection_attempt(App& app, std::optional<std::string> asked_account_id,
                              std::optional<Account> account_before) {
    Config copy = app.running_config;
    // Asked for before the configured account, which stays the way in should
    // the broker not give this one.
    if (asked_account_id && asked_account_id != copy.account.id) copy.account.on_screen = std::move(asked_account_id);
    const BrokerType broker_type = copy.broker.broker_type;
    auto [tx, rx] = make_channel<ConnectResult>();
    try {
        std::thread(connection_thread, std::move(tx), std::move(copy), app.services.connectors).detach();
    } catch (const std::exception&) {
        // The thread could not be started: its sending end is gone with it, so
        // the next iteration finds the channel disconnected and reports
        // "Connection thread died".
    }
    app.session.connecting = ConnectAttempt{std::move(rx), broker_type, std::move(account_before)};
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
    log_orders(*app.order_logger.tx, account_id,
               app.order_log_changes.changed(account_id, orders, app.session.order_log_keys));
}

void release_link(App& app) {
    // The App lets go of the link before the broker is told to disconnect;
    // its event receiver goes last, when this returns.
    std::optional<Link> link = std::exchange(app.session.link, std::nullopt);
    if (link) disconnect_released(*link);
    app.order_logger.stop();
}

void connection_lost(App& app) {
    if (!app.session.link) return;  // only a held link can be lost
    const char* what = "";
    switch (app.session.link->broker_type) {
        case BrokerType::Dxtrade: what = "the DXtrade push channel closed"; break;
        case BrokerType::Ibkr: what = "the TWS connection closed"; break;
    }
    write_debug_line(fmt::format("connection lost: {}", what));
    release_link(app);
    app.status_message = fmt::format("Connection lost: {}", what);
}

void take_connect_outcome(App& app) {
    if (!app.session.connecting) return;
    auto received = app.session.connecting->outcome.try_recv();
    if (received.status == RecvStatus::Empty) return;
    const BrokerType broker_type = app.session.connecting->broker_type;
    const std::optional<Account> before = std::move(app.session.connecting->account_before);
    app.session.connecting.reset();

    if (received.status == RecvStatus::Disconnected) {
        app.status_message = "Connection thread died";
        return;
    }

    ConnectResult result = std::move(*received.value);
    if (auto* error = std::get_if<BrokerError>(&result)) {
        app.status_message = fmt::format("Connection failed: {}", failure_text(*error));
        write_debug_line(fmt::format("connection failed: {}", display_broker_error(*error)));
        return;
    }

    auto& connected = std::get<Connected>(result);
    BrokerHandle handle = std::move(connected.broker);
    std::string broker_name = handle ? handle->broker_name() : std::string();
    // The connection's own session: the tables show this connection's account
    // only, and no row, selection or order-log note of an earlier connection
    // (an order the broker no longer holds) stays.
    Session session;
    session.broker_state = std::move(connected.state);
    // The state holds only the last order list the connect applied: every
    // ORDERS event the connect saw is merged in arrival order, as later events
    // are, those of the account on screen (or naming none) into the table.
    const std::optional<std::string> account = session.broker_state.current_account_id();
    for (const OrdersEvent& event : connected.orders) {
        if (event.account_id.empty() || event.account_id == account)
            merge_order_rows(session.view.orders_seen, event.orders);
    }
    merge_state_orders(session);

    BrokerResult<EventStream> stream = connected.starter ? start_event_stream(std::move(connected.starter))
                                                         : BrokerResult<EventStream>(unexpected(
                                                               BrokerError::connection("no event stream starter")));
    if (stream) {
        if (stream->thread.joinable()) stream->thread.detach();
        session.link = Link{.broker = std::move(handle),
                            .events = std::move(stream->events),
                            .broker_name = std::move(broker_name),
                            .broker_type = broker_type};
    }
    app.session = std::move(session);
    const std::optional<std::string> account_change = account_change_text(before, app.session.broker_state,
                                                                          connected.not_reached);

    if (stream) {
        const std::string& name = app.session.link->broker_name;
        app.status_message = fmt::format("Connected to {}", name);
        // Where the trader is now comes first: later notes may be cut.
        if (account_change) app.status_message += " — " + *account_change;
        // A connect whose snapshots failed must not look like a flat account.
        if (!connected.not_loaded.empty()) app.status_message += " — " + connected.not_loaded;
        if (!connected.note.empty()) app.status_message += " — " + connected.note;
        write_debug_line(fmt::format("connected to {}", name));
        // A new connection has no subscriptions: the active symbol, kept from
        // before (a lost connection leaves it), gets its quotes again.
        if (app.active_symbol) {
            if (auto failed = shown_quote_subscription_failure(app, *app.active_symbol))
                app.status_message += " — " + *failed;
        }
    } else {
        app.status_message = fmt::format("Stream failed: {}", failure_text(stream.error()));
        write_debug_line(fmt::format("stream failed: {}", display_broker_error(stream.error())));
        if (account_change) app.status_message += " — " + *account_change;
    }

    // The new logger gets the orders the connect brought, each once per
    // change, as it gets later updates.
    start_order_logger(app);
    for (const OrdersEvent& event : connected.orders) log_order_changes(app, event.account_id, event.orders);
    // After a stream failure the result's handle is released here.
    handle.reset();
}

}  // namespace vossmark::tui
