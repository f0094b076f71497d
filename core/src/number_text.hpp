#pragma once
// Numbers to and from text: the shortest decimal digits of a double in the
// plain-or-exponent layouts the program writes, and whole-text signed
// integers as the order ids, instrument ids and client ids are typed or sent.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vossmark {

// Where a shortest decimal text is plain and how its exponent is written.
struct DecimalLayout {
    // Decimal exponents (of the first significant digit) written plainly:
    // "0.001", "12.5", "100.0".
    int min_plain_exponent = 0;
    int max_plain_exponent = 0;
    // "1e+16" rather than "1e16" (a negative exponent always has its "-").
    bool exponent_plus_sign = false;
};

// The shortest digits that read back as the finite `value`: plain, with at
// least one digit after the point, when its decimal exponent lies in the
// layout's range ("0.00001", "1000.0", "-2.5"), else d[.ddd]e[+|-]x
// ("1.5e-7", "1e+16"). Zero is "0.0" or "-0.0". A value that is not finite
// is the caller's to write.
void append_shortest_decimal(std::string& out, double value, const DecimalLayout& layout);

// An optional single sign ('+' or '-') and then one or more ASCII digits,
// nothing else (no space, no point), whose value lies in the range of `Int`;
// absent for any other text. Leading zeros are allowed ("007" is 7). The time
// is linear in the text's length and no text can overflow.
std::optional<std::int64_t> parse_signed_i64(std::string_view text);

template <class Int>
std::optional<Int> parse_signed(std::string_view text) {
    static_assert(std::is_integral_v<Int> && std::is_signed_v<Int> && sizeof(Int) <= sizeof(std::int64_t));
    const auto value = parse_signed_i64(text);
    if (!value || *value < std::numeric_limits<Int>::min() || *value > std::numeric_limits<Int>::max())
        return std::nullopt;
    return static_cast<Int>(*value);
}

}  // namespace vossmark
