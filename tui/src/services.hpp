#pragma once
// The outside pieces an App starts: the two back ends' connect functions, the
// order logger and the credential store. Each App carries its own
// (App::services): main gives it the real ones, a test gives its App fakes,
// and the whole loop then runs without a broker, a database, a keyring or a
// thread of the real back ends.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "credentials/credentials.hpp"
#include "model/broker.hpp"
#include "model/result.hpp"
#include "order_log.hpp"
#include "settings/config.hpp"

namespace vossmark::tui {

// Start-up's bound on the credential store: a store that has not answered
// by then counts as refusing for this run.
inline constexpr std::chrono::milliseconds kStartupStoreBound{3000};

// Blocks its (connection) thread until the connect has succeeded or failed.
using ConnectFn = std::function<ConnectResult(Config)>;

struct Connectors {
    ConnectFn dxtrade;
    ConnectFn ibkr;
};

// Starts an order logger counted in the given threads and returns its
// sending end, or the text of the failure ("Failed to spawn order-logger
// thread: {}").
using OrderLoggerStarter = std::function<Result<OrderLogSender, std::string>(const OrderLoggerThreads&)>;

// Connectors that fail with a ConfigError ("DXtrade back end not built",
// "IBKR back end not built").
Connectors unbuilt_connectors();

// The real back ends: DXtrade, whose login reads the user name and password
// from `store` at each connect (from the configuration where no store can be
// reached at all, and where the store refused them at start-up; the
// connect's status then says so), and IBKR.
Connectors back_end_connectors(std::shared_ptr<CredentialStore> store);

// The real order logger at order_log_path().
OrderLoggerStarter default_order_logger_starter();

struct AppServices {
    Connectors connectors = unbuilt_connectors();
    OrderLoggerStarter start_order_logger = default_order_logger_starter();
    // The DXtrade login's user name and password: the configuration dialog
    // reads and writes them here, the start-up migration moves them here.
    std::shared_ptr<CredentialStore> credential_store = platform_credential_store();
    // How long start-up waits for the credential store, all its calls
    // together, before the first screen (tests shorten it).
    std::chrono::milliseconds startup_store_bound = kStartupStoreBound;
};

// What the program runs with: the platform's credential store, the real back
// ends reading it, and the real order logger.
AppServices program_services();

}  // namespace vossmark::tui
