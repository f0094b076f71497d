#pragma once
// The order log: every order update the terminal receives is written, one row
// per order, into the SQLite table `orders` of orders.db by a background
// thread named "order-logger". The main thread only copies and queues.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "channel.hpp"
#include "records.hpp"
#include "result.hpp"

namespace vossmark::tui {

// The orders of one ORDERS event or one refresh, copied for the logger.
struct OrderLogBatch {
    std::string account_id;      // the caller's account id (may be empty)
    std::vector<Order> orders;   // never empty
};

// Ends the logger once everything queued before it is written.
struct OrderLogStop {};

using OrderLogMessage = std::variant<OrderLogBatch, OrderLogStop>;
using OrderLogSender = Sender<OrderLogMessage>;
using OrderLogReceiver = Receiver<OrderLogMessage>;

// The table as SQLite keeps it in its schema.
extern const char* const kOrdersTableSql;

// Copies the orders into a batch and queues it; an empty list sends nothing.
// A failed send (the logger has ended) is ignored.
void log_orders(const OrderLogSender& tx, std::string_view account_id, const std::vector<Order>& orders);

// Queues the stop message; a failed send is ignored.
void send_order_log_stop(const OrderLogSender& tx);

// The logger's body: set-up, then one row per order until the stop message
// or until every sender is gone and the queue is empty. Returns the set-up
// failure's text, if any.
Result<void, std::string> order_logger_thread(OrderLogReceiver rx, std::filesystem::path path);

// $HOME/.local/share/vossmark/orders.db, with "." in place of a HOME that is
// unset or not valid UTF-8.
std::filesystem::path order_log_path();

// Starts a detached "order-logger" thread on a new channel and returns its
// sending end, or "Failed to spawn order-logger thread: {}".
Result<OrderLogSender, std::string> spawn_order_logger(std::filesystem::path path);

}  // namespace vossmark::tui
