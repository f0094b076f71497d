// The shared number texts: the shortest decimal digits in a chosen layout and
// whole-text signed integers in the range of the asked type.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "number_text.hpp"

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

}  // namespace
}  // namespace vossmark
