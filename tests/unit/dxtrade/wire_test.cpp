// Wire records of the push channel: presence rules, strict types, the
// envelope and the suggest answer read from text, value_to_string.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dxtrade/wire.hpp"

namespace vossmark::dxtrade {
namespace {

// Every text handed to this helper is well-formed JSON, so the decoders see a parsed value; the
// paths that read raw text are exercised separately through deserialize_ws_envelope and
// deserialize_suggest_response.
Json j(const char* text) { return Json::parse(text); }

// One body decoded with one decoder: whether it decodes and, when it fails,
// a piece of the error text.
struct BodyCase {
    const char* name;
    // Decoders return different record types, so each is wrapped to one shape that reports success
    // and writes the failure text into the string, letting all decoders share one table.
    std::function<bool(const Json&, std::string&)> decode;
    const char* body;
    bool ok;
    // Matched with find, so an empty part matches any error text and such a case checks only that
    // decoding failed.
    const char* error_part;
};

// F must return something with has_value() and error().message; it is captured by value in the
// returned lambda.
template <class F>
std::function<bool(const Json&, std::string&)> with(F f) {
    return [f](const Json& v, std::string& err) {
        auto r = f(v);
        // err is written only on failure, so on success the loop's diagnostic prints whatever err
        // held before, here an empty string.
        if (!r) err = r.error().message;
        return r.has_value();
    };
}

// Both decoders name a found text the same way, escapes included.
TEST(WireRecords, FoundTextMatchesTheRecordDecoder) {
    const auto body = j("[{\"symbol\":\"A\",\"bid\":\"x\\u0001\\u0085\u00e9\"}]");
    auto r = deserialize_quote_wires(body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid type: string \"x\\u{1}\\u{85}\u00e9\", expected f64");
}

TEST(WireRecords, PresenceAndTypeRules) {
    auto accounts = with(deserialize_accounts_body);
    auto quotes = with(deserialize_quote_wires);
    auto trades = with(deserialize_trade_wires);
    auto ladder = with(deserialize_ladder_books);
    auto tas = with(deserialize_time_and_sale_symbols);
    auto slo = with(deserialize_short_locate_order_wires);
    auto slu = with(deserialize_short_locate_update_body);
    auto settings = with(deserialize_user_settings_body);
    auto routes = with(deserialize_default_routes_body);
    auto dest = with(deserialize_short_locate_destinations_body);
    auto metrics = with(deserialize_account_metrics_body);
    // The table pins down distinct rules. A required field may be null but not absent (account
    // id). An optional list may be absent but not null (availableAccounts). Integer fields refuse
    // 1.5, 2.0 and 1e3 alike. A value above the i64 range is an invalid value rather than a type
    // error. Undeclared keys of any shape are ignored.
    const BodyCase cases[] = {
        {"undeclared keys of any type", quotes, R"([{"symbol":"A","x":[1,{"y":null}],"z":"t"}])", true, ""},
        {"quote bid as text", quotes, R"([{"symbol":"A","bid":"101.5"}])", false, "invalid type: string"},
        {"quote bid as number", quotes, R"([{"symbol":"A","bid":101.5}])", true, ""},
        {"quote date with fraction", quotes, R"([{"symbol":"A","date":1.5}])", false, "expected i64"},
        {"quote date 1e3", quotes, R"([{"symbol":"A","date":1e3}])", false, "floating point"},
        {"quote date beyond i64", quotes, R"([{"date":9223372036854775808}])", false, "invalid value"},
        {"quote body object", quotes, R"({"symbol":"A"})", false, "expected a sequence"},
        {"quote element not object", quotes, R"([1])", false, "struct QuoteWire"},
        {"quote null members", quotes, R"([{"symbol":null,"bid":null}])", true, ""},
        {"trade quantity as float", trades, R"([{"symbol":"A","quantity":2.0}])", false, "expected i64"},
        {"account without id", accounts, R"({"availableAccounts":[{"accountCode":"X"}]})", false, "missing field `id`"},
        {"account id null", accounts, R"({"availableAccounts":[{"id":null}]})", true, ""},
        {"account id number", accounts, R"({"currentAccount":{"id":12345}})", true, ""},
        {"accounts list missing", accounts, R"({})", true, ""},
        {"accounts list null", accounts, R"({"availableAccounts":null})", false, "invalid type: null"},
        {"current account null", accounts, R"({"currentAccount":null})", true, ""},
        {"paperMoney as text", accounts, R"({"currentAccount":{"id":"1","paperMoney":"true"}})", false, "a boolean"},
        {"ladder exchange without size", ladder,
         R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"price":1,"size":2,"marketMakerTOs":[{"exchangeCode":"Q"}]}]}])",
         true, ""},
        {"ladder level without price", ladder,
         R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"size":2}]}])", false,
         "missing field `price`"},
        {"ladder level without size", ladder,
         R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"asks":[{"price":2}]}])", false,
         "missing field `size`"},
        {"ladder level size 10.0", ladder,
         R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"asks":[{"price":2,"size":10.0}]}])", false,
         "expected i64"},
        {"ladder without symbol record", ladder, R"([{"bids":[]}])", false, "missing field `orderBookSymbol`"},
        {"ladder bids null", ladder, R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"X"},"bids":null}])", false,
         "null"},
        {"tas entry without time", tas, R"([{"symbol":"A","list":[{"price":1,"size":1}]}])", false,
         "missing field `time`"},
        {"tas entry without price", tas, R"([{"symbol":"A","list":[{"time":1,"size":1}]}])", false,
         "missing field `price`"},
        {"tas entry without size", tas, R"([{"symbol":"A","list":[{"time":1,"price":1}]}])", false,
         "missing field `size`"},
        {"tas entry without exchange", tas, R"([{"symbol":"A","list":[{"time":1,"price":1,"size":1}]}])", true, ""},
        {"short locate order id only", slo, R"([{"orderId":5}])", true, ""},
        {"short locate order id as text", slo, R"([{"orderId":"17"}])", false, "invalid type: string"},
        {"short locate order null state", slo, R"([{"orderId":5,"state":null}])", false, "null"},
        {"short locate order null rejectReason", slo, R"([{"orderId":5,"rejectReason":null}])", true, ""},
        {"short locate update empty", slu, R"({})", true, ""},
        {"short locate update numeric id", slu, R"({"id":7})", false, "a string"},
        {"settings with number", settings, R"({"settings":{"a":"x","b":1}})", false, "invalid type: integer"},
        {"settings empty object", settings, R"({})", false, "missing field `settings`"},
        {"settings null value", settings, R"({"settings":{"a":null}})", false, "null"},
        {"routes missing", routes, R"({})", false, "missing field `defaultRoutes`"},
        {"routes inner not text", routes, R"({"defaultRoutes":{"A":{"STOCK":1}}})", false, "integer"},
        {"routes inner not map", routes, R"({"defaultRoutes":{"A":"x"}})", false, "a map"},
        {"destinations missing", dest, R"({})", true, ""},
        {"destinations non-text", dest, R"({"destinationCodes":["A",1]})", false, "a string"},
        {"metrics null", metrics, R"({"allMetrics":null})", true, ""},
        {"metrics figure as text", metrics, R"({"allMetrics":{"equity":"1"}})", false, ""},
    };
    for (const auto& c : cases) {
        std::string err;
        // Parsing happens first through j, so every failure seen here comes from the decoder, not
        // from the JSON reader.
        const bool ok = c.decode(j(c.body), err);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << err;
        if (!c.ok) {
            // Checked only for cases meant to fail; an unexpected success is already reported by
            // the line above.
            EXPECT_NE(err.find(c.error_part), std::string::npos) << c.name << ": " << err;
        }
    }
}

TEST(WireRecords, DecodedValues) {
    auto acc = deserialize_accounts_body(j(
        R"({"currentAccount":{"id":12345,"paperMoney":true,"tradeAssetTypes":["STOCK"]},
            "availableAccounts":[{"id":"a","accountCode":"AC","cashType":"CASH","currency":"USD"},{"id":null}]})"));
    ASSERT_TRUE(acc);
    ASSERT_TRUE(acc->current_account);
    // The account id stays a raw Json value: the number 12345 is neither converted to text nor
    // rejected, and a text id is kept the same way.
    EXPECT_EQ(acc->current_account->id, Json(12345));
    EXPECT_EQ(acc->current_account->paper_money, true);
    EXPECT_EQ(acc->current_account->trade_asset_types, std::vector<std::string>{"STOCK"});
    ASSERT_EQ(acc->available_accounts.size(), 2u);
    EXPECT_EQ(acc->available_accounts[0].account_code, "AC");
    // A null id decodes to a null Json value rather than failing or being dropped.
    EXPECT_TRUE(acc->available_accounts[1].id.is_null());

    auto slo = deserialize_short_locate_order_wires(j(R"([{"orderId":-7}])"));
    ASSERT_TRUE(slo);
    ShortLocateOrderWire only_id;
    only_id.order_id = -7;
    // Equality with a default record holding only order_id -7 shows that a negative id is accepted
    // and that every absent field takes its default value.
    EXPECT_EQ((*slo)[0], only_id);

    auto ladder = deserialize_ladder_books(j(
        R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"asks":[{"price":1.5,"size":3,"marketMakerTOs":[{"exchangeCode":"Q"}]}]}])"));
    ASSERT_TRUE(ladder);
    // A side absent from the book decodes to an empty list.
    EXPECT_TRUE((*ladder)[0].bids.empty());
    // An exchange entry without a size gets size 0, matching the earlier case where it decoded
    // successfully.
    EXPECT_EQ((*ladder)[0].asks[0].market_maker_tos[0], (LadderExchangeWire{"Q", 0}));

    // Integers stand where numbers are asked for.
    auto q = deserialize_quote_wires(j(R"([{"bid":101,"date":-5}])"));
    ASSERT_TRUE(q);
    // The integer 101 is widened to 101.0 for a floating-point field, while date -5 stays an
    // integer.
    EXPECT_EQ((*q)[0].bid, 101.0);
    EXPECT_EQ((*q)[0].date, -5);

    auto routes = deserialize_default_routes_body(j(R"({"defaultRoutes":{"A1":{"STOCK":"R1"},"A2":{}}})"));
    ASSERT_TRUE(routes);
    EXPECT_EQ(routes->default_routes.at("A1").at("STOCK"), "R1");
    // An account with an empty route map is still kept as a key, with no routes under it.
    EXPECT_TRUE(routes->default_routes.at("A2").empty());
}

TEST(WireRecords, EnvelopeFromText) {
    struct Case {
        const char* text;
        bool ok;
        const char* error_part;
    };
    // Leading and trailing whitespace is accepted, but any text after the object fails, whether a
    // number or a second object. Repeated keys at the envelope's top level are refused, even for
    // an undeclared key such as extra.
    const Case cases[] = {
        {R"({"type":"ORDERS","accountId":5,"body":[]})", true, ""},
        {R"(  {"type":"X"}  )", true, ""},
        {"\t{\"type\":\"X\"}\r\n", true, ""},
        {R"({"accountId":"a","body":{}})", false, "missing field `type`"},
        {R"({"type":1})", false, "invalid type: integer"},
        {R"({"type":null})", false, "invalid type: null"},
        {R"({"type":"A","type":"B"})", false, "duplicate field `type`"},
        {R"({"type":"A","body":1,"body":2})", false, "duplicate field `body`"},
        {R"({"type":"A","extra":1,"extra":2})", false, "duplicate field `extra`"},
        {R"({"type":"A"}12)", false, ""},
        {R"({"type":"A"}{"type":"B"})", false, ""},
        {R"({"type":"A")", false, ""},
        {R"(["A"])", false, "struct WsEnvelope"},
        {"", false, ""},
        {"X", false, ""},
    };
    for (const auto& c : cases) {
        auto r = deserialize_ws_envelope(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        // The error is read only when decoding really failed. A case expected to fail that
        // succeeded is reported by the line above without touching error().
        if (!c.ok && !r.has_value()) {
            EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << c.text << ": " << r.error().message;
        }
    }

    // Repeated keys inside the body keep their last value.
    auto env = deserialize_ws_envelope(R"({"type":"T","body":{"a":1,"a":2,"n":{"b":1,"b":3}},"accountId":"x"})");
    ASSERT_TRUE(env);
    EXPECT_EQ(env->type, "T");
    EXPECT_EQ(env->account_id, Json("x"));
    // Unlike the envelope's own fields, duplicates nested in body are not an error; the comparison
    // value is parsed by j, which keeps the last value.
    EXPECT_EQ(env->body, j(R"({"a":2,"n":{"b":3}})"));

    auto bare = deserialize_ws_envelope(R"({"type":"T"})");
    ASSERT_TRUE(bare);
    // Absent accountId and body both decode to null Json rather than failing.
    EXPECT_TRUE(bare->account_id.is_null());
    EXPECT_TRUE(bare->body.is_null());
}

// `depth` arrays nested inside each other: "[[...]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(WireRecords, DeepNestingIsRefusedBeforeAValueIsBuilt) {
    // The envelope object is level 1, so a body of max_json_depth - 1 arrays
    // is the deepest accepted.
    struct Case {
        std::size_t body_depth;
        bool ok;
    };
    const Case cases[] = {
        {max_json_depth - 1, true},
        {max_json_depth, false},
        {100000, false},  // deep enough to exhaust the stack if it were built and copied
        {1000000, false},
    };
    for (const auto& c : cases) {
        // Total depth is body_depth + 1 for the envelope object. With body_depth = max_json_depth
        // - 1 the text reaches exactly max_json_depth levels and is accepted; one more array
        // exceeds the limit.
        const std::string text = R"({"type":"T","body":)" + nested(c.body_depth) + "}";
        auto r = deserialize_ws_envelope(text);
        EXPECT_EQ(r.has_value(), c.ok) << c.body_depth;
        if (!r) {
            // The failure carries this exact message whether the limit is passed by one level or
            // by a million.
            EXPECT_EQ(r.error().message, "recursion limit exceeded") << c.body_depth;
        }
        // Objects count like arrays.
        std::string objects = R"({"type":"T","body":)";
        for (std::size_t i = 0; i < c.body_depth; ++i) objects += R"({"a":)";
        // This builds body_depth objects of the form {"a":{"a":...1}}, closes them, then closes
        // the envelope, giving the same depth count as the array case.
        objects += "1" + std::string(c.body_depth, '}') + "}";
        EXPECT_EQ(deserialize_ws_envelope(objects).has_value(), c.body_depth < max_json_depth) << c.body_depth;
    }
    // The decoded record copies its id: at the accepted limit that still works.
    auto ok = deserialize_ws_envelope(R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":)" +
                                      nested(max_json_depth - 3) + "}}}");
    // Levels here are the envelope, body, currentAccount, and then max_json_depth - 3 arrays,
    // totalling exactly max_json_depth.
    ASSERT_TRUE(ok);
    // Decoding the body again as a separate value, with the deep id inside, must still succeed.
    auto acc = deserialize_accounts_body(ok->body);
    ASSERT_TRUE(acc);
    EXPECT_TRUE(acc->current_account->id.is_array());

    // The suggest answer has the same bound.
    auto deep = deserialize_suggest_response(R"({"root":{"suggests":[{"id":)" + nested(100000) + "}]}}");
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
    // Levels are the outer object, root, the suggests array, one element, and then max_json_depth
    // - 4 arrays: exactly the limit, so decoding succeeds.
    EXPECT_TRUE(deserialize_suggest_response(R"({"root":{"suggests":[{"id":)" + nested(max_json_depth - 4) + "}]}}"));
}

TEST(WireRecords, SuggestAnswerFromText) {
    struct Case {
        const char* text;
        bool ok;
        std::size_t suggests;
        const char* error_part;
    };
    // A missing root is accepted as empty, but a null root is refused. Repeated keys are refused
    // at every level, including inside a single suggestion, unlike the envelope body, which keeps
    // the last value.
    const Case cases[] = {
        {"{}", true, 0, ""},
        {R"({"root":{}})", true, 0, ""},
        {R"({"root":null})", false, 0, "null"},
        {R"({"root":{"suggests":[{"id":1,"name":"AAPL","tickSize":0.01},{"id":null}]}})", true, 2, ""},
        {R"({"root":{},"root":{}})", false, 0, "duplicate field `root`"},
        {R"({"root":{"suggests":[],"suggests":[]}})", false, 0, "duplicate field `suggests`"},
        {R"({"root":{"suggests":[{"name":"A","name":"B"}]}})", false, 0, "duplicate field `name`"},
        {R"({"root":{"suggests":[{"name":"A"},{"id":2,"id":3}]}})", false, 0, "duplicate field `id`"},
        {R"({"root":{"suggests":[{"name":1}]}})", false, 0, "a string"},
        {R"({"root":{"suggests":{}}})", false, 0, "a sequence"},
        {"not json", false, 0, ""},
    };
    for (const auto& c : cases) {
        auto r = deserialize_suggest_response(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        // The count is checked only on success. A case that should have succeeded but failed is
        // already reported by the has_value check.
        if (r.has_value()) {
            EXPECT_EQ(r->root.suggests.size(), c.suggests) << c.text;
        } else if (!c.ok) {
            EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << c.text << ": " << r.error().message;
        }
    }
    auto r = deserialize_suggest_response(
        R"({"root":{"suggests":[{"id":1,"name":"AAPL","tickSize":0.01},{"id":null}]}})");
    ASSERT_TRUE(r);
    // The id is kept as Json, so the number 1 compares equal to Json(1).
    EXPECT_EQ(r->root.suggests[0].id, Json(1));
    EXPECT_EQ(r->root.suggests[0].tick_size, 0.01);
    // Here a null id leaves the optional empty, whereas an account's null id above stays a null
    // Json value.
    EXPECT_FALSE(r->root.suggests[1].id.has_value());
}

TEST(WireRecords, ValueToString) {
    // Strings lose their quotes and escapes, null becomes empty, and numbers keep their written
    // form: 2.0 stays "2.0" and the u64 maximum stays intact. Arrays and objects are
    // re-serialised, with object keys in sorted order.
    const std::pair<const char*, const char*> cases[] = {
        {"12345", "12345"},  {"-7", "-7"},
        {R"("abc")", "abc"}, {R"("a\"b")", "a\"b"},
        {"null", ""},        {"true", "true"},
        {"false", "false"},  {"1.5", "1.5"},
        {"2.0", "2.0"},      {"18446744073709551615", "18446744073709551615"},
        {"[1,2]", "[1,2]"},  {R"({"b":"x\"y","a":1})", R"({"a":1,"b":"x\"y"})"},
    };
    // Each text is parsed by j first, so the key order in the output comes from the Json value,
    // not from the input text.
    for (const auto& [json, text] : cases) EXPECT_EQ(value_to_string(j(json)), text) << json;
}

}  // namespace
}  // namespace vossmark::dxtrade
