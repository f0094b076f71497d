// The wire texts of an order request's enums: what both back ends send.

#include <gtest/gtest.h>

#include <string>

#include "model/order_request.hpp"

namespace vossmark {
namespace {

TEST(OrderRequestTexts, EveryValueHasItsWireTextAndNoOtherValueHasOne) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // A value outside an enum (only a cast makes one) has no text: it is
    // never sent as one of the others, least of all as a sell.
    const Case cases[] = {
        {side_text(OrderSide::Buy), "BUY"},
        {side_text(OrderSide::Sell), "SELL"},
        {side_text(static_cast<OrderSide>(2)), ""},
        {order_type_text(OrderKind::Limit), "LIMIT"},
        {order_type_text(OrderKind::Market), "MARKET"},
        {order_type_text(static_cast<OrderKind>(2)), ""},
        {time_in_force_text(TimeInForce::Day), "DAY"},
        {time_in_force_text(TimeInForce::Gtc), "GTC"},
        {time_in_force_text(static_cast<TimeInForce>(2)), ""},
        {position_effect_text(PositionEffect::Opening), "OPENING"},
        {position_effect_text(PositionEffect::Closing), "CLOSING"},
        {position_effect_text(static_cast<PositionEffect>(2)), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace vossmark
