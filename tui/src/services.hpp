#pragma once
// The outside pieces the application starts: the two back ends' connect
// functions and the order logger. main installs the real ones; tests install
// fakes so that the whole loop runs without a broker, a database or a thread
// of the real back ends.

#include <functional>
#include <string>

#include "broker.hpp"
#include "config.hpp"
#include "order_log.hpp"
#include "result.hpp"

namespace vossmark::tui {

// Blocks its (connection) thread until the connect has succeeded or failed.
using ConnectFn = std::function<ConnectResult(Config)>;

struct Connectors {
    ConnectFn dxtrade;
    ConnectFn ibkr;
};

// Starts an order logger and returns its sending end, or the text of the
// failure ("Failed to spawn order-logger thread: {}").
using OrderLoggerStarter = std::function<Result<OrderLogSender, std::string>()>;

struct AppServices {
    Connectors connectors;
    OrderLoggerStarter start_order_logger;
};

// The process-wide services. By default the connectors fail with a
// ConfigError and the order logger is the real one at order_log_path().
AppServices& app_services();

// Puts the defaults back.
void reset_app_services();

}  // namespace vossmark::tui
