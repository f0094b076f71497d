#pragma once
// Test support: orders the one order rule (order_refusal) refuses, one of
// each kind the back ends once treated apart (a negative quantity, a LIMIT
// order without its price, a quantity of zero), placed on a back end that
// must answer each not sent, with the rule's text.

#include <gtest/gtest.h>

#include "model/broker.hpp"
#include "model/order_request.hpp"

namespace vossmark_test {

inline void expect_refused_orders_not_sent(vossmark::Broker& broker) {
    using vossmark::OrderKind;
    using vossmark::OrderSide;
    const vossmark::OrderRequest refused[] = {
        {.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = -5},
        {.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Limit, .quantity = 5},
        {.symbol = "AAPL", .side = OrderSide::Sell, .kind = OrderKind::Limit, .quantity = 0, .limit_price = 1.0},
    };
    for (const auto& request : refused) {
        const auto why = vossmark::order_refusal(request);
        ASSERT_TRUE(why) << request.quantity;
        EXPECT_EQ(broker.place_order(request), vossmark::SendResult::not_sent(*why));
    }
}

}  // namespace vossmark_test
