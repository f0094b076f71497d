// The order stream fed through a local subscription: which updates give an
// ORDERS event, what each event holds, and how the loop ends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ibkr/workers.hpp"
#include "support/diag_capture.hpp"
#include "text/text.hpp"

namespace {

using namespace vossmark;
using namespace vossmark::ibkr;
using namespace std::chrono_literals;
using vossmark_test::DiagCapture;

tws::OpenOrder open_order(int id, double limit) {
    tws::OpenOrder o;
    o.order_id = id;
    o.contract.symbol = "AAPL";
    o.order.action = "BUY";
    o.order.total_quantity = 100;
    o.order.order_type = "LMT";
    o.order.lmt_price = limit;
    o.order.tif = "DAY";
    o.order.account = "DU1";
    o.order_state.status = "PreSubmitted";
    return o;
}

tws::OrderStatus status(int id, const std::string& text, double filled) {
    tws::OrderStatus s;
    s.order_id = id;
    s.status = text;
    s.filled = filled;
    s.remaining = 100 - filled;
    s.avg_fill_price = filled > 0 ? 10.0 : 0.0;
    return s;
}

// What place_order sent for an order: a GTC limit buy of 100 AAPL at 150.
tws::OpenOrder placed(int id) {
    tws::OpenOrder o = open_order(id, 150);
    o.order.tif = "GTC";
    o.order_state.status.clear();
    return o;
}

class OrderStream : public ::testing::Test {
protected:
    void SetUp() override {
        auto [utx, urx] = make_channel<tws::OrderUpdate>();
        updates_tx = std::move(utx);
        auto [etx, erx] = make_channel<BrokerEvent>();
        events = std::move(erx);
        broker = std::make_shared<IbkrBroker>(shutdown, nullptr, "DU1");
        worker = std::thread([this, rx = std::move(urx), tx = std::move(etx)]() mutable {
            run_order_stream(OrderUpdates(std::move(rx), [this] { released = true; }), broker, tx, shutdown);
            finished = true;
        });
    }
    void TearDown() override {
        shutdown->store(true);
        if (worker.joinable()) worker.join();
    }

    // The next ORDERS event, or none within the bound.
    std::optional<OrdersEvent> next(std::chrono::milliseconds bound = 1s) {
        auto r = events.recv_for(bound);
        if (r.status != RecvStatus::Message) return std::nullopt;
        return std::get<OrdersEvent>(std::move(*r.value));
    }

    // One update sent to the stream and the event it must give: one order of
    // the id with this status, reason and finality; none when status is
    // nullptr.
    struct Step {
        tws::OrderUpdate update;
        const char* status;
        std::optional<std::string> reason = std::nullopt;
        bool is_final = false;
    };
    // What one order goes through: its steps, the order first known as placed
    // through this connection when placed_here.
    struct Sequence {
        const char* name;
        int id;
        bool placed_here;
        std::vector<Step> steps;
    };

    // Plays the sequence and checks each event; the orders the events showed.
    std::vector<Order> play(const Sequence& sequence) {
        if (sequence.placed_here) broker->known_orders().add(placed(sequence.id));
        std::vector<Order> shown;
        for (const Step& step : sequence.steps) {
            updates_tx.send(step.update);
            if (!step.status) {
                EXPECT_FALSE(next(300ms));
                continue;
            }
            auto e = next();
            if (!e || e->orders.size() != 1) {
                ADD_FAILURE() << "no event holding one order for " << step.status;
                return shown;
            }
            const Order& o = e->orders[0];
            EXPECT_EQ(o.order_id, std::to_string(sequence.id));
            EXPECT_EQ(o.status, step.status);
            EXPECT_EQ(o.reject_reason, step.reason);
            EXPECT_EQ(o.final_status, step.is_final);
            shown.push_back(o);
        }
        return shown;
    }

    ShutdownFlag shutdown = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<IbkrBroker> broker;
    Sender<tws::OrderUpdate> updates_tx;
    Receiver<BrokerEvent> events;
    std::thread worker;
    std::atomic<bool> released{false};
    std::atomic<bool> finished{false};
};

TEST_F(OrderStream, StatusBeforeItsOpenOrderWaitsForIt) {
    updates_tx.send(status(7, "Submitted", 0));
    EXPECT_FALSE(next(300ms));
    updates_tx.send(open_order(7, 150));
    auto e = next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->account_id, "DU1");
    ASSERT_EQ(e->orders.size(), 1u);
    EXPECT_EQ(e->orders[0].status, "WORKING");
    EXPECT_EQ(e->orders[0].filled_quantity, 0.0);
    EXPECT_EQ(e->orders[0].remaining_quantity, 100.0);
}

TEST_F(OrderStream, OneEventPerUpdateHoldingThatOrderAlone) {
    updates_tx.send(open_order(7, 150));
    updates_tx.send(status(7, "Submitted", 40));
    updates_tx.send(status(7, "Filled", 100));
    updates_tx.send(tws::ExecutionData{});
    updates_tx.send(tws::CommissionReport{});
    updates_tx.send(tws::ErrorNotice{7, 202, "Order Canceled - reason:", ""});
    auto a = next(), b = next(), c = next();
    ASSERT_TRUE(a && b && c);
    for (auto* e : {&*a, &*b, &*c}) {
        ASSERT_EQ(e->orders.size(), 1u);
        EXPECT_EQ(e->orders[0].order_id, "7");
    }
    EXPECT_EQ(a->orders[0].status, "PENDING");
    EXPECT_FALSE(a->orders[0].filled_quantity);
    EXPECT_EQ(b->orders[0].filled_quantity, 40.0);
    EXPECT_EQ(b->orders[0].remaining_quantity, 60.0);
    EXPECT_EQ(c->orders[0].status, "FILLED");
    EXPECT_EQ(c->orders[0].filled_quantity, 100.0);
    EXPECT_FALSE(next(300ms));  // executions, commissions and notices send nothing
}

TEST_F(OrderStream, ANewOpenOrderReplacesTheOldOne) {
    updates_tx.send(open_order(7, 150));
    updates_tx.send(status(7, "Submitted", 0));
    updates_tx.send(open_order(7, 151));
    updates_tx.send(status(7, "Submitted", 10));
    next();
    next();
    auto replaced = next(), later = next();
    ASSERT_TRUE(replaced && later);
    EXPECT_EQ(replaced->orders[0].limit_price, 151.0);
    EXPECT_EQ(replaced->orders[0].status, "WORKING");  // the status seen before it
    EXPECT_EQ(later->orders[0].limit_price, 151.0);
    EXPECT_EQ(later->orders[0].filled_quantity, 10.0);
}

// Each event names the order's own account, so that the screen never shows
// an order of another account under the account on screen; an order without
// an account is taken for the current one.
TEST_F(OrderStream, EventsCarryTheOrdersOwnAccount) {
    updates_tx.send(open_order(1, 1));
    ASSERT_EQ(next()->account_id, "DU1");
    ASSERT_TRUE(broker->switch_account("U2"));
    updates_tx.send(open_order(2, 1));
    auto e = next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->account_id, "DU1");
    EXPECT_EQ(e->orders[0].account, "DU1");
    tws::OpenOrder without = open_order(3, 1);
    without.order.account.clear();
    updates_tx.send(without);
    e = next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->account_id, "U2");
}

// Orders TWS reported before the stream started (the open-orders snapshot,
// negative ids of orders made in TWS itself included) take their later
// ORDER_STATUS and their refusals.
TEST_F(OrderStream, OrdersKnownFromTheSnapshotTakeTheirLaterReports) {
    broker->known_orders().add(open_order(-12, 150));
    broker->known_orders().add(open_order(7, 150));
    updates_tx.send(status(-12, "Cancelled", 0));
    auto cancelled = next();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->orders[0].order_id, "-12");
    EXPECT_EQ(cancelled->orders[0].status, "CANCELLED");
    EXPECT_EQ(cancelled->orders[0].limit_price, 150.0);
    updates_tx.send(status(7, "Submitted", 40));
    auto working = next();
    ASSERT_TRUE(working);
    EXPECT_EQ(working->orders[0].status, "WORKING");
    EXPECT_EQ(working->orders[0].filled_quantity, 40.0);
    updates_tx.send(tws::ErrorNotice{7, 201, "Order rejected - reason:", ""});
    auto rejected = next();
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->orders[0].status, "REJECTED");
    EXPECT_EQ(rejected->orders[0].filled_quantity, 40.0);  // with the last status seen
    updates_tx.send(status(99, "Cancelled", 0));           // an order nobody reported: nothing to show
    EXPECT_FALSE(next(300ms));
}

TEST_F(OrderStream, NoticesThatRefuseAPlacedOrderShowItRejected) {
    DiagCapture diag;
    broker->known_orders().add(placed(7));
    struct Case {
        int id;
        int code;
        const char* text;
        bool rejects;
        std::optional<std::string> reason = std::nullopt;  // the rejected order's reason
    };
    const Case cases[] = {
        {7, 201, "Order rejected - reason:The contract is not available for trading.", true,
         "The contract is not available for trading."},
        {7, 201, "Order rejected - reason: YOUR ORDER IS NOT ACCEPTED. \n", true, "YOUR ORDER IS NOT ACCEPTED."},
        {7, 201, "Order rejected - reason:", true, std::nullopt},  // TWS named no reason
        {7, 201, "Order rejected - the account has no trading permissions", true,
         "Order rejected - the account has no trading permissions"},
        {7, 203, "The security is not available or allowed for this account.", true,
         "The security is not available or allowed for this account."},
        {7, 321, "Error validating request.-'bN' : cause - Invalid account code", true,
         "Error validating request.-'bN' : cause - Invalid account code"},
        {7, 202, "Order Canceled - reason:", false},
        {7, 10147, "OrderId 7 that needs to be cancelled is not found.", false},
        {7, 10148, "OrderId 7 that needs to be cancelled cannot be cancelled, state: Filled.", false},
        {7, 161, "Cancel attempted when order is not in a cancellable state.", false},
        {7, 399, "Order Message:\nBUY 100 AAPL SMART\nWarning: your order will not be placed until 09:30.", false},
        {7, 404, "Shares for this order are not immediately available for short sale.", false},
        {7, 2109, "Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored.", false},
        {8, 201, "Order rejected - reason:an order of another session", false},
        {7, 103, "Duplicate order id", true, "Duplicate order id"},
        {7, 200, "No security definition has been found for the request", true,
         "No security definition has been found for the request"},
        {7, 10349, "Order TIF was set to DAY based on order preset.", false},
        {7, 136, "This order cannot be cancelled.", false},
        {7, 10311, "This order will be directly routed to NYSE.", false},
        {7, 9999, "A notice of a kind not known here", false},
    };
    int next_mark = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        updates_tx.send(tws::ErrorNotice{c.id, c.code, c.text, ""});
        // An order of its own after each notice marks where the notice's event would be.
        const int mark = next_mark++;
        updates_tx.send(open_order(mark, 1));
        auto e = next();
        ASSERT_TRUE(e);
        ASSERT_EQ(e->orders.size(), 1u);
        if (c.rejects) {
            const Order& o = e->orders[0];
            EXPECT_EQ(e->account_id, "DU1");
            EXPECT_EQ(o.order_id, "7");
            EXPECT_EQ(o.status, "REJECTED");
            EXPECT_EQ(o.reject_reason, c.reason);
            EXPECT_EQ(o.instrument, "AAPL");
            EXPECT_EQ(o.side, "BUY");
            EXPECT_EQ(o.type, "LIMIT");
            EXPECT_EQ(o.tif, "GTC");
            EXPECT_EQ(o.quantity, 100.0);
            EXPECT_EQ(o.limit_price, 150.0);
            EXPECT_EQ(o.account, "DU1");
            EXPECT_EQ(o.final_status, true);  // a refusal is final
            EXPECT_EQ(diag.count(fmt::format("[ibkr] order 7 (AAPL) rejected by TWS, code {}: {}", c.code,
                                             escape_text(c.text))),
                      1);
            e = next();
            ASSERT_TRUE(e);
        } else if (c.id == 7) {
            // Any other notice leaves the order as it is and says so on its line.
            EXPECT_EQ(diag.count(fmt::format("[ibkr] TWS notice {} for order 7: {}", c.code, escape_text(c.text))), 1)
                << ::testing::PrintToString(diag.lines());
        }
        EXPECT_EQ(e->orders[0].order_id, std::to_string(mark));
    }
    // The line shows TWS's text escaped; the order keeps it as it came.
    updates_tx.send(tws::ErrorNotice{7, 201, "Order rejected -\n\x1b[2Jreason", ""});
    auto e = next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->orders[0].reject_reason, "Order rejected -\n\x1b[2Jreason");
    EXPECT_EQ(diag.count("[ibkr] order 7 (AAPL) rejected by TWS, code 201: Order rejected -\\n\\u{1b}[2Jreason"), 1)
        << ::testing::PrintToString(diag.lines());
}

TEST_F(OrderStream, WhatTwsReportsLaterWinsOverTheRejection) {
    broker->known_orders().add(placed(7));
    updates_tx.send(tws::ErrorNotice{7, 201, "Order rejected - reason:", ""});
    auto rejected = next();
    ASSERT_TRUE(rejected);
    ASSERT_EQ(rejected->orders[0].status, "REJECTED");
    // A status without an OPEN_ORDER: the order is the one placed.
    updates_tx.send(status(7, "Cancelled", 0));
    auto cancelled = next();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->orders[0].status, "CANCELLED");
    EXPECT_FALSE(cancelled->orders[0].reject_reason);
    EXPECT_EQ(cancelled->orders[0].limit_price, 150.0);
    updates_tx.send(open_order(7, 151));
    auto reported = next();
    ASSERT_TRUE(reported);
    EXPECT_EQ(reported->orders[0].status, "CANCELLED");  // with the last status seen
    EXPECT_EQ(reported->orders[0].limit_price, 151.0);
}

// TWS refuses an order it will not trade with the status Inactive and the
// notice 201, in either order: every REJECTED event after the notice carries
// TWS's reason and is final, for an order placed through this connection as
// for one only seen in the stream; a status that is not a rejection carries
// none. Inactive alone is not final: TWS also holds orders Inactive that it
// works later.
TEST_F(OrderStream, TheRefusalGivesTheRejectedOrderItsReason) {
    const std::string kRefusal = "Order rejected - reason:The contract is not available for trading.";
    const std::string kReason = "The contract is not available for trading.";
    auto inactive_open_order = [](int id) {
        tws::OpenOrder o = open_order(id, 150);
        o.order_state.status = "Inactive";
        return o;
    };
    auto refusal = [&](int id) { return tws::ErrorNotice{id, 201, kRefusal, ""}; };
    const Sequence cases[] = {
        {"placed here: Inactive, then 201",
         100,
         true,
         {{status(100, "Inactive", 0), "REJECTED", std::nullopt, false}, {refusal(100), "REJECTED", kReason, true}}},
        {"placed here: 201 before Inactive",
         101,
         true,
         {{refusal(101), "REJECTED", kReason, true}, {status(101, "Inactive", 0), "REJECTED", kReason, true}}},
        {"seen in the stream: Inactive, then 201",
         102,
         false,
         {{inactive_open_order(102), "REJECTED", std::nullopt, false},
          {status(102, "Inactive", 0), "REJECTED", std::nullopt, false},
          {refusal(102), "REJECTED", kReason, true},
          {inactive_open_order(102), "REJECTED", kReason, true}}},
        {"seen in the stream: 201 before its open order",
         103,
         false,
         {{refusal(103), nullptr},
          {inactive_open_order(103), "REJECTED", kReason, true},
          {status(103, "Inactive", 0), "REJECTED", kReason, true}}},
        {"placed here: refused, then working after all",
         104,
         true,
         {{refusal(104), "REJECTED", kReason, true}, {status(104, "Submitted", 0), "WORKING", std::nullopt, false}}},
        {"placed here: refused without a reason, then Inactive",
         105,
         true,
         {{tws::ErrorNotice{105, 201, "Order rejected - reason:", ""}, "REJECTED", std::nullopt, true},
          {status(105, "Inactive", 0), "REJECTED", std::nullopt, true}}},
        {"placed here: held Inactive, then worked and filled",
         106,
         true,
         {{status(106, "Inactive", 0), "REJECTED", std::nullopt, false},
          {status(106, "Submitted", 0), "WORKING", std::nullopt, false},
          {status(106, "Filled", 100), "FILLED", std::nullopt, true}}},
    };
    for (const Sequence& c : cases) {
        SCOPED_TRACE(c.name);
        play(c);
    }
}

// TWS's cancel notice 202 ("Order Canceled - reason:…") may come with no
// status after it: for an order of ours that is not over, it shows the order
// CANCELLED, with the reason it names, as the Cancelled status would; a later
// Cancelled status keeps that reason. For an order that is over (filled,
// refused, cancelled) or one nobody reported, it is a line only.
TEST_F(OrderStream, ACancelNoticeEndsAnOrderThatIsNotOver) {
    DiagCapture diag;
    const std::string kWhy = "Order Canceled - reason:The exchange cancelled the order.";
    const std::string kReason = "The exchange cancelled the order.";
    auto cancel_notice = [&](int id) { return tws::ErrorNotice{id, 202, kWhy, ""}; };
    const Sequence cases[] = {
        {"placed here, not yet reported", 200, true, {{cancel_notice(200), "CANCELLED", kReason, true}}},
        {"placed here, no reason named",
         201,
         true,
         {{tws::ErrorNotice{201, 202, "Order Canceled - reason:", ""}, "CANCELLED", std::nullopt, true}}},
        {"working, then the Cancelled status",
         202,
         false,
         {{open_order(202, 150), "PENDING"},
          {status(202, "Submitted", 40), "WORKING"},
          {cancel_notice(202), "CANCELLED", kReason, true},
          {status(202, "Cancelled", 40), "CANCELLED", kReason, true}}},
        {"held Inactive",
         203,
         true,
         {{status(203, "Inactive", 0), "REJECTED"}, {cancel_notice(203), "CANCELLED", kReason, true}}},
        {"filled",
         204,
         true,
         {{status(204, "Filled", 100), "FILLED", std::nullopt, true}, {cancel_notice(204), nullptr}}},
        {"refused",
         205,
         true,
         {{tws::ErrorNotice{205, 201, "Order rejected - reason:No.", ""}, "REJECTED", "No.", true},
          {cancel_notice(205), nullptr}}},
        {"cancelled already",
         206,
         true,
         {{status(206, "Cancelled", 0), "CANCELLED", std::nullopt, true}, {cancel_notice(206), nullptr}}},
        {"nobody reported it", 207, false, {{cancel_notice(207), nullptr}}},
        // Reported working again after its refusal: no longer over.
        {"refused, then Submitted again",
         208,
         true,
         {{tws::ErrorNotice{208, 201, "Order rejected - reason:No.", ""}, "REJECTED", "No.", true},
          {status(208, "Submitted", 40), "WORKING"},
          {cancel_notice(208), "CANCELLED", kReason, true}}},
    };
    for (const Sequence& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Order& o : play(c)) {
            if (o.status != "CANCELLED") continue;
            EXPECT_EQ(o.instrument, "AAPL");
            EXPECT_EQ(o.limit_price, 150.0);
        }
        // A notice that shows nothing says what TWS said on its line.
        if (!c.steps.back().status) {
            EXPECT_EQ(diag.count(fmt::format("[ibkr] TWS notice 202 for order {}: {}", c.id, escape_text(kWhy))), 1);
        }
    }
    EXPECT_EQ(diag.count("[ibkr] order 200 (AAPL) cancelled by TWS, code 202: " + kWhy), 1)
        << ::testing::PrintToString(diag.lines());
}

// A message about an order that could not be read shows the order as last
// shown (as placed, when nothing was shown of it yet), marked, and its line
// names the message and why; the next message read shows the order unmarked.
// An order that is over, and one nobody reported, stay as they are.
TEST_F(OrderStream, AnUnreadMessageShowsTheOrderAsLastShownMarked) {
    DiagCapture diag;
    const std::string why = "ORDER_STATUS: field 4 is not a number: \"1e309\x1b\"";
    const UnreadUpdate mark{"TWS sent an update this terminal could not read — check the order in TWS",
                            escape_text(why)};
    auto unread = [&](int id) { return tws::UnreadOrderMessage{id, why}; };
    const Sequence cases[] = {
        {"working",
         300,
         false,
         {{open_order(300, 150), "PENDING"},
          {status(300, "Submitted", 40), "WORKING"},
          {unread(300), "WORKING"},
          {status(300, "Submitted", 50), "WORKING"}}},
        {"placed here, not yet reported", 301, true, {{unread(301), ""}, {status(301, "Submitted", 0), "WORKING"}}},
        {"held Inactive", 302, true, {{status(302, "Inactive", 0), "REJECTED"}, {unread(302), "REJECTED"}}},
        {"filled", 303, true, {{status(303, "Filled", 100), "FILLED", std::nullopt, true}, {unread(303), nullptr}}},
        {"refused",
         304,
         true,
         {{tws::ErrorNotice{304, 201, "Order rejected - reason:No.", ""}, "REJECTED", "No.", true},
          {unread(304), nullptr}}},
        {"nobody reported it", 305, false, {{unread(305), nullptr}}},
    };
    for (const Sequence& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Order> shown = play(c);
        std::size_t i = 0;
        for (const Step& step : c.steps) {
            if (!step.status || i >= shown.size()) continue;
            const Order& o = shown[i];
            if (std::holds_alternative<tws::UnreadOrderMessage>(step.update)) {
                EXPECT_EQ(o.unread_update, mark);
                if (i > 0) {
                    Order unmarked = o;
                    unmarked.unread_update.reset();
                    EXPECT_EQ(unmarked, shown[i - 1]);
                }
            } else {
                EXPECT_FALSE(o.unread_update) << step.status;
            }
            ++i;
        }
        EXPECT_EQ(diag.count(
                      fmt::format("[ibkr] a TWS message about order {} could not be read: {}", c.id, escape_text(why))),
                  1)
            << ::testing::PrintToString(diag.lines());
    }
}

// A status whose fill no order can have (-3 at -99) is read as a message
// that could not be read: the order as last shown, marked, its line naming
// why; the status is not kept, so the next open order does not take it. A
// combo's credit is no such status.
TEST_F(OrderStream, AStatusWithANegativeFillIsNotRead) {
    DiagCapture diag;
    auto negative = [](int id) {
        tws::OrderStatus s = status(id, "Filled", 0);
        s.filled = -3;
        s.remaining = 103;
        s.avg_fill_price = -99;
        return s;
    };
    const std::string why = "ORDER_STATUS: the filled quantity is negative: -3";
    tws::OpenOrder combo = open_order(402, 1.5);
    combo.contract.sec_type = "BAG";
    tws::OrderStatus credit = status(402, "Filled", 100);
    credit.avg_fill_price = -1.25;
    const Sequence cases[] = {
        {"working",
         400,
         false,
         {{open_order(400, 150), "PENDING"},
          {status(400, "Submitted", 0), "WORKING"},
          {negative(400), "WORKING"},
          {open_order(400, 151), "WORKING"},
          {status(400, "Submitted", 10), "WORKING"}}},
        {"before its open order", 401, false, {{negative(401), nullptr}, {open_order(401, 150), "PENDING"}}},
        {"a combo's credit", 402, false, {{combo, "PENDING"}, {credit, "FILLED", std::nullopt, true}}},
    };
    std::vector<std::vector<Order>> shown;
    for (const Sequence& c : cases) {
        SCOPED_TRACE(c.name);
        shown.push_back(play(c));
    }
    ASSERT_EQ(shown[0].size(), 5u);
    const UnreadUpdate mark{"TWS sent an update this terminal could not read — check the order in TWS", why};
    EXPECT_EQ(shown[0][2].unread_update, mark);
    EXPECT_EQ(shown[0][2].filled_quantity, 0.0);
    EXPECT_EQ(shown[0][3].filled_quantity, 0.0);  // the open order takes the status read before
    EXPECT_FALSE(shown[0][3].unread_update);
    EXPECT_EQ(shown[0][4].filled_quantity, 10.0);
    ASSERT_EQ(shown[1].size(), 1u);
    EXPECT_EQ(shown[1][0].unread_update, mark);
    EXPECT_EQ(shown[1][0].filled_quantity, std::nullopt);
    ASSERT_EQ(shown[2].size(), 2u);
    EXPECT_FALSE(shown[2][1].unread_update);
    EXPECT_EQ(shown[2][1].filled_quantity, 100.0);
    for (int id : {400, 401})
        EXPECT_EQ(diag.count(fmt::format("[ibkr] a TWS message about order {} could not be read: {}", id, why)), 1)
            << ::testing::PrintToString(diag.lines());
}

// What the stream keeps of each order to show it again after a message that
// could not be read: an order not over, as last shown, unmarked; an order
// once over is dropped (such a message leaves it as it is), so a long
// connection keeps only its live orders.
TEST(OrderStreamLastShown, KeepsOnlyTheOrdersThatAreNotOver) {
    struct Step {
        int id;
        const char* status;
        std::optional<bool> final_status;
        std::size_t held;  // orders held after the step
    };
    const Step steps[] = {
        {1, "PENDING", false, 1},   {1, "WORKING", false, 1}, {2, "REJECTED", false, 2},  // Inactive: TWS holds it
        {3, "CANCELLED", false, 3},                                                       // ApiCancelled: not confirmed
        {1, "FILLED", true, 2},     {2, "REJECTED", true, 1},                             // refused
        {3, "CANCELLED", true, 0},  {3, "FILLED", true, 0},   {4, "WORKING", std::nullopt, 1},
    };
    LastShown shown;
    for (const Step& step : steps) {
        SCOPED_TRACE(fmt::format("{} {}", step.id, step.status));
        Order order;
        order.order_id = std::to_string(step.id);
        order.status = step.status;
        order.final_status = step.final_status;
        order.unread_update = UnreadUpdate{"marked", "x"};
        shown.note(step.id, order);
        EXPECT_EQ(shown.size(), step.held);
        const Order* last = shown.find(step.id);
        if (step.final_status == true) {
            EXPECT_EQ(last, nullptr);
        } else {
            ASSERT_NE(last, nullptr);
            EXPECT_EQ(last->status, step.status);
            EXPECT_FALSE(last->unread_update);
        }
    }
}

TEST_F(OrderStream, EndsWhenTheSubscriptionEnds) {
    // The subscription ends only with the connection: nothing more can come,
    // so the stream ends and drops its sender without waiting for the stop flag.
    updates_tx.send(open_order(1, 1));
    updates_tx.release();
    ASSERT_TRUE(next());  // what was queued is still delivered
    EXPECT_EQ(events.recv_for(5s).status, RecvStatus::Disconnected);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(released);
    EXPECT_FALSE(shutdown->load());
}

TEST_F(OrderStream, EndsWhenTheReceiverIsGone) {
    events.release();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(finished);  // nothing to send yet
    updates_tx.send(open_order(1, 1));
    worker.join();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(released);
}

}  // namespace
