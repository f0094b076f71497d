#include "trading_day.hpp"

#include <date/tz.h>

#include <exception>

namespace vossmark::tui {

namespace {
constexpr std::int64_t kFallbackDayMs = 64'800'000;  // 18 hours
}

std::pair<std::int64_t, std::int64_t> trading_day_start_at(std::chrono::system_clock::time_point now) {
    return trading_day_start_in("America/New_York", now);
}

std::pair<std::int64_t, std::int64_t> trading_day_start_in(std::string_view zone_name,
                                                           std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto now_ms = time_point_cast<milliseconds>(now);
    // time_point_cast truncates toward zero; before 1970 that rounds up, so step back.
    const auto to_ms = now_ms > now ? now_ms - milliseconds(1) : now_ms;
    const std::int64_t to = to_ms.time_since_epoch().count();
    std::int64_t from = to - kFallbackDayMs;
    try {
        const date::time_zone* zone = date::locate_zone(zone_name);
        const auto local = zone->to_local(now);
        const auto midnight = date::floor<date::days>(local);
        const date::local_info info = zone->get_info(midnight);
        if (info.result != date::local_info::nonexistent) {
            // unique, or ambiguous with `first` the earlier of the two instants
            const auto instant = date::sys_seconds{midnight.time_since_epoch()} - info.first.offset;
            from = duration_cast<milliseconds>(instant.time_since_epoch()).count();
        }
    } catch (const std::exception&) {
        // No time-zone data: keep the 18-hour fallback.
    }
    return {from, to};
}

std::pair<std::int64_t, std::int64_t> trading_day_start() {
    return trading_day_start_at(std::chrono::system_clock::now());
}

}  // namespace vossmark::tui
