#include "order_log.hpp"

#include <sqlite3.h>

#if defined(__linux__)
#include <pthread.h>
#endif

#include <fmt/format.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "diagnostics/diag.hpp"
#include "orders_view.hpp"

namespace vossmark::tui {

const char* const kOrdersTableSql =
    "CREATE TABLE IF NOT EXISTS orders (\n"
    "            id               INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            logged_at        TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "            account_id       TEXT,\n"
    "            order_id         TEXT,\n"
    "            order_chain_id   TEXT,\n"
    "            version          INTEGER,\n"
    "            instrument       TEXT,\n"
    "            side             TEXT,\n"
    "            order_type       TEXT,\n"
    "            status           TEXT,\n"
    "            final_status     INTEGER,\n"
    "            quantity         REAL,\n"
    "            limit_price      REAL,\n"
    "            average_price    REAL,\n"
    "            filled_quantity  REAL,\n"
    "            tif              TEXT,\n"
    "            issue_time       TEXT,\n"
    "            transaction_time TEXT,\n"
    "            raw_json         TEXT,\n"
    "            UNIQUE(order_id, version)\n"
    "        );";

namespace {

constexpr int kInsertParams = 17;

constexpr const char* kInsertSql =
    "INSERT OR REPLACE INTO orders (account_id, order_id, order_chain_id, version, instrument, side, "
    "order_type, status, final_status, quantity, limit_price, average_price, filled_quantity, tif, "
    "issue_time, transaction_time, raw_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";

// Owners of the SQLite handles: a connection is closed, a statement
// finalized, once on every path.
struct ConnectionClose {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionClose>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

std::string errmsg(sqlite3* db) {
    const char* m = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    return m != nullptr ? std::string(m) : std::string("out of memory");
}

// A lock held by another connection (SQLITE_BUSY once the busy timeout has
// passed, or at once where SQLite cannot wait, such as switching a
// rollback-journal file to write-ahead logging while another connection
// writes): the step is tried again after a pause, for as long as the lock is
// held, instead of losing rows.
constexpr std::chrono::milliseconds kLockRetryPause{50};

bool is_lock(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

// Whether the log records, as the screen loop was told: the first failure is
// sent, and the next only after something was recorded in between, so that a
// log that keeps failing says so once and not for every row; the first row
// recorded, and the first after a failure, are said too, so that the screen
// knows the log records again (another logger may have failed before).
// Sends fail silently: the screen loop may be gone.
class Recording {
public:
    Recording(Sender<OrderLogNotice> notices, std::chrono::milliseconds busy_timeout)
        : notices_(std::move(notices)), busy_timeout_(busy_timeout) {}

    void failed(std::string reason) {
        if (state_ == State::Failing) return;
        state_ = State::Failing;
        (void)notices_.send(OrderLogFailure{std::move(reason), std::chrono::system_clock::now()});
    }
    void recorded() {
        if (state_ == State::Recording) return;
        state_ = State::Recording;
        (void)notices_.send(OrderLogRecording{});
    }
    std::chrono::milliseconds busy_timeout() const { return busy_timeout_; }

private:
    enum class State : std::uint8_t { NothingYet, Recording, Failing };
    Sender<OrderLogNotice> notices_;
    std::chrono::milliseconds busy_timeout_;
    State state_ = State::NothingYet;
};

// Runs `attempt` (returning an SQLite result code) again while it meets a
// lock. A lock still held once the busy timeout has passed is a failure to
// record (SQLite's text for it), and the attempts go on.
template <class F>
int retry_locked(sqlite3* db, Recording& recording, F&& attempt) {
    const auto first = std::chrono::steady_clock::now();
    for (;;) {
        const int rc = attempt();
        if (!is_lock(rc)) return rc;
        if (std::chrono::steady_clock::now() - first >= recording.busy_timeout()) recording.failed(errmsg(db));
        std::this_thread::sleep_for(kLockRetryPause);
    }
}

// Compiles and runs one statement (set-up, BEGIN, COMMIT, ROLLBACK); the row
// it may return is ignored. SQLITE_OK or the failing result code.
int run_once(sqlite3* db, const char* sql) {
    sqlite3_stmt* compiled = nullptr;
    int rc = sqlite3_prepare_v3(db, sql, -1, 0, &compiled, nullptr);
    const Statement stmt(compiled);
    if (rc == SQLITE_OK && stmt != nullptr) {
        rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
    } else if (rc == SQLITE_OK) {
        rc = SQLITE_ERROR;  // no statement in the text
    }
    return rc;
}

// run_once, again while it meets a lock; SQLite's text on failure.
Result<void, std::string> run_setup(sqlite3* db, Recording& recording, const char* sql) {
    if (retry_locked(db, recording, [&] { return run_once(db, sql); }) == SQLITE_OK) return {};
    return unexpected(errmsg(db));
}

bool bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
    return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool bind_text(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text) {
    if (!text) return sqlite3_bind_null(stmt, index) == SQLITE_OK;
    return bind_text(stmt, index, std::string_view(*text));
}

bool bind_int(sqlite3_stmt* stmt, int index, std::optional<std::int64_t> value) {
    if (!value) return sqlite3_bind_null(stmt, index) == SQLITE_OK;
    return sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(*value)) == SQLITE_OK;
}

bool bind_double(sqlite3_stmt* stmt, int index, std::optional<double> value) {
    if (!value) return sqlite3_bind_null(stmt, index) == SQLITE_OK;
    return sqlite3_bind_double(stmt, index, *value) == SQLITE_OK;
}

// Binds ?1..?17 for one order. False on any failure.
bool bind_row(sqlite3_stmt* stmt, const std::string& account_id, const Order& o) {
    const std::string raw_json = order_to_json(o);
    if (sqlite3_bind_parameter_count(stmt) != kInsertParams) return false;
    std::optional<std::int64_t> final_status;
    if (o.final_status) final_status = *o.final_status ? 1 : 0;
    return bind_text(stmt, 1, std::string_view(account_id)) &&  //
           bind_text(stmt, 2, o.order_id) &&                    //
           bind_text(stmt, 3, o.order_chain_id) &&              //
           bind_int(stmt, 4, o.version) &&                      //
           bind_text(stmt, 5, o.instrument) &&                  //
           bind_text(stmt, 6, o.side) &&                        //
           bind_text(stmt, 7, o.type) &&                        //
           bind_text(stmt, 8, o.status) &&                      //
           bind_int(stmt, 9, final_status) &&                   //
           bind_double(stmt, 10, o.quantity) &&                 //
           bind_double(stmt, 11, o.limit_price) &&              //
           bind_double(stmt, 12, o.average_price) &&            //
           bind_double(stmt, 13, o.filled_quantity) &&          //
           bind_text(stmt, 14, o.tif) &&                        //
           bind_text(stmt, 15, o.issue_time) &&                 //
           bind_text(stmt, 16, o.transaction_time) &&           //
           bind_text(stmt, 17, std::string_view(raw_json));
}

// Runs the bound insert once: SQLITE_DONE, or the failing result code (a
// returned row counts as a failure). The statement is reset either way.
int step_insert(sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) rc = SQLITE_ERROR;
    sqlite3_reset(stmt);
    return rc;
}

// Batches taken together from the queue and written together.
struct Group {
    std::vector<OrderLogBatch> batches;
    std::size_t rows = 0;
    bool stop_follows = false;  // the stop message came right after them
};

// Rows of one group written in one transaction: a burst of updates drains
// fast, each commit costing one sync instead of one per row.
constexpr std::size_t kMaxGroupRows = 1000;

// The batch and what else is queued already, up to the stop message.
Group take_group(OrderLogBatch first, OrderLogReceiver& rx) {
    Group group;
    group.rows = first.orders.size();
    group.batches.push_back(std::move(first));
    while (group.rows < kMaxGroupRows) {
        Received<OrderLogMessage> more = rx.try_recv();
        if (more.status != RecvStatus::Message) break;
        auto* next = std::get_if<OrderLogBatch>(&*more.value);
        if (next == nullptr) {
            group.stop_follows = true;
            break;
        }
        group.rows += next->orders.size();
        group.batches.push_back(std::move(*next));
    }
    return group;
}

// The insert statement, compiled again while it meets a lock; none when it
// cannot be compiled (for example for an older `orders` table of another
// shape), which is a failure to record.
Statement compile_insert(sqlite3* db, Recording& recording) {
    sqlite3_stmt* compiled = nullptr;
    const int rc = retry_locked(db, recording, [&] {
        return sqlite3_prepare_v3(db, kInsertSql, -1, SQLITE_PREPARE_PERSISTENT, &compiled, nullptr);
    });
    Statement insert(compiled);
    if (rc == SQLITE_OK && insert != nullptr) return insert;
    recording.failed(errmsg(db));
    return nullptr;
}

// Every row of the group in one transaction. False when anything failed:
// the transaction is then rolled back and nothing of the group is kept.
bool write_group_at_once(sqlite3* db, Recording& recording, sqlite3_stmt* insert, const Group& group) {
    if (retry_locked(db, recording, [&] { return run_once(db, "BEGIN IMMEDIATE"); }) != SQLITE_OK) return false;
    bool ok = true;
    for (const OrderLogBatch& batch : group.batches) {
        for (const Order& order : batch.orders) {
            ok = bind_row(insert, batch.account_id, order) && step_insert(insert) == SQLITE_DONE;
            if (!ok) break;
        }
        if (!ok) break;
    }
    if (ok) ok = retry_locked(db, recording, [&] { return run_once(db, "COMMIT"); }) == SQLITE_OK;
    if (!ok && sqlite3_get_autocommit(db) == 0) (void)run_once(db, "ROLLBACK");
    if (ok) recording.recorded();
    return ok;
}

// Every row on its own (each its own transaction), again while it meets a
// lock; a row that fails otherwise is skipped and the others are still written.
void write_group_by_row(sqlite3* db, Recording& recording, sqlite3_stmt* insert, const Group& group) {
    for (const OrderLogBatch& batch : group.batches) {
        for (const Order& order : batch.orders) {
            if (!bind_row(insert, batch.account_id, order)) {
                recording.failed("an order could not be bound to the insert statement");
                continue;
            }
            if (retry_locked(db, recording, [&] { return step_insert(insert); }) == SQLITE_DONE) recording.recorded();
            else recording.failed(errmsg(db));
        }
    }
}

void write_group(sqlite3* db, Recording& recording, sqlite3_stmt* insert, const Group& group) {
    if (group.rows > 1 && write_group_at_once(db, recording, insert, group)) return;
    write_group_by_row(db, recording, insert, group);
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The folder of the order log and every missing ancestor.
Result<void, std::string> create_folders(const std::filesystem::path& path) {
    if (!path.has_parent_path()) return {};
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return unexpected(fmt::format("Failed to create DB directory: {}", ec.message()));
    return {};
}

// The database, created when missing, with the busy timeout.
Result<Connection, std::string> open_database(const std::filesystem::path& path,
                                              std::chrono::milliseconds busy_timeout) {
    const std::string name = path.string();
    if (has_nul(name)) return unexpected("Failed to open orders DB: path holds a NUL character");
    if (!is_valid_utf8(name)) return unexpected("Failed to open orders DB: path is not valid UTF-8");
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
#ifdef SQLITE_OPEN_EXRESCODE
    flags |= SQLITE_OPEN_EXRESCODE;
#endif
    // A handle comes back even when the open fails: it carries the error text.
    sqlite3* opened = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &opened, flags, nullptr);
    Connection db(opened);
    if (rc == SQLITE_OK) {
#ifndef SQLITE_OPEN_EXRESCODE
        sqlite3_extended_result_codes(db.get(), 1);
#endif
        rc = sqlite3_busy_timeout(db.get(), static_cast<int>(busy_timeout.count()));
    }
    if (rc != SQLITE_OK) return unexpected(fmt::format("Failed to open orders DB: {}", errmsg(db.get())));
    return db;
}

// Write-ahead logging, then the table (an existing one is left as it is).
Result<void, std::string> set_up_database(sqlite3* db, Recording& recording) {
    if (auto wal = run_setup(db, recording, "PRAGMA journal_mode=WAL;"); !wal)
        return unexpected(fmt::format("Failed to set WAL mode: {}", wal.error()));
    if (auto table = run_setup(db, recording, kOrdersTableSql); !table)
        return unexpected(fmt::format("Failed to create orders table: {}", table.error()));
    return {};
}

// The order log's connection, set up for writing, or the set-up failure's
// text: its folder, the database, write-ahead logging and the table.
Result<Connection, std::string> open_order_log(const std::filesystem::path& path, Recording& recording) {
    if (auto made = create_folders(path); !made) return unexpected(std::move(made).error());
    auto db = open_database(path, recording.busy_timeout());
    if (!db) return db;
    if (auto set_up = set_up_database(db->get(), recording); !set_up) return unexpected(std::move(set_up).error());
    return db;
}

}  // namespace

void log_orders(const OrderLogSender& tx, std::string_view account_id, const std::vector<Order>& orders) {
    if (orders.empty()) return;
    OrderLogBatch batch{std::string(account_id), orders, QueuedRows(orders.size())};
    (void)tx.send(OrderLogMessage(std::move(batch)));  // the logger may have ended: dropped
}

std::vector<Order> OrderLogChanges::changed(std::string_view account_id, const std::vector<Order>& orders,
                                            OrderLogKeys& this_connection) {
    std::vector<Order> out;
    for (const Order& order : orders) {
        // A message about the order that could not be read brings nothing
        // new to record: the order as last read, marked.
        if (order.unread_update) continue;
        const std::optional<std::string>& key = order.order_chain_id ? order.order_chain_id : order.order_id;
        if (!key || key->empty()) {
            out.push_back(order);
            continue;
        }
        OrderLogKey id{std::string(account_id), *key};
        const bool reported_here = !this_connection.insert(id).second;
        auto [it, inserted] = last_.try_emplace(std::move(id), order);
        if (!inserted) {
            Order& given = it->second;
            if (given == order) continue;
            if (reported_here && backward_update(given, order)) continue;
            given = order;
        }
        out.push_back(order);
    }
    return out;
}

void send_order_log_stop(const OrderLogSender& tx) { (void)tx.send(OrderLogMessage(OrderLogStop{})); }

namespace {

std::atomic<std::size_t> g_queued_rows{0};

}  // namespace

QueuedRows::QueuedRows(std::size_t rows) : rows_(rows) {
    if (rows_ > 0) g_queued_rows.fetch_add(rows_, std::memory_order_relaxed);
}

QueuedRows::~QueuedRows() {
    if (rows_ > 0) g_queued_rows.fetch_sub(rows_, std::memory_order_relaxed);
}

std::size_t queued_order_rows() { return g_queued_rows.load(std::memory_order_relaxed); }

struct OrderLoggerThreads::State {
    std::mutex mu;
    std::condition_variable ended;
    std::size_t count = 0;
    // Set once, at construction; the channel does its own locking.
    Sender<OrderLogNotice> notices_tx;
    Receiver<OrderLogNotice> notices_rx;
};

OrderLoggerThreads::OrderLoggerThreads() : state_(std::make_shared<State>()) {
    auto [tx, rx] = make_channel<OrderLogNotice>();
    state_->notices_tx = std::move(tx);
    state_->notices_rx = std::move(rx);
}

Sender<OrderLogNotice> OrderLoggerThreads::notice_sender() const { return state_->notices_tx; }

std::optional<OrderLogNotice> OrderLoggerThreads::take_notice() const {
    Received<OrderLogNotice> received = state_->notices_rx.try_recv();
    if (!received) return std::nullopt;
    return std::move(received.value);
}

void OrderLoggerThreads::add() const {
    std::lock_guard lock(state_->mu);
    ++state_->count;
}

void OrderLoggerThreads::remove() const {
    {
        std::lock_guard lock(state_->mu);
        --state_->count;
    }
    state_->ended.notify_all();
}

std::size_t OrderLoggerThreads::finish(std::chrono::milliseconds bound) const {
    {
        std::unique_lock lock(state_->mu);
        if (state_->ended.wait_for(lock, bound, [&] { return state_->count == 0; })) return 0;
    }
    const std::size_t left = queued_order_rows();
    if (left > 0) {
        diag("[orders] leaving with {} order updates not written to the order log (waited {} ms)", left, bound.count());
    }
    return left;
}

void OrderLoggerHandle::stop() {
    if (!tx) return;
    OrderLogSender sender = std::move(*tx);
    tx.reset();
    send_order_log_stop(sender);
}

Result<void, std::string> order_logger_thread(OrderLogReceiver rx, std::filesystem::path path,
                                              std::chrono::milliseconds busy_timeout, Sender<OrderLogNotice> notices) {
    Recording recording(std::move(notices), busy_timeout);
    auto db = open_order_log(path, recording);
    if (!db) {
        // A set-up failure ends the logger: nothing it is given is recorded.
        recording.failed(db.error());
        return unexpected(std::move(db).error());
    }

    Statement insert;  // compiled on first use, kept for every later batch
    bool stopped = false;
    while (!stopped) {
        Received<OrderLogMessage> msg = rx.recv();
        if (msg.status != RecvStatus::Message) break;  // every sender gone, queue empty
        auto* first = std::get_if<OrderLogBatch>(&*msg.value);
        if (first == nullptr) break;  // the stop message
        const Group group = take_group(std::move(*first), rx);
        stopped = group.stop_follows;
        // A statement that cannot be compiled drops these batches; the next
        // ones try again.
        if (insert == nullptr) insert = compile_insert(db->get(), recording);
        if (insert == nullptr) continue;
        write_group(db->get(), recording, insert.get(), group);
        sqlite3_clear_bindings(insert.get());
    }

    // The statement goes before its connection, and both before the queue.
    insert.reset();
    db->reset();
    rx.release();
    return {};
}

std::filesystem::path order_log_path() {
    const char* home = std::getenv("HOME");
    std::filesystem::path base = (home != nullptr && is_valid_utf8(home)) ? std::filesystem::path(home)
                                                                          : std::filesystem::path(".");
    return base / ".local" / "share" / "vossmark" / "orders.db";
}

Result<OrderLogSender, std::string> spawn_order_logger(std::filesystem::path path, const OrderLoggerThreads& threads,
                                                       std::chrono::milliseconds busy_timeout) {
    auto [tx, rx] = make_channel<OrderLogMessage>();
    // Counted before the thread starts, so that a quit right after this
    // already waits for it.
    threads.add();
    try {
        std::thread thread([rx = std::move(rx), path = std::move(path), busy_timeout, threads]() mutable {
#if defined(__linux__)
            pthread_setname_np(pthread_self(), "order-logger");
#endif
            // Its error text reaches the screen loop as a failure.
            (void)order_logger_thread(std::move(rx), std::move(path), busy_timeout, threads.notice_sender());
            threads.remove();
        });
        thread.detach();
    } catch (const std::system_error& e) {
        threads.remove();
        return unexpected(fmt::format("Failed to spawn order-logger thread: {}", e.code().message()));
    }
    return std::move(tx);
}

}  // namespace vossmark::tui
