#include "actions.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "config_dialog.hpp"
#include "connection.hpp"
#include "credentials/credentials.hpp"
#include "debug_log.hpp"
#include "diagnostics/diag.hpp"
#include "forms.hpp"
#include "model/number_text.hpp"
#include "order_dialog.hpp"
#include "orders_view.hpp"
#include "outcome_words.hpp"
#include "placed_orders.hpp"
#include "quote_subscription.hpp"
#include "request_runner.hpp"
#include "screen_text.hpp"
#include "selection.hpp"
#include "send_guard.hpp"
#include "session.hpp"
#include "settings/config.hpp"
#include "switch_dialog.hpp"
#include "text/text.hpp"
#include "trading_day.hpp"

namespace vossmark::tui {

namespace {

// What the live-account guard says when the trader asks for a live account
// (a switch, a log-in again) while allow_live is off.
std::string live_account_blocked_text(const std::string& account_id) {
    return fmt::format("Blocked: {} is a live account (enable allow_live to trade live)", account_id);
}

// The trading day's order history asked for; a failure is also written to
// the debug log, as "{what} failed: {}".
BrokerResult<void> request_todays_history(Broker& broker, std::string_view what) {
    const auto [from, to] = trading_day_start();
    auto history = broker.request_order_history(from, to);
    if (!history) write_debug_line(fmt::format("{} failed: {}", what, display_broker_error(history.error())));
    return history;
}

// The close of one position, named by its code and symbol, after the send
// check: "Closing {symbol}", or "Close error: {}" (close_outcome_text).
void send_close(App& app, const Position& position, const std::string& symbol, bool hotkey) {
    const std::string code = position_code_of(position);
    if (refuse_send(app, app.status_message)) return;
    if (hotkey) write_debug_line(fmt::format("hotkey close_position {}", symbol));
    const SendResult result = run_request(app, fmt::format("Closing {} …", symbol), {.kind = RequestKind::Send},
                                          [&](Broker& broker) { return broker.close_position(code, symbol); });
    app.status_message = close_outcome_text(symbol, result);
    if (result.outcome != SendOutcome::Accepted) return;
    await_outcome(app, AwaitedOutcome::Kind::Close, position_id(position), symbol);
}

// A hotkey's DAY limit order at the quote (hotkey_limit_price) after the
// send check: "{head} {symbol} ×{quantity} @ {price} → {answer}", or
// "{head} error: {}" (hotkey_order_outcome_text). `action` names it in the
// debug log.
void send_limit_at_quote(App& app, std::string_view action, std::string_view head, const std::string& symbol, bool buy,
                         double quantity, std::optional<double> offset) {
    const auto price = hotkey_limit_price(app, symbol, buy, offset);
    if (!price) {
        app.status_message = no_quote_text(app, symbol);
        return;
    }
    if (auto refusal = hotkey_price_refusal(app, symbol, buy, *price)) {
        app.status_message = std::move(*refusal);
        return;
    }
    if (refuse_send(app, app.status_message)) return;
    write_debug_line(
        fmt::format("hotkey {} {} x{} @ {}", action, symbol, quantity_debug_text(quantity), decimal_text(*price, 2)));
    const OrderRequest request{.symbol = symbol,
                               .side = buy ? OrderSide::Buy : OrderSide::Sell,
                               .kind = OrderKind::Limit,
                               .quantity = quantity,
                               .limit_price = *price,
                               .time_in_force = TimeInForce::Day};
    const SendResult result = run_request(app, sending_text(request), {.kind = RequestKind::Send},
                                          [&](Broker& broker) { return broker.place_order(request); });
    app.status_message = hotkey_order_outcome_text(head, symbol, quantity, *price, result);
    note_sent_order(app, result);
}

// r's calls: the positions and orders listed again and applied, the
// trading day's history requested and the active symbol's quotes subscribed
// again; what the status line then says.
std::string refreshed(App& app, Broker& broker, const std::string& account_id) {
    // A back end that cannot list positions and orders (their push channel
    // keeps them) would answer with empty lists: the tables stay as they are.
    if (broker.lists_positions_and_orders()) {
        auto positions = broker.get_positions();
        if (!positions) return fmt::format("Refresh error: {}", failure_text(positions.error()));
        diag_lines(app.session.broker_state.apply(PositionsEvent{account_id, std::move(*positions)}, debug_enabled()));

        auto orders = broker.get_orders();
        if (!orders) return fmt::format("Refresh error: {}", failure_text(orders.error()));
        log_order_changes(app, account_id, *orders);
        diag_lines(app.session.broker_state.apply(OrdersEvent{account_id, std::move(*orders)}, debug_enabled()));
        merge_state_orders(app.session);
    }

    auto history = request_todays_history(broker, "request_order_history");
    std::string text = history ? "Refreshed" : fmt::format("Refresh failed: {}", failure_text(history.error()));
    // The active symbol's quotes asked for again: a subscription that failed
    // (or was dropped by the server) is made anew.
    if (app.active_symbol) {
        if (auto failed = quote_subscription_failure(app, broker, *app.active_symbol)) text += " — " + *failed;
    }
    return text;
}

// The row a cancel or a close acts on, after the connection check: a copy
// of the row drawn highlighted (`selected`), as the calls after may change
// the rows; none, the status saying why, when not connected or no row is
// selected ("No order selected — use ↑↓ to select").
template <class Row, class Selected>
std::optional<Row> row_to_act_on(App& app, std::string_view noun, Selected selected) {
    if (refuse_unconnected(app.session, app.status_message)) return std::nullopt;
    const Row* row = selected(app);
    if (!row) {
        app.status_message = fmt::format("No {} selected — use ↑↓ to select", noun);
        return std::nullopt;
    }
    return *row;
}

const Position* position_for(const App& app, const std::string& symbol) {
    for (const Position& p : app.session.broker_state.positions) {
        if (p.symbol && *p.symbol == symbol) return &p;
    }
    return nullptr;
}

// A position a hotkey may close: its quantity is known and not 0. A close of
// a flat position has nothing to close, and half of it would open one.
bool has_open_quantity(const Position& position) {
    return position.quantity && !std::isnan(*position.quantity) && *position.quantity != 0.0;
}

void hotkey_limit(App& app, const HotkeyBinding& binding, const std::string& symbol, bool buy) {
    const double quantity = binding.quantity.value_or(1.0);
    // A configuration built in code skips the loader's checks: a quantity that
    // is not a finite number above 0, or an offset that would make the limit
    // price not a number, never reaches the broker.
    if (!std::isfinite(quantity) || !(quantity > 0.0)) {
        app.status_message = fmt::format("Hotkey {} refused: quantity {} is not a number above 0",
                                         escape_text(binding.key), quantity);
        return;
    }
    if (binding.price_offset && !std::isfinite(*binding.price_offset)) {
        app.status_message = fmt::format("Hotkey {} refused: price offset {} is not a finite number",
                                         escape_text(binding.key), *binding.price_offset);
        return;
    }
    send_limit_at_quote(app, buy ? "limit_buy" : "limit_sell", buy ? "Buy" : "Sell", symbol, buy, quantity,
                        binding.price_offset);
}

void hotkey_close_position(App& app, const std::string& symbol) {
    const Position* position = position_for(app, symbol);
    if (!position) {
        app.status_message = fmt::format("No open position in {}", symbol);
        return;
    }
    if (!has_open_quantity(*position)) {
        app.status_message = fmt::format("No open quantity in {}", symbol);
        return;
    }
    send_close(app, *position, symbol, /*hotkey=*/true);
}

void hotkey_close_half(App& app, const std::string& symbol) {
    const Position* position = position_for(app, symbol);
    if (!position) {
        app.status_message = fmt::format("No open position in {}", symbol);
        return;
    }
    if (!has_open_quantity(*position)) {
        app.status_message = fmt::format("No open quantity in {}", symbol);
        return;
    }
    const double q = *position->quantity;
    const double half = std::fabs(q) * 0.5;
    const double quantity = half > 1.0 ? half : 1.0;
    const bool buy = q < 0.0;
    send_limit_at_quote(app, "close_half", "Close ½", symbol, buy, quantity, std::nullopt);
}

}  // namespace

// ---- Connection ------------------------------------------------------------

void connect_broker(App& app) {
    // A link whose session expired serves nothing: c logs in again.
    const bool expired = app.session.link && app.session.link->session_expired;
    if ((app.session.link && !expired) || app.session.connecting) {
        app.status_message = "Already connected — press d to disconnect";
        return;
    }
    if (expired) release_link(app);
    app.status_message = fmt::format("Connecting to {}…", broker_label(app.running_config.broker.broker_type));
    // An account still on screen (the session expired, the connection was
    // lost, or the connect after them failed): the trader logs in again to
    // that account, not to the file's. A live one needs allow_live as at
    // every switch; without it the configured account is asked for, and the
    // outcome says which account came. After a disconnect, and at the first
    // connect, the screen holds none and the configured account is asked for.
    const std::optional<Account> on_screen = app.session.broker_state.current_account;
    std::optional<std::string> asked;
    if (on_screen && may_trade(on_screen->paper_money, app.running_config.account.allow_live)) asked = on_screen->id;
    else if (on_screen) app.status_message += " — " + live_account_blocked_text(on_screen->id);
    start_connection_attempt(app, std::move(asked), on_screen);
}

void disconnect_if_connected(App& app) {
    // A connect under way is abandoned.
    if (app.session.connecting || app.session.link) {
        disconnect_broker(app);
        return;
    }
    // No link, and what a connection showed still on screen (the session
    // expired, the connection was lost, or the connect after them failed):
    // it is forgotten, its account with it, so that the next c asks for the
    // configured account.
    const BrokerState& state = app.session.broker_state;
    const bool shown = state.current_account || !state.accounts.empty() || !state.positions.empty() ||
                       app.session.view.orders_seen.size() != 0;
    if (!shown) {
        refuse_unconnected(app.session, app.status_message);
        return;
    }
    const std::optional<Account> on_screen = state.current_account;
    disconnect_broker(app);
    const std::optional<std::string>& configured = app.running_config.account.id;
    if (!on_screen || configured == on_screen->id) return;
    const std::string next = configured ? fmt::format("the configured account {}", escape_text(*configured))
                                        : std::string("the broker's current account");
    app.status_message += fmt::format(" \u2014 c now connects to {}, not {}", next, escape_text(on_screen->id));
}

void disconnect_broker(App& app) {
    write_debug_line("disconnecting");
    release_link(app);
    app.session = Session{};
    clear_order_dialog(app);
    close_dialog(app);
    app.active_symbol.reset();
    app.status_message = "Disconnected";
}

void refresh(App& app) {
    if (refuse_unconnected(app.session, app.status_message)) return;
    const std::string account_id = app.session.broker_state.current_account_id().value_or("");
    app.status_message = run_request(app, "Refreshing …", {.kind = RequestKind::Refresh},
                                     [&](Broker& broker) { return refreshed(app, broker, account_id); });
}

// ---- Orders and positions ----------------------------------------------------

void cancel_selected_order(App& app) {
    const std::optional<Order> selected = row_to_act_on<Order>(app, "order", selected_order);
    if (!selected) return;
    const Order& order = *selected;
    if (is_final_order(order)) {
        app.status_message = fmt::format("Order already {}", *order.status);
        return;
    }
    const std::string account_id = app.session.broker_state.current_account_id().value_or("");
    // The order is cancelled by the id it is keyed by: its chain id, else its order id.
    const std::optional<std::string> id = order_key(order);
    if (!id) {
        app.status_message = "No order ID";
        return;
    }
    if (refuse_send(app, app.status_message)) return;
    const SendResult result = run_request(app, fmt::format("Cancelling order {} …", *id), {.kind = RequestKind::Send},
                                          [&](Broker& broker) { return broker.cancel_order(account_id, *id); });
    app.status_message = cancel_outcome_text(*id, result);
    if (result.outcome != SendOutcome::Accepted) return;
    await_outcome(app, AwaitedOutcome::Kind::Cancel, *id, *id);
}

void close_selected_position(App& app) {
    const std::optional<Position> selected = row_to_act_on<Position>(app, "position", selected_position);
    if (!selected) return;
    const Position& position = *selected;
    const std::optional<std::string> symbol = position_symbol(position);
    if (!symbol || symbol->empty()) {
        app.status_message = "No symbol for position";
        return;
    }
    send_close(app, position, *symbol, /*hotkey=*/false);
}

void send_order_form(App& app) {
    std::string refusal;
    if (refuse_unconnected(app.session, refusal)) {
        say_order_not_sent(app, std::move(refusal));
        return;
    }
    const std::optional<OrderRequest> request = read_order_dialog(app);
    if (!request) return;
    if (refuse_send(app, refusal)) {
        say_order_not_sent(app, std::move(refusal));
        return;
    }
    const SendResult result = run_request(app, sending_text(*request), {.kind = RequestKind::Send},
                                          [&](Broker& broker) { return broker.place_order(*request); });
    say_order_outcome(app, result);
    note_sent_order(app, result);
}

void run_hotkey(App& app, const HotkeyBinding& binding) {
    if (!app.session.link) return;
    if (highlighted_row_without_symbol(app)) {
        app.status_message = kNoSymbolOnRow;
        return;
    }
    if (!app.active_symbol) {
        app.status_message = "No active symbol — navigate to a position or order first";
        return;
    }
    const std::string symbol = *app.active_symbol;
    switch (binding.action.kind()) {
        case HotkeyAction::Kind::LimitBuy: hotkey_limit(app, binding, symbol, true); return;
        case HotkeyAction::Kind::LimitSell: hotkey_limit(app, binding, symbol, false); return;
        case HotkeyAction::Kind::ClosePosition: hotkey_close_position(app, symbol); return;
        case HotkeyAction::Kind::CloseHalf: hotkey_close_half(app, symbol); return;
        case HotkeyAction::Kind::Unknown: break;
    }
    app.status_message = fmt::format("Unknown hotkey action: {}", binding.action.text());
}

// ---- Accounts ------------------------------------------------------------------

void switch_to_highlighted_account(App& app) {
    const std::optional<Account> highlighted = highlighted_account(app);
    if (!app.session.link || !highlighted) return;
    const Account& account = *highlighted;
    if (!may_trade(account.paper_money, app.running_config.account.allow_live)) {
        app.status_message = live_account_blocked_text(account.id);
        return;
    }
    run_request(app, fmt::format("Switching to {} …", account.id), {.kind = RequestKind::Switch}, [&](Broker& broker) {
        auto result = broker.switch_account(account.id);
        if (!result) {
            app.status_message = fmt::format("Switch error: {}", failure_text(result.error()));
            return;
        }
        // The rows and selections of the account before are not the new
        // account's (a position of the same symbol there is not the one the
        // trader picked): its view starts empty.
        app.session.view = AccountView{};
        app.status_message = fmt::format("Switching to {}", account.id);
        await_outcome(app, AwaitedOutcome::Kind::Switch, account.id, account.id);
        (void)request_todays_history(broker, "request_order_history after switch");
    });
    close_dialog(app);
}

// ---- Configuration -------------------------------------------------------------

void save_configuration(App& app) {
    const std::optional<ConfigEntries> entries = read_config_dialog(app);
    if (!entries) return;
    Config& config = app.running_config;

    switch (entries->broker_type) {
        case BrokerType::Ibkr:
            config.broker.broker_type = BrokerType::Ibkr;
            config.broker.gateway_address = entries->gateway_address;
            config.broker.client_id = entries->client_id;
            config.broker.base_url.clear();
            break;
        case BrokerType::Dxtrade: {
            auto stored = write_credentials(app.services.credential_store, entries->username, entries->password);
            if (stored) {
                config.broker.username.reset();  // in the store now, out of the file
                config.broker.password.reset();
                config.broker.store_refusal.reset();
            } else if (stored.error().store_unreachable) {
                // No credential store on this machine: the file keeps them.
                const bool none = entries->username.empty() && entries->password.empty();
                config.broker.username = none ? std::nullopt : std::optional<std::string>(entries->username);
                config.broker.password = none ? std::nullopt : std::optional<std::string>(entries->password);
            } else {
                say_config_not_saved(app, fmt::format("Keyring error: {}", failure_text(stored.error().error)));
                return;
            }
            config.broker.broker_type = BrokerType::Dxtrade;
            config.broker.base_url = entries->base_url;
            config.broker.gateway_address.reset();
            config.broker.client_id.reset();
            break;
        }
    }
    const std::string& account_id = entries->account_id;
    const std::string& debug_log = entries->debug_log;
    config.account.id = account_id.empty() ? std::nullopt : std::optional<std::string>(account_id);
    config.account.allow_live = entries->allow_live;
    config.tui.debug_log = debug_log.empty() ? std::nullopt : std::optional<std::string>(debug_log);
    std::optional<std::string> debug_log_refused;
    if (!debug_log.empty()) debug_log_refused = open_debug_log(debug_log);

    // Credentials in the running configuration are those no credential store
    // keeps (none on this machine, or it refused them): the file keeps them,
    // readable by its owner only.
    const bool credentials_in_file = config.broker.username || config.broker.password;
    auto saved = credentials_in_file ? save_config_with_credentials(config, std::nullopt)
                                     : save_config(config, std::nullopt);
    if (!saved) {
        say_config_not_saved(app, "Save error: " + saved.error().message);  // a ConfigError: its kind said once
        return;
    }
    close_dialog(app);
    app.status_message = app.session.link ? "Config saved — reconnect to apply" : "Config saved";
    if (credentials_in_file)
        app.status_message += fmt::format(" — credentials in the configuration file, readable by you only: {}",
                                          credentials_in_file_reason(config));
    if (debug_log_refused) app.status_message += " — " + *debug_log_refused;
}

}  // namespace vossmark::tui
