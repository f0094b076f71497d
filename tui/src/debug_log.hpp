#pragma once
// The debug log: an optional plain-text file, one line per notable action of
// the main thread, behind one process-wide lock. Every failure is silent.

#include <string_view>

namespace vossmark::tui {

// Opens the file for appending (created when missing, a leading "~/" stands
// for HOME, or "." when HOME is unset or not valid UTF-8) and makes it the
// debug log's file. On failure the file held before stays in use.
void open_debug_log(std::string_view path);

// Appends the line and a line feed when a file is open. The line is passed
// through escape_line first (one line, no control characters, at most
// kMaxLineBytes), whatever text its caller put into it.
void write_debug_line(std::string_view line);

}  // namespace vossmark::tui
