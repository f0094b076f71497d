#pragma once
// The nesting bound of the configuration file. The TOML reader recurses once
// per level of nesting (a table header or dotted key of a few ten thousand
// parts overflowed the stack), so a linear pass over the text refuses deep
// nesting before the reader sees it. Depth counts every key part of the table
// header in force (one more for an array-of-tables header), every part of a
// dotted key, and one for each array or inline table entered inside a value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vossmark {

inline constexpr std::size_t kMaxConfigNesting = 64;

// A place in the text: line and column (in characters) from 1.
struct TextPosition {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    bool operator==(const TextPosition&) const = default;
};

// The place of the first key part, array or inline table nested deeper than
// kMaxConfigNesting, or none. The scan follows TOML's strings, comments,
// headers, keys, arrays and inline tables; where the text is not valid TOML
// it goes on with the next character (the reader refuses such a text at its
// first fault, before anything after it). A leading byte order mark is
// skipped.
std::optional<TextPosition> find_too_deep_nesting(std::string_view text);

// The value of a user name or password: of a key whose last part is
// "username" or "password" (bare or quoted, in any table, dotted or inline).
struct CredentialValue {
    std::string key;      // "username" or "password"
    TextPosition start;   // the value's first character
    bool quoted = false;  // the value begins with a quote
    bool operator==(const CredentialValue&) const = default;
};

// The credential value that holds the place `where`, or none: a value holds
// the places from its first character through the end of the line where it
// ends, since the reader may take all of that for the value (a text without
// its closing quote, a word without quotes). When such values are nested, the
// outermost. The same scan as find_too_deep_nesting, through the whole text.
std::optional<CredentialValue> credential_value_at(std::string_view text, TextPosition where);

}  // namespace vossmark
