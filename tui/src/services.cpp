#include "services.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "dxtrade/connect.hpp"
#include "forms.hpp"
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
    // The store pointer moves into the lambda, so every DXtrade connect made through this set
    // reads the same store.
    c.dxtrade = [store = std::move(store)](Config config) -> ConnectResult {
        // Without any credential store the configuration holds the user name
        // and password (kept in the file at start-up or by the dialog).
        std::optional<dxtrade::Credentials> in_config;
        if (config.broker.username && config.broker.password)
            in_config = dxtrade::Credentials{*config.broker.username, *config.broker.password};
        // Credentials the store refused at start-up serve this run, whatever
        // it holds or answers now.
        const bool refused = credentials_refused_by_store(config);
        const std::string reason(credentials_in_file_reason(config));
        bool from_file = false;
        dxtrade::ConnectOptions options;
        // Captures this call's locals by reference; connect_dxtrade calls it, and from_file is
        // read once that call returns.
        options.credentials = [&]() -> BrokerResult<dxtrade::Credentials> {
            // Credentials the store refused at start-up are served from the configuration without
            // asking the store again.
            if (refused) {
                from_file = true;
                return *in_config;
            }
            auto loaded = read_credentials(store);
            if (loaded) return dxtrade::Credentials{std::move(loaded->first), std::move(loaded->second)};
            // Only an unreachable store falls back to the configuration, and only when both user
            // name and password are present there; any other store error ends the connect.
            if (loaded.error().store_unreachable && in_config) {
                from_file = true;
                return *in_config;
            }
            return unexpected(std::move(loaded.error().error));
        };
        ConnectResult result = dxtrade::connect_dxtrade(std::move(config), options);
        // The note is set only when the connect succeeded and the configuration supplied the
        // credentials.
        if (auto* connected = std::get_if<Connected>(&result); connected && from_file)
            connected->note = "credentials read from the configuration file: " + reason;
        return result;
    };
    c.ibkr = [](Config config) -> ConnectResult { return ibkr::connect_ibkr(std::move(config)); };
    return c;
}

OrderLoggerStarter default_order_logger_starter() {
    return [](const OrderLoggerThreads& threads) { return spawn_order_logger(order_log_path(), threads); };
}

AppServices program_services() {
    AppServices services;
    // credential_store already holds its default here, so the connectors share the very store the
    // App's dialog and migration use.
    services.connectors = back_end_connectors(services.credential_store);
    return services;
}

}  // namespace vossmark::tui
