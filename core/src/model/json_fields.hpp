#pragma once
// Reading values of the JSON value tree into record fields, with the JSON
// reader's error texts: "invalid type: {found}, expected {expectation}",
// "invalid value: …", "invalid length {n}, expected …" and "missing field
// `{name}`" ({found} as json_found_text names it). The trading records
// (records_decode.cpp) and the push channel's wire records (dxtrade/wire.cpp)
// both read their fields through these.
//
// Every reader returns true with its output set, or false with the error set;
// the value it read into is then to be dropped. The readers of one kind take
// null as a value of the wrong kind; read_nullable makes null an absent field.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records_json.hpp"

namespace vossmark::json_fields {

// ---- failures (each sets the error's text and returns false) -----------------

[[gnu::cold]] bool fail_type(DecodeError& err, const Json& found, std::string_view expected);
[[gnu::cold]] bool fail_value(DecodeError& err, const Json& found, std::string_view expected);
// An array form with more elements than the record has fields.
[[gnu::cold]] bool fail_length(DecodeError& err, std::size_t length);
[[gnu::cold]] bool fail_missing(DecodeError& err, std::string_view key);

// ---- one value of a kind -------------------------------------------------------

inline bool read_text(const Json& v, std::string& out, DecodeError& err) {
    if (const auto* s = v.get_ptr<const Json::string_t*>()) {
        out = *s;
        return true;
    }
    return fail_type(err, v, "a string");
}

// An integer in the range of Int; another number or value fails, named by
// `expected` ("i64", "i32").
template <class Int>
bool read_int(const Json& v, Int& out, DecodeError& err, std::string_view expected) {
    switch (v.type()) {
        case Json::value_t::number_integer: {
            const auto n = *v.get_ptr<const Json::number_integer_t*>();
            if (n < std::numeric_limits<Int>::min() || n > std::numeric_limits<Int>::max())
                return fail_value(err, v, expected);
            out = static_cast<Int>(n);
            return true;
        }
        case Json::value_t::number_unsigned: {
            const auto n = *v.get_ptr<const Json::number_unsigned_t*>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return fail_value(err, v, expected);
            out = static_cast<Int>(n);
            return true;
        }
        default: return fail_type(err, v, expected);
    }
}

inline bool read_i64(const Json& v, std::int64_t& out, DecodeError& err) { return read_int(v, out, err, "i64"); }
inline bool read_i32(const Json& v, std::int32_t& out, DecodeError& err) { return read_int(v, out, err, "i32"); }

inline bool read_bool(const Json& v, bool& out, DecodeError& err) {
    if (const auto* b = v.get_ptr<const Json::boolean_t*>()) {
        out = *b;
        return true;
    }
    return fail_type(err, v, "a boolean");
}

// Any JSON number as a double.
inline bool read_number(const Json& v, double& out, DecodeError& err) {
    switch (v.type()) {
        case Json::value_t::number_float: out = *v.get_ptr<const Json::number_float_t*>(); return true;
        case Json::value_t::number_integer:
            out = static_cast<double>(*v.get_ptr<const Json::number_integer_t*>());
            return true;
        case Json::value_t::number_unsigned:
            out = static_cast<double>(*v.get_ptr<const Json::number_unsigned_t*>());
            return true;
        default: return fail_type(err, v, "f64");
    }
}

// The value as it is.
inline bool read_any(const Json& v, Json& out, DecodeError&) {
    out = v;
    return true;
}

// ---- containers ----------------------------------------------------------------

// An array whose elements `read(element, item, err)` reads, in order; the
// first failing element fails the whole array.
template <class T, class Read>
bool read_list(const Json& v, std::vector<T>& out, Read&& read, DecodeError& err) {
    const auto* arr = v.get_ptr<const Json::array_t*>();
    if (arr == nullptr) return fail_type(err, v, "a sequence");
    out.clear();
    out.reserve(arr->size());
    for (const Json& e : *arr) {
        if (!read(e, out.emplace_back(), err)) return false;
    }
    return true;
}

// An object whose every member is a string.
template <class Map>
bool read_text_map(const Json& v, Map& out, DecodeError& err) {
    const auto* obj = v.get_ptr<const Json::object_t*>();
    if (obj == nullptr) return fail_type(err, v, "a map");
    out.clear();
    for (const Json::object_t::value_type& entry : *obj) {
        const auto* s = entry.second.get_ptr<const Json::string_t*>();
        if (s == nullptr) return fail_type(err, entry.second, "a string");
        out.emplace_hint(out.end(), entry.first, *s);
    }
    return true;
}

// ---- absent fields ---------------------------------------------------------------

// Null leaves `out` absent; any other value is read by `read`.
template <class T, class Read>
bool read_nullable(const Json& v, std::optional<T>& out, Read&& read, DecodeError& err) {
    if (v.is_null()) return true;
    if (read(v, out.emplace(), err)) return true;
    out.reset();
    return false;
}

}  // namespace vossmark::json_fields
