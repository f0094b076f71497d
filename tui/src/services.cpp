#include "services.hpp"

#include <utility>

namespace vossmark::tui {

namespace {

AppServices default_services() {
    AppServices s;
    s.connectors.dxtrade = [](Config) -> ConnectResult {
        return BrokerError::config("DXtrade back end not built");
    };
    s.connectors.ibkr = [](Config) -> ConnectResult {
        return BrokerError::config("IBKR back end not built");
    };
    s.start_order_logger = [] { return spawn_order_logger(order_log_path()); };
    return s;
}

}  // namespace

AppServices& app_services() {
    static AppServices services = default_services();
    return services;
}

void reset_app_services() { app_services() = default_services(); }

}  // namespace vossmark::tui
