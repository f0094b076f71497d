// The shared number texts: the shortest decimal digits in a chosen layout,
// numbers as the screen shows them, decimal numbers read from text, and
// whole-text signed integers in the range of the asked type.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "model/number_text.hpp"

namespace vossmark {
namespace {

TEST(ShortestDecimal, LayoutDecidesPlainRangeAndExponentSign) {
    struct Case {
        double value;
        DecimalLayout layout;
        const char* text;
    };
    const DecimalLayout narrow{-2, 3, false};
    const DecimalLayout narrow_plus{-2, 3, true};
    const Case cases[] = {
        {0.01, narrow, "0.01"},
        {0.00999, narrow, "9.99e-3"},
        {0.001, narrow_plus, "1e-3"},
        {9999.5, narrow, "9999.5"},
        {10000.0, narrow, "1e4"},
        {10000.0, narrow_plus, "1e+4"},
        {-12345.0, narrow_plus, "-1.2345e+4"},
        {120.0, narrow, "120.0"},
        {-0.0, narrow, "-0.0"},
        {0.1 + 0.2, narrow, "0.30000000000000004"},
        // Every digit is kept however far the plain range reaches.
        {1.25e20, DecimalLayout{-30, 30, false}, "125000000000000000000.0"},
        {1.5e-10, DecimalLayout{-30, 30, false}, "0.00000000015"},
    };
    for (const auto& c : cases) {
        std::string out = "x=";
        append_shortest_decimal(out, c.value, c.layout);
        EXPECT_EQ(out, std::string("x=") + c.text);
    }
}

TEST(ParseSigned, RangeIsTheAskedType) {
    EXPECT_EQ(parse_signed<std::int8_t>("127"), std::int8_t{127});
    EXPECT_EQ(parse_signed<std::int8_t>("-128"), std::int8_t{-128});
    EXPECT_EQ(parse_signed<std::int8_t>("128"), std::nullopt);
    EXPECT_EQ(parse_signed<std::int8_t>("-129"), std::nullopt);
    EXPECT_EQ(parse_signed<std::int8_t>("+0000000000000000000000000000007"), std::int8_t{7});
    EXPECT_EQ(parse_signed<std::int64_t>("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_signed<std::int64_t>("92233720368547758070"), std::nullopt);
}

TEST(ParseSigned, ParseSignedI64) {
    EXPECT_EQ(parse_signed_i64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(parse_signed_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parse_signed_i64("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parse_signed_i64("-9223372036854775809"), std::nullopt);
    EXPECT_EQ(parse_signed_i64("-"), std::nullopt);
    EXPECT_EQ(parse_signed_i64(" 1"), std::nullopt);
    EXPECT_EQ(parse_signed_i64("007"), 7);
}

// A number shows as itself when the screen's text of it (as held, up to
// eight decimals, "--" from 1e15 on) reads back as the same number.
TEST(ShownNumbers, ShowAsThemselvesOnlyWhenTheTextReadsBackTheSame) {
    const struct {
        double value;
        const char* text;
        bool itself;
    } cases[] = {
        {2.5, "2.5", true},
        {0.1, "0.1", true},
        {100.0, "100", true},
        {0.12345678, "0.12345678", true},
        {999999999999999.0, "999999999999999", true},
        {-3.0, "-3", true},
        {0.123456789, "0.12345679", false},
        {5e-324, "0", false},
        {1e15, "--", false},
        {std::nan(""), "--", false},
        {std::numeric_limits<double>::infinity(), "--", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimal_text(c.value, 0), c.text) << c.value;
        EXPECT_EQ(shows_as_itself(c.value), c.itself) << c.value;
    }
}

// The one rule of decimal texts (account figures, TWS number fields, typed
// quantities and prices): a sign, digits with a fraction, an exponent.
TEST(DecimalText, DecimalNumbers) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"100000.50", 100000.5},
        {"-3", -3.0},
        {"+3", 3.0},
        {"1e3", 1000.0},
        {"1.5E-2", 0.015},
        {".5", 0.5},
        {"5.", 5.0},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"abc", std::nullopt},
        {"1,000", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = parse_decimal(text);
        const bool ok = parsed.has_value();
        EXPECT_EQ(ok, expected.has_value()) << '"' << text << '"';
        if (ok && expected) {
            EXPECT_DOUBLE_EQ(*parsed, *expected) << text;
        }
    }
}

// A number is taken only within the range of a double: the largest double
// written out in full (TWS's "unset" number) and the smallest are numbers, a
// text beyond either end is none; neither are the words other writers use
// for the values that are no number.
TEST(DecimalText, OnlyTheRangeOfADouble) {
    constexpr double kMax = std::numeric_limits<double>::max();
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"1.7976931348623157E308", kMax},
        {"-1.7976931348623157e+308", -kMax},
        {"4.9E-324", std::numeric_limits<double>::denorm_min()},
        {"1e+5", 1e5},
        {"1.7976931348623159E308", std::nullopt},
        {"1e-400", std::nullopt},
        {"Infinity", std::nullopt},
        {"-Infinity", std::nullopt},
        {"NaN", std::nullopt},
        {"+inf", std::nullopt},
        {"+-1", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"e5", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_decimal(text), expected) << '"' << text << '"';
    const auto zero = parse_decimal("-0");
    ASSERT_TRUE(zero);
    EXPECT_TRUE(*zero == 0.0 && std::signbit(*zero));
}

}  // namespace
}  // namespace vossmark
