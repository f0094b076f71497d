// What the status line and the order dialog say: the figures and answers
// shown on one readable line, the words of every send taken from its outcome
// (a send whose outcome is unknown said to be possibly carried out), failures
// named by what failed, and an order placed here that the broker rejects
// reported with its reason.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
#include "text/text.hpp"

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
        order_dialog().key(app_, named(Key::Enter), kNone);
    }

    TempDir dir_;
    std::shared_ptr<FakeBroker> broker_ = std::make_shared<FakeBroker>();
    App app_;
};

TEST_F(StatusTexts, TheOrderDialogSaysWhatTheOutcomeIs) {
    const std::string long_tail(2000, 'x');
    struct Case {
        SendResult result;
        std::string message;
    };
    const Case cases[] = {
        {SendResult::accepted("Order 1002 submitted", "1002"), "Sent: Order 1002 submitted"},
        {SendResult::accepted(""), "Sent: "},
        // The back end's own words for an order it answered for before
        // reporting it (TWS) say that it was sent: not twice.
        {SendResult::accepted_unreported("Order 100 sent", "100"), "Order 100 sent"},
        {SendResult::accepted_unreported("Order 100 sent — TWS has not acknowledged it (not answering)", "100"),
         "Order 100 sent — TWS has not acknowledged it (not answering)"},
        // A pretty-printed answer on one line, its control characters escaped.
        {SendResult::accepted("{\n  \"orderId\": \"5000\",\r\n\t\"note\": \"a\x1b[2Jb\"\n}"),
         "Sent: { \"orderId\": \"5000\", \"note\": \"a\\u{1b}[2Jb\" }"},
        // Refused by the broker, and never sent: the reason alone.
        {SendResult::refused("HTTP error: HTTP 400 from u: bad"), "Error: HTTP error: HTTP 400 from u: bad"},
        {SendResult::refused("refused: Market closed"), "Error: refused: Market closed"},
        {SendResult::not_sent("HTTP error: Couldn't connect to server (u)"),
         "Error: HTTP error: Couldn't connect to server (u)"},
        {SendResult::not_sent("Limit price required for LIMIT orders"), "Error: Limit price required for LIMIT orders"},
        // Unknown: the server may have placed it; said first, the reason after.
        {SendResult::unknown("IO error: Timeout was reached (https://h/api/orders/single)"),
         "Error: " + kMayHaveBeenPlacedText + " (IO error: Timeout was reached (https://h/api/orders/single))"},
        {SendResult::unknown("HTTP error: HTTP 504 from u: Gateway Timeout"),
         "Error: " + kMayHaveBeenPlacedText + " (HTTP error: HTTP 504 from u: Gateway Timeout)"},
        // The outcome decides, never the words of the reason.
        {SendResult::unknown("HTTP error: HTTP 400 from u: bad"),
         "Error: " + kMayHaveBeenPlacedText + " (HTTP error: HTTP 400 from u: bad)"},
        {SendResult::refused("Timeout was reached (u)"), "Error: Timeout was reached (u)"},
        // A long reason is cut to one readable line; the warning stays in front.
        {SendResult::unknown("IO error: Timeout " + long_tail),
         "Error: " + kMayHaveBeenPlacedText + " (IO error: Timeout " + std::string(kShownTextChars - 19, 'x') + "…)"},
    };
    for (const Case& c : cases) {
        broker_->place_result = c.result;
        app_.status_message = "Cancelling 1000";
        send_from_dialog();
        EXPECT_EQ(app_.order_form.message, c.message);
        EXPECT_EQ(app_.status_message, c.message);  // the latest word, not the earlier cancel
    }
}

TEST_F(StatusTexts, TheHotkeysCancelsAndClosesSayWhatTheOutcomeIs) {
    app_.running_config.hotkeys = {{"1", "limit_buy", 2.0, std::nullopt},
                                   {"p", "close_position", std::nullopt, std::nullopt}};
    app_.session.broker_state.quotes["IBM"] = make_quote("IBM", 0.0031, 0.0035, std::nullopt);
    app_.session.broker_state.positions = {make_position("IBM")};
    app_.session.view.orders_seen["7"] = make_order("7", "IBM", "SUBMITTED");
    app_.session.view.orders_table.selected = 0;
    app_.session.view.positions_table.selected = 0;
    const std::string cancel_may =
        "the cancel may have been carried out — check the orders table before sending it again";
    const std::string close_may =
        "the close may have been carried out — check the positions table before sending it again";
    struct Case {
        SendResult result;
        std::string hotkey;  // a limit_buy at the ask
        std::string cancel;  // x on the order
        std::string close;   // x on the position, and the close_position hotkey
    };
    const Case cases[] = {
        {SendResult::accepted("done"), "Buy IBM ×2 @ 0.0035 → done", "Cancelling 7", "Closing IBM"},
        {SendResult::refused("Failed to cancel order: OrderId 7 cannot be cancelled"),
         "Buy error: Failed to cancel order: OrderId 7 cannot be cancelled",
         "Cancel error: Failed to cancel order: OrderId 7 cannot be cancelled",
         "Close error: Failed to cancel order: OrderId 7 cannot be cancelled"},
        {SendResult::not_sent("Use close_symbol_position for IBM instead"),
         "Buy error: Use close_symbol_position for IBM instead",
         "Cancel error: Use close_symbol_position for IBM instead",
         "Close error: Use close_symbol_position for IBM instead"},
        {SendResult::unknown("TWS did not confirm within 5000 ms"),
         "Buy error: " + kMayHaveBeenPlacedText + " (TWS did not confirm within 5000 ms)",
         "Cancel error: " + cancel_may + " (TWS did not confirm within 5000 ms)",
         "Close error: " + close_may + " (TWS did not confirm within 5000 ms)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.text);
        broker_->place_result = broker_->cancel_result = broker_->close_result = c.result;
        app_.active_symbol = "IBM";
        handle_normal_key(app_, ch(U'1'), kNone);
        EXPECT_EQ(app_.status_message, c.hotkey);
        app_.focus = Focus::Orders;
        handle_normal_key(app_, ch(U'x'), kNone);
        EXPECT_EQ(app_.status_message, c.cancel);
        app_.focus = Focus::Positions;
        handle_normal_key(app_, ch(U'x'), kNone);
        EXPECT_EQ(app_.status_message, c.close);
        app_.status_message.clear();
        app_.active_symbol = "IBM";
        handle_normal_key(app_, ch(U'p'), kNone);
        EXPECT_EQ(app_.status_message, c.close);
    }
}

// The debug log keeps far more of the answer than the screen, up to its own
// line bound, and says how much it cut.
TEST_F(StatusTexts, AHugeAnswerIsCutOnScreenAndBoundedInTheDebugLog) {
    std::string huge = "{\"orderId\":\"77\",\"pad\":\"";
    huge.append(50u << 20, 'y');
    huge += "\"}";
    broker_->place_result = SendResult::accepted(huge);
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
    broker_->positions_result = unexpected(BrokerError::config("IBKR client disconnected"));
    handle_normal_key(app_, ch(U'r'), kNone);
    EXPECT_EQ(app_.status_message, "Refresh error: IBKR client disconnected");
    // Other variants keep their heads.
    broker_->positions_result = unexpected(BrokerError::http("HTTP 404 from u: gone"));
    handle_normal_key(app_, ch(U'r'), kNone);
    EXPECT_EQ(app_.status_message, "Refresh error: HTTP error: HTTP 404 from u: gone");
}

TEST_F(StatusTexts, AFailedConnectShowsTheReasonWithoutAConfigurationHead) {
    app_ = App{};
    const std::string reason =
        "Connection refused (os error 111) — is TWS/Gateway running and accepting API connections? "
        "(TWS/Gateway at 127.0.0.1:4002, client_id=2001)";
    auto [tx, rx] = make_channel<ConnectResult>();
    tx.send(ConnectResult(BrokerError::config(reason)));
    app_.session.connecting = ConnectAttempt{std::move(rx)};
    take_connect_outcome(app_);
    EXPECT_EQ(app_.status_message, "Connection failed: " + reason);
    // The debug log keeps the error's own text.
    EXPECT_NE(debug_text().find("connection failed: config error: " + reason), std::string::npos);
}

// The IBKR back end's failures are connection errors told in its own words:
// the screen shows the words alone, as for a configuration error; the debug
// log keeps the kind.
TEST_F(StatusTexts, AConnectionErrorIsShownWithoutItsHead) {
    const std::string refused =
        "Connection refused (os error 111) — is TWS/Gateway running and accepting API connections? "
        "(TWS/Gateway at 127.0.0.1:4002, client_id=2001)";
    App connecting;
    auto [tx, rx] = make_channel<ConnectResult>();
    tx.send(ConnectResult(BrokerError::connection(refused)));
    connecting.session.connecting = ConnectAttempt{std::move(rx)};
    take_connect_outcome(connecting);
    EXPECT_EQ(connecting.status_message, "Connection failed: " + refused);
    EXPECT_NE(debug_text().find("connection failed: connection error: " + refused), std::string::npos);

    broker_->positions_result = unexpected(
        BrokerError::connection("Failed to fetch positions: no complete answer from TWS within 500 ms"));
    handle_normal_key(app_, ch(U'r'), kNone);
    EXPECT_EQ(app_.status_message,
              "Refresh error: Failed to fetch positions: no complete answer from TWS within 500 ms");
    broker_->positions_result = unexpected(BrokerError::connection("IBKR client disconnected"));
    handle_normal_key(app_, ch(U'r'), kNone);
    EXPECT_EQ(app_.status_message, "Refresh error: IBKR client disconnected");
}

// DXtrade may refuse an order with a rejection message only: it is said once
// an order was placed here, named by the placed order's id where the code
// leads to it.
TEST_F(StatusTexts, ARejectionMessageAfterAnOrderPlacedHereIsReported) {
    auto [tx, rx] = make_channel<BrokerEvent>();
    app_.session.link->events = std::move(rx);
    app_.status_message = "Connected to dxtrade";
    tx.send(OrderRejectionEvent{"OC-1", "AAPL", "replayed at the connect"});
    drain_events(app_);
    EXPECT_EQ(app_.status_message, "Connected to dxtrade");

    broker_->place_result = SendResult::accepted("{\"orderId\":\"5000\"}", "5000");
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

// While the order dialog is open, a rejection of an order it placed is said
// in the dialog too, not only on the status line under it: "Sent: …" is not
// left as the last word. An order placed otherwise (a hotkey), one placed
// before the dialog was opened again, and a rejection while it is closed
// leave its message alone.
TEST_F(StatusTexts, TheOrderDialogSaysARejectionOfTheOrderItPlaced) {
    auto [tx, rx] = make_channel<BrokerEvent>();
    app_.session.link->events = std::move(rx);
    const std::string reason = "The contract is not available for trading.";
    auto rejected = [&](const std::string& id, std::optional<std::string> why) {
        Order order = make_order(id, "AAPL", "REJECTED");
        order.reject_reason = std::move(why);
        tx.send(OrdersEvent{"ACC", {order}});
        drain_events(app_);
    };

    // IBKR: the order's status turns REJECTED, first without the reason.
    broker_->place_result = SendResult::accepted("Order 100 submitted", "100");
    send_from_dialog();
    EXPECT_EQ(app_.order_form.message, "Sent: Order 100 submitted");
    rejected("100", std::nullopt);
    EXPECT_EQ(app_.order_form.message, "Order 100 rejected");
    rejected("100", reason);
    EXPECT_EQ(app_.order_form.message, "Order 100 rejected: " + reason);
    EXPECT_EQ(app_.status_message, "Order 100 rejected: " + reason);

    // DXtrade: a rejection message whose order code leads to the placed order.
    broker_->place_result = SendResult::accepted("{\"orderId\":\"5000\"}", "5000");
    send_from_dialog();
    Order listed = make_order("5000", "AAPL", "WORKING");
    listed.order_code = "OC-5000";
    tx.send(OrdersEvent{"ACC", {listed}});
    tx.send(OrderRejectionEvent{"OC-5000", "AAPL", "Symbol not tradable"});
    drain_events(app_);
    EXPECT_EQ(app_.order_form.message, "Order 5000 rejected: Symbol not tradable");

    // A hotkey's order placed while the dialog's message stands.
    broker_->place_result = SendResult::accepted("Order 101 submitted", "101");
    send_from_dialog();
    app_.mode = AppMode::Normal;
    app_.running_config.hotkeys = {{"1", "limit_buy", 1.0, std::nullopt}};
    app_.session.broker_state.quotes["AAPL"] = make_quote("AAPL", 10.0, 10.1, std::nullopt);
    app_.active_symbol = "AAPL";
    broker_->place_result = SendResult::accepted("Order 102 submitted", "102");
    handle_normal_key(app_, ch(U'1'), kNone);
    app_.mode = AppMode::OrderEntry;
    rejected("102", reason);
    EXPECT_EQ(app_.status_message, "Order 102 rejected: " + reason);
    EXPECT_EQ(app_.order_form.message, "Sent: Order 101 submitted");

    // The dialog closed: the status line alone says it; reopened, the
    // earlier order is not the new form's.
    app_.mode = AppMode::Normal;
    rejected("101", reason);
    EXPECT_EQ(app_.status_message, "Order 101 rejected: " + reason);
    EXPECT_EQ(app_.order_form.message, "Sent: Order 101 submitted");
    broker_->place_result = SendResult::accepted("Order 103 submitted", "103");
    send_from_dialog();
    order_dialog().key(app_, named(Key::Esc), kNone);
    handle_normal_key(app_, ch(U'b'), kNone);
    ASSERT_EQ(app_.mode, AppMode::OrderEntry);
    rejected("103", reason);
    EXPECT_EQ(app_.status_message, "Order 103 rejected: " + reason);
    EXPECT_EQ(app_.order_form.message, "");
}

// TWS holds an order Inactive (shown REJECTED, not final) and may still work
// it: the status line and the dialog say it is held, never that it was
// rejected, which would invite the same order again. A refusal that ends it
// later is still said as a rejection.
TEST_F(StatusTexts, AnOrderHeldInactiveIsNotSaidRejected) {
    auto [tx, rx] = make_channel<BrokerEvent>();
    app_.session.link->events = std::move(rx);
    auto report = [&](std::optional<bool> final_status, std::optional<std::string> why) {
        Order order = make_order("100", "AAPL", "REJECTED");
        order.final_status = final_status;
        order.reject_reason = std::move(why);
        tx.send(OrdersEvent{"ACC", {order}});
        drain_events(app_);
    };
    broker_->place_result = SendResult::accepted("Order 100 submitted", "100");
    send_from_dialog();

    const std::string held = "Order 100 inactive — the broker holds it and may still work it";
    report(false, std::nullopt);
    EXPECT_EQ(app_.status_message, held);
    EXPECT_EQ(app_.order_form.message, held);
    report(false, "Warning: your order will not be placed at the exchange until 09:30");
    EXPECT_EQ(app_.status_message, held + ": Warning: your order will not be placed at the exchange until 09:30");
    EXPECT_EQ(app_.order_form.message, app_.status_message);

    report(true, "The contract is not available for trading.");
    EXPECT_EQ(app_.status_message, "Order 100 rejected: The contract is not available for trading.");
    EXPECT_EQ(app_.order_form.message, app_.status_message);
}

// The words said of an order the broker answered for before reporting it
// (TWS), or said held inactive, or said unread, follow the states it reports
// later: working (with the part filled), filled, cancelled. They take the
// place of the earlier words only where those still stand; a pending state
// leaves them; an order the broker reported when it answered keeps its
// answer.
TEST_F(StatusTexts, TheWordsOfAnOrderFollowWhatTheBrokerReportsOfIt) {
    struct Step {
        std::optional<std::string> status;
        double filled = 0;
        std::optional<bool> final_status = std::nullopt;
        std::optional<std::string> reason = std::nullopt;
        bool unread = false;
        std::string said_before = "";  // the status line before the update, when set
        std::string status_line;       // after it
        std::string dialog;            // after it
        // What the open dialog is made to say before the update, when set.
        std::function<void()> dialog_turn = nullptr;
    };
    struct Case {
        const char* name;
        SendResult sent;
        std::vector<Step> steps;
    };
    const SendResult unreported = SendResult::accepted_unreported("Order 100 sent", "100");
    const std::string sent = "Order 100 sent";
    const std::string held = "Order 100 inactive — the broker holds it and may still work it";
    const std::string unread = "Order 100: TWS sent an update this terminal could not read — check the order in TWS";
    const std::string working = "Order 100 working";
    const std::string part = "Order 100 working — 1 of 3 filled";
    // The dialog that sent the order, kept open, since refused a quantity or a send.
    const std::function<void()> quantity_refused = [this] {
        app_.order_form.quantity = "";
        order_dialog().key(app_, named(Key::Enter), kNone);
        ASSERT_EQ(app_.order_form.message, "Enter valid quantity");
    };
    const std::string not_sent =
        "Not sent: the server reports account ACC as current, orders would name OTHER — press a to choose";
    const std::function<void()> send_refused = [this, not_sent] {
        broker_->named_account = "OTHER";
        order_dialog().key(app_, named(Key::Enter), kNone);
        broker_->named_account.reset();
        ASSERT_EQ(app_.order_form.message, not_sent);
    };
    const Case cases[] = {
        {"sent, pending, working, partly filled, filled",
         unreported,
         {{.status = "PENDING", .status_line = sent, .dialog = sent},
          {.status = "WORKING", .status_line = working, .dialog = working},
          {.status = "WORKING", .filled = 1, .status_line = part, .dialog = part},
          {.status = "FILLED", .filled = 3, .status_line = "Order 100 filled", .dialog = "Order 100 filled"},
          {.status = "WORKING", .status_line = "Order 100 filled", .dialog = "Order 100 filled"}}},
        {"the status line since said something else",
         unreported,
         {{.status = "WORKING", .said_before = "Cancelling 99", .status_line = "Cancelling 99", .dialog = working},
          {.status = "WORKING", .filled = 1, .status_line = "Cancelling 99", .dialog = part}}},
        {"the dialog since refused a quantity",
         unreported,
         {{.status = "WORKING",
           .status_line = working,
           .dialog = "Enter valid quantity",
           .dialog_turn = quantity_refused},
          {.status = "FILLED", .filled = 3, .status_line = "Order 100 filled", .dialog = "Enter valid quantity"}}},
        {"the dialog since refused a send",
         unreported,
         {{.status = "WORKING", .status_line = working, .dialog = not_sent, .dialog_turn = send_refused}}},
        {"cancelled after a part filled",
         unreported,
         {{.status = "CANCELLED",
           .filled = 1,
           .reason = "The exchange cancelled the order.",
           .status_line = "Order 100 cancelled — 1 of 3 filled: The exchange cancelled the order.",
           .dialog = "Order 100 cancelled — 1 of 3 filled: The exchange cancelled the order."}}},
        {"held inactive, then worked",
         SendResult::accepted("Order 100 sent", "100"),
         {{.status = "REJECTED", .final_status = false, .status_line = held, .dialog = held},
          {.status = "PENDING", .status_line = held, .dialog = held},
          {.status = "WORKING", .filled = 1, .status_line = part, .dialog = part}}},
        {"an update that could not be read, then one read",
         unreported,
         {{.status = "WORKING", .unread = true, .status_line = unread, .dialog = unread},
          {.status = "WORKING", .status_line = working, .dialog = working}}},
        // The words follow the row after its first final status too, and a
        // fill is never taken back.
        {"cancelled, then filled",
         unreported,
         {{.status = "CANCELLED",
           .final_status = true,
           .status_line = "Order 100 cancelled",
           .dialog = "Order 100 cancelled"},
          {.status = "FILLED",
           .filled = 3,
           .final_status = true,
           .status_line = "Order 100 filled",
           .dialog = "Order 100 filled"}}},
        {"filled, then cancelled with nothing filled",
         unreported,
         {{.status = "FILLED",
           .filled = 3,
           .final_status = true,
           .status_line = "Order 100 filled",
           .dialog = "Order 100 filled"},
          {.status = "CANCELLED",
           .final_status = true,
           .status_line = "Order 100 filled",
           .dialog = "Order 100 filled"}}},
        {"partly filled, then a lower count",
         unreported,
         {{.status = "WORKING", .filled = 1, .status_line = part, .dialog = part},
          {.status = "WORKING", .status_line = part, .dialog = part},
          {.status = "CANCELLED",
           .final_status = true,
           .status_line = "Order 100 cancelled — 1 of 3 filled",
           .dialog = "Order 100 cancelled — 1 of 3 filled"}}},
        // A cancel TWS has not confirmed (ApiCancelled): the order may still
        // be worked and fill.
        {"cancel asked for, pending, filled",
         unreported,
         {{.status = "CANCELLED",
           .final_status = false,
           .status_line = "Order 100 cancel requested, not confirmed",
           .dialog = "Order 100 cancel requested, not confirmed"},
          {.status = "PENDING", .status_line = "Order 100 pending", .dialog = "Order 100 pending"},
          {.status = "FILLED",
           .filled = 3,
           .final_status = true,
           .status_line = "Order 100 filled",
           .dialog = "Order 100 filled"}}},
        {"rejected, then filled",
         SendResult::accepted("Order 100 sent", "100"),
         {{.status = "REJECTED",
           .final_status = true,
           .reason = "No.",
           .status_line = "Order 100 rejected: No.",
           .dialog = "Order 100 rejected: No."},
          {.status = "FILLED",
           .filled = 3,
           .final_status = true,
           .status_line = "Order 100 filled",
           .dialog = "Order 100 filled"}}},
        {"an order the broker reported when it answered",
         SendResult::accepted("{\"orderId\":\"100\"}", "100"),
         {{.status = "WORKING", .status_line = "Sent: {\"orderId\":\"100\"}", .dialog = "Sent: {\"orderId\":\"100\"}"},
          {.status = "FILLED",
           .filled = 3,
           .status_line = "Sent: {\"orderId\":\"100\"}",
           .dialog = "Sent: {\"orderId\":\"100\"}"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_ = connected_app(broker_);
        broker_->place_result = c.sent;
        send_from_dialog();
        for (const Step& step : c.steps) {
            if (!step.said_before.empty()) app_.status_message = step.said_before;
            if (step.dialog_turn) {
                ASSERT_NO_FATAL_FAILURE(step.dialog_turn());
            }
            Order order = make_order("100", "AAPL", step.status);
            order.quantity = 3;
            order.filled_quantity = step.filled;
            order.final_status = step.final_status;
            order.reject_reason = step.reason;
            if (step.unread)
                order.unread_update = UnreadUpdate{
                    "TWS sent an update this terminal could not read — check the order in TWS", "ORDER_STATUS: x"};
            broker_->events.send(OrdersEvent{"ACC", {order}});
            drain_events(app_);
            EXPECT_EQ(app_.status_message, step.status_line) << step.status.value_or("");
            EXPECT_EQ(app_.order_form.message, step.dialog) << step.status.value_or("");
        }
    }
    // Words shown nowhere any more are not followed, nor kept.
    app_ = connected_app(broker_);
    broker_->place_result = unreported;
    send_from_dialog();
    ASSERT_EQ(app_.session.link->order_words.size(), 1u);
    app_.status_message = "later";
    order_dialog().key(app_, named(Key::Esc), kNone);
    Order later = make_order("100", "AAPL", "WORKING");
    later.quantity = 3;
    broker_->events.send(OrdersEvent{"ACC", {later}});
    drain_events(app_);
    EXPECT_EQ(app_.status_message, "later");
    EXPECT_TRUE(app_.session.link->order_words.empty());

    // An update of an order not placed here that could not be read: the
    // status line says it, the debug log why; the dialog is not its.
    app_.status_message = "earlier";
    Order other = make_order("7", "MSFT", "WORKING");
    other.unread_update = UnreadUpdate{"TWS sent an update this terminal could not read — check the order in TWS",
                                       "ERR_MSG: missing fields (notice 201)"};
    broker_->events.send(OrdersEvent{"ACC", {other}});
    drain_events(app_);
    const std::string said = "Order 7: TWS sent an update this terminal could not read — check the order in TWS";
    EXPECT_EQ(app_.status_message, said);
    EXPECT_NE(app_.order_form.message, said);
    EXPECT_NE(debug_text().find(said + " (ERR_MSG: missing fields (notice 201))"), std::string::npos) << debug_text();
}

// The words of a switch, a cancel or a close the broker answered ("Switching
// to ACC2", "Cancelling 7", "Closing IBM") give way to what the broker then
// reports of it, where they still stand: done, or, once the bound passed
// without it, what the broker still shows (and then done, should it come).
TEST_F(StatusTexts, TheWordsOfASwitchACancelOrACloseGiveWayToWhatHappened) {
    const auto send = [&](BrokerEvent event) { return [this, event] { broker_->events.send(event); }; };
    const auto bound_passes = [&] {
        ASSERT_TRUE(app_.session.link && app_.session.link->awaited);
        app_.session.link->awaited->deadline = std::chrono::steady_clock::now();
    };
    const auto order = [](const char* status) { return make_order("7", "IBM", status); };
    const auto unconfirmed_cancel = [&] {
        Order o = order("CANCELLED");
        o.final_status = false;
        return o;
    };
    struct Step {
        std::function<void()> happens;
        std::string status_line;  // after it, and a frame
    };
    struct Case {
        const char* name;
        std::function<void()> press;
        std::string said;
        std::vector<Step> steps;
    };
    const auto switch_to_acc2 = [&] {
        handle_normal_key(app_, ch(U'a'), kNone);
        app_.account_index = 1;
        switch_dialog().key(app_, named(Key::Enter), kNone);
    };
    const auto cancel = [&] {
        app_.focus = Focus::Orders;
        handle_normal_key(app_, ch(U'x'), kNone);
    };
    const auto close = [&] {
        app_.focus = Focus::Positions;
        handle_normal_key(app_, ch(U'x'), kNone);
    };
    const std::string kept = "Switch to ACC2 not made: the broker kept ACC \u2014 press a to try again";
    const Case cases[] = {
        {"a switch made",
         switch_to_acc2,
         "Switching to ACC2",
         {{[] {}, "Switching to ACC2"}, {send(AccountSwitchedEvent{"ACC2"}), "Switched to ACC2"}}},
        {"a switch the broker answered and did not make",
         switch_to_acc2,
         "Switching to ACC2",
         {{send(AccountMetricsEvent{AccountMetrics{}, "ACC"}), "Switching to ACC2"},
          {bound_passes, kept},
          {send(AccountSwitchedEvent{"ACC2"}), "Switched to ACC2"}}},
        {"a cancel done",
         cancel,
         "Cancelling 7",
         {{send(OrdersEvent{"ACC", {order("WORKING")}}), "Cancelling 7"},
          {send(OrdersEvent{"ACC", {order("CANCELLED")}}), "Order 7 cancelled"}}},
        {"a cancel done, as DXtrade spells it",
         cancel,
         "Cancelling 7",
         {{send(OrdersEvent{"ACC", {order("CANCELED")}}), "Order 7 cancelled"}}},
        {"a cancel too late",
         cancel,
         "Cancelling 7",
         {{send(OrdersEvent{"ACC", {order("FILLED")}}), "Order 7 filled before the cancel"}}},
        {"a cancel not confirmed within the bound",
         cancel,
         "Cancelling 7",
         {{bound_passes, "Order 7 not cancelled yet: the broker reports it SUBMITTED"},
          {send(OrdersEvent{"ACC", {order("CANCELLED")}}), "Order 7 cancelled"}}},
        // TWS's ApiCancelled: shown CANCELLED, the cancel asked for but not
        // confirmed; the order may still fill.
        {"a cancel asked for and not confirmed within the bound",
         cancel,
         "Cancelling 7",
         {{send(OrdersEvent{"ACC", {unconfirmed_cancel()}}), "Cancelling 7"},
          {bound_passes, "Order 7 not cancelled yet: cancel requested, not confirmed"},
          {send(OrdersEvent{"ACC", {order("FILLED")}}), "Order 7 filled before the cancel"}}},
        {"the status line since said something else",
         cancel,
         "Cancelling 7",
         {{[&] { app_.status_message = "Refreshed"; }, "Refreshed"},
          {send(OrdersEvent{"ACC", {order("CANCELLED")}}), "Refreshed"}}},
        {"a close done",
         close,
         "Closing IBM",
         {{send(PositionsEvent{"ACC", {make_position("IBM"), make_position("MSFT")}}), "Closing IBM"},
          {send(PositionsEvent{"ACC", {make_position("MSFT")}}), "Position IBM closed"}}},
        {"a close not confirmed within the bound",
         close,
         "Closing IBM",
         {{bound_passes, "Position IBM not closed yet: the broker still reports it"},
          {send(PositionsEvent{"ACC", {make_position("IBM", 0)}}), "Position IBM closed"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_ = connected_app(broker_);
        app_.session.broker_state.accounts.push_back(make_account("ACC2", true));
        app_.session.broker_state.positions = {make_position("IBM")};
        app_.session.view.orders_seen["7"] = order("SUBMITTED");
        app_.session.view.orders_table.selected = 0;
        app_.session.view.positions_table.selected = 0;
        c.press();
        EXPECT_EQ(app_.status_message, c.said);
        for (const Step& step : c.steps) {
            step.happens();
            update_before_drawing(app_);
            EXPECT_EQ(app_.status_message, step.status_line);
        }
    }
}

// An order whose answer was lost may be at the broker: a rejection message
// that follows it is news. One that never left, or that the broker refused,
// is not.
TEST_F(StatusTexts, ARejectionAfterAnOrderOfUnknownOutcomeIsReported) {
    struct Case {
        SendResult sent;
        std::string said;
    };
    const Case cases[] = {
        {SendResult::unknown("HTTP 504 from https://x/api/orders/single: "), "Order MSFT rejected: no route"},
        {SendResult::not_sent("request not sent: no connection"), "earlier"},
        {SendResult::refused("HTTP 400 from https://x/api/orders/single: bad"), "earlier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.text);
        auto [tx, rx] = make_channel<BrokerEvent>();
        app_.session.link->events = std::move(rx);
        app_.session.link->order_placed_here = false;
        broker_->place_result = c.sent;
        send_from_dialog();
        app_.status_message = "earlier";
        tx.send(OrderRejectionEvent{"", "MSFT", "no route"});
        drain_events(app_);
        EXPECT_EQ(app_.status_message, c.said);
    }
}

TEST_F(StatusTexts, AnOrderPlacedHereThatTurnsRejectedIsReportedOnce) {
    auto [tx, rx] = make_channel<BrokerEvent>();
    app_.session.link->events = std::move(rx);
    struct Case {
        SendResult placed;  // what place_order returned
        std::string id;     // the id the broker's order carries
    };
    const Case cases[] = {
        {SendResult::accepted("Order 1002 submitted", "1002"), "1002"},                                  // IBKR
        {SendResult::accepted("{\"orderId\":\"5000\",\"requestId\":\"gwt-uid-1-x\"}", "5000"), "5000"},  // DXtrade
    };
    for (const Case& c : cases) {
        broker_->place_result = c.placed;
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

    // An order not placed from this terminal, and one whose answer's text
    // names an id the result does not carry (the text is never read for it).
    Order other = make_order("999", "MSFT", "REJECTED");
    other.reject_reason = "not ours";
    tx.send(OrdersEvent{"ACC", {other}});
    drain_events(app_);
    EXPECT_EQ(app_.status_message, "later");
    broker_->place_result = SendResult::accepted("Order 1004 submitted");
    send_from_dialog();
    app_.status_message = "later";
    tx.send(OrdersEvent{"ACC", {make_order("1004", "AAPL", "REJECTED")}});
    drain_events(app_);
    EXPECT_EQ(app_.status_message, "later");
    // A rejection without a reason.
    broker_->place_result = SendResult::accepted("Order 1003 submitted", "1003");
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
    app_.session.link->events = std::move(rx);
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
            broker_->place_result = SendResult::accepted(fmt::format("Order {} submitted", id), id);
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
