#pragma once
// The debug log: an optional plain-text file, one line per notable action of
// the main thread, behind one process-wide lock. Only a regular file is ever
// used, so that neither opening it nor writing a line can wait (a named pipe
// would wait for a reader, and for a reader that stopped reading). A file
// that is refused or cannot be opened is said once, by the opener's caller;
// a failed write is silent.

#include <optional>
#include <string>
#include <string_view>

namespace vossmark::tui {

// Opens the file for appending (created when missing, a leading "~/" stands
// for HOME, or "." when HOME is unset or not valid UTF-8) and makes it the
// debug log's file. Something at the path that is not a regular file (or a
// link to one) is refused before it is opened, and again should what was
// opened turn out to be something else; the open itself does not wait.
// Returns nothing when the file is in use, else why not: "Debug log not
// opened: {path} is a named pipe" (a directory, a character device, …) or
// "Debug log not opened: {path}: {reason}"; the file held before then stays
// in use. An empty path opens nothing and says nothing.
std::optional<std::string> open_debug_log(std::string_view path);

// Appends the line and a line feed when a file is open. The line is passed
// through escape_line first (one line, no control characters, at most
// kMaxLineBytes), whatever text its caller put into it.
void write_debug_line(std::string_view line);

}  // namespace vossmark::tui
