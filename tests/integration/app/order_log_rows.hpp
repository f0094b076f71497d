#pragma once
// Test support for the app-level tests: the rows an order log database holds,
// read back with SQLite as one text per row.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vossmark::tui::testing {

// The first column of every row `sql` selects from the database at `path`
// (opened read-only), in the order it gives them; each "?1" in the query
// stands for `param`. Nothing when the database cannot be read.
inline std::vector<std::string> order_log_query(const std::filesystem::path& path, const char* sql,
                                                const std::string& param = {}) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return out;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        (sqlite3_bind_parameter_count(st) == 0 ||
         sqlite3_bind_text(st, 1, param.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK)) {
        while (sqlite3_step(st) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

}  // namespace vossmark::tui::testing
