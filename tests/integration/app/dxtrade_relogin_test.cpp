// Logging in again, through the connect key and the screen loop, against the
// fake DXtrade server: after the session expired or the push channel was
// lost, c asks for the account the screen showed, not the configured one;
// another account coming back is said; a live account needs allow_live on
// the way back as at every switch; a server that refuses the switch to it
// leaves the configured account as the way in, and says both; and after a
// disconnect, also one while no connection is held, c asks for the
// configured account again.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "actions.hpp"
#include "app.hpp"
#include "dxtrade/connect.hpp"
#include "integration/dxtrade/fake_server.hpp"
#include "screen_loop.hpp"
#include "screen_steps.hpp"
#include "session.hpp"

namespace vossmark::tui {
namespace {

using dxtest::FakeServer;
using nlohmann::json;

class DxtradeRelogin : public ::testing::Test {
protected:
    // A fresh fake, and the App configured for it with `configured` as the
    // file's account.
    void start(const std::string& configured, bool allow_live) {
        server_ = std::make_unique<FakeServer>(std::vector<std::string>{});
        app_.running_config = dxtest::config_for(server_->base(), configured, allow_live);
        app_.services.connectors.dxtrade = [](Config config) {
            return dxtrade::connect_dxtrade(std::move(config), dxtest::fast_options());
        };
    }

    void TearDown() override { disconnect_broker(app_); }

    void press(char32_t c) { dispatch_key(app_, ui::key_char(c)); }

    // c, then its outcome.
    void connect() {
        press(U'c');
        ASSERT_TRUE(app_.session.connecting) << app_.status_message;
        ASSERT_TRUE(loop_until(app_, [&] { return !app_.session.connecting; }));
        ASSERT_TRUE(app_.session.link) << app_.status_message;
    }

    std::string current() const { return app_.session.broker_state.current_account_id().value_or("(none)"); }

    std::optional<std::string> named() const {
        return app_.session.link ? app_.session.link->broker->order_account() : std::nullopt;
    }

    // The switch dialog's Enter on the account, confirmed on the push channel.
    void switch_to(const std::string& account) {
        press(U'a');
        const auto& accounts = app_.session.broker_state.accounts;
        for (std::size_t i = 0; i < accounts.size(); ++i)
            if (accounts[i].id == account) app_.account_index = i;
        dispatch_key(app_, ui::key_named(ui::Key::Enter));
        ASSERT_EQ(app_.status_message, "Switching to " + account);
        ASSERT_TRUE(loop_until(app_, [&] { return current() == account; }));
    }

    // The session expires (a refresh answered 401), or the push channel is
    // lost; the account stays on screen either way.
    void lose_session(bool expire) {
        if (expire) {
            server_->control({{"refuse", {{"/api/orders/historyToOrders", 401}}}});
            press(U'r');
            ASSERT_TRUE(app_.session.link && app_.session.link->session_expired) << app_.status_message;
            server_->control({{"refuse", json::object()}});
        } else {
            dxtrade::HttpAgent agent;
            ASSERT_TRUE(agent.send({dxtrade::HttpMethod::Post, server_->base() + "/__test/close-push", {}, ""}));
            ASSERT_TRUE(loop_until(app_, [&] { return !app_.session.link; }));
        }
    }

    // The account of the latest account switch the server received.
    std::string last_switch_asked() const {
        auto switches = server_->records_of("rest", "/api/accounts/switch");
        return switches.empty() ? "(none)" : switches.back()["query"]["accountId"].get<std::string>();
    }

    // The accounts of the switches the server received from the `from`th on.
    std::vector<std::string> switches_asked(std::size_t from = 0) const {
        std::vector<std::string> out;
        auto switches = server_->records_of("rest", "/api/accounts/switch");
        for (std::size_t i = from; i < switches.size(); ++i)
            out.push_back(switches[i]["query"]["accountId"].get<std::string>());
        return out;
    }

    std::unique_ptr<FakeServer> server_;
    App app_;
};

TEST_F(DxtradeRelogin, CAsksForTheAccountOnScreenAndAfterADisconnectForTheConfiguredOne) {
    struct Case {
        const char* name;
        const char* configured;
        const char* switched_to;
        bool expire;  // else the push channel is lost
    };
    const Case cases[] = {
        {"paper in the file, switched to live, session expired", "P-1001", "L-2002", true},
        {"live in the file, switched to paper, connection lost", "L-2002", "P-1001", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.configured, /*allow_live=*/true);
        ASSERT_NO_FATAL_FAILURE(connect());
        ASSERT_EQ(current(), c.configured);
        ASSERT_NO_FATAL_FAILURE(switch_to(c.switched_to));
        ASSERT_NO_FATAL_FAILURE(lose_session(c.expire));

        ASSERT_NO_FATAL_FAILURE(connect());
        EXPECT_EQ(last_switch_asked(), c.switched_to);
        EXPECT_EQ(current(), c.switched_to);
        EXPECT_EQ(named(), std::optional<std::string>(c.switched_to));
        EXPECT_EQ(app_.status_message, "Connected to dxtrade");

        // A disconnect empties the screen: the next connect is a first one.
        press(U'd');
        ASSERT_NO_FATAL_FAILURE(connect());
        EXPECT_EQ(last_switch_asked(), c.configured);
        EXPECT_EQ(current(), c.configured);
        disconnect_broker(app_);
    }
}

TEST_F(DxtradeRelogin, AnotherAccountComingBackIsSaidAndNothingIsSentForTheOneAskedFor) {
    start("P-1001", /*allow_live=*/true);
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(switch_to("L-2002"));
    ASSERT_NO_FATAL_FAILURE(lose_session(/*expire=*/true));

    // The new session's switch is answered and never made: it stays on the
    // paper account the server starts sessions on.
    server_->control({{"ignoreSwitch", true}});
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(last_switch_asked(), "L-2002");
    EXPECT_EQ(current(), "P-1001");
    EXPECT_EQ(app_.status_message, "Connected to dxtrade \u2014 Account is now P-1001 PAPER (was L-2002 LIVE)");

    // Orders would name the account asked for: none goes out.
    app_.mode = AppMode::OrderEntry;
    app_.order_form.symbol = "AAPL";
    app_.order_form.quantity = "1";
    app_.order_form.price = "100";
    dispatch_key(app_, ui::key_named(ui::Key::Enter));
    EXPECT_EQ(app_.order_form.message,
              "Not sent: the server reports account P-1001 as current, orders would name L-2002 \u2014 press a to "
              "choose");
    EXPECT_TRUE(server_->records_of("rest", "/api/orders/single").empty());
}

TEST_F(DxtradeRelogin, ALiveAccountOnScreenNeedsAllowLiveOnTheWayBack) {
    start("P-1001", /*allow_live=*/true);
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(switch_to("L-2002"));
    ASSERT_NO_FATAL_FAILURE(lose_session(/*expire=*/true));

    // Live trading switched off meanwhile (the settings dialog saved it): the
    // live account is not asked for, the configured paper one is, and the
    // screen says so when c is pressed and when the connect is done.
    app_.running_config.account.allow_live = false;
    const auto switches_to_live = [&] {
        std::size_t n = 0;
        for (const auto& r : server_->records_of("rest", "/api/accounts/switch"))
            n += r["query"]["accountId"] == "L-2002";
        return n;
    };
    const auto before = switches_to_live();
    press(U'c');
    EXPECT_EQ(app_.status_message,
              "Connecting to dxTrade\u2026 \u2014 Blocked: L-2002 is a live account (enable allow_live to trade live)");
    ASSERT_TRUE(loop_until(app_, [&] { return !app_.session.connecting; }));
    EXPECT_EQ(switches_to_live(), before);
    EXPECT_EQ(last_switch_asked(), "P-1001");
    EXPECT_EQ(current(), "P-1001");
    EXPECT_EQ(named(), std::optional<std::string>("P-1001"));
    EXPECT_EQ(app_.status_message, "Connected to dxtrade \u2014 Account is now P-1001 PAPER (was L-2002 LIVE)");
}

// The server, restarted, refuses the switch to the account on screen: c goes
// on with the configured account, which the live-account guard allows, and
// the status line names the account now on screen, the one refused and why.
// The next connect after d asks for the configured account alone.
TEST_F(DxtradeRelogin, ASwitchRefusedOnTheWayBackConnectsToTheConfiguredAccountAndSaysBoth) {
    struct Case {
        const char* name;
        json refusal;
        bool expire;
        std::string why;
    };
    const Case cases[] = {
        {"403 after the session expired", 403, true, "the server refused the switch (HTTP 403)"},
        {"refused in the body after the connection was lost", "body", false,
         "the server refused the switch: Account L-2002 is not available now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start("P-1001", /*allow_live=*/true);
        ASSERT_NO_FATAL_FAILURE(connect());
        ASSERT_NO_FATAL_FAILURE(switch_to("L-2002"));
        ASSERT_NO_FATAL_FAILURE(lose_session(c.expire));
        server_->control({{"refuseSwitchTo", {{"L-2002", c.refusal}}}});

        const std::size_t before = switches_asked().size();
        ASSERT_NO_FATAL_FAILURE(connect());
        EXPECT_EQ(switches_asked(before), (std::vector<std::string>{"L-2002", "P-1001"}));
        EXPECT_EQ(current(), "P-1001");
        EXPECT_EQ(named(), std::optional<std::string>("P-1001"));
        EXPECT_EQ(app_.status_message,
                  "Connected to dxtrade \u2014 Account is now P-1001 PAPER \u2014 L-2002 LIVE not reached: " + c.why);

        // d and c: the configured account is asked for, and only it.
        press(U'd');
        const std::size_t after_d = switches_asked().size();
        ASSERT_NO_FATAL_FAILURE(connect());
        EXPECT_EQ(switches_asked(after_d), std::vector<std::string>{"P-1001"});
        EXPECT_EQ(app_.status_message, "Connected to dxtrade");
        disconnect_broker(app_);
    }
}

// A switch to the account on screen that fails for another reason than the
// account (no answer: the network, not the server's word) fails the connect
// as before, naming the account: nothing goes to another account behind the
// trader's back, the account stays on screen for the next c, and d while no
// connection is held forgets it, so that c then asks for the configured one.
TEST_F(DxtradeRelogin, ASwitchLostOnTheWayFailsTheConnectAndDThenCAsksForTheConfiguredOne) {
    start("P-1001", /*allow_live=*/true);
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(switch_to("L-2002"));
    ASSERT_NO_FATAL_FAILURE(lose_session(/*expire=*/false));

    // No answer, or a server error (a server restarting, a proxy in front of
    // it): not the server's word on the account.
    const json failures[] = {{{"drop", {"/api/accounts/switch"}}}, {{"refuseSwitchTo", {{"L-2002", 503}}}}};
    for (const json& failure : failures) {
        SCOPED_TRACE(failure.dump());
        server_->control(failure);
        const std::size_t before = switches_asked().size();
        press(U'c');
        ASSERT_TRUE(loop_until(app_, [&] { return !app_.session.connecting; }));
        EXPECT_FALSE(app_.session.link);
        EXPECT_EQ(app_.status_message.rfind("Connection failed: HTTP error: Account switch to L-2002 failed: ", 0), 0u)
            << app_.status_message;
        EXPECT_EQ(switches_asked(before), std::vector<std::string>{"L-2002"});
        EXPECT_EQ(current(), "L-2002");
        server_->control({{"drop", json::array()}, {"refuseSwitchTo", json::object()}});
    }
    server_->control({{"refuseSwitchTo", {{"L-2002", 403}}}});

    // d without a connection: the account on screen is forgotten, and the
    // status line says what c asks for now.
    press(U'd');
    EXPECT_EQ(app_.status_message, "Disconnected \u2014 c now connects to the configured account P-1001, not L-2002");
    EXPECT_EQ(current(), "(none)");
    const std::size_t after_d = switches_asked().size();
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(switches_asked(after_d), std::vector<std::string>{"P-1001"});
    EXPECT_EQ(current(), "P-1001");
    EXPECT_EQ(app_.status_message, "Connected to dxtrade");
}

}  // namespace
}  // namespace vossmark::tui
