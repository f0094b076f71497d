// A TWS that keeps the socket open but answers nothing, or says it lost its
// own connection to IB's servers, is reported by the broker's link warning,
// which clears once answers (or TWS's "restored" notice) come back.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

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

// A frozen TWS that the terminal keeps sending requests to (here an order
// every 0.4 s, faster than the silence bound of 1 s) is still shown not
// answering: the silence is measured from the oldest request left without
// an answer, never from the latest. The warning shows within 2 s of the
// silence's start, stays while requests go on, and each order sent
// meanwhile says that TWS has not acknowledged it.
TEST(IbkrLink, RequestsSentIntoASilenceDoNotHideIt) {
    // Silent from 1.5 s after the connect's start, for longer than the test.
    FakeGateway gw({"--silent", "1500-60000"});
    IbkrTimings t = link_timings();
    t.poll_step = 1s;  // the poller stays out of it
    Session s = Session::open(config_for(gw), t);
    // The silence has begun by then at the latest.
    const auto silent_by = std::chrono::steady_clock::now() + 1500ms;
    const auto shown_by = silent_by + 2s;
    const OrderRequest order{.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = 1};
    const std::string not_acknowledged = " — TWS has not acknowledged it (not answering)";

    // The warning is looked at every 20 ms, an order goes out every 0.4 s.
    auto next_order = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> shown;
    int sent_while_shown = 0;
    while (sent_while_shown < 3 && std::chrono::steady_clock::now() < shown_by + 3s) {
        const auto now = std::chrono::steady_clock::now();
        if (!shown && s.broker->link_warning() == "TWS not answering") shown = now;
        if (now >= next_order) {
            next_order += 400ms;
            const SendResult placed = s.broker->place_order(order);
            ASSERT_EQ(placed.outcome, SendOutcome::Accepted) << placed.text;
            if (shown) {
                // Once shown, neither the order sent then nor the next hides it.
                ++sent_while_shown;
                EXPECT_TRUE(placed.text.ends_with(not_acknowledged)) << placed.text;
                EXPECT_EQ(s.broker->link_warning(), "TWS not answering") << "after order " << sent_while_shown;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(shown) << "never shown while an order went out every 0.4 s";
    EXPECT_LE(*shown, shown_by) << "shown "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(*shown - silent_by).count()
                                << " ms after the silence had begun";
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
