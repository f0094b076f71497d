// connect_ibkr against the fake TWS gateway: client ids of the process, the
// hint of a failed connect, account choice, the live-account guard before any
// snapshot, the initial snapshots in the returned state, and the
// subscriptions the connect opens.

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_gateway.hpp"
#include "ibkr/connect.hpp"
#include "ibkr/ibkr_broker.hpp"
#include "ibkr/mapping.hpp"

namespace {

using namespace vossmark;
using namespace vossmark::ibkr;
using namespace ibkrtest;

// A port on which nothing listens.
int closed_port() {
    FakeGateway gw;
    const int port = gw.port();
    gw.stop();
    return port;
}

// Runs first in this process (tests run in declaration order): the first
// attempt uses 2001 and fails with the refused-connection hint, the second
// uses 2002.
TEST(IbkrConnect, ClientIdsOfTheProcessAndTheHintOfARefusedConnection) {
    DiagCapture diag;
    Config bad;
    bad.broker.broker_type = BrokerType::Ibkr;
    bad.broker.gateway_address = "127.0.0.1:" + std::to_string(closed_port());
    auto failed = connect_ibkr(bad, test_timings());
    ASSERT_TRUE(std::holds_alternative<BrokerError>(failed));
    const auto& e = std::get<BrokerError>(failed);
    EXPECT_EQ(e.kind, BrokerError::Kind::ConnectionError);
    // The reason first, then where, then the hint.
    EXPECT_EQ(e.message.rfind("Connection refused", 0), 0u) << e.message;
    const std::string tail = " (TWS/Gateway at " + *bad.broker.gateway_address +
                             ", client_id=2001) — is TWS/Gateway running and accepting API connections?";
    ASSERT_GE(e.message.size(), tail.size());
    EXPECT_EQ(e.message.substr(e.message.size() - tail.size()), tail) << e.message;
    EXPECT_EQ(diag.count("[ibkr] connecting to " + *bad.broker.gateway_address + " with client_id=2001"), 1);

    FakeGateway gw;
    auto ok = connect_ibkr(config_for(gw), test_timings());
    ASSERT_TRUE(std::holds_alternative<Connected>(ok)) << std::get<BrokerError>(ok).message;
    EXPECT_EQ(diag.count("[ibkr] connecting to " + gw.address() + " with client_id=2002"), 1);
    EXPECT_EQ(diag.count("[ibkr] connected successfully (server_version=176)"), 1);
    auto start_api = gw.received(71);
    ASSERT_EQ(start_api.size(), 1u);
    EXPECT_EQ(start_api[0][2], "2002");
    std::get<Connected>(ok).broker->disconnect();
}

TEST(IbkrConnect, ConfiguredBaseClientId) {
    FakeGateway gw;
    Config c = config_for(gw);
    c.broker.client_id = 7;
    const std::int32_t n = client_id_counter.load();
    auto r = connect_ibkr(c, test_timings());
    ASSERT_TRUE(std::holds_alternative<Connected>(r));
    auto start_api = gw.received(71);
    ASSERT_EQ(start_api.size(), 1u);
    EXPECT_EQ(start_api[0][2], std::to_string(7 + n));
    std::get<Connected>(r).broker->disconnect();
}

TEST(IbkrConnect, WholeConnectBuildsTheInitialState) {
    FakeGateway gw;
    DiagCapture diag;
    auto r = connect_ibkr(config_for(gw), test_timings());
    ASSERT_TRUE(std::holds_alternative<Connected>(r)) << std::get<BrokerError>(r).message;
    auto& c = std::get<Connected>(r);

    EXPECT_EQ(c.state.status, "Disconnected");  // the connect leaves it
    ASSERT_EQ(c.state.accounts.size(), 2u);
    EXPECT_EQ(c.state.accounts[0], account_from_ibkr_id(kPaper));
    EXPECT_EQ(c.state.accounts[1], account_from_ibkr_id(kLive));
    ASSERT_TRUE(c.state.current_account);
    EXPECT_EQ(c.state.current_account->id, kPaper);

    // Positions of the chosen account only, the closed one left out.
    ASSERT_EQ(c.state.positions.size(), 2u);
    EXPECT_EQ(c.state.positions[0].uid, std::string(kPaper) + "-265598");
    EXPECT_EQ(c.state.positions[0].quantity, 100.0);
    EXPECT_EQ(c.state.positions[0].cost, 100 * 170.25);
    EXPECT_EQ(c.state.positions[1].symbol, "MSFT");
    EXPECT_EQ(c.state.positions[1].quantity, -20.0);
    EXPECT_DOUBLE_EQ(*c.state.positions[1].cost, 20 * 410.1);

    // Open orders of the chosen account only (the live account's stop order
    // 103 is left out), each with the status that came before it.
    ASSERT_EQ(c.state.orders.size(), 2u);
    EXPECT_EQ(c.state.orders[0].order_id, "101");
    EXPECT_EQ(c.state.orders[0].type, "LIMIT");
    EXPECT_EQ(c.state.orders[0].status, "WORKING");
    EXPECT_FALSE(c.state.orders[0].filled_quantity);  // its ORDER_STATUS came after it
    EXPECT_EQ(c.state.orders[1].tif, "GTC");
    EXPECT_EQ(c.state.orders[1].status, "PENDING");
    for (const auto& o : c.state.orders) EXPECT_EQ(o.account, kPaper);
    // The snapshot also comes as the connect's one ORDERS event, for the
    // screen's table and the order log.
    ASSERT_EQ(c.orders.size(), 1u);
    EXPECT_EQ(c.orders[0].account_id, kPaper);
    EXPECT_EQ(c.orders[0].orders, c.state.orders);

    // Figures of the chosen account.
    ASSERT_TRUE(c.state.metrics);
    EXPECT_TRUE(c.state.metrics->net_liquidation);
    EXPECT_EQ(c.state.metrics->cash_without_loan, 1000000.0);
    EXPECT_TRUE(c.state.metrics->stock_buying_power);
    EXPECT_TRUE(c.state.metrics->open_pl);
    EXPECT_TRUE(c.state.metrics->day_closed_pl);
    EXPECT_FALSE(c.state.metrics->settled_funds);
    EXPECT_FALSE(c.state.metrics->day_net_pl);

    // One account summary with the 30 tags for group "All", then its cancel;
    // the order updates and the P&L subscription of the chosen account.
    auto summary = gw.received(62);
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0][3], "All");
    EXPECT_EQ(summary[0][4], account_summary_tags());
    EXPECT_TRUE(wait_for([&] { return gw.received(63).size() == 1; }, 2s));
    // The gateway records each message as it reads it: the P&L request, sent
    // last, may not be on file yet.
    EXPECT_TRUE(wait_for([&] { return !gw.received(92).empty(); }, 2s));
    auto pnl = gw.received(92);
    ASSERT_EQ(pnl.size(), 1u);
    EXPECT_EQ(pnl[0][2], kPaper);
    EXPECT_EQ(pnl[0][3], "");

    EXPECT_EQ(c.broker->broker_name(), "ibkr");
    // Only the two connect lines.
    EXPECT_EQ(diag.lines().size(), 2u);
    c.broker->disconnect();
}

// The account on screen a log-in again asks for comes first when TWS manages
// it; else the configured one, else TWS's first, and the connect says which
// account it did not reach.
TEST(IbkrConnect, AccountChoice) {
    FakeGateway gw({"--accounts", "DU111,DU222,DU333"});
    struct Case {
        std::optional<std::string> configured;
        std::string chosen;
        std::optional<std::string> on_screen = std::nullopt;
        bool not_reached = false;
    };
    const Case cases[] = {
        {std::nullopt, "DU111"},
        {"DU222", "DU222"},
        {"DU999", "DU111"},
        {"du222", "DU111"},
        {"DU222", "DU333", "DU333"},
        {"DU222", "DU222", "DU999", true},
        {std::nullopt, "DU111", "DU999", true},
        {"DU999", "DU111", "DU998", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.configured.value_or("(none)") + " on screen " + k.on_screen.value_or("(none)"));
        Config config = config_for(gw, k.configured);
        config.account.on_screen = k.on_screen;
        auto r = connect_ibkr(config, test_timings());
        ASSERT_TRUE(std::holds_alternative<Connected>(r));
        auto& c = std::get<Connected>(r);
        EXPECT_EQ(c.state.current_account->id, k.chosen);
        const std::optional<AccountNotReached> not_reached = k.not_reached
                                                                 ? std::optional(AccountNotReached{
                                                                       *k.on_screen, "TWS does not manage it"})
                                                                 : std::nullopt;
        EXPECT_EQ(c.not_reached, not_reached);
        ASSERT_EQ(c.state.accounts.size(), 3u);
        EXPECT_EQ(c.state.accounts[0].id, "DU111");  // TWS's order kept
        EXPECT_EQ(std::static_pointer_cast<IbkrBroker>(c.broker)->current_account(), k.chosen);
        // Orders name the account the screen shows from the start.
        EXPECT_EQ(c.broker->order_account(), c.state.current_account_id());
        c.broker->disconnect();
    }
}

TEST(IbkrConnect, LiveAccountGuardRefusesBeforeAnySnapshot) {
    FakeGateway gw({"--accounts", "U7654321,du5555,DU1234567"});
    struct Case {
        std::optional<std::string> account;
        bool allow_live;
        bool refused;
    };
    const Case cases[] = {
        {"U7654321", false, true},   {"du5555", false, true},    {std::nullopt, false, true},
        {"DU1234567", false, false}, {"DU1234567", true, false}, {"U7654321", true, false},
    };
    for (const auto& k : cases) {
        const auto before = gw.received().size();
        auto r = connect_ibkr(config_for(gw, k.account, k.allow_live), test_timings());
        const std::string id = k.account.value_or("U7654321");
        if (k.refused) {
            ASSERT_TRUE(std::holds_alternative<BrokerError>(r)) << id;
            EXPECT_EQ(std::get<BrokerError>(r), BrokerError::live_account_guard(id, false));
            // Nothing past the managed accounts was asked on that connection.
            auto all = gw.received();
            for (auto i = before; i < all.size(); ++i)
                EXPECT_TRUE(all[i][0] == "71" || all[i][0] == "17") << "request " << all[i][0] << " for " << id;
        } else {
            ASSERT_TRUE(std::holds_alternative<Connected>(r)) << id;
            std::get<Connected>(r).broker->disconnect();
        }
    }
}

TEST(IbkrConnect, LiveAccountAllowedGetsItsOwnSnapshots) {
    FakeGateway gw;
    auto r = connect_ibkr(config_for(gw, std::string(kLive), true), test_timings());
    ASSERT_TRUE(std::holds_alternative<Connected>(r));
    auto& c = std::get<Connected>(r);
    EXPECT_EQ(c.state.current_account->id, kLive);
    EXPECT_EQ(c.state.current_account->paper_money, false);
    ASSERT_EQ(c.state.positions.size(), 1u);
    EXPECT_EQ(c.state.positions[0].symbol, "SPY");
    EXPECT_EQ(c.state.metrics->cash_without_loan, 25000.0);
    c.broker->disconnect();
}

// Texts from TWS and the configuration reach the connect's lines and errors
// escaped, never raw.
TEST(IbkrConnect, OutsideTextsInLinesAndErrorsAreEscaped) {
    DiagCapture diag;
    FakeGateway gw({"--accounts", "U1\x1b[2J\n"});
    auto refused = connect_ibkr(config_for(gw), test_timings());
    ASSERT_TRUE(std::holds_alternative<BrokerError>(refused));
    EXPECT_EQ(display_broker_error(std::get<BrokerError>(refused)),
              "live account guard: account U1\\u{1b}[2J\\n is not a paper account (paperMoney=Some(false)). "
              "Set allow_live = true to trade on live accounts.");

    Config bad = config_for(gw);
    bad.broker.gateway_address = "bad\thost\x07:1";
    auto failed = connect_ibkr(bad, test_timings());
    ASSERT_TRUE(std::holds_alternative<BrokerError>(failed));
    const std::string& e = std::get<BrokerError>(failed).message;
    EXPECT_NE(e.find(" (TWS/Gateway at bad\\thost\\u{7}:1, client_id="), std::string::npos) << e;
    EXPECT_EQ(e.find_first_of("\t\x07"), std::string::npos) << e;
    bool line = false;
    for (const auto& l : diag.lines()) {
        EXPECT_EQ(l.find_first_of("\t\x07\x1b\n"), std::string::npos) << l;
        line = line || l.rfind("[ibkr] connecting to bad\\thost\\u{7}:1 with client_id=", 0) == 0;
    }
    EXPECT_TRUE(line) << ::testing::PrintToString(diag.lines());
}

TEST(IbkrConnect, NoManagedAccounts) {
    FakeGateway gw({"--no-accounts"});
    auto r = connect_ibkr(config_for(gw), test_timings());
    ASSERT_TRUE(std::holds_alternative<BrokerError>(r));
    EXPECT_EQ(std::get<BrokerError>(r), BrokerError::connection("No managed accounts returned by TWS"));
}

TEST(IbkrConnect, ServerTooOldForPnl) {
    FakeGateway gw({"--server-version", "120"});
    auto r = connect_ibkr(config_for(gw), test_timings());
    ASSERT_TRUE(std::holds_alternative<BrokerError>(r));
    const auto& e = std::get<BrokerError>(r);
    EXPECT_EQ(e.kind, BrokerError::Kind::ConnectionError);
    EXPECT_EQ(e.message.rfind("Failed to start P&L stream: ", 0), 0u) << e.message;
    EXPECT_TRUE(gw.received(92).empty());
}

}  // namespace
