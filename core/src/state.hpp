#pragma once
// BrokerState: the cache of one broker connection, changed event by event.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "events.hpp"
#include "records.hpp"

namespace vossmark {

struct BrokerState {
    std::optional<AccountMetrics> metrics;
    std::vector<Account> accounts;
    std::vector<Position> positions;
    std::vector<Order> orders;
    std::vector<Instrument> instruments;
    std::string status = "Disconnected";
    std::vector<std::string> short_locate_destinations;
    std::vector<ShortLocateRequest> short_locates;
    std::optional<Account> current_account;
    std::unordered_map<std::string, Quote> quotes;
    std::unordered_map<std::string, AccountMetrics> metrics_by_account;
    RouteMap default_routes;
    SettingsMap user_settings;
    std::unordered_map<std::string, std::vector<Position>> pending_positions;
    std::unordered_map<std::string, std::vector<Order>> pending_orders;

    // BrokerState::new
    static BrokerState make() { return BrokerState{}; }

    // Applies one event by the cache's rules; never fails.
    void apply(BrokerEvent event);

    // True when the id is empty, no account is current, or it is the current one.
    bool is_current_account(std::string_view account_id) const;
    std::optional<std::string> current_account_id() const;
    // A user setting "DEFAULT_ORDER_ROUTE_<current id> STOCK" exists.
    bool has_stock_route() const;
};

}  // namespace vossmark
