// The wire texts of an order request's enums, what both back ends send, and
// the rule that decides which requests are never sent.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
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

// The one rule both back ends apply before an order is sent: what it refuses,
// with the text the screen shows, and what it lets through.
TEST(OrderRefusal, RefusesWhatNoBrokerShouldBeAsked) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        OrderSide side;
        OrderKind kind;
        double quantity;
        std::optional<double> limit;
        std::optional<std::string> refusal;
    };
    const OrderSide buy = OrderSide::Buy, sell = OrderSide::Sell;
    const OrderKind limit = OrderKind::Limit, market = OrderKind::Market;
    const Case cases[] = {
        {buy, limit, 5, 10.0, std::nullopt},
        {sell, market, 2.5, std::nullopt, std::nullopt},
        {buy, market, 1, nan, std::nullopt},  // a MARKET order's price is not sent
        {buy, limit, 5, std::nullopt, "Limit price required for LIMIT orders"},
        {buy, limit, 5, nan, "Limit price must be a finite number (got nan)"},
        {sell, limit, 5, -inf, "Limit price must be a finite number (got -inf)"},
        // The side says buy or sell, never the quantity's sign.
        {buy, market, -5, std::nullopt, "Quantity must be a finite number above zero (got -5)"},
        {sell, limit, -5, 10.0, "Quantity must be a finite number above zero (got -5)"},
        {buy, limit, 0, 10.0, "Quantity must be a finite number above zero (got 0)"},
        {buy, market, -0.0, std::nullopt, "Quantity must be a finite number above zero (got -0)"},
        {buy, market, nan, std::nullopt, "Quantity must be a finite number above zero (got nan)"},
        {sell, market, inf, std::nullopt, "Quantity must be a finite number above zero (got inf)"},
        // The price is asked for first.
        {buy, limit, 0, std::nullopt, "Limit price required for LIMIT orders"},
    };
    for (const auto& c : cases) {
        const OrderRequest request{.symbol = "AAPL",
                                   .side = c.side,
                                   .kind = c.kind,
                                   .quantity = c.quantity,
                                   .limit_price = c.limit};
        EXPECT_EQ(order_refusal(request), c.refusal)
            << side_text(c.side) << " " << order_type_text(c.kind) << " " << c.quantity;
    }
}

}  // namespace
}  // namespace vossmark
