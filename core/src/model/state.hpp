#pragma once
// BrokerState: the cache of one broker connection, changed event by event.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/events.hpp"
#include "model/records.hpp"

namespace vossmark {

// Lookup tables that make applying one event cost that event's length, not
// the length of the lists it is merged into: where each symbol and the first
// of each id sit in `instruments`, where each id sits in `short_locates`.
// Only a cache kept by apply: it is rebuilt from a list whose storage or
// length is not what it last saw (a list copied or replaced whole).
struct BrokerStateIndex {
    const void* instruments_seen = nullptr;
    std::size_t instruments_count = 0;
    std::unordered_map<std::string, std::size_t> instrument_by_symbol;
    std::optional<std::size_t> instrument_without_symbol;
    std::unordered_map<std::string, std::size_t> instrument_by_id;  // the first of each id
    bool instrument_ids_stale = true;
    const void* locates_seen = nullptr;
    std::size_t locates_count = 0;
    std::unordered_map<std::string, std::size_t> locate_by_id;
};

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
    BrokerStateIndex index;  // apply's cache over instruments and short_locates

    // The state before any event: "Disconnected", no account, nothing held.
    // A connect starts from it, and a disconnect returns the screen to it.
    static BrokerState make() { return BrokerState{}; }

    // Applies one event by the cache's rules; never fails. With `debug` it
    // returns the "[state]" lines that tell what it did, in order, for the
    // caller to write (the cache writes no diagnostics itself); without, it
    // makes none.
    std::vector<std::string> apply(BrokerEvent event, bool debug = false);

    // True when the id is empty, no account is current, or it is the current one.
    bool is_current_account(std::string_view account_id) const;
    std::optional<std::string> current_account_id() const;
    // A user setting "DEFAULT_ORDER_ROUTE_<current id> STOCK" exists.
    bool has_stock_route() const;
};

}  // namespace vossmark
