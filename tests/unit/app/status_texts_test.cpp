// What the status line and the order dialog say: the figures and answers
// shown on one readable line, an order whose answer was lost said to be
// possibly placed, failures named by what failed, and an order placed here
// that the broker rejects reported with its reason.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_fakes.hpp"
#include "connection.hpp"
#include "debug_log.hpp"
#include "dialogs.hpp"
#include "keys.hpp"
#include "screen_loop.hpp"
#include "screen_text.hpp"
#include "text.hpp"

namespace vossmark::tui {
namespace {

using namespace testing;
using ui::Key;

const std::string kMayHaveBeenPlacedText =
    "the order may have been placed — check the orders table before sending it again";

class StatusTexts : public ::testing::Test {
protected:
    void SetUp() override {
        open_debug_log((dir_.path() / "debug.log").string());
        app_ = connected_app(broker_);
    }
    std::string debug_text() { return read_file(dir_.path() / "debug.log"); }

    // Enter in the order dialog with a valid limit order.
    void send_from_dialog() {
        app_.mode = AppMode::OrderEntry;
        app_.order_form.symbol = "AAPL";
        app_.order_form.quantity = "2.5";
        app_.order_form.price = "0.0035";
        handle_order_entry_key(app_, named(Key::Enter), kNone);
    }

    TempDir dir_;
    std::shared_ptr<FakeBroker> broker_ = std::make_shared<FakeBroker>();
    App app_;
};

TEST_F(StatusTexts, OrderAnswersAndFailuresInTheDialogAndOnTheStatusLine) {
    struct Case {
        BrokerResult<std::string> result;
        std::string message;
    };
    const std::string long_tail(2000, 'x');
    const Case cases[] = {
        {std::string("Order 1002 submitted"), "Sent: Order 1002 submitted"},
        // A pretty-printed answer on one line, its control characters escaped.
        {std::string("{\n  \"orderId\": \"5000\",\r\n\t\"note\": \"a\x1b[2Jb\"\n}"),
         "Sent: { \"orderId\": \"5000\", \"note\": \"a\\u{1b}[2Jb\" }"},
        // The server placed the order; its answer's body never came.
        {unexpected(BrokerError::io("Timeout was reached (https://h/api/orders/single)")),
         "Error: " + kMayHaveBeenPlacedText + " (IO error: Timeout was reached (https://h/api/orders/single))"},
        // Sent, and no status came back.
        {unexpected(BrokerError::http("Timeout was reached: Operation timed out after 30000 milliseconds (u)")),
         "Error: " + kMayHaveBeenPlacedText +
             " (HTTP error: Timeout was reached: Operation timed out after 30000 milliseconds (u))"},
        // Answers that refuse, and failures before anything was sent.
        {unexpected(BrokerError::http("HTTP 400 from u: bad")), "Error: HTTP error: HTTP 400 from u: bad"},
        {unexpected(BrokerError::http("Couldn't connect to server (u)")), "Error: HTTP error: Couldn't connect to server (u)"},
        {unexpected(BrokerError::http("request not sent: bad header (u)")), "Error: HTTP error: request not sent: bad header (u)"},
        {unexpected(BrokerError::config("Limit price required for LIMIT orders")),
         "Error: Limit price required for LIMIT orders"},
        // A long refusal is cut to one readable line; the warning stays in front.
        {unexpected(BrokerError::io("Timeout " + long_tail)),
         "Error: " + kMayHaveBeenPlacedText + " (IO error: Timeout " + std::string(kShownTextChars - 19, 'x') + "…)"},
    };
    for (const Case& c : cases) {
        broker_->place_result = c.result;
        app_.status_message = "Cancelling 1000";
        send_from_dialog();
        EXPECT_EQ(app_.order_form.message, c.message);
        EXPECT_EQ(app_.status_message, c.message);  // the latest word, not the earlier cancel
    }

    // A hotkey order says the same after its own prefix.
    app_.mode = AppMode::Normal;
    app_.running_config.hotkeys = {{"1", "limit_buy", 2.5, std::nullopt}};
    app_.broker_state.quotes["AAPL"] = make_quote("AAPL", 0.0031, 0.0035, std::nullopt);
    app_.active_symbol = "AAPL";
    broker_->place_result = unexpected(BrokerError::io("Timeout was reached (u)"));
    handle_normal_key(app_, ch(U'1'), kNone);
    EXPECT_EQ(app_.status_message, "Buy error: " + kMayHaveBeenPlacedText + " (IO error: Timeout was reached (u))");
}

// The debug log keeps far more of the answer than the screen, up to its own
// line bound, and says how much it cut.
TEST_F(StatusTexts, AHugeAnswerIsCutOnScreenAndBoundedInTheDebugLog) {
    std::string huge = "{\"orderId\":\"77\",\"pad\":\"";
    huge.append(50u << 20, 'y');
    huge += "\"}";
    broker_->place_result = huge;
    send_from_dialog();
    const std::string shown = "Sent: " + huge.substr(0, kShownTextChars - 1) + "…";
    EXPECT_EQ(app_.order_form.message, shown);
    EXPECT_EQ(app_.status_message, shown);
    const std::string log = debug_text();
    EXPECT_EQ(log.rfind("place_order answer: {\"orderId\":\"77\"", 0), 0u);
    EXPECT_GT(log.size(), vossmark::kMaxLineBytes - 100);
    EXPECT_LE(log.size(), vossmark::kMaxLineBytes + 100);
    EXPECT_NE(log.find("bytes cut)"), std::string::npos);
}

TEST_F(StatusTexts, FailuresAreNamedByWhatFailed) {
    broker_->cancel_result = unexpected(
        BrokerError::config("Failed to cancel order: TWS did not confirm the cancel of order 7 within 5000 ms"));
    broker_->close_result = unexpected(BrokerError::config("Use close_symbol_position for IBM instead"));
    broker_->positions_result = unexpected(BrokerError::config("IBKR client disconnected"));
    app_.broker_state.positions = {make_position("IBM")};
    app_.orders_seen["7"] = make_order("7", "IBM", "SUBMITTED");
    app_.positions_table.selected = 0;
    app_.orders_table.selected = 0;

    struct Case {
        Focus focus;
        char32_t key;
        std::string status;
    };
    const Case cases[] = {
        {Focus::Orders, U'x',
         "Cancel error: Failed to cancel order: TWS did not confirm the cancel of order 7 within 5000 ms"},
        {Focus::Positions, U'x', "Close error: Use close_symbol_position for IBM instead"},
        {Focus::Positions, U'r', "Refresh error: IBKR client disconnected"},
    };
    for (const Case& c : cases) {
        app_.focus = c.focus;
        handle_normal_key(app_, ch(c.key), kNone);
        EXPECT_EQ(app_.status_message, c.status);
    }
    // Other variants keep their heads.
    broker_->cancel_result = unexpected(BrokerError::http("HTTP 404 from u: gone"));
    app_.focus = Focus::Orders;
    handle_normal_key(app_, ch(U'x'), kNone);
    EXPECT_EQ(app_.status_message, "Cancel error: HTTP error: HTTP 404 from u: gone");
}

TEST_F(StatusTexts, AFailedConnectShowsTheReasonWithoutAConfigurationHead) {
    app_ = App{};
    const std::string reason =
        "Connection refused (os error 111) — is TWS/Gateway running and accepting API connections? "
        "(TWS/Gateway at 127.0.0.1:4002, client_id=2001)";
    auto [tx, rx] = make_channel<ConnectResult>();
    tx.send(ConnectResult(BrokerError::config(reason)));
    app_.connect_rx = std::move(rx);
    app_.connecting = true;
    take_connect_outcome(app_);
    EXPECT_EQ(app_.status_message, "Connection failed: " + reason);
    // The debug log keeps the error's own text.
    EXPECT_NE(debug_text().find("connection failed: config error: " + reason), std::string::npos);
}

// DXtrade may refuse an order with a rejection message only: it is said once
// an order was placed here, named by the placed order's id where the code
// leads to it.
TEST_F(StatusTexts, ARejectionMessageAfterAnOrderPlacedHereIsReported) {
    auto [tx, rx] = make_channel<BrokerEvent>();
    app_.event_rx = std::move(rx);
    app_.status_message = "Connected to dxtrade";
    tx.send(OrderRejectionEvent{"OC-1", "AAPL", "replayed at the connect"});
    drain_events(app_);
    EXPECT_EQ(app_.status_message, "Connected to dxtrade");

    broker_->place_result = "{\"orderId\":\"5000\"}";
    send_from_dialog();
    Order listed = make_order("5000", "AAPL", "WORKING");
    listed.order_code = "OC-5000";
    tx.send(OrdersEvent{"ACC", {listed}});
    drain_events(app_);
    struct Case {
        OrderRejectionEvent rejection;
        std::string expected;
    };
    const Case cases[] = {
        {{"OC-5000", "AAPL", "Symbol not tradable\n"}, "Order 5000 rejected: Symbol not tradable"},
        {{"OC-77", "AAPL", ""}, "Order OC-77 rejected"},
        {{"", "MSFT", "no route"}, "Order MSFT rejected: no route"},
    };
    for (const Case& c : cases) {
        tx.send(c.rejection);
        drain_events(app_);
        EXPECT_EQ(app_.status_message, c.expected);
    }
    // The placed order was said rejected: its REJECTED status says nothing again.
    app_.status_message = "later";
    listed.status = "REJECTED";
    tx.send(OrdersEvent{"ACC", {listed}});
    drain_events(app_);
    EXPECT_EQ(app_.status_message, "later");
}

TEST_F(StatusTexts, AnOrderPlacedHereThatTurnsRejectedIsReportedOnce) {
    auto [tx, rx] = make_channel<BrokerEvent>();
    app_.event_rx = std::move(rx);
    struct Case {
        std::string answer;  // what place_order returned
        std::string id;      // the id the broker's order carries
    };
    const Case cases[] = {
        {"Order 1002 submitted", "1002"},                              // IBKR
        {"{\"orderId\":\"5000\",\"requestId\":\"gwt-uid-1-x\"}", "5000"},  // DXtrade
        {"{\"orderId\":5001}", "5001"},
    };
    for (const Case& c : cases) {
        broker_->place_result = c.answer;
        send_from_dialog();
        app_.status_message = "earlier";

        Order order = make_order(c.id, "AAPL", "SUBMITTED");
        tx.send(OrdersEvent{"ACC", {order}});
        drain_events(app_);
        EXPECT_EQ(app_.status_message, "earlier");

        order.status = "REJECTED";
        order.reject_reason = "Order rejected - reason: no trading permissions\n";
        tx.send(OrdersEvent{"ACC", {order}});
        drain_events(app_);
        EXPECT_EQ(app_.status_message,
                  fmt::format("Order {} rejected: Order rejected - reason: no trading permissions", c.id));

        // The same rejection pushed again says nothing new.
        app_.status_message = "later";
        tx.send(OrdersEvent{"ACC", {order}});
        drain_events(app_);
        EXPECT_EQ(app_.status_message, "later");
    }

    // An order not placed from this terminal, and a rejection without a reason.
    Order other = make_order("999", "MSFT", "REJECTED");
    other.reject_reason = "not ours";
    tx.send(OrdersEvent{"ACC", {other}});
    drain_events(app_);
    EXPECT_EQ(app_.status_message, "later");
    broker_->place_result = std::string("Order 1003 submitted");
    send_from_dialog();
    tx.send(OrdersEvent{"ACC", {make_order("1003", "AAPL", "REJECTED")}});
    drain_events(app_);
    EXPECT_EQ(app_.status_message, "Order 1003 rejected");
}

// TWS may say an order is Inactive before it says why it refused it: the
// rejection said without a reason is said again, once, when the reason comes;
// a reason that came first is not followed by the text without it.
TEST_F(StatusTexts, ARejectionsLaterReasonIsSaidOnce) {
    auto [tx, rx] = make_channel<BrokerEvent>();
    app_.event_rx = std::move(rx);
    const std::optional<std::string> none;
    const std::string reason = "The contract is not available for trading.";
    const std::string with_reason = "Order {} rejected: The contract is not available for trading.";
    struct Step {
        std::optional<std::string> reason;  // of the REJECTED order pushed
        std::string said;                   // the status line after it; empty: left as it was
    };
    struct Case {
        const char* name;
        bool placed_here;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"Inactive, then the refusal",
         true,
         {{none, "Order {} rejected"}, {reason, with_reason}, {reason, ""}, {none, ""}}},
        {"the refusal, then Inactive", true, {{reason, with_reason}, {none, ""}, {reason, ""}}},
        {"Inactive twice, then a reason to escape",
         true,
         {{none, "Order {} rejected"},
          {none, ""},
          {"not\x1b[2J tradable\n", "Order {} rejected: not\\u{{1b}}[2J tradable"}}},
        {"an order not placed here", false, {{none, ""}, {reason, ""}}},
    };
    int next_id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::to_string(next_id++);
        if (c.placed_here) {
            broker_->place_result = fmt::format("Order {} submitted", id);
            send_from_dialog();
        }
        for (const Step& step : c.steps) {
            app_.status_message = "earlier";
            Order order = make_order(id, "AAPL", "REJECTED");
            order.reject_reason = step.reason;
            tx.send(OrdersEvent{"ACC", {order}});
            drain_events(app_);
            EXPECT_EQ(app_.status_message, step.said.empty() ? "earlier" : fmt::format(fmt::runtime(step.said), id));
        }
    }
}

}  // namespace
}  // namespace vossmark::tui
