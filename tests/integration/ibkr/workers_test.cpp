// The IBKR workers against the fake TWS gateway: the position poll's ten-second
// period, the P&L figures of each server version, and which account the
// events of each worker carry after an account switch.

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_gateway.hpp"

namespace {

using namespace vossmark;
using namespace vossmark::ibkr;
using namespace ibkrtest;

TEST(IbkrWorkers, PositionsArriveEveryTenSeconds) {
    FakeGateway gw;
    Session s = Session::open(config_for(gw), test_timings());  // production poll step
    const auto started = std::chrono::steady_clock::now();
    auto first = s.events->wait_for_kind<PositionsEvent>(13s);
    const auto after = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(first);
    EXPECT_GE(after, 9500ms);
    EXPECT_LE(after, 12000ms);
    EXPECT_EQ(first->account_id, kPaper);
    ASSERT_EQ(first->positions.size(), 2u);
    EXPECT_EQ(first->positions[0].symbol, "AAPL");
    // P&L figures kept coming meanwhile.
    int metrics = 0;
    for (auto& e : s.events->seen()) metrics += std::holds_alternative<AccountMetricsEvent>(e);
    EXPECT_GE(metrics, 5);
    s.broker->disconnect();
}

TEST(IbkrWorkers, PnlFiguresFollowTheServerVersion) {
    struct Case {
        const char* version;
        bool open_pl;
        bool realized;
    };
    const Case cases[] = {{"128", false, false}, {"134", true, false}, {"135", true, true}, {"176", true, true}};
    for (const auto& c : cases) {
        FakeGateway gw({"--server-version", c.version, "--pnl-interval", "200"});
        Session s = Session::open(config_for(gw), test_timings());
        auto m = s.events->wait_for_kind<AccountMetricsEvent>(3s);
        ASSERT_TRUE(m) << c.version;
        EXPECT_EQ(m->account_id, kPaper);
        EXPECT_EQ(m->metrics.open_pl.has_value(), c.open_pl) << c.version;
        ASSERT_TRUE(m->metrics.day_closed_pl) << c.version;
        EXPECT_EQ(*m->metrics.day_closed_pl, c.realized ? 125.5 : 0.0) << c.version;
        EXPECT_TRUE(m->metrics.day_net_pl) << c.version;
        EXPECT_FALSE(m->metrics.settled_funds) << c.version;
        EXPECT_FALSE(m->metrics.day_open_pl) << c.version;
        // Fresh account figures of the account.
        EXPECT_EQ(m->metrics.cash_without_loan, 1000000.0) << c.version;
        EXPECT_TRUE(m->metrics.net_liquidation) << c.version;
        s.broker->disconnect();
    }
}

// A warning addressed to the P&L request (and to each account summary) is
// not the end of it: the figures keep coming.
TEST(IbkrWorkers, AWarningAddressedToThePnlRequestDoesNotEndIt) {
    FakeGateway gw({"--mode", "warn", "--pnl-interval", "100"});
    DiagCapture diag(true);  // the P&L thread's end would be a debug line
    Session s = Session::open(config_for(gw), test_timings());
    ASSERT_TRUE(s.state.metrics);  // the connect's account summary, warned too
    for (int i = 0; i < 3; ++i) {
        auto m = s.events->wait_for_kind<AccountMetricsEvent>(3s);
        ASSERT_TRUE(m) << "update " << i;
        EXPECT_TRUE(m->metrics.day_net_pl);
        EXPECT_EQ(m->metrics.cash_without_loan, 1000000.0);
    }
    EXPECT_EQ(diag.count("[ibkr] P&L stream thread exited"), 0);
    s.broker->disconnect();
}

// An account summary that goes unanswered is no figures: the P&L update
// still comes, with the last figures that were read instead of blanks.
TEST(IbkrWorkers, AFailedFiguresFetchKeepsTheLastFigures) {
    // The connect's request and the first P&L update's are answered.
    FakeGateway gw({"--summary-answers", "2", "--pnl-interval", "200"});
    Session s = Session::open(config_for(gw), test_timings());
    for (int i = 0; i < 2; ++i) {
        auto m = s.events->wait_for_kind<AccountMetricsEvent>(6s);
        ASSERT_TRUE(m) << "update " << i;
        EXPECT_TRUE(m->metrics.day_net_pl) << "update " << i;
        EXPECT_EQ(m->metrics.cash_without_loan, 1000000.0) << "update " << i;
        EXPECT_TRUE(m->metrics.net_liquidation) << "update " << i;
    }
    s.broker->disconnect();
}

// A positions answer that cannot be read is no snapshot: neither the connect,
// nor a poll, nor a refresh takes what arrived before it for the account's
// positions.
TEST(IbkrWorkers, AnUnreadablePositionsAnswerIsNoSnapshot) {
    FakeGateway gw({"--mode", "bad-position"});
    IbkrTimings t = test_timings();
    t.poll_step = 50ms;
    DiagCapture diag;
    Session s = Session::open(config_for(gw), t);
    const std::string line = "[ibkr] failed to fetch positions: TWS sent an answer that could not be read";
    EXPECT_EQ(diag.count(line), 1);
    EXPECT_TRUE(s.state.positions.empty());
    EXPECT_EQ(s.state.orders.size(), 2u);  // the other snapshots are whole

    auto refreshed = s.broker->get_positions();
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(),
              BrokerError::connection("Failed to fetch positions: TWS sent an answer that could not be read"));

    EXPECT_TRUE(wait_for([&] { return diag.count(line) >= 4; }, 5s));  // two polls
    s.events->drain();
    for (const auto& e : s.events->seen()) EXPECT_FALSE(std::holds_alternative<PositionsEvent>(e));
    s.broker->disconnect();
}

// A switch to the other managed account shows that account, as a DXtrade
// switch does: ACCOUNT_SWITCHED, then its positions, open orders and figures;
// the position poll and the P&L stream follow it, and no event puts the old
// account's rows back on screen.
TEST(IbkrWorkers, AfterASwitchTheScreenShowsTheNewAccount) {
    FakeGateway gw({"--pnl-interval", "200"});
    IbkrTimings t = test_timings();
    t.poll_step = 50ms;
    Session s = Session::open(config_for(gw), t);
    ASSERT_TRUE(s.events->wait_for_kind<PositionsEvent>(3s));
    ASSERT_TRUE(s.events->wait_for_kind<AccountMetricsEvent>(3s));
    const auto before = s.events->seen().size();
    ASSERT_TRUE(s.broker->switch_account(kLive));

    ASSERT_TRUE(s.events->wait_for_kind<AccountSwitchedEvent>(
        3s, [](const AccountSwitchedEvent& e) { return e.account_id == kLive; }));
    // The P&L stream of the new account: figures with the P&L of the update.
    auto pnl = s.events->wait_for_kind<AccountMetricsEvent>(
        3s, [](const AccountMetricsEvent& e) { return e.account_id == kLive && e.metrics.day_net_pl.has_value(); });
    ASSERT_TRUE(pnl);
    EXPECT_EQ(pnl->metrics.cash_without_loan, 25000.0);
    ASSERT_TRUE(s.events->wait_for_kind<PositionsEvent>(
        3s, [&](const PositionsEvent& e) { return e.account_id == kLive; }));  // and the poll

    // The screen's state after the events, as the screen loop applies them.
    std::size_t applied = 0;
    auto apply_seen = [&] {
        for (; applied < s.events->seen().size(); ++applied) s.state.apply(BrokerEvent(s.events->seen()[applied]));
    };
    apply_seen();
    ASSERT_TRUE(s.state.current_account);
    EXPECT_EQ(s.state.current_account->id, kLive);
    ASSERT_EQ(s.state.positions.size(), 1u);
    EXPECT_EQ(s.state.positions[0].symbol, "SPY");
    ASSERT_TRUE(s.state.metrics);
    EXPECT_EQ(s.state.metrics->cash_without_loan, 25000.0);
    // The open orders of the new account came right after the switch.
    bool live_orders = false;
    for (std::size_t i = before; i < s.events->seen().size(); ++i) {
        const auto* o = std::get_if<OrdersEvent>(&s.events->seen()[i]);
        if (!o || o->account_id != kLive) continue;
        for (const auto& order : o->orders) EXPECT_EQ(order.account, kLive);
        live_orders = live_orders || (o->orders.size() == 1 && o->orders[0].order_id == "103");
    }
    EXPECT_TRUE(live_orders);

    // At TWS: the old account's P&L was cancelled, the new one's requested.
    EXPECT_TRUE(wait_for([&] { return gw.received(93).size() == 1 && gw.received(92).size() == 2; }, 2s));
    EXPECT_EQ(gw.received(92)[1][2], kLive);

    // Later events keep to the new account.
    auto r = s.broker->place_order(
        OrderRequest{.symbol = "SPY", .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = 1});
    ASSERT_EQ(r.outcome, SendOutcome::Accepted) << r.text;
    auto placed = s.events->wait_for_kind<OrdersEvent>(
        3s, [&](const OrdersEvent& e) { return e.orders.size() == 1 && e.orders[0].order_id == r.order_id; });
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->account_id, kLive);
    ASSERT_TRUE(s.events->wait_for_kind<AccountMetricsEvent>(
        3s, [](const AccountMetricsEvent& e) { return e.account_id == kLive; }));
    s.events->drain();
    apply_seen();
    EXPECT_EQ(s.state.current_account->id, kLive);
    for (const auto& p : s.state.positions) EXPECT_EQ(p.account_id, kLive);
    for (const auto& o : s.state.orders) EXPECT_EQ(o.account, kLive);
    EXPECT_EQ(s.state.metrics->cash_without_loan, 25000.0);
    s.broker->disconnect();
}

// The switch itself brings the account's positions, open orders and figures:
// here no poll comes within the test and the P&L stream sends one update per
// request (at the request), so nothing else could. Switching back to the
// first account is followed as well, and at each switch the old account's
// P&L request is cancelled at TWS before the new account's is made.
TEST(IbkrWorkers, EachSwitchBringsItsAccountsSnapshotsAndMovesThePnlRequest) {
    FakeGateway gw({"--pnl-interval", "600000"});
    IbkrTimings t = test_timings();
    t.poll_step = 2s;  // a poll every 20 s
    Session s = Session::open(config_for(gw), t);
    ASSERT_TRUE(s.events->wait_for_kind<AccountMetricsEvent>(3s));  // the connect's P&L request answered

    struct Leg {
        const char* account;
        std::vector<std::string> symbols;
        std::vector<std::string> orders;
        double cash;
    };
    const Leg legs[] = {{kLive, {"SPY"}, {"103"}, 25000.0}, {kPaper, {"AAPL", "MSFT"}, {"101", "102"}, 1000000.0}};
    for (const Leg& leg : legs) {
        SCOPED_TRACE(leg.account);
        const auto before = s.events->seen().size();
        ASSERT_TRUE(s.broker->switch_account(leg.account));
        // Every event up to the first P&L update of the new account's request.
        ASSERT_TRUE(s.events->wait_for_kind<AccountMetricsEvent>(5s, [&](const AccountMetricsEvent& e) {
            return e.account_id == leg.account && e.metrics.day_net_pl.has_value();
        }));
        // What came after ACCOUNT_SWITCHED (the order stream may still be
        // showing the orders of the previous switch's snapshot before it).
        auto from = s.events->seen().begin() + static_cast<std::ptrdiff_t>(before);
        from = std::find_if(from, s.events->seen().end(), [&](const BrokerEvent& e) {
            const auto* switched = std::get_if<AccountSwitchedEvent>(&e);
            return switched && switched->account_id == leg.account;
        });
        ASSERT_NE(from, s.events->seen().end()) << "no ACCOUNT_SWITCHED";
        const std::vector<BrokerEvent> after(from + 1, s.events->seen().end());

        bool positions = false, orders = false, figures = false;
        for (const auto& e : after) {
            if (const auto* p = std::get_if<PositionsEvent>(&e); p && p->account_id == leg.account) {
                std::vector<std::string> symbols;
                for (const auto& position : p->positions) symbols.push_back(position.symbol.value_or(""));
                EXPECT_EQ(symbols, leg.symbols);
                positions = true;
            }
            // The account's open orders in one event (the order stream shows
            // each order of the snapshot alone).
            if (const auto* o = std::get_if<OrdersEvent>(&e); o && o->orders.size() == leg.orders.size()) {
                std::vector<std::string> ids;
                for (const auto& order : o->orders) ids.push_back(order.order_id.value_or(""));
                if (ids == leg.orders && o->account_id == leg.account) orders = true;
            }
            // The account's figures before any P&L update of its request.
            if (const auto* m = std::get_if<AccountMetricsEvent>(&e);
                m && m->account_id == leg.account && !m->metrics.day_net_pl) {
                EXPECT_EQ(m->metrics.cash_without_loan, leg.cash);
                figures = true;
            }
        }
        EXPECT_TRUE(positions);
        EXPECT_TRUE(orders);
        EXPECT_TRUE(figures);
    }

    // At TWS: each REQ_PNL after the first follows the cancel of the one before it.
    std::vector<std::string> pnl_messages;
    for (const auto& m : gw.received())
        if (m.size() >= 2 && (m[0] == "92" || m[0] == "93"))
            pnl_messages.push_back(m[0] + " " + m[1] + (m[0] == "92" ? " " + m.at(2) : ""));
    const auto requests = gw.received(92);
    ASSERT_EQ(requests.size(), 3u) << ::testing::PrintToString(pnl_messages);
    const std::vector<std::string> expected = {
        "92 " + requests[0][1] + " " + kPaper, "93 " + requests[0][1],
        "92 " + requests[1][1] + " " + kLive,  "93 " + requests[1][1],
        "92 " + requests[2][1] + " " + kPaper,
    };
    EXPECT_EQ(pnl_messages, expected);
    s.broker->disconnect();
}

}  // namespace

namespace {

using namespace vossmark;
using namespace vossmark::ibkr;
using namespace ibkrtest;

// Seconds since the epoch, as the gateway's --pnl-clock puts into each update.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// P&L updates come every 50 ms while each account summary takes a second:
// the figures shown are the latest update's, not a queue growing behind.
TEST(IbkrWorkers, PnlShownIsTheLatestWhileAccountSummariesAreSlow) {
    FakeGateway gw({"--pnl-clock", "--pnl-interval", "50", "--summary-delay", "1000"});
    Session s = Session::open(config_for(gw), test_timings());
    for (int i = 0; i < 4; ++i) {
        auto m = s.events->wait_for_kind<AccountMetricsEvent>(4s);
        ASSERT_TRUE(m) << "update " << i;
        ASSERT_TRUE(m->metrics.day_net_pl);
        const double age = now_seconds() - *m->metrics.day_net_pl;
        EXPECT_LT(age, 0.8) << "update " << i << " shows P&L " << age << " s old";
        EXPECT_EQ(m->metrics.cash_without_loan, 1000000.0) << "update " << i;
    }
    s.broker->disconnect();
}

// TWS ends the P&L request with an error notice: the figures do not freeze
// for the session; the request is made again and its updates keep coming.
TEST(IbkrWorkers, PnlRequestEndedByANoticeIsMadeAgain) {
    FakeGateway gw({"--pnl-interval", "100", "--pnl-notice-after", "3"});
    IbkrTimings t = test_timings();
    t.pnl_retry = 200ms;
    DiagCapture diag(true);  // the P&L thread's end would be a debug line
    Session s = Session::open(config_for(gw), t);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(s.events->wait_for_kind<AccountMetricsEvent>(3s)) << "update " << i;
    EXPECT_EQ(gw.received(92).size(), 2u);  // REQ_PNL: the connect's and one more
    EXPECT_EQ(diag.count("[ibkr] TWS ended the P&L request with notice 322: Error processing request.-'bN' : cause - "
                         "P&L subscription cancelled; requesting P&L again in 200 ms"),
              1);
    EXPECT_EQ(diag.count("[ibkr] P&L stream thread exited"), 0);
    s.broker->disconnect();
}

}  // namespace
