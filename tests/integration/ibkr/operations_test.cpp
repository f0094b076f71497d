// The IBKR broker operations against the fake TWS gateway with the workers
// running: orders placed and followed on the event stream, cancels (confirmed,
// refused, unknown), account switch, refreshes, symbol search, contract
// lookup, and disconnect ending the workers.

#include <gtest/gtest.h>

#include <thread>

#include "fake_gateway.hpp"
#include "ibkr/workers.hpp"
#include "support/refused_orders.hpp"

namespace {

using namespace vossmark;
using namespace vossmark::ibkr;
using namespace ibkrtest;

// A buy far below the market, good till cancelled: it rests until cancelled.
const OrderRequest kRestingBuy{.symbol = "AAPL",
                               .side = OrderSide::Buy,
                               .kind = OrderKind::Limit,
                               .quantity = 5,
                               .limit_price = 1.0,
                               .time_in_force = TimeInForce::Gtc};

IbkrTimings fast_timings() {
    IbkrTimings t = test_timings();
    t.poll_step = 50ms;
    return t;
}

// The id TWS's order got: the one the placed result names, as its text does.
int order_number(const SendResult& placed) {
    EXPECT_EQ(placed.outcome, SendOutcome::Accepted) << placed.text;
    if (!placed.order_id) return -1;
    EXPECT_EQ(placed.text, "Order " + *placed.order_id + " sent");
    return std::stoi(*placed.order_id);
}

// The fields of the PLACE_ORDER the gateway received for an order id
// (server version 176: no version field).
std::vector<std::string> place_order_fields(const FakeGateway& gw, int id) {
    for (auto& m : gw.received(3))
        if (m.size() > 23 && m[1] == std::to_string(id)) return m;
    return {};
}

class IbkrOps : public ::testing::Test {
protected:
    void SetUp() override { s = Session::open(config_for(gw), fast_timings()); }
    void TearDown() override { s.broker->disconnect(); }

    // The ORDERS events for one order id until one carries `status`.
    std::vector<Order> follow(int id, const std::string& status, std::chrono::milliseconds bound = 5s) {
        std::vector<Order> out;
        s.events->wait(
            [&](const BrokerEvent& e) {
                auto* o = std::get_if<OrdersEvent>(&e);
                if (!o) return false;
                EXPECT_EQ(o->orders.size(), 1u);
                EXPECT_EQ(o->account_id, s.broker->current_account());
                if (o->orders.empty() || o->orders[0].order_id != std::to_string(id)) return false;
                out.push_back(o->orders[0]);
                return o->orders[0].status == status;
            },
            bound);
        return out;
    }

    FakeGateway gw{{"--fill-delay", "100"}};
    Session s;
};

TEST_F(IbkrOps, MarketOrderIsSubmittedAndFollowedUntilFilled) {
    auto r = s.broker->place_order(OrderRequest{.symbol = "AAPL",
                                                .side = OrderSide::Buy,
                                                .kind = OrderKind::Market,
                                                .quantity = 10,
                                                .limit_price = 123.0,
                                                .stop_price = 5.0,
                                                .position_effect = PositionEffect::Opening,
                                                .instrument_id = "x"});
    const int id = order_number(r);
    ASSERT_GE(id, 0);

    auto updates = follow(id, "FILLED");
    ASSERT_FALSE(updates.empty());
    const Order& last = updates.back();
    EXPECT_EQ(last.status, "FILLED");
    EXPECT_EQ(last.filled_quantity, 10.0);
    EXPECT_EQ(last.remaining_quantity, 0.0);
    EXPECT_TRUE(last.average_price && *last.average_price > 0);
    EXPECT_EQ(last.type, "MARKET");
    EXPECT_EQ(last.account, kPaper);
    EXPECT_EQ(updates.front().status, "PENDING");
    EXPECT_TRUE(std::any_of(updates.begin(), updates.end(), [](const Order& o) { return o.status == "WORKING"; }));

    auto f = place_order_fields(gw, id);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f[3], "AAPL");
    EXPECT_EQ(f[4], "STK");
    EXPECT_EQ(f[9], "SMART");
    EXPECT_EQ(f[11], "USD");
    EXPECT_EQ(f[16], "BUY");
    EXPECT_EQ(f[17], "10");
    EXPECT_EQ(f[18], "MKT");
    EXPECT_EQ(f[19], "");  // the limit price passed with MARKET is not sent
    EXPECT_EQ(f[20], "");  // nor the stop price
    EXPECT_EQ(f[21], "DAY");
    EXPECT_EQ(f[23], kPaper);
}

// An order the one order rule refuses is not sent: TWS gets no PLACE_ORDER.
TEST_F(IbkrOps, OrdersTheOrderRuleRefusesAreNotSent) {
    vossmark_test::expect_refused_orders_not_sent(*s.broker);
    // An order sent after them is the first the gateway receives.
    const int id = order_number(s.broker->place_order(kRestingBuy));
    ASSERT_TRUE(wait_for([&] { return !place_order_fields(gw, id).empty(); }, 2s));
    EXPECT_EQ(gw.received(3).size(), 1u);
}

// TWS answers an order only with a notice that refuses it: the order is shown
// rejected, with TWS's reason, as it was placed.
TEST_F(IbkrOps, OrderRefusedByTwsIsShownRejected) {
    DiagCapture diag;
    auto r = s.broker->place_order(OrderRequest{.symbol = "REJECT",
                                                .side = OrderSide::Buy,
                                                .kind = OrderKind::Limit,
                                                .quantity = 5,
                                                .limit_price = 10.25,
                                                .time_in_force = TimeInForce::Gtc});
    const int id = order_number(r);  // sent; TWS refuses it afterwards
    ASSERT_GE(id, 0);
    auto updates = follow(id, "REJECTED", 3s);
    ASSERT_EQ(updates.size(), 1u);
    const Order& o = updates[0];
    EXPECT_EQ(o.status, "REJECTED");
    EXPECT_EQ(o.reject_reason, "The contract is not available for trading.");
    EXPECT_EQ(o.instrument, "REJECT");
    EXPECT_EQ(o.side, "BUY");
    EXPECT_EQ(o.type, "LIMIT");
    EXPECT_EQ(o.tif, "GTC");
    EXPECT_EQ(o.quantity, 5.0);
    EXPECT_EQ(o.limit_price, 10.25);
    EXPECT_EQ(o.account, kPaper);
    EXPECT_EQ(diag.count(fmt::format("[ibkr] order {} (REJECT) rejected by TWS, code 201: Order rejected - "
                                     "reason:The contract is not available for trading.",
                                     id)),
              1);
}

// TWS first reports the order it will not trade Inactive, then refuses it
// with the notice 201: the order turns REJECTED at once, and the notice gives
// it TWS's reason.
TEST(IbkrRefusal, InactiveThenRefusedOrderTakesTheReason) {
    FakeGateway gw({"--quirk", "inactive-before-refusal"});
    Session s = Session::open(config_for(gw), fast_timings());
    auto r = s.broker->place_order(OrderRequest{.symbol = "REJECT",
                                                .side = OrderSide::Buy,
                                                .kind = OrderKind::Limit,
                                                .quantity = 5,
                                                .limit_price = 1.0});
    const std::string id = std::to_string(order_number(r));
    std::vector<Order> updates;
    s.events->wait(
        [&](const BrokerEvent& e) {
            auto* o = std::get_if<OrdersEvent>(&e);
            if (!o || o->orders.size() != 1 || o->orders[0].order_id != id) return false;
            updates.push_back(o->orders[0]);
            return o->orders[0].reject_reason.has_value();
        },
        5s);
    // The OPEN_ORDER and the ORDER_STATUS "Inactive", then the notice.
    ASSERT_EQ(updates.size(), 3u);
    for (const Order& o : updates) EXPECT_EQ(o.status, "REJECTED");
    EXPECT_FALSE(updates[0].reject_reason);
    EXPECT_FALSE(updates[1].reject_reason);
    EXPECT_EQ(updates[2].reject_reason, "The contract is not available for trading.");
    EXPECT_EQ(updates[2].instrument, "REJECT");
    EXPECT_EQ(updates[2].limit_price, 1.0);
    s.broker->disconnect();
}

// TWS's notices about an order are read whatever follows them: a refusal
// carrying one field more than this client reads (as newer servers send)
// rejects the order as one without it does, with a debug line; a cancel
// notice (202) alone, no status after it, ends a working order CANCELLED
// with its reason.
TEST(IbkrNotices, RefusalsAndCancelsAreReadWhateverFollowsThem) {
    struct Case {
        std::vector<std::string> gateway;
        const char* symbol;
        const char* status;
        const char* reason;
        bool unread_field;
    };
    const char* const kNotTradable = "The contract is not available for trading.";
    const Case cases[] = {
        {{"--quirk", "refusal-extra-field"}, "REJECT", "REJECTED", kNotTradable, true},
        // Without the advanced-reject field (below version 166) the extra one comes right after the text.
        {{"--quirk", "refusal-extra-field", "--server-version", "150"}, "REJECT", "REJECTED", kNotTradable, true},
        {{"--quirk", "cancelled-by-notice"}, "AAPL", "CANCELLED", "The exchange cancelled the order.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.gateway));
        std::vector<std::string> args = c.gateway;
        args.insert(args.end(), {"--fill-delay", "50"});
        FakeGateway gw(args);
        DiagCapture diag(true);
        Session s = Session::open(config_for(gw), fast_timings());
        OrderRequest request = kRestingBuy;
        request.symbol = c.symbol;
        const std::string id = std::to_string(order_number(s.broker->place_order(request)));
        auto shown = s.events->wait_for_kind<OrdersEvent>(3s, [&](const OrdersEvent& e) {
            return e.orders.size() == 1 && e.orders[0].order_id == id && e.orders[0].status == c.status;
        });
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->orders[0].reject_reason, c.reason);
        EXPECT_EQ(shown->orders[0].final_status, true);
        EXPECT_EQ(shown->orders[0].instrument, c.symbol);
        EXPECT_EQ(diag.count("[ibkr] TWS notice 201 for id " + id +
                             " carried 1 field past those this client reads; it was read without them"),
                  c.unread_field ? 1 : 0)
            << ::testing::PrintToString(diag.lines());
        s.broker->disconnect();
    }
}

// The side, type and time in force reach TWS as its own texts.
TEST_F(IbkrOps, SideTypeAndTimeInForceTexts) {
    struct Case {
        OrderSide side;
        OrderKind type;
        std::optional<double> limit;
        TimeInForce tif;
        const char* action;
        const char* ib_type;
        const char* lmt;
        const char* ib_tif;
        double quantity = 3;
        const char* ib_quantity = "3";
    };
    const OrderSide buy = OrderSide::Buy, sell = OrderSide::Sell;
    const OrderKind limit = OrderKind::Limit, market = OrderKind::Market;
    const TimeInForce day = TimeInForce::Day, gtc = TimeInForce::Gtc;
    const Case cases[] = {
        {buy, limit, 1.5, gtc, "BUY", "LMT", "1.5", "GTC"},
        {sell, limit, 999, day, "SELL", "LMT", "999", "DAY"},
        {sell, market, std::nullopt, gtc, "SELL", "MKT", "", "GTC"},
        {buy, market, std::nullopt, day, "BUY", "MKT", "", "DAY", 2.5, "2.5"},  // a fractional quantity
    };
    int previous = -1;
    for (const auto& c : cases) {
        auto r = s.broker->place_order(OrderRequest{.symbol = "MSFT",
                                                    .side = c.side,
                                                    .kind = c.type,
                                                    .quantity = c.quantity,
                                                    .limit_price = c.limit,
                                                    .time_in_force = c.tif});
        const int id = order_number(r);
        ASSERT_GE(id, 0);
        if (previous >= 0) {
            EXPECT_EQ(id, previous + 1);  // consecutive ids from the client's counter
        }
        previous = id;
        ASSERT_TRUE(wait_for([&] { return !place_order_fields(gw, id).empty(); }, 2s));
        auto f = place_order_fields(gw, id);
        EXPECT_EQ(f[16], c.action) << c.action;
        EXPECT_EQ(f[18], c.ib_type) << c.ib_type;
        EXPECT_EQ(f[19], c.lmt) << c.ib_type;
        EXPECT_EQ(f[21], c.ib_tif) << c.ib_tif;
        EXPECT_EQ(f[17], c.ib_quantity) << c.quantity;
    }
}

TEST_F(IbkrOps, CancelConfirmedRefusedAndUnknown) {
    const int id = order_number(s.broker->place_order(kRestingBuy));
    ASSERT_GE(id, 0);
    ASSERT_FALSE(follow(id, "WORKING").empty());

    auto started = std::chrono::steady_clock::now();
    auto cancelled = s.broker->cancel_order("ignored", "+" + std::to_string(id));
    EXPECT_EQ(cancelled, SendResult::accepted("Order " + std::to_string(id) + " cancelled"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    auto cancel_msgs = gw.received(4);
    ASSERT_EQ(cancel_msgs.size(), 1u);
    EXPECT_EQ(cancel_msgs[0][2], std::to_string(id));
    EXPECT_FALSE(follow(id, "CANCELLED").empty());

    // TWS answers these cancels with an error only: the wait ends at it, and
    // the cancel is refused, not done.
    struct Case {
        std::string id;
        std::string error;
    };
    const Case cases[] = {
        {std::to_string(id), "Failed to cancel order: OrderId " + std::to_string(id) +
                                 " that needs to be cancelled cannot be cancelled, state: Cancelled."},
        {"99999", "Failed to cancel order: OrderId 99999 that needs to be cancelled is not found."},
        // A negative id is an order id too (orders made in TWS itself have them).
        {"-5", "Failed to cancel order: OrderId -5 that needs to be cancelled is not found."},
    };
    for (const auto& c : cases) {
        started = std::chrono::steady_clock::now();
        EXPECT_EQ(s.broker->cancel_order("", c.id), SendResult::refused(c.error));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms) << c.id;
    }

    EXPECT_EQ(s.broker->cancel_order("", "12a"), SendResult::not_sent("Invalid order ID: 12a"));
    EXPECT_EQ(gw.received(4).size(), 4u);  // nothing sent for the invalid id
}

// What TWS answers a cancel decides its outcome: a warning addressed to the
// order keeps the wait going until the Cancelled status; a connection that
// closes before any confirmation leaves it unknown, not done.
TEST(IbkrCancel, OutcomeFollowsWhatTwsAnswers) {
    const char* const cancelled = "Order {} cancelled";
    struct Case {
        std::vector<std::string> gateway;
        SendOutcome outcome;
        const char* text;  // "{}" stands for the order id
    };
    const Case cases[] = {
        {{"--mode", "warn"}, SendOutcome::Accepted, cancelled},
        {{"--mode", "close-on-cancel"},
         SendOutcome::Unknown,
         "the connection to TWS ended before TWS confirmed the cancel of order {}"},
        // A refused cancel is refused with TWS's text, at once (the cancel
        // bound of these tests is 2 s; the test's own wait is the same).
        {{"--quirk", "refuse-cancel"}, SendOutcome::Refused, "Failed to cancel order: This order cannot be cancelled."},
        {{"--quirk", "cancel-not-cancellable"},
         SendOutcome::Refused,
         "Failed to cancel order: Cancel attempted when order is not in a cancellable state."},
        // Each of these confirms the cancel: the status ApiCancelled alone, the
        // notice 202 alone, and a warning (2100–2199) before the outcome.
        {{"--quirk", "cancel-api-status"}, SendOutcome::Accepted, cancelled},
        {{"--quirk", "cancel-notice-only"}, SendOutcome::Accepted, cancelled},
        {{"--quirk", "cancel-warning"}, SendOutcome::Accepted, cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gateway.back());
        std::vector<std::string> args = c.gateway;
        args.insert(args.end(), {"--fill-delay", "50"});
        FakeGateway gw(args);
        Session s = Session::open(config_for(gw), fast_timings());
        const std::string id = std::to_string(order_number(s.broker->place_order(kRestingBuy)));
        ASSERT_TRUE(s.events->wait_for_kind<OrdersEvent>(3s, [&](const OrdersEvent& e) {
            return e.orders.size() == 1 && e.orders[0].order_id == id && e.orders[0].status == "WORKING";
        }));
        const SendResult r = s.broker->cancel_order("", id);
        EXPECT_EQ(r, (SendResult{c.outcome, fmt::format(fmt::runtime(c.text), id), std::nullopt}));
        s.broker->disconnect();
    }
}

// An order that was open before the connect (known from the open-orders
// snapshot, never reported on the stream since) shows what TWS does with it.
TEST_F(IbkrOps, AnOrderOpenAtConnectShowsItsCancel) {
    ASSERT_TRUE(std::any_of(s.state.orders.begin(), s.state.orders.end(),
                            [](const Order& o) { return o.order_id == "101" && o.status == "WORKING"; }));
    EXPECT_EQ(s.broker->cancel_order("", "101"), SendResult::accepted("Order 101 cancelled"));
    auto updates = follow(101, "CANCELLED", 3s);
    ASSERT_FALSE(updates.empty());
    const Order& o = updates.back();
    EXPECT_EQ(o.status, "CANCELLED");
    EXPECT_EQ(o.instrument, "AAPL");
    EXPECT_EQ(o.limit_price, 150.0);
    EXPECT_EQ(o.account, kPaper);
}

// Orders first seen in a refresh's open-orders snapshot are kept as TWS
// reported them, as those of the connect's snapshot are: an order stream that
// did not read their OPEN_ORDER (subscribed after the snapshot, as the
// connect's stream is) shows their later reports, which for a cancel are
// ORDER_STATUS alone. Here the broker took no snapshot before the refresh, so
// the refresh is the first to report them; an order of the other account in
// the same answer is kept too.
TEST(IbkrRefresh, OrdersFirstSeenInARefreshTakeTheirLaterReports) {
    FakeGateway gw({"--fill-delay", "50"});
    auto connected = tws::Client::connect(gw.address(), 7);
    ASSERT_TRUE(connected) << connected.error().message;
    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    auto broker = std::make_shared<IbkrBroker>(shutdown, std::move(*connected), kLive, fast_timings());
    auto refreshed = broker->get_orders();
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    ASSERT_EQ(refreshed->size(), 1u);
    EXPECT_EQ((*refreshed)[0].order_id, "103");

    auto updates = (*broker->get_client())->subscribe_order_updates();
    ASSERT_TRUE(updates) << updates.error().message;
    auto [tx, rx] = make_channel<BrokerEvent>();
    Events events(std::move(rx));
    std::thread stream([&broker, &shutdown, u = std::move(*updates), tx = std::move(tx)]() mutable {
        run_order_stream(std::move(u), broker, tx, shutdown);
    });

    struct Case {
        const char* id;
        const char* instrument;
        const char* account;
    };
    auto cancel_and_follow = [&](const Case& c) {
        SCOPED_TRACE(c.id);
        const SendResult r = broker->cancel_order("", c.id);
        ASSERT_EQ(r.outcome, SendOutcome::Accepted) << r.text;
        auto shown = events.wait_for_kind<OrdersEvent>(3s, [&](const OrdersEvent& e) {
            return e.orders.size() == 1 && e.orders[0].order_id == c.id && e.orders[0].status == "CANCELLED";
        });
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->account_id, c.account);
        EXPECT_EQ(shown->orders[0].instrument, c.instrument);
        EXPECT_EQ(shown->orders[0].account, c.account);
    };
    for (const Case& c : {Case{"103", "TSLA", kLive}, Case{"101", "AAPL", kPaper}}) cancel_and_follow(c);
    shutdown->store(true);
    stream.join();
    broker->disconnect();
}

// An informational notice addressed to a working order leaves it working (its
// line is written), and the order can still be cancelled.
TEST(IbkrNotices, OnlyARefusalRejectsAnOrder) {
    FakeGateway gw({"--quirk", "tif-preset-notice", "--fill-delay", "50"});
    DiagCapture diag;
    Session s = Session::open(config_for(gw), fast_timings());
    const std::string id = std::to_string(order_number(s.broker->place_order(kRestingBuy)));
    auto statuses = [&] {
        std::vector<std::string> out;
        for (const auto& e : s.events->seen())
            if (auto* o = std::get_if<OrdersEvent>(&e); o && o->orders.size() == 1 && o->orders[0].order_id == id)
                out.push_back(o->orders[0].status.value_or(""));
        return out;
    };
    ASSERT_TRUE(s.events->wait_for_kind<OrdersEvent>(3s, [&](const OrdersEvent& e) {
        return e.orders.size() == 1 && e.orders[0].order_id == id && e.orders[0].status == "WORKING";
    })) << ::testing::PrintToString(statuses());
    EXPECT_TRUE(wait_for(
        [&] {
            return diag.count("[ibkr] TWS notice 10349 for order " + id +
                              ": Order TIF was set to DAY based on order preset.") == 1;
        },
        2s))
        << ::testing::PrintToString(diag.lines());

    EXPECT_EQ(s.broker->cancel_order("", id).outcome, SendOutcome::Accepted);
    ASSERT_TRUE(s.events->wait_for_kind<OrdersEvent>(3s, [&](const OrdersEvent& e) {
        return e.orders.size() == 1 && e.orders[0].order_id == id && e.orders[0].status == "CANCELLED";
    }));
    for (const auto& status : statuses()) EXPECT_NE(status, "REJECTED");
    s.broker->disconnect();
}

// TWS's next valid id decides the order ids: an id that is negative, or that
// would run past the 32-bit range, is refused before anything is sent.
TEST(IbkrOrderIds, UnusableNextIdsAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* next_id;
        const char* error;  // nullptr: placed with that id
    };
    const Case cases[] = {
        {"-5", "Failed to place order: TWS gave no valid order id (the next valid id is -5)"},
        {"-1", "Failed to place order: TWS gave no valid order id (the next valid id is -1)"},
        {"2147483647",
         "Failed to place order: the order ids of this connection are used up (the next valid id is 2147483647)"},
        {"2147483000", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next_id);
        FakeGateway gw({"--next-order-id", c.next_id});
        Session s = Session::open(config_for(gw), fast_timings());
        for (int attempt = 0; attempt < 2; ++attempt) {  // a refusal stays one; nothing wraps
            auto r = s.broker->place_order(OrderRequest{.symbol = "AAPL",
                                                        .side = OrderSide::Buy,
                                                        .kind = OrderKind::Limit,
                                                        .quantity = 1,
                                                        .limit_price = 1.0});
            if (c.error) {
                EXPECT_EQ(r, SendResult::not_sent(c.error));
            } else {
                EXPECT_EQ(order_number(r), 2147483000 + attempt);
            }
        }
        if (c.error) {
            std::this_thread::sleep_for(200ms);
            EXPECT_TRUE(gw.received(3).empty());
        }
        s.broker->disconnect();
    }
}

// TWS may announce a next valid id below the ids this connection has used
// (here after each order): the order ids go on counting up, and no id is sent twice.
TEST(IbkrOrderIds, ALowerNextIdNeverMovesTheCounterBack) {
    FakeGateway gw({"--quirk", "next-id-goes-back"});
    Session s = Session::open(config_for(gw), fast_timings());
    std::vector<int> ids;
    for (int k = 0; k < 3; ++k) {
        ids.push_back(order_number(s.broker->place_order(kRestingBuy)));
        // The lower id comes before the order's first report: once that is
        // shown, the client has read it.
        ASSERT_TRUE(s.events->wait_for_kind<OrdersEvent>(3s, [&](const OrdersEvent& e) {
            return e.orders.size() == 1 && e.orders[0].order_id == std::to_string(ids.back());
        })) << ids.back();
    }
    EXPECT_EQ(ids, (std::vector<int>{1000, 1001, 1002}));
    std::vector<std::string> sent;
    for (const auto& m : gw.received(3)) sent.push_back(m.at(1));
    EXPECT_EQ(sent, (std::vector<std::string>{"1000", "1001", "1002"}));
    s.broker->disconnect();
}

// Order ids and request ids never meet: when TWS's order ids reach the ids of
// this connection's requests, an order is refused instead of taking a request's
// id, and TWS's answers to the requests (the P&L stream) go on.
TEST(IbkrOrderIds, OrderIdsNeverMeetRequestIds) {
    FakeGateway gw({"--quirk", "next-id-meets-pnl", "--pnl-interval", "100"});
    DiagCapture diag(true);  // the P&L thread's end would be a debug line
    Session s = Session::open(config_for(gw), fast_timings());
    ASSERT_TRUE(s.events->wait_for_kind<AccountMetricsEvent>(3s));
    auto r = s.broker->place_order(OrderRequest{.symbol = "REJECT",
                                                .side = OrderSide::Buy,
                                                .kind = OrderKind::Limit,
                                                .quantity = 1,
                                                .limit_price = 1.0});
    EXPECT_EQ(r.outcome, SendOutcome::NotSent) << r.text;
    EXPECT_EQ(r.text.rfind("Failed to place order: the order ids of this connection are used up", 0), 0u) << r.text;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.events->wait_for_kind<AccountMetricsEvent>(3s)) << i;
    EXPECT_EQ(diag.count("[ibkr] P&L stream thread exited"), 0);
    EXPECT_TRUE(gw.received(3).empty());
    s.broker->disconnect();
}

TEST_F(IbkrOps, TextsHoldingANulAreRefusedAndNothingIsSent) {
    const std::string nul("AA\0PL", 5);
    auto market = [&](const std::string& symbol) {
        return s.broker->place_order(
            OrderRequest{.symbol = symbol, .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = 1});
    };
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> call;  // why it failed
        const char* prefix;
    };
    auto error_of = [](auto r) -> std::optional<std::string> {
        if constexpr (std::is_same_v<decltype(r), SendResult>) {
            EXPECT_EQ(r.outcome, SendOutcome::NotSent) << r.text;
            if (r.outcome == SendOutcome::Accepted) return std::nullopt;
            return r.text;
        } else {
            if (r) return std::nullopt;
            EXPECT_EQ(r.error().kind, BrokerError::Kind::ConnectionError);
            return r.error().message;
        }
    };
    const Case cases[] = {
        {"symbol", [&] { return error_of(market(nul)); }, "Failed to place order: "},
        {"account",
         [&] {
             EXPECT_TRUE(s.broker->switch_account(std::string(kPaper) + std::string(1, '\0')));
             auto r = error_of(market("AAPL"));
             EXPECT_TRUE(s.broker->switch_account(kPaper));
             return r;
         },
         "Failed to place order: "},
        {"search text", [&] { return error_of(s.broker->search_symbols(nul)); }, "Symbol search failed: "},
        {"contract symbol", [&] { return error_of(s.broker->get_instrument(nul)); }, "Contract details failed: "},
    };
    for (const auto& c : cases) {
        auto e = c.call();
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->rfind(c.prefix, 0), 0u) << *e;
        EXPECT_NE(e->find("NUL"), std::string::npos) << *e;
        EXPECT_EQ(e->find('\0'), std::string::npos) << c.name;  // shown escaped
    }
    // The next order goes out whole, and it is the only one TWS received.
    const int id = order_number(market("AAPL"));
    ASSERT_GE(id, 0);
    ASSERT_TRUE(wait_for([&] { return !place_order_fields(gw, id).empty(); }, 2s));
    EXPECT_EQ(place_order_fields(gw, id)[3], "AAPL");
    EXPECT_EQ(gw.received(3).size(), 1u);
    EXPECT_TRUE(gw.received(81).empty());
    EXPECT_EQ(gw.received(9).size(), 0u);
}

TEST_F(IbkrOps, SwitchAccountChangesOrdersAndRefreshes) {
    auto positions = s.broker->get_positions();
    ASSERT_TRUE(positions);
    ASSERT_EQ(positions->size(), 2u);
    EXPECT_EQ((*positions)[0].account_id, kPaper);

    ASSERT_TRUE(s.broker->switch_account(kLive));
    positions = s.broker->get_positions();
    ASSERT_TRUE(positions);
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ((*positions)[0].symbol, "SPY");
    // The open orders of the account on screen only.
    auto orders = s.broker->get_orders();
    ASSERT_TRUE(orders);
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ((*orders)[0].order_id, "103");
    EXPECT_EQ((*orders)[0].account, kLive);

    ASSERT_TRUE(s.broker->switch_account("U0000000"));  // not a managed account: still taken
    const int id = order_number(s.broker->place_order(
        OrderRequest{.symbol = "SPY", .side = OrderSide::Sell, .kind = OrderKind::Market, .quantity = 1}));
    ASSERT_GE(id, 0);
    ASSERT_TRUE(wait_for([&] { return !place_order_fields(gw, id).empty(); }, 2s));
    EXPECT_EQ(place_order_fields(gw, id)[23], "U0000000");

    orders = s.broker->get_orders();
    ASSERT_TRUE(orders);
    for (const auto& o : *orders) EXPECT_EQ(o.account, "U0000000");
}

TEST_F(IbkrOps, SymbolSearchAndContractLookup) {
    auto matches = s.broker->search_symbols("SP");
    ASSERT_TRUE(matches) << matches.error().message;
    ASSERT_EQ(matches->size(), 2u);
    EXPECT_EQ((*matches)[0],
              (SymbolMatch{"756733", "SPY", "SPDR S&P 500 ETF TRUST", "Stock", "Exchange(\"SMART\")", std::nullopt}));
    EXPECT_EQ((*matches)[1].type, "Index");
    auto none = s.broker->search_symbols("ZZZZ");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    auto aapl = s.broker->get_instrument("AAPL");
    ASSERT_TRUE(aapl) << aapl.error().message;
    EXPECT_EQ(aapl->id, "265598");
    EXPECT_EQ(aapl->symbol, "AAPL");
    EXPECT_EQ(aapl->description, "APPLE INC");
    EXPECT_EQ(aapl->type, "Stock");
    EXPECT_EQ(aapl->currency, "USD");
    EXPECT_EQ(aapl->price_increment, 0.01);
    EXPECT_EQ(aapl->trading_hours, "20261214:0400-20261214:2000; 20261215:0400-20261215:2000; 20261216:CLOSED");
    EXPECT_FALSE(aapl->multiplier);

    auto missing = s.broker->get_instrument("NONE");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), BrokerError::connection("No contract found for NONE"));
    auto unknown = s.broker->get_instrument("XYZ");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), BrokerError::connection(
                                   "Contract details failed: No security definition has been found for the request"));
}

TEST_F(IbkrOps, DisconnectEndsTheWorkers) {
    DiagCapture diag(true);  // the client's drop and the P&L thread's end are debug lines
    // The workers are running: P&L figures arrive.
    ASSERT_TRUE(s.events->wait_for_kind<AccountMetricsEvent>(3s));
    s.broker->disconnect();
    EXPECT_EQ(diag.count("[ibkr] disconnect: setting shutdown flag"), 1);
    EXPECT_EQ(diag.count("[ibkr] disconnect: client dropped, subscriptions will unblock"), 1);
    EXPECT_TRUE(wait_for(
        [&] {
            return diag.count("[ibkr] position polling thread exited") == 1 &&
                   diag.count("[ibkr] order stream thread exited") == 1 &&
                   diag.count("[ibkr] P&L stream thread exited") == 1;
        },
        3s))
        << ::testing::PrintToString(diag.lines());
    // Every sender is gone with the workers.
    EXPECT_TRUE(wait_for([&] { return s.events->receiver().try_recv().status == RecvStatus::Disconnected; }, 2s));
    EXPECT_FALSE(diag.has_prefix("[ibkr] the connection to TWS ended"));  // the user ended it

    for (auto e : {s.broker->get_positions().error(), s.broker->get_orders().error()})
        EXPECT_EQ(e, BrokerError::connection("IBKR client disconnected"));
    EXPECT_EQ(s.broker->cancel_order("", "1"), SendResult::not_sent("IBKR client disconnected"));
    EXPECT_EQ(s.broker->search_symbols("A").error(), BrokerError::connection("IBKR client disconnected"));
    auto limit = s.broker->place_order(
        OrderRequest{.symbol = "A", .side = OrderSide::Buy, .kind = OrderKind::Limit, .quantity = 1});
    EXPECT_EQ(limit, SendResult::not_sent("Limit price required for LIMIT orders"));
    EXPECT_EQ(s.broker->broker_name(), "ibkr");
    s.broker->disconnect();
    EXPECT_EQ(diag.count("[ibkr] disconnect: client already gone"), 1);
}

// TWS or IB Gateway goes away while connected: the workers end on their own,
// so the event channel reports disconnected; the positions on screen are not
// emptied; orders can no longer be sent.
TEST_F(IbkrOps, LostConnectionEndsTheEventStream) {
    DiagCapture diag(true);
    ASSERT_TRUE(s.events->wait_for_kind<PositionsEvent>(3s));
    ASSERT_TRUE(s.events->wait_for_kind<AccountMetricsEvent>(3s));
    const auto before = s.events->seen().size();
    gw.stop();
    EXPECT_TRUE(s.events->wait_disconnected(5s));
    for (auto i = before; i < s.events->seen().size(); ++i) {
        const auto* p = std::get_if<PositionsEvent>(&s.events->seen()[i]);
        EXPECT_TRUE(!p || !p->positions.empty()) << "an empty POSITIONS event after the loss";
    }
    EXPECT_EQ(diag.count("[ibkr] the connection to TWS ended; the IBKR workers stop"), 1)
        << ::testing::PrintToString(diag.lines());
    for (const char* exited : {"[ibkr] position polling thread exited", "[ibkr] order stream thread exited",
                               "[ibkr] P&L stream thread exited"})
        EXPECT_EQ(diag.count(exited), 1) << exited;

    auto r = s.broker->place_order(
        OrderRequest{.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = 1});
    EXPECT_EQ(r, SendResult::not_sent("Failed to place order: not connected to TWS (the connection is closed)"));
    // The user's disconnect afterwards is as always.
    s.broker->disconnect();
    EXPECT_EQ(diag.count("[ibkr] disconnect: client dropped, subscriptions will unblock"), 1);
    EXPECT_EQ(diag.count("[ibkr] the connection to TWS ended; the IBKR workers stop"), 1);
}

TEST_F(IbkrOps, DroppedReceiverEndsEachWorkerAtItsNextSend) {
    DiagCapture diag(true);
    s.events->receiver().release();
    // P&L updates every second and polls every half second find the receiver gone.
    EXPECT_TRUE(wait_for(
        [&] {
            return diag.count("[ibkr] position polling thread exited") == 1 &&
                   diag.count("[ibkr] P&L stream thread exited") == 1;
        },
        4s));
    EXPECT_EQ(diag.count("[ibkr] order stream thread exited"), 0);
    // The order stream ends at its next update.
    const SendResult placed = s.broker->place_order(
        OrderRequest{.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = 1});
    ASSERT_EQ(placed.outcome, SendOutcome::Accepted) << placed.text;
    EXPECT_TRUE(wait_for([&] { return diag.count("[ibkr] order stream thread exited") == 1; }, 3s));
}

}  // namespace
