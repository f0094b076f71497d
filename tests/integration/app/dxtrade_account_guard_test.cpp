// The terminal's keys against the fake DXtrade server when the server and the
// screen disagree about the account: the server moving the session on its own,
// a switch answered 200 with an error body, a switch never confirmed by the
// push channel, and ACCOUNTS messages that drop the current account or turn
// it live; and a session the server no longer knows. In each, no order,
// cancel, close or hotkey reaches the server, and the status line (or the
// order dialog) says why.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "dialogs.hpp"
#include "integration/app/connected_app.hpp"
#include "keys.hpp"

namespace vossmark::tui {
namespace {

using dxtest::FakeServer;
using ui::Key;
using ui::KeyCode;
constexpr ui::KeyModifiers kNone = ui::KeyModifiers::NONE;

// The REST paths that send something on the user's behalf.
const char* const kSendPaths[] = {"/api/prospectiveMetrics/orders/single", "/api/orders/single", "/api/orders/cancel",
                                  "/api/positions/close"};

class DxtradeAccountGuard : public ConnectedDxtradeApp {
protected:
    // Connects to a fresh fake (the session starts on the paper account
    // P-1001), with three hotkeys.
    void connect(bool allow_live) {
        ASSERT_NO_FATAL_FAILURE(
            connect_app(nlohmann::json::object(), std::nullopt, allow_live, "P-1001", [](Config& c) {
                c.hotkeys = {{"1", "limit_buy", 1, std::nullopt},
                             {"2", "close_position", std::nullopt, std::nullopt},
                             {"3", "close_half", std::nullopt, std::nullopt}};
            }));
    }

    std::string current() const { return app_.session.broker_state.current_account_id().value_or("(none)"); }

    // Applies whatever arrives within a short while (for pushes that change
    // nothing visible to wait on).
    void settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
            drain_events(app_);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // A row in each table and a quote, so that every send site has something
    // to act on.
    void give_rows() {
        Order order;
        order.order_id = order.order_chain_id = "5000";
        order.instrument = "AAPL";
        order.status = "WORKING";
        app_.session.view.orders_seen["5000"] = order;
        Position position;
        position.symbol = "AAPL";
        position.uid = "AAPL-POS-1";
        position.quantity = 10;
        app_.session.broker_state.positions = {position};
        Quote quote;
        quote.symbol = "AAPL";
        quote.bid = 100.0;
        quote.ask = 100.05;
        app_.session.broker_state.quotes["AAPL"] = quote;
        app_.active_symbol = "AAPL";
    }

    // Presses every send site once: Enter in the order dialog, x on the
    // order and on the position, and the three hotkeys. The texts each left.
    std::vector<std::string> press_every_send() {
        std::vector<std::string> texts;
        give_rows();
        app_.mode = AppMode::OrderEntry;
        app_.order_form.symbol = "AAPL";
        app_.order_form.quantity = "1";
        app_.order_form.price = "100";
        order_dialog().key(app_, KeyCode::named(Key::Enter), kNone);
        texts.push_back(app_.order_form.message);
        app_.mode = AppMode::Normal;
        app_.focus = Focus::Orders;
        app_.session.view.orders_table.selected = 0;
        handle_normal_key(app_, KeyCode::character(U'x'), kNone);
        texts.push_back(app_.status_message);
        give_rows();
        app_.focus = Focus::Positions;
        app_.session.view.positions_table.selected = 0;
        handle_normal_key(app_, KeyCode::character(U'x'), kNone);
        texts.push_back(app_.status_message);
        for (char32_t key : {U'1', U'2', U'3'}) {
            give_rows();
            handle_normal_key(app_, KeyCode::character(key), kNone);
            texts.push_back(app_.status_message);
        }
        return texts;
    }

    std::size_t sends_recorded() const {
        std::size_t n = 0;
        for (const char* path : kSendPaths) n += server_->records_of("rest", path).size();
        return n;
    }

    std::vector<std::string> account_ids_of_placed_orders() const {
        std::vector<std::string> out;
        for (const auto& r : server_->records_of("rest", "/api/orders/single"))
            out.push_back(nlohmann::json::parse(r["body"].get<std::string>())["accountId"]);
        return out;
    }

    void expect_all_refused(const std::vector<std::string>& texts, const std::string& why) {
        ASSERT_EQ(texts.size(), 6u);
        for (const auto& t : texts) EXPECT_EQ(t, why);
        EXPECT_EQ(sends_recorded(), 0u) << why;
    }
};

TEST_F(DxtradeAccountGuard, AServerSideSwitchToTheLiveAccountStopsEverySendUntilTheUserChooses) {
    ASSERT_NO_FATAL_FAILURE(connect(/*allow_live=*/false));
    server_->server_switch("L-2002");
    ASSERT_TRUE(wait_for([&] { return current() == "L-2002"; }));
    expect_all_refused(press_every_send(),
                       "Not sent: the server reports account L-2002 as current, orders would name P-1001 \u2014 "
                       "press a to choose");

    // a: the dialog opens on the live account, which stays refused; the
    // paper account is switched to, confirmed, and orders go out naming it.
    handle_normal_key(app_, KeyCode::character(U'a'), kNone);
    ASSERT_EQ(app_.mode, AppMode::SwitchAccount);
    ASSERT_EQ(app_.session.broker_state.accounts.at(app_.account_index).id, "L-2002");
    switch_dialog().key(app_, KeyCode::named(Key::Enter), kNone);
    EXPECT_EQ(app_.status_message, "Blocked: L-2002 is a live account (enable allow_live to trade live)");
    switch_dialog().key(app_, KeyCode::named(Key::Up), kNone);
    ASSERT_EQ(app_.session.broker_state.accounts.at(app_.account_index).id, "P-1001");
    switch_dialog().key(app_, KeyCode::named(Key::Enter), kNone);
    EXPECT_EQ(app_.status_message, "Switching to P-1001");
    ASSERT_TRUE(wait_for([&] { return current() == "P-1001"; }));
    EXPECT_EQ(app_.status_message, "Switched to P-1001");
    app_.mode = AppMode::OrderEntry;
    order_dialog().key(app_, KeyCode::named(Key::Enter), kNone);
    EXPECT_EQ(app_.order_form.message.rfind("Sent: ", 0), 0u) << app_.order_form.message;
    EXPECT_EQ(account_ids_of_placed_orders(), std::vector<std::string>{"P-1001"});
}

TEST_F(DxtradeAccountGuard, AnExpiredSessionSendsNothingUntilCLogsInAgain) {
    ASSERT_NO_FATAL_FAILURE(connect(/*allow_live=*/false));
    // A refresh answered 401: the header says SESSION EXPIRED from now on.
    server_->control({{"refuse", {{"/api/orders/historyToOrders", 401}}}});
    dispatch_key(app_, ui::key_char(U'r'));
    ASSERT_TRUE(app_.session.link->session_expired) << app_.status_message;
    // Whatever the server would make of them now, nothing goes out.
    server_->control({{"refuse", nlohmann::json::object()}});
    expect_all_refused(press_every_send(), "Not sent: session expired \u2014 press c to log in again");
}

TEST_F(DxtradeAccountGuard, ASwitchRefusedInItsBodyOrNeverConfirmedSendsNothingToEitherAccount) {
    ASSERT_NO_FATAL_FAILURE(connect(/*allow_live=*/true));
    // Answered 200 with an error body: shown as a switch error, and the
    // client stays on the account the screen shows.
    server_->control({{"switchErrorBody", true}});
    app_.account_index = 1;  // L-2002
    app_.mode = AppMode::SwitchAccount;
    switch_dialog().key(app_, KeyCode::named(Key::Enter), kNone);
    EXPECT_EQ(app_.status_message,
              "Switch error: HTTP error: switch to L-2002 refused: Account switch is not permitted now");
    EXPECT_EQ(app_.session.link->broker->order_account(), std::optional<std::string>("P-1001"));

    // Answered 200 and never confirmed on the push channel: the screen stays
    // on the paper account while the client would name the live one.
    server_->control({{"switchErrorBody", false}, {"ignoreSwitch", true}});
    app_.mode = AppMode::SwitchAccount;
    switch_dialog().key(app_, KeyCode::named(Key::Enter), kNone);
    EXPECT_EQ(app_.status_message, "Switching to L-2002");
    settle();
    ASSERT_EQ(current(), "P-1001");
    // The words of the switch give way to what the server still shows.
    const std::string kept = "Switch to L-2002 not made: the broker kept P-1001 \u2014 press a to try again";
    EXPECT_TRUE(wait_for([&] { return app_.status_message == kept; })) << app_.status_message;
    expect_all_refused(press_every_send(),
                       "Not sent: the server reports account P-1001 as current, orders would name L-2002 \u2014 "
                       "press a to choose");
}

// x on an order the server then cancels: "Cancelling 5000" gives way to
// what became of it once its row shows it.
TEST_F(DxtradeAccountGuard, TheWordsOfACancelGiveWayToTheOrderCancelled) {
    ASSERT_NO_FATAL_FAILURE(connect(/*allow_live=*/false));
    app_.mode = AppMode::OrderEntry;
    app_.order_form.symbol = "AAPL";
    app_.order_form.quantity = "1";
    app_.order_form.price = "100";
    order_dialog().key(app_, KeyCode::named(Key::Enter), kNone);
    app_.mode = AppMode::Normal;
    ASSERT_TRUE(wait_for([&] { return app_.session.view.orders_seen.count("5000") == 1; }));
    app_.focus = Focus::Orders;
    app_.session.view.orders_table.selected = 0;
    handle_normal_key(app_, KeyCode::character(U'x'), kNone);
    EXPECT_EQ(app_.status_message, "Cancelling 5000");
    EXPECT_TRUE(wait_for([&] { return app_.status_message == "Order 5000 cancelled"; })) << app_.status_message;
    EXPECT_EQ(app_.session.view.orders_seen.at("5000").status, std::optional<std::string>("CANCELED"));
}

TEST_F(DxtradeAccountGuard, AccountsMessagesThatDropTheCurrentAccountOrTurnItLiveStopEverySend) {
    const std::string paper = R"({"id":"P-1001","accountCode":"PAPER1","paperMoney":true})";
    const std::string turned = R"({"id":"P-1001","accountCode":"PAPER1","paperMoney":false})";
    const std::string live = R"({"id":"L-2002","accountCode":"LIVE2","paperMoney":false})";
    auto accounts = [](const std::string& current, const std::string& list) {
        return R"({"type":"ACCOUNTS","accountId":null,"body":{"currentAccount":)" + current +
               R"(,"availableAccounts":[)" + list + "]}}";
    };
    struct Case {
        const char* what;
        std::string envelope;
        std::string why;
    };
    const Case cases[] = {
        {"no current account", accounts("null", paper + "," + live),
         "Not sent: no account is current, orders would name P-1001 \u2014 press a to choose"},
        {"the list no longer holds it", accounts(paper, live),
         "Not sent: account P-1001 is no longer among the accounts of the login \u2014 press a to choose"},
        {"paperMoney turned false", accounts(turned, turned + "," + live),
         "Not sent: P-1001 is a live account (enable allow_live to trade live)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app_ = App{};
        ASSERT_NO_FATAL_FAILURE(connect(/*allow_live=*/false));
        server_->push(c.envelope);
        ASSERT_TRUE(wait_for([&] {
            return app_.session.broker_state.accounts.size() != 2 ||
                   app_.session.broker_state.current_account_id() != "P-1001" ||
                   app_.session.broker_state.current_account->paper_money != true;
        }));
        expect_all_refused(press_every_send(), c.why);
        TearDown();
    }
}

}  // namespace
}  // namespace vossmark::tui
