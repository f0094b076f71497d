// connect_ibkr: the IBKR back end's connect, run on the connection thread.

#include "ibkr/connect.hpp"

#include <memory>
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

ConnectResult connect_ibkr(Config config) { return connect_ibkr(std::move(config), IbkrTimings{}); }

ConnectResult connect_ibkr(Config config, const IbkrTimings& timings) {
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
        // The reason first: the address and the hint after it would push it
        // off a status line.
        return BrokerError::connection(fmt::format("{} (TWS/Gateway at {}, client_id={}){}", escape_text(e),
                                                   shown_address, client_id, connect_hint(e)));
    }
    std::shared_ptr<tws::Client> client = std::move(*connected);
    diag("[ibkr] connected successfully (server_version={})", client->server_version());

    auto managed = client->request_managed_accounts(timings.managed_accounts);
    if (!managed)
        return BrokerError::connection("Failed to get managed accounts: " + escape_text(managed.error().message));
    const std::vector<std::string>& ids = *managed;
    if (ids.empty()) return BrokerError::connection("No managed accounts returned by TWS");

    std::string chosen = ids.front();
    if (config.account.id) {
        for (const auto& id : ids)
            if (id == *config.account.id) chosen = id;
    }

    std::vector<Account> accounts;
    accounts.reserve(ids.size());
    for (const auto& id : ids) accounts.push_back(account_from_ibkr_id(id));

    BrokerState state = BrokerState::make();
    state.apply(AccountsEvent{std::move(accounts), account_from_ibkr_id(chosen)});

    // Live-account guard, before any snapshot is requested.
    if (state.current_account && !may_trade(state.current_account->paper_money, config.account.allow_live))
        return BrokerError::live_account_guard(state.current_account->id, false);

    // A snapshot that failed has said so on its line and applies nothing; the
    // connect goes on, and the status line names what was not loaded.
    NotLoaded not_loaded(timings.snapshot);
    auto positions = fetch_positions(client, chosen, timings.snapshot);
    if (positions && !positions->empty()) state.apply(PositionsEvent{chosen, std::move(*positions)});
    if (!positions) not_loaded.add("positions", positions.error());
    // The chosen account's orders only: the state shows one account. Every
    // order reported is known to the order stream, which shows its later reports.
    std::vector<tws::OpenOrder> reported;
    auto orders = fetch_open_orders(client, timings.snapshot, &reported);
    if (orders) orders = orders_of_account(std::move(*orders), chosen);
    // The snapshot also goes with the result, as the screen and the order log
    // take the ORDERS events of every connect.
    std::vector<OrdersEvent> orders_seen;
    if (orders && !orders->empty()) {
        orders_seen.push_back(OrdersEvent{chosen, *orders});
        state.apply(OrdersEvent{chosen, std::move(*orders)});
    }
    if (!orders) not_loaded.add("orders", orders.error());
    std::string figures_failure;
    auto figures = fetch_account_metrics(client, chosen, timings.snapshot, &figures_failure);
    if (figures) state.apply(AccountMetricsEvent{*figures, chosen});
    if (!figures_failure.empty()) not_loaded.add("account figures", figures_failure);

    auto order_updates = client->subscribe_order_updates();
    if (!order_updates)
        return BrokerError::connection("Failed to start order update stream: " +
                                       escape_text(order_updates.error().message));
    auto pnl_updates = client->subscribe_pnl(chosen, "");
    if (!pnl_updates)
        return BrokerError::connection("Failed to start P&L stream: " + escape_text(pnl_updates.error().message));

    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    auto broker = std::make_shared<IbkrBroker>(shutdown, std::move(client), chosen, timings);
    broker->set_orders_unloaded(!orders);
    broker->known_orders().add_all(reported);
    auto starter = std::make_unique<IbkrStreamStarter>(std::move(*order_updates), std::move(*pnl_updates), broker,
                                                       shutdown);
    return Connected{std::move(state), std::move(broker), std::move(starter), not_loaded.text(),
                     std::move(orders_seen)};
}

}  // namespace vossmark::ibkr
