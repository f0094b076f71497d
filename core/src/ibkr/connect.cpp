// connect_ibkr: the IBKR back end's connect, run on the connection thread.

#include "ibkr/connect.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "diagnostics/diag.hpp"
#include "ibkr/ibkr_broker.hpp"
#include "ibkr/mapping.hpp"
#include "ibkr/snapshots.hpp"
#include "ibkr/workers.hpp"
#include "text/text.hpp"

namespace vossmark::ibkr {

std::atomic<std::int32_t> client_id_counter{0};

std::int32_t next_client_id(std::optional<std::int32_t> base) {
    const std::int32_t attempt = client_id_counter.fetch_add(1);
    // 32-bit arithmetic that wraps instead of overflowing.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(base.value_or(2001)) +
                                     static_cast<std::uint32_t>(attempt));
}

const char* connect_hint(const std::string& error_text) {
    static const char* const kRejected =
        " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). Check that "
        "TWS is running and API connections are enabled.";
    static const char* const kNotRunning = " — is TWS/Gateway running and accepting API connections?";
    if (error_text.find("fill whole buffer") != std::string::npos) return kRejected;
    if (error_text.find("connection reset") != std::string::npos) return kRejected;
    if (error_text.find("Connection refused") != std::string::npos) return kNotRunning;
    if (error_text.find("No connection") != std::string::npos) return kNotRunning;
    return "";
}

NotLoaded::NotLoaded(std::chrono::milliseconds bound) : bound_(bound) {}

void NotLoaded::add(std::string what, const std::string& reason) {
    std::string shown = reason == no_answer_within(bound_) ? "timed out" : reason;
    for (auto& [names, why] : groups_) {
        if (why == shown) {
            names += ", " + what;
            return;
        }
    }
    groups_.emplace_back(std::move(what), std::move(shown));
}

std::string NotLoaded::text() const {
    std::string out;
    for (const auto& [names, why] : groups_) {
        if (!out.empty()) out += "; ";
        out += names + " not loaded: " + why;
    }
    return out;
}

namespace {

// What an IBKR connect has built so far: the client, the chosen account and
// the state to show, what the snapshots did not load, and every ORDERS event
// applied to the state (the screen and the order log take them too).
struct ConnectingSession {
    ConnectingSession(std::shared_ptr<tws::Client> connected, std::chrono::milliseconds snapshot_bound)
        : client(std::move(connected)), not_loaded(snapshot_bound) {}

    std::shared_ptr<tws::Client> client;
    std::string account;
    BrokerState state = BrokerState::make();
    NotLoaded not_loaded;
    // Every open order TWS reported at the connect, as it sent them.
    std::vector<tws::OpenOrder> reported;
    bool orders_unloaded = false;
    std::vector<OrdersEvent> orders_seen;
    // The account on screen a log-in again asked for, when TWS does not manage it.
    std::optional<AccountNotReached> not_reached;
};

// Connects to the configured TWS / IB Gateway with the next client id of the
// process. A failure says the socket layer's reason first: the address and
// the hint after it would push it off a status line.
BrokerResult<std::shared_ptr<tws::Client>> open_client(const Config& config, const IbkrTimings& timings) {
    const std::string address = config.broker.gateway_address.value_or("127.0.0.1:4002");
    const std::int32_t client_id = next_client_id(config.broker.client_id);
    // Texts from the configuration and from TWS reach lines and errors escaped.
    const std::string shown_address = escape_text(address);
    diag("[ibkr] connecting to {} with client_id={}", shown_address, client_id);

    tws::ConnectOptions options;
    options.handshake_timeout = timings.handshake;
    auto connected = tws::Client::connect(address, client_id, options);
    if (!connected) {
        const std::string& e = connected.error().message;
        return unexpected(BrokerError::connection(fmt::format("{} (TWS/Gateway at {}, client_id={}){}", escape_text(e),
                                                              shown_address, client_id, connect_hint(e))));
    }
    diag("[ibkr] connected successfully (server_version={})", (*connected)->server_version());
    return std::move(*connected);
}

// The account to trade on: the one a log-in again asks for (the account on
// screen) when TWS manages it, else the configured one when TWS manages it,
// else the first one TWS names. The state lists every managed account with
// the chosen one current. The live-account guard refuses a live one before
// any snapshot is requested.
BrokerResult<void> choose_account(ConnectingSession& session, const Config& config, const IbkrTimings& timings) {
    auto managed = session.client->request_managed_accounts(timings.managed_accounts);
    if (!managed)
        return unexpected(
            BrokerError::connection("Failed to get managed accounts: " + escape_text(managed.error().message)));
    const std::vector<std::string>& ids = *managed;
    if (ids.empty()) return unexpected(BrokerError::connection("No managed accounts returned by TWS"));

    const auto managed_id = [&](const std::optional<std::string>& id) {
        return id && std::find(ids.begin(), ids.end(), *id) != ids.end();
    };
    session.account = ids.front();
    if (managed_id(config.account.on_screen)) {
        session.account = *config.account.on_screen;
    } else {
        if (config.account.on_screen && config.account.on_screen != config.account.id)
            session.not_reached = AccountNotReached{*config.account.on_screen, "TWS does not manage it"};
        if (managed_id(config.account.id)) session.account = *config.account.id;
    }

    std::vector<Account> accounts;
    accounts.reserve(ids.size());
    for (const auto& id : ids) accounts.push_back(account_from_ibkr_id(id));
    BrokerState& state = session.state;
    diag_lines(state.apply(AccountsEvent{std::move(accounts), account_from_ibkr_id(session.account)}, debug_enabled()));

    if (state.current_account && !may_trade(state.current_account->paper_money, config.account.allow_live))
        return unexpected(BrokerError::live_account_guard(state.current_account->id, false));
    return {};
}

void load_positions(ConnectingSession& session, std::chrono::milliseconds bound) {
    auto positions = fetch_positions(session.client, session.account, bound);
    if (!positions) {
        session.not_loaded.add("positions", positions.error());
        return;
    }
    if (!positions->empty())
        diag_lines(session.state.apply(PositionsEvent{session.account, std::move(*positions)}, debug_enabled()));
}

// The chosen account's orders only: the state shows one account. Every
// order reported is known to the order stream, which shows its later
// reports.
void load_orders(ConnectingSession& session, std::chrono::milliseconds bound) {
    auto orders = fetch_open_orders(session.client, bound, &session.reported);
    if (!orders) {
        session.orders_unloaded = true;
        session.not_loaded.add("orders", orders.error());
        return;
    }
    std::vector<Order> own = orders_of_account(std::move(*orders), session.account);
    if (own.empty()) return;
    session.orders_seen.push_back(OrdersEvent{session.account, own});
    diag_lines(session.state.apply(OrdersEvent{session.account, std::move(own)}, debug_enabled()));
}

void load_account_figures(ConnectingSession& session, std::chrono::milliseconds bound) {
    std::string failure;
    auto figures = fetch_account_metrics(session.client, session.account, bound, &failure);
    if (figures) diag_lines(session.state.apply(AccountMetricsEvent{*figures, session.account}, debug_enabled()));
    if (!failure.empty()) session.not_loaded.add("account figures", failure);
}

// The positions, the open orders and the account figures of the chosen
// account. A snapshot that failed has said so on its line and applies
// nothing; the connect goes on, and the status line names what was not
// loaded.
void load_snapshots(ConnectingSession& session, std::chrono::milliseconds bound) {
    load_positions(session, bound);
    load_orders(session, bound);
    load_account_figures(session, bound);
}

// Opens the order-update and P&L subscriptions and hands out the broker,
// the starter of its streams and what the connect loaded.
ConnectResult start_streams(ConnectingSession session, const IbkrTimings& timings) {
    auto order_updates = session.client->subscribe_order_updates();
    if (!order_updates)
        return BrokerError::connection("Failed to start order update stream: " +
                                       escape_text(order_updates.error().message));
    auto pnl_updates = session.client->subscribe_pnl(session.account, "");
    if (!pnl_updates)
        return BrokerError::connection("Failed to start P&L stream: " + escape_text(pnl_updates.error().message));

    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    auto broker = std::make_shared<IbkrBroker>(shutdown, std::move(session.client), session.account, timings);
    broker->set_orders_unloaded(session.orders_unloaded);
    broker->known_orders().add_all(session.reported);
    auto starter = std::make_unique<IbkrStreamStarter>(std::move(*order_updates), std::move(*pnl_updates), broker,
                                                       shutdown);
    Connected connected{std::move(session.state), std::move(broker), std::move(starter), session.not_loaded.text(),
                        std::move(session.orders_seen)};
    connected.not_reached = std::move(session.not_reached);
    return connected;
}

}  // namespace

ConnectResult connect_ibkr(Config config) { return connect_ibkr(std::move(config), IbkrTimings{}); }

ConnectResult connect_ibkr(Config config, const IbkrTimings& timings) {
    auto client = open_client(config, timings);
    if (!client) return std::move(client).error();
    ConnectingSession session(std::move(*client), timings.snapshot);
    if (auto chosen = choose_account(session, config, timings); !chosen) return std::move(chosen).error();
    load_snapshots(session, timings.snapshot);
    return start_streams(std::move(session), timings);
}

}  // namespace vossmark::ibkr
