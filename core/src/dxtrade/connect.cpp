#include "dxtrade/connect.hpp"

#include <thread>
#include <vector>

#include "diagnostics/diag.hpp"
#include "dxtrade/client.hpp"
#include "dxtrade/frame.hpp"
#include "model/records.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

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
// copy of each ORDERS event is appended to `orders_seen`. A close or a failed
// read ends it (the channel is not read after either).
void drain(WsConn& conn, BrokerState& state, std::chrono::milliseconds window, std::vector<OrdersEvent>& orders_seen) {
    auto deadline = Clock::now() + window;
    while (Clock::now() < deadline) {
        WsMessageIn msg = conn.read();
        if (msg.kind == WsMessageIn::Kind::Timeout) continue;
        if (msg.kind == WsMessageIn::Kind::Close || msg.kind == WsMessageIn::Kind::Error) break;
        if (msg.kind != WsMessageIn::Kind::Text) continue;
        ParsedFrame frame = conn.parse_frame(msg.data, debug_enabled());
        write_frame_notes(frame.notes);
        for (auto& m : frame.messages) apply_ws_message(state, std::move(m), &orders_seen);
    }
}

// The user settings a write sets, one name to its value: {"settings":{name:value}},
// the body of both the push channel's message and the REST fallback.
std::string user_settings_json(const std::string& name, const std::string& value) {
    std::string out = "{\"settings\":{";
    append_json_string(out, name);
    out += ':';
    append_json_string(out, value);
    out += "}}";
    return out;
}

// A push channel whose read failed during the connect is read no more, as
// the reader thread stops at its first failed read, and the connect ends
// with the failure: a session whose updates stopped would be shown as live.
BrokerResult<void> push_channel_unbroken(const WsConn& conn) {
    if (const auto& failed = conn.failure())
        return unexpected(BrokerError::websocket("Push channel failed during the connect: " + *failed));
    return {};
}

BrokerResult<void> write_user_settings(WsConn& conn, const std::string& name, const std::string& value) {
    std::string text = user_settings_message(name, value);
    debug_diag("[ws] Writing user settings: {}", text);
    auto sent = conn.send_text(text);
    if (!sent) return unexpected(BrokerError::websocket(sent.error()));
    return {};
}

// The REST fallback of the settings write. Error: the HTTP client's text, the
// read error of a body that did not arrive whole, or why the answer is not
// one of a live session (a redirect, a web page). Any other answer below 400
// is the write done: its body, whatever it holds.
Result<std::string, std::string> put_user_settings(HttpAgent& agent, const std::string& base, const std::string& csrf,
                                                   const CookieJar& jar, const std::string& name,
                                                   const std::string& route) {
    HttpRequest request;
    request.method = HttpMethod::Put;
    request.url = base + "/api/users/settings";
    request.headers = {{"Content-Type", std::string(kJsonContentType)},
                       {"X-CSRF-Token", csrf},
                       {"Cookie", cookie_header(jar)}};
    request.body = user_settings_json(name, route);
    auto answer = agent.send(request);
    if (!answer) {
        const HttpFailure& failure = answer.error();
        if (failure.kind == HttpFailure::Kind::Status) {
            return unexpected(request.url + ": status code " + std::to_string(failure.status));
        }
        return unexpected(failure.description);
    }
    if (answer->body_error) return unexpected(std::move(*answer->body_error));
    if (auto why = unexpected_answer(*answer)) return unexpected(std::move(*why));
    return std::move(answer->body);
}

// What a connect has built so far: the login's HTTP agent, cookies and CSRF
// token, then the push channel with the state it synchronised and every
// ORDERS event applied to that state (for the screen and the order log).
struct ConnectingSession {
    std::string base;
    HttpAgentPtr agent;
    CookieJar jar;
    std::string csrf;
    BrokerState state;
    std::string tracking_id;
    std::unique_ptr<WsConn> conn;
    std::vector<OrdersEvent> orders_seen;
};

// Signs in at the base: the session's agent, cookies and CSRF token.
BrokerResult<ConnectingSession> log_in(const std::string& base, const CredentialSource& credentials,
                                       const HttpAgentOptions& http) {
    auto login = dxtrade_login(base, credentials, http);
    if (!login) return unexpected(std::move(login).error());
    ConnectingSession session;
    session.base = base;
    session.agent = std::move(login->agent);
    session.jar = std::move(login->jar);
    session.csrf = std::move(login->csrf_token);
    return session;
}

// Opens a push channel with the session's cookies and takes its initial
// synchronisation. Its state, tracking id and connection become the
// session's, and so do the ORDERS events it brought: what a channel opened
// before pushed is dropped with that channel. A read that failed in the
// synchronisation ends the connect.
BrokerResult<void> open_push_channel(ConnectingSession& session, const PushOptions& push) {
    auto opened = connect_ws(session.base, cookie_header(session.jar), push);
    if (!opened) return unexpected(std::move(opened).error());
    session.state = std::move(opened->state);
    session.tracking_id = std::move(opened->tracking_id);
    session.conn = std::move(opened->connection);
    session.orders_seen = std::move(opened->orders);
    return push_channel_unbroken(*session.conn);
}

// Switches the server to the target, also when it is the current account
// already. A refused or lost switch fails: orders would name an account the
// server did not take (`refused` says how the server refused it, when it
// answered so). After a pause for the server, the push channel is drained of
// what the switch set off, with a short read timeout, and then set back to
// the synchronisation's; a read that failed in the drain ends the connect.
BrokerResult<void> switch_account_and_drain(ConnectingSession& session, const std::string& target,
                                            const ConnectOptions& options, std::string* refused) {
    auto switched = switch_account_rest(*session.agent, session.base, session.csrf, target, session.jar, nullptr,
                                        refused);
    if (!switched) {
        BrokerError error = std::move(switched).error();
        error.message = "Account switch to " + escape_text(target) + " failed: " + error.message;
        return unexpected(std::move(error));
    }
    std::this_thread::sleep_for(options.switch_pause);
    set_ws_read_timeout(*session.conn, options.drain_read_timeout);
    drain(*session.conn, session.state, options.drain_window, session.orders_seen);
    set_ws_read_timeout(*session.conn, options.push.sync_read_timeout);
    return push_channel_unbroken(*session.conn);
}

// Replaces the push channel, opened while another account was current, by
// one opened after the switch (with the cookies of the switch answer too),
// whose synchronisation is the target's. The short-locate destinations and
// requests of the closed channel are carried over where the new one brought
// none.
BrokerResult<void> reopen_push_channel(ConnectingSession& session, const PushOptions& push) {
    auto saved_destinations = session.state.short_locate_destinations;
    auto saved_locates = session.state.short_locates;
    diag("[connect] Saved {} destinations and {} locates before new WS", saved_destinations.size(),
         saved_locates.size());
    session.conn->close();
    if (auto opened = open_push_channel(session, push); !opened) return opened;
    BrokerState& state = session.state;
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
    return {};
}

// Moves the session to the target account: the switch and its drain, then a
// second push channel when the first one was opened for another account.
// The short-locate counts written before and after each step tell what it
// brought. `refused`, when given, says how the server refused the switch.
BrokerResult<void> move_to_account(ConnectingSession& session, const std::string& target, const ConnectOptions& options,
                                   std::string* refused = nullptr) {
    const auto current = session.state.current_account_id();
    const bool needs_new_ws = !(current && *current == target);
    diag("[connect] Account switch: target={}, current={}, needs_new_ws={}", escape_text(target),
         debug_optional(current), needs_new_ws);
    diag("[connect] Pre-drain short locate: {} destinations, {} requests",
         session.state.short_locate_destinations.size(), session.state.short_locates.size());
    if (auto switched = switch_account_and_drain(session, target, options, refused); !switched) return switched;
    diag("[connect] Post-drain short locate: {} destinations, {} requests",
         session.state.short_locate_destinations.size(), session.state.short_locates.size());
    if (needs_new_ws) {
        if (auto reopened = reopen_push_channel(session, options.push); !reopened) return reopened;
    }
    diag("[connect] Final short locate: {} destinations, {} requests", session.state.short_locate_destinations.size(),
         session.state.short_locates.size());
    return {};
}

// The live-account guard, on the account that orders will name (may_trade):
// without allow_live it refuses a connect that names no account, and any
// account whose paperMoney flag is not true. Nothing when it may trade.
std::optional<BrokerError> live_account_refusal(const BrokerState& state, const std::optional<std::string>& trading,
                                                bool allow_live) {
    const std::optional<bool> paper = trading ? paper_money_of(state, *trading) : std::nullopt;
    if (may_trade(paper, allow_live)) return std::nullopt;
    return BrokerError::live_account_guard(trading.value_or("unknown"), paper);
}

// Writes a default stock route for the target into the user's settings, on
// the push channel, else with the REST request; a failure of both is only a
// warning. The route: the server's default stock route for the target, else
// "SMART". Returns the route written.
std::string write_stock_route(ConnectingSession& session, const std::string& target,
                              std::chrono::milliseconds settings_pause) {
    std::string route = stock_route_of(session.state, target).value_or("SMART");
    std::string name = "DEFAULT_ORDER_ROUTE_" + target + " STOCK";
    debug_diag("[connect] USER_SETTINGS missing STOCK route \u2014 setting {}={}", escape_text(name),
               escape_text(route));
    auto written = write_user_settings(*session.conn, name, route);
    if (written) {
        debug_diag("[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route");
        // Time for the server to take the setting before the session goes on.
        std::this_thread::sleep_for(settings_pause);
    } else {
        debug_diag("[connect] WS settings write failed: {} \u2014 trying REST fallback",
                   escape_text(display_broker_error(written.error())));
        auto put = put_user_settings(*session.agent, session.base, session.csrf, session.jar, name, route);
        if (!put) {
            diag("[connect] WARNING: Could not set default stock route via REST: {}", escape_text(put.error()));
        } else {
            debug_diag("[connect] userSettings REST response: {}", escape_text(first_code_points(*put, 200)));
        }
    }
    return route;
}

// The route of the session's orders: the server's default stock route for
// the current account. When the user's settings carry no stock route, one is
// written for the target, and that is the route when the server named none.
std::optional<std::string> ensure_stock_route(ConnectingSession& session, const std::optional<std::string>& target,
                                              const ConnectOptions& options) {
    const BrokerState& state = session.state;
    std::optional<std::string> default_stock_route;
    if (state.current_account) default_stock_route = stock_route_of(state, state.current_account->id);
    debug_diag("[connect] default_stock_route={} user_has_stock_route={}", debug_optional(default_stock_route),
               state.has_stock_route());
    std::optional<std::string> written_route;
    if (target && !state.has_stock_route()) written_route = write_stock_route(session, *target, options.settings_pause);
    return default_stock_route ? default_stock_route : written_route;
}

// The connect's success: the DxTradeClient that sends orders for the trading
// account on the order route, the state, the push channel that no thread
// reads yet, and the ORDERS events applied to the state.
Connected connected_result(ConnectingSession session, std::optional<std::string> order_route,
                           std::optional<std::string> trading, std::chrono::milliseconds precheck_bound) {
    Connected connected;
    connected.broker = std::make_shared<DxTradeClient>(
        session.base, std::move(session.csrf), std::move(session.tracking_id), std::move(order_route),
        std::move(session.agent), std::move(session.jar), std::move(trading), precheck_bound);
    connected.state = std::move(session.state);
    connected.starter = std::move(session.conn);
    connected.orders = std::move(session.orders_seen);
    return connected;
}

}  // namespace

std::string trim_base_url(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string user_settings_message(const std::string& name, const std::string& value) {
    return "{\"body\":" + user_settings_json(name, value) + ",\"type\":\"SAVE_USER_SETTINGS\"}";
}

ConnectResult connect_dxtrade(Config config, const ConnectOptions& options) {
    // A user name or password in the base would go out with every request
    // (Basic authorisation, Origin, Referer): refused before anything is
    // sent, and not quoted.
    if (url_has_user_info(config.broker.base_url)) {
        return BrokerError::config(
            "base_url must not hold a user name or password (user:password@); the credential store keeps them");
    }
    const std::string base = trim_base_url(config.broker.base_url);
    // The account asked for: the one on screen for a log-in again, else the
    // configured one.
    std::optional<std::string> asked = config.account.on_screen ? config.account.on_screen : config.account.id;

    auto session = log_in(base, options.credentials, options.http);
    if (!session) return std::move(session).error();
    if (auto opened = open_push_channel(*session, options.push); !opened) return std::move(opened).error();

    // The account to trade on: the one asked for, else the one the server has
    // current. It is switched to even when it is current already.
    std::optional<std::string> target = asked ? asked : session->state.current_account_id();
    std::optional<AccountNotReached> not_reached;
    if (target) {
        std::string refused;
        auto moved = move_to_account(*session, *target, options, &refused);
        // The server refused the account on screen (a restarted server that no
        // longer serves it): the configured account is the way in, as at a
        // first connect, and the status line says both. A switch that got no
        // answer fails the connect: the server may have made it, and the
        // next c asks for the same account again.
        if (!moved && !refused.empty() && config.account.on_screen && config.account.on_screen != config.account.id) {
            not_reached = AccountNotReached{*target, "the server refused the switch" + refused};
            diag("[connect] Account {} not reached ({}): going on with the configured account", escape_text(*target),
                 not_reached->reason);
            asked = config.account.id;
            target = asked ? asked : session->state.current_account_id();
            moved = target ? move_to_account(*session, *target, options) : BrokerResult<void>{};
        }
        if (!moved) return std::move(moved).error();
    }

    // The account that orders will name: the one asked for and switched to
    // above (whether or not the push channel has confirmed it yet), else the
    // current one.
    std::optional<std::string> trading = asked ? asked : session->state.current_account_id();
    if (auto refusal = live_account_refusal(session->state, trading, config.account.allow_live))
        return std::move(*refusal);

    std::optional<std::string> order_route = ensure_stock_route(*session, target, options);
    Connected connected = connected_result(std::move(*session), std::move(order_route), std::move(trading),
                                           options.precheck_bound);
    connected.not_reached = std::move(not_reached);
    return connected;
}

}  // namespace vossmark::dxtrade
