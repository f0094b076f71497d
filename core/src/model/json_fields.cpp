/*
 * Builds the JSON reader's error texts: json_found_text names the kind and value that was found,
 * and each fail_ helper writes one message form into the DecodeError and returns false, so a
 * reader can end with `return fail_…(…)`.
 */
#include "model/json_fields.hpp"

#include <fmt/format.h>

#include "model/records_detail.hpp"
#include "text/text.hpp"

namespace vossmark {

std::string json_found_text(const Json& v) {
    std::string out;
    switch (v.type()) {
        case Json::value_t::null:
        // A discarded value is named as null too.
        case Json::value_t::discarded: return "null";
        case Json::value_t::boolean: return *v.get_ptr<const Json::boolean_t*>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            out = "integer `";
            // Signed and unsigned integers share one writer: 42 gives "integer `42`".
            append_json_number_text(out, v);
            out.push_back('`');
            return out;
        case Json::value_t::number_float:
            out = "floating point `";
            append_double_number_text(out, *v.get_ptr<const Json::number_float_t*>());
            out.push_back('`');
            return out;
        case Json::value_t::string:
            out = "string ";
            append_debug_quoted(out, *v.get_ptr<const Json::string_t*>());
            return out;
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
    }
    // Reached only by a type outside the listed cases; every path still returns a text.
    return "null";
}

namespace json_fields {

bool fail_type(DecodeError& err, const Json& found, std::string_view expected) {
    err.message = "invalid type: " + json_found_text(found) + ", expected ";
    err.message += expected;
    return false;
}

bool fail_value(DecodeError& err, const Json& found, std::string_view expected) {
    err.message = "invalid value: " + json_found_text(found) + ", expected ";
    err.message += expected;
    return false;
}

bool fail_length(DecodeError& err, std::size_t length) {
    // A 7-element array gives "invalid length 7, expected fewer elements in array".
    err.message = "invalid length " + std::to_string(length) + ", expected fewer elements in array";
    return false;
}

bool fail_missing(DecodeError& err, std::string_view key) {
    // The key stands in backticks: missing field `symbol`.
    err.message = fmt::format("missing field `{}`", key);
    return false;
}

}  // namespace json_fields
}  // namespace vossmark
