/*
 * Names a broker event by the position of its active alternative: a table of texts in the
 * variant's declaration order, indexed by the variant's index.
 */
#include "model/events.hpp"

namespace vossmark {

const char* broker_event_name(const BrokerEvent& event) {
    static constexpr const char* kNames[] = {
        "ACCOUNTS",
        "ACCOUNT_SWITCHED",
        "ACCOUNT_METRICS",
        "ORDERS",
        "POSITIONS",
        "INSTRUMENTS",
        "PRICE_UPDATE",
        "SHORT_LOCATE_DESTINATIONS",
        "SHORT_LOCATE_UPDATE",
        "ORDER_REJECTION",
        "DEPTH_UPDATE",
        "TIME_AND_SALE_UPDATE",
        "DEFAULT_ROUTES",
        "USER_SETTINGS",
        "HEARTBEAT",
    };
    // A variant added without its name stops the build here; a name moved out of order is not
    // caught.
    static_assert(std::size(kNames) == std::variant_size_v<BrokerEvent>);
    return kNames[event.index()];
}

}  // namespace vossmark
