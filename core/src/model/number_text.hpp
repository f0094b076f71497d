#pragma once
// Numbers to and from text: the shortest decimal digits of a double in the
// plain-or-exponent layouts the program writes, numbers as the screen shows
// them (as held, never rounded away), decimal numbers as the brokers and the
// typed fields write them, and whole-text signed integers as the order ids,
// instrument ids and client ids are typed or sent.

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

// Magnitudes from here on are no figure of an account or an order: TWS's
// "unset" number (1.797e308) and other sentinels.
inline constexpr double kAbsurdMagnitude = 1e15;
// The most decimals a shown number carries; below that the value's own
// shortest form decides.
inline constexpr int kMaxShownDecimals = 8;

// False for a number that is not a number, infinite, or absurdly large.
bool is_shown_number(double value);

// The decimal text of a number as held (as the screen shows it), its
// decimals never rounded away: at least `min_decimals` decimals, more (up to
// kMaxShownDecimals) when the value has them: 150 → "150.00", 0.0035 →
// "0.0035", 2.5 with no minimum → "2.5". Not a number, infinite or absurd:
// "--". Absent: "--".
std::string decimal_text(double value, int min_decimals);
std::string decimal_text(std::optional<double> value, int min_decimals);

// True when the number as held (decimal_text without a minimum) reads
// back as the same number: shown, it is what is sent. 5e-324 is shown "0",
// 0.123456789 "0.12345679", 1e20 "--"; 0.1 and 2.5 are shown as themselves.
bool shows_as_itself(double value);

// A decimal number, the whole text: an optional sign ('+' or '-'), ASCII
// digits with an optional fraction ("5", "5.25", ".5", "5."; one digit at
// least), and an optional exponent ('e' or 'E', an optional sign, one or more
// digits). Absent for any other text (a blank, "inf", "nan", "Infinity",
// hexadecimal, a grouping comma) and for a number beyond the range of a double
// (too large, or too small to be told from zero); else the nearest double.
// The one rule of the account figures, the TWS number fields and the typed
// quantities and prices; a format that writes more (TWS's words for the
// doubles that are no number) reads that itself.
std::optional<double> parse_decimal(std::string_view text);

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
