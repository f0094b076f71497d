// The order log against a real SQLite file in a temporary directory.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "connection.hpp"
#include "debug_log.hpp"
#include "draw.hpp"
#include "order_log.hpp"
#include "screen_loop.hpp"
#include "support/diag_capture.hpp"
#include "support/temp_dir.hpp"
#include "ui/terminal.hpp"

namespace vossmark::tui {
namespace {

namespace fs = std::filesystem;

using vossmark_test::TempDir;

// A plain reading connection for checking what the logger wrote.
struct Db {
    sqlite3* db = nullptr;
    explicit Db(const fs::path& p) {
        EXPECT_EQ(sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
    }
    ~Db() { sqlite3_close(db); }

    void exec(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    }

    // Each row's columns as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* t = sqlite3_column_text(st, i);
                row.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return out;
    }

    std::string one(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() || r[0].empty() ? "<no row>" : r[0][0];
    }
};

Order order(const std::string& id, std::optional<std::int64_t> version) {
    Order o;
    o.order_id = id;
    o.version = version;
    return o;
}

// Queues the messages, then runs the logger to its end on this thread.
Result<void, std::string> run_logger(const fs::path& db, const std::vector<OrderLogMessage>& messages,
                                     bool stop = true) {
    auto [tx, rx] = make_channel<OrderLogMessage>();
    for (const auto& m : messages) tx.send(m);
    if (stop) send_order_log_stop(tx);
    else tx.release();
    return order_logger_thread(std::move(rx), db);
}

OrderLogMessage batch(std::string account, std::vector<Order> orders) {
    return OrderLogBatch{std::move(account), std::move(orders)};
}

class OrderLogTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path db_path = dir.path() / "a" / "b" / "orders.db";
};

TEST_F(OrderLogTest, CreatesItsDirectoriesAndTheOrdersTableOnceInWalMode) {
    ASSERT_TRUE(run_logger(db_path, {}));
    ASSERT_TRUE(fs::exists(db_path));  // missing directories created
    Db db(db_path);
    // SQLite keeps the statement's text, without its IF NOT EXISTS.
    const std::string stored = db.one("SELECT sql FROM sqlite_master WHERE type='table' AND name='orders'");
    EXPECT_EQ(stored,
              "CREATE TABLE orders (\n"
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
              "        )");
    EXPECT_EQ(db.one("PRAGMA journal_mode"), "wal");
    // A second logger on the same file leaves the table as it is.
    ASSERT_TRUE(run_logger(db_path, {}));
    EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE name='orders'"), "1");
}

TEST_F(OrderLogTest, WritesOneRowPerOrderWithItsColumns) {
    Order full;
    full.account = "OWN-ACCOUNT";
    full.order_id = "7";
    full.order_chain_id = "";
    full.version = 3;
    full.instrument = "AAPL";
    full.side = "BUY";
    full.type = "LIMIT";
    full.status = "WORKING";
    full.final_status = false;
    full.quantity = 100.0;
    full.limit_price = 101.25;
    full.average_price = 0.5;
    full.filled_quantity = 10.0;
    full.tif = "GTC";
    full.time_in_force = "DAY";
    full.issue_time = "2024-01-02T03:04:05Z";
    full.transaction_time = "2024-01-02T03:04:06Z";
    full.reject_reason = "r";
    Order filled = order("8", 1);
    filled.final_status = true;
    Order bare = order("9", std::nullopt);
    bare.time_in_force = "DAY";

    ASSERT_TRUE(run_logger(db_path, {batch("BATCH-ACCOUNT", {full, filled, bare})}));
    Db db(db_path);
    auto rows = db.rows(
        "SELECT account_id, order_id, order_chain_id, version, instrument, side, order_type, status, final_status, "
        "quantity, limit_price, average_price, filled_quantity, tif, issue_time, transaction_time, raw_json, "
        "typeof(version), typeof(quantity), length(logged_at) FROM orders ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"BATCH-ACCOUNT",
                                                 "7",
                                                 "",
                                                 "3",
                                                 "AAPL",
                                                 "BUY",
                                                 "LIMIT",
                                                 "WORKING",
                                                 "0",
                                                 "100.0",
                                                 "101.25",
                                                 "0.5",
                                                 "10.0",
                                                 "GTC",
                                                 "2024-01-02T03:04:05Z",
                                                 "2024-01-02T03:04:06Z",
                                                 order_to_json(full),
                                                 "integer",
                                                 "real",
                                                 "19"}));
    EXPECT_EQ(rows[1][8], "1");      // final_status true
    EXPECT_EQ(rows[2][8], "NULL");   // final_status absent
    EXPECT_EQ(rows[2][13], "NULL");  // tif, never timeInForce
    EXPECT_EQ(rows[2][3], "NULL");
    EXPECT_EQ(rows[2][16], order_to_json(bare));
}

TEST_F(OrderLogTest, ReplacesOnOrderIdAndVersionOnly) {
    Order first = order("1", 5);
    first.status = "WORKING";
    Order again = order("1", 5);
    again.status = "FILLED";
    ASSERT_TRUE(run_logger(
        db_path, {batch("A", {first, order("1", 6)}),  // another version: another row
                  batch("A", {order("2", std::nullopt), order("2", std::nullopt)}), batch("A", {Order{}, Order{}})}));
    Db db(db_path);
    const std::string first_id = db.one("SELECT id FROM orders WHERE order_id='1' AND version=5");
    ASSERT_TRUE(run_logger(db_path, {batch("A", {again})}));
    auto replaced = db.rows("SELECT id, status FROM orders WHERE order_id='1' AND version=5");
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0][1], "FILLED");
    EXPECT_GT(std::stoll(replaced[0][0]), std::stoll(first_id));  // a new row id
    // NULL in the key never replaces: every update without version or id adds a row.
    EXPECT_EQ(db.one("SELECT count(*) FROM orders WHERE order_id='2'"), "2");
    EXPECT_EQ(db.one("SELECT count(*) FROM orders WHERE order_id IS NULL"), "2");
    EXPECT_EQ(db.one("SELECT count(*) FROM orders"), "6");
}

TEST_F(OrderLogTest, StopEndsTheLoggerOnlyAfterQueuedBatches) {
    auto [tx, rx] = make_channel<OrderLogMessage>();
    log_orders(tx, "A", {order("1", 1)});
    log_orders(tx, "A", {order("2", 1), order("3", 1)});
    send_order_log_stop(tx);
    log_orders(tx, "A", {order("after-stop", 1)});
    ASSERT_TRUE(order_logger_thread(std::move(rx), db_path));
    Db db(db_path);
    EXPECT_EQ(db.rows("SELECT order_id FROM orders ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}}));
    // The logger released its receiving end: later sends fail silently.
    EXPECT_FALSE(tx.receiver_alive());
    log_orders(tx, "A", {order("4", 1)});
}

TEST_F(OrderLogTest, EndsWhenEverySenderIsGoneAndTheQueueIsEmpty) {
    ASSERT_TRUE(run_logger(db_path, {batch("A", {order("1", 1)})}, /*stop=*/false));
    Db db(db_path);
    EXPECT_EQ(db.one("SELECT count(*) FROM orders"), "1");
}

TEST_F(OrderLogTest, LogOrdersCopiesAndSkipsEmptyLists) {
    auto [tx, rx] = make_channel<OrderLogMessage>();
    log_orders(tx, "A", {});
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
    const std::vector<Order> orders{order("1", 1), order("2", 2)};
    log_orders(tx, "ACC", orders);
    auto got = rx.try_recv();
    ASSERT_EQ(got.status, RecvStatus::Message);
    const auto* b = std::get_if<OrderLogBatch>(&*got.value);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->account_id, "ACC");
    EXPECT_EQ(b->orders, orders);
}

TEST_F(OrderLogTest, TableOfAnotherShapeIsLeftAloneAndBatchesDropped) {
    fs::create_directories(db_path.parent_path());
    {
        Db db(db_path);
        db.exec("CREATE TABLE orders (x TEXT)");
    }
    ASSERT_TRUE(run_logger(db_path, {batch("A", {order("1", 1)}), batch("A", {order("2", 1)})}));
    Db db(db_path);
    EXPECT_EQ(db.one("SELECT sql FROM sqlite_master WHERE name='orders'"), "CREATE TABLE orders (x TEXT)");
    EXPECT_EQ(db.one("SELECT count(*) FROM orders"), "0");
}

// A dropped batch does not end the logger: once the table has its shape again
// (another program put it right), the next batches are written.
TEST_F(OrderLogTest, AfterADroppedBatchTheLoggerGoesOn) {
    fs::create_directories(db_path.parent_path());
    {
        Db db(db_path);
        db.exec("CREATE TABLE orders (x TEXT)");
    }
    auto [tx, rx] = make_channel<OrderLogMessage>();
    std::thread logger([rx = std::move(rx), this]() mutable { (void)order_logger_thread(std::move(rx), db_path); });
    log_orders(tx, "A", {order("1", 1)});
    for (int i = 0; i < 500 && queued_order_rows() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(queued_order_rows(), 0u) << "the first batch was taken";
    {
        Db db(db_path);
        db.exec("DROP TABLE orders");
        db.exec(kOrdersTableSql);
    }
    log_orders(tx, "A", {order("2", 1)});
    send_order_log_stop(tx);
    logger.join();
    Db db(db_path);
    EXPECT_EQ(db.one("SELECT order_id FROM orders"), "2");
}

// Batches queued together are written in one transaction; a row that fails
// there sends them back to one row at a time, and only that row is missing.
TEST_F(OrderLogTest, FailingRowLosesNoOtherRow) {
    ASSERT_TRUE(run_logger(db_path, {}));
    {
        Db db(db_path);
        db.exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON orders WHEN NEW.order_id = 'bad' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    ASSERT_TRUE(run_logger(db_path,
                           {batch("A", {order("1", 1), order("bad", 1), order("2", 1)}), batch("A", {order("3", 1)})}));
    ASSERT_TRUE(run_logger(db_path, {batch("A", {order("bad", 2)}), batch("A", {order("4", 1)})}));
    Db db(db_path);
    EXPECT_EQ(db.rows("SELECT order_id FROM orders ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}, {"4"}}));
}

TEST_F(OrderLogTest, SetupFailuresEndTheLoggerWithTheirText) {
    const fs::path file = dir.path() / "plain-file";
    std::ofstream(file) << std::string(4096, 'x');  // not a database
    struct Case {
        fs::path path;
        std::string prefix;
    };
    const Case cases[] = {
        {file / "sub" / "orders.db", "Failed to create DB directory: "},
        {dir.path(), "Failed to open orders DB: "},  // a directory cannot be opened as a database
        {dir.path() / "bad\xFFname.db", "Failed to open orders DB: "},
        {file, "Failed to set WAL mode: "},  // not a database file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto [tx, rx] = make_channel<OrderLogMessage>();
        log_orders(tx, "A", {order("1", 1)});
        send_order_log_stop(tx);  // ends the logger should its set-up pass
        auto result = order_logger_thread(std::move(rx), c.path);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().rfind(c.prefix, 0), 0u) << result.error();
        EXPECT_GT(result.error().size(), c.prefix.size());
        EXPECT_FALSE(tx.receiver_alive());  // later batches are dropped
    }
}

TEST_F(OrderLogTest, PathFollowsHome) {
    const char* saved = std::getenv("HOME");
    const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        std::optional<std::string> home;
        fs::path expected;
    };
    const Case cases[] = {
        {"/home/trader", "/home/trader/.local/share/vossmark/orders.db"},
        {std::nullopt, "./.local/share/vossmark/orders.db"},
        {"/home/\xFF", "./.local/share/vossmark/orders.db"},
    };
    for (const auto& c : cases) {
        if (c.home) ::setenv("HOME", c.home->c_str(), 1);
        else ::unsetenv("HOME");
        EXPECT_EQ(order_log_path(), c.expected);
    }
    if (old) ::setenv("HOME", old->c_str(), 1);
    else ::unsetenv("HOME");
}

bool thread_named(const std::string& name) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n == name) return true;
    }
    return false;
}

TEST_F(OrderLogTest, SpawnedLoggerIsNamedAndWrites) {
    OrderLoggerThreads threads;
    auto tx = spawn_order_logger(db_path, threads);
    ASSERT_TRUE(tx);
    log_orders(*tx, "A", {order("1", 1)});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool named = false;
    while (!(named = thread_named("order-logger")) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(named);
    send_order_log_stop(*tx);
    std::string count;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(db_path)) {
            Db db(db_path);
            if (db.one("SELECT count(*) FROM sqlite_master WHERE name='orders'") == "1") {
                count = db.one("SELECT count(*) FROM orders");
                if (count == "1") break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(count, "1");
    // The stopped logger releases its receiving end.
    while (tx->receiver_alive() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(tx->receiver_alive());
}

// Two loggers writing the same file at once (a new connect while the old
// logger drains) while an outside reader keeps a read transaction open.
TEST_F(OrderLogTest, TwoLoggersAndAReaderLoseNoRow) {
    ASSERT_TRUE(run_logger(db_path, {}));
    Db reader(db_path);
    reader.exec("BEGIN");
    EXPECT_EQ(reader.one("SELECT count(*) FROM orders"), "0");  // holds a read snapshot from here on

    constexpr int kBatches = 150;
    auto run = [&](const std::string& prefix, Result<void, std::string>* out) {
        auto [tx, rx] = make_channel<OrderLogMessage>();
        for (int i = 0; i < kBatches; ++i) {
            log_orders(tx, prefix, {order(prefix + std::to_string(i), 1), order(prefix + std::to_string(i), 2)});
        }
        send_order_log_stop(tx);
        *out = order_logger_thread(std::move(rx), db_path);
    };
    Result<void, std::string> r1 = unexpected(std::string("not run")), r2 = r1;
    std::thread t1(run, "first-", &r1);
    std::thread t2(run, "second-", &r2);
    t1.join();
    t2.join();
    EXPECT_TRUE(r1) << (r1 ? "" : r1.error());
    EXPECT_TRUE(r2) << (r2 ? "" : r2.error());

    EXPECT_EQ(reader.one("SELECT count(*) FROM orders"), "0");  // its snapshot is unchanged
    reader.exec("COMMIT");
    EXPECT_EQ(reader.one("SELECT count(*) FROM orders"), std::to_string(4 * kBatches));
    EXPECT_EQ(reader.one("SELECT count(DISTINCT account_id) FROM orders"), "2");
}

// Quitting waits for the logger: a burst of one-order updates (as the IBKR
// order stream sends them) still queued at the quit key is written before
// the screen loop returns.
TEST_F(OrderLogTest, QuitWritesEveryQueuedRowFirst) {
    vossmark_test::DiagCapture diag;
    App app;
    auto tx = spawn_order_logger(db_path, app.order_logger.threads);
    ASSERT_TRUE(tx) << tx.error();
    app.order_logger.tx = std::move(*tx);
    constexpr int kRows = 3000;
    for (int i = 0; i < kRows; ++i) log_orders(*app.order_logger.tx, "A", {order(std::to_string(i), 1)});

    ui::TestBackend backend(80, 24);
    backend.push_event(ui::key_char(U'q'));
    auto terminal = ui::Terminal::create(backend);
    ASSERT_TRUE(terminal);
    ASSERT_TRUE(run_loop(app, *terminal, nullptr));

    Db db(db_path);
    EXPECT_EQ(db.one("SELECT count(*) FROM orders"), std::to_string(kRows));
    EXPECT_EQ(queued_order_rows(), 0u);
    EXPECT_FALSE(diag.has_prefix("[orders]"));
}

// A new connect replaces the logger in use, and the one before goes on with
// its queue on its own. Quitting waits for that one too: here another
// connection's lock holds it up until long after the newer logger has ended,
// and its rows are still written before the screen loop returns.
TEST_F(OrderLogTest, QuitWaitsForALoggerReplacedByANewConnect) {
    vossmark_test::DiagCapture diag;
    const fs::path first_path = dir.path() / "first.db";
    ASSERT_TRUE(run_logger(first_path, {}));
    Db locker(first_path);
    locker.exec("BEGIN IMMEDIATE");

    App app;
    const std::vector<fs::path> paths = {first_path, db_path};
    std::size_t started = 0;
    app.services.start_order_logger = [&](const OrderLoggerThreads& threads) {
        return spawn_order_logger(paths.at(started++), threads);
    };
    start_order_logger(app);
    ASSERT_TRUE(app.order_logger.tx);
    constexpr int kRows = 100;
    for (int i = 0; i < kRows; ++i) log_orders(*app.order_logger.tx, "A", {order(std::to_string(i), 1)});
    start_order_logger(app);  // the next connect's logger
    ASSERT_EQ(started, 2u);
    log_orders(*app.order_logger.tx, "B", {order("b", 1)});

    std::thread unlock([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        locker.exec("COMMIT");
    });
    ui::TestBackend backend(80, 24);
    backend.push_event(ui::key_char(U'q'));
    auto terminal = ui::Terminal::create(backend);
    ASSERT_TRUE(terminal);
    const bool looped = run_loop(app, *terminal, nullptr).has_value();
    // Read before the unlocking thread is joined: only the quit's wait can
    // have let the first logger write.
    const std::string first_rows = Db(first_path).one("SELECT count(*) FROM orders");
    unlock.join();
    EXPECT_TRUE(looped);
    EXPECT_EQ(first_rows, std::to_string(kRows));
    EXPECT_EQ(Db(db_path).one("SELECT count(*) FROM orders"), "1");
    EXPECT_FALSE(diag.has_prefix("[orders]"));
}

// A lock held by another connection (longer than the busy timeout) holds the
// logger up but loses nothing: during a batch and while setting up. The quit
// wait's bound passes meanwhile, with one line telling what is left.
TEST_F(OrderLogTest, LockHeldByAnotherConnectionLosesNoRow) {
    struct Case {
        const char* name;
        std::function<void(Db&)> lock;
    };
    const Case cases[] = {
        {"during a batch", [](Db& other) { other.exec("BEGIN IMMEDIATE"); }},
        {"at set-up: switching a rollback-journal file to write-ahead logging",
         [](Db& other) {
             other.exec("PRAGMA journal_mode=DELETE");
             other.exec("BEGIN IMMEDIATE");
             other.exec("INSERT INTO orders (order_id) VALUES ('other')");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        const fs::path path = fresh.path() / "orders.db";
        ASSERT_TRUE(run_logger(path, {}));
        Db other(path);
        c.lock(other);

        vossmark_test::DiagCapture diag;
        OrderLoggerThreads threads;
        auto tx = spawn_order_logger(path, threads, std::chrono::milliseconds(50));
        ASSERT_TRUE(tx) << tx.error();
        log_orders(*tx, "A", {order("1", 1), order("2", 1)});
        log_orders(*tx, "A", {order("3", 1)});
        send_order_log_stop(*tx);
        tx->release();

        EXPECT_EQ(threads.finish(std::chrono::milliseconds(300)), 3u);
        EXPECT_EQ(diag.lines(),
                  (std::vector<std::string>{"[orders] leaving with 3 order updates not written to the order log "
                                            "(waited 300 ms)"}));
        other.exec("COMMIT");
        EXPECT_EQ(threads.finish(std::chrono::seconds(30)), 0u);
        EXPECT_EQ(other.rows("SELECT order_id FROM orders WHERE account_id = 'A' ORDER BY id"),
                  (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}}));
        EXPECT_EQ(other.one("PRAGMA journal_mode"), "wal");
    }
}

// The order log of an App whose logger writes `path` (busy timeout 50 ms),
// with the debug log in the same folder, for the tests of what a failing
// order log shows.
class FailingOrderLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(open_debug_log((dir.path() / "debug.log").string()), std::nullopt);
        app.services.start_order_logger = [this](const OrderLoggerThreads& threads) {
            return spawn_order_logger(path, threads, std::chrono::milliseconds(50));
        };
    }
    void TearDown() override {
        app.order_logger.stop();
        (void)app.order_logger.finish(std::chrono::seconds(10));
        (void)open_debug_log((dir.path() / "after.log").string());
    }

    // The screen loop's steps (without drawing) until the status line says
    // something, up to 10 s; then a few more for a repeat to show.
    std::string status_after_failure() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (app.status_message.empty() && std::chrono::steady_clock::now() < deadline) {
            update_before_drawing(app);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int i = 0; i < 20; ++i) {
            update_before_drawing(app);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return app.status_message;
    }

    // The debug log's lines about the order log.
    std::vector<std::string> order_log_lines() {
        std::vector<std::string> out;
        std::ifstream in(dir.path() / "debug.log");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("order log: ", 0) == 0) out.push_back(line);
        return out;
    }

    void log_three_batches(const std::string& prefix = "o") {
        for (int i = 0; i < 3; ++i) {
            log_orders(*app.order_logger.tx, "A", {order(prefix + std::to_string(i), 1)});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    static bool wait_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    }

    TempDir dir;
    fs::path path = dir.path() / "orders.db";
    App app;
};

// A database that cannot be opened or is not a database: the status line and
// the debug log say so once, however many batches follow.
TEST_F(FailingOrderLog, AFileThatCannotBeTheOrderLogIsSaidOnce) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::string reason;
    };
    const Case cases[] = {
        {"orders.db a directory", [](const fs::path& p) { fs::create_directories(p); },
         "Failed to open orders DB: unable to open database file"},
        {"a garbage file", [](const fs::path& p) { std::ofstream(p) << std::string(4096, 'x'); },
         "Failed to set WAL mode: file is not a database"},
        {"orders.db-wal a directory",
         [](const fs::path& p) {
             ASSERT_TRUE(run_logger(p, {}));
             fs::create_directories(fs::path(p.string() + "-wal"));
         },
         "Failed to set WAL mode: unable to open database file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        fs::remove_all(path.string() + "-wal");
        fs::remove_all(path.string() + "-shm");
        c.prepare(path);
        app.status_message.clear();
        const std::size_t before = order_log_lines().size();
        start_order_logger(app);
        ASSERT_TRUE(app.order_logger.tx);
        log_three_batches();
        const std::string text = "Order log: " + c.reason + " — orders are not being recorded";
        EXPECT_EQ(status_after_failure(), text);
        const auto lines = order_log_lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), "order log: " + c.reason + " — orders are not being recorded");
        app.order_logger.stop();
    }
}

// Rows the database refuses (every row, or one among rows queued together),
// and a table that takes no row of the log's shape: the status line and the
// debug log say, once, that orders are not being recorded.
TEST_F(FailingOrderLog, RowsTheDatabaseRefusesAreSaid) {
    auto refusing = [](const std::string& when) {
        return [when](const fs::path& p) {
            ASSERT_TRUE(run_logger(p, {}));
            Db(p).exec("CREATE TRIGGER refuse BEFORE INSERT ON orders WHEN " + when +
                       " BEGIN SELECT RAISE(ABORT, 'refused by a trigger'); END");
        };
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::vector<std::vector<Order>> batches;  // logged one after the other
        std::string reason;
    };
    const Case cases[] = {
        {"every row refused",
         refusing("1"),
         {{order("o0", 1)}, {order("o1", 1)}, {order("o2", 1)}},
         "refused by a trigger"},
        {"one row of a batch refused",
         refusing("NEW.order_id = 'bad'"),
         {{order("o0", 1), order("bad", 1), order("o2", 1)}},
         "refused by a trigger"},
        {"an orders table of another shape",
         [](const fs::path& p) { Db(p).exec("CREATE TABLE orders (x TEXT)"); },
         {{order("o0", 1)}, {order("o1", 1)}},
         "table orders has no column named account_id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove_all(path.string() + suffix);
        c.prepare(path);
        app.status_message.clear();
        const std::size_t before = order_log_lines().size();
        start_order_logger(app);
        ASSERT_TRUE(app.order_logger.tx);
        for (const auto& orders : c.batches) log_orders(*app.order_logger.tx, "A", orders);
        const std::string text = c.reason + " — orders are not being recorded";
        EXPECT_EQ(status_after_failure(), "Order log: " + text);
        const auto lines = order_log_lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
                  (std::vector<std::string>{"order log: " + text}));
        app.order_logger.stop();
    }
}

// Another program holds the write lock past the busy timeout: said once while
// it lasts, the rows are written once it is gone, and the next lock after
// that is said again.
TEST_F(FailingOrderLog, ALockHeldPastTheBusyTimeoutIsSaidOnceAndTheRowsFollow) {
    ASSERT_TRUE(run_logger(path, {}));
    Db other(path);
    const std::string text = "Order log: database is locked — orders are not being recorded";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        other.exec("BEGIN IMMEDIATE");
        app.status_message.clear();
        if (!app.order_logger.tx) start_order_logger(app);
        log_three_batches("round" + std::to_string(round) + "-");
        EXPECT_EQ(status_after_failure(), text);
        EXPECT_EQ(order_log_lines().size(), static_cast<std::size_t>(round));
        other.exec("COMMIT");
        EXPECT_TRUE(wait_until([&] { return other.one("SELECT count(*) FROM orders") == std::to_string(3 * round); }));
    }
    EXPECT_EQ(order_log_lines().size(), 2u);
}

// A stopped order log stays said: the header's ORDER LOG OFF outlasts the
// status line's word about it, and quitting prints one line saying since when
// and why. A log that records again (here once a lock held past the busy
// timeout is gone) takes the mark away, and quitting then says nothing.
TEST_F(FailingOrderLog, AStoppedOrderLogStaysSaidInTheHeaderAndAtQuit) {
    auto header = [&] {
        ui::Buffer buf(ui::Rect{0, 0, 120, 30});
        draw(buf, buf.area(), app);
        return buf.row_text(0);
    };
    auto quit = [&] {
        vossmark_test::DiagCapture diag;
        ui::TestBackend backend(120, 30);
        backend.push_event(ui::key_char(U'q'));
        auto terminal = ui::Terminal::create(backend);
        EXPECT_TRUE(terminal && run_loop(app, *terminal, nullptr));
        std::vector<std::string> said;
        for (const std::string& line : diag.lines())
            if (line.rfind("[orders] orders not recorded", 0) == 0) said.push_back(line);
        return said;
    };

    // A lock held past the busy timeout, then released: the rows follow and
    // the mark goes.
    ASSERT_TRUE(run_logger(path, {}));
    {
        Db other(path);
        other.exec("BEGIN IMMEDIATE");
        start_order_logger(app);
        log_three_batches("locked-");
        EXPECT_EQ(status_after_failure(), "Order log: database is locked — orders are not being recorded");
        EXPECT_NE(header().find(" ORDER LOG OFF "), std::string::npos) << header();
        other.exec("COMMIT");
        EXPECT_TRUE(wait_until([&] { return other.one("SELECT count(*) FROM orders") == "3"; }));
    }
    EXPECT_TRUE(wait_until([&] {
        update_before_drawing(app);
        return !app.order_log_off;
    }));
    EXPECT_EQ(header().find("ORDER LOG"), std::string::npos) << header();
    EXPECT_EQ(quit(), std::vector<std::string>{});

    // A file that cannot be the order log: the mark stays after later
    // messages, and quitting says since when and why.
    path = dir.path() / "not-a-file";
    fs::create_directories(path);
    const auto before = std::chrono::system_clock::now();
    app.status_message.clear();
    start_order_logger(app);
    log_three_batches();
    const std::string reason = "Failed to open orders DB: unable to open database file";
    EXPECT_EQ(status_after_failure(), "Order log: " + reason + " — orders are not being recorded");
    app.status_message = "Refreshed";
    update_before_drawing(app);
    EXPECT_EQ(app.status_message, "Refreshed");
    EXPECT_NE(header().find("DISCONNECTED    ORDER LOG OFF "), std::string::npos) << header();
    const auto said = quit();
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(said.size(), 1u);
    // Since the failure, in UTC to the second, between the start of this part
    // and the quit (texts of one form compare as their times).
    const std::string head = "[orders] orders not recorded since ";
    ASSERT_EQ(said[0].rfind(head, 0), 0u) << said[0];
    const std::string stamp = said[0].substr(head.size(), 20);
    auto ms = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    EXPECT_GE(stamp, format_epoch_ms(ms(before) / 1000 * 1000)) << said[0];
    EXPECT_LE(stamp, format_epoch_ms(ms(after))) << said[0];
    EXPECT_EQ(said[0].substr(said[0].size() - reason.size() - 2), ": " + reason) << said[0];
}

}  // namespace
}  // namespace vossmark::tui
