#pragma once
// Internal helpers shared by the records_*.cpp files.

#include <string>

#include "model/records_json.hpp"

namespace vossmark {

// Append forms of the number-text rule and of compact JSON output.
void append_double_number_text(std::string& out, double value);
void append_json_number_text(std::string& out, const Json& number);
void append_json_compact(std::string& out, const Json& value);

namespace records_detail {

// Decodes field `index` (1-based, as instrument_field_index gives it) of an
// Instrument from `value`; false with `error` set when the value is malformed.
bool decode_instrument_field(Instrument& out, int index, const Json& value, DecodeError& error);

}  // namespace records_detail
}  // namespace vossmark
