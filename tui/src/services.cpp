#include "services.hpp"

#include <utility>

#include "dxtrade/connect.hpp"
#include "ibkr/connect.hpp"

namespace vossmark::tui {

Connectors unbuilt_connectors() {
    Connectors c;
    c.dxtrade = [](Config) -> ConnectResult { return BrokerError::config("DXtrade back end not built"); };
    c.ibkr = [](Config) -> ConnectResult { return BrokerError::config("IBKR back end not built"); };
    return c;
}

Connectors back_end_connectors(std::shared_ptr<CredentialStore> store) {
    Connectors c;
    c.dxtrade = [store = std::move(store)](Config config) -> ConnectResult {
        dxtrade::ConnectOptions options;
        options.credentials = [store]() -> BrokerResult<dxtrade::Credentials> {
            auto loaded = load_credentials(store);
            if (!loaded) return unexpected(std::move(loaded).error());
            return dxtrade::Credentials{std::move(loaded->first), std::move(loaded->second)};
        };
        return dxtrade::connect_dxtrade(std::move(config), options);
    };
    c.ibkr = [](Config config) -> ConnectResult { return ibkr::connect_ibkr(std::move(config)); };
    return c;
}

OrderLoggerStarter default_order_logger_starter() {
    return [](const OrderLoggerThreads& threads) { return spawn_order_logger(order_log_path(), threads); };
}

AppServices program_services() {
    AppServices services;
    services.connectors = back_end_connectors(services.credential_store);
    return services;
}

}  // namespace vossmark::tui
