#include "dxtrade/connect.hpp"

#include <thread>
#include <vector>

#include "diag.hpp"
#include "text.hpp"
#include "dxtrade/client.hpp"
#include "dxtrade/frame.hpp"
#include "records.hpp"

namespace vossmark::dxtrade {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> stock_route_of(const BrokerState& state, const std::string& account_id) {
    auto routes = state.default_routes.find(account_id);
    if (routes == state.default_routes.end()) return std::nullopt;
    auto stock = routes->second.find("STOCK");
    if (stock == routes->second.end()) return std::nullopt;
    return stock->second;
}

// The paperMoney flag of an account of the login: the current account's, or
// the one in the accounts list; none when the account is not known.
std::optional<bool> paper_money_of(const BrokerState& state, const std::string& account_id) {
    if (state.current_account && state.current_account->id == account_id) return state.current_account->paper_money;
    for (const auto& account : state.accounts) {
        if (account.id == account_id) return account.paper_money;
    }
    return std::nullopt;
}

// Reads the push channel for `window`, applying every decoded message; a
// copy of each ORDERS event is appended to `orders_seen`.
void drain(WsConn& conn, BrokerState& state, std::chrono::milliseconds window, std::vector<OrdersEvent>& orders_seen) {
    auto deadline = Clock::now() + window;
    while (Clock::now() < deadline) {
        WsMessageIn msg = conn.read();
        if (msg.kind == WsMessageIn::Kind::Timeout) continue;
        if (msg.kind == WsMessageIn::Kind::Close || msg.kind == WsMessageIn::Kind::Error) break;
        if (msg.kind != WsMessageIn::Kind::Text) continue;
        ParsedFrame frame = conn.parse_frame(msg.data);
        for (auto& m : frame.messages) apply_ws_message(state, std::move(m), &orders_seen);
    }
}

BrokerResult<void> write_user_settings(WsConn& conn, const std::string& name, const std::string& value) {
    std::string text = user_settings_message(name, value);
    debug_diag("[ws] Writing user settings: {}", text);
    auto sent = conn.send_text(text);
    if (!sent) return unexpected(BrokerError::websocket(sent.error()));
    return {};
}

// The REST fallback of the settings write. Error: the HTTP client's text, or
// why the answer is not one of a live session (a redirect, a web page). Any
// other answer below 400 is the write done: its body, whatever it holds.
Result<std::string, std::string> put_user_settings(HttpAgent& agent, const std::string& base,
                                                   const std::string& csrf, const CookieJar& jar,
                                                   const std::string& name, const std::string& route) {
    std::string body = "{\"settings\":{";
    append_json_string(body, name);
    body += ':';
    append_json_string(body, route);
    body += "}}";
    HttpRequest request;
    request.method = "PUT";
    request.url = base + "/api/users/settings";
    request.headers = {{"Content-Type", std::string(kJsonContentType)},
                       {"X-CSRF-Token", csrf},
                       {"Cookie", cookie_header(jar)}};
    request.body = body;
    auto answer = agent.send(request);
    if (!answer) {
        const auto& f = answer.error();
        if (f.kind == HttpFailure::Kind::Status) {
            return unexpected(request.url + ": status code " + std::to_string(f.status));
        }
        return unexpected(f.description);
    }
    if (auto why = unexpected_answer(*answer)) return unexpected(std::move(*why));
    return std::move(answer->body);
}

}  // namespace

std::string trim_base_url(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string user_settings_message(const std::string& name, const std::string& value) {
    std::string out = "{\"body\":{\"settings\":{";
    append_json_string(out, name);
    out += ':';
    append_json_string(out, value);
    out += "}},\"type\":\"SAVE_USER_SETTINGS\"}";
    return out;
}

ConnectResult connect_dxtrade(Config config) { return connect_dxtrade(std::move(config), ConnectOptions{}); }

ConnectResult connect_dxtrade(Config config, const ConnectOptions& options) {
    // 1. The base and the account settings. A user name or password in the
    // base would go out with every request (Basic authorisation, Origin,
    // Referer): refused before anything is sent, and not quoted.
    if (url_has_user_info(config.broker.base_url)) {
        return BrokerError::config(
            "base_url must not hold a user name or password (user:password@); the credential store keeps them");
    }
    const std::string base = trim_base_url(config.broker.base_url);
    const bool allow_live = config.account.allow_live;
    const std::optional<std::string> configured = config.account.id;

    // 2. Login.
    auto login = dxtrade_login(base, options.credentials ? options.credentials : CredentialSource(credentials_from_store),
                               options.http);
    if (!login) return std::move(login).error();
    HttpAgentPtr agent = std::move(login->agent);
    CookieJar jar = std::move(login->jar);
    std::string csrf = std::move(login->csrf_token);

    // 3. Push channel.
    auto push = connect_ws(base, cookie_header(jar), options.push);
    if (!push) return std::move(push).error();
    BrokerState state = std::move(push->state);
    std::string tracking_id = std::move(push->tracking_id);
    std::unique_ptr<WsConn> conn = std::move(push->connection);
    // Every ORDERS event applied to `state`, for the screen and the order log.
    std::vector<OrdersEvent> orders_seen = std::move(push->orders);

    // 4. Target account.
    std::optional<std::string> target = configured ? configured : state.current_account_id();
    if (target) {
        auto current = state.current_account_id();
        bool needs_new_ws = !(current && *current == *target);
        // 5.
        diag("[connect] Account switch: target={}, current={}, needs_new_ws={}", escape_text(*target),
             debug_optional(current), needs_new_ws);
        diag("[connect] Pre-drain short locate: {} destinations, {} requests", state.short_locate_destinations.size(),
             state.short_locates.size());
        // 6. The switch, sent in every case. A refused or lost switch ends
        // the connect: orders would name an account the server did not take.
        auto switched = switch_account_rest(*agent, base, csrf, *target, jar);
        if (!switched) {
            BrokerError error = std::move(switched).error();
            error.message = "Account switch to " + escape_text(*target) + " failed: " + error.message;
            return error;
        }
        std::this_thread::sleep_for(options.switch_pause);
        // 7. Drain.
        set_ws_read_timeout(*conn, options.drain_read_timeout);
        drain(*conn, state, options.drain_window, orders_seen);
        // 8.
        set_ws_read_timeout(*conn, options.push.sync_read_timeout);
        diag("[connect] Post-drain short locate: {} destinations, {} requests", state.short_locate_destinations.size(),
             state.short_locates.size());
        // 9. A second push channel for the new account.
        if (needs_new_ws) {
            auto saved_destinations = state.short_locate_destinations;
            auto saved_locates = state.short_locates;
            diag("[connect] Saved {} destinations and {} locates before new WS", saved_destinations.size(),
                 saved_locates.size());
            conn->close();
            auto again = connect_ws(base, cookie_header(jar), options.push);
            if (!again) return std::move(again).error();
            state = std::move(again->state);
            tracking_id = std::move(again->tracking_id);
            conn = std::move(again->connection);
            // What the closed channel pushed belongs to the account before.
            orders_seen = std::move(again->orders);
            diag("[connect] New WS handshake: {} destinations, {} requests", state.short_locate_destinations.size(),
                 state.short_locates.size());
            if (state.short_locate_destinations.empty() && !saved_destinations.empty()) {
                debug_diag("[connect] Merging {} saved short locate destinations from pre-switch WS",
                           saved_destinations.size());
                state.short_locate_destinations = std::move(saved_destinations);
            }
            if (state.short_locates.empty() && !saved_locates.empty()) {
                debug_diag("[connect] Merging {} saved short locate requests from pre-switch WS", saved_locates.size());
                state.short_locates = std::move(saved_locates);
            }
        }
        // 10.
        diag("[connect] Final short locate: {} destinations, {} requests", state.short_locate_destinations.size(),
             state.short_locates.size());
    }

    // 11. Live-account guard, on the account that orders will name: the
    // configured one (switched to above, whether or not the push channel has
    // confirmed it yet), else the current one. Without a paperMoney flag an
    // account counts as live.
    const std::optional<std::string> trading = configured ? configured : state.current_account_id();
    if (!allow_live) {
        if (!trading) return BrokerError::live_account_guard("unknown", std::nullopt);
        std::optional<bool> paper = paper_money_of(state, *trading);
        if (paper != std::optional<bool>(true)) return BrokerError::live_account_guard(*trading, paper);
    }

    // 12, 13. The default stock route.
    std::optional<std::string> default_stock_route;
    if (state.current_account) default_stock_route = stock_route_of(state, state.current_account->id);
    debug_diag("[connect] default_stock_route={} user_has_stock_route={}", debug_optional(default_stock_route),
               state.has_stock_route());

    // 14. Make sure the user settings carry a stock route.
    std::optional<std::string> written_route;
    if (target && !state.has_stock_route()) {
        std::string route = stock_route_of(state, *target).value_or("SMART");
        std::string name = "DEFAULT_ORDER_ROUTE_" + *target + " STOCK";
        debug_diag("[connect] USER_SETTINGS missing STOCK route \u2014 setting {}={}", escape_text(name),
                   escape_text(route));
        auto written = write_user_settings(*conn, name, route);
        if (written) {
            debug_diag("[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route");
            std::this_thread::sleep_for(options.settings_pause);
        } else {
            debug_diag("[connect] WS settings write failed: {} \u2014 trying REST fallback",
                       escape_text(display_broker_error(written.error())));
            auto put = put_user_settings(*agent, base, csrf, jar, name, route);
            if (!put) {
                diag("[connect] WARNING: Could not set default stock route via REST: {}", escape_text(put.error()));
            } else {
                debug_diag("[connect] userSettings REST response: {}", escape_text(truncate_chars(*put, 200)));
            }
        }
        written_route = route;
    }

    // 15. The order route.
    std::optional<std::string> order_route = default_stock_route ? default_stock_route : written_route;

    // 16. The result.
    Connected connected;
    connected.broker = std::make_shared<DxTradeClient>(base, std::move(csrf), std::move(tracking_id),
                                                       std::move(order_route), std::move(agent), std::move(jar),
                                                       trading);
    connected.state = std::move(state);
    connected.starter = std::move(conn);
    connected.orders = std::move(orders_seen);
    return connected;
}

}  // namespace vossmark::dxtrade
