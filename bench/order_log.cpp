// Rows per second of the order logger draining a burst of one-order updates
// (as the IBKR order stream sends them) queued before it runs: 400 rows, and
// 3000 rows, the burst a quit must write within its 10 s wait. Against a bare
// SQLite loop that opens the file the same way (busy timeout, write-ahead
// logging), writes the same 17 values with the same statement and commits
// each row on its own, as the logger did before it wrote what is queued
// together in one transaction.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "order_log.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vossmark;
using namespace vossmark::tui;
namespace fs = std::filesystem;

constexpr int kRowsPerIteration = 400;  // the bare loop's

Order make_order(std::int64_t n) {
    Order o;
    o.account = "ACC-1";
    o.order_id = std::to_string(n);
    o.order_chain_id = std::to_string(n);
    o.version = 1;
    o.instrument = "AAPL";
    o.side = "BUY";
    o.type = "LIMIT";
    o.status = "WORKING";
    o.final_status = false;
    o.quantity = 100.0;
    o.limit_price = 101.25;
    o.filled_quantity = 0.0;
    o.remaining_quantity = 100.0;
    o.tif = "DAY";
    o.issue_time = "2024-01-02T03:04:05Z";
    o.transaction_time = "2024-01-02T03:04:05Z";
    return o;
}

// A burst of one-order batches (the argument: how many), queued with the stop
// message behind them, then the logger from set-up to its end.
void BM_OrderLogger(benchmark::State& bench) {
    vossmark_test::TempDir dir("bench-orderlog");
    const fs::path db = dir / "orders.db";
    const auto rows = static_cast<int>(bench.range(0));
    std::int64_t next = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        auto [tx, rx] = make_channel<OrderLogMessage>();
        for (int i = 0; i < rows; ++i) log_orders(tx, "ACC-1", {make_order(next++)});
        send_order_log_stop(tx);
        bench.ResumeTiming();
        auto r = order_logger_thread(std::move(rx), db);
        if (!r) bench.SkipWithError(r.error().c_str());
    }
    bench.SetItemsProcessed(bench.iterations() * rows);
    bench.SetLabel("rows");
}
BENCHMARK(BM_OrderLogger)->Arg(kRowsPerIteration)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

bool exec(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, 0, &st, nullptr) != SQLITE_OK) return false;
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

void bind_text(sqlite3_stmt* st, int i, const std::optional<std::string>& v) {
    if (v) sqlite3_bind_text(st, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    else sqlite3_bind_null(st, i);
}

// The same work with nothing around it: no channel, no batches; the JSON text
// is made before the clock runs.
void BM_BareSqliteLoop(benchmark::State& bench) {
    vossmark_test::TempDir dir("bench-orderlog");
    const fs::path path = dir / "orders.db";
    std::int64_t next = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        std::vector<Order> orders;
        std::vector<std::string> json;
        for (int i = 0; i < kRowsPerIteration; ++i) {
            orders.push_back(make_order(next++));
            json.push_back(order_to_json(orders.back()));
        }
        bench.ResumeTiming();
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_busy_timeout(db, 5000);
        if (!exec(db, "PRAGMA journal_mode=WAL;") || !exec(db, kOrdersTableSql)) {
            bench.SkipWithError("set-up failed");
            sqlite3_close(db);
            break;
        }
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v3(db,
                           "INSERT OR REPLACE INTO orders (account_id, order_id, order_chain_id, version, "
                           "instrument, side, order_type, status, final_status, quantity, limit_price, "
                           "average_price, filled_quantity, tif, issue_time, transaction_time, raw_json) VALUES "
                           "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
                           -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        for (int i = 0; i < kRowsPerIteration; ++i) {
            const Order& o = orders[static_cast<std::size_t>(i)];
            sqlite3_bind_text(st, 1, "ACC-1", 5, SQLITE_TRANSIENT);
            bind_text(st, 2, o.order_id);
            bind_text(st, 3, o.order_chain_id);
            sqlite3_bind_int64(st, 4, *o.version);
            bind_text(st, 5, o.instrument);
            bind_text(st, 6, o.side);
            bind_text(st, 7, o.type);
            bind_text(st, 8, o.status);
            sqlite3_bind_int64(st, 9, *o.final_status ? 1 : 0);
            sqlite3_bind_double(st, 10, *o.quantity);
            sqlite3_bind_double(st, 11, *o.limit_price);
            sqlite3_bind_null(st, 12);
            sqlite3_bind_double(st, 13, *o.filled_quantity);
            bind_text(st, 14, o.tif);
            bind_text(st, 15, o.issue_time);
            bind_text(st, 16, o.transaction_time);
            const std::string& j = json[static_cast<std::size_t>(i)];
            sqlite3_bind_text(st, 17, j.data(), static_cast<int>(j.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(st) != SQLITE_DONE) bench.SkipWithError("insert failed");
            sqlite3_reset(st);
        }
        sqlite3_clear_bindings(st);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    bench.SetItemsProcessed(bench.iterations() * kRowsPerIteration);
    bench.SetLabel("rows");
}
BENCHMARK(BM_BareSqliteLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
