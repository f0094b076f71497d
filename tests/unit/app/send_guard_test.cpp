// The check before every order, cancel, close and hotkey: the account the
// broker names, the account on screen, the server's account list and the
// paper flag.

#include <gtest/gtest.h>

#include <algorithm>

#include "app_fakes.hpp"
#include "dialogs.hpp"
#include "keys.hpp"
#include "send_guard.hpp"

namespace vossmark::tui {
namespace {

using namespace testing;

// Starts from BrokerState::make() and overrides only the account list and the current account, so
// the cases below differ from each other in just those two fields.
BrokerState state_with(std::vector<Account> accounts, std::optional<Account> current) {
    BrokerState state = BrokerState::make();
    state.accounts = std::move(accounts);
    state.current_account = std::move(current);
    return state;
}

// Each row feeds send_refusal a broker state, the account the back end would name and allow_live.
// std::nullopt as the expected value means the send goes ahead; otherwise the exact refusal text
// must match.
TEST(SendGuard, RefusesUnlessTheNamedAccountIsTheShownPaperAccountTheServerLists) {
    const Account paper = make_account("1001", true);
    const Account live = make_account("2002", false);
    const Account unflagged = make_account("3003", std::nullopt);
    // Shares id 1001 with paper but carries a false flag. The case "the list's entry turned live"
    // shows that once a list exists, its entry's flag is refused as live even though the current
    // account itself is flagged paper.
    const Account paper_now_live = make_account("1001", false);
    struct Case {
        const char* what;
        BrokerState state;
        std::optional<std::string> named;
        // Only lifts the live-account refusal: the mismatch, missing-current and dropped-from-list
        // rows refuse with it set to true.
        bool allow_live;
        std::optional<std::string> expected;
    };
    // A nullopt named account passes, but an empty string is read as "no account" and refused. An
    // empty list skips the list check, leaving the current account's own flag to decide. A missing
    // paper flag (std::nullopt) counts as live. Server ids are shown escaped, so control
    // characters and newlines do not reach the screen.
    const Case cases[] = {
        {"paper account shown and named", state_with({paper, live}, paper), "1001", false, std::nullopt},
        {"back end names no account of its own", state_with({paper}, paper), std::nullopt, false, std::nullopt},
        {"live account with allow_live", state_with({paper, live}, live), "2002", true, std::nullopt},
        {"no list yet, paper current", state_with({}, paper), "1001", false, std::nullopt},
        {"server moved the session to the live account", state_with({paper, live}, live), "1001", true,
         "Not sent: the server reports account 2002 as current, orders would name 1001 \u2014 press a to choose"},
        {"switch never confirmed", state_with({paper, live}, paper), "2002", true,
         "Not sent: the server reports account 1001 as current, orders would name 2002 \u2014 press a to choose"},
        {"back end would send an empty id", state_with({paper}, paper), "", true,
         "Not sent: the server reports account 1001 as current, orders would name no account \u2014 press a to "
         "choose"},
        {"no current account", state_with({paper, live}, std::nullopt), "1001", true,
         "Not sent: no account is current, orders would name 1001 \u2014 press a to choose"},
        {"no current account, nothing named", state_with({}, std::nullopt), std::nullopt, true,
         "Not sent: no account is current \u2014 press a to choose"},
        {"the list dropped the current account", state_with({live}, paper), "1001", true,
         "Not sent: account 1001 is no longer among the accounts of the login \u2014 press a to choose"},
        {"live without allow_live", state_with({paper, live}, live), "2002", false,
         "Not sent: 2002 is a live account (enable allow_live to trade live)"},
        {"no paper flag counts as live", state_with({unflagged}, unflagged), "3003", false,
         "Not sent: 3003 is a live account (enable allow_live to trade live)"},
        // Without a list the current account's own flag decides alone.
        {"no list yet, live current", state_with({}, live), "2002", false,
         "Not sent: 2002 is a live account (enable allow_live to trade live)"},
        {"no list yet, current without the paper flag", state_with({}, unflagged), "3003", false,
         "Not sent: 3003 is a live account (enable allow_live to trade live)"},
        {"the list's entry without the paper flag", state_with({make_account("1001", std::nullopt)}, paper), "1001",
         false, "Not sent: 1001 is a live account (enable allow_live to trade live)"},
        {"the list's entry turned live", state_with({paper_now_live}, paper), "1001", false,
         "Not sent: 1001 is a live account (enable allow_live to trade live)"},
        {"server ids are escaped", state_with({}, make_account("X\x1b[2J", true)), "Y\n", false,
         "Not sent: the server reports account X\\u{1b}[2J as current, orders would name Y\\n \u2014 press a to "
         "choose"},
    };
    for (const auto& c : cases) {
        // Appends the row's label to any failure, so the failing case can be identified.
        EXPECT_EQ(send_refusal(c.state, c.named, c.allow_live), c.expected) << c.what;
    }
}

// The App overload of send_refusal reads the broker's named account, the session's broker_state,
// running_config.account.allow_live and the link's expiry state.
TEST(SendGuard, AppFormAsksTheBrokerAndTheRunningConfiguration) {
    auto broker = std::make_shared<FakeBroker>();
    App app = connected_app(broker);
    app.session.broker_state = state_with({make_account("1001", true), make_account("2002", false)},
                                          make_account("2002", false));
    broker->named_account = "2002";
    // 2002 is both named and current but flagged live, and allow_live is off, so the live refusal
    // is the only one that applies.
    EXPECT_EQ(send_refusal(app), "Not sent: 2002 is a live account (enable allow_live to trade live)");
    app.running_config.account.allow_live = true;
    EXPECT_EQ(send_refusal(app), std::nullopt);
    broker->named_account = "1001";
    // Naming 1001 while 2002 stays current is refused even with allow_live now on.
    EXPECT_NE(send_refusal(app), std::nullopt);

    // A session known expired refuses first, whether the broker has just
    // said so or the screen has marked it already.
    const std::string expired = "Not sent: session expired \u2014 press c to log in again";
    // Naming the current account again makes the account check pass, so the expired text below can
    // come from expiry alone.
    broker->named_account = "2002";
    broker->expired = true;
    EXPECT_EQ(send_refusal(app), expired);
    broker->expired = false;
    // The screen's own expired mark refuses even though the broker no longer reports expiry.
    app.session.link->session_expired = true;
    EXPECT_EQ(send_refusal(app), expired);

    // With no link, send_refusal returns nullopt.
    app.session.link.reset();
    EXPECT_EQ(send_refusal(app), std::nullopt);  // the callers say "Not connected"
}

// Every place that sends: the order dialog's Enter, x on an order and on a
// position, and the four hotkey actions. Each is first shown to send, then
// refused with the reason where its other messages go, sending nothing.
TEST(SendGuard, EverySendSiteChecksFirstAndSendsNothingWhenRefused) {
    using ui::Key;
    struct Site {
        const char* what;
        Focus focus;
        // Value 0 selects the path that fills the order form and presses Enter in the dialog
        // instead of sending a normal-mode key.
        char32_t key;      // a normal-mode key; 0: Enter in the order dialog
        const char* call;  // the broker call it makes when allowed
    };
    // Focus chooses what x acts on: cancel_order with Orders focused, close_position with
    // Positions focused.
    const Site sites[] = {
        {"order dialog", Focus::Positions, 0, "place_order"},
        {"x on an order", Focus::Orders, U'x', "cancel_order"},
        {"x on a position", Focus::Positions, U'x', "close_position"},
        {"limit_buy hotkey", Focus::Positions, U'1', "place_order"},
        {"limit_sell hotkey", Focus::Positions, U'2', "place_order"},
        {"close_position hotkey", Focus::Positions, U'3', "close_position"},
        {"close_half hotkey", Focus::Positions, U'4', "place_order"},
    };
    // Going by this text, the state from connected_app reports ACC as current, so naming ACC
    // passes and naming 2002 yields this mismatch.
    const std::string mismatch =
        "Not sent: the server reports account ACC as current, orders would name 2002 \u2014 press a to choose";
    for (const auto& site : sites) {
        // Each run gets a fresh broker and App, so calls recorded in the allowed run cannot leak
        // into the refused one.
        for (const bool refused : {false, true}) {
            auto broker = std::make_shared<FakeBroker>();
            App app = connected_app(broker);
            // Binds keys "1" to "4" to the hotkey actions that the sites above press.
            app.running_config.hotkeys = {{"1", "limit_buy", 1, std::nullopt},
                                          {"2", "limit_sell", 1, std::nullopt},
                                          {"3", "close_position", std::nullopt, std::nullopt},
                                          {"4", "close_half", std::nullopt, std::nullopt}};
            // A position, working order "7", a quote for XYZ and row 0 selected in both tables
            // give every site something to act on.
            app.session.broker_state.positions = {make_position("XYZ")};
            app.session.view.orders_seen["7"] = make_order("7", "XYZ", "WORKING");
            app.session.broker_state.quotes["XYZ"] = make_quote("XYZ", 10.0, 10.1, 10.05);
            app.active_symbol = "XYZ";
            app.focus = site.focus;
            app.session.view.positions_table.selected = 0;
            app.session.view.orders_table.selected = 0;
            // The guard is what decides here, since the only difference between the two runs is
            // the named account.
            broker->named_account = refused ? "2002" : "ACC";
            if (site.key == 0) {
                app.mode = AppMode::OrderEntry;
                app.order_form.symbol = "XYZ";
                app.order_form.quantity = "1";
                app.order_form.price = "10";
                order_dialog().key(app, named(Key::Enter), kNone);
            } else {
                handle_normal_key(app, ch(site.key), kNone);
            }
            const auto calls = broker->calls_snapshot();
            // A site counts as sent if its broker call appears anywhere in the recorded calls,
            // whatever other calls it made.
            const bool sent = std::find(calls.begin(), calls.end(), site.call) != calls.end();
            EXPECT_EQ(sent, !refused) << site.what;
            if (refused) {
                // A refusal from the order dialog lands in the form's message; key actions report
                // it on the status line.
                EXPECT_EQ(site.key == 0 ? app.order_form.message : app.status_message, mismatch) << site.what;
            }
        }
    }
}

}  // namespace
}  // namespace vossmark::tui
