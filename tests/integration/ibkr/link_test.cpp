// A TWS that keeps the socket open but answers nothing, or says it lost its
// own connection to IB's servers, is reported by the broker's link warning,
// which clears once answers (or TWS's "restored" notice) come back.

#include <gtest/gtest.h>

#include "fake_gateway.hpp"

namespace {

using namespace vossmark;
using namespace vossmark::ibkr;
using namespace ibkrtest;

IbkrTimings link_timings() {
    IbkrTimings t = test_timings();
    t.snapshot = 500ms;
    t.poll_step = 50ms;  // a poll every half second
    t.no_answer = 1s;
    return t;
}

TEST(IbkrLink, SilentGatewayIsNotAnsweringUntilAnswersReturn) {
    // Silent from 1.5 s to 4 s after the connect's start.
    FakeGateway gw({"--silent", "1500-4000", "--pnl-interval", "200"});
    Session s = Session::open(config_for(gw), link_timings());
    EXPECT_EQ(s.broker->link_warning(), "");
    EXPECT_TRUE(wait_for([&] { return s.broker->link_warning() == "TWS not answering"; }, 4s));
    EXPECT_TRUE(wait_for([&] { return s.broker->link_warning().empty(); }, 6s)) << s.broker->link_warning();
    // The polls answer again too (none waits behind the request lost in the silence).
    s.events->drain();
    auto positions = s.events->wait_for_kind<PositionsEvent>(4s);
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->positions.size(), 2u);
    s.broker->disconnect();
}

TEST(IbkrLink, TwsThatLostIbIsShownUntilRestored) {
    struct Case {
        const char* lost;
        const char* restored;
        const char* line;
    };
    const Case cases[] = {
        {"300:1100", "1500:1101",
         "[ibkr] TWS notice 1100: Connectivity between IB and Trader Workstation has been lost."},
        {"300:2110", "1500:1102",
         "[ibkr] TWS notice 2110: Connectivity between Trader Workstation and server is broken. It will be restored "
         "automatically."},
        // Read during the connect's handshake, before the managed accounts.
        {"start:1100", "1500:1102",
         "[ibkr] TWS notice 1100: Connectivity between IB and Trader Workstation has been lost."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lost);
        FakeGateway gw({"--notice", c.lost, "--notice", c.restored});
        DiagCapture diag;
        Session s = Session::open(config_for(gw), link_timings());
        EXPECT_TRUE(wait_for([&] { return s.broker->link_warning() == "TWS lost its connection to IB"; }, 3s));
        EXPECT_EQ(diag.count(c.line), 1);
        EXPECT_TRUE(wait_for([&] { return s.broker->link_warning().empty(); }, 3s)) << s.broker->link_warning();
        EXPECT_TRUE(diag.has_prefix("[ibkr] TWS notice 110"));
        s.broker->disconnect();
        EXPECT_EQ(s.broker->link_warning(), "");  // no client, no warning
    }
}

// Positions, open orders and the account summary all go unanswered at the
// connect: it still connects, names what it did not load, and the polls load
// the positions and the open orders once TWS answers.
TEST(IbkrLink, SnapshotsUnansweredAtConnectAreNamedAndLoadedByALaterPoll) {
    FakeGateway gw({"--stall-snapshots-until", "2000"});
    IbkrTimings t = link_timings();
    t.poll_step = 100ms;
    auto r = connect_ibkr(config_for(gw), t);
    ASSERT_TRUE(std::holds_alternative<Connected>(r)) << std::get<BrokerError>(r).message;
    auto& c = std::get<Connected>(r);
    EXPECT_EQ(c.not_loaded, "positions, orders, account figures not loaded: timed out");
    EXPECT_TRUE(c.state.positions.empty());
    auto broker = c.broker;
    auto stream = start_event_stream(std::move(c.starter));
    ASSERT_TRUE(stream);
    stream->thread.detach();
    Events events(std::move(stream->events));
    auto positions = events.wait_for_kind<PositionsEvent>(5s);
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->positions.size(), 2u);
    // The account's two open orders, in one list (the order stream's events hold one order each).
    bool orders_loaded = false;
    for (const auto& e : events.seen())
        if (auto* o = std::get_if<OrdersEvent>(&e)) orders_loaded = orders_loaded || o->orders.size() == 2;
    EXPECT_TRUE(orders_loaded);
    broker->disconnect();
}

}  // namespace
