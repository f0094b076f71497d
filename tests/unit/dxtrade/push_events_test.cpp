// ws_message_to_events: the events of each push message variant.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/diag.hpp"
#include "dxtrade/messages.hpp"
#include "dxtrade/push_events.hpp"
#include "support/diag_capture.hpp"

namespace vossmark::dxtrade {
namespace {

std::vector<BrokerEvent> events_of(const char* type, const char* body, Json account = nullptr) {
    std::vector<FrameNote> notes;
    const NoteSink sink{notes};
    return ws_message_to_events(decode_ws_envelope(WsEnvelope{type, std::move(account), Json::parse(body)}, 0, sink),
                                sink);
}

std::vector<std::string> names(const std::vector<BrokerEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.emplace_back(broker_event_name(e));
    return out;
}

class EventsTest : public ::testing::Test {
protected:
    vossmark_test::DiagCapture lines{false};
};

TEST_F(EventsTest, EventKindsAndCountsPerMessage) {
    struct Case {
        const char* type;
        const char* body;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"ACCOUNTS", R"({"availableAccounts":[{"id":"1"}]})", {"ACCOUNTS"}},
        {"ACCOUNT_SWITCHED", R"({"accountId":"1"})", {"ACCOUNT_SWITCHED"}},
        {"ACCOUNT_METRICS", R"({"allMetrics":{"equity":1}})", {"ACCOUNT_METRICS"}},
        {"ORDERS", "[]", {"ORDERS"}},
        {"POSITIONS", "[]", {"POSITIONS"}},
        {"INSTRUMENTS", "[]", {"INSTRUMENTS"}},
        {"QUOTE",
         R"([{"symbol":"A"},{"symbol":"B"},{"symbol":"C"}])",
         {"PRICE_UPDATE", "PRICE_UPDATE", "PRICE_UPDATE"}},
        {"QUOTE", "[]", {}},
        {"TRADE",
         R"([{"symbol":"A"},{"symbol":"B"},{"symbol":"C"}])",
         {"PRICE_UPDATE", "PRICE_UPDATE", "PRICE_UPDATE"}},
        {"SUMMARY", R"([{"symbol":"A"}])", {}},
        {"SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["A"]})", {"SHORT_LOCATE_DESTINATIONS"}},
        {"SHORT_LOCATE_UPDATE", R"({"id":"1"})", {"SHORT_LOCATE_UPDATE"}},
        {"SHORT_LOCATE_ORDER", R"([{"orderId":1},{"orderId":2}])", {"SHORT_LOCATE_UPDATE", "SHORT_LOCATE_UPDATE"}},
        {"SHORT_LOCATE_ORDER", "[]", {}},
        {"CMEG_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{}})", {"DEFAULT_ROUTES"}},
        {"USER_SETTINGS", R"({"settings":{}})", {"USER_SETTINGS"}},
        {"LADDER", R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"MM"}}])", {}},
        {"TIME_AND_SALE", R"([{"symbol":"A"}])", {}},
        {"MESSAGE",
         R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"r"}}])",
         {"ORDER_REJECTION"}},
        {"WHATEVER", "{}", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(events_of(c.type, c.body)), c.events) << c.type << " " << c.body;
}

TEST_F(EventsTest, AccountsConvertFieldByField) {
    auto events = events_of("ACCOUNTS", R"({"currentAccount":{"id":12345,"paperMoney":true},
        "availableAccounts":[{"id":"A","accountCode":"C","cashType":"MARGIN","tradeAssetTypes":["STOCK"],"currency":"USD","paperMoney":false},
                             {"id":null}]})");
    ASSERT_EQ(events.size(), 1u);
    const auto& e = std::get<AccountsEvent>(events[0]);
    ASSERT_EQ(e.accounts.size(), 2u);
    EXPECT_EQ(e.accounts[0], (Account{"A", "C", "MARGIN", std::vector<std::string>{"STOCK"}, "USD", false}));
    Account empty_id;
    EXPECT_EQ(e.accounts[1], empty_id);
    // The current account is converted on its own, not looked up in the list.
    EXPECT_EQ(e.current, (Account{"12345", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}));

    auto none = events_of("ACCOUNTS", R"({"availableAccounts":[{"id":"A"}]})");
    EXPECT_FALSE(std::get<AccountsEvent>(none[0]).current.has_value());
    EXPECT_EQ(std::get<AccountsEvent>(none[0]).accounts.size(), 1u);
}

TEST_F(EventsTest, PayloadsMoveUnchanged) {
    auto m = events_of("ACCOUNT_METRICS", R"({"allMetrics":{"equity":10,"dayNetPl":-2.5}})", Json(77));
    const auto& me = std::get<AccountMetricsEvent>(m[0]);
    EXPECT_EQ(me.account_id, "77");
    EXPECT_EQ(me.metrics.equity, 10.0);
    EXPECT_EQ(me.metrics.day_net_pl, -2.5);

    auto o = events_of("ORDERS", R"([{"orderId":"1"},{"orderId":"2"}])", Json("A"));
    const auto& oe = std::get<OrdersEvent>(o[0]);
    EXPECT_EQ(oe.account_id, "A");
    ASSERT_EQ(oe.orders.size(), 2u);
    EXPECT_EQ(oe.orders[1].order_id, "2");

    auto p = events_of("POSITIONS", "[]", Json("A"));
    EXPECT_EQ(std::get<PositionsEvent>(p[0]), (PositionsEvent{"A", {}}));

    auto q = events_of("QUOTE", R"([{"symbol":"A","bid":1},{"symbol":"B","ask":2}])");
    EXPECT_EQ(std::get<PriceUpdateEvent>(q[0]).quote.symbol, "A");
    EXPECT_EQ(std::get<PriceUpdateEvent>(q[1]).quote.ask, 2.0);

    auto r = events_of(
        "MESSAGE",
        R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"R","symbol":"S","orderKey":"K"}}])");
    EXPECT_EQ(std::get<OrderRejectionEvent>(r[0]), (OrderRejectionEvent{"K", "S", "R"}));

    auto s = events_of("SHORT_LOCATE_ORDER", R"([{"orderId":1},{"orderId":2}])");
    EXPECT_EQ(std::get<ShortLocateUpdateEvent>(s[0]).request.id, "1");
    EXPECT_EQ(std::get<ShortLocateUpdateEvent>(s[1]).request.id, "2");

    auto rt = events_of("CMEG_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A":{"STOCK":"R"}}})");
    EXPECT_EQ(std::get<DefaultRoutesEvent>(rt[0]).routes.at("A").at("STOCK"), "R");

    auto us = events_of("USER_SETTINGS", R"({"settings":{"k":"v"}})");
    EXPECT_EQ(std::get<UserSettingsEvent>(us[0]).settings.at("k"), "v");
}

TEST_F(EventsTest, LadderKeepsOnlyOrderBooksInServerOrder) {
    auto events = events_of("LADDER", R"([
        {"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},
         "asks":[{"price":2.5,"size":300,"marketMakerTOs":[{"exchangeCode":"Q","size":100},{"exchangeCode":"N","size":200}]},
                 {"price":2.4,"size":5}]},
        {"orderBookSymbol":{"symbol":"B","modelFilter":"MM"},"bids":[{"price":1,"size":1}]},
        {"orderBookSymbol":{"symbol":"C","modelFilter":"order"}},
        {"orderBookSymbol":{"symbol":"D","modelFilter":"ORDER "}},
        {"orderBookSymbol":{"symbol":"E","modelFilter":"ORDER"},"bids":[{"price":1,"size":2,"marketMakerTOs":[{"exchangeCode":"X"}]}]}])");
    ASSERT_EQ(events.size(), 2u);
    const auto& a = std::get<DepthUpdateEvent>(events[0]);
    EXPECT_EQ(a.symbol, "A");
    EXPECT_TRUE(a.bids.empty());
    ASSERT_EQ(a.asks.size(), 2u);
    EXPECT_EQ(a.asks[0], (DepthLevel{2.5, 300, {{"Q", 100}, {"N", 200}}}));
    EXPECT_EQ(a.asks[1], (DepthLevel{2.4, 5, {}}));
    const auto& e = std::get<DepthUpdateEvent>(events[1]);
    EXPECT_EQ(e.symbol, "E");
    EXPECT_EQ(e.bids, (std::vector<DepthLevel>{{1.0, 2, {{"X", 0}}}}));

    // Step by step.
    std::vector<LadderBookWire> books(3);
    books[0].order_book_symbol = {"A", "MM"};
    books[1].order_book_symbol = {"B", "ORDER"};
    books[2].order_book_symbol = {"C", "MM"};
    std::size_t next = 0;
    auto first = order_book_event(books, next);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->symbol, "B");
    EXPECT_EQ(next, 2u);
    EXPECT_FALSE(order_book_event(books, next));
    EXPECT_EQ(next, 3u);
}

TEST_F(EventsTest, TimeAndSaleFlattensInOrder) {
    auto events = events_of("TIME_AND_SALE", R"([
        {"symbol":"A","list":[{"time":1,"price":1.5,"size":10,"exchangeCode":"Q","type":"T"},
                              {"time":2,"price":1.6,"size":20},
                              {"time":3,"price":1.7,"size":30,"exchangeCode":"N"}]},
        {"symbol":"B","list":[]}])");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<TimeAndSaleUpdateEvent>(events[0]), (TimeAndSaleUpdateEvent{"A", "Q", 1, 1.5, 10}));
    EXPECT_EQ(std::get<TimeAndSaleUpdateEvent>(events[1]), (TimeAndSaleUpdateEvent{"A", "", 2, 1.6, 20}));
    EXPECT_EQ(std::get<TimeAndSaleUpdateEvent>(events[2]), (TimeAndSaleUpdateEvent{"A", "N", 3, 1.7, 30}));
}

TEST_F(EventsTest, UnhandledGivesOneCutDebugNoteOnlyWhenAsked) {
    // A body whose compact text is 300 characters: the note keeps 200 of them.
    const Json body = Json("\xC3\xA9" + std::string(297, 'x'));
    const std::string dumped = body.dump();
    ASSERT_EQ(dumped.size(), 301u);  // 300 characters, one of them two bytes
    std::vector<FrameNote> notes;
    auto none = ws_message_to_events(WsMessage{WsMessage::Unhandled{"ODD", body}}, NoteSink{notes, false});
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(notes.empty());

    diag_force_debug(true);
    (void)ws_message_to_events(WsMessage{WsMessage::Unhandled{"ODD", body}}, NoteSink{notes, true});
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].line, "[ws] Unhandled message type=ODD body=\"\xC3\xA9" + std::string(198, 'x'));
    EXPECT_TRUE(notes[0].debug_only);

    notes.clear();
    (void)ws_message_to_events(WsMessage{WsMessage::Unhandled{"T", Json::parse(R"({"b":[1, 2],"a":null})")}},
                               NoteSink{notes, true});
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].line, R"([ws] Unhandled message type=T body={"a":null,"b":[1,2]})");
    // The notes are the caller's to write: nothing was written here.
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace vossmark::dxtrade
