#pragma once
// BrokerEvent: one change reported by a back end. Payloads are owned and move
// with the event.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "model/records.hpp"

namespace vossmark {

struct DepthExchange {
    std::string exchange_code;  // exchangeCode
    std::int64_t size = 0;
    bool operator==(const DepthExchange&) const = default;
};

struct DepthLevel {
    double price = 0.0;
    std::int64_t size = 0;
    std::vector<DepthExchange> exchanges;
    bool operator==(const DepthLevel&) const = default;
};

// account id → (instrument type → route name)
using RouteMap = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;
// setting name → text
using SettingsMap = std::unordered_map<std::string, std::string>;

struct AccountsEvent {  // ACCOUNTS
    std::vector<Account> accounts;
    std::optional<Account> current;
    bool operator==(const AccountsEvent&) const = default;
};
struct AccountSwitchedEvent {  // ACCOUNT_SWITCHED
    std::string account_id;
    bool operator==(const AccountSwitchedEvent&) const = default;
};
struct AccountMetricsEvent {  // ACCOUNT_METRICS
    AccountMetrics metrics;
    std::string account_id;  // empty: the current account
    bool operator==(const AccountMetricsEvent&) const = default;
};
struct OrdersEvent {         // ORDERS
    std::string account_id;  // empty: the current account
    std::vector<Order> orders;
    bool operator==(const OrdersEvent&) const = default;
};
struct PositionsEvent {      // POSITIONS
    std::string account_id;  // empty: the current account
    std::vector<Position> positions;
    bool operator==(const PositionsEvent&) const = default;
};
struct InstrumentsEvent {  // INSTRUMENTS
    std::vector<Instrument> instruments;
    bool operator==(const InstrumentsEvent&) const = default;
};
struct PriceUpdateEvent {  // PRICE_UPDATE
    Quote quote;
    bool operator==(const PriceUpdateEvent&) const = default;
};
struct ShortLocateDestinationsEvent {  // SHORT_LOCATE_DESTINATIONS
    std::vector<std::string> destinations;
    bool operator==(const ShortLocateDestinationsEvent&) const = default;
};
struct ShortLocateUpdateEvent {  // SHORT_LOCATE_UPDATE
    ShortLocateRequest request;
    bool operator==(const ShortLocateUpdateEvent&) const = default;
};
struct OrderRejectionEvent {  // ORDER_REJECTION
    std::string code;         // order id or order code; may be empty
    std::string symbol;       // may be empty
    std::string reason;
    bool operator==(const OrderRejectionEvent&) const = default;
};
struct DepthUpdateEvent {  // DEPTH_UPDATE
    std::string symbol;
    std::vector<DepthLevel> bids;
    std::vector<DepthLevel> asks;
    bool operator==(const DepthUpdateEvent&) const = default;
};
struct TimeAndSaleUpdateEvent {  // TIME_AND_SALE_UPDATE
    std::string symbol;
    std::string exchange_code;  // empty when the source gave none
    std::int64_t time = 0;
    double price = 0.0;
    std::int64_t size = 0;
    bool operator==(const TimeAndSaleUpdateEvent&) const = default;
};
struct DefaultRoutesEvent {  // DEFAULT_ROUTES
    RouteMap routes;
    bool operator==(const DefaultRoutesEvent&) const = default;
};
struct UserSettingsEvent {  // USER_SETTINGS
    SettingsMap settings;
    bool operator==(const UserSettingsEvent&) const = default;
};
struct HeartbeatEvent {  // HEARTBEAT
    bool operator==(const HeartbeatEvent&) const = default;
};

// The 15 variants in their declaration order.
using BrokerEvent = std::variant<AccountsEvent, AccountSwitchedEvent, AccountMetricsEvent, OrdersEvent, PositionsEvent,
                                 InstrumentsEvent, PriceUpdateEvent, ShortLocateDestinationsEvent,
                                 ShortLocateUpdateEvent, OrderRejectionEvent, DepthUpdateEvent, TimeAndSaleUpdateEvent,
                                 DefaultRoutesEvent, UserSettingsEvent, HeartbeatEvent>;

// "ACCOUNTS", "ACCOUNT_SWITCHED", ... "HEARTBEAT".
const char* broker_event_name(const BrokerEvent& event);

}  // namespace vossmark
