// Order payloads, request ids, pre-check lines and the other request bodies.

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>

#include "diagnostics/diag.hpp"
#include "dxtrade/client.hpp"
#include "model/records_json.hpp"
#include "support/diag_capture.hpp"

using namespace vossmark::dxtrade;
using vossmark::OrderKind;
using vossmark::OrderRequest;
using vossmark::OrderSide;
using vossmark::PositionEffect;
using vossmark::TimeInForce;

namespace {

// A DAY limit buy of AAPL. Every other request field is left at its default.
OrderRequest limit_buy_request(double quantity, double limit_price) {
    return OrderRequest{.symbol = "AAPL",
                        .side = OrderSide::Buy,
                        .kind = OrderKind::Limit,
                        .quantity = quantity,
                        .limit_price = limit_price,
                        .time_in_force = TimeInForce::Day};
}

// Fixed account, route and request id, so payload texts can be compared whole.
OrderInput limit_buy() {
    OrderInput in;
    in.account_id = "A1";
    in.order_route = "ROUTE";
    in.request_id = "gwt-uid-1234-T";
    in.order = limit_buy_request(100, 150.0);
    return in;
}

// The payload of an order that can be sent.
std::string payload(const OrderInput& in) {
    // For orders expected to be accepted. A refusal fails the test and returns "", so later finds
    // on it fail too.
    auto p = order_payload(in);
    if (!p) {
        ADD_FAILURE() << "refused: " << p.error();
        return {};
    }
    return *p;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^63 is exactly representable as a double and is one more than the largest signed 64-bit
// integer.
constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace

// Keys come out sorted at every level. The route sits under DXBRO_ROUTING, and the single leg has
// ratioQuantity 1. The whole quantity 100 is an integer, while the price keeps ".0".
TEST(DxtradeOrderPayload, LimitBuyWithRoute) {
    EXPECT_EQ(payload(limit_buy()), R"({"accountId":"A1","additionalParameters":{"DXBRO_ROUTING":"ROUTE"},)"
                                    R"("legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
                                    R"("limitPrice":150.0,"orderSide":"BUY","orderType":"LIMIT","quantity":100,)"
                                    R"("requestId":"gwt-uid-1234-T","timeInForce":"DAY"})");
}

// The sign comes from the side (Sell is negative) and the size from the quantity's magnitude.
// Whole values are written as integers, except zero, which is written as 0.0. A Sell of 2^63 fits
// as -2^63, while the same Buy is refused below.
TEST(DxtradeOrderPayload, QuantitySignAndForm) {
    struct Case {
        OrderSide side;
        double quantity;
        const char* text;
    };
    const Case cases[] = {
        {OrderSide::Sell, 100, "\"quantity\":-100,"},
        {OrderSide::Buy, 100, "\"quantity\":100,"},
        {OrderSide::Sell, 2.5, "\"quantity\":-2.5,"},
        {OrderSide::Buy, 0, "\"quantity\":0.0,"},
        {OrderSide::Buy, -3, "\"quantity\":3,"},                                 // the magnitude is taken
        {OrderSide::Buy, kTwoTo63 - 1024, "\"quantity\":9223372036854774784,"},  // the largest double below 2^63
        {OrderSide::Sell, kTwoTo63, "\"quantity\":-9223372036854775808,"},       // the smallest 64-bit integer
    };
    for (const auto& c : cases) {
        auto in = limit_buy();
        in.order.side = c.side;
        in.order.quantity = c.quantity;
        // The second payload(in) runs only to build the failure message.
        EXPECT_NE(payload(in).find(c.text), std::string::npos)
            << side_text(c.side) << " " << c.quantity << " → " << payload(in);
    }
}

// A stop price of 9.0 is set but never written for either type. The limit price is written only
// for LIMIT.
TEST(DxtradeOrderPayload, PricesByOrderType) {
    struct Case {
        OrderKind type;
        const char* type_text;
        bool limit;
    };
    const Case cases[] = {
        {OrderKind::Market, R"("orderType":"MARKET")", false},
        {OrderKind::Limit, R"("orderType":"LIMIT")", true},
    };
    for (const auto& c : cases) {
        auto in = limit_buy();
        in.order.kind = c.type;
        in.order.limit_price = 10.25;
        in.order.stop_price = 9.0;
        auto p = payload(in);
        EXPECT_NE(p.find(c.type_text), std::string::npos) << p;
        EXPECT_EQ(p.find("\"limitPrice\":10.25") != std::string::npos, c.limit) << p;
        EXPECT_EQ(p.find("stopPrice"), std::string::npos) << p;  // neither type carries one
    }
}

// Each refusal names the field and its value. -1e19 has a magnitude above 2^63 (about 9.22e18), so
// it is out of range even for a Sell.
TEST(DxtradeOrderPayload, QuantitiesAndPricesThatHaveNoNumberAreRefused) {
    struct Case {
        OrderSide side;
        double quantity;
        std::optional<double> limit;
        std::optional<double> stop;
        const char* error;
    };
    const OrderSide buy = OrderSide::Buy, sell = OrderSide::Sell;
    const Case cases[] = {
        {buy, kNaN, 150.0, std::nullopt, "quantity nan is not a finite number"},
        {buy, kInf, 150.0, std::nullopt, "quantity inf is not a finite number"},
        {sell, -kInf, 150.0, std::nullopt, "quantity -inf is not a finite number"},
        // Whole, but no 64-bit integer: never clamped to another quantity.
        {buy, 1e30, 150.0, std::nullopt, "quantity 1e+30 is out of range"},
        {buy, kTwoTo63, 150.0, std::nullopt, "quantity 9.223372036854776e+18 is out of range"},
        {sell, -1e19, 150.0, std::nullopt, "quantity -1e+19 is out of range"},
        {buy, 100, kInf, std::nullopt, "limit price inf is not a finite number"},
        {buy, 100, kNaN, std::nullopt, "limit price nan is not a finite number"},
        {buy, 100, 150.0, -kInf, "stop price -inf is not a finite number"},
    };
    for (const auto& c : cases) {
        auto in = limit_buy();
        in.order.side = c.side;
        in.order.quantity = c.quantity;
        in.order.limit_price = c.limit;
        in.order.stop_price = c.stop;
        auto p = order_payload(in);
        // The streamed *p is evaluated only when the assertion fails, that is, when a payload was
        // built.
        ASSERT_FALSE(p) << c.error << " → " << *p;
        EXPECT_EQ(p.error(), c.error);
    }
}

// Port 9 on loopback, so any request that did go out would fail. The rule's texts differ from the
// builder's, which gets the "Order not sent: " prefix.
TEST(DxtradeOrderPayload, PlaceOrderRefusesWithoutSendingAnything) {
    vossmark_test::DiagCapture diag;
    // An order that went out would write its "[order] payload" and request
    // lines (and fail with a transport error: nothing listens there).
    DxTradeClient client("http://127.0.0.1:9", "t", "id", std::nullopt, std::make_shared<HttpAgent>(), {}, "A1");
    auto nan_quantity = client.place_order(limit_buy_request(kNaN, 150.0));
    auto inf_price = client.place_order(limit_buy_request(1, kInf));
    auto beyond_64_bits = client.place_order(limit_buy_request(1e30, 150.0));
    // take() hands back the lines captured so far.
    const std::vector<std::string> lines = diag.take();
    // The one order rule answers first, with its own text, as on IBKR; the
    // payload's builder refuses what the rule lets through.
    EXPECT_EQ(nan_quantity, vossmark::SendResult::not_sent("Quantity must be a finite number above zero (got nan)"));
    EXPECT_EQ(inf_price, vossmark::SendResult::not_sent("Limit price must be a finite number (got inf)"));
    EXPECT_EQ(beyond_64_bits, vossmark::SendResult::not_sent("Order not sent: quantity 1e+30 is out of range"));
    // No lines means no order reached the payload or request step.
    EXPECT_TRUE(lines.empty()) << lines.front();
}

// A market order whose symbol holds DEL and a C1 control. The order ends NotSent because nothing
// listens.
TEST(DxtradeOrderPayload, OrderLinesEscapeOutsideText) {
    vossmark_test::DiagCapture diag;
    DxTradeClient client("http://127.0.0.1:9", "t", "id", std::nullopt, std::make_shared<HttpAgent>(), {}, "A1");
    // A typed symbol holding DEL and a C1 control; nothing listens at the server.
    auto order = client.place_order(
        OrderRequest{.symbol = "AB\x7f\xc2\x9b", .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = 1});
    const std::vector<std::string> lines = diag.take();
    EXPECT_EQ(order.outcome, vossmark::SendOutcome::NotSent) << order.text;
    // The payload line is first and the pre-check failure third. The loop checks that no line
    // holds a control byte below 0x20 or DEL. UTF-8 bytes above 0x7f pass through the unsigned
    // cast.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(R"("symbol":"AB\u{7f}\u{9b}")"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[2].rfind("[order] pre-check failed (continuing): ", 0), 0u) << lines[2];
    for (const auto& line : lines) {
        for (const char c : line) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << line;
    }
}

// An instrument id is written as a number only when the whole text is a signed decimal that fits
// in 64 bits. "+7" gives 7, while "", "+", "12a" and a 20-digit value drop the field.
TEST(DxtradeOrderPayload, LegFieldsAndAccount) {
    struct Case {
        std::optional<std::string> instrument_id;
        const char* expected;  // the leg's start
    };
    const Case cases[] = {
        {"123", R"("legs":[{"instrumentId":123,"positionEffect")"},
        {"+7", R"("legs":[{"instrumentId":7,"positionEffect")"},
        {"-5", R"("legs":[{"instrumentId":-5,"positionEffect")"},
        {"", R"("legs":[{"positionEffect")"},
        {"+", R"("legs":[{"positionEffect")"},
        {"12a", R"("legs":[{"positionEffect")"},
        {"12345678901234567890", R"("legs":[{"positionEffect")"},
        {std::nullopt, R"("legs":[{"positionEffect")"},
    };
    for (const auto& c : cases) {
        auto in = limit_buy();
        in.order.instrument_id = c.instrument_id;
        EXPECT_NE(payload(in).find(c.expected), std::string::npos) << c.instrument_id.value_or("<none>");
    }
    auto in = limit_buy();
    EXPECT_NE(payload(in).find(R"("positionEffect":"OPENING")"), std::string::npos);
    in.order.position_effect = PositionEffect::Closing;
    EXPECT_NE(payload(in).find(R"("positionEffect":"CLOSING")"), std::string::npos);
    // Without a route there is no additionalParameters. An empty account is still written, as "".
    in.order_route.reset();
    in.account_id = "";
    auto p = payload(in);
    EXPECT_EQ(p.find("additionalParameters"), std::string::npos);
    EXPECT_EQ(p.rfind(R"({"accountId":"","legs")", 0), 0u) << p;
}

// The 16 bytes are read big-endian, reduced mod 9000, then 1000 is added, so numbers fall in
// 1000–9999. uuid_text writes lowercase hex grouped 8-4-4-4-12. Fifty random ids all carry the v4
// version and variant digits and are all distinct.
TEST(DxtradeRequestIds, NumberFormAndUuid) {
    std::array<unsigned char, 16> zeros{};
    std::array<unsigned char, 16> ones;
    ones.fill(0xFF);
    std::array<unsigned char, 16> counting;
    for (std::size_t i = 0; i < 16; ++i) counting[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(request_number(zeros), 1000);
    EXPECT_EQ(request_number(ones), 8455);      // (2^128 - 1) mod 9000 + 1000
    EXPECT_EQ(request_number(counting), 3295);  // read big-endian

    EXPECT_EQ(uuid_text(counting), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    const std::regex id("^gwt-uid-[1-9][0-9]{3}-TRACK$");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto u = uuid_text(random_uuid_bytes());
        EXPECT_TRUE(std::regex_match(u, v4)) << u;
        seen.insert(u);
        auto r = make_request_id("TRACK");
        EXPECT_TRUE(std::regex_match(r, id)) << r;
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(DxtradePrecheck, OutcomeLines) {
    struct Case {
        const char* answer;
        std::string line;
    };
    // Only when resultingBP is a number is the answer summarised: 2 decimals for it, 4 for
    // estimatedBPEffect (default 0), and PDT true only for a boolean true. Anything else gives the
    // raw text with LF and ESC escaped.
    const Case cases[] = {
        {R"({"resultingBP":1234.567,"estimatedBPEffect":-12.3,"metrics":{"potentialDayTrader":true}})",
         "[order] pre-check: resultingBP=1234.57, estimatedBPEffect=-12.3000, PDT=true"},
        {R"({"resultingBP":10})", "[order] pre-check: resultingBP=10.00, estimatedBPEffect=0.0000, PDT=false"},
        {R"({"resultingBP":10,"metrics":{"potentialDayTrader":"yes"}})",
         "[order] pre-check: resultingBP=10.00, estimatedBPEffect=0.0000, PDT=false"},
        {R"({"resultingBP":"10"})", R"([order] pre-check response: {"resultingBP":"10"})"},
        {"[1,2]", "[order] pre-check response: [1,2]"},
        {"", "[order] pre-check response: "},
        {"<html>\n[order] forged\x1b[2J", "[order] pre-check response: <html>\\n[order] forged\\u{1b}[2J"},
    };
    for (const auto& c : cases) EXPECT_EQ(precheck_line(c.answer), c.line);
    // A 606-character answer is cut to its first 500.
    std::string html = "<html>" + std::string(600, 'x');
    EXPECT_EQ(precheck_line(html), "[order] pre-check response: " + html.substr(0, 500));
}

// accountId enters the position key only when given. Subscription lists are kept as passed,
// duplicates included. A depth subscription adds an ORDER and a COMPOSITE_REGIONAL entry per
// symbol.
TEST(DxtradeBodies, ClosePositionAndSubscriptions) {
    EXPECT_EQ(close_position_body(std::nullopt, "P1", "AAPL", "gwt-uid-1000-u"),
              R"({"positionKey":{"positionCode":"P1","symbol":"AAPL"},"requestId":"gwt-uid-1000-u"})");
    EXPECT_EQ(close_position_body("A1", "P1", "AAPL", "r"),
              R"({"positionKey":{"accountId":"A1","positionCode":"P1","symbol":"AAPL"},"requestId":"r"})");
    EXPECT_EQ(instrument_subscription_body({}), R"({"instruments":[]})");
    EXPECT_EQ(marketdata_subscription_body({"A", "A"}), R"({"symbolsToAdd":["A","A"],"symbolsToRemove":[]})");
    EXPECT_EQ(
        depth_subscription_body({"A"}, {}),
        R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"A"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"A"}],"symbolsToRemove":[]})");
    EXPECT_EQ(time_and_sales_subscription_body({"A"}, {"B"}), R"({"symbolsToAdd":["A"],"symbolsToRemove":["B"]})");
}

// A missing root or suggests gives an empty list, and a numeric id becomes its text. A null or
// absent id gives nullopt. A duplicate key, trailing text or a null root refuse the whole answer.
TEST(DxtradeBodies, SuggestAnswer) {
    auto empty = parse_suggest_response("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto root_empty = parse_suggest_response(R"({"root":{}})");
    ASSERT_TRUE(root_empty);
    EXPECT_TRUE(root_empty->empty());
    auto some = parse_suggest_response(
        R"({"root":{"suggests":[{"id":12345,"name":"AAPL","tickSize":0.01,"x":[1]},{"id":null,"name":"B"},{"name":"C"}]}})");
    ASSERT_TRUE(some);
    ASSERT_EQ(some->size(), 3u);
    EXPECT_EQ((*some)[0].id, std::optional<std::string>("12345"));
    EXPECT_EQ((*some)[0].tick_size, std::optional<double>(0.01));
    EXPECT_EQ((*some)[1].id, std::nullopt);
    EXPECT_EQ((*some)[2].id, std::nullopt);
    EXPECT_FALSE(parse_suggest_response(R"({"root":{},"root":{}})"));
    EXPECT_FALSE(parse_suggest_response(R"({} x)"));
    EXPECT_FALSE(parse_suggest_response(R"({"root":null})"));
}

// A web page's JSON reader takes the escape of a lone surrogate; ours reads
// it as U+FFFD, so that an answer holding one is still the server's JSON.
TEST(DxtradeAnswers, ALoneSurrogateEscapeIsReadAsTheReplacementCharacter) {
    // The UTF-8 bytes of U+FFFD, which every lone surrogate below becomes.
    const std::string fffd = "\uFFFD";
    struct Case {
        const char* name;
        std::string text;  // the JSON text of the member "m"'s value, quotes included
        std::string read;
    };
    // A valid pair combines into one character. An escaped backslash leaves the following "u" as
    // plain text. In "a high one, then a pair", the first unit alone becomes U+FFFD and the next
    // two still combine.
    const Case cases[] = {
        {"a pair is kept", R"("a\ud83d\ude00b")", "a\U0001F600b"},
        {"a pair in capitals", R"("\uD83D\uDE00")", "\U0001F600"},
        {"a lone high one", R"("a\ud800b")", "a" + fffd + "b"},
        {"a lone high one last", R"("a\udbff")", "a" + fffd},
        {"a lone low one", R"("a\udc00b")", "a" + fffd + "b"},
        {"a low one before a high one", R"("\udc00\ud800")", fffd + fffd},
        {"a high one, then a pair", R"("\ud800\ud800\udc00")", fffd + "\U00010000"},
        {"a high one before another escape", R"("\ud800\u0041\n")", fffd + "A\n"},
        {"an escaped backslash before u", R"("a\\ud800")", "a\\ud800"},
        {"an escaped backslash, then an escape", R"("a\\\ud800")", "a\\" + fffd},
    };
    for (const Case& c : cases) {
        auto parsed = parse_answer_json(R"({"m":)" + c.text + "}");
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
        EXPECT_EQ(parsed->at("m").get<std::string>(), c.read) << c.name;
    }
    // A member's name too; a text that is no JSON stays refused.
    auto named = parse_answer_json(R"({"\udc01":1})");
    ASSERT_TRUE(named);
    EXPECT_TRUE(named->contains(fffd));
    EXPECT_FALSE(parse_answer_json(R"({"m":"\ud800)"));
    EXPECT_FALSE(parse_answer_json(R"({"m":"\ud8"})"));
}

TEST(DxtradeAnswers, DeeplyNestedJsonIsRefusedBeforeItIsBuilt) {
    auto nested = [](int levels) {
        const auto n = static_cast<std::size_t>(levels);
        return std::string(n, '[') + std::string(n, ']');
    };
    auto nested_objects = [](int levels) {
        std::string out;
        for (int i = 0; i < levels; ++i) out += "{\"a\":";
        out += "1";
        out += std::string(static_cast<std::size_t>(levels), '}');
        return out;
    };
    // Exactly kMaxAnswerJsonDepth levels parse, for arrays and objects alike. One level more, or
    // 100000, is refused with "recursion limit exceeded".
    EXPECT_TRUE(parse_answer_json(nested(kMaxAnswerJsonDepth)));
    EXPECT_TRUE(parse_answer_json(nested_objects(kMaxAnswerJsonDepth)));
    for (const auto& text : {nested(kMaxAnswerJsonDepth + 1), nested_objects(kMaxAnswerJsonDepth + 1), nested(100000),
                             nested_objects(100000)}) {
        auto parsed = parse_answer_json(text);
        ASSERT_FALSE(parsed) << text.size();
        EXPECT_EQ(parsed.error(), "recursion limit exceeded");
    }
    // Brackets in a text are no nesting (an escaped quote does not end the
    // text); the same number of real levels is. Telling a page from data
    // keeps the same rule: too deep is no JSON, and markup sent as text/html
    // is then a page.
    const auto levels = static_cast<std::size_t>(kMaxAnswerJsonDepth) + 1;
    // The brackets sit inside a string, after an escaped quote, so they are not nesting. real has
    // the same count as actual levels around a markup string.
    const std::string in_text = R"({"m":"a\"<)" + std::string(levels, '[') + R"("})";
    const std::string real = std::string(levels, '[') + R"("<b>")" + std::string(levels, ']');
    auto texts = parse_answer_json(in_text);
    ASSERT_TRUE(texts) << texts.error();
    EXPECT_EQ(texts->at("m").get<std::string>(), "a\"<" + std::string(levels, '['));
    EXPECT_EQ(parse_answer_json(real).error(), "recursion limit exceeded");
    // A text/html answer counts as a page only when its body is not JSON. in_text and the
    // one-level-shallower text parse, so they are not pages. real is too deep, so it is a page.
    auto as_page = [](const std::string& body) {
        HttpResponse r;
        r.status = 200;
        r.headers = {{"Content-Type", "text/html"}};
        r.body = " " + body;
        return is_web_page(r);
    };
    EXPECT_FALSE(as_page(in_text));
    EXPECT_TRUE(as_page(real));
    EXPECT_FALSE(as_page(std::string(levels - 1, '[') + R"("<b>")" + std::string(levels - 1, ']')));

    // Truncated JSON reports a parse error, not the depth error.
    auto broken = parse_answer_json("{\"a\":");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();

    // The pre-check answer falls back to its text.
    const std::string deep = nested_objects(100000);
    // Too deep is no JSON, so the pre-check line falls back to the first 500 characters of the raw
    // text.
    EXPECT_EQ(precheck_line(deep), "[order] pre-check response: " + deep.substr(0, 500));

    // The instrument lookup's reader refuses it as well, wherever it nests.
    const std::string in_member = "{\"symbol\":\"A\",\"additionalFields\":" + nested_objects(100000) + "}";
    const std::string unknown_member = "{\"x\":" + nested(100000) + ",\"symbol\":\"A\"}";
    // The depth refusal holds in a known member, in an unknown one and at the top level alike. A
    // 500-level nesting in an unknown member still decodes.
    for (const auto& text : {in_member, unknown_member, nested(100000)}) {
        auto instrument = vossmark::deserialize_instrument_text(text);
        ASSERT_FALSE(instrument);
        EXPECT_EQ(instrument.error().message, "recursion limit exceeded");
    }
    // Nesting within the limit still decodes.
    auto shallow = vossmark::deserialize_instrument_text("{\"symbol\":\"A\",\"x\":" + nested(500) + "}");
    ASSERT_TRUE(shallow) << shallow.error().message;
    EXPECT_EQ(shallow->symbol, std::optional<std::string>("A"));
}
