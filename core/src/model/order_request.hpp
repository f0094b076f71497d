#pragma once
// One order as the terminal asks a broker to place it: every choice that has
// a fixed set of answers is an enum, so that no misspelt or unknown text can
// reach a back end (a side that is not BUY is never taken for a sell). Each
// enum has one function giving its wire text, the text both back ends send.

#include <cstdint>
#include <optional>
#include <string>

namespace vossmark {

enum class OrderSide : std::uint8_t { Buy = 0, Sell = 1 };
enum class OrderKind : std::uint8_t { Limit = 0, Market = 1 };
enum class TimeInForce : std::uint8_t { Day = 0, Gtc = 1 };
enum class PositionEffect : std::uint8_t { Opening = 0, Closing = 1 };

struct OrderRequest {
    std::string symbol = {};
    OrderSide side = OrderSide::Buy;
    OrderKind kind = OrderKind::Limit;
    double quantity = 0.0;
    std::optional<double> limit_price = {};  // sent with a LIMIT order only
    std::optional<double> stop_price = {};   // not sent with a LIMIT or MARKET order
    TimeInForce time_in_force = TimeInForce::Day;
    PositionEffect position_effect = PositionEffect::Opening;
    std::optional<std::string> instrument_id = {};  // the broker's instrument id, a decimal text

    bool operator==(const OrderRequest&) const = default;
};

// Why no broker is asked to place the order, or none when it may be sent:
// the one rule both back ends apply before anything leaves the terminal.
// A LIMIT order needs its limit price, a finite number ("Limit price
// required for LIMIT orders", "Limit price must be a finite number (got
// inf)"); the quantity is a finite number above zero, the side alone saying
// buy or sell ("Quantity must be a finite number above zero (got -5)"). The
// price is asked for first. A MARKET order's limit price and a stop price
// are not sent, and not looked at here.
std::optional<std::string> order_refusal(const OrderRequest& request);

// Whether an order of this kind is placed at a limit price: a LIMIT order
// is, a MARKET order is not. The order rule asks for the price, the order
// dialog reads and marks its price field, and a back end sends the price,
// only for such a kind.
bool needs_limit_price(OrderKind kind);

// "BUY"/"SELL", "LIMIT"/"MARKET", "DAY"/"GTC", "OPENING"/"CLOSING"; the empty
// text for a value outside the enum (a cast), which every broker refuses.
const char* side_text(OrderSide side);
const char* order_type_text(OrderKind kind);
const char* time_in_force_text(TimeInForce tif);
const char* position_effect_text(PositionEffect effect);

}  // namespace vossmark
