// Every wait on TWS has a bound: a gateway that refuses the handshake, never
// answers, closes in the middle of a snapshot or stalls its snapshots and
// cancels. The bounds are shortened here; the production defaults are checked
// as values.

#include <gtest/gtest.h>

#include "fake_gateway.hpp"
#include "ibkr/snapshots.hpp"

namespace {

using namespace vossmark;
using namespace vossmark::ibkr;
using namespace ibkrtest;

using Clock = std::chrono::steady_clock;

IbkrTimings short_timings() {
    IbkrTimings t;
    t.handshake = 1s;
    t.managed_accounts = 1s;
    t.snapshot = 500ms;
    t.lookup = 500ms;
    t.cancel_wait = 500ms;
    t.poll_step = 50ms;
    return t;
}

TEST(IbkrBounds, ProductionDefaults) {
    const IbkrTimings t;
    EXPECT_EQ(t.handshake, 10s);
    EXPECT_EQ(t.managed_accounts, 10s);
    EXPECT_EQ(t.snapshot, 10s);
    EXPECT_EQ(t.lookup, 10s);
    EXPECT_EQ(t.cancel_wait, 5s);
    EXPECT_EQ(t.poll_step, 1s);
    EXPECT_EQ(t.no_answer, 15s);
    EXPECT_EQ(t.pnl_retry, 1s);
}

TEST(IbkrBounds, GatewayThatNeverAnswersTheHandshake) {
    FakeGateway gw({"--mode", "never-answer"});
    const auto t0 = Clock::now();
    auto r = connect_ibkr(config_for(gw), short_timings());
    EXPECT_LT(Clock::now() - t0, 4000ms);
    ASSERT_TRUE(std::holds_alternative<BrokerError>(r));
    const auto& e = std::get<BrokerError>(r);
    EXPECT_NE(e.message.find(" (TWS/Gateway at " + gw.address() + ", client_id="), std::string::npos) << e.message;
}

TEST(IbkrBounds, GatewayThatClosesDuringTheHandshakeGetsTheRejectedHint) {
    FakeGateway gw({"--mode", "refuse"});
    auto r = connect_ibkr(config_for(gw), short_timings());
    ASSERT_TRUE(std::holds_alternative<BrokerError>(r));
    const std::string& m = std::get<BrokerError>(r).message;
    const std::string hint =
        " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). Check that "
        "TWS is running and API connections are enabled.";
    ASSERT_GE(m.size(), hint.size());
    EXPECT_EQ(m.substr(m.size() - hint.size()), hint) << m;
}

TEST(IbkrBounds, StalledSnapshotsAndCancelsEndAtTheirBounds) {
    FakeGateway gw({"--mode", "stall-snapshots"});
    DiagCapture diag;
    const auto t0 = Clock::now();
    Session s = Session::open(config_for(gw), short_timings());
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, 1500ms);  // three snapshots, each up to its bound
    EXPECT_LT(took, 5000ms);
    // Only the accounts: no positions, orders or figures were applied.
    EXPECT_EQ(s.state.accounts.size(), 2u);
    EXPECT_TRUE(s.state.positions.empty());
    EXPECT_TRUE(s.state.orders.empty());
    EXPECT_FALSE(s.state.metrics);
    EXPECT_EQ(diag.count("[ibkr] positions snapshot timed out after 500 ms"), 1);
    EXPECT_EQ(diag.count("[ibkr] open orders snapshot timed out after 500 ms"), 1);
    EXPECT_EQ(diag.count("[ibkr] account summary timed out after 500 ms"), 1);

    auto started = Clock::now();
    // Sent and never confirmed: TWS may have cancelled it.
    EXPECT_EQ(s.broker->cancel_order("", "101"),
              SendResult::unknown("TWS did not confirm the cancel of order 101 within 500 ms"));
    EXPECT_LT(Clock::now() - started, 1500ms);

    // A refresh that gets no complete answer fails: an empty list would empty the tables.
    started = Clock::now();
    auto positions = s.broker->get_positions();
    ASSERT_FALSE(positions);
    EXPECT_EQ(positions.error(),
              BrokerError::connection("Failed to fetch positions: no complete answer from TWS within 500 ms"));
    auto orders = s.broker->get_orders();
    ASSERT_FALSE(orders);
    EXPECT_EQ(orders.error(),
              BrokerError::connection("Failed to fetch open orders: no complete answer from TWS within 500 ms"));
    EXPECT_LT(Clock::now() - started, 3000ms);

    // A stalled poll sends no POSITIONS event: the last good list stays on screen.
    const auto stalled = "[ibkr] positions snapshot timed out after 500 ms";
    EXPECT_TRUE(wait_for([&] { return diag.count(stalled) >= 4; }, 6s));  // connect, refresh, two polls
    s.events->drain();
    for (const auto& e : s.events->seen()) EXPECT_FALSE(std::holds_alternative<PositionsEvent>(e));
    s.broker->disconnect();
}

TEST(IbkrBounds, GatewayThatClosesInTheMiddleOfASnapshot) {
    FakeGateway gw({"--mode", "close-mid-snapshot"});
    DiagCapture diag;
    const auto t0 = Clock::now();
    auto r = connect_ibkr(config_for(gw), short_timings());
    EXPECT_LT(Clock::now() - t0, 4000ms);
    // The connection is gone after the first position: the connect cannot
    // open its subscriptions on it.
    ASSERT_TRUE(std::holds_alternative<BrokerError>(r));
    const auto& e = std::get<BrokerError>(r);
    EXPECT_EQ(e.kind, BrokerError::Kind::ConnectionError);
    EXPECT_EQ(e.message.rfind("Failed to start order update stream: ", 0), 0u) << e.message;
    // The positions snapshot was cut short, not complete; the later requests
    // were refused with their lines.
    EXPECT_FALSE(diag.has_prefix("[ibkr] positions snapshot timed out"));
    EXPECT_EQ(diag.count("[ibkr] failed to fetch positions: the connection to TWS ended before the end of the answer"),
              1);
    EXPECT_TRUE(diag.has_prefix("[ibkr] failed to fetch open orders: "));
}

TEST(IbkrBounds, SnapshotCutShortIsNoList) {
    // The gateway closes right after the first position it sends: what
    // arrived is not the account's positions.
    FakeGateway gw({"--mode", "close-mid-snapshot", "--accounts", "DU1234567,U7654321"});
    auto client = tws::Client::connect(gw.address(), 4242, {});
    ASSERT_TRUE(client) << client.error().message;
    auto positions = fetch_positions(*client, "DU1234567", 500ms);
    ASSERT_FALSE(positions);
    EXPECT_EQ(positions.error(), "the connection to TWS ended before the end of the answer");
}

}  // namespace
