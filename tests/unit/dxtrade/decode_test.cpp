// decode_ws_envelope: dispatch by type, per-type decoding, the post-fill of
// pushed orders and the diagnostic lines.

#include <gtest/gtest.h>

#include <date/date.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/diag.hpp"
#include "dxtrade/frame.hpp"
#include "dxtrade/messages.hpp"
#include "dxtrade/push.hpp"
#include "dxtrade/push_events.hpp"
#include "support/diag_capture.hpp"
#include "support/push_frame.hpp"

namespace vossmark::dxtrade {

// Found by argument-dependent lookup because it sits in FrameNote's namespace, so gtest prints a
// mismatched note as "debug: ..." or "always: ..." followed by its line, instead of dumping raw
// bytes.
static void PrintTo(const FrameNote& note, std::ostream* os) {
    *os << (note.debug_only ? "debug: " : "always: ") << note.line;
}

namespace {

// Captures diagnostic lines with debug forced on or off.
class DecodeTest : public ::testing::Test {
protected:
    // Constructed with true. Tests such as the ORDERS and ACCOUNT_SWITCHED ones expect debug-only
    // lines without switching anything on, so they rely on this starting state. Tests that need
    // debugging off call diag_force_debug(false) themselves.
    vossmark_test::DiagCapture lines{true};

    // As the push channel's readers decode: with debug notes while debugging
    // is on, the notes written once the envelope is decoded.
    static WsMessage decode(const char* type, const char* body, Json account = nullptr) {
        // Notes gather here rather than being written during decoding, as the decode path itself
        // writes nothing.
        std::vector<FrameNote> notes;
        // The sink receives debug-only notes only while debug_enabled() is true. Always-written
        // notes, such as the order rejection, come back either way.
        WsMessage m = decode_ws_envelope(WsEnvelope{type, std::move(account), Json::parse(body)}, 0,
                                         NoteSink{notes, debug_enabled()});
        // Writing the notes after decoding is what puts them into the captured lines the tests
        // inspect. Without this call every line check would see an empty capture.
        write_frame_notes(notes);
        return m;
    }

    // Matches by prefix because failure lines end with parser-specific detail that the tests do
    // not pin down.
    bool has_line_starting(std::string_view prefix) const { return lines.has_prefix(std::string(prefix)); }
};

// Each envelope type is paired with a minimal body that decodes for it, so only the dispatch is
// under test. Matching is exact: "accounts" in lower case and an empty type both fall to
// Unhandled. The four SHORT_LOCATE update-style types share one variant. A MESSAGE whose list
// holds no rejection is also Unhandled.
TEST_F(DecodeTest, DispatchIsExactAndCaseSensitive) {
    struct Case {
        const char* type;
        const char* body;
        const char* variant;
    };
    const Case cases[] = {
        {"ACCOUNTS", "{}", "Accounts"},
        {"accounts", "{}", "Unhandled"},
        {"ACCOUNT_SWITCHED", "7", "AccountSwitched"},
        {"ACCOUNT_METRICS", R"({"allMetrics":{}})", "Metrics"},
        {"ORDERS", "[]", "Orders"},
        {"POSITIONS", "[]", "Positions"},
        {"INSTRUMENTS", "[]", "Instruments"},
        {"QUOTE", "[]", "Quotes"},
        {"TRADE", "[]", "Trades"},
        {"SUMMARY", R"([{"symbol":"A","dayHigh":2}])", "Summary"},
        {"SHORT_LOCATE_DESTINATIONS", "{}", "ShortLocateDestinations"},
        {"SHORT_LOCATE_ORDER", "[]", "ShortLocateOrders"},
        {"SHORT_LOCATE_UPDATE", R"({"id":"1"})", "ShortLocateUpdate"},
        {"SHORT_LOCATE_QUOTE", R"({"id":"1"})", "ShortLocateUpdate"},
        {"SHORT_LOCATE_STATUS", R"({"id":"1"})", "ShortLocateUpdate"},
        {"SHORT_LOCATE_REQUEST", R"({"id":"1"})", "ShortLocateUpdate"},
        {"CMEG_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{}})", "DefaultRoutes"},
        {"USER_SETTINGS", R"({"settings":{}})", "UserSettings"},
        {"LADDER", "[]", "Ladder"},
        {"TIME_AND_SALE", "[]", "TimeAndSale"},
        {"MESSAGE", "[]", "Unhandled"},
        {"SOMETHING", "[]", "Unhandled"},
        {"", "null", "Unhandled"},
    };
    // The type is streamed after the check so a failing case names its envelope type.
    for (const auto& c : cases) EXPECT_STREQ(ws_message_name(decode(c.type, c.body)), c.variant) << c.type;
}

// A body that does not fit its type yields Unhandled with the type and the parsed body kept as
// they were. One bad element fails the whole list, as with the ORDERS case whose second entry has
// a numeric side. Fractional times, a text lastDirection and numeric setting values fail too,
// whereas a numeric lastDirection and text settings decode elsewhere in this file.
TEST_F(DecodeTest, FailedBodiesBecomeUnhandledWithTheBodyUnchanged) {
    struct Case {
        const char* type;
        const char* body;
        const char* line;  // the failure line's start
    };
    const Case cases[] = {
        {"ACCOUNTS", "[]", "[ws] Failed to parse ACCOUNTS body: "},
        {"ACCOUNT_METRICS", "[]", "[ws] Failed to parse ACCOUNT_METRICS body: "},
        {"ORDERS", R"({"a":1})", "[ws] Failed to parse ORDERS body: "},
        {"ORDERS", R"([{"orderId":"1"},{"side":5}])", "[ws] Failed to parse ORDERS body: "},
        {"POSITIONS", R"([{"time":1.5}])", "[ws] Failed to parse POSITIONS body: "},
        {"INSTRUMENTS", R"({})", "[ws] Failed to parse INSTRUMENTS body: "},
        {"QUOTE", R"([{"symbol":"A","date":1.5}])", "[ws] Failed to parse QUOTE body: "},
        {"TRADE", R"([{"symbol":"A","lastDirection":"UP"}])", "[ws] Failed to parse TRADE body: "},
        {"SUMMARY", R"({})", "[ws] Failed to parse SUMMARY body: "},
        {"SHORT_LOCATE_DESTINATIONS", "null", "[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: "},
        {"SHORT_LOCATE_ORDER", R"([{"orderId":"17"}])", "[ws] Failed to parse SHORT_LOCATE_ORDER body: "},
        {"SHORT_LOCATE_QUOTE", R"({"id":5})", "[ws] Failed to parse SHORT_LOCATE_QUOTE body: "},
        {"SHORT_LOCATE_STATUS", R"({})", "[ws] Failed to convert SHORT_LOCATE_STATUS body to ShortLocateRequest"},
        {"CMEG_DEFAULT_BROKERAGE_ROUTING", "{}", "[ws] Failed to parse CMEG_DEFAULT_BROKERAGE_ROUTING: missing"},
        {"USER_SETTINGS", R"({"settings":{"a":1}})", "[ws] Failed to parse USER_SETTINGS: "},
        {"LADDER", R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"size":1}]}])",
         "[ws] Failed to parse LADDER body: "},
        {"TIME_AND_SALE", R"([{"symbol":"A","list":[{"price":1,"size":1}]}])",
         "[ws] Failed to parse TIME_AND_SALE body: "},
    };
    for (const auto& c : cases) {
        // Cleared per case so the prefix check cannot be satisfied by an earlier case's line.
        lines.clear();
        WsMessage m = decode(c.type, c.body);
        const auto* u = m.get_if<WsMessage::Unhandled>();
        ASSERT_NE(u, nullptr) << c.type << " " << c.body;
        EXPECT_EQ(u->type, c.type);
        // Compared as parsed JSON, so the test checks the kept body by value, not by its text
        // formatting.
        EXPECT_EQ(u->body, Json::parse(c.body)) << c.type;
        EXPECT_TRUE(has_line_starting(c.line)) << c.type << " " << c.body;
    }
}

// An ACCOUNT_METRICS body whose allMetrics is null or absent becomes Unhandled without any line,
// even though debugging is on. A non-object body such as "[]" writes a failure line instead, as
// the previous test shows.
TEST_F(DecodeTest, UnusableMetricsAndMessagesWriteNoLine) {
    for (const char* body : {R"({"allMetrics":null})", "{}"}) {
        lines.clear();
        EXPECT_TRUE(decode("ACCOUNT_METRICS", body).is<WsMessage::Unhandled>()) << body;
        EXPECT_TRUE(lines.empty()) << body;
    }
    lines.clear();
    // A MESSAGE body that is an object rather than a list, and an unknown type, are passed on
    // unhandled silently.
    EXPECT_TRUE(decode("MESSAGE", R"({"messageCategory":"TRADE_LOG"})").is<WsMessage::Unhandled>());
    EXPECT_TRUE(decode("UNKNOWN", "{}").is<WsMessage::Unhandled>());
    EXPECT_TRUE(lines.empty());
}

// With debugging off, the raw-body, ACCOUNT_SWITCHED and USER_SETTINGS lines disappear. So does
// the failure line for an ORDERS object body, which shows that parse-failure lines are debug-only.
TEST_F(DecodeTest, NothingIsWrittenWhileDebugIsOff) {
    diag_force_debug(false);
    (void)decode("ORDERS", "[]");
    (void)decode("ORDERS", "{}");
    (void)decode("ACCOUNT_SWITCHED", "{}");
    (void)decode("USER_SETTINGS", R"({"settings":{}})");
    EXPECT_TRUE(lines.empty());
    // The rejection line is written whatever the switch says.
    (void)decode(
        "MESSAGE",
        R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"r","symbol":"S"}}])");
    // An exact vector match proves the rejection is the only line written, not merely one among
    // several.
    EXPECT_EQ(lines, std::vector<std::string>{"[ws] ORDER REJECTED: symbol=S reason=r"});
}

// Decoding writes nothing itself, debugging on or off: its lines come back
// as notes, the always-written ones whether or not notes are asked for, the
// debug-only ones only when they are. A frame's notes are its messages' first,
// then its own; turning a message into events adds the note of a message
// passed on unhandled.
TEST_F(DecodeTest, DecodingLinesComeBackAsNotes) {
    // The rejection frame's envelope has no accountId, which is why the frame note below reports
    // accountId=null.
    const std::string rejection = R"({"type":"MESSAGE","body":[{"messageCategory":"TRADE_LOG","parametersTO":)"
                                  R"({"orderStatus":"REJECTED","symbol":"S","rejectReason":"r"}}]})";
    // false marks an always-written note; it appears whether or not notes are asked for.
    const FrameNote rejected{false, "[ws] ORDER REJECTED: symbol=S reason=r"};
    const std::string orders = R"({"type":"ORDERS","accountId":"A","body":[]})";
    // An unknown type with a scalar body. Its only trace is the debug-only unhandled note that
    // ws_message_to_events adds.
    const std::string odd = R"({"type":"ODD","body":1})";
    const std::string switched = R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"B"}})";
    struct Case {
        const char* name;
        std::string frame;
        bool debug_notes;
        std::vector<FrameNote> frame_notes;
        std::vector<FrameNote> event_notes;
    };
    // In the several-messages case, the notes of all messages come first, in frame order: the
    // rejection from the second and the switch from the third. The frame's own "Got message" notes
    // follow, one per message. The ODD message contributes only an event note.
    const std::vector<Case> cases = {
        {"a rejection, no notes asked for", vossmark_test::framed(rejection), false, {rejected}, {}},
        {"a rejection, notes asked for",
         vossmark_test::framed(rejection),
         true,
         {rejected, {true, "[ws] Got message type=MESSAGE accountId=null"}},
         {}},
        {"orders, no notes asked for", vossmark_test::framed(orders), false, {}, {}},
        {"orders, notes asked for",
         vossmark_test::framed(orders),
         true,
         {{true, "[ws] ORDERS raw body: []"}, {true, R"([ws] Got message type=ORDERS accountId="A")"}},
         {}},
        {"an unhandled type, no notes asked for", vossmark_test::framed(odd), false, {}, {}},
        {"several messages, notes asked for",
         vossmark_test::framed(odd) + vossmark_test::framed(rejection) + vossmark_test::framed(switched),
         true,
         {rejected,
          {true, "[ws] ACCOUNT_SWITCHED to B"},
          {true, "[ws] Got message type=ODD accountId=null"},
          {true, "[ws] Got message type=MESSAGE accountId=null"},
          {true, "[ws] Got message type=ACCOUNT_SWITCHED accountId=null"}},
         {{true, "[ws] Unhandled message type=ODD body=1"}}},
    };
    // Running every case with the global switch both ways shows the notes depend only on the
    // debug_notes argument, not on diag_force_debug.
    for (bool debugging : {true, false}) {
        diag_force_debug(debugging);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            lines.clear();
            const ParsedFrame f = parse_ws_frame(c.frame, c.debug_notes);
            EXPECT_EQ(f.notes, c.frame_notes);
            std::vector<FrameNote> event_notes;
            // Results are discarded; only the notes that turning messages into events adds are
            // compared.
            for (const WsMessage& m : f.messages) (void)ws_message_to_events(m, NoteSink{event_notes, c.debug_notes});
            EXPECT_EQ(event_notes, c.event_notes);
            // Neither parsing nor event conversion writes anything; lines appear only when notes
            // are written.
            EXPECT_EQ(lines, std::vector<std::string>{});
        }
    }
}

// The envelope account is the number 12345, which each order without its own account inherits as
// text. Side comes from quantity when absent (-5 gives SELL, 0 gives BUY); an explicit side is
// kept. tif wins over timeInForce. An explicit issueTime is kept over createdTime. lastFillTime is
// preferred to modifiedTime for the transaction time.
TEST_F(DecodeTest, OrdersTakeTheAccountTextAndArePostFilled) {
    WsMessage m = decode("ORDERS",
                         R"([{"orderId":"1","quantity":-5,"timeInForce":"DAY","createdTime":0,
                              "instruments":{"MSFT":1,"AAPL":2},"modifiedTime":1700000000999},
                             {"orderId":"2","account":"","quantity":0,"lastFillTime":1000,"modifiedTime":2000},
                             {"orderId":"3","side":"SELL","quantity":10,"tif":"GTC","timeInForce":"DAY",
                              "instruments":[],"issueTime":"kept","createdTime":5000},
                             {"orderId":"4","instruments":{}}])",
                         Json(12345));
    const auto* o = m.get_if<WsMessage::Orders>();
    ASSERT_NE(o, nullptr);
    // A numeric envelope account becomes its decimal text.
    EXPECT_EQ(o->account, "12345");
    ASSERT_EQ(o->orders.size(), 4u);

    const Order& a = o->orders[0];
    EXPECT_EQ(a.account, "12345");
    EXPECT_EQ(a.instrument, "AAPL");
    EXPECT_EQ(a.side, "SELL");
    EXPECT_EQ(a.tif, "DAY");
    // createdTime 0 is treated as a real time here, formatting to the epoch. This differs from the
    // short locate order list, which treats 0 as not set.
    EXPECT_EQ(a.issue_time, "1970-01-01T00:00:00Z");
    // 1700000000999 ms becomes 1700000000 s, which formats as 22:13:20Z; the trailing 999 ms are
    // not rounded up.
    EXPECT_EQ(a.transaction_time, "2023-11-14T22:13:20Z");  // milliseconds dropped

    const Order& b = o->orders[1];
    EXPECT_EQ(b.account, "");  // an empty text is a value
    EXPECT_EQ(b.side, "BUY");
    EXPECT_EQ(b.tif, std::nullopt);
    EXPECT_EQ(b.issue_time, std::nullopt);
    EXPECT_EQ(b.transaction_time, "1970-01-01T00:00:01Z");  // lastFillTime before modifiedTime

    const Order& c = o->orders[2];
    EXPECT_EQ(c.side, "SELL");
    EXPECT_EQ(c.tif, "GTC");
    // An empty instruments list, like the empty object in the fourth order, leaves the instrument
    // unset.
    EXPECT_EQ(c.instrument, std::nullopt);
    EXPECT_EQ(c.issue_time, "kept");

    const Order& d = o->orders[3];
    EXPECT_EQ(d.side, std::nullopt);
    EXPECT_EQ(d.instrument, std::nullopt);

    // The raw body line starts with createdTime although the order was written starting with
    // orderId. The line is therefore a re-serialisation of the parsed JSON, with keys reordered,
    // not the text as received.
    EXPECT_TRUE(has_line_starting("[ws] ORDERS raw body: [{\"createdTime\":0,"));
}

// The envelope account becomes text as follows: null gives "", a string is kept without quotes,
// and other values become their JSON text, for example 7 gives "7", -1.5 gives "-1.5" and [1]
// gives "[1]".
TEST_F(DecodeTest, AccountTextOfTheEnvelope) {
    const std::pair<Json, const char*> cases[] = {{nullptr, ""},
                                                  {Json("acc-1"), "acc-1"},
                                                  {Json(7), "7"},
                                                  {Json(-1.5), "-1.5"},
                                                  {Json::parse("[1]"), "[1]"}};
    for (const auto& [id, text] : cases) {
        WsMessage m = decode("POSITIONS", R"([{"uid":"u","positionKey":{"instrumentId":"1","positionCode":"P"}}])", id);
        const auto* p = m.get_if<WsMessage::Positions>();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->account, text);
        ASSERT_EQ(p->positions.size(), 1u);
        EXPECT_EQ(p->positions[0].symbol, std::nullopt);  // filled later by the state cache
    }
    // With no envelope account, an order's account stays unset rather than becoming "", unlike the
    // message-level account text above.
    WsMessage none = decode("ORDERS", R"([{"orderId":"1"}])");
    const auto* none_orders = none.get_if<WsMessage::Orders>();
    ASSERT_NE(none_orders, nullptr);
    ASSERT_EQ(none_orders->orders.size(), 1u);
    EXPECT_EQ(none_orders->orders[0].account, std::nullopt);
}

// Only a string accountId inside an object body counts. A numeric id, a missing member, a bare
// string body and null all give an empty id. The envelope account "env" is never used as a
// fallback.
TEST_F(DecodeTest, AccountSwitchedTakesOnlyATextMember) {
    const std::pair<const char*, const char*> cases[] = {{R"({"accountId":"A1"})", "A1"},
                                                         {R"({"accountId":7})", ""},
                                                         {"{}", ""},
                                                         {R"("A1")", ""},
                                                         {"null", ""}};
    for (const auto& [body, id] : cases) {
        lines.clear();
        WsMessage m = decode("ACCOUNT_SWITCHED", body, Json("env"));
        ASSERT_TRUE(m.is<WsMessage::AccountSwitched>()) << body;
        EXPECT_EQ(m.get_if<WsMessage::AccountSwitched>()->account_id, id);
        // The switch line is written even for an empty id, ending right after "to ".
        EXPECT_EQ(lines, std::vector<std::string>{std::string("[ws] ACCOUNT_SWITCHED to ") + id});
    }
}

TEST_F(DecodeTest, MetricsAccountsAndInstruments) {
    // openPl is the integer -3 and is accepted as a double. The message account is the envelope's
    // "A".
    WsMessage m = decode("ACCOUNT_METRICS", R"({"allMetrics":{"equity":100.5,"openPl":-3}})", Json("A"));
    const auto* met = m.get_if<WsMessage::Metrics>();
    ASSERT_NE(met, nullptr);
    EXPECT_EQ(met->account, "A");
    EXPECT_EQ(met->metrics.equity, 100.5);
    EXPECT_EQ(met->metrics.open_pl, -3.0);

    // Account ids may be text or numbers. A body without a current account leaves current empty
    // rather than failing.
    WsMessage a = decode("ACCOUNTS", R"({"availableAccounts":[{"id":"1"},{"id":2}]})");
    const auto* acc = a.get_if<WsMessage::Accounts>();
    ASSERT_NE(acc, nullptr);
    EXPECT_FALSE(acc->current.has_value());
    EXPECT_EQ(acc->available.size(), 2u);

    // A numeric instrument id becomes text, so 42 gives "42".
    WsMessage i = decode("INSTRUMENTS", R"([{"id":42,"symbol":"AAPL"}])");
    const auto* ins = i.get_if<WsMessage::Instruments>();
    ASSERT_NE(ins, nullptr);
    EXPECT_EQ(ins->instruments[0].id, "42");
}

// Rejections are looked for in order, and only the first usable one is taken. Here an empty reason
// is not usable. The code is the orderKey when it is text, otherwise the orderCode. A missing
// symbol gives "". The category and status must match exactly, non-object entries are skipped,
// parametersTO must be an object and the body must be a list.
TEST_F(DecodeTest, MessageFindsTheFirstUsableRejection) {
    struct Case {
        const char* body;
        bool rejected;
        const char* code = "";
        const char* symbol = "";
        const char* reason = "";
    };
    const Case cases[] = {
        // The first qualifying item has no reason: the second is taken.
        {R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"","orderKey":"k0"}},
            {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"No funds","symbol":"AAPL","orderKey":"k1"}},
            {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"later","orderKey":"k2"}}])",
         true, "k1", "AAPL", "No funds"},
        // orderKey not a text: orderCode is used.
        {R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"r","orderKey":5,"orderCode":"C9"}}])",
         true, "C9", "", "r"},
        {R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"r"}}])", true, "",
         "", "r"},
        {R"([{"messageCategory":"trade_log","parametersTO":{"orderStatus":"REJECTED","rejectReason":"r"}}])", false},
        {R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"FILLED","rejectReason":"r"}}])", false},
        {R"([{"messageCategory":"TRADE_LOG"}, 5, "x", null])", false},
        {R"([{"messageCategory":"TRADE_LOG","parametersTO":"REJECTED"}])", false},
        {R"({"messageCategory":"TRADE_LOG"})", false},
    };
    for (const auto& c : cases) {
        WsMessage m = decode("MESSAGE", c.body);
        if (!c.rejected) {
            EXPECT_TRUE(m.is<WsMessage::Unhandled>()) << c.body;
            continue;
        }
        const auto* r = m.get_if<WsMessage::OrderRejected>();
        ASSERT_NE(r, nullptr) << c.body;
        // The whole struct is compared in code, symbol, reason order, so a swapped field fails the
        // case.
        EXPECT_EQ(*r, (WsMessage::OrderRejected{c.code, c.symbol, c.reason}));
    }
}

// The entry without a symbol is dropped, leaving one quote. markPrice fills the last price. The
// date stays raw epoch milliseconds, 1700000000123, not formatted text.
TEST_F(DecodeTest, QuotesTradesAndSummaries) {
    WsMessage q = decode("QUOTE", R"([{"symbol":"S","bid":1.5,"ask":1.6,"markPrice":1.55,"date":1700000000123},
                                      {"bid":9}])");
    const auto* qs = q.get_if<WsMessage::Quotes>();
    ASSERT_NE(qs, nullptr);
    ASSERT_EQ(qs->quotes.size(), 1u);
    Quote expect;
    expect.symbol = "S";
    expect.bid = 1.5;
    expect.ask = 1.6;
    expect.last = 1.55;
    expect.time = 1700000000123;
    EXPECT_EQ(qs->quotes[0], expect);

    // quantity and lastDirection are read without failing but are not carried: the expected Quote
    // sets only symbol, last, volume and time.
    WsMessage t = decode("TRADE",
                         R"([{"symbol":"T","last":2.5,"volume":100,"time":9,"quantity":3,"lastDirection":1}])");
    const auto* ts = t.get_if<WsMessage::Trades>();
    ASSERT_NE(ts, nullptr);
    Quote trade;
    trade.symbol = "T";
    trade.last = 2.5;
    trade.volume = 100;
    trade.time = 9;
    EXPECT_EQ(ts->quotes, std::vector<Quote>{trade});

    WsMessage s = decode("SUMMARY", R"([{"symbol":"A","dayHigh":2,"openInterest":5}])");
    ASSERT_TRUE(s.is<WsMessage::Summary>());
    // Summary entries with dayHigh and openInterest produce a Summary variant whose quote list is
    // empty.
    EXPECT_TRUE(s.get_if<WsMessage::Summary>()->quotes.empty());
}

TEST_F(DecodeTest, ShortLocateOrders) {
    // Numeric orderIds become text. createdTime 0 means not set, and the third order's expiresIn
    // of 61000 is read as epoch milliseconds, 00:01:01, not as an offset from its createdTime of
    // 1000.
    WsMessage m = decode("SHORT_LOCATE_ORDER",
                         R"([{"orderId":-7,"createdTime":0,"offerQuantity":0,"offerPrice":5,"state":"DECLINED"},
                             {"orderId":8,"createdTime":1700000000000,"offerQuantity":100,"expiresIn":0,"offerPrice":0.5,
                              "totalPrice":50,"symbol":"GME","provider":"P1","requestedQuantity":200,"state":"LOCATE_FILLED"},
                             {"orderId":9,"createdTime":1000,"offerQuantity":1,"expiresIn":61000,"state":"REJECTED"}])");
    const auto* o = m.get_if<WsMessage::ShortLocateOrders>();
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->requests.size(), 3u);
    const auto& a = o->requests[0];
    EXPECT_EQ(a.id, "-7");
    // Twenty characters is the length of a YYYY-MM-DDTHH:MM:SSZ stamp, taken from the current
    // clock because createdTime 0 counts as unset.
    EXPECT_EQ(a.created_at.size(), 20u);  // the current time
    EXPECT_FALSE(a.expires_at.has_value());
    // offerPrice 5 with offerQuantity 0 gives rate 0, while offerPrice 0.5 with offerQuantity 100
    // gives 0.5 below.
    EXPECT_EQ(a.rate, 0.0);
    // The order list maps DECLINED to Pending, whereas the update types map it to Declined.
    EXPECT_EQ(a.status, ShortLocateStatus::Pending);
    const auto& b = o->requests[1];
    EXPECT_EQ(b.created_at, "2023-11-14T22:13:20Z");
    // expiresIn 0 gives an empty text, unlike the first order, where a missing expiresIn leaves
    // the value unset.
    EXPECT_EQ(b.expires_at, "");
    EXPECT_EQ(b.offered_quantity, 100);
    EXPECT_EQ(b.rate, 0.5);
    EXPECT_EQ(b.total_cost, 50.0);
    EXPECT_EQ(b.symbol, "GME");
    // The destination is taken from the provider member.
    EXPECT_EQ(b.destination, "P1");
    EXPECT_EQ(b.requested_quantity, 200);
    EXPECT_EQ(b.status, ShortLocateStatus::Accepted);
    const auto& c = o->requests[2];
    EXPECT_EQ(c.expires_at, "1970-01-01T00:01:01Z");
    EXPECT_EQ(c.status, ShortLocateStatus::Failed);

    struct StateCase {
        const char* state;
        ShortLocateStatus status;
    };
    // State names match exactly; "expired" in lower case falls back to Pending like any unknown
    // state.
    for (auto [state, status] :
         {StateCase{"PRICE_INQUIRED", ShortLocateStatus::Pending},
          StateCase{"LOCATE_OFFER_RECEIVED", ShortLocateStatus::Quoted},
          StateCase{"LOCATE_OFFER_ACCEPTED", ShortLocateStatus::Accepted},
          StateCase{"EXPIRED", ShortLocateStatus::Expired}, StateCase{"expired", ShortLocateStatus::Pending}}) {
        WsMessage one = decode("SHORT_LOCATE_ORDER",
                               (std::string(R"([{"orderId":1,"state":")") + state + R"("}])").c_str());
        EXPECT_EQ(one.get_if<WsMessage::ShortLocateOrders>()->requests[0].status, status) << state;
    }
}

TEST_F(DecodeTest, ShortLocateUpdates) {
    // When decoding fails, this returns a default request so that later checks still run after the
    // recorded failure.
    auto update = [&](const char* body) {
        WsMessage m = decode("SHORT_LOCATE_UPDATE", body);
        const auto* u = m.get_if<WsMessage::ShortLocateUpdate>();
        EXPECT_NE(u, nullptr) << body;
        return u ? u->request : ShortLocateRequest{};
    };
    // requestId serves as the id when id is absent. With nothing else given, the symbol is empty,
    // the status is Pending and the creation time is the current one.
    auto r = update(R"({"requestId":"R1"})");
    EXPECT_EQ(r.id, "R1");
    EXPECT_EQ(r.symbol, "");
    EXPECT_EQ(r.status, ShortLocateStatus::Pending);
    EXPECT_FALSE(r.expires_at.has_value());
    EXPECT_EQ(r.created_at.size(), 20u);

    // id wins over requestId. The offered quantity falls back to requestedQuantity, 300, with
    // quantity 5 unused. The total cost is derived as 0.02 × 300 = 6.0.
    r = update(R"({"id":"I","requestId":"R","rate":0.02,"requestedQuantity":300,"quantity":5})");
    EXPECT_EQ(r.id, "I");
    EXPECT_EQ(r.requested_quantity, 300);
    EXPECT_EQ(r.offered_quantity, 300);
    EXPECT_EQ(r.rate, 0.02);
    EXPECT_DOUBLE_EQ(r.total_cost, 6.0);
    EXPECT_EQ(r.expires_at, "");

    // ratePerShare wins over rate, and availableQuantity gives the offered quantity. quantity
    // fills the requested one when requestedQuantity is absent. An explicit totalCost is used as
    // is, and a text expiresAt wins over expirationTime. createdTime -1000 is kept and formats to
    // one second before the epoch.
    r = update(R"({"id":"I","ratePerShare":0.03,"rate":0.02,"availableQuantity":10,"totalCost":1,
                   "expiresAt":"whenever","expirationTime":0,"quantity":4,"createdTime":-1000})");
    EXPECT_EQ(r.rate, 0.03);
    EXPECT_EQ(r.offered_quantity, 10);
    EXPECT_EQ(r.requested_quantity, 4);
    EXPECT_EQ(r.total_cost, 1.0);
    EXPECT_EQ(r.expires_at, "whenever");
    EXPECT_EQ(r.created_at, "1969-12-31T23:59:59Z");

    // expirationTime 60000 ms formats as 00:01:00; with no rate member the rate is 0.
    r = update(R"({"id":"I","availableQuantity":10,"expirationTime":60000})");
    EXPECT_EQ(r.rate, 0.0);
    EXPECT_EQ(r.expires_at, "1970-01-01T00:01:00Z");

    // With no quantity member, as in the first case, the expiry stays unset and total_cost is 0
    // despite totalCost 5. The cases that carry a quantity set both.
    r = update(R"({"id":"I","expiresAt":"x","totalCost":5})");
    EXPECT_FALSE(r.expires_at.has_value());
    EXPECT_EQ(r.total_cost, 0.0);

    const std::pair<const char*, ShortLocateStatus> statuses[] = {
        {"PENDING", ShortLocateStatus::Pending},
        {"SUBMITTED", ShortLocateStatus::Pending},
        {"PROCESSING", ShortLocateStatus::Pending},
        {"QUOTED", ShortLocateStatus::Quoted},
        {"OFFER", ShortLocateStatus::Quoted},
        {"AVAILABLE", ShortLocateStatus::Quoted},
        {"ACCEPTED", ShortLocateStatus::Accepted},
        {"FILLED", ShortLocateStatus::Accepted},
        {"CONFIRMED", ShortLocateStatus::Accepted},
        {"DECLINED", ShortLocateStatus::Declined},
        {"REJECTED_BY_USER", ShortLocateStatus::Declined},
        {"EXPIRED", ShortLocateStatus::Expired},
        {"TIMEOUT", ShortLocateStatus::Expired},
        {"FAILED", ShortLocateStatus::Failed},
        {"REJECTED", ShortLocateStatus::Failed},
        {"ERROR", ShortLocateStatus::Failed},
        {"rejected", ShortLocateStatus::Pending},
        {"OTHER", ShortLocateStatus::Pending},
    };
    // Status text matches exactly in upper case; "rejected" and unknown words map to Pending.
    for (const auto& [status, expect] : statuses) {
        auto req = update((std::string(R"({"id":"1","status":")") + status + "\"}").c_str());
        EXPECT_EQ(req.status, expect) << status;
    }

    // A body with neither id nor requestId fails conversion. The raw body line comes before the
    // failure line, which is the last one written.
    lines.clear();
    (void)decode("SHORT_LOCATE_REQUEST", R"({"symbol":"A"})");
    EXPECT_EQ(lines.back(), "[ws] Failed to convert SHORT_LOCATE_REQUEST body to ShortLocateRequest");
    EXPECT_TRUE(has_line_starting("[ws] SHORT_LOCATE_REQUEST raw body: {\"symbol\":\"A\"}"));
}

TEST_F(DecodeTest, ShortLocateCreationTimes) {
    // The order list treats 0 or less as "not set" and takes the current
    // time; the update types take any time they are given, 0 included, and
    // the current time only when there is none.
    using namespace std::chrono;
    // A sentinel marking cases whose expected time is the clock at decoding, checked against a
    // window rather than compared.
    const std::string now = "now";
    struct Case {
        const char* type;
        const char* body;
        std::string created;  // "now": the current time
    };
    const Case cases[] = {
        {"SHORT_LOCATE_ORDER", R"([{"orderId":1,"createdTime":0}])", now},
        {"SHORT_LOCATE_ORDER", R"([{"orderId":1,"createdTime":-5000}])", now},
        {"SHORT_LOCATE_ORDER", R"([{"orderId":1}])", now},
        {"SHORT_LOCATE_ORDER", R"([{"orderId":1,"createdTime":1000}])", "1970-01-01T00:00:01Z"},
        {"SHORT_LOCATE_UPDATE", R"({"id":"1","createdTime":0})", "1970-01-01T00:00:00Z"},
        {"SHORT_LOCATE_QUOTE", R"({"id":"1","createdTime":0})", "1970-01-01T00:00:00Z"},
        {"SHORT_LOCATE_STATUS", R"({"id":"1","createdTime":0})", "1970-01-01T00:00:00Z"},
        {"SHORT_LOCATE_REQUEST", R"({"id":"1","createdTime":0})", "1970-01-01T00:00:00Z"},
        {"SHORT_LOCATE_UPDATE", R"({"id":"1"})", now},
        {"SHORT_LOCATE_UPDATE", R"({"id":"1","createdTime":null})", now},
    };
    for (const auto& c : cases) {
        // Floored to whole seconds because the stamp drops sub-second digits. Without flooring, a
        // stamp from the same second could compare as earlier than before.
        const auto before = floor<seconds>(system_clock::now());
        WsMessage m = decode(c.type, c.body);
        const auto after = system_clock::now();
        std::string created;
        // Reads the creation time from whichever variant the type yields; any other variant is
        // reported as a failure.
        if (const auto* o = m.get_if<WsMessage::ShortLocateOrders>(); o && o->requests.size() == 1)
            created = o->requests[0].created_at;
        else if (const auto* u = m.get_if<WsMessage::ShortLocateUpdate>()) created = u->request.created_at;
        else ADD_FAILURE() << c.type << " " << c.body << " gave " << ws_message_name(m);
        if (c.created != now) {
            EXPECT_EQ(created, c.created) << c.type << " " << c.body;
            continue;
        }
        // The stamp is parsed back to a time point so it can be checked against the before and
        // after window.
        std::istringstream in(created);
        date::sys_seconds at;
        in >> date::parse("%Y-%m-%dT%H:%M:%SZ", at);
        ASSERT_FALSE(in.fail()) << c.type << " " << c.body << ": " << created;
        EXPECT_TRUE(before <= at && at <= after) << c.type << " " << c.body << ": " << created;
    }
}

TEST_F(DecodeTest, RoutesSettingsDestinationsLadderAndTimeAndSale) {
    // The routes line prints JSON with spaces after colons and commas, a different serialisation
    // from the compact raw-body lines.
    WsMessage r = decode("CMEG_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A1":{"STOCK":"R1"}}})");
    ASSERT_TRUE(r.is<WsMessage::DefaultRoutes>());
    EXPECT_EQ(r.get_if<WsMessage::DefaultRoutes>()->routes.at("A1").at("STOCK"), "R1");
    EXPECT_EQ(lines.back(), R"([ws] DEFAULT_ROUTES: {"A1": {"STOCK": "R1"}})");

    WsMessage s = decode("USER_SETTINGS", R"({"settings":{}})");
    ASSERT_TRUE(s.is<WsMessage::UserSettings>());
    // The settings line reports only the key count, 0 for an empty object.
    EXPECT_EQ(lines.back(), "[ws] USER_SETTINGS: 0 keys");
    s = decode("USER_SETTINGS", R"({"settings":{"a":"1","b":"2"}})");
    const auto* settings = s.get_if<WsMessage::UserSettings>();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->settings.size(), 2u);
    EXPECT_EQ(lines.back(), "[ws] USER_SETTINGS: 2 keys");

    WsMessage d = decode("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["B","A"]})");
    // Destination codes keep their received order; "B" stays before "A".
    EXPECT_EQ(d.get_if<WsMessage::ShortLocateDestinations>()->destinations, (std::vector<std::string>{"B", "A"}));

    // A book with no bid or ask lists decodes, giving one book.
    WsMessage l = decode("LADDER", R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"MM"}}])");
    ASSERT_TRUE(l.is<WsMessage::Ladder>());
    EXPECT_EQ(l.get_if<WsMessage::Ladder>()->books.size(), 1u);

    WsMessage t = decode("TIME_AND_SALE", R"([{"symbol":"A"}])");
    ASSERT_TRUE(t.is<WsMessage::TimeAndSale>());
    // A symbol entry without a list gets an empty list.
    EXPECT_TRUE(t.get_if<WsMessage::TimeAndSale>()->symbols[0].list.empty());
}

// The records decoded from one message stay within a multiple of its text
// (or a fixed budget for a short one): a list of more, smaller entries than
// that is not decoded, and an always-written "[ws]" line says so.
TEST_F(DecodeTest, AListMessageCarriesNoMoreEntriesThanItsBudget) {
    // Debugging is off so the drop line is shown to be always-written.
    diag_force_debug(false);
    // Each padded entry is 200 bytes longer, which enlarges the text and with it the budget.
    const std::string padding(200, 'p');
    struct Case {
        const char* name;
        std::string type;
        std::string entry;  // one element of the list body
        std::size_t count;
        bool decoded;
    };
    // With minimal entries the budget is the fixed minimum. Dividing it by the record size gives
    // the largest count that fits, so one more entry must be refused.
    const std::size_t orders = kMinDecodedBudget / sizeof(Order);
    const std::size_t instruments = kMinDecodedBudget / sizeof(Instrument);
    const Case cases[] = {
        {"minimal orders, as many as the budget holds", "ORDERS", R"({"orderId":"1"})", orders, true},
        {"one minimal order more", "ORDERS", R"({"orderId":"1"})", orders + 1, false},
        {"larger orders: the budget grows with the text", "ORDERS",
         R"({"orderId":"1","rejectReason":")" + padding + R"("})", orders + 1, true},
        {"minimal instruments, one more than the budget", "INSTRUMENTS", R"({"symbol":"S"})", instruments + 1, false},
        {"minimal positions, one more than the budget", "POSITIONS", R"({"uid":"u"})",
         kMinDecodedBudget / sizeof(Position) + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = "[";
        for (std::size_t i = 0; i < c.count; ++i) {
            if (i) body += ",";
            body += c.entry;
        }
        body += "]";
        // The envelope text measured for the budget includes the type, account and brackets, not
        // just the entries.
        const std::string envelope = R"({"type":")" + c.type + R"(","accountId":"A","body":)" + body + "}";
        lines.clear();
        ParsedFrame f = parse_ws_frame(vossmark_test::framed(envelope));
        // Notes are written by hand because parse_ws_frame only returns them.
        write_frame_notes(f.notes);
        ASSERT_EQ(f.messages.size(), 1u);
        const auto* unhandled = f.messages[0].get_if<WsMessage::Unhandled>();
        EXPECT_EQ(unhandled == nullptr, c.decoded) << ws_message_name(f.messages[0]);
        if (c.decoded) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        EXPECT_EQ(unhandled->type, c.type);
        // The line reports the count, the envelope's byte length and count - 1 as the limit, since
        // the minimal cases go exactly one entry over.
        EXPECT_EQ(lines,
                  std::vector<std::string>{"[ws] Dropped " + c.type + " message: " + std::to_string(c.count) +
                                           " entries in " + std::to_string(envelope.size()) + " bytes, more than the " +
                                           std::to_string(c.count - 1) + " it may carry"});
    }
}

// Nanoseconds are dropped, so 999999999 still formats to 22:13:20Z. A nanosecond value of
// 1000000000 or a seconds value too large to format gives "". Epoch milliseconds lose their
// sub-second part: 1999 gives :01 and -1000 gives one second before the epoch. A current stamp has
// the fixed 20-character form.
TEST(UtcTimestamp, Forms) {
    EXPECT_EQ(format_utc_timestamp(0, 0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_utc_timestamp(1700000000, 999999999), "2023-11-14T22:13:20Z");
    EXPECT_EQ(format_utc_timestamp(0, 1000000000), "");
    EXPECT_EQ(format_utc_timestamp(std::numeric_limits<std::int64_t>::max(), 0), "");
    EXPECT_EQ(format_utc_epoch_ms(1999), "1970-01-01T00:00:01Z");
    EXPECT_EQ(format_utc_epoch_ms(-1000), "1969-12-31T23:59:59Z");
    EXPECT_EQ(current_utc_timestamp().size(), 20u);
}

}  // namespace
}  // namespace vossmark::dxtrade
