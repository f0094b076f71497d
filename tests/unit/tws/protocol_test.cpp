// The TWS wire format without sockets: framing, field splitting, unset
// sentinels, the version gates of the decoders and encoders, and each
// decoder on messages shaped as TWS sends them (field lists built here).

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ibkr/tws/protocol.hpp"

namespace tws = vossmark::ibkr::tws;
using Strs = std::vector<std::string>;

namespace {

// Builds a string from integer byte values, each narrowed to char, so NUL and bytes above 0x7F can
// be written where a literal would end early or be awkward; {0, 0, 0, 8} is the four-byte length
// prefix of an 8-byte payload.
std::string bytes(std::initializer_list<int> bs) {
    std::string s;
    for (int b : bs) s.push_back(static_cast<char>(b));
    return s;
}

// Decodes a field list (as a framed payload would carry it).
auto decode(const Strs& fields, int sv) {
    // Each field gets its own NUL, the last one included, so {"9", "1", "1000"} becomes the 9
    // bytes "9\0" "1\0" "1000\0"; sv is handed on as the server version that picks the layout.
    std::string payload;
    for (auto& f : fields) payload += f + '\0';
    return tws::decode_payload(payload, sv);
}

// Decodes and expects alternative T of the decoded variant. Both checks are EXPECT rather than
// ASSERT because a helper that returns a value cannot use ASSERT; on failure it returns a
// value-initialized T, so the caller's own checks still run and fail against defaults instead of
// crashing.
template <class T>
T decoded_as(const Strs& fields, int sv) {
    auto r = decode(fields, sv);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    if (!r) return T{};
    // get_if yields null when the message decoded to another kind; index() in the failure text
    // then names which alternative it was.
    auto* p = std::get_if<T>(&*r);
    EXPECT_NE(p, nullptr) << "decoded to another kind (index " << r->index() << ")";
    return p ? *p : T{};
}

// Concatenates field lists; the layout builders below use it to add version-gated runs of fields.
void append(Strs& to, const Strs& more) { to.insert(to.end(), more.begin(), more.end()); }

// ---------------------------------------------------------------- framing

TEST(TwsFraming, FramesAreLengthPrefixedNulTerminatedFields) {
    // The four-byte prefix counts payload bytes only: "71\0" is 3, "2\0" and "7\0" are 2 each and
    // the empty last field still costs its NUL, 3 + 2 + 2 + 1 = 8.
    EXPECT_EQ(tws::frame_fields({"71", "2", "7", ""}), bytes({0, 0, 0, 8}) + std::string("71\0"
                                                                                         "2\0"
                                                                                         "7\0"
                                                                                         "\0",
                                                                                         8));
    // The handshake is "API\0" and then a length-prefixed version range; the default range
    // "v100..176" is 9 characters, and with equal bounds it shrinks to "v100", 4 characters.
    EXPECT_EQ(tws::handshake_bytes(), std::string("API\0", 4) + bytes({0, 0, 0, 9}) + "v100..176");
    EXPECT_EQ(tws::handshake_bytes(100, 100), std::string("API\0", 4) + bytes({0, 0, 0, 4}) + "v100");
}

// Four frames, the third with no fields at all. Every cut position from 0 to the full size, both
// ends included, hands take_frames a first part and then the rest, so a frame or length prefix
// split anywhere must stay in the buffer until it is whole and must come out exactly once.
TEST(TwsFraming, FramesSurviveAnySplitOfTheByteStream) {
    std::string stream = tws::frame_fields({"9", "1", "1000"}) + tws::frame_fields({"15", "1", "DU1,U2"}) +
                         tws::frame_fields({}) + tws::frame_fields({"53", "1"});
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        std::string buffer;
        std::vector<std::string> frames;
        buffer.append(stream, 0, cut);
        // ASSERT, since frames gathered by both calls land in the same vector and a failed first
        // call would leave the count meaningless.
        ASSERT_TRUE(tws::take_frames(buffer, frames));
        buffer.append(stream, cut, std::string::npos);
        ASSERT_TRUE(tws::take_frames(buffer, frames));
        ASSERT_EQ(frames.size(), 4u) << "cut at " << cut;
        EXPECT_TRUE(buffer.empty());
        // Frames keep their raw payload; the terminating NUL of "DU1,U2" produces no fourth, empty
        // field.
        EXPECT_EQ(tws::split_fields(frames[1]), (std::vector<std::string_view>{"15", "1", "DU1,U2"}));
        // A zero-length frame still counts as a frame and carries an empty payload.
        EXPECT_TRUE(frames[2].empty());
    }
}

// The prefix 0x01000000 asks for 16777216 bytes; take_frames fails at once instead of waiting for
// that much data, and hands out no frame.
TEST(TwsFraming, OversizedLengthIsRefused) {
    std::string buffer = bytes({0x01, 0x00, 0x00, 0x00}) + "x";
    std::vector<std::string> frames;
    EXPECT_FALSE(tws::take_frames(buffer, frames));
    EXPECT_TRUE(frames.empty());
}

// A NUL inside the text keeps the empty field between "a" and "b", the final NUL only ends "b",
// and a last part with no NUL after it is still returned as a field.
TEST(TwsFraming, SplitFieldsKeepsEmptyFieldsAndATrailingPart) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(tws::split_fields(std::string_view("a\0\0b\0", 5)), (V{"a", "", "b"}));
    EXPECT_EQ(tws::split_fields(std::string_view("a\0b", 3)), (V{"a", "b"}));
    EXPECT_EQ(tws::split_fields(""), V{});
}

// The first field must read as a number and becomes the version; the second is kept as text,
// unparsed. A non-number version or no fields at all fail.
TEST(TwsFraming, ServerInfo) {
    auto info = tws::decode_server_info({"176", "20261212 18:50:00 EST"});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->server_version, 176);
    EXPECT_EQ(info->connection_time, "20261212 18:50:00 EST");
    EXPECT_FALSE(tws::decode_server_info({"abc", "x"}));
    EXPECT_FALSE(tws::decode_server_info({}));
}

// ---------------------------------------------------------------- numbers and sentinels

TEST(TwsFieldTexts, NumberTexts) {
    // Whole values lose any ".0" (100, -20, 0), fractions keep just their digits, and 1e20 comes
    // out in exponent form as "1e+20".
    struct Case {
        double v;
        const char* text;
    };
    for (auto c : {Case{100, "100"}, Case{0.5, "0.5"}, Case{150.25, "150.25"}, Case{-20, "-20"}, Case{0, "0"},
                   Case{0.1, "0.1"}, Case{1e20, "1e+20"}}) {
        EXPECT_EQ(tws::number_text(c.v), c.text);
    }
    // An absent optional is sent as an empty field.
    EXPECT_EQ(tws::optional_number_text(std::nullopt), "");
}

// Field order after the id "3": order id, status, filled, remaining, average price, perm id,
// parent id, last fill price, client id, one empty text, market-cap price. Empty filled and
// remaining read absent while an empty average reads 0.0; the long digit strings and the
// max-double text read absent; "1,000" reads 1000.
TEST(TwsFieldTexts, UnsetSentinelsReadAsAbsent) {
    const std::string max_double = "1.7976931348623157E308";
    // ORDER_STATUS (no version field from 131): filled and remaining are
    // decimal texts, the average fill price a double.
    struct Case {
        std::string filled, remaining, avg;
        std::optional<double> want_filled, want_remaining, want_avg;
    };
    for (auto c : {Case{"", "", "", std::nullopt, std::nullopt, 0.0},
                   Case{"9223372036854775807", "170141183460469231731687303715884105727", max_double, std::nullopt,
                        std::nullopt, std::nullopt},
                   Case{"0", "1,000", "0", 0.0, 1000.0, 0.0}, Case{"12.5", "7.5", "171.02", 12.5, 7.5, 171.02}}) {
        auto s = decoded_as<tws::OrderStatus>(
            {"3", "7", "Submitted", c.filled, c.remaining, c.avg, "9223372036854775807", "0", max_double, "7", "", ""},
            176);
        EXPECT_EQ(s.filled, c.want_filled);
        EXPECT_EQ(s.remaining, c.want_remaining);
        EXPECT_EQ(s.avg_fill_price, c.want_avg);
        // The perm id is sent as the largest signed 64-bit value, which a long field reads as 0.
        EXPECT_EQ(s.perm_id, 0);
        EXPECT_FALSE(s.last_fill_price.has_value());
        // Kept at 0.0 in every case, since the market-cap field is always the empty last one.
        EXPECT_EQ(s.mkt_cap_price, 0.0);  // empty double reads 0
    }
}

// A double field's text is read by the one decimal rule, with what TWS (a
// Java program) writes besides: the unset value (Double.MAX_VALUE written
// out) and Java's words for the doubles that are no number read absent. Any
// other text, a number beyond the range of a double included, fails the
// message.
TEST(TwsFieldTexts, DoubleFieldTexts) {
    // read false means decoding must fail; value stays nullopt for texts that read as absent.
    struct Case {
        std::string text;
        bool read;  // false: the message fails
        std::optional<double> value = std::nullopt;
    };
    for (const auto& c :
         {Case{"57.25", true, 57.25}, Case{"+57.25", true, 57.25}, Case{"-3", true, -3.0}, Case{"", true, 0.0},
          Case{"4.9E-324", true, std::numeric_limits<double>::denorm_min()}, Case{"1.7976931348623157E308", true},
          Case{"Infinity", true}, Case{"-Infinity", true}, Case{"NaN", true}, Case{"1e309", false}, Case{"inf", false},
          Case{"nan", false}, Case{"0x10", false}, Case{" 1", false}}) {
        SCOPED_TRACE("double field \"" + c.text + "\"");
        // At version 128 a PnL message is id, request id and daily P&L only, so the text under
        // test is the last field and nothing after it can mask a misread.
        auto r = decode({"94", "5", c.text}, 128);
        ASSERT_EQ(r.has_value(), c.read);
        if (r) {
            EXPECT_EQ(std::get<tws::PnL>(*r).daily_pnl, c.value);
        } else {
            // Fields are counted from 1 with the message id as field 1, so the daily P&L is field
            // 3; the refused text is quoted back as it came.
            EXPECT_NE(r.error().message.find("field 3 is not a number: \"" + c.text + "\""), std::string::npos)
                << r.error().message;
        }
    }
}

TEST(TwsFieldTexts, MalformedNumbersFailTheMessage) {
    // "12x" is refused whole, not read as 12, and the error names the message kind.
    auto r = decode({"9", "1", "12x"}, 176);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("NEXT_VALID_ID"), std::string::npos);
    EXPECT_FALSE(decode({"94", "5", "abc", "1", "2"}, 176));
    // 99999999999 does not fit an int field, so the order id is refused rather than wrapped.
    EXPECT_FALSE(decode({"9", "1", "99999999999"}, 176));  // beyond 32 bits
    // A lone non-numeric field fails at the message id, before any kind is chosen.
    EXPECT_FALSE(decode({"x"}, 176));
}

// The integer texts each kind of field takes: an int field takes a '+' in
// front (and then the number's own '-'); a long field, the message id and the
// server version take an optional '-' and digits only. Blanks, a second sign
// and numbers beyond the field's range are refused everywhere.
TEST(TwsFieldTexts, IntegerFieldForms) {
    // value none means the text is refused.
    struct Case {
        std::string text;
        std::optional<long long> value;  // none: refused
    };
    // An int field allows one '+' before the number's own sign, so "+-5" reads -5 while "-+5" and
    // "++5" fail; the empty text reads 0 and the range is exactly that of a 32-bit int.
    for (const auto& c :
         {Case{"1000", 1000}, Case{"+1000", 1000}, Case{"-5", -5}, Case{"+-5", -5}, Case{"007", 7}, Case{"", 0},
          Case{"2147483647", 2147483647}, Case{"-2147483648", -2147483648LL}, Case{"2147483648", {}},
          Case{"-2147483649", {}}, Case{"++5", {}}, Case{"-+5", {}}, Case{" 5", {}}, Case{"5 ", {}}, Case{"+", {}},
          Case{"-", {}}, Case{"0x10", {}}, Case{"5.0", {}}}) {
        SCOPED_TRACE("int field \"" + c.text + "\"");
        auto r = decode({"9", "1", c.text}, 176);
        ASSERT_EQ(r.has_value(), c.value.has_value());
        if (r) {
            EXPECT_EQ(std::get<tws::NextValidId>(*r).order_id, *c.value);
        } else {
            EXPECT_EQ(r.error().message, "NEXT_VALID_ID: field 3 is not a number: \"" + c.text + "\"");
        }
    }
    // The perm id of ORDER_STATUS, a long field (empty and unset read 0).
    for (const auto& c : {Case{"123", 123}, Case{"-123", -123}, Case{"", 0}, Case{"9223372036854775807", 0},
                          Case{"-9223372036854775808", std::numeric_limits<long long>::min()},
                          Case{"9223372036854775808", {}}, Case{"+123", {}}, Case{" 123", {}}, Case{"1e3", {}}}) {
        SCOPED_TRACE("long field \"" + c.text + "\"");
        // The text under test sits at field 7, the perm id, in an otherwise valid version-free
        // ORDER_STATUS at 176.
        auto r = decode({"3", "7", "Filled", "10", "0", "171.5", c.text, "0", "171.5", "7", "", "0"}, 176);
        ASSERT_EQ(r.has_value(), c.value.has_value());
        if (r) {
            EXPECT_EQ(std::get<tws::OrderStatus>(*r).perm_id, *c.value);
        } else {
            EXPECT_EQ(r.error().message, "ORDER_STATUS: field 7 is not a number: \"" + c.text + "\"");
        }
    }
    // The message id.
    for (const auto& c : {Case{"9", 9}, Case{"-9", -9}, Case{"+9", {}}, Case{" 9", {}}, Case{"9x", {}}, Case{"", {}},
                          Case{"2147483648", {}}}) {
        SCOPED_TRACE("message id \"" + c.text + "\"");
        auto r = decode({c.text, "1", "1000"}, 176);
        ASSERT_EQ(r.has_value(), c.value.has_value());
        if (!r) EXPECT_EQ(r.error().message, "message id is not a number");
        else if (*c.value == 9) EXPECT_EQ(std::get<tws::NextValidId>(*r).order_id, 1000);
        else EXPECT_EQ(std::get<tws::UnknownMessage>(*r).msg_id, *c.value);
    }
    // The server version of the handshake answer: 1 to 100000.
    for (const auto& c :
         {Case{"176", 176}, Case{"1", 1}, Case{"100000", 100000}, Case{"0", {}}, Case{"-1", {}}, Case{"100001", {}},
          Case{"+176", {}}, Case{" 176", {}}, Case{"176 ", {}}, Case{"99999999999999999999", {}}}) {
        SCOPED_TRACE("server version \"" + c.text + "\"");
        std::vector<std::string_view> fields{c.text, "20261212 18:50:00 EST"};
        auto info = tws::decode_server_info(fields);
        ASSERT_EQ(info.has_value(), c.value.has_value());
        if (info) EXPECT_EQ(info->server_version, *c.value);
        else EXPECT_EQ(info.error().message, "handshake answer: server version is not a number");
    }
}

// ---------------------------------------------------------------- decoders

TEST(TwsDecoders, SmallMessages) {
    // The account list is one field split on commas; an empty field gives no accounts, not one
    // empty name.
    EXPECT_EQ(decoded_as<tws::ManagedAccounts>({"15", "1", "DU1234567,U7654321"}, 176).accounts,
              (Strs{"DU1234567", "U7654321"}));
    EXPECT_TRUE(decoded_as<tws::ManagedAccounts>({"15", "1", ""}, 176).accounts.empty());
    EXPECT_EQ(decoded_as<tws::NextValidId>({"9", "1", "1000"}, 176).order_id, 1000);
    // The end markers carry only a version field; decoded_as checks just that they decode to the
    // right kind.
    decoded_as<tws::OpenOrderEnd>({"53", "1"}, 176);
    decoded_as<tws::PositionEnd>({"62", "1"}, 176);
    EXPECT_EQ(decoded_as<tws::AccountSummaryEnd>({"64", "1", "77"}, 176).req_id, 77);
    EXPECT_EQ(decoded_as<tws::ContractDataEnd>({"52", "1", "78"}, 176).req_id, 78);
    // The summary value stays text ("100000.50"), so amounts are not rounded through a double
    // here.
    auto a = decoded_as<tws::AccountSummaryItem>({"63", "1", "77", "DU1", "NetLiquidation", "100000.50", "USD"}, 176);
    EXPECT_EQ(a, (tws::AccountSummaryItem{77, "DU1", "NetLiquidation", "100000.50", "USD"}));
    // The two max-double fields are unset marks and read absent, while the commission 1.25 is read
    // as a number.
    auto c = decoded_as<tws::CommissionReport>(
        {"59", "1", "0001.01", "1.25", "USD", "1.7976931348623157E308", "1.7976931348623157E308", "0"}, 176);
    EXPECT_EQ(c.exec_id, "0001.01");
    EXPECT_EQ(c.commission, 1.25);
    EXPECT_FALSE(c.realized_pnl.has_value());
    // A kind this client does not read is skipped whatever its fields.
    auto u = decode({"1", "6", "5", "1", "172.5", "100", "3"}, 176);
    ASSERT_TRUE(u);
    EXPECT_EQ(std::get<tws::UnknownMessage>(*u).msg_id, 1);
}

TEST(TwsDecoders, ErrorNoticesFollowTheVersion) {
    // At 176 a notice is id, code, text and an advanced-reject text, here empty.
    auto n = decoded_as<tws::ErrorNotice>({"4", "2", "42", "202", "Order Canceled - reason:", ""}, 176);
    EXPECT_EQ(n, (tws::ErrorNotice{42, 202, "Order Canceled - reason:", ""}));
    // Below 166 there is no advanced-reject field.
    EXPECT_EQ(decoded_as<tws::ErrorNotice>({"4", "2", "-1", "2104", "farm OK"}, 165).code, 2104);
    EXPECT_FALSE(decode({"4", "2", "-1", "2104", "farm OK"}, 166));
    // From 153 on non-ASCII characters come as \uXXXX escapes.
    EXPECT_EQ(decoded_as<tws::ErrorNotice>({"4", "2", "1", "200", "caf\\u00e9", ""}, 176).message, "caf\xc3\xa9");
    EXPECT_EQ(decoded_as<tws::ErrorNotice>({"4", "2", "1", "200", "caf\\u00e9"}, 152).message, "caf\\u00e9");
    // Version 1: a bare text.
    EXPECT_EQ(decoded_as<tws::ErrorNotice>({"4", "1", "something failed"}, 176).message, "something failed");
}

// Newer servers append fields to ERR_MSG (an error time, for one): the
// fields this client reads come first whatever the version, so a notice with
// more is read like one without them and says how many it passed over.
// Every other message with fields left over still fails (a misread layout).
TEST(TwsDecoders, ErrorNoticesWithFieldsPastTheKnownOnes) {
    // The last member of the expected notice is how many fields past the known ones were passed
    // over: one for the time alone, two with "extra".
    struct Case {
        int server_version;
        Strs fields;
        tws::ErrorNotice expected;
    };
    // At 165 there is no advanced-reject field, so the sixth field is the one passed over and the
    // reject text stays empty; a version-1 notice reads id -1 and code 0.
    const Case cases[] = {
        {176,
         {"4", "2", "42", "201", "Order rejected - reason:No trading permissions.", "", "1765890000123"},
         {42, 201, "Order rejected - reason:No trading permissions.", "", 1}},
        {176,
         {"4", "2", "42", "201", "Order rejected - reason:x", "{\\u0022k\\u0022:1}", "1765890000123", "extra"},
         {42, 201, "Order rejected - reason:x", "{\"k\":1}", 2}},
        {165,
         {"4", "2", "42", "202", "Order Canceled - reason:", "1765890000123"},
         {42, 202, "Order Canceled - reason:", "", 1}},
        {152, {"4", "2", "7", "201", "caf\\u00e9", "t"}, {7, 201, "caf\\u00e9", "", 1}},
        {100, {"4", "1", "something failed", "t"}, {-1, 0, "something failed", "", 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.fields));
        EXPECT_EQ(decoded_as<tws::ErrorNotice>(c.fields, c.server_version), c.expected);
    }
    // Extra fields on any other kind still fail, because there they mean the layout was misread.
    EXPECT_FALSE(decode({"9", "1", "1000", "1765890000123"}, 176));
    EXPECT_FALSE(decode({"3", "7", "Filled", "10", "0", "171.5", "123", "0", "171.5", "7", "", "0", "x"}, 176));
}

// Before 131 a version field "6" follows the message id and there is no market-cap field, so the
// same twelve fields read at 131 shift by one and fail.
TEST(TwsDecoders, OrderStatusVersionField) {
    // Before 131 a version field leads and there is no market-cap price.
    Strs old{"3", "6", "7", "Filled", "10", "0", "171.5", "123", "0", "171.5", "7", ""};
    auto s = decoded_as<tws::OrderStatus>(old, 130);
    EXPECT_EQ(s.order_id, 7);
    EXPECT_EQ(s.status, "Filled");
    EXPECT_EQ(s.filled, 10.0);
    EXPECT_EQ(s.perm_id, 123);
    EXPECT_EQ(s.client_id, 7);
    EXPECT_FALSE(decode(old, 131));
    Strs now{"3", "7", "Filled", "10", "0", "171.5", "123", "0", "171.5", "7", "", "0"};
    auto s131 = decoded_as<tws::OrderStatus>(now, 131);
    EXPECT_EQ(s131.mkt_cap_price, 0.0);
    // The 130 decode leaves the market cap unset; clearing it at 131 shows every other member
    // matches the old layout.
    s131.mkt_cap_price.reset();
    EXPECT_EQ(s131, s);
    EXPECT_FALSE(decode(now, 130));
}

// A message about an order that the decoder refuses names the order, read
// where the layout puts its id at the server version, and why; other
// messages, a notice to the connection as a whole and an id that is not a
// number name none.
TEST(TwsDecoders, AnUnreadableMessageNamesItsOrder) {
    // unread_order_message gets the raw fields, the server version and the decode error, and
    // returns the order id with the error text, or none when the message is not about one order.
    struct Case {
        const char* name;
        int sv;
        Strs fields;
        std::optional<tws::UnreadOrderMessage> expected;
    };
    // The id is read by the same int rule as the decoders ("+7" gives 7) and found where the
    // version puts it: after the version field at 130 for ORDER_STATUS and at 144 for OPEN_ORDER.
    const Case cases[] = {
        {"a refusal missing its last field",
         176,
         {"4", "2", "1000", "201", "Order rejected - reason:x"},
         tws::UnreadOrderMessage{1000, "ERR_MSG: missing fields (notice 201)"}},
        {"a notice whose code is no number",
         176,
         {"4", "2", "+7", "x"},
         tws::UnreadOrderMessage{7, "ERR_MSG: field 4 is not a number: \"x\""}},
        {"a status with a filled quantity beyond a double",
         176,
         {"3", "1000", "Submitted", "1e309", "10", "0", "1", "0", "0", "7", "", "0"},
         tws::UnreadOrderMessage{1000, "ORDER_STATUS: field 4 is not a number: \"1e309\""}},
        {"a status with its version field",
         130,
         {"3", "6", "-3", "Submitted", "x"},
         tws::UnreadOrderMessage{-3, "ORDER_STATUS: field 5 is not a number: \"x\""}},
        {"an open order cut short",
         176,
         {"5", "42", "265598"},
         tws::UnreadOrderMessage{42, "OPEN_ORDER: missing fields"}},
        {"an open order with its version field",
         144,
         {"5", "34", "42"},
         tws::UnreadOrderMessage{42, "OPEN_ORDER: missing fields"}},
        {"a notice to the connection", 176, {"4", "2", "-1", "1100", "lost"}, std::nullopt},
        {"a notice of version 1", 176, {"4", "1"}, std::nullopt},
        {"an id that is no number", 176, {"3", "x", "Submitted"}, std::nullopt},
        {"a message id cut short", 176, {"3"}, std::nullopt},
        {"a position", 176, {"61", "3", "DU1", "x"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode(c.fields, c.sv);
        ASSERT_FALSE(decoded);
        // Views over the case's own strings, which outlive the call.
        std::vector<std::string_view> fields(c.fields.begin(), c.fields.end());
        EXPECT_EQ(tws::unread_order_message(fields, c.sv, decoded.error()), c.expected);
    }
}

// At 128 only the daily P&L is sent, 134 adds the unrealized and 135 the realized figure; later
// versions keep the 135 layout.
TEST(TwsDecoders, PnlFieldsFollowTheVersion) {
    struct Case {
        int sv;
        Strs fields;
        bool unrealized, realized;
    };
    for (auto& c :
         {Case{128, {"94", "5", "57.25"}, false, false}, Case{134, {"94", "5", "57.25", "1200.5"}, true, false},
          Case{135, {"94", "5", "57.25", "1200.5", "125.5"}, true, true},
          Case{176, {"94", "5", "57.25", "1200.5", "125.5"}, true, true}}) {
        SCOPED_TRACE(c.sv);
        auto p = decoded_as<tws::PnL>(c.fields, c.sv);
        EXPECT_EQ(p.req_id, 5);
        EXPECT_EQ(p.daily_pnl, 57.25);
        EXPECT_EQ(p.unrealized_pnl.has_value(), c.unrealized);
        EXPECT_EQ(p.realized_pnl.has_value(), c.realized);
        // One field fewer or more than the version sends is a broken message.
        Strs shorter(c.fields.begin(), c.fields.end() - 1);
        Strs longer = c.fields;
        longer.push_back("1");
        // The field count must match the version exactly; neither one missing nor one extra is
        // tolerated.
        EXPECT_FALSE(decode(shorter, c.sv));
        EXPECT_FALSE(decode(longer, c.sv));
    }
    // Max-double texts read absent, while the empty unrealized field reads 0.0.
    auto p = decoded_as<tws::PnL>({"94", "5", "1.7976931348623157E308", "", "1.7976931348623157E308"}, 176);
    EXPECT_FALSE(p.daily_pnl.has_value());
    EXPECT_EQ(p.unrealized_pnl, 0.0);
    EXPECT_FALSE(p.realized_pnl.has_value());
}

// Version 3 position: account, contract fields from con id to trading class, then position and
// average cost.
TEST(TwsDecoders, Positions) {
    auto p = decoded_as<tws::Position>(
        {"61", "3", "U7654321", "8314", "IBM", "STK", "", "0", "", "", "NYSE", "USD", "IBM", "IBM", "-20", "140.5"},
        176);
    EXPECT_EQ(p.account, "U7654321");
    EXPECT_EQ(p.contract.con_id, 8314);
    EXPECT_EQ(p.contract.symbol, "IBM");
    EXPECT_EQ(p.contract.trading_class, "IBM");
    EXPECT_EQ(p.position, -20.0);
    EXPECT_EQ(p.avg_cost, 140.5);
    // Version 2: no average cost (0); version 1: no trading class either.
    auto v2 = decoded_as<tws::Position>(
        {"61", "2", "U1", "8314", "IBM", "STK", "", "0", "", "", "NYSE", "USD", "IBM", "IBM", "5"}, 176);
    EXPECT_EQ(v2.avg_cost, 0.0);
    EXPECT_EQ(v2.position, 5.0);
    auto v1 = decoded_as<tws::Position>(
        {"61", "1", "U1", "8314", "IBM", "STK", "", "0", "", "", "NYSE", "USD", "IBM", "5"}, 176);
    EXPECT_EQ(v1.position, 5.0);
    // An empty position reads absent, not 0, unlike the empty average cost of version 2.
    auto unset = decoded_as<tws::Position>(
        {"61", "3", "U1", "8314", "IBM", "STK", "", "0", "", "", "NYSE", "USD", "IBM", "IBM", "", "1"}, 176);
    EXPECT_FALSE(unset.position.has_value());
}

// Message 79: request id, a description count, and for each a contract, a count of derivative
// security types and those types; from 176 each description ends with two more texts. The second
// description has zero derivative types.
Strs symbol_samples_fields(int sv) {
    Strs f{"79", "9", "2", "265598", "AAPL", "STK", "NASDAQ", "USD", "3", "CFD", "OPT", "WAR"};
    if (sv >= 176) append(f, {"APPLE INC", ""});
    append(f, {"416904", "SPX", "IND", "CBOE", "USD", "0"});
    if (sv >= 176) append(f, {"S&P 500", ""});
    return f;
}

TEST(TwsDecoders, SymbolSamplesDescriptionsFrom176) {
    for (int sv : {175, 176}) {
        SCOPED_TRACE(sv);
        auto s = decoded_as<tws::SymbolSamples>(symbol_samples_fields(sv), sv);
        EXPECT_EQ(s.req_id, 9);
        ASSERT_EQ(s.descriptions.size(), 2u);
        EXPECT_EQ(s.descriptions[0].contract.con_id, 265598);
        EXPECT_EQ(s.descriptions[0].contract.primary_exchange, "NASDAQ");
        EXPECT_EQ(s.descriptions[0].derivative_sec_types, (Strs{"CFD", "OPT", "WAR"}));
        EXPECT_EQ(s.descriptions[0].contract.description, sv >= 176 ? "APPLE INC" : "");
        EXPECT_EQ(s.descriptions[1].contract.sec_type, "IND");
        // Reading either layout at the other version fails: too many fields at 175, too few at
        // 176.
        EXPECT_FALSE(decode(symbol_samples_fields(sv), sv == 176 ? 175 : 176));
    }
    // A negative description count is refused rather than read as none.
    EXPECT_FALSE(decode({"79", "9", "-1"}, 176));
}

// Before 164 a version field "8" follows the id; the single "1" after the minimum tick exists only
// from 110 through 163. The trailing fields then grow by gate, and 163 sends one size field where
// 164 on sends three.
Strs contract_data_fields(int sv) {
    Strs f{"10"};
    if (sv < 164) f.push_back("8");
    append(f, {"9", "AAPL", "STK", "", "0", "", "SMART", "USD", "AAPL", "NMS", "NMS", "265598", "0.01"});
    if (sv >= 110 && sv < 164) f.push_back("1");
    append(f, {"", "LMT,MKT", "SMART,NASDAQ", "1", "0", "APPLE INC", "NASDAQ", "", "Technology", "Computers",
               "Computers", "US/Eastern", "20261214:0400-20261214:2000;20261215:CLOSED", "20261214:0930-20261214:1600",
               "", "", "1", "ISIN", "US0378331005"});
    if (sv >= 121) f.push_back("1");
    if (sv >= 122) append(f, {"", ""});
    if (sv >= 126) f.push_back("26");
    if (sv >= 134) f.push_back("");
    if (sv >= 152) f.push_back("COMMON");
    if (sv >= 163 && sv < 164) f.push_back("0.0001");
    if (sv >= 164) append(f, {"0.0001", "0.0001", "100"});
    return f;
}

TEST(TwsDecoders, ContractDataAcrossVersions) {
    for (int sv : {100, 121, 135, 152, 163, 164, 176}) {
        SCOPED_TRACE(sv);
        auto d = decoded_as<tws::ContractDetails>(contract_data_fields(sv), sv);
        EXPECT_EQ(d.req_id, 9);
        EXPECT_EQ(d.contract.symbol, "AAPL");
        EXPECT_EQ(d.contract.con_id, 265598);
        EXPECT_EQ(d.contract.primary_exchange, "NASDAQ");
        EXPECT_EQ(d.min_tick, 0.01);
        EXPECT_EQ(d.long_name, "APPLE INC");
        // The trading-hours text is split on ';' into day segments, a CLOSED day kept as a
        // segment.
        EXPECT_EQ(d.trading_hours_segments, (Strs{"20261214:0400-20261214:2000", "20261215:CLOSED"}));
        EXPECT_EQ(d.stock_type, sv >= 152 ? "COMMON" : "");
        // The size increment exists only where the three-field size run is sent.
        EXPECT_EQ(d.size_increment.has_value(), sv >= 164);
    }
    // Reading the 163 layout at 164, or the reverse, must fail, which pins the gate at 164
    // exactly.
    EXPECT_FALSE(decode(contract_data_fields(163), 164));
    EXPECT_FALSE(decode(contract_data_fields(164), 163));
}

// Before 136 a version field "10" follows the id; 103 adds one field at the end and 136 adds the
// last-liquidity value "2".
Strs execution_fields(int sv) {
    Strs f{"11"};
    if (sv < 136) f.push_back("10");
    append(f, {"-1",
               "1001",
               "265598",
               "AAPL",
               "STK",
               "",
               "0",
               "",
               "",
               "SMART",
               "USD",
               "AAPL",
               "NMS",
               "0000e0d5.01",
               "20261212 18:50:01",
               "DU1234567",
               "ISLAND",
               "BOT",
               "10",
               "172.5",
               "900000001",
               "7",
               "0",
               "10",
               "172.5",
               "",
               "",
               ""});
    if (sv >= 103) f.push_back("");
    if (sv >= 136) f.push_back("2");
    return f;
}

TEST(TwsDecoders, ExecutionDataAcrossVersions) {
    for (int sv : {100, 135, 136, 176}) {
        SCOPED_TRACE(sv);
        auto x = decoded_as<tws::ExecutionData>(execution_fields(sv), sv);
        EXPECT_EQ(x.req_id, -1);
        EXPECT_EQ(x.execution.order_id, 1001);
        EXPECT_EQ(x.contract.symbol, "AAPL");
        EXPECT_EQ(x.execution.side, "BOT");
        EXPECT_EQ(x.execution.shares, 10.0);
        EXPECT_EQ(x.execution.price, 172.5);
        // Before 136 the last-liquidity field is not sent and reads 0.
        EXPECT_EQ(x.execution.last_liquidity, sv >= 136 ? 2 : 0);
    }
    EXPECT_FALSE(decode(execution_fields(135), 136));
}

// ---------------------------------------------------------------- OPEN_ORDER

// Odd parts of an open order, each of which changes the field layout.
struct OpenOrderShape {
    std::string order_type = "LMT";
    std::string lmt = "150";
    std::string dn_type;  // delta-neutral order type; non-empty adds fields
    int combo_legs = 0;
    int order_combo_legs = 0;
    int smart_params = 0;
    std::string scale_incr;  // a value > 0 adds seven fields
    std::string hedge_type;
    bool dn_contract = false;
    std::string algo;
    int algo_params = 0;
    std::vector<int> conditions;  // condition types
};

// The layout starts with a version field "34" before 145. Counts written into the message (combo
// legs, order combo legs, smart params, algo params, conditions) must match the fields that
// follow, because the decoder reads that many.
Strs open_order_fields(int sv, const OpenOrderShape& s) {
    Strs f{"5"};
    if (sv < 145) f.push_back("34");
    append(f, {"101", "265598", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "AAPL", "NMS"});
    append(f, {"BUY", "100",       s.order_type, s.lmt, "",  "DAY", "", "DU1234567", "", "0", "",
               "7",   "900000001", "0",          "0",   "0", "",    "", "",          "", "",  ""});
    if (sv >= 103) f.push_back("");
    append(f, {"",  "",  "",  "", "0", "",  "-1", "0", "",  "",  "", "",  "",        "",
               "0", "0", "0", "", "3", "0", "0",  "",  "0", "0", "", "0", s.dn_type, ""});
    // A non-empty delta-neutral order type adds eight fields straight after it.
    if (!s.dn_type.empty()) append(f, {"0", "", "", "", "", "0", "0", ""});
    append(f, {"0", "0", "", "", "", "", ""});
    f.push_back(std::to_string(s.combo_legs));
    for (int i = 0; i < s.combo_legs; ++i) append(f, {"1", "1", "BUY", "SMART", "0", "0", "", "-1"});
    f.push_back(std::to_string(s.order_combo_legs));
    for (int i = 0; i < s.order_combo_legs; ++i) f.push_back("");
    f.push_back(std::to_string(s.smart_params));
    for (int i = 0; i < s.smart_params; ++i) append(f, {"tag", "value"});
    append(f, {"", "", s.scale_incr});
    // Only an increment above 0 adds the seven scale fields, so "0.05" adds them while an empty
    // text or "0" does not.
    if (!s.scale_incr.empty() && std::stod(s.scale_incr) > 0) append(f, {"", "", "", "0", "", "", "0"});
    f.push_back(s.hedge_type);
    // A non-empty hedge type is followed by its parameter.
    if (!s.hedge_type.empty()) f.push_back("1.5");
    append(f, {"0", "", "", "0", s.dn_contract ? "1" : "0"});
    if (s.dn_contract) append(f, {"12345", "0.5", "10"});
    f.push_back(s.algo);
    // With no algo name, neither the parameter count nor the parameters are sent.
    if (!s.algo.empty()) {
        f.push_back(std::to_string(s.algo_params));
        for (int i = 0; i < s.algo_params; ++i) append(f, {"maxPctVol", "0.1"});
    }
    append(f, {"0", "0", "Submitted"});
    if (sv >= 142) append(f, {"", "", "", "", "", ""});
    append(f, {"", "", "", "1.5", "", "", "USD", "", "0", "0"});
    // From 102 come the PEG BENCH fields, the condition list and the fields after it.
    if (sv >= 102) {
        // Only order type "PEG BENCH" adds these five fields, before the condition count.
        if (s.order_type == "PEG BENCH") append(f, {"12345", "0", "0.5", "1", "SMART"});
        f.push_back(std::to_string(s.conditions.size()));
        for (int type : s.conditions) {
            append(f, {std::to_string(type), "a"});
            // Each condition is its type and one text, then fields that depend on the type. A type
            // with no case here, such as 2, gets none, and the decoder must refuse it.
            switch (type) {
                case 1: append(f, {"1", "150.5", "265598", "SMART", "0"}); break;
                case 3: append(f, {"1", "20261212 16:00:00"}); break;
                case 4: append(f, {"0", "30"}); break;
                case 5: append(f, {"STK", "SMART", "AAPL"}); break;
                case 6: append(f, {"1", "100000", "265598", "SMART"}); break;
                case 7: append(f, {"1", "5.5", "265598", "SMART"}); break;
            }
        }
        // The two fields after the condition list are sent only when there is at least one
        // condition.
        if (!s.conditions.empty()) append(f, {"0", "0"});
        append(f, {"", "", "", "", "", "", "", "0"});
    }
    if (sv >= 106) append(f, {"", "", ""});
    if (sv >= 111) f.push_back("");
    if (sv >= 141) f.push_back("0");
    if (sv >= 145) f.push_back("0");
    if (sv >= 148) f.push_back("0");
    if (sv >= 151) f.push_back("0");
    if (sv >= 158) f.push_back("");
    if (sv >= 160) f.push_back("");
    if (sv >= 162) f.push_back("0");
    if (sv >= 170) append(f, {"", "", "", "", ""});
    return f;
}

// Seven shapes at eight versions, all with the same core values, so a field miscounted anywhere
// shifts the status and commission read near the end.
TEST(TwsDecoders, OpenOrderAcrossVersionsAndShapes) {
    std::vector<std::pair<const char*, OpenOrderShape>> shapes;
    shapes.push_back({"plain limit", {}});
    OpenOrderShape mkt;
    mkt.order_type = "MKT";
    mkt.lmt = "";
    shapes.push_back({"market without price", mkt});
    OpenOrderShape dn;
    dn.dn_type = "None";
    dn.dn_contract = true;
    shapes.push_back({"delta-neutral fields", dn});
    OpenOrderShape combo;
    combo.combo_legs = 2;
    combo.order_combo_legs = 2;
    combo.smart_params = 1;
    shapes.push_back({"combo legs", combo});
    OpenOrderShape scale;
    scale.scale_incr = "0.05";
    scale.hedge_type = "D";
    shapes.push_back({"scale and hedge", scale});
    OpenOrderShape algo;
    algo.algo = "Vwap";
    algo.algo_params = 2;
    algo.conditions = {1, 3, 4, 5, 6, 7};
    shapes.push_back({"algo and conditions", algo});
    OpenOrderShape bench;
    bench.order_type = "PEG BENCH";
    shapes.push_back({"pegged to benchmark", bench});

    for (int sv : {100, 128, 135, 144, 145, 162, 170, 176}) {
        for (auto& [name, shape] : shapes) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(sv));
            auto o = decoded_as<tws::OpenOrder>(open_order_fields(sv, shape), sv);
            EXPECT_EQ(o.order_id, 101);
            EXPECT_EQ(o.contract.symbol, "AAPL");
            EXPECT_EQ(o.contract.con_id, 265598);
            EXPECT_EQ(o.order.action, "BUY");
            EXPECT_EQ(o.order.total_quantity, 100.0);
            EXPECT_EQ(o.order.order_type, shape.order_type);
            // An empty limit text reads as no limit price.
            EXPECT_EQ(o.order.lmt_price.has_value(), !shape.lmt.empty());
            EXPECT_EQ(o.order.tif, "DAY");
            EXPECT_EQ(o.order.account, "DU1234567");
            EXPECT_EQ(o.order.client_id, 7);
            EXPECT_EQ(o.order.perm_id, 900000001);
            EXPECT_EQ(o.order_state.status, "Submitted");
            EXPECT_EQ(o.order_state.commission, 1.5);
        }
    }
    // The layout of one version read at a neighbouring gate is a broken message.
    EXPECT_FALSE(decode(open_order_fields(144, {}), 145));
    EXPECT_FALSE(decode(open_order_fields(170, {}), 169));
    OpenOrderShape unknown_condition;
    unknown_condition.conditions = {2};
    // Condition type 2 is refused even though the layout built for it is complete.
    EXPECT_FALSE(decode(open_order_fields(176, unknown_condition), 176));
}

// ---------------------------------------------------------------- encoders

TEST(TwsEncoders, StartApiAndSmallRequests) {
    // At 71 the start request is three fields; at 176 a fourth, empty field follows.
    EXPECT_EQ(tws::encode_start_api(71, 7), (Strs{"71", "2", "7"}));
    EXPECT_EQ(tws::encode_start_api(176, 7), (Strs{"71", "2", "7", ""}));
    EXPECT_EQ(tws::encode_req_managed_accts(), (Strs{"17", "1"}));
    EXPECT_EQ(tws::encode_req_account_summary(5, "All", "NetLiquidation,$LEDGER:ALL"),
              (Strs{"62", "1", "5", "All", "NetLiquidation,$LEDGER:ALL"}));
    EXPECT_EQ(tws::encode_cancel_account_summary(5), (Strs{"63", "1", "5"}));
    EXPECT_EQ(tws::encode_req_positions(), (Strs{"61", "1"}));
    EXPECT_EQ(tws::encode_cancel_positions(), (Strs{"64", "1"}));
    EXPECT_EQ(tws::encode_req_all_open_orders(), (Strs{"16", "1"}));
    EXPECT_EQ(tws::encode_req_pnl(6, "DU1", ""), (Strs{"92", "6", "DU1", ""}));
    EXPECT_EQ(tws::encode_cancel_pnl(6), (Strs{"93", "6"}));
    EXPECT_EQ(tws::encode_req_matching_symbols(8, "AAP"), (Strs{"81", "8", "AAP"}));
    // The cancel request gains a trailing empty field at 169, not before.
    EXPECT_EQ(tws::encode_cancel_order(168, 42, ""), (Strs{"4", "1", "42"}));
    EXPECT_EQ(tws::encode_cancel_order(169, 42, ""), (Strs{"4", "1", "42", ""}));
}

TEST(TwsEncoders, ContractDataRequest) {
    // At 176 the request is 19 fields: message id, version, request id, then contract fields with
    // symbol at 4, type at 5, exchange SMART at 10 and currency at 12.
    auto f = tws::encode_req_contract_data(176, 10, tws::stock_contract("AAPL"));
    EXPECT_EQ(f.size(), 19u);
    EXPECT_EQ(f[0], "9");
    EXPECT_EQ(f[2], "10");
    EXPECT_EQ(f[4], "AAPL");
    EXPECT_EQ(f[5], "STK");
    EXPECT_EQ(f[10], "SMART");
    EXPECT_EQ(f[12], "USD");
    // At 175 one field fewer is sent.
    EXPECT_EQ(tws::encode_req_contract_data(175, 10, tws::stock_contract("AAPL")).size(), 18u);
}

TEST(TwsEncoders, PlaceOrderLayout) {
    tws::Order o;
    o.action = "SELL";
    o.order_type = "LMT";
    o.total_quantity = 25;
    o.lmt_price = 415.5;
    o.tif = "GTC";
    o.account = "DU1234567";
    // off is 1 when a version field "45" follows the message id (before 145), shifting every later
    // index by one.
    struct Case {
        int sv;
        std::size_t count;
        std::size_t off;  // the version field before 145
    };
    // Field counts by version: 115 from 169, 108 at 145 and at 144 (where the version field takes
    // the place of one later field), 103 at 128 and 135, 90 at 100.
    for (auto c : {Case{176, 115, 0}, Case{170, 115, 0}, Case{169, 115, 0}, Case{145, 108, 0}, Case{144, 108, 1},
                   Case{135, 103, 1}, Case{128, 103, 1}, Case{100, 90, 1}}) {
        SCOPED_TRACE(c.sv);
        auto f = tws::encode_place_order(c.sv, 1002, tws::stock_contract("MSFT"), o);
        EXPECT_EQ(f.size(), c.count);
        EXPECT_EQ(f[0], "3");
        if (c.off) {
            EXPECT_EQ(f[1], "45");
        }
        EXPECT_EQ(f[1 + c.off], "1002");
        EXPECT_EQ(f[3 + c.off], "MSFT");
        EXPECT_EQ(f[4 + c.off], "STK");
        EXPECT_EQ(f[9 + c.off], "SMART");
        EXPECT_EQ(f[11 + c.off], "USD");
        EXPECT_EQ(f[16 + c.off], "SELL");
        EXPECT_EQ(f[17 + c.off], "25");
        EXPECT_EQ(f[18 + c.off], "LMT");
        // The limit price goes through the number text rule, so 415.5 is "415.5".
        EXPECT_EQ(f[19 + c.off], "415.5");
        EXPECT_EQ(f[20 + c.off], "");
        EXPECT_EQ(f[21 + c.off], "GTC");
        EXPECT_EQ(f[23 + c.off], "DU1234567");
        EXPECT_EQ(f[27 + c.off], "1");  // transmit
    }
    tws::Order mkt = o;
    mkt.order_type = "MKT";
    mkt.lmt_price.reset();
    // With no limit price the field at 19 is sent empty; at 176 there is no version field, so no
    // offset.
    EXPECT_EQ(tws::encode_place_order(176, 1, tws::stock_contract("AAPL"), mkt)[19], "");
}

// A NUL inside a text would end its field early and shift every later field:
// such a request is refused whole, saying which text it was.
TEST(TwsEncoders, RequestsWithANulInATextAreRefused) {
    // frame_request returns the framed bytes, or an error text when any field holds a NUL.
    const std::string nul_symbol("AA\0PL", 5);
    struct Case {
        const char* name;
        tws::Fields fields;
        // shown is the refused text in its quoted debugging form, where the NUL appears as \0.
        const char* shown;  // the text as the refusal shows it; nullptr: framed
    };
    const Case cases[] = {
        {"plain request", tws::encode_req_matching_symbols(8, "AAP"), nullptr},
        {"empty texts", tws::encode_req_pnl(6, "", ""), nullptr},
        {"search text", tws::encode_req_matching_symbols(8, nul_symbol), "\"AA\\0PL\""},
        {"symbol", tws::encode_place_order(176, 1, tws::stock_contract(nul_symbol), tws::Order{}), "\"AA\\0PL\""},
        {"account at the end", tws::encode_req_pnl(6, "DU1", std::string("\0", 1)), "\"\\0\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto framed = tws::frame_request(c.fields);
        if (!c.shown) {
            ASSERT_TRUE(framed) << framed.error();
            // Without a NUL, frame_request gives exactly what frame_fields gives, empty texts
            // included.
            EXPECT_EQ(*framed, tws::frame_fields(c.fields));
            continue;
        }
        ASSERT_FALSE(framed);
        // The error quotes the offending text and names NUL, also when the text is the last field.
        EXPECT_NE(framed.error().find(c.shown), std::string::npos) << framed.error();
        EXPECT_NE(framed.error().find("NUL"), std::string::npos) << framed.error();
    }
}

TEST(TwsEncoders, VersionRefusal) {
    // Empty when the server version meets the minimum; otherwise the text contains the server's
    // version, 126 here.
    EXPECT_EQ(tws::version_refusal(127, 127, "P&L requests"), "");
    EXPECT_NE(tws::version_refusal(126, 127, "P&L requests").find("126"), std::string::npos);
}

}  // namespace
