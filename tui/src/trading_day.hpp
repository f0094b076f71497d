#pragma once
// The time window of the order-history request: from midnight of the current
// day in US Eastern time (America/New_York) up to now.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

namespace vossmark::tui {

// (from, to) in milliseconds since the Unix epoch for the given instant. When
// local midnight occurs twice the earlier instant is taken; when it does not
// exist (or the zone cannot be read) `from` is now − 18 hours.
std::pair<std::int64_t, std::int64_t> trading_day_start_at(std::chrono::system_clock::time_point now);

// The same rule in the named IANA zone (America/New_York above); lets the
// repeated-midnight and missing-midnight cases be checked on zones that have them.
std::pair<std::int64_t, std::int64_t> trading_day_start_in(std::string_view zone_name,
                                                           std::chrono::system_clock::time_point now);

// The same for the UTC clock's now.
std::pair<std::int64_t, std::int64_t> trading_day_start();

}  // namespace vossmark::tui
