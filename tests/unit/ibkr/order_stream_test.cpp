// The order stream fed through a local subscription: which updates give an
// ORDERS event, what each event holds, and how the loop ends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ibkr/workers.hpp"

namespace {

using namespace vossmark;
using namespace vossmark::ibkr;
using namespace std::chrono_literals;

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

TEST_F(OrderStream, EventsCarryTheAccountCurrentAtTheTime) {
    updates_tx.send(open_order(1, 1));
    ASSERT_EQ(next()->account_id, "DU1");
    ASSERT_TRUE(broker->switch_account("U2"));
    updates_tx.send(open_order(2, 1));
    auto e = next();
    EXPECT_EQ(e->account_id, "U2");
    EXPECT_EQ(e->orders[0].account, "DU1");  // the order's own account is kept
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
