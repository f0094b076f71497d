#pragma once
// The time window of the order-history request: from midnight of the current
// day in US Eastern time (America/New_York) up to now.

#include <chrono>
#include <cstdint>
#include <utility>

namespace vossmark::tui {

// (from, to) in milliseconds since the Unix epoch for the given instant. When
// local midnight occurs twice the earlier instant is taken; when it does not
// exist (or the zone cannot be read) `from` is now − 18 hours.
std::pair<std::int64_t, std::int64_t> trading_day_start_at(std::chrono::system_clock::time_point now);

// The same for the UTC clock's now.
std::pair<std::int64_t, std::int64_t> trading_day_start();

}  // namespace vossmark::tui
