#pragma once
// Test support: orders the one order rule (order_refusal) refuses, one of
// each kind the back ends once treated apart (a negative quantity, a LIMIT
// order without its price, a quantity of zero, a quantity or limit price that
// is no finite number), placed on a back end that must answer each not sent,
// with the rule's text.

#include <gtest/gtest.h>

#include <limits>

#include "model/broker.hpp"
#include "model/order_request.hpp"

namespace vossmark_test {

inline void expect_refused_orders_not_sent(vossmark::Broker& broker) {
    using vossmark::OrderKind;
    using vossmark::OrderSide;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const vossmark::OrderRequest refused[] = {
        {.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = -5},
        {.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Limit, .quantity = 5},
        {.symbol = "AAPL", .side = OrderSide::Sell, .kind = OrderKind::Limit, .quantity = 0, .limit_price = 1.0},
        {.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = kInf},
        {.symbol = "AAPL", .side = OrderSide::Sell, .kind = OrderKind::Limit, .quantity = -kInf, .limit_price = 1.0},
        {.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = kNaN},
        {.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Limit, .quantity = 5, .limit_price = kInf},
        {.symbol = "AAPL", .side = OrderSide::Sell, .kind = OrderKind::Limit, .quantity = 5, .limit_price = -kInf},
        {.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Limit, .quantity = 5, .limit_price = kNaN},
    };
    for (const auto& request : refused) {
        const auto why = vossmark::order_refusal(request);
        ASSERT_TRUE(why) << request.quantity << " " << request.limit_price.value_or(0.0);
        const vossmark::SendResult result = broker.place_order(request);
        EXPECT_EQ(result, vossmark::SendResult::not_sent(*why)) << "answered: " << result.text;
    }
}

}  // namespace vossmark_test
