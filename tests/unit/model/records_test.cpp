// Trading records: decoding from JSON, the id and number texts, time texts
// and the order log's JSON form of an order.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "model/records_json.hpp"

namespace vossmark {
namespace {

// Every text given here is well-formed JSON. Broken text is exercised only through
// deserialize_instrument_text.
Json parse(const std::string& text) { return Json::parse(text); }

// Decodes a list holding one element and returns the error text ("" on success).
std::string orders_error(const std::string& element_text) {
    // deserialize_orders takes a whole list, so the element is wrapped in brackets. An element
    // that is itself an array becomes the array form of one Order.
    auto r = deserialize_orders(parse("[" + element_text + "]"));
    return r ? std::string() : r.error().message;
}

// A decode failure is recorded as a test failure. On failure, or on any count other than one, a
// default Order is returned, so the caller's field checks see absent fields instead of touching an
// empty list.
Order one_order(const std::string& element_text) {
    auto r = deserialize_orders(parse("[" + element_text + "]"));
    EXPECT_TRUE(r) << element_text << ": " << (r ? "" : r.error().message);
    if (!r || r->size() != 1) return {};
    return r->front();
}

// ---- ids and numbers --------------------------------------------------------

struct IdCase {
    const char* json;
    // nullopt stands for an id field left absent, which happens only for JSON null.
    std::optional<std::string> text;
};

// Id fields take any JSON value. A string passes through unchanged, padding included. A number
// takes its number text: 2e3 is a float, so it gives "2000.0", while -7 stays "-7".
// 18446744073709551615 fits an unsigned 64-bit integer and stays exact, but one more becomes a
// float in exponent form. Booleans give their word. Arrays and objects give compact JSON with keys
// sorted and numbers respelled, so 2.50 becomes 2.5.
TEST(OrderDecode, IdFieldsTurnAnyValueIntoText) {
    const IdCase cases[] = {
        {"12345", "12345"},
        {"\"A-7\"", "A-7"},
        {"\" padded \"", " padded "},
        {"1.5", "1.5"},
        {"2e3", "2000.0"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"true", "true"},
        {"false", "false"},
        {"null", std::nullopt},
        {"[1, 2]", "[1,2]"},
        {"{\"b\": 1, \"a\": [2.50, \"x\\n\"]}", "{\"a\":[2.5,\"x\\n\"],\"b\":1}"},
    };
    for (const auto& c : cases) {
        const std::string value = c.json;
        // The same value goes into both id fields, and both must agree with string_or_number
        // applied directly.
        Order o = one_order("{\"orderId\": " + value + ", \"orderChainId\": " + value + "}");
        EXPECT_EQ(o.order_id, c.text) << c.json;
        EXPECT_EQ(o.order_chain_id, c.text) << c.json;
        EXPECT_EQ(string_or_number(parse(value)), c.text) << c.json;
    }
}

// An order's number fields are lenient. A string (even "100" or "NaN"), a boolean, an array or an
// object leaves the field absent instead of failing the decode. Negative numbers are kept as they
// are.
TEST(OrderDecode, NumbersAreLenient) {
    Order o = one_order(
        R"({"quantity": "100", "limitPrice": 100, "averagePrice": true, "filledQuantity": [1],
            "remainingQuantity": -2.5,
            "legs": [{"price": "NaN", "legRatio": 1, "quantity": {}}]})");
    EXPECT_EQ(o.quantity, std::nullopt);
    EXPECT_EQ(o.limit_price, 100.0);
    EXPECT_EQ(o.average_price, std::nullopt);
    EXPECT_EQ(o.filled_quantity, std::nullopt);
    EXPECT_EQ(o.remaining_quantity, -2.5);
    ASSERT_TRUE(o.legs);
    ASSERT_EQ(o.legs->size(), 1u);
    const OrderLeg& leg = o.legs->front();
    EXPECT_EQ(leg.price, std::nullopt);
    EXPECT_EQ(leg.leg_ratio, 1.0);
    EXPECT_EQ(leg.quantity, std::nullopt);

    // An integer beyond the exact range of a double becomes the nearest double. The C++ literal on
    // the right rounds to that same double, so the values compare equal.
    EXPECT_EQ(lenient_number(parse("18446744073709551615")), 18446744073709551615.0);
    EXPECT_EQ(lenient_number(parse("-9223372036854775808")), -9223372036854775808.0);
    EXPECT_EQ(lenient_number(parse("null")), std::nullopt);
}

// double_number_text gives the shortest round-trip digits. It writes them plainly while the
// decimal exponent is from -5 to 15, and in exponent form otherwise, with "+" on positive
// exponents. A plain whole value gains ".0". For example, 1e15 has exponent 15 and gives
// "1000000000000000.0", while 1e16 gives "1e+16". Likewise 0.00001 is plain, while 0.000001 gives
// "1e-6".
TEST(NumberText, ShortestDigitsPlainBetweenExponentsMinus5And15) {
    const std::pair<double, const char*> cases[] = {
        {100.0, "100.0"},
        {12.5, "12.5"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e-7, "1.5e-7"},
        {18446744073709551616.0, "1.8446744073709552e+19"},
        {123456.789e3, "123456789.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(double_number_text(value), text) << text;

    // A JSON integer keeps integer form without ".0". 1E2 is a float in JSON, so it goes through
    // the double text and gives "100.0". -0.0 keeps its sign.
    EXPECT_EQ(json_number_text(parse("-9223372036854775808")), "-9223372036854775808");
    EXPECT_EQ(json_number_text(parse("0")), "0");
    EXPECT_EQ(json_number_text(parse("1E2")), "100.0");
    EXPECT_EQ(json_number_text(parse("-0.0")), "-0.0");
}

// ---- errors -----------------------------------------------------------------

struct ErrorCase {
    const char* element;
    // The exact error text expected for the element, compared as a whole string.
    const char* error;
};

// The first bad member fails the whole list. The error reads "invalid type: <found>, expected
// <wanted>": strings are shown quoted and debug-escaped, and numbers in backticks. An integer
// field (i64) rejects strings and floats, even 3.0. It rejects integers past the i64 maximum as
// "invalid value". 18446744073709551616 is already past the unsigned range, so it arrives as a
// float. In the last case the fourth array position is version.
TEST(OrderDecode, MalformedElementFailsWholeListWithExactText) {
    const ErrorCase cases[] = {
        {R"({"version": "3"})", "invalid type: string \"3\", expected i64"},
        {R"({"version": 3.0})", "invalid type: floating point `3.0`, expected i64"},
        {R"({"version": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"version": 18446744073709551616})", "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
        {R"({"createdTime": -1.5})", "invalid type: floating point `-1.5`, expected i64"},
        {R"({"legCount": {}})", "invalid type: map, expected i64"},
        {R"({"finalStatus": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"type": 5})", "invalid type: integer `5`, expected a string"},
        {R"({"account": [1]})", "invalid type: sequence, expected a string"},
        {R"({"status": "x", "side": false})", "invalid type: boolean `false`, expected a string"},
        {R"({"rejectReason": -12})", "invalid type: integer `-12`, expected a string"},
        {R"({"legs": {}})", "invalid type: map, expected a sequence"},
        {R"({"legs": "x\"y"})", "invalid type: string \"x\\\"y\", expected a sequence"},
        // Control characters (C0, C1) in the debugging form.
        {"{\"legs\": \"x\\u0001\\u0085\u00e9\"}", "invalid type: string \"x\\u{1}\\u{85}\u00e9\", expected a sequence"},
        {R"({"legs": [null]})", "invalid type: null, expected struct OrderLeg"},
        {R"({"legs": [{}, 7]})", "invalid type: integer `7`, expected struct OrderLeg"},
        {R"({"legs": [{"positionEffect": 1}]})", "invalid type: integer `1`, expected a string"},
        {R"({"legs": [[null,null,null,null,null,null,null,null,null]]})",
         "invalid length 9, expected fewer elements in array"},
        // Members are decoded in ascending key order: "status" before "type".
        {R"({"type": 5, "status": 6})", "invalid type: integer `6`, expected a string"},
        {"null", "invalid type: null, expected struct Order"},
        {"\"order\"", "invalid type: string \"order\", expected struct Order"},
        {"[null,null,null,\"v\"]", "invalid type: string \"v\", expected i64"},
    };
    // orders_error returns "" on success, so an element that unexpectedly decodes shows up as an
    // empty actual text.
    for (const auto& c : cases) EXPECT_EQ(orders_error(c.element), c.error) << c.element;

    // A good element before the bad one does not survive: no partial list.
    EXPECT_EQ(orders_error(R"({"orderId": 1}, {"version": "3"})"), "invalid type: string \"3\", expected i64");
}

// The body must be a JSON array; an object, null or a number fails with "expected a sequence". An
// empty array succeeds with no orders.
TEST(OrderDecode, ListBodyMustBeAnArray) {
    const ErrorCase cases[] = {
        {R"({"orderId": 1})", "invalid type: map, expected a sequence"},
        {"null", "invalid type: null, expected a sequence"},
        {"1.0", "invalid type: floating point `1.0`, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto r = deserialize_orders(parse(c.element));
        ASSERT_FALSE(r) << c.element;
        EXPECT_EQ(r.error().message, c.error);
    }
    auto empty = deserialize_orders(parse("[]"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// ---- object and array forms -----------------------------------------------------

TEST(OrderDecode, ArrayFormIsDeclarationOrder) {
    // The array form gives fields by position, in the order that order_field_index numbers them:
    // account at 1, orderChainId at 17, lastFillTime at 28. Each leg is itself an array in leg
    // field order, ending with averagePrice at 8.
    const std::string all28 = R"([
        "ACC", 11, "OC", 4, "CL", "AC", 2, "LIMIT", "AAPL", "FILLED", true, "BUY", "DAY",
        [["AAPL", "OPENING", 1.5, 1, 10, 10, 0, 1.25]],
        "2024-01-01T00:00:00Z", "2024-01-01T00:00:01Z", 99, 10, 1.5, 1.25, 10, 0, "none", "GTC",
        {"AAPL": {"id": 1}}, 1000, 2000, 3000])";
    Order o = one_order(all28);
    EXPECT_EQ(o.account, "ACC");
    // orderId 11 given as a number becomes the text "11", exactly as in the object form.
    EXPECT_EQ(o.order_id, "11");
    EXPECT_EQ(o.order_code, "OC");
    EXPECT_EQ(o.version, 4);
    EXPECT_EQ(o.client_order_id, "CL");
    EXPECT_EQ(o.action_code, "AC");
    EXPECT_EQ(o.leg_count, 2);
    EXPECT_EQ(o.type, "LIMIT");
    EXPECT_EQ(o.instrument, "AAPL");
    EXPECT_EQ(o.status, "FILLED");
    EXPECT_EQ(o.final_status, true);
    EXPECT_EQ(o.side, "BUY");
    EXPECT_EQ(o.tif, "DAY");
    ASSERT_TRUE(o.legs);
    // The leg's integer legRatio 1 is stored as the double 1.0.
    EXPECT_EQ(*o.legs, (std::vector<OrderLeg>{{"AAPL", "OPENING", 1.5, 1.0, 10.0, 10.0, 0.0, 1.25}}));
    EXPECT_EQ(o.issue_time, "2024-01-01T00:00:00Z");
    EXPECT_EQ(o.transaction_time, "2024-01-01T00:00:01Z");
    EXPECT_EQ(o.order_chain_id, "99");
    EXPECT_EQ(o.quantity, 10.0);
    EXPECT_EQ(o.limit_price, 1.5);
    EXPECT_EQ(o.average_price, 1.25);
    EXPECT_EQ(o.filled_quantity, 10.0);
    EXPECT_EQ(o.remaining_quantity, 0.0);
    EXPECT_EQ(o.reject_reason, "none");
    EXPECT_EQ(o.time_in_force, "GTC");
    // instruments keeps the whole JSON value, compared as a tree.
    EXPECT_EQ(o.instruments, parse(R"({"AAPL": {"id": 1}})"));
    EXPECT_EQ(o.created_time, 1000);
    EXPECT_EQ(o.modified_time, 2000);
    EXPECT_EQ(o.last_fill_time, 3000);

    // The object form with the DXtrade names gives the same record.
    Order from_object = one_order(R"({
        "account": "ACC", "orderId": 11, "orderCode": "OC", "version": 4, "clientOrderId": "CL",
        "actionCode": "AC", "legCount": 2, "type": "LIMIT", "instrument": "AAPL",
        "status": "FILLED", "finalStatus": true, "side": "BUY", "tif": "DAY",
        "legs": [{"instrument": "AAPL", "positionEffect": "OPENING", "price": 1.5, "legRatio": 1,
                  "quantity": 10, "filledQuantity": 10, "remainingQuantity": 0, "averagePrice": 1.25}],
        "issueTime": "2024-01-01T00:00:00Z", "transactionTime": "2024-01-01T00:00:01Z",
        "orderChainId": 99, "quantity": 10, "limitPrice": 1.5, "averagePrice": 1.25,
        "filledQuantity": 10, "remainingQuantity": 0, "rejectReason": "none", "timeInForce": "GTC",
        "instruments": {"AAPL": {"id": 1}}, "createdTime": 1000, "modifiedTime": 2000,
        "lastFillTime": 3000, "executions": [{"weird": true}], "OrderId": "skipped"})");
    // Unknown members are skipped, so the object form equals the array form. This includes
    // "OrderId", since names match by exact case.
    EXPECT_EQ(from_object, o);

    // 29 elements are one too many, even when every one of them is null.
    std::string nulls29 = "[null";
    // Twenty-nine nulls are built: one more than the 28 fields, so the length alone fails, before
    // any value is looked at.
    for (int i = 1; i < 29; ++i) nulls29 += ",null";
    nulls29 += "]";
    EXPECT_EQ(orders_error(nulls29), "invalid length 29, expected fewer elements in array");
}

// Each of these elements gives a default Order. They are an empty object or array, members that
// are all unknown (the case-different "ORDERID" and the empty key included), or known fields that
// are all null.
TEST(OrderDecode, EmptyFormsAndUnknownMembersGiveAllFieldsAbsent) {
    for (const char* element : {"{}", "[]", R"({"foo": {"bar": [1, "x"]}, "ORDERID": 5, "": null})",
                                R"({"orderId": null, "legs": null, "instruments": null, "version": null})"}) {
        EXPECT_EQ(one_order(element), Order{}) << element;
    }
    // An empty leg list stays an empty list, not absent.
    Order o = one_order(R"({"legs": []})");
    ASSERT_TRUE(o.legs);
    EXPECT_TRUE(o.legs->empty());
    // The value tree keeps the later of two equal keys.
    EXPECT_EQ(one_order(R"({"orderId": "1", "orderId": "2"})").order_id, "2");
}

// Each index function returns the 1-based position of a field name and 0 for any name that is not
// an exact byte match. A different case, a trailing space or the empty name all give 0.
TEST(FieldIndex, MatchesNamesByteForByte) {
    EXPECT_EQ(order_field_index("account"), 1);
    EXPECT_EQ(order_field_index("orderChainId"), 17);
    EXPECT_EQ(order_field_index("lastFillTime"), 28);
    EXPECT_EQ(order_field_index("orderid"), 0);
    EXPECT_EQ(order_field_index("orderId "), 0);
    EXPECT_EQ(order_field_index(""), 0);
    EXPECT_EQ(order_leg_field_index("averagePrice"), 8);
    EXPECT_EQ(position_field_index("symbol"), 14);
    EXPECT_EQ(position_field_index("positionKey"), 3);
    EXPECT_EQ(instrument_field_index("additionalFields"), 17);
    EXPECT_EQ(instrument_field_index("open"), 15);
    EXPECT_EQ(position_key_field_index("positionCode"), 2);
    EXPECT_EQ(position_key_field_index("instrumentid"), 0);
    EXPECT_EQ(account_metrics_field_index("dayOpenPl"), 12);
    EXPECT_EQ(account_metrics_field_index("availableFunds"), 1);
}

// ---- time texts ---------------------------------------------------------------

TEST(FormatEpochMs, UtcTextOrEmpty) {
    // format_epoch_ms writes UTC to whole seconds. A negative value that is not a whole number of
    // seconds, such as -1 or -1500, gives "". Years past 9999 carry "+" and five or more digits.
    // Year 0 and earlier use "-" where needed. The years kept run from -262143 to +262142, and
    // anything outside that range, both int64 ends included, gives "".
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {999, "1970-01-01T00:00:00Z"},
        {1999, "1970-01-01T00:00:01Z"},
        {1699920000000 + 3723000, "2023-11-14T01:02:03Z"},
        {-1000, "1969-12-31T23:59:59Z"},
        {-2000, "1969-12-31T23:59:58Z"},
        {-1, ""},
        {-1500, ""},
        {253402300799999, "9999-12-31T23:59:59Z"},
        {253402300800000, "+10000-01-01T00:00:00Z"},
        {-62167219200000, "0000-01-01T00:00:00Z"},
        {-62167219201000, "-0001-12-31T23:59:59Z"},
        {-62288352000000, "-0004-02-29T00:00:00Z"},
        {8210266876799999, "+262142-12-31T23:59:59Z"},
        {8210266876800000, ""},
        {-8334601228800000, "-262143-01-01T00:00:00Z"},
        {-8334601228801000, ""},
        {std::numeric_limits<std::int64_t>::max(), ""},
        {std::numeric_limits<std::int64_t>::min(), ""},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(format_epoch_ms(ms), text) << ms;
}

// ---- order log JSON ---------------------------------------------------------------

TEST(OrderToJson, OnlyOrderIdWritesAll24MembersWithNulls) {
    // The order log form always writes 24 members in a fixed order, with null for each absent
    // field. These are the 28 decoded fields less instruments, createdTime, modifiedTime and
    // lastFillTime. orderId is written as a JSON string.
    Order o;
    o.order_id = "7";
    EXPECT_EQ(order_to_json(o), R"({"account":null,"orderId":"7","orderCode":null,"version":null,"clientOrderId":null,)"
                                R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,)"
                                R"("finalStatus":null,"side":null,"tif":null,"legs":null,"issueTime":null,)"
                                R"("transactionTime":null,"orderChainId":null,"quantity":null,"limitPrice":null,)"
                                R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,)"
                                R"("rejectReason":null,"timeInForce":null})");
    // Parsing the output back and counting its members confirms that no member was written twice
    // or left out.
    EXPECT_EQ(Json::parse(order_to_json(o)).size(), 24u);
}

// Strings are JSON-escaped. Numbers use double_number_text: 1e16 gives "1e+16", 1.0 stays "1.0"
// and -0.0 keeps its sign. NaN and both infinities, in the order or in a leg, are written as null.
// legCount at the int64 maximum stays an exact integer.
TEST(OrderToJson, FullOrderValuesAndNonFiniteNumbers) {
    Order o;
    o.account = "A\"1\\";
    o.order_id = "7";
    o.order_code = "c\td";
    o.version = -3;
    o.leg_count = 9223372036854775807;
    o.final_status = false;
    o.legs = std::vector<OrderLeg>{
        {"AAPL", "CLOSING", 1e16, 1.0, 100.0, std::nullopt, std::numeric_limits<double>::infinity(), -0.0}};
    o.quantity = 100.0;
    o.limit_price = std::nan("");
    o.average_price = -std::numeric_limits<double>::infinity();
    o.filled_quantity = 0.00001;
    o.instruments = parse(R"({"AAPL": 1})");
    o.created_time = 5;
    const std::string json = order_to_json(o);
    EXPECT_EQ(json, R"({"account":"A\"1\\","orderId":"7","orderCode":"c\td","version":-3,"clientOrderId":null,)"
                    R"("actionCode":null,"legCount":9223372036854775807,"type":null,"instrument":null,)"
                    R"("status":null,"finalStatus":false,"side":null,"tif":null,)"
                    R"("legs":[{"instrument":"AAPL","positionEffect":"CLOSING","price":1e+16,"legRatio":1.0,)"
                    R"("quantity":100.0,"filledQuantity":null,"remainingQuantity":null,"averagePrice":-0.0}],)"
                    R"("issueTime":null,"transactionTime":null,"orderChainId":null,"quantity":100.0,)"
                    R"("limitPrice":null,"averagePrice":null,"filledQuantity":0.00001,"remainingQuantity":null,)"
                    R"("rejectReason":null,"timeInForce":null})");

    // An empty leg list is written as [] rather than null, so present-but-empty survives the log.
    o.legs = std::vector<OrderLeg>{};
    EXPECT_NE(order_to_json(o).find(R"("legs":[],)"), std::string::npos);
}

// The JSON integer quantity 100 is held as a double and comes back as "100.0". orderId 12 comes
// back as the string "12". The time and instruments fields read from the input are not written.
TEST(OrderToJson, DecodedIntegerQuantityComesBackAsNumberText) {
    Order o = one_order(R"({"orderId": 12, "quantity": 100, "createdTime": 5, "instruments": {}})");
    const std::string json = order_to_json(o);
    EXPECT_NE(json.find(R"("orderId":"12")"), std::string::npos);
    EXPECT_NE(json.find(R"("quantity":100.0)"), std::string::npos);
    EXPECT_EQ(json.find("createdTime"), std::string::npos);
    EXPECT_EQ(json.find("instruments"), std::string::npos);
}

TEST(JsonString, EscapesQuotesBackslashesAndControls) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\x00\x01\x1f\x0b", 4), "\"\\u0000\\u0001\\u001f\\u000b\""},
        {"\x7f/é€😀", "\"\x7f/é€😀\""},
        {"", "\"\""},
    };
    for (const auto& [text, json] : cases) {
        std::string out;
        append_json_string(out, text);
        EXPECT_EQ(out, json);
        // The round trip through Json::parse checks that the escaping loses nothing, including the
        // embedded NUL byte.
        EXPECT_EQ(Json::parse(out).get<std::string>(), text);
    }
}

// A record keeps a whole JSON value as its own: a copy of the record does not
// share it, and records compare by the values.
TEST(RecordJsonValue, CopiesAreIndependentAndCompareByValue) {
    Position a;
    a.take_profit = parse(R"({"price": 1})");
    Position b = a;
    EXPECT_EQ(a, b);
    // Replacing b's tree leaves a's tree unchanged, because the copy took its own value.
    b.take_profit = parse(R"({"price": 2})");
    EXPECT_EQ(a.take_profit, parse(R"({"price": 1})"));
    EXPECT_NE(a, b);

    a = b;
    EXPECT_EQ(a.take_profit, parse(R"({"price": 2})"));
    JsonValue moved = std::move(*b.take_profit);
    EXPECT_EQ(moved, parse(R"({"price": 2})"));
    EXPECT_TRUE(b.take_profit->json().is_null());  // what a move leaves is null, never a dangling tree
}

// ---- account, position and market records ---------------------------------------

TEST(PositionDecode, StrictNumbersKeysAndErrors) {
    // Position numbers are strict f64 values, so the integer 10 is accepted as 10.0. The key's
    // instrumentId takes any value as text, as the id fields do. Unknown members such as
    // "whatever" are ignored.
    auto ok = deserialize_position(parse(
        R"({"uid": "u1", "quantity": 10, "positionKey": {"instrumentId": 4711, "positionCode": "P"},
            "takeProfit": {"price": 1}, "time": 5, "whatever": [{"x": "y"}]})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->quantity, 10.0);
    ASSERT_TRUE(ok->position_key);
    EXPECT_EQ(ok->position_key->instrument_id, "4711");
    EXPECT_EQ(ok->position_key->position_code, "P");
    EXPECT_EQ(ok->take_profit, parse(R"({"price": 1})"));
    EXPECT_EQ(ok->time, 5);

    // Null for a field gives the same result as leaving it out, so the whole record equals a
    // default Position.
    auto nulls = deserialize_position(parse(R"({"quantity": null, "positionKey": null})"));
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, Position{});

    auto empty_key = deserialize_position(parse(R"({"positionKey": {}})"));
    ASSERT_TRUE(empty_key);
    EXPECT_EQ(empty_key->position_key, PositionKey{});

    // Unlike order numbers, Position's f64 fields reject strings, "NaN" included, and booleans.
    // positionKey must be an object, an array or null. Time fields are i64 and reject floats. An
    // array form longer than 14 elements fails on its length.
    const ErrorCase errors[] = {
        {R"({"quantity": "10"})", "invalid type: string \"10\", expected f64"},
        {R"({"cost": true})", "invalid type: boolean `true`, expected f64"},
        {R"({"marginRate": "NaN"})", "invalid type: string \"NaN\", expected f64"},
        {R"({"positionKey": 5})", "invalid type: integer `5`, expected struct PositionKey"},
        {R"({"positionKey": {"positionCode": 1}})", "invalid type: integer `1`, expected a string"},
        {R"({"modifiedTime": 1.5})", "invalid type: floating point `1.5`, expected i64"},
        {"null", "invalid type: null, expected struct Position"},
        {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
         "invalid length 15, expected fewer elements in array"},
    };
    for (const auto& c : errors) {
        auto r = deserialize_position(parse(c.element));
        ASSERT_FALSE(r) << c.element;
        EXPECT_EQ(r.error().message, c.error) << c.element;
    }

    // On its own, null decodes to an absent key without error. The array form takes [instrumentId,
    // positionCode], with 12 becoming the text "12". A string is refused.
    auto key_null = deserialize_position_key(parse("null"));
    ASSERT_TRUE(key_null);
    EXPECT_FALSE(*key_null);
    auto key_array = deserialize_position_key(parse(R"([12, "C"])"));
    ASSERT_TRUE(key_array);
    EXPECT_EQ(**key_array, (PositionKey{"12", "C"}));
    auto key_bad = deserialize_position_key(parse("\"k\""));
    ASSERT_FALSE(key_bad);
    EXPECT_EQ(key_bad.error().message, "invalid type: string \"k\", expected struct PositionKey");
}

// id takes any value as text. Precision fields are i32 and accept the full range, down to -3 and
// up to 2147483647. additionalFields must map strings to strings. open must be a real boolean.
TEST(InstrumentDecode, SmallIntegersTextMapsAndBooleans) {
    auto ok = deserialize_instrument(parse(
        R"({"id": 42, "symbol": "AAPL", "precision": -3, "currencyPrecision": 2147483647,
            "lotSize": 1, "open": true, "additionalFields": {"isin": "US0378331005"}})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->id, "42");
    EXPECT_EQ(ok->precision, -3);
    EXPECT_EQ(ok->currency_precision, 2147483647);
    EXPECT_EQ(ok->lot_size, 1.0);
    EXPECT_EQ(ok->open, true);
    EXPECT_EQ(ok->additional_fields, (TextMap{{"isin", "US0378331005"}}));

    // One past either i32 end is "invalid value", while a non-integer is "invalid type". A single
    // non-string value inside additionalFields fails the whole instrument.
    const ErrorCase errors[] = {
        {R"({"precision": 2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"precision": -2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"precision": 2.5})", "invalid type: floating point `2.5`, expected i32"},
        {R"({"quantityPrecision": "2"})", "invalid type: string \"2\", expected i32"},
        {R"({"additionalFields": {"a": "b", "c": 100}})", "invalid type: integer `100`, expected a string"},
        {R"({"additionalFields": ["x"]})", "invalid type: sequence, expected a map"},
        {R"({"open": "true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"pipsSize": "0.01"})", "invalid type: string \"0.01\", expected f64"},
        {"7", "invalid type: integer `7`, expected struct Instrument"},
    };
    for (const auto& c : errors) {
        auto r = deserialize_instrument(parse(c.element));
        ASSERT_FALSE(r) << c.element;
        EXPECT_EQ(r.error().message, c.error) << c.element;
    }
}

// deserialize_instrument_text reads the raw text, so it sees repeated keys that a value tree would
// merge. A repeated known field is an error. Whichever problem comes first in the text is the one
// reported, whether a duplicate or a bad value.
TEST(InstrumentText, DuplicateKnownFieldIsAnErrorInTextOrder) {
    const ErrorCase errors[] = {
        {R"({"symbol": "A", "type": "STOCK", "symbol": "B"})", "duplicate field `symbol`"},
        {R"({"symbol": "A", "symbol": "B", "precision": 2.5})", "duplicate field `symbol`"},
        // Text order, not key order: the malformed member comes first here.
        {R"({"precision": 2.5, "symbol": "A", "symbol": "B"})", "invalid type: floating point `2.5`, expected i32"},
        {R"({"precision": 2.5, "precision": 3})", "invalid type: floating point `2.5`, expected i32"},
        {R"("AAPL")", "invalid type: string \"AAPL\", expected struct Instrument"},
    };
    for (const auto& c : errors) {
        auto r = deserialize_instrument_text(c.element);
        ASSERT_FALSE(r) << c.element;
        EXPECT_EQ(r.error().message, c.error) << c.element;
    }

    // Unknown keys may repeat; inside a text map the later value is kept.
    auto ok = deserialize_instrument_text(
        R"({"x": 1, "x": [2], "id": 9, "symbol": "AAPL",
            "additionalFields": {"k": "old", "k": "new"}, "tradingHours": "09:30-16:00"})");
    // gtest evaluates the streamed message only when the assertion fails, which is the only case
    // in which error() holds a value.
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->id, "9");
    EXPECT_EQ(ok->symbol, "AAPL");
    EXPECT_EQ(ok->additional_fields, (TextMap{{"k", "new"}}));
    EXPECT_EQ(ok->trading_hours, "09:30-16:00");

    // In the array form the second position is symbol; the integer 1 in the first position is the
    // id.
    auto array = deserialize_instrument_text(R"([1, "MSFT"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->symbol, "MSFT");

    // Text that is not JSON fails with a message containing "parse error": empty text, an unclosed
    // object, a trailing comma or trailing text after the value.
    for (const char* bad : {"", "{", R"({"symbol": "A",})", "{} x"}) {
        auto r = deserialize_instrument_text(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().message.find("parse error"), std::string::npos) << r.error().message;
    }
}

// A null value gives absent metrics, and {} gives metrics with every field absent. The array form
// fills fields by position, matching account_metrics_field_index: availableFunds at 1, then
// openPl, then equity. With dayOpenPl last at 12, an array of 13 elements fails on its length.
TEST(AccountMetricsDecode, NullObjectAndArrayForms) {
    auto null_metrics = deserialize_account_metrics(parse("null"));
    ASSERT_TRUE(null_metrics);
    EXPECT_FALSE(*null_metrics);

    auto empty = deserialize_account_metrics(parse("{}"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(**empty, AccountMetrics{});

    auto three = deserialize_account_metrics(parse("[1, 2.5, 3]"));
    ASSERT_TRUE(three);
    AccountMetrics expected;
    expected.available_funds = 1.0;
    expected.open_pl = 2.5;
    expected.equity = 3.0;
    EXPECT_EQ(**three, expected);

    const ErrorCase errors[] = {
        {"[1,2,3,4,5,6,7,8,9,10,11,12,13]", "invalid length 13, expected fewer elements in array"},
        {R"({"equity": "1"})", "invalid type: string \"1\", expected f64"},
        {"true", "invalid type: boolean `true`, expected struct AccountMetrics"},
    };
    for (const auto& c : errors) {
        auto r = deserialize_account_metrics(parse(c.element));
        ASSERT_FALSE(r) << c.element;
        EXPECT_EQ(r.error().message, c.error) << c.element;
    }
}

// Each status maps to one capitalised word.
TEST(ShortLocateStatusText, SixDisplayWords) {
    EXPECT_STREQ(short_locate_status_text(ShortLocateStatus::Pending), "Pending");
    EXPECT_STREQ(short_locate_status_text(ShortLocateStatus::Quoted), "Quoted");
    EXPECT_STREQ(short_locate_status_text(ShortLocateStatus::Accepted), "Accepted");
    EXPECT_STREQ(short_locate_status_text(ShortLocateStatus::Declined), "Declined");
    EXPECT_STREQ(short_locate_status_text(ShortLocateStatus::Expired), "Expired");
    EXPECT_STREQ(short_locate_status_text(ShortLocateStatus::Failed), "Failed");
}

// Orders may go to an account only while live trading is allowed or its
// paperMoney flag is true: an account without the flag counts as live.
TEST(AccountMayTrade, PaperFlagOrAllowLive) {
    struct Case {
        std::optional<bool> paper_money;
        bool allow_live;
        bool may;
    };
    // A true paper flag or allow_live permits trading. A false flag and a missing flag both count
    // as a live account and are refused unless allow_live is set.
    const Case cases[] = {
        {true, false, true}, {false, false, false}, {std::nullopt, false, false},
        {true, true, true},  {false, true, true},   {std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(may_trade(c.paper_money, c.allow_live), c.may)
            << (c.paper_money ? (*c.paper_money ? "paper" : "live") : "no flag") << " allow_live=" << c.allow_live;
    }
}

}  // namespace
}  // namespace vossmark
