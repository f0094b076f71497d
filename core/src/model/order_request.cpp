/*
 * Checks an order request before it is sent and gives each enum its wire text; each text function
 * switches over every enumerator and otherwise returns a fallback.
 */
#include "model/order_request.hpp"

#include <cmath>

#include <fmt/format.h>

namespace vossmark {

std::optional<std::string> order_refusal(const OrderRequest& request) {
    // Only a limit-price kind has its price checked, and before the quantity, so an order failing
    // both is refused for the price.
    if (needs_limit_price(request.kind)) {
        if (!request.limit_price) return std::string("Limit price required for LIMIT orders");
        // fmt writes the offending value as "inf", "-inf" or "nan".
        if (!std::isfinite(*request.limit_price))
            return fmt::format("Limit price must be a finite number (got {})", *request.limit_price);
    }
    // The negated comparison refuses zero, negative zero and any negative quantity; isfinite
    // already refuses NaN and infinities.
    if (!std::isfinite(request.quantity) || !(request.quantity > 0.0))
        return fmt::format("Quantity must be a finite number above zero (got {})", request.quantity);
    return std::nullopt;
}

// A switch without a default: a new enumerator without a text is a compiler
// warning, and a value outside the enum gets no text, never another side's.

bool needs_limit_price(OrderKind kind) {
    switch (kind) {
        case OrderKind::Limit: return true;
        case OrderKind::Market: return false;
    }
    // Reached only by a value cast outside the enum, for which no price is asked.
    return false;
}

const char* side_text(OrderSide side) {
    switch (side) {
        case OrderSide::Buy: return "BUY";
        case OrderSide::Sell: return "SELL";
    }
    return "";
}

const char* order_type_text(OrderKind kind) {
    switch (kind) {
        case OrderKind::Limit: return "LIMIT";
        case OrderKind::Market: return "MARKET";
    }
    return "";
}

const char* time_in_force_text(TimeInForce tif) {
    switch (tif) {
        case TimeInForce::Day: return "DAY";
        case TimeInForce::Gtc: return "GTC";
    }
    return "";
}

const char* position_effect_text(PositionEffect effect) {
    switch (effect) {
        case PositionEffect::Opening: return "OPENING";
        case PositionEffect::Closing: return "CLOSING";
    }
    return "";
}

}  // namespace vossmark
