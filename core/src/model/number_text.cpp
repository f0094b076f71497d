/*
 * Formats and parses numbers. decimal_text prints eight fixed decimals and trims trailing zeros
 * down to a minimum. shows_as_itself reprints a value and parses it back to test the round trip.
 * append_shortest_decimal takes the shortest scientific digits and lays them out plainly or with
 * an exponent. The parsers check the text's shape themselves before converting, so no library
 * leniency decides what is accepted.
 */
#include "model/number_text.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace vossmark {

bool is_shown_number(double value) { return std::isfinite(value) && std::fabs(value) < kAbsurdMagnitude; }

std::string decimal_text(double value, int min_decimals) {
    if (!is_shown_number(value)) return "--";
    // A shown value is finite and below 1e15, so the text always has a point: 0.0035 gives
    // "0.00350000".
    std::string text = fmt::format("{:.{}f}", value, kMaxShownDecimals);
    const std::size_t point = text.find('.');
    // keep is the shortest length the trim may reach: "150.00000000" with min_decimals 2 has point
    // 3 and keep 6, so trimming stops at "150.00"; with no minimum, zeros may go up to the point.
    const std::size_t keep = min_decimals > 0 ? point + 1 + static_cast<std::size_t>(min_decimals) : point;
    while (text.size() > keep && text.back() == '0') text.pop_back();
    // Only when every decimal was trimmed: "150." becomes "150".
    if (text.back() == '.') text.pop_back();
    return text;
}

std::string decimal_text(std::optional<double> value, int min_decimals) {
    return value ? decimal_text(*value, min_decimals) : std::string("--");
}

bool shows_as_itself(double value) {
    if (!is_shown_number(value)) return false;
    // 0.123456789 is printed "0.12345679", which parses back to another double, so it is false;
    // 0.1 prints "0.1" and reads back equal.
    const std::string text = decimal_text(value, 0);
    double back = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    return ec == std::errc() && end == text.data() + text.size() && back == value;
}

void append_shortest_decimal(std::string& out, double value, const DecimalLayout& layout) {
    // Zero is written plainly whatever the layout, keeping the sign of negative zero.
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[24];
    std::size_t n = 0;
    // The mantissa digits are collected without the point: "1.25e+03" gives digits "125", n 3.
    while (p < end && *p != 'e') {
        if (*p != '.') digits[n++] = *p;
        ++p;
    }
    int exp = 0;
    if (p < end) {
        ++p;  // 'e'
        // Integer from_chars takes no '+', so it is stepped over: "e+03" gives exp 3.
        std::from_chars(*p == '+' ? p + 1 : p, end, exp);
    }
    if (exp >= layout.min_plain_exponent && exp <= layout.max_plain_exponent) {
        // 1.5e-3 gives "0.", then two zeros, then "15": "0.0015".
        if (exp < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out.append(digits, n);
        } else {
            const auto int_digits = static_cast<std::size_t>(exp) + 1;
            // Digits "125" with exp 4: int_digits 5, padded to "12500.0"; with exp 1 the point
            // splits them to "12.5".
            if (n <= int_digits) {
                out.append(digits, n);
                out.append(int_digits - n, '0');
                out += ".0";
            } else {
                out.append(digits, int_digits);
                out.push_back('.');
                out.append(digits + int_digits, n - int_digits);
            }
        }
        return;
    }
    // Outside the plain range: first digit, the rest after a point, then the exponent, e.g.
    // "1.5e-7".
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    if (exp < 0) out.push_back('-');
    else if (layout.exponent_plus_sign) out.push_back('+');
    char exp_buf[8];
    // The exponent's magnitude is written; its sign was pushed just before.
    const auto exp_end = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, exp < 0 ? -exp : exp).ptr;
    out.append(exp_buf, exp_end);
}

std::optional<double> parse_decimal(std::string_view text) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const std::size_t n = text.size();
    std::size_t i = 0;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && is_digit(text[i])) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i])) ++i, ++digits;
    }
    // An empty text, a sign alone or a point alone has no digit and fails here; past this point
    // the text is never empty.
    if (digits == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(text[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    // Anything after the number, such as a space or a letter, refuses the whole text.
    if (i != n) return std::nullopt;
    // from_chars takes no leading '+' and ignores the locale; it reports a
    // value beyond the range of a double as out of range.
    if (text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_signed_i64(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulate as a negative number so that the minimum fits.
    std::int64_t value = 0;
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int d = c - '0';
        // Checked before value*10-d so it cannot overflow; division truncates toward zero. At
        // value -922337203685477580, d 8 passes and gives the minimum exactly, while d 9 has bound
        // -922337203685477579 and is refused.
        if (value < (kMin + d) / 10) return std::nullopt;
        value = value * 10 - d;
    }
    if (!negative) {
        // "9223372036854775808" accumulates to the minimum, whose negation does not fit, so it is
        // refused; "-9223372036854775808" keeps it.
        if (value == kMin) return std::nullopt;
        value = -value;
    }
    return value;
}

}  // namespace vossmark
