// Texts of the records: the number-text rule, JSON string escaping, compact
// JSON of a value, the id rule, lenient numbers, epoch-millisecond time texts,
// the order log's JSON form of an order, the short-locate status words, and
// the JSON value a record field keeps.

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "model/number_text.hpp"
#include "model/records_detail.hpp"
#include "model/records_json.hpp"

namespace vossmark {

// A JsonValue's tree lives behind a unique_ptr; every constructor allocates one, and only a
// moved-from object has an empty pointer.
JsonValue::JsonValue() : value_(std::make_unique<Json>()) {}
JsonValue::JsonValue(const Json& value) : value_(std::make_unique<Json>(value)) {}
JsonValue::JsonValue(Json&& value) : value_(std::make_unique<Json>(std::move(value))) {}
// The copy reads other.json() rather than *other.value_, so a moved-from source copies as JSON
// null instead of dereferencing an empty pointer.
JsonValue::JsonValue(const JsonValue& other) : value_(std::make_unique<Json>(other.json())) {}
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) {
    // The new tree is built before value_ is replaced, so the old tree is freed only after the
    // copy exists.
    if (this != &other) value_ = std::make_unique<Json>(other.json());
    return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

// A moved-from object has no tree; it reads as a shared static null, so json() and comparisons
// still work on it.
const Json& JsonValue::json() const {
    static const Json null_value;
    return value_ ? *value_ : null_value;
}

// Equality is by JSON value, so a moved-from object equals a default-constructed one, since both
// read as null.
bool JsonValue::operator==(const JsonValue& other) const { return json() == other.json(); }
bool JsonValue::operator==(const Json& other) const { return json() == other; }

namespace {

// A 24-byte buffer holds any 64-bit value's digits and sign (at most 20 characters), so to_chars
// cannot run out of room and r.ptr marks the end.
void append_int(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_uint(std::string& out, std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

// JSON has no NaN or infinity, so those are written as null. Finite values are plain between
// decimal exponents -5 and 15 and exponent form outside them, e.g. 1e16 gives "1e+16".
void append_double_number_text(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    append_shortest_decimal(out, value, DecimalLayout{-5, 15, true});
}

std::string double_number_text(double value) {
    std::string out;
    append_double_number_text(out, value);
    return out;
}

// Signed and unsigned integers are written from their stored type, so 18446744073709551615 keeps
// all its digits instead of passing through double. A value that is not a number falls back to
// compact JSON, so this never fails.
void append_json_number_text(std::string& out, const Json& number) {
    switch (number.type()) {
        case Json::value_t::number_integer: append_int(out, *number.get_ptr<const Json::number_integer_t*>()); return;
        case Json::value_t::number_unsigned:
            append_uint(out, *number.get_ptr<const Json::number_unsigned_t*>());
            return;
        case Json::value_t::number_float:
            append_double_number_text(out, *number.get_ptr<const Json::number_float_t*>());
            return;
        default: append_json_compact(out, number); return;
    }
}

std::string json_number_text(const Json& number) {
    std::string out;
    append_json_number_text(out, number);
    return out;
}

// Runs of bytes that need no escape are copied in one append. Bytes from 0x80 up pass through
// unchanged, so UTF-8 text stays as it is.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(run, p);
        // The escaped byte is skipped by the next run, which starts just after it.
        run = p + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append(esc, 6);
            }
        }
    }
    // This flushes the bytes after the last escape, or the whole text if nothing needed escaping.
    out.append(run, end);
    out.push_back('"');
}

// The output has no spaces at any depth, and numbers follow the number-text rule, so an array
// holding 1, 2.5 and "a" gives [1,2.5,"a"].
void append_json_compact(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        // The reader's discarded marker has no JSON form, so it is written as null as well.
        case Json::value_t::discarded: out += "null"; return;
        case Json::value_t::boolean: out += *value.get_ptr<const Json::boolean_t*>() ? "true" : "false"; return;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: append_json_number_text(out, value); return;
        case Json::value_t::string: append_json_string(out, value.get_ref<const Json::string_t&>()); return;
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : value.get_ref<const Json::array_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                append_json_compact(out, e);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::object: {
            // The value tree keeps members in ascending key order.
            out.push_back('{');
            bool first = true;
            for (const auto& [k, v] : value.get_ref<const Json::object_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                // Keys are escaped by the same rule as string values.
                append_json_string(out, k);
                out.push_back(':');
                append_json_compact(out, v);
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::binary: {
            // Not produced by the JSON reader; written as an array of bytes.
            out.push_back('[');
            bool first = true;
            for (auto b : value.get_binary()) {
                if (!first) out.push_back(',');
                first = false;
                // Each byte is written as an unsigned number, so bytes 1 and 255 give [1,255].
                append_uint(out, b);
            }
            out.push_back(']');
            return;
        }
    }
}

// A string comes back without quotes, but other values come back as compact JSON, so true gives
// "true", 2.50 gives "2.5", and an object gives its braces and quoted keys.
std::optional<std::string> string_or_number(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: return std::nullopt;
        case Json::value_t::string: return *value.get_ptr<const Json::string_t*>();
        default: {
            std::string out;
            append_json_compact(out, value);
            return out;
        }
    }
}

// Only JSON numbers count: the string "1.5" gives absent rather than being parsed. Integers beyond
// 2^53 may be rounded by the conversion to double.
std::optional<double> lenient_number(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer: return static_cast<double>(*value.get_ptr<const Json::number_integer_t*>());
        case Json::value_t::number_unsigned:
            return static_cast<double>(*value.get_ptr<const Json::number_unsigned_t*>());
        case Json::value_t::number_float: return *value.get_ptr<const Json::number_float_t*>();
        default: return std::nullopt;
    }
}

namespace {

// Zeros are added on the left up to the width and nothing is cut off, so (7, 2) gives "07" and
// (12345, 4) gives "12345".
void append_padded(std::string& out, std::int64_t v, int width) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    const auto len = static_cast<int>(r.ptr - buf);
    if (len < width) out.append(static_cast<std::size_t>(width - len), '0');
    out.append(buf, r.ptr);
}

}  // namespace

// The result is UTC text such as "1970-01-01T00:00:00Z", and milliseconds are dropped. The empty
// text is the answer for years out of range and for negative times with a nonzero millisecond
// part.
std::string format_epoch_ms(std::int64_t milliseconds) {
    const std::int64_t seconds = milliseconds / 1000;  // truncates towards zero
    const std::int64_t remainder = milliseconds - seconds * 1000;
    // For example, -1500 gives seconds -1 and remainder -500, so the result is empty; -1000 gives
    // remainder 0 and goes on.
    if (remainder < 0) return {};
    std::int64_t day = seconds / 86400;
    // Floor division of the days: -1000 ms gives seconds -1, day -1, and second_of_day 86399, so
    // the result is 1969-12-31T23:59:59Z.
    if (seconds % 86400 < 0) --day;  // round towards minus infinity
    const std::int64_t second_of_day = seconds - day * 86400;

    // Days since 1970-01-01 to a proleptic Gregorian date (civil-from-days).
    const std::int64_t z = day + 719468;
    // Eras are 400-year cycles of 146097 days. Subtracting 146096 first makes the division round
    // down for negative z.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The year of the era (0 to 399) comes from taking out the leap days counted so far, per 4,
    // 100 and 400 years.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // The day of the year is counted from March 1, so a leap day falls last in the year.
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0 through February as 11; each five months hold 153 days. Worked
    // example for 0 ms: z=719468, era=4, doe=135080, yoe=369, doy=306, mp=10, d=1, m=1, y=1970.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next civil year, since the counting year starts in March.
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    if (y < -262143 || y >= 262143) return {};

    std::string out;
    out.reserve(24);
    // A negative year gets a minus sign and at least four digits. A year above 9999 gets a '+', so
    // 10000 gives "+10000".
    if (y < 0) {
        out.push_back('-');
        append_padded(out, -y, 4);
    } else {
        if (y > 9999) out.push_back('+');
        append_padded(out, y, 4);
    }
    out.push_back('-');
    append_padded(out, m, 2);
    out.push_back('-');
    append_padded(out, d, 2);
    out.push_back('T');
    // The hours, minutes and seconds come from second_of_day, which is 0 to 86399.
    append_padded(out, second_of_day / 3600, 2);
    out.push_back(':');
    append_padded(out, second_of_day / 60 % 60, 2);
    out.push_back(':');
    append_padded(out, second_of_day % 60, 2);
    out.push_back('Z');
    return out;
}

namespace {

// The key is written without escaping; every caller here passes a plain literal.
void put_key(std::string& out, const char* key) {
    out.push_back('"');
    out += key;
    out += "\":";
}

// An absent value is written as null, so each key appears whether or not the field is set.
void put(std::string& out, const char* key, const std::optional<std::string>& v) {
    put_key(out, key);
    if (v) append_json_string(out, *v);
    else out += "null";
}

void put(std::string& out, const char* key, const std::optional<std::int64_t>& v) {
    put_key(out, key);
    if (v) append_int(out, *v);
    else out += "null";
}

void put(std::string& out, const char* key, const std::optional<double>& v) {
    put_key(out, key);
    // A number that is not finite has no JSON form and is written as null.
    if (v) append_double_number_text(out, *v);
    else out += "null";
}

void put(std::string& out, const char* key, const std::optional<bool>& v) {
    put_key(out, key);
    if (v) out += *v ? "true" : "false";
    else out += "null";
}

// Every leg object has these eight keys, in this order.
void put_leg(std::string& out, const OrderLeg& leg) {
    out.push_back('{');
    put(out, "instrument", leg.instrument);
    out.push_back(',');
    put(out, "positionEffect", leg.position_effect);
    out.push_back(',');
    put(out, "price", leg.price);
    out.push_back(',');
    put(out, "legRatio", leg.leg_ratio);
    out.push_back(',');
    put(out, "quantity", leg.quantity);
    out.push_back(',');
    put(out, "filledQuantity", leg.filled_quantity);
    out.push_back(',');
    put(out, "remainingQuantity", leg.remaining_quantity);
    out.push_back(',');
    put(out, "averagePrice", leg.average_price);
    out.push_back('}');
}

}  // namespace

// The key order is the order of these calls, not the ascending order that append_json_compact
// gives a tree. Absent fields are written as null, and "legs" is null when absent but [] when
// present and empty.
std::string order_to_json(const Order& o) {
    std::string out;
    out.reserve(512);
    out.push_back('{');
    put(out, "account", o.account);
    out.push_back(',');
    put(out, "orderId", o.order_id);
    out.push_back(',');
    put(out, "orderCode", o.order_code);
    out.push_back(',');
    put(out, "version", o.version);
    out.push_back(',');
    put(out, "clientOrderId", o.client_order_id);
    out.push_back(',');
    put(out, "actionCode", o.action_code);
    out.push_back(',');
    put(out, "legCount", o.leg_count);
    out.push_back(',');
    put(out, "type", o.type);
    out.push_back(',');
    put(out, "instrument", o.instrument);
    out.push_back(',');
    put(out, "status", o.status);
    out.push_back(',');
    put(out, "finalStatus", o.final_status);
    out.push_back(',');
    put(out, "side", o.side);
    out.push_back(',');
    put(out, "tif", o.tif);
    out.push_back(',');
    put_key(out, "legs");
    if (!o.legs) {
        out += "null";
    } else {
        out.push_back('[');
        bool first = true;
        for (const auto& leg : *o.legs) {
            if (!first) out.push_back(',');
            first = false;
            put_leg(out, leg);
        }
        out.push_back(']');
    }
    out.push_back(',');
    put(out, "issueTime", o.issue_time);
    out.push_back(',');
    put(out, "transactionTime", o.transaction_time);
    out.push_back(',');
    put(out, "orderChainId", o.order_chain_id);
    out.push_back(',');
    put(out, "quantity", o.quantity);
    out.push_back(',');
    put(out, "limitPrice", o.limit_price);
    out.push_back(',');
    put(out, "averagePrice", o.average_price);
    out.push_back(',');
    put(out, "filledQuantity", o.filled_quantity);
    out.push_back(',');
    put(out, "remainingQuantity", o.remaining_quantity);
    out.push_back(',');
    put(out, "rejectReason", o.reject_reason);
    out.push_back(',');
    put(out, "timeInForce", o.time_in_force);
    out.push_back('}');
    return out;
}

// The words match the enumerator names. A value that matches no case falls through the switch to
// "Pending".
const char* short_locate_status_text(ShortLocateStatus status) {
    switch (status) {
        case ShortLocateStatus::Pending: return "Pending";
        case ShortLocateStatus::Quoted: return "Quoted";
        case ShortLocateStatus::Accepted: return "Accepted";
        case ShortLocateStatus::Declined: return "Declined";
        case ShortLocateStatus::Expired: return "Expired";
        case ShortLocateStatus::Failed: return "Failed";
    }
    return "Pending";
}

}  // namespace vossmark
