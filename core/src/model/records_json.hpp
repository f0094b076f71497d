#pragma once
// The JSON forms of the trading records: decoding from the JSON value tree,
// the members' field numbers, and the number texts of JSON values. Include
// this (not just records.hpp) where JSON values are read or compared.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.hpp"

namespace vossmark {

// The value must be an array; each element decoded by deserialize_order; the
// first failing element fails the whole call.
DecodeResult<std::vector<Order>> deserialize_orders(const Json& value);
DecodeResult<Order> deserialize_order(const Json& value);
DecodeResult<std::optional<std::vector<OrderLeg>>> deserialize_order_legs(const Json& value);
DecodeResult<Position> deserialize_position(const Json& value);
DecodeResult<Instrument> deserialize_instrument(const Json& value);
DecodeResult<std::optional<PositionKey>> deserialize_position_key(const Json& value);
DecodeResult<std::optional<AccountMetrics>> deserialize_account_metrics(const Json& value);

// Reads an Instrument straight from JSON text: a key that occurs twice in one
// object fails with "duplicate field `{}`"; malformed text is the JSON
// reader's error.
DecodeResult<Instrument> deserialize_instrument_text(std::string_view text);

// Member key → field number (1-based, as in the record's table), or 0 to skip.
int order_field_index(std::string_view key);
int order_leg_field_index(std::string_view key);
int position_field_index(std::string_view key);
int instrument_field_index(std::string_view key);
int position_key_field_index(std::string_view key);
int account_metrics_field_index(std::string_view key);

// null → absent; a string unchanged; a number → its number text; anything
// else → its compact JSON text. Never fails.
std::optional<std::string> string_or_number(const Json& value);

// null → absent; a number → its value; anything else → absent.
std::optional<double> lenient_number(const Json& value);

// The number text of a JSON number: integers (that fit 64 bits) as their
// digits, everything else as the shortest round-trip digits, plain between
// decimal exponents -5 and 15 ("100.0", "0.00001"), else "1e+16", "1.5e-7".
// A value that is not finite has no number text and gives "null".
std::string json_number_text(const Json& number);

// How a decode error names the value it found: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"" (debugging form),
// "sequence", "map".
std::string json_found_text(const Json& value);

}  // namespace vossmark
