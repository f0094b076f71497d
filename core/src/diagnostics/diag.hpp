#pragma once
// Diagnostics: the process-wide switch `debug_enabled` and the one writer of
// diagnostic lines ("[state] …", "[ws] …", "[ibkr] …") on standard error.
//
// While the full-screen terminal is active the lines must not land on the
// screen: the application turns on holding, and the held lines are written
// out, in order, when holding ends (once the console is restored).

#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.hpp"
#include "text/utf8.hpp"

namespace vossmark {

// True when VOSSMARK_DEBUG is set to any valid UTF-8 value (the empty text
// included). Read once, on the first call, from whichever thread; the result
// never changes afterwards.
bool debug_enabled();

// Writes one diagnostic line (a line feed is added) as a whole, passed
// through escape_line first: outside text in it cannot break the line or
// reach the terminal as control characters, and the line is at most
// kMaxLineBytes long.
void diag_line(std::string_view line);

// Writes each line in order as diag_line does: the lines a library that
// writes no diagnostics itself returned to its caller (the state cache's).
void diag_lines(const std::vector<std::string>& lines);

template <class... Args>
void diag(fmt::format_string<Args...> f, Args&&... args) {
    diag_line(fmt::format(f, std::forward<Args>(args)...));
}

// Writes the line only while debug_enabled() is true.
template <class... Args>
void debug_diag(fmt::format_string<Args...> f, Args&&... args) {
    if (debug_enabled()) diag_line(fmt::format(f, std::forward<Args>(args)...));
}

// Holding: while on, lines are kept in memory, at most kMaxHeldDiagLines
// lines and kMaxHeldDiagBytes bytes of text (the oldest are dropped to make
// room); turning it off
// writes them out in order, after one line telling how many were dropped.
inline constexpr std::size_t kMaxHeldDiagLines = 100000;
inline constexpr std::size_t kMaxHeldDiagBytes = 8 * 1024 * 1024;
void diag_hold(bool on);

// For tests: route lines to a sink instead of standard error (empty function
// restores standard error; holding applies to the sink too), and force the
// switch on or off (nullopt returns to the environment's decision).
void diag_set_sink(std::function<void(std::string_view)> sink);
void diag_force_debug(std::optional<bool> value);

}  // namespace vossmark
