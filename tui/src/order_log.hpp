#pragma once
// The order log: every order update the terminal receives is written, one row
// per order, into the SQLite table `orders` of orders.db by a background
// thread named "order-logger". The main thread only copies and queues. What
// is queued together is written in one transaction (a failing row sends it
// back to one transaction per row, so no other row is lost); a lock held by
// another connection is waited out; quitting waits, bounded, for the queue.
// When the log stops recording (set-up failed, a lock outlasts the busy
// timeout, rows fail) the logger tells the screen loop once, and again only
// after it has recorded in between.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/channel.hpp"
#include "model/records.hpp"
#include "model/result.hpp"

namespace vossmark::tui {

// Counts rows among the order updates queued for the order log, process-wide,
// for as long as it exists: log_orders gives each batch one, and it goes with
// the batch (written, dropped, or discarded with a logger's queue). Copies
// count again. Lets the quit wait say how many rows it leaves behind.
class QueuedRows {
public:
    QueuedRows() = default;
    explicit QueuedRows(std::size_t rows);
    QueuedRows(const QueuedRows& other) : QueuedRows(other.rows_) {}
    QueuedRows(QueuedRows&& other) noexcept : rows_(std::exchange(other.rows_, 0)) {}
    QueuedRows& operator=(QueuedRows other) noexcept {
        std::swap(rows_, other.rows_);
        return *this;
    }
    ~QueuedRows();

private:
    std::size_t rows_ = 0;
};

// The rows counted by every QueuedRows alive.
std::size_t queued_order_rows();

// The orders of one ORDERS event or one refresh, copied for the logger.
struct OrderLogBatch {
    std::string account_id;     // the caller's account id (may be empty)
    std::vector<Order> orders;  // never empty
    QueuedRows queued{};        // set by log_orders
};

// Ends the logger once everything queued before it is written.
struct OrderLogStop {};

using OrderLogMessage = std::variant<OrderLogBatch, OrderLogStop>;
using OrderLogSender = Sender<OrderLogMessage>;
using OrderLogReceiver = Receiver<OrderLogMessage>;

// What an order logger tells the screen loop: it stopped recording, when and
// why (a set-up failure's text, or SQLite's: "database is locked", "database
// or disk is full", …), or it records rows (again).
struct OrderLogFailure {
    std::string reason;
    std::chrono::system_clock::time_point at{};
};
struct OrderLogRecording {};
using OrderLogNotice = std::variant<OrderLogFailure, OrderLogRecording>;

// The table as SQLite keeps it in its schema.
extern const char* const kOrdersTableSql;

// Copies the orders into a batch and queues it; an empty list sends nothing.
// A failed send (the logger has ended) is ignored.
void log_orders(const OrderLogSender& tx, std::string_view account_id, const std::vector<Order>& orders);

// An order as the order log tells orders apart: its account id and order key.
using OrderLogKey = std::pair<std::string, std::string>;

// The orders one connection has reported to the order log (given, or sent
// again unchanged). It belongs to the connection (Session::order_log_keys):
// a new connection starts with none.
using OrderLogKeys = std::set<OrderLogKey>;

// The orders of a list that the order log has not been given in this state:
// those that differ from the last state given for their account and order key.
// An order re-sent unchanged (by a refresh, by a repeated push, by both
// messages TWS sends for one order) is left out, and so are an order marked
// unread_update (the order as last read, nothing new) and an update that
// would take an order this connection reported backwards (backward_update of
// orders_view: the table keeps the newer state, and so does the log); what a
// new connection reports of an order given on an earlier one is compared only
// for equality (an order that filled in between is given again, whatever
// came before). An order without a key is always given. Remembers what it
// returns, across connections, and adds the orders it was handed to
// `this_connection`. Main thread only.
class OrderLogChanges {
public:
    std::vector<Order> changed(std::string_view account_id, const std::vector<Order>& orders,
                               OrderLogKeys& this_connection);

private:
    std::map<OrderLogKey, Order> last_;  // the last state given
};

// Queues the stop message; a failed send is ignored.
void send_order_log_stop(const OrderLogSender& tx);

// SQLite's wait for a lock held by another connection, per attempt.
inline constexpr std::chrono::milliseconds kOrderLogBusyTimeout{5000};
// How long quitting waits for the loggers to write what is queued.
inline constexpr std::chrono::milliseconds kOrderLogQuitWait{10000};

// The logger's body: set-up, then one row per order until the stop message
// or until every sender is gone and the queue is empty. Returns the set-up
// failure's text, if any (a lock is not a failure: it is waited out). Sends
// `notices` the first failure to record, and the first after rows were
// recorded again (a set-up failure, a lock still held after busy_timeout
// while the logger goes on waiting for it, a batch that cannot be compiled,
// a row that cannot be written), and OrderLogRecording when it first records
// a row and when it records again after a failure.
Result<void, std::string> order_logger_thread(OrderLogReceiver rx, std::filesystem::path path,
                                              std::chrono::milliseconds busy_timeout = kOrderLogBusyTimeout,
                                              Sender<OrderLogNotice> notices = {});

// $HOME/.local/share/vossmark/orders.db, with "." in place of a HOME that is
// unset or not valid UTF-8.
std::filesystem::path order_log_path();

// The order-logger threads started for one owner (an App) that have not
// ended yet: what quitting waits for. Copies share one count; each thread
// holds a copy and leaves the count when it ends.
class OrderLoggerThreads {
public:
    OrderLoggerThreads();

    // One thread more, one thread fewer (spawn_order_logger and its thread).
    void add() const;
    void remove() const;

    // The threads' notices for the screen loop (order_logger_thread's
    // `notices`): the sending end the threads are given, and the next notice
    // sent, taken without waiting (main thread only).
    Sender<OrderLogNotice> notice_sender() const;
    std::optional<OrderLogNotice> take_notice() const;

    // Waits up to `bound` for every counted thread to write what it was given
    // and end. When the bound passes first, writes one diagnostic line with
    // the number of order updates left unwritten (queued_order_rows) and
    // returns it; otherwise returns 0.
    std::size_t finish(std::chrono::milliseconds bound = kOrderLogQuitWait) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Starts a detached "order-logger" thread on a new channel, counted in
// `threads` until it ends and sending its notices to `threads`, and returns
// its sending end, or "Failed to spawn order-logger thread: {}".
Result<OrderLogSender, std::string> spawn_order_logger(std::filesystem::path path, const OrderLoggerThreads& threads,
                                                       std::chrono::milliseconds busy_timeout = kOrderLogBusyTimeout);

// An App's order log: the sending end of the logger in use, and every logger
// the App started (one replaced at a new connect drains its queue on its
// own). Quitting stops the one in use and waits, bounded, for all of them.
struct OrderLoggerHandle {
    std::optional<OrderLogSender> tx;  // none before the first start and after stop()
    OrderLoggerThreads threads;

    // Sends the logger in use its stop message and lets go of it: it writes
    // what it was given and ends.
    void stop();
    // At quit, after stop(): threads.finish(bound).
    std::size_t finish(std::chrono::milliseconds bound = kOrderLogQuitWait) const { return threads.finish(bound); }
};

}  // namespace vossmark::tui
