#pragma once
// Small text helpers shared across modules: substring replacement, the
// debugging form of texts that diagnostic lines write for "{:?}", the
// escaping of outside text, upper case and Unicode white space.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vossmark {

// Every occurrence of `from` replaced by `to`, left to right, without
// rescanning what was inserted.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// A text in double quotes with \" \\ \0 \t \r \n, other control characters
// (C0, DEL, C1) as \u{hex}; bytes that are not UTF-8 become U+FFFD.
void append_debug_quoted(std::string& out, std::string_view text);

// Outside text (server bodies and fields, TWS texts, symbols) made safe for a
// diagnostic line, an error text or the screen, without added quotes: the
// same escapes as append_debug_quoted for control characters (C0, DEL, C1)
// and U+FFFD for bytes that are not UTF-8; quotes and backslashes stay as
// they are, so ordinary texts are unchanged.
void append_escaped(std::string& out, std::string_view text);
std::string escape_text(std::string_view text);

// The longest line the line writers (diagnostics, debug log) write, in bytes.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024;

// One line as the line writers write it: escaped as escape_text escapes
// (text already escaped is left as it is, so a caller that escaped a part
// changes nothing), and when longer than `max_bytes` cut after a whole
// character or escape and ended by " … (N bytes cut)", N counting the bytes
// of `line` left out.
std::string escape_line(std::string_view line, std::size_t max_bytes = kMaxLineBytes);

// Upper case by the Unicode simple case mapping (the C library's towupper
// under the C.UTF-8 locale, whatever the process's own locale), plus the one
// common full mapping ß → SS: " aapl é" → " AAPL É". Bytes that are not UTF-8
// are kept as they are.
std::string to_upper_text(std::string_view text);

// Unicode White_Space: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000 — what a user
// may paste or type around a value, or a server may put around one (no-break
// and wide spaces included), not only ASCII blanks.
bool is_white_space(char32_t c);

// The text without White_Space at either end. A byte that is not UTF-8 is
// not white space.
std::string_view trim_white_space(std::string_view text);

// Equal when compared without regard to ASCII case (header names, host names).
bool iequals(std::string_view a, std::string_view b);

// None, or Some( the quoted text ).
void append_debug_optional(std::string& out, const std::optional<std::string>& text);
std::string debug_optional(const std::optional<std::string>& text);

}  // namespace vossmark
