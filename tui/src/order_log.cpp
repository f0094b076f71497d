#include "order_log.hpp"

#include <sqlite3.h>

#if defined(__linux__)
#include <pthread.h>
#endif

#include <fmt/format.h>

#include <climits>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "diag.hpp"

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

constexpr int kBusyTimeoutMs = 5000;
constexpr int kInsertParams = 17;

constexpr const char* kInsertSql =
    "INSERT OR REPLACE INTO orders (account_id, order_id, order_chain_id, version, instrument, side, "
    "order_type, status, final_status, quantity, limit_price, average_price, filled_quantity, tif, "
    "issue_time, transaction_time, raw_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";

std::string errmsg(sqlite3* db) {
    const char* m = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    return m != nullptr ? std::string(m) : std::string("out of memory");
}

// Compiles and runs one set-up statement; the row it may return is ignored.
bool run_setup(sqlite3* db, const char* sql, std::string& error) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db, sql, -1, 0, &stmt, nullptr);
    if (rc != SQLITE_OK || stmt == nullptr) {
        error = errmsg(db);
        sqlite3_finalize(stmt);
        return false;
    }
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        error = errmsg(db);
        sqlite3_finalize(stmt);
        return false;
    }
    sqlite3_finalize(stmt);
    return true;
}

bool bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
    return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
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

// Binds ?1..?17 for one order and runs the insert, which commits the row on
// its own. False on any failure; the statement is reset either way.
bool write_row(sqlite3_stmt* stmt, const std::string& account_id, const Order& o) {
    const std::string raw_json = order_to_json(o);
    if (sqlite3_bind_parameter_count(stmt) != kInsertParams) return false;
    std::optional<std::int64_t> final_status;
    if (o.final_status) final_status = *o.final_status ? 1 : 0;
    const bool bound = bind_text(stmt, 1, std::string_view(account_id)) &&  //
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
    if (!bound) {
        sqlite3_reset(stmt);
        return false;
    }
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE;
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

void log_orders(const OrderLogSender& tx, std::string_view account_id, const std::vector<Order>& orders) {
    if (orders.empty()) return;
    OrderLogBatch batch{std::string(account_id), orders};
    (void)tx.send(OrderLogMessage(std::move(batch)));  // the logger may have ended: dropped
}

void send_order_log_stop(const OrderLogSender& tx) { (void)tx.send(OrderLogMessage(OrderLogStop{})); }

Result<void, std::string> order_logger_thread(OrderLogReceiver rx, std::filesystem::path path) {
    // 1. The parent directory and every missing ancestor.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return unexpected(fmt::format("Failed to create DB directory: {}", ec.message()));
    }

    // 2. Open (created when missing), then the busy timeout.
    const std::string name = path.string();
    if (has_nul(name)) return unexpected(std::string("Failed to open orders DB: path holds a NUL character"));
    if (!is_valid_utf8(name)) return unexpected(std::string("Failed to open orders DB: path is not valid UTF-8"));
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
#ifdef SQLITE_OPEN_EXRESCODE
    flags |= SQLITE_OPEN_EXRESCODE;
#endif
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc == SQLITE_OK) {
#ifndef SQLITE_OPEN_EXRESCODE
        sqlite3_extended_result_codes(db, 1);
#endif
        rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
    }
    if (rc != SQLITE_OK) {
        std::string error = fmt::format("Failed to open orders DB: {}", errmsg(db));
        sqlite3_close(db);
        return unexpected(std::move(error));
    }

    // 3. Write-ahead logging; 4. the table (an existing one is left as it is).
    std::string error;
    if (!run_setup(db, "PRAGMA journal_mode=WAL;", error)) {
        sqlite3_close(db);
        return unexpected(fmt::format("Failed to set WAL mode: {}", error));
    }
    if (!run_setup(db, kOrdersTableSql, error)) {
        sqlite3_close(db);
        return unexpected(fmt::format("Failed to create orders table: {}", error));
    }

    sqlite3_stmt* insert = nullptr;  // compiled on first use, kept for every later batch
    for (;;) {
        Received<OrderLogMessage> msg = rx.recv();
        if (msg.status != RecvStatus::Message) break;  // every sender gone, queue empty
        auto* batch = std::get_if<OrderLogBatch>(&*msg.value);
        if (batch == nullptr) break;  // the stop message

        if (insert == nullptr) {
            rc = sqlite3_prepare_v3(db, kInsertSql, -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
            if (rc != SQLITE_OK || insert == nullptr) {
                // For example an older `orders` table of another shape: this
                // batch is dropped and the next one tries again.
                sqlite3_finalize(insert);
                insert = nullptr;
                continue;
            }
        }
        for (const Order& order : batch->orders) {
            if (!write_row(insert, batch->account_id, order)) break;  // the rest of the batch is dropped
        }
        sqlite3_clear_bindings(insert);
    }

    sqlite3_finalize(insert);
    sqlite3_close(db);
    rx.release();
    return {};
}

std::filesystem::path order_log_path() {
    const char* home = std::getenv("HOME");
    std::filesystem::path base = (home != nullptr && is_valid_utf8(home)) ? std::filesystem::path(home)
                                                                          : std::filesystem::path(".");
    return base / ".local" / "share" / "vossmark" / "orders.db";
}

Result<OrderLogSender, std::string> spawn_order_logger(std::filesystem::path path) {
    auto [tx, rx] = make_channel<OrderLogMessage>();
    try {
        std::thread thread([rx = std::move(rx), path = std::move(path)]() mutable {
#if defined(__linux__)
            pthread_setname_np(pthread_self(), "order-logger");
#endif
            (void)order_logger_thread(std::move(rx), std::move(path));  // its error text is shown nowhere
        });
        thread.detach();
    } catch (const std::system_error& e) {
        return unexpected(fmt::format("Failed to spawn order-logger thread: {}", e.code().message()));
    }
    return std::move(tx);
}

}  // namespace vossmark::tui
