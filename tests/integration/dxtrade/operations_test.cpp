// The DXtrade Broker operations and the push-channel reader against the fake
// server: what each request looked like when it arrived, and the events the
// reader thread turns the server's pushes into.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <variant>

#include "diagnostics/diag.hpp"
#include "dxtrade/client.hpp"
#include "dxtrade/connect.hpp"
#include "fake_server.hpp"
#include "support/diag_capture.hpp"
#include "support/refused_orders.hpp"

using namespace vossmark;
using namespace vossmark::dxtrade;
using dxtest::FakeServer;
using nlohmann::json;

namespace {

// Fixture for every TEST_F here: SetUp starts a TLS fake server with no extra arguments, connects
// to it, keeps the broker handle and its DxTradeClient view, and starts the push-channel reader.
// Every test therefore begins connected, with account P-1001 chosen and the reader already
// running.
class DxtradeSession : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<FakeServer>(std::vector<std::string>{}, /*tls=*/true);
        // connect_dxtrade returns either Connected or BrokerError; a fatal assertion failure in
        // SetUp makes gtest skip the test body.
        auto result = connect_dxtrade(dxtest::config_for(server_->base()), dxtest::fast_options());
        // The streamed message is evaluated only when the assertion fails, so
        // std::get<BrokerError> never runs on a Connected result.
        ASSERT_TRUE(std::holds_alternative<Connected>(result)) << display_broker_error(std::get<BrokerError>(result));
        auto connected = std::move(std::get<Connected>(result));
        broker_ = connected.broker;
        // Non-owning downcast for the accessors only DxTradeClient has (tracking_id, cookies,
        // current_account); it stays valid while broker_ holds the object.
        client_ = dynamic_cast<DxTradeClient*>(broker_.get());
        ASSERT_NE(client_, nullptr);
        // The starter is consumed here; an empty result means the push channel could not be
        // started, and the test stops.
        auto stream = start_event_stream(std::move(connected.starter));
        ASSERT_TRUE(stream);
        // The thread and receiver move into the fixture so that TearDown can end and join them.
        reader_ = std::move(stream->thread);
        events_ = std::move(stream->events);
    }

    // The reader ends within its read timeout once the receiver is gone; it
    // is waited for, so that no thread still reads the TLS socket while the
    // process exits.
    void TearDown() override {
        // Replacing the receiver with a default one drops the old receiver, which is what lets the
        // reader finish; joining first could wait forever on a reader that still has a receiver.
        events_ = Receiver<BrokerEvent>();
        // joinable() is false when SetUp stopped before reader_ was assigned, so a failed SetUp
        // does not throw from join().
        if (reader_.joinable()) reader_.join();
    }

    // Waits for the first event of type T (skipping others), up to 5 s.
    // (Only events that satisfy `wanted`: late pushes of the connect's own
    // account switch may still arrive first on a slow machine.)
    template <class T, class Pred>
    std::optional<T> next_event(Pred wanted) {
        // One overall deadline of 5000 ms, however many unwanted events arrive before it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
        while (std::chrono::steady_clock::now() < deadline) {
            // Short 100 ms waits let the loop check the deadline at least every tenth of a second.
            auto got = events_.recv_for(std::chrono::milliseconds(100));
            // Disconnected means the reader side is gone; nothing more can come, so it returns at
            // once instead of waiting out the deadline.
            if (got.status == RecvStatus::Disconnected) return std::nullopt;
            // An event of another type, or one the predicate rejects, is consumed and discarded,
            // so a later call cannot see it; tests that need two events of one kind call this in
            // the order they arrive.
            if (got && std::holds_alternative<T>(*got.value) && wanted(std::get<T>(*got.value)))
                return std::get<T>(std::move(*got.value));
        }
        // On timeout the caller gets nullopt, which tests check with ASSERT_TRUE or EXPECT_TRUE.
        return std::nullopt;
    }
    template <class T>
    std::optional<T> next_event() {
        // The unfiltered form takes the first event of type T.
        return next_event<T>([](const T&) { return true; });
    }
    std::optional<OrdersEvent> next_orders() {
        // OrdersEvent pushes with an empty orders list are skipped; only updates naming at least
        // one order count.
        return next_event<OrdersEvent>([](const OrdersEvent& e) { return !e.orders.empty(); });
    }

    json last_rest(const std::string& path) {
        // The fake server records each request it receives; this takes those of kind "rest" for
        // one path, oldest first.
        auto all = server_->records_of("rest", path);
        // A null json stands for "never requested", which tests check with is_null() before
        // indexing into it.
        if (all.empty()) return json();
        return all.back();
    }

    // Looks in the fixture's capture for any line that starts with the prefix; it is not an
    // exact-line match.
    bool has_line(const std::string& prefix) const { return diag_.has_prefix(prefix); }

    // Declared first: it collects until the reader has been waited for.
    vossmark_test::DiagCapture diag_;
    std::unique_ptr<FakeServer> server_;
    BrokerHandle broker_;
    // Raw and non-owning; null until SetUp has checked the cast.
    DxTradeClient* client_ = nullptr;
    Receiver<BrokerEvent> events_;
    std::thread reader_;
};

// The XHR header names in the order they arrived (other headers left out).
std::vector<std::string> xhr_names_in_order(const json& rest) {
    // Built once on first call; lowercase, because names are lowercased before the lookup. The
    // list selects which headers count, while the order comes from the request.
    static const std::vector<std::string> names = {"content-type",
                                                   "accept",
                                                   "accept-language",
                                                   "accept-encoding",
                                                   "x-requested-with",
                                                   "x-csrf-token",
                                                   "x-atmosphere-tracking-id",
                                                   "sec-ch-ua",
                                                   "sec-ch-ua-mobile",
                                                   "sec-ch-ua-platform",
                                                   "sec-fetch-dest",
                                                   "sec-fetch-mode",
                                                   "sec-fetch-site",
                                                   "origin",
                                                   "referer",
                                                   "cookie"};
    std::vector<std::string> out;
    // rawHeaders is a flat array of alternating name and value, so names sit at the even indices.
    const auto& raw = rest["rawHeaders"];
    // The i + 1 < size bound ignores a trailing name that has no value; stepping by 2 skips the
    // values.
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        std::string n = raw[i];
        // The cast to unsigned char keeps std::tolower defined for bytes above 127.
        for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Each occurrence is pushed, so a header sent twice appears twice and makes the comparison
        // in the test fail.
        if (std::find(names.begin(), names.end(), n) != names.end()) out.push_back(n);
    }
    return out;
}

}  // namespace

// With no pushes from the server, the reader reports HeartbeatEvents; two must arrive within 3 s,
// each wait lasting up to 500 ms, and the loop stops counting at two.
TEST_F(DxtradeSession, ReaderSendsHeartbeatsWhileSilent) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int heartbeats = 0;
    while (heartbeats < 2 && std::chrono::steady_clock::now() < deadline) {
        auto got = events_.recv_for(std::chrono::milliseconds(500));
        if (got && std::holds_alternative<HeartbeatEvent>(*got.value)) ++heartbeats;
    }
    EXPECT_EQ(heartbeats, 2);
}

TEST_F(DxtradeSession, PlaceOrderSendsPrecheckAndOrderWithTheSamePayloadAndHeaders) {
    // A limit buy of 100 AAPL at 150.0 with instrument id "101", which the payload must carry as
    // the number 101.
    auto answer = broker_->place_order(OrderRequest{.symbol = "AAPL",
                                                    .side = OrderSide::Buy,
                                                    .kind = OrderKind::Limit,
                                                    .quantity = 100,
                                                    .limit_price = 150.0,
                                                    .instrument_id = "101"});
    ASSERT_EQ(answer.outcome, SendOutcome::Accepted) << answer.text;
    EXPECT_NE(answer.text.find("orderId"), std::string::npos);
    // The order id is read out of the server's answer text, which the line above shows contains
    // "orderId".
    EXPECT_EQ(answer.order_id, std::optional<std::string>("5000"));  // the id the answer names

    auto pre = last_rest("/api/prospectiveMetrics/orders/single");
    auto order = last_rest("/api/orders/single");
    ASSERT_FALSE(pre.is_null());
    ASSERT_FALSE(order.is_null());
    EXPECT_TRUE(order["accepted"].get<bool>());
    // The pre-check and the order carry the same body byte for byte, requestId included, so one
    // request id covers both.
    EXPECT_EQ(pre["body"], order["body"]);
    std::string payload = order["body"];
    // The request id varies from run to run, so it is read back from the payload and spliced into
    // the expected text.
    std::string request_id = json::parse(payload)["requestId"];
    // Keys appear in alphabetical order, the routing parameter comes from the session, and
    // limitPrice keeps its decimal point as 150.0.
    EXPECT_EQ(payload, R"({"accountId":"P-1001","additionalParameters":{"DXBRO_ROUTING":"PAPER_ROUTE"},)"
                       R"("legs":[{"instrumentId":101,"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
                       R"("limitPrice":150.0,"orderSide":"BUY","orderType":"LIMIT","quantity":100,"requestId":")" +
                           request_id + R"(","timeInForce":"DAY"})");
    // "gwt-uid-1234-" is 13 characters, so the id must be 13 + 36 = 49 characters; only the length
    // of that prefix is checked, not its content.
    ASSERT_EQ(request_id.size(), std::string("gwt-uid-1234-").size() + 36);
    // The 36 characters after position 13 are the session's tracking id, the same value sent in
    // x-atmosphere-tracking-id.
    EXPECT_EQ(request_id.substr(13), client_->tracking_id());

    // The 16 XHR headers, in order, with the session's values.
    EXPECT_EQ(xhr_names_in_order(order),
              (std::vector<std::string>{"content-type", "accept", "accept-language", "accept-encoding",
                                        "x-requested-with", "x-csrf-token", "x-atmosphere-tracking-id", "sec-ch-ua",
                                        "sec-ch-ua-mobile", "sec-ch-ua-platform", "sec-fetch-dest", "sec-fetch-mode",
                                        "sec-fetch-site", "origin", "referer", "cookie"}));
    EXPECT_EQ(order["headers"]["x-atmosphere-tracking-id"], client_->tracking_id());
    // user-agent is not among the ordered 16, but its value is still checked.
    EXPECT_EQ(order["headers"]["user-agent"], std::string(kUserAgent));
    EXPECT_EQ(order["headers"]["referer"], server_->base() + "/");
    EXPECT_EQ(order["headers"]["sec-ch-ua"], std::string(kSecChUa));

    EXPECT_TRUE(has_line("[order] payload: {\"accountId\":\"P-1001\""));
    EXPECT_TRUE(has_line("[order] POST " + server_->base() + "/api/prospectiveMetrics/orders/single (pre-check)"));
    // These figures come from the fake server's pre-check answer; resultingBP is logged with 2
    // decimals and estimatedBPEffect with 4.
    EXPECT_TRUE(has_line("[order] pre-check: resultingBP=398500.13, estimatedBPEffect=-1500.5000, PDT=false"));
    EXPECT_TRUE(has_line("[order] POST " + server_->base() + "/api/orders/single (order)"));

    // The first non-empty orders push after placing reports the new order as WORKING.
    auto working = next_orders();
    ASSERT_TRUE(working);
    ASSERT_EQ(working->orders.size(), 1u);
    EXPECT_EQ(working->orders[0].status, std::optional<std::string>("WORKING"));
}

// An order the one order rule refuses (a negative quantity, which the body
// would carry as its magnitude; a LIMIT without a price, which it would carry
// without one; a quantity of zero) is not sent: no pre-check, no order.
TEST_F(DxtradeSession, OrdersTheOrderRuleRefusesAreNotSent) {
    // The shared helper tries each order the rule refuses; the checks below confirm that neither
    // endpoint saw a request and that no payload was logged.
    vossmark_test::expect_refused_orders_not_sent(*broker_);
    EXPECT_TRUE(server_->records_of("rest", "/api/prospectiveMetrics/orders/single").empty());
    EXPECT_TRUE(server_->records_of("rest", "/api/orders/single").empty());
    EXPECT_FALSE(has_line("[order] payload: "));
}

TEST_F(DxtradeSession, MarketOrderIsFilledAndCancelAndCloseReachTheServer) {
    // A market sell of 5 that also passes limit and stop prices and Closing, to show which fields
    // the body keeps.
    const SendResult placed = broker_->place_order(OrderRequest{.symbol = "MSFT",
                                                                .side = OrderSide::Sell,
                                                                .kind = OrderKind::Market,
                                                                .quantity = 5,
                                                                .limit_price = 1.0,
                                                                .stop_price = 2.0,
                                                                .position_effect = PositionEffect::Closing});
    ASSERT_EQ(placed.outcome, SendOutcome::Accepted) << placed.text;
    json payload = json::parse(last_rest("/api/orders/single")["body"].get<std::string>());
    // A sell is sent as a negative quantity: 5 becomes -5.
    EXPECT_EQ(payload["quantity"], -5);
    // For a market order the given limit and stop prices are left out of the body entirely.
    EXPECT_FALSE(payload.contains("limitPrice"));
    EXPECT_FALSE(payload.contains("stopPrice"));
    EXPECT_EQ(payload["legs"][0]["positionEffect"], "CLOSING");

    // Two successive non-empty orders pushes: WORKING first, then FILLED; anything else arriving
    // between them is discarded by next_event.
    auto working = next_orders();
    auto filled = next_orders();
    ASSERT_TRUE(working && filled);
    EXPECT_EQ(working->orders.at(0).status, std::optional<std::string>("WORKING"));
    EXPECT_EQ(filled->orders.at(0).status, std::optional<std::string>("FILLED"));
    // The chain id from the filled order is what cancel_order is given.
    std::string chain = filled->orders.at(0).order_chain_id.value_or("");
    ASSERT_FALSE(chain.empty());

    // The server answers the cancel with an empty body: the empty text.
    EXPECT_EQ(broker_->cancel_order("P-1001", chain), SendResult::accepted(""));
    auto cancel = last_rest("/api/orders/cancel");
    // Cancel is a DELETE whose arguments travel in the query string, recorded here already decoded
    // into strings.
    EXPECT_EQ(cancel["method"], "DELETE");
    EXPECT_EQ(cancel["query"], (json{{"accountId", "P-1001"}, {"orderChainId", chain}}));
    auto after_cancel = next_orders();
    ASSERT_TRUE(after_cancel);
    EXPECT_EQ(after_cancel->orders.at(0).status, std::optional<std::string>("CANCELED"));

    // Typed input cannot add query keys: the whole text stays one value.
    auto injected = broker_->cancel_order("P-1001", "1&accountId=L-2002");
    EXPECT_EQ(last_rest("/api/orders/cancel")["query"],
              (json{{"accountId", "P-1001"}, {"orderChainId", "1&accountId=L-2002"}}));
    EXPECT_EQ(injected.outcome, SendOutcome::Refused);
    // rfind(prefix, 0) == 0 is a starts-with test; the fake server answers the unknown chain id
    // with 404, which makes the send Refused.
    EXPECT_EQ(injected.text.rfind("HTTP error: HTTP 404 from " + server_->base() + "/api/orders/cancel?", 0), 0u)
        << injected.text;

    auto closed = broker_->close_position("AAPL-POS-1", "AAPL");
    ASSERT_EQ(closed.outcome, SendOutcome::Accepted) << closed.text;
    json close_body = json::parse(last_rest("/api/positions/close")["body"].get<std::string>());
    // The position key pairs the session's account with the given position code and symbol.
    EXPECT_EQ(close_body["positionKey"],
              (json{{"accountId", "P-1001"}, {"positionCode", "AAPL-POS-1"}, {"symbol", "AAPL"}}));
    std::string rid = close_body["requestId"];
    EXPECT_EQ(rid.rfind("gwt-uid-", 0), 0u);
    // Unlike place_order's, the close request id does not end in the tracking id; the part from
    // position 13 on is compared.
    EXPECT_NE(rid.substr(13), client_->tracking_id());
    // After the close, the server pushes a positions update with an empty list; the predicate
    // waits for that one.
    auto positions = next_event<PositionsEvent>([](const PositionsEvent& e) { return e.positions.empty(); });
    EXPECT_TRUE(positions);
}

// The fake server takes the REJECTME order over REST and then rejects it on the push channel, so
// the send is Accepted while the rejection arrives later as an event.
TEST_F(DxtradeSession, RejectedOrderArrivesAsRejection) {
    const SendResult placed = broker_->place_order(OrderRequest{.symbol = "REJECTME",
                                                                .side = OrderSide::Buy,
                                                                .kind = OrderKind::Limit,
                                                                .quantity = 1,
                                                                .limit_price = 1.0});
    ASSERT_EQ(placed.outcome, SendOutcome::Accepted) << placed.text;
    auto rejection = next_event<OrderRejectionEvent>();
    ASSERT_TRUE(rejection);
    EXPECT_EQ(rejection->symbol, "REJECTME");
    EXPECT_EQ(rejection->reason, "Symbol not tradable");
    EXPECT_TRUE(has_line("[ws] ORDER REJECTED: symbol=REJECTME reason=Symbol not tradable"));
}

TEST_F(DxtradeSession, SubscriptionsBringMarketData) {
    // One quote subscription makes two requests: a PUT naming the instruments, then a marketdata
    // request adding the symbols with nothing removed.
    ASSERT_TRUE(broker_->subscribe_quotes({"AAPL", "MSFT"}));
    auto subs = server_->records_of("rest", "/api/instruments/subscribeInstrumentSymbols");
    // Exactly one instrument-subscribe record shows that request was not repeated.
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0]["method"], "PUT");
    EXPECT_EQ(subs[0]["body"], R"({"instruments":["AAPL","MSFT"]})");
    EXPECT_EQ(last_rest("/api/marketdata")["body"], R"({"symbolsToAdd":["AAPL","MSFT"],"symbolsToRemove":[]})");
    auto quote = next_event<PriceUpdateEvent>();
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->quote.symbol, "AAPL");

    // With an empty second list, AAPL is added twice, once with the ORDER and once with the
    // COMPOSITE_REGIONAL model filter, and nothing is removed.
    ASSERT_TRUE(broker_->subscribe_depth({"AAPL"}, {}));
    EXPECT_EQ(
        last_rest("/api/marketdepth")["body"],
        R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"AAPL"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"AAPL"}],"symbolsToRemove":[]})");
    auto depth = next_event<DepthUpdateEvent>();
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->symbol, "AAPL");

    // The second list goes to symbolsToRemove: AAPL is added and MSFT removed in one request.
    ASSERT_TRUE(broker_->subscribe_time_and_sales({"AAPL"}, {"MSFT"}));
    EXPECT_EQ(last_rest("/api/timeandsale")["body"], R"({"symbolsToAdd":["AAPL"],"symbolsToRemove":["MSFT"]})");
    auto tas = next_event<TimeAndSaleUpdateEvent>();
    ASSERT_TRUE(tas);
    EXPECT_EQ(tas->exchange_code, "NSDQ");
}

TEST_F(DxtradeSession, LookupsHistoryAndShortLocates) {
    // Space, '&' and '=' stay inside the single text value; the fake server finds no match for it,
    // so the result is an empty list, not an error.
    auto matches = broker_->search_symbols("A B&groupBy=X");
    ASSERT_TRUE(matches);
    EXPECT_EQ(last_rest("/api/suggest/multiasset")["query"]["text"], "A B&groupBy=X");
    EXPECT_TRUE(matches->empty());
    // The fake server answers "aa" with one match, AAPL with id "101".
    matches = broker_->search_symbols("aa");
    ASSERT_TRUE(matches);
    ASSERT_EQ(matches->size(), 1u);
    EXPECT_EQ((*matches)[0].id, std::optional<std::string>("101"));
    EXPECT_EQ((*matches)[0].name, std::optional<std::string>("AAPL"));

    auto instrument = broker_->get_instrument("MSFT");
    ASSERT_TRUE(instrument);
    EXPECT_EQ(instrument->id, std::optional<std::string>("102"));
    // Besides the symbol, the lookup sends a fixed timezoneOffset of -300 and
    // withExDividends=true, all as query strings.
    EXPECT_EQ(last_rest("/api/instruments/info")["query"],
              (json{{"symbol", "MSFT"}, {"timezoneOffset", "-300"}, {"withExDividends", "true"}}));
    // An unknown symbol comes back as an HttpError value rather than as an empty instrument.
    auto missing = broker_->get_instrument("NOPE");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, BrokerError::Kind::HttpError);

    // Millisecond timestamps: 1700086400000 - 1700000000000 = 86400000 ms, one day.
    EXPECT_TRUE(broker_->request_order_history(1700000000000, 1700086400000));
    EXPECT_EQ(last_rest("/api/orders/historyToOrders")["query"],
              (json{{"from", "1700000000000"}, {"to", "1700086400000"}}));

    ASSERT_TRUE(broker_->short_locate_issue("TSLA", 100));
    EXPECT_EQ(last_rest("/api/shortlocate/issue")["query"],
              (json{{"accountId", "P-1001"}, {"symbol", "TSLA"}, {"quantity", "100"}}));
    auto update = next_event<ShortLocateUpdateEvent>();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->request.symbol, "TSLA");
    // Accept names the id shortLocateOrderId, while decline below calls it locateId; each endpoint
    // has its own key.
    ASSERT_TRUE(broker_->short_locate_accept("77"));
    EXPECT_EQ(last_rest("/api/shortlocate/accept")["query"],
              (json{{"accountId", "P-1001"}, {"shortLocateOrderId", "77"}}));
    ASSERT_TRUE(broker_->short_locate_decline("78"));
    EXPECT_EQ(last_rest("/api/shortlocate/decline")["query"], (json{{"accountId", "P-1001"}, {"locateId", "78"}}));

    // The fake server holds no positions or orders here, so both succeed with empty lists.
    auto positions = broker_->get_positions();
    ASSERT_TRUE(positions);
    EXPECT_TRUE(positions->empty());
    auto orders = broker_->get_orders();
    ASSERT_TRUE(orders);
    EXPECT_TRUE(orders->empty());
}

TEST_F(DxtradeSession, SwitchAccountIsConfirmedOnThePushChannel) {
    // A successful switch updates the client's current account and its ACCT cookie, and the push
    // channel confirms it; the predicate skips the connect's own earlier switch.
    ASSERT_TRUE(broker_->switch_account("L-2002"));
    EXPECT_EQ(client_->current_account(), std::optional<std::string>("L-2002"));
    EXPECT_EQ(client_->cookies().at("ACCT"), "L-2002");
    auto switched = next_event<AccountSwitchedEvent>(
        [](const AccountSwitchedEvent& e) { return e.account_id == "L-2002"; });
    EXPECT_TRUE(switched);

    // Refused by the server: logged, an error, and the account stays.
    auto refused = broker_->switch_account("NOPE");
    ASSERT_FALSE(refused);
    // The refusal text names the status, the full URL with its query, and the server's message.
    EXPECT_EQ(refused.error(), BrokerError::http("HTTP 500 from " + server_->base() +
                                                 "/api/accounts/switch?accountId=NOPE: No such account: NOPE"));
    EXPECT_EQ(client_->current_account(), std::optional<std::string>("L-2002"));
    EXPECT_TRUE(has_line("[auth] switch_account got 500 for account NOPE: No such account: NOPE"));

    // Server text (here echoing the account id) reaches the line and the
    // error escaped: no second line, no terminal control.
    auto odd = broker_->switch_account("NOPE\n[auth] forged\x1b[2J");
    ASSERT_FALSE(odd);
    // The error message contains neither a newline nor ESC after escaping.
    EXPECT_EQ(odd.error().message.find_first_of("\n\x1b"), std::string::npos) << odd.error().message;
    EXPECT_TRUE(
        has_line("[auth] switch_account got 500 for account NOPE\\n[auth] forged\\u{1b}[2J: "
                 "No such account: NOPE\\n[auth] forged\\u{1b}[2J"));
    // No captured line starts with the forged text, which would have happened had the newline been
    // written as is.
    EXPECT_FALSE(has_line("[auth] forged"));

    // Orders name the account the server did switch to.
    const SendResult placed = broker_->place_order(OrderRequest{.symbol = "AAPL",
                                                                .side = OrderSide::Buy,
                                                                .kind = OrderKind::Limit,
                                                                .quantity = 1,
                                                                .limit_price = 1.0});
    ASSERT_EQ(placed.outcome, SendOutcome::Accepted) << placed.text;
    // After a refused switch, orders still name L-2002, the last account the server did switch to.
    EXPECT_EQ(json::parse(last_rest("/api/orders/single")["body"].get<std::string>())["accountId"], "L-2002");
}

TEST_F(DxtradeSession, ASwitchAnsweredWithAnErrorBodyIsRefusedAndKeepsTheAccount) {
    // This control makes the fake server answer the switch with status 200 and an error body.
    server_->control({{"switchErrorBody", true}});
    auto refused = broker_->switch_account("L-2002");
    ASSERT_FALSE(refused);
    // A 200 carrying an error body is still a refusal, with the server's message in the error.
    EXPECT_EQ(refused.error(), BrokerError::http("switch to L-2002 refused: Account switch is not permitted now"));
    EXPECT_EQ(client_->current_account(), std::optional<std::string>("P-1001"));
    // The account that orders name is unchanged as well as current_account; the order below
    // confirms it in its body.
    EXPECT_EQ(broker_->order_account(), std::optional<std::string>("P-1001"));
    // The status line is logged even though the status was 200.
    EXPECT_TRUE(has_line("[auth] switch_account got 200 for account L-2002: "));
    const SendResult placed = broker_->place_order(OrderRequest{.symbol = "AAPL",
                                                                .side = OrderSide::Buy,
                                                                .kind = OrderKind::Limit,
                                                                .quantity = 1,
                                                                .limit_price = 1.0});
    ASSERT_EQ(placed.outcome, SendOutcome::Accepted) << placed.text;
    EXPECT_EQ(json::parse(last_rest("/api/orders/single")["body"].get<std::string>())["accountId"], "P-1001");
}

TEST_F(DxtradeSession, RequestsThatChangeSomethingAreSentOnceWhenTheServerDropsThem) {
    // The server reads the request and drops the connection without an
    // answer. Each operation fails, and its request arrived exactly once, also
    // when a kept connection (from the GET before it) was there to be reused.
    // (A send whose answer never came may have been carried out: unknown.)
    auto done = [](const SendResult& r) {
        EXPECT_EQ(r.outcome, SendOutcome::Unknown) << r.text;
        return r.outcome == SendOutcome::Accepted;
    };
    struct Case {
        const char* path;
        std::function<bool()> call;
    };
    const Case cases[] = {
        {"/api/orders/single",
         [&] {
             return done(broker_->place_order(OrderRequest{.symbol = "AAPL",
                                                           .side = OrderSide::Buy,
                                                           .kind = OrderKind::Limit,
                                                           .quantity = 1,
                                                           .limit_price = 1.0}));
         }},
        {"/api/orders/cancel", [&] { return done(broker_->cancel_order("P-1001", "1")); }},
        {"/api/positions/close", [&] { return done(broker_->close_position("AAPL-POS-1", "AAPL")); }},
        {"/api/shortlocate/issue", [&] { return bool(broker_->short_locate_issue("TSLA", 100)); }},
        {"/api/shortlocate/accept", [&] { return bool(broker_->short_locate_accept("77")); }},
        {"/api/shortlocate/decline", [&] { return bool(broker_->short_locate_decline("78")); }},
        {"/api/accounts/switch", [&] { return bool(broker_->switch_account("L-2002")); }},
    };
    for (const auto& c : cases) {
        // The server is told to drop the current case's path after reading the request.
        server_->control({{"drop", {c.path}}});
        const auto before = server_->records_of("rest", c.path).size();
        // The search first leaves a kept connection that the dropped request can reuse.
        ASSERT_TRUE(broker_->search_symbols("AA")) << c.path;
        EXPECT_FALSE(c.call()) << c.path;
        // Exactly one new record: the request was not retried, neither on the reused connection
        // nor on a fresh one.
        EXPECT_EQ(server_->records_of("rest", c.path).size(), before + 1) << c.path;
    }
    // The refused switch kept the account that orders name.
    EXPECT_EQ(client_->current_account(), std::optional<std::string>("P-1001"));
}

TEST_F(DxtradeSession, ARefusedPrecheckIsReportedAndTheOrderStillGoesOnce) {
    const std::string precheck = "/api/prospectiveMetrics/orders/single";
    // The pre-check answers 403 while the order endpoint still works normally.
    server_->control({{"refuse", {{precheck, 403}}}});
    auto answer = broker_->place_order(OrderRequest{.symbol = "AAPL",
                                                    .side = OrderSide::Buy,
                                                    .kind = OrderKind::Limit,
                                                    .quantity = 1,
                                                    .limit_price = 1.0});
    ASSERT_EQ(answer.outcome, SendOutcome::Accepted) << answer.text;
    // One record each: the failing pre-check is not retried, and the order goes out exactly once.
    EXPECT_EQ(server_->records_of("rest", precheck).size(), 1u);
    EXPECT_EQ(server_->records_of("rest", "/api/orders/single").size(), 1u);
    EXPECT_TRUE(has_line("[order] pre-check failed (continuing): HTTP status 403 for url (" + server_->base() +
                         precheck + ")"));
    // Neither the pre-check success line nor a response line is written when the pre-check fails.
    EXPECT_FALSE(has_line("[order] pre-check: "));
    EXPECT_FALSE(has_line("[order] pre-check response: "));
}

TEST_F(DxtradeSession, RequestLinesAreWrittenOnlyWithDebugOn) {
    for (bool debug : {false, true}) {
        // A local capture with debug off and then on; the expected lines must appear exactly when
        // debug is true.
        vossmark_test::DiagCapture lines(debug);
        ASSERT_TRUE(broker_->request_order_history(1700000000000, 1700086400000));
        ASSERT_TRUE(broker_->short_locate_issue("TSLA", 100));
        ASSERT_TRUE(broker_->short_locate_accept("77"));
        ASSERT_TRUE(broker_->short_locate_decline("78"));
        ASSERT_TRUE(broker_->subscribe_quotes({"AAPL"}));
        const std::string base = server_->base();
        for (const std::string& line :
             {"[orders] POST " + base + "/api/orders/historyToOrders?from=1700000000000&to=1700086400000",
              std::string("[orders] historyToOrders request accepted"),
              "[sls] POST " + base + "/api/shortlocate/issue?accountId=P-1001&symbol=TSLA&quantity=100",
              std::string("[sls] issue response: {\"requestId\":\"SL-"),
              "[sls] POST " + base + "/api/shortlocate/accept?accountId=P-1001&shortLocateOrderId=77 (accept)",
              "[sls] POST " + base + "/api/shortlocate/decline?accountId=P-1001&locateId=78 (decline)",
              "[instruments] PUT " + base + "/api/instruments/subscribeInstrumentSymbols body=",
              "[quotes] PUT " + base + "/api/marketdata body="}) {
            // Comparing with debug checks both ways at once: missing when off, present when on.
            EXPECT_EQ(lines.has_prefix(line), debug) << line;
        }
    }
}

TEST_F(DxtradeSession, DroppingTheReceiverEndsTheReaderAndClosesTheChannel) {
    // Releasing the receiver is what lets the reader finish; TearDown afterwards still assigns a
    // fresh receiver and joins.
    events_.release();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Polls every 100 ms for up to 3 s until the server has recorded a close of the push channel.
    while (server_->records_of("ws-close").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    auto closes = server_->records_of("ws-close");
    // Exactly one close: the channel is closed once, not once per retry.
    ASSERT_EQ(closes.size(), 1u);
    // Closed with a close request that carries no status code.
    EXPECT_EQ(closes[0]["code"], 1005);
}

TEST(DxtradeUnreachable, OperationsAgainstAGoneServer) {
    // A client whose server is gone: failures come back as values.
    auto agent = std::make_shared<HttpAgent>();
    DxTradeClient client("http://127.0.0.1:9", "t", "id", std::nullopt, agent, {}, std::nullopt);
    auto history = client.request_order_history(0, 1);
    ASSERT_FALSE(history);
    EXPECT_EQ(history.error().kind, BrokerError::Kind::HttpError);
    auto quotes = client.subscribe_quotes({"AAPL"});
    ASSERT_FALSE(quotes);
    EXPECT_EQ(quotes.error().kind, BrokerError::Kind::HttpError);
    auto issue = client.short_locate_issue("TSLA", 1);
    ASSERT_FALSE(issue);
    // The short locate failure is wrapped with its own prefix rather than only reported as an
    // HttpError kind.
    EXPECT_EQ(issue.error().message.rfind("Short locate issue failed: ", 0), 0u);
    auto sw = client.switch_account("A1");
    ASSERT_FALSE(sw);
    EXPECT_EQ(sw.error().kind, BrokerError::Kind::HttpError);
    // The failed switch leaves the client with no current account at all.
    EXPECT_EQ(client.current_account(), std::nullopt);
    // Nothing listens there: nothing was sent.
    auto order = client.place_order(
        OrderRequest{.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = 1});
    // The connection was refused before any byte went out, so the order is NotSent, not Unknown.
    EXPECT_EQ(order.outcome, SendOutcome::NotSent) << order.text;
    EXPECT_EQ(order.text.rfind("HTTP error: ", 0), 0u) << order.text;
}

TEST(DxtradeUnreadableAnswers, BodiesThatCannotBeReadOrAreTooDeep) {
    // Answers that arrive but whose body is cut off: the sends may have been
    // carried out (unknown, with the read error), the look-ups fail with
    // IoError; the pre-check reports its failure and the order is still
    // posted.
    vossmark_test::DiagCapture diag;
    // A second fake server, plain and per test, whose /__test/ prefixes choose how it answers.
    FakeServer server({});
    auto agent = std::make_shared<HttpAgent>();
    // Every request of this client goes under /__test/broken, where the answers arrive with
    // cut-off bodies.
    DxTradeClient broken(server.base() + "/__test/broken", "t", "id", std::nullopt, agent, {}, "A1");
    auto order = broken.place_order(
        OrderRequest{.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = 1});
    EXPECT_EQ(order.outcome, SendOutcome::Unknown);
    EXPECT_EQ(order.text.rfind("IO error: ", 0), 0u) << order.text;
    // take() returns the lines captured so far, searched below for exact and prefix matches.
    const std::vector<std::string> lines = diag.take();
    EXPECT_NE(
        std::find_if(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.starts_with("[order] pre-check failed (continuing): "); }),
        lines.end());
    // The order POST is still logged, and made, after the pre-check failed.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[order] POST " + server.base() + "/__test/broken/api/orders/single (order)"),
              lines.end());
    // Both sends end Unknown with the read error as text.
    for (const SendResult& r : {broken.cancel_order("A1", "1"), broken.close_position("P1", "AAPL")}) {
        EXPECT_EQ(r.outcome, SendOutcome::Unknown);
        EXPECT_EQ(r.text.rfind("IO error: ", 0), 0u) << r.text;
    }
    auto search = broken.search_symbols("AA");
    ASSERT_FALSE(search);
    EXPECT_EQ(search.error().kind, BrokerError::Kind::IoError);
    auto instrument = broken.get_instrument("AAPL");
    ASSERT_FALSE(instrument);
    EXPECT_EQ(instrument.error().kind, BrokerError::Kind::IoError);

    // An error status with a cut-off body: HttpError with an empty body text.
    DxTradeClient refused(server.base() + "/__test/broken-400", "t", "id", std::nullopt, agent, {}, "A1");
    // The refusal text ends in ": " followed by nothing, since no body text could be read.
    EXPECT_EQ(refused.cancel_order("A1", "1"),
              SendResult::refused("HTTP error: HTTP 400 from " + server.base() +
                                  "/__test/broken-400/api/orders/cancel?accountId=A1&orderChainId=1: "));

    // A JSON answer nested 100000 levels deep is refused, not followed down.
    DxTradeClient deep(server.base() + "/__test/deep", "t", "id", std::nullopt, agent, {}, "A1");
    auto deep_instrument = deep.get_instrument("AAPL");
    ASSERT_FALSE(deep_instrument);
    // The parser stops at its depth limit and reports an IoError instead of descending.
    EXPECT_EQ(deep_instrument.error(), BrokerError::io("recursion limit exceeded"));
    auto deep_search = deep.search_symbols("AA");
    ASSERT_FALSE(deep_search);
    EXPECT_EQ(deep_search.error().kind, BrokerError::Kind::IoError);
    auto deep_order = deep.place_order(
        OrderRequest{.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = 1});
    // The order answer is not parsed for this result: the send is Accepted with the raw text kept,
    // 100000 * 6 + 1 = 600001 characters, and no order id is read from it.
    ASSERT_EQ(deep_order.outcome, SendOutcome::Accepted);
    EXPECT_EQ(deep_order.text.size(), 100000u * 6 + 1);
    EXPECT_EQ(deep_order.order_id, std::nullopt);
}

namespace {

// A limit buy of 1 AAPL at 1.0, used by each order command below.
const OrderRequest kLimitOrder{
    .symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Limit, .quantity = 1, .limit_price = 1.0};

// The commands that change something, each with the path it posts to, and
// the text of the failure it ends with (none on success).
struct Command {
    const char* name;
    const char* path;
    // Each command is wrapped so that Expected results and SendResults report failure the same
    // way.
    std::function<std::optional<std::string>()> call;
};

// For Expected-like results: nullopt when a value is held, otherwise the error as
// display_broker_error renders it.
template <class R>
std::optional<std::string> error_of(R result) {
    if (result) return std::nullopt;
    return display_broker_error(result.error());
}

// A send that did not end taken is, in these tests, one that may have been
// carried out: it went out, and what came back was not the server's answer.
std::optional<std::string> error_of(const SendResult& result) {
    if (result.outcome == SendOutcome::Accepted) return std::nullopt;
    // Any failed send other than Unknown, such as Refused or NotSent, fails the test here while
    // its text is still returned.
    EXPECT_EQ(result.outcome, SendOutcome::Unknown) << result.text;
    return result.text;
}

// Each lambda captures a copy of the handle, so the commands keep the broker alive for as long as
// they exist.
std::vector<Command> commands(BrokerHandle broker) {
    return {
        {"order", "/api/orders/single", [broker] { return error_of(broker->place_order(kLimitOrder)); }},
        {"cancel", "/api/orders/cancel", [broker] { return error_of(broker->cancel_order("P-1001", "5000")); }},
        {"close", "/api/positions/close", [broker] { return error_of(broker->close_position("AAPL-POS-1", "AAPL")); }},
        {"switch", "/api/accounts/switch", [broker] { return error_of(broker->switch_account("L-2002")); }},
    };
}

}  // namespace

// Each command path is redirected with 307 and with 308 to the same path on a TLS and on a plain
// foreign server; each command must fail without reaching that host.
TEST_F(DxtradeSession, CommandsRedirectedElsewhereReachNoOtherHostAndFail) {
    FakeServer elsewhere_tls({}, /*tls=*/true);
    FakeServer elsewhere_plain({});
    // A snapshot of the cookie jar, compared at the end to show that no redirect answer changed
    // it.
    const auto jar_before = client_->cookies();
    for (const FakeServer* elsewhere : {&elsewhere_tls, &elsewhere_plain}) {
        for (int status : {307, 308}) {
            json redirect = json::object();
            for (const auto& c : commands(broker_)) {
                // One redirect entry per command path, all installed before any command runs.
                redirect[c.path] = {{"status", status}, {"location", elsewhere->base() + c.path}};
            }
            server_->control({{"redirect", redirect}});
            for (const auto& c : commands(broker_)) {
                SCOPED_TRACE(elsewhere->base() + " " + std::to_string(status) + " " + c.name);
                auto error = c.call();
                ASSERT_TRUE(error);
                // The error names the status and the Location target; the redirect is reported
                // rather than followed.
                EXPECT_EQ(*error, "HTTP error: Session expired or unexpected answer: HTTP " + std::to_string(status) +
                                      " to " + elsewhere->base() + c.path);
            }
            // A pre-check so answered stops its order before it is sent.
            const std::string precheck = "/api/prospectiveMetrics/orders/single";
            server_->control(
                {{"redirect", {{precheck, {{"status", status}, {"location", elsewhere->base() + precheck}}}}}});
            const auto orders_before = server_->records_of("rest", "/api/orders/single").size();
            const SendResult placed = broker_->place_order(kLimitOrder);
            // A redirected pre-check stops the order: NotSent, and no new order record.
            EXPECT_EQ(placed.outcome, SendOutcome::NotSent) << placed.text;
            EXPECT_EQ(server_->records_of("rest", "/api/orders/single").size(), orders_before);
            // Checked after each round, so the foreign server stays untouched across every server
            // and status pair.
            EXPECT_TRUE(elsewhere->records().empty()) << elsewhere->records().dump();
        }
    }
    // Nothing of those answers went into the session.
    EXPECT_EQ(client_->cookies(), jar_before);
    // The redirected switch left the account unchanged.
    EXPECT_EQ(client_->current_account(), std::optional<std::string>("P-1001"));
}

TEST_F(DxtradeSession, ADeadSessionIsAnErrorNeverASuccess) {
    // The session has expired: every command is answered with a redirect to
    // the login page, or with the login page itself. A send may have been
    // carried out before the session died (unknown); the others fail.
    const auto jar_before = client_->cookies();
    auto all = commands(broker_);
    // The three short-locate commands join the four from commands(), capturing this to reach
    // broker_.
    all.push_back({"short locate issue", "/api/shortlocate/issue",
                   [this] { return error_of(broker_->short_locate_issue("TSLA", 100)); }});
    all.push_back({"short locate accept", "/api/shortlocate/accept",
                   [this] { return error_of(broker_->short_locate_accept("77")); }});
    all.push_back({"short locate decline", "/api/shortlocate/decline",
                   [this] { return error_of(broker_->short_locate_decline("78")); }});
    json paths = json::array();
    json to_login = json::object();
    for (const auto& c : all) {
        // All paths go into one array for the login-page case, and each gets a 302 to "/" for the
        // redirect case.
        paths.push_back(c.path);
        to_login[c.path] = {{"status", 302}, {"location", "/"}};
    }
    struct Case {
        const char* name;
        json controls;
        std::string error;
    };
    // Two ways a dead session answers: a 302 to "/" with no login page served, or no redirect and
    // the login page returned with status 200 on every command path.
    const Case cases[] = {
        {"302 to the login page",
         {{"redirect", to_login}, {"loginPageAt", json::array()}},
         "Session expired or unexpected answer: HTTP 302 to /"},
        {"200 with the login page",
         {{"redirect", json::object()}, {"loginPageAt", paths}},
         "Session expired or unexpected answer: HTTP 200, a web page: <!DOCTYPE html><html><head><title>DXtrade"},
    };
    for (const auto& k : cases) {
        server_->control(k.controls);
        for (const auto& c : all) {
            SCOPED_TRACE(std::string(k.name) + " " + c.name);
            auto error = c.call();
            ASSERT_TRUE(error);
            // Each failure starts with "HTTP error: " and contains the case's text, from Unknown
            // sends and failed look-ups alike.
            EXPECT_EQ(error->rfind("HTTP error: ", 0), 0u) << *error;
            EXPECT_NE(error->find(k.error), std::string::npos) << *error;
            // The page text quoted in the error contains no newline.
            EXPECT_EQ(error->find('\n'), std::string::npos);
        }
    }
    // Neither kind of answer changed the cookie jar or the account.
    EXPECT_EQ(client_->cookies(), jar_before);
    EXPECT_EQ(client_->current_account(), std::optional<std::string>("P-1001"));
}

TEST(DxtradeUnreachable, AQuoteSubscriptionToASilentServerReturnsWithinAFewSeconds) {
    // The server accepts and never answers; the agent's own bound is 30 s.
    FakeServer server({"--mode", "never-answer"});
    DxTradeClient client(server.base(), "t", "id", std::nullopt, std::make_shared<HttpAgent>(), {}, "A1");
    const auto start = std::chrono::steady_clock::now();
    auto quotes = client.subscribe_quotes({"AAPL"});
    // Measured before the result is checked, so a slow return fails the test even though the call
    // does fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    ASSERT_FALSE(quotes);  // unanswered: no quotes, and the caller is told
    // An unanswered subscription reports an HttpError rather than an empty success.
    EXPECT_EQ(quotes.error().kind, BrokerError::Kind::HttpError);
}
