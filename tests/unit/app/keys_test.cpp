// Normal-mode keys: selection, focus, cancel/close, refresh, connect and
// disconnect, the order-entry opening, and the trading day's window.

#include <gtest/gtest.h>

#include <chrono>

#include <date/date.h>

#include "app_fakes.hpp"
#include "debug_log.hpp"
#include "keys.hpp"
#include "order_log.hpp"
#include "orders_view.hpp"
#include "trading_day.hpp"

namespace vossmark::tui {
namespace {

using namespace testing;
using ui::Key;

// Builds a disconnected App whose broker state holds n positions with the symbols "S0", "S1" and
// so on, so a table has a known row count. n = 0 leaves the positions list empty.
App app_with_positions(std::size_t n) {
    App app;
    for (std::size_t i = 0; i < n; ++i)
        app.session.broker_state.positions.push_back(make_position("S" + std::to_string(i)));
    return app;
}

// Up, Down, k and j act on the positions table here, because a default App is focused on
// positions. The orders table and the status message must come out unchanged.
TEST(NormalKeys, SelectionMovesAndWrapsInTheFocusedTable) {
    struct Case {
        std::size_t rows;
        std::optional<std::size_t> selected;
        ui::KeyCode key;
        std::optional<std::size_t> expected;
    };
    // Wrapping follows from the rows, e.g. with 3 rows: Down from index 2 gives 0, and Up from 0
    // gives 2. With no selection, Down lands on the first row and Up on the last. With 0 rows the
    // selection stays empty, whichever way the key points.
    const Case cases[] = {
        {3, std::nullopt, named(Key::Down), 0},  // no selection: down is the first row
        {3, std::nullopt, ch(U'j'), 0},
        {3, std::nullopt, named(Key::Up), 2},  // no selection: previous is the last row
        {3, std::nullopt, ch(U'k'), 2},
        {1, std::nullopt, named(Key::Down), 0},
        {3, 2, named(Key::Down), 0},  // wraps at the end
        {3, 0, named(Key::Up), 2},    // wraps at the start
        {3, 1, named(Key::Up), 0},
        {0, std::nullopt, named(Key::Down), std::nullopt},
        {0, std::nullopt, named(Key::Up), std::nullopt},
    };
    for (const auto& c : cases) {
        App app = app_with_positions(c.rows);
        app.session.view.positions_table.selected = c.selected;
        // This index is out of range for the empty orders table. It only marks that the unfocused
        // table is never touched, so it must still read 7 afterwards.
        app.session.view.orders_table.selected = 7;
        app.status_message = "keep";
        // handle_normal_key returns true only when the key asks the app to quit. Movement keys
        // must return false.
        EXPECT_FALSE(handle_normal_key(app, c.key, kNone));
        EXPECT_EQ(app.session.view.positions_table.selected, c.expected) << "rows " << c.rows;
        EXPECT_EQ(app.session.view.orders_table.selected, 7u);
        EXPECT_EQ(app.status_message, "keep");
    }
}

// Tab alternates focus between orders and positions. It sets selection 0 only when the newly
// focused table has rows and nothing selected.
TEST(NormalKeys, TabSelectsRowZeroOnlyOnATableWithRowsAndNoSelection) {
    App app = app_with_positions(2);
    app.focus = Focus::Orders;
    handle_normal_key(app, named(Key::Tab), kNone);  // onto positions
    EXPECT_EQ(app.focus, Focus::Positions);
    EXPECT_EQ(app.session.view.positions_table.selected, 0u);

    // The orders table has no rows, so focusing it must leave its selection empty rather than
    // point at a row 0 that does not exist.
    handle_normal_key(app, named(Key::Tab), kNone);  // onto the empty orders table
    EXPECT_EQ(app.focus, Focus::Orders);
    EXPECT_FALSE(app.session.view.orders_table.selected.has_value());

    // A selection that already exists is kept on refocus, not reset to 0. Two Tabs bring focus
    // back to positions with index 1 intact.
    app.session.view.positions_table.selected = 1;
    handle_normal_key(app, named(Key::Tab), kNone);  // an existing selection stays
    EXPECT_EQ(app.session.view.positions_table.selected, 1u);
}

// With the hotkey list cleared, nothing can catch Shift+Q, Shift+K or Shift+J. This shows the
// fixed q, k and j keys match only the lower-case letter.
TEST(NormalKeys, UpperCaseLettersAreNotFixedKeys) {
    auto broker = std::make_shared<FakeBroker>();
    App app = connected_app(broker);
    app.running_config.hotkeys.clear();
    app.session.broker_state.positions = {make_position("A"), make_position("B")};
    app.session.view.positions_table.selected = 0;
    // Shift+Q must not quit, so false is returned. Shift+K and Shift+J must leave the selection at
    // 0.
    EXPECT_FALSE(handle_normal_key(app, ch(U'Q'), ui::KeyModifiers::SHIFT));
    EXPECT_FALSE(handle_normal_key(app, ch(U'K'), ui::KeyModifiers::SHIFT));
    EXPECT_FALSE(handle_normal_key(app, ch(U'J'), ui::KeyModifiers::SHIFT));
    EXPECT_EQ(app.session.view.positions_table.selected, 0u);
    // Plain q returns true, the quit signal, and makes no broker call. Quitting does not
    // disconnect here.
    EXPECT_TRUE(handle_normal_key(app, ch(U'q'), kNone));
    EXPECT_TRUE(broker->calls.empty());  // q only asks to quit
}

// A letter pressed with Ctrl or Alt is not the plain letter: the fixed keys
// act only unmodified, a modified letter goes to the hotkeys (here the
// defaults, "Alt+x" = close_half and "Ctrl+b" = limit_buy) and otherwise does
// nothing. Ctrl+C quits
// as q does, connected or not, and never connects.
TEST(NormalKeys, ModifiedLettersAreNotTheFixedKeys) {
    // Short aliases keep the case table readable. C | S combines two modifiers for the
    // Ctrl+Shift+C row.
    const ui::KeyModifiers A = ui::KeyModifiers::ALT, C = ui::KeyModifiers::CTRL, S = ui::KeyModifiers::SHIFT;
    struct Case {
        const char* name;
        Focus focus;
        ui::KeyCode key;
        ui::KeyModifiers mods;
        bool quit;
        // Each row names the broker calls expected, in order, from the FakeBroker's log. An empty
        // list means the key must reach the broker not at all.
        std::vector<std::string> calls;  // the broker's calls
        std::string status;
    };
    const Case cases[] = {
        {"x closes the position", Focus::Positions, ch(U'x'), kNone, false, {"close_position"}, "Closing MSFT"},
        {"Alt+x is its hotkey", Focus::Positions, ch(U'x'), A, false, {"place_order"}, "Close ½ MSFT ×5 @ 99.00 → ok"},
        {"Ctrl+x does nothing", Focus::Positions, ch(U'x'), C, false, {}, "before"},
        {"Shift+X is the default hotkey", Focus::Positions, ch(U'X'), S, false, {"close_position"}, "Closing MSFT"},
        {"x cancels the order", Focus::Orders, ch(U'x'), kNone, false, {"cancel_order"}, "Cancelling 42"},
        {"Ctrl+x on an order", Focus::Orders, ch(U'x'), C, false, {}, "before"},
        {"Alt+r", Focus::Orders, ch(U'r'), A, false, {}, "before"},
        {"Ctrl+a", Focus::Orders, ch(U'a'), C, false, {}, "before"},
        {"Alt+b", Focus::Orders, ch(U'b'), A, false, {}, "before"},
        {"Ctrl+b is its hotkey", Focus::Orders, ch(U'b'), C, false, {"place_order"}, "Buy MSFT ×1 @ 101.00 → ok"},
        {"Ctrl+s", Focus::Orders, ch(U's'), C, false, {}, "before"},
        {"Ctrl+d", Focus::Orders, ch(U'd'), C, false, {}, "before"},
        {"Alt+q", Focus::Orders, ch(U'q'), A, false, {}, "before"},
        {"Alt+c", Focus::Orders, ch(U'c'), A, false, {}, "before"},
        {"Ctrl+C quits", Focus::Orders, ch(U'c'), C, true, {}, "before"},
        {"Ctrl+Shift+C quits", Focus::Orders, ch(U'c'), C | S, true, {}, "before"},
        {"q quits", Focus::Orders, ch(U'q'), kNone, true, {}, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto broker = std::make_shared<FakeBroker>();
        App app = connected_app(broker);
        // The two hotkeys are added to the running config for every case. A modified letter that
        // matches neither these nor any other configured hotkey must do nothing.
        app.running_config.hotkeys.push_back({"Alt+x", "close_half", std::nullopt, std::nullopt});
        app.running_config.hotkeys.push_back({"Ctrl+b", "limit_buy", std::nullopt, std::nullopt});
        app.session.broker_state.positions = {make_position("MSFT", 10, "p1")};
        // The quote gives bid 99 and ask 101. The half close of the 10-share position expects ×5
        // at 99.00 (the bid), and the limit buy expects ×1 at 101.00 (the ask).
        app.session.broker_state.quotes["MSFT"] = make_quote("MSFT", 99.0, 101.0, std::nullopt);
        app.session.view.orders_seen["42"] = make_order("42", "MSFT", "WORKING");
        app.session.view.positions_table.selected = 0;
        app.session.view.orders_table.selected = 0;
        app.active_symbol = "MSFT";
        app.focus = c.focus;
        app.status_message = "before";
        // The return value is compared with the quit flag, so Ctrl+C and q must report true. Every
        // other row must report false and stay in Normal mode.
        EXPECT_EQ(handle_normal_key(app, c.key, c.mods), c.quit);
        EXPECT_EQ(broker->calls, c.calls);
        EXPECT_EQ(app.status_message, c.status);
        EXPECT_EQ(app.mode, AppMode::Normal);
    }

    // Not connected: Ctrl+C quits and starts no connect; Ctrl+X and Alt+c do nothing.
    App idle;
    // A connector that records whether it ran and then fails. If any key started a connect,
    // connected would become true.
    bool connected = false;
    idle.services.connectors.dxtrade = [&](Config) -> ConnectResult {
        connected = true;
        return BrokerError::config("x");
    };
    // While disconnected, Alt+c and Ctrl+x return false and set no message. Ctrl+C returns true
    // and never reaches the connector, so no connecting state is created.
    EXPECT_FALSE(handle_normal_key(idle, ch(U'c'), A));
    EXPECT_FALSE(handle_normal_key(idle, ch(U'x'), C));
    EXPECT_TRUE(handle_normal_key(idle, ch(U'c'), C));
    EXPECT_FALSE(idle.session.connecting);
    EXPECT_FALSE(connected);
    EXPECT_EQ(idle.status_message, "");
}

// Only these upper-case status spellings count as final. "Canceled" and "filled" differ in case,
// and a missing status is not final, so those still send a cancel. When the order's final_status
// is set, it decides instead of the spelling.
TEST(NormalKeys, CancelComparesFinalStatusesExactly) {
    struct Case {
        std::optional<std::string> status;
        std::string expected;
        // Defaults to nullopt, so most rows test only the status text. The last two rows show
        // false allowing a cancel of a REJECTED order, and true refusing it.
        std::optional<bool> final_status = std::nullopt;  // the broker's word
    };
    const Case cases[] = {
        {"FILLED", "Order already FILLED"},
        {"COMPLETED", "Order already COMPLETED"},
        {"CANCELLED", "Order already CANCELLED"},
        {"CANCELED", "Order already CANCELED"},
        {"REJECTED", "Order already REJECTED"},
        {"EXPIRED", "Order already EXPIRED"},
        {"Canceled", "Cancelling 7"},
        {"filled", "Cancelling 7"},
        {std::nullopt, "Cancelling 7"},
        // TWS holds an Inactive order (shown REJECTED) and may still work it.
        {"REJECTED", "Cancelling 7", false},
        {"REJECTED", "Order already REJECTED", true},
    };
    for (const auto& c : cases) {
        auto broker = std::make_shared<FakeBroker>();
        App app = connected_app(broker);
        app.focus = Focus::Orders;
        // The message argument is c.status or "(none)", so a failing row shows which status it
        // came from.
        Order order = make_order("7", "MSFT", c.status);
        order.final_status = c.final_status;
        app.session.view.orders_seen["7"] = order;
        app.session.view.orders_table.selected = 0;
        handle_normal_key(app, ch(U'x'), kNone);
        EXPECT_EQ(app.status_message, c.expected) << c.status.value_or("(none)");
        // rfind(..., 0) == 0 checks whether the message starts with "Cancelling". Exactly those
        // rows must reach the broker once, and the "Order already" rows not at all.
        EXPECT_EQ(broker->cancels.size(), c.expected.rfind("Cancelling", 0) == 0 ? 1u : 0u);
    }
}

// Selection index 0 means the first row as drawn, which the orders view sorts by time with the
// newest first. Order "2", timed one hour later than "1", is at index 0 even though map order puts
// "1" first.
TEST(NormalKeys, CancelActsOnTheOrderOfTheRowShown) {
    auto broker = std::make_shared<FakeBroker>();
    App app = connected_app(broker);
    app.focus = Focus::Orders;
    // Key order puts "1" first; the newer time puts "2" first on screen.
    app.session.view.orders_seen["1"] = make_order("1", "AAPL", "WORKING", "2026-01-01T10:00:00Z");
    app.session.view.orders_seen["2"] = make_order("2", "MSFT", "WORKING", "2026-01-01T11:00:00Z");
    app.session.view.orders_table.selected = 0;
    handle_normal_key(app, ch(U'x'), kNone);
    ASSERT_EQ(broker->cancels.size(), 1u);
    EXPECT_EQ(broker->cancels[0].second, "2");
    EXPECT_EQ(app.status_message, "Cancelling 2");
}

// Cancel sends the order's chain id when one is set, and otherwise the order id. It passes the
// current account's id with it.
TEST(NormalKeys, CancelPicksChainIdAndCurrentAccount) {
    auto broker = std::make_shared<FakeBroker>();
    App app = connected_app(broker);
    app.focus = Focus::Orders;
    app.session.broker_state.accounts = {make_account("ACC1", true)};
    app.session.broker_state.current_account = app.session.broker_state.accounts[0];

    Order empty_chain = make_order("1", "X");
    // An empty chain id counts as present. The cancel stops with "No order ID" and does not fall
    // back to the order id "1".
    empty_chain.order_chain_id = "";  // present but empty: no fallback to orderId
    app.session.view.orders_seen["a"] = empty_chain;
    app.session.view.orders_table.selected = 0;
    handle_normal_key(app, ch(U'x'), kNone);
    EXPECT_EQ(app.status_message, "No order ID");
    EXPECT_TRUE(broker->cancels.empty());

    // With the chain id reset, the order id "55" is used. The broker receives the pair of account
    // id "ACC1" and order id "55".
    Order no_chain = make_order("55", "X");
    no_chain.order_chain_id.reset();
    app.session.view.orders_seen.clear();
    app.session.view.orders_seen["55"] = no_chain;
    app.session.view.orders_table.selected = 0;
    handle_normal_key(app, ch(U'x'), kNone);
    ASSERT_EQ(broker->cancels.size(), 1u);
    EXPECT_EQ(broker->cancels[0], (std::pair<std::string, std::string>{"ACC1", "55"}));

    // A refused send is reported after the "Cancel error: " prefix, with the refusal text passed
    // through unchanged.
    broker->cancel_result = SendResult::refused("HTTP error: nope");
    handle_normal_key(app, ch(U'x'), kNone);
    EXPECT_EQ(app.status_message, "Cancel error: HTTP error: nope");

    // With no orders seen, the table is empty and selection 0 points at nothing. That gives the
    // no-selection hint, not an out-of-range error.
    app.session.view.orders_seen.clear();
    handle_normal_key(app, ch(U'x'), kNone);
    EXPECT_EQ(app.status_message, "No order selected — use ↑↓ to select");
}

// x acts only on a selected row: with rows listed and none selected (none
// drawn highlighted), nothing is sent.
TEST(NormalKeys, CloseUsesTheSelectedPositionOnly) {
    // Three positions: one with only a position key, one with an empty uid, and one without a
    // symbol. These cover each way close finds the broker's identifier and symbol.
    auto broker = std::make_shared<FakeBroker>();
    App app = connected_app(broker);
    Position keyed;
    keyed.position_key = PositionKey{std::string("9"), std::string("TSLA")};
    Position empty_uid = make_position("AMD", 1, std::string(""));
    app.session.broker_state.positions = {keyed, empty_uid, make_position(std::nullopt)};

    handle_normal_key(app, ch(U'x'), kNone);  // no selection: nothing is closed
    EXPECT_EQ(app.status_message, "No position selected — use ↑↓ to select");
    EXPECT_TRUE(broker->closes.empty());

    // The keyed position has no symbol field, so the symbol TSLA comes from its position key. The
    // broker's first argument is also "TSLA" for this position.
    app.session.view.positions_table.selected = 0;  // symbol from the position key
    handle_normal_key(app, ch(U'x'), kNone);
    EXPECT_EQ(app.status_message, "Closing TSLA");
    ASSERT_EQ(broker->closes.size(), 1u);
    EXPECT_EQ(broker->closes[0], (std::pair<std::string, std::string>{"TSLA", "TSLA"}));

    // An empty uid string is passed on as "", not swapped for another identifier.
    app.session.view.positions_table.selected = 1;  // an empty uid is used as it is
    handle_normal_key(app, ch(U'x'), kNone);
    EXPECT_EQ(broker->closes.back(), (std::pair<std::string, std::string>{"", "AMD"}));

    app.session.view.positions_table.selected = 2;
    handle_normal_key(app, ch(U'x'), kNone);
    EXPECT_EQ(app.status_message, "No symbol for position");

    // Index 5 is past the three rows and is handled the same as having no selection.
    app.session.view.positions_table.selected = 5;
    handle_normal_key(app, ch(U'x'), kNone);
    EXPECT_EQ(app.status_message, "No position selected — use ↑↓ to select");

    app.session.view.positions_table.selected = 0;
    // A not-sent result is shown after "Close error: " with its text unchanged. The selection is
    // reset to 0 so the position is valid and only the send fails.
    broker->close_result = SendResult::not_sent("Use close_symbol_position for TSLA instead");
    handle_normal_key(app, ch(U'x'), kNone);
    EXPECT_EQ(app.status_message, "Close error: Use close_symbol_position for TSLA instead");
}

// Every key here needs a live broker. The buy and sell keys (b, s) add a hint to press c, while a,
// r, x and d give only "Not connected". None of them leaves Normal mode.
TEST(NormalKeys, KeysThatNeedABrokerSayNotConnected) {
    struct Case {
        char32_t key;
        std::string expected;
    };
    const Case cases[] = {{U'a', "Not connected"},
                          {U'r', "Not connected"},
                          {U'x', "Not connected"},
                          {U'd', "Not connected"},
                          {U'b', "Not connected — press c to connect"},
                          {U's', "Not connected — press c to connect"}};
    for (const auto& c : cases) {
        App app;
        app.focus = Focus::Orders;
        handle_normal_key(app, ch(c.key), kNone);
        EXPECT_EQ(app.status_message, c.expected);
        EXPECT_EQ(app.mode, AppMode::Normal);
    }
}

// Refresh fetches positions, then orders, then asks for order history. Each step that succeeds is
// applied before the next one runs. Errors are reported differently: a list fetch gives "Refresh
// error: ", a failed history request gives "Refresh failed: ".
TEST(NormalKeys, RefreshAppliesWhatArrivedAndReportsTheFailingStep) {
    auto broker = std::make_shared<FakeBroker>();
    App app = connected_app(broker);
    app.session.broker_state.accounts = {make_account("ACC1", true)};
    app.session.broker_state.current_account = app.session.broker_state.accounts[0];
    auto [tx, rx] = make_channel<OrderLogMessage>();
    app.order_logger.tx = tx;
    broker->positions_result = std::vector<Position>{make_position("IBM")};
    // Orders fail on the first press, so positions are applied but no order batch reaches the
    // order logger.
    broker->orders_result = unexpected(BrokerError::connection("IBKR client disconnected"));
    handle_normal_key(app, ch(U'r'), kNone);
    EXPECT_EQ(app.status_message, "Refresh error: IBKR client disconnected");
    ASSERT_EQ(app.session.broker_state.positions.size(), 1u);  // the positions stay applied
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);

    // On the second press orders succeed and are logged as one batch tagged with the current
    // account id. History then fails, and the recorded calls show it is asked for only after
    // orders arrive.
    broker->orders_result = std::vector<Order>{make_order("1", "IBM")};
    broker->history_result = unexpected(BrokerError::http("down"));
    handle_normal_key(app, ch(U'r'), kNone);
    EXPECT_EQ(app.status_message, "Refresh failed: HTTP error: down");
    EXPECT_EQ(app.session.view.orders_seen.count("1"), 1u);
    auto logged = rx.try_recv();
    ASSERT_EQ(logged.status, RecvStatus::Message);
    EXPECT_EQ(std::get<OrderLogBatch>(*logged.value).orders.size(), 1u);
    EXPECT_EQ(std::get<OrderLogBatch>(*logged.value).account_id, "ACC1");
    const std::vector<std::string> expected = {"get_positions", "get_orders", "get_positions", "get_orders",
                                               "request_order_history"};
    EXPECT_EQ(broker->calls, expected);
}

// A back end whose get_positions and get_orders cannot list (DXtrade: its
// push channel brings them) leaves both tables as they are; the position
// can still be closed and the order history is still asked for.
TEST(NormalKeys, RefreshOnABackEndThatCannotListKeepsTheTables) {
    // With lists set to false, the fake reports it cannot list. A refresh then calls only
    // request_order_history and must not clear positions, orders or orders_seen.
    auto broker = std::make_shared<FakeBroker>();
    broker->lists = false;
    App app = connected_app(broker);
    app.session.broker_state.accounts = {make_account("ACC1", true)};
    app.session.broker_state.current_account = app.session.broker_state.accounts[0];
    app.session.broker_state.positions = {make_position("AAPL", 10, std::string("ACC1-POS-1"))};
    app.session.broker_state.orders = {make_order("5001", "AAPL", "WORKING")};
    app.session.view.orders_seen["5001"] = app.session.broker_state.orders[0];
    auto [tx, rx] = make_channel<OrderLogMessage>();
    app.order_logger.tx = tx;

    handle_normal_key(app, ch(U'r'), kNone);
    EXPECT_EQ(app.status_message, "Refreshed");
    ASSERT_EQ(app.session.broker_state.positions.size(), 1u);
    EXPECT_EQ(app.session.broker_state.orders.size(), 1u);
    EXPECT_EQ(app.session.view.orders_seen.size(), 1u);
    // No order list arrived, so nothing is sent to the order logger.
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
    EXPECT_EQ(broker->calls, std::vector<std::string>{"request_order_history"});

    app.session.view.positions_table.selected = 0;
    handle_normal_key(app, ch(U'x'), kNone);  // focus on positions
    EXPECT_EQ(app.status_message, "Closing AAPL");
    ASSERT_EQ(broker->closes.size(), 1u);
    // The close uses the position's uid string as the broker's first argument.
    EXPECT_EQ(broker->closes[0].first, "ACC1-POS-1");
}

// Disconnect drops the broker link and all session and view state, resets the order form and
// active symbol, and returns to Normal mode. Focus and account_index survive.
TEST(NormalKeys, DisconnectResetsEverythingButFocusAndConfig) {
    TempDir dir;
    open_debug_log((dir.path() / "debug.log").string());
    auto broker = std::make_shared<FakeBroker>();
    App app = connected_app(broker);
    auto [tx, rx] = make_channel<OrderLogMessage>();
    app.order_logger.tx = tx;
    // Releasing the test's copy of the sender leaves the app's copy as the only one. Once the app
    // drops it, the receiver reads Disconnected.
    tx.release();
    app.session.broker_state.positions = {make_position("A")};
    app.session.view.orders_seen["1"] = make_order("1", "A");
    app.session.view.positions_table = {0, 3};
    app.session.view.orders_table = {0, 2};
    app.active_symbol = "A";
    app.mode = AppMode::OrderEntry;
    app.order_form.symbol = "A";
    app.focus = Focus::Orders;
    app.account_index = 2;

    handle_normal_key(app, ch(U'd'), kNone);
    EXPECT_EQ(broker->calls, std::vector<std::string>{"disconnect"});
    EXPECT_FALSE(app.session.link);
    // A use count of 1 means only the test still holds the FakeBroker, so the app kept no
    // reference after disconnecting.
    EXPECT_EQ(broker.use_count(), 1);
    auto stop = rx.try_recv();
    ASSERT_EQ(stop.status, RecvStatus::Message);
    // The logger first receives an OrderLogStop. Only then does the channel report that every
    // sender is gone.
    EXPECT_TRUE(std::holds_alternative<OrderLogStop>(*stop.value));
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Disconnected);  // the sender was released
    EXPECT_TRUE(app.session.broker_state.positions.empty());
    EXPECT_TRUE(app.session.view.orders_seen.empty());
    EXPECT_EQ(app.session.view.positions_table, TableState{});
    EXPECT_EQ(app.session.view.orders_table, TableState{});
    EXPECT_EQ(app.order_form, OrderEntryForm{});
    EXPECT_FALSE(app.active_symbol);
    EXPECT_EQ(app.mode, AppMode::Normal);
    EXPECT_EQ(app.status_message, "Disconnected");
    EXPECT_EQ(app.focus, Focus::Orders);
    EXPECT_EQ(app.account_index, 2u);
    // Disconnect writes one "disconnecting" line to the debug log opened in the temp directory.
    EXPECT_EQ(read_file(dir.path() / "debug.log"), "disconnecting\n");
}

// A pending connect attempt counts as connected for c, with the same message. The empty outcome
// shows no new attempt was started.
TEST(NormalKeys, ConnectIsRefusedWhileConnectedOrConnecting) {
    App app;
    app.session.connecting.emplace();
    handle_normal_key(app, ch(U'c'), kNone);
    EXPECT_EQ(app.status_message, "Already connected — press d to disconnect");
    EXPECT_FALSE(app.session.connecting->outcome);  // no attempt started
}

// a opens the account switcher only when accounts exist. It moves account_index to the current
// account when one is set, and otherwise keeps the old index.
TEST(NormalKeys, SwitchAccountOpensOnTheCurrentAccount) {
    auto broker = std::make_shared<FakeBroker>();
    App app = connected_app(broker);
    app.session.broker_state = BrokerState::make();  // no accounts yet
    handle_normal_key(app, ch(U'a'), kNone);
    EXPECT_EQ(app.status_message, "No accounts available");
    EXPECT_EQ(app.mode, AppMode::Normal);

    // Two accounts and no current account: the dialog opens, but index 1 is kept because there is
    // nothing to align it with.
    app.session.broker_state.accounts = {make_account("A", true), make_account("B", true)};
    app.account_index = 1;
    handle_normal_key(app, ch(U'a'), kNone);  // no current account: index kept
    EXPECT_EQ(app.account_index, 1u);
    EXPECT_EQ(app.mode, AppMode::SwitchAccount);

    app.mode = AppMode::Normal;
    // Once account A is current, a sets the index to its position, 0.
    app.session.broker_state.current_account = app.session.broker_state.accounts[0];
    handle_normal_key(app, ch(U'a'), kNone);
    EXPECT_EQ(app.account_index, 0u);
}

// b and s open order entry on the highlighted row's symbol, or on the active symbol when no row is
// highlighted. They subscribe to its quotes and fill the price with two decimals: the ask for a
// buy, the bid for a sell, and the last price when that side is missing.
TEST(OpenOrderEntry, PrefillsSymbolAndPriceFromTheSelectionOrTheActiveSymbol) {
    auto broker = std::make_shared<FakeBroker>();
    App app = connected_app(broker);
    app.session.broker_state.quotes["AAPL"] = make_quote("AAPL", 10.0, 10.1, 10.05);
    app.session.broker_state.quotes["MSFT"] = make_quote("MSFT", std::nullopt, std::nullopt, 300.0);
    app.session.broker_state.positions = {make_position(std::nullopt), make_position("MSFT")};
    app.active_symbol = "AAPL";
    // A leftover quantity must be cleared when the dialog opens, so each new order starts empty.
    app.order_form.quantity = "stale";

    // A highlighted position without a symbol trades nothing: no dialog, and
    // never one for the active symbol of the row before.
    app.session.view.positions_table.selected = 0;
    handle_normal_key(app, ch(U'b'), kNone);
    EXPECT_EQ(app.mode, AppMode::Normal);
    EXPECT_EQ(app.status_message, "No symbol on the highlighted row — select a row with a symbol (↑↓)");
    EXPECT_TRUE(broker->subscriptions.empty());

    app.session.view.positions_table.selected.reset();  // no row highlighted: the active symbol
    handle_normal_key(app, ch(U'b'), kNone);
    EXPECT_EQ(app.mode, AppMode::OrderEntry);
    EXPECT_EQ(app.order_form.symbol, "AAPL");
    // The AAPL ask of 10.1 is formatted as "10.10". Focus goes to the quantity field because the
    // symbol is already filled.
    EXPECT_EQ(app.order_form.price, "10.10");  // ask for BUY
    EXPECT_EQ(app.order_form.quantity, "");
    EXPECT_EQ(app.order_form.focused, OrderField::Quantity);
    EXPECT_EQ(broker->subscriptions.back(), std::vector<std::string>{"AAPL"});

    app.mode = AppMode::Normal;
    handle_normal_key(app, ch(U's'), kNone);
    EXPECT_EQ(app.order_form.symbol, "AAPL");
    EXPECT_EQ(app.order_form.price, "10.00");  // bid for SELL

    app.mode = AppMode::Normal;
    app.session.view.positions_table.selected = 1;
    handle_normal_key(app, ch(U's'), kNone);
    EXPECT_EQ(app.order_form.symbol, "MSFT");
    EXPECT_EQ(app.order_form.side, OrderSide::Sell);
    // MSFT has no bid, so the sell price falls back to its last price of 300.0, shown as "300.00".
    EXPECT_EQ(app.order_form.price, "300.00");  // no bid: the last price

    // A selected order row gives its symbol, not the active one.
    app.mode = AppMode::Normal;
    app.focus = Focus::Orders;
    app.session.view.orders_seen["9"] = make_order("9", "IBM", "WORKING");
    app.session.view.orders_table.selected = 0;
    handle_normal_key(app, ch(U'b'), kNone);
    EXPECT_EQ(app.order_form.symbol, "IBM");
    EXPECT_EQ(broker->subscriptions.back(), std::vector<std::string>{"IBM"});

    // A fresh app has no selection, positions or active symbol. The dialog opens with an empty
    // symbol, focused on the symbol field, and subscribes to nothing.
    App bare = connected_app(broker);
    const auto before = broker->subscriptions.size();
    handle_normal_key(bare, ch(U'b'), kNone);
    EXPECT_EQ(bare.mode, AppMode::OrderEntry);
    EXPECT_EQ(bare.order_form.symbol, "");
    EXPECT_EQ(bare.order_form.focused, OrderField::Symbol);
    EXPECT_EQ(broker->subscriptions.size(), before);
}

// Milliseconds since the Unix epoch for a UTC day plus hours and minutes. For example, 15 January
// 2026 at 03:30 gives that day's midnight count plus 12,600,000.
std::int64_t utc_ms(date::sys_days day, int h, int m) {
    using namespace std::chrono;
    return duration_cast<milliseconds>((day + hours(h) + minutes(m)).time_since_epoch()).count();
}

// trading_day_start_at returns a pair: the New York local midnight that starts the current day,
// and now, both in UTC milliseconds.
TEST(TradingDay, StartsAtNewYorkMidnight) {
    using namespace date;
    struct Case {
        sys_days day;
        int h, m;
        sys_days from_day;
        int from_h;
    };
    const Case cases[] = {
        {2026_y / January / 15, 3, 30, 2026_y / January / 14, 5},  // winter, still the 14th in New York
        {2026_y / July / 15, 12, 0, 2026_y / July / 15, 4},        // summer time
        {2026_y / March / 8, 12, 0, 2026_y / March / 8, 5},        // the day clocks go forward
        {2026_y / November / 1, 12, 0, 2026_y / November / 1, 4},  // the day clocks go back
    };
    for (const auto& c : cases) {
        const auto now = c.day + std::chrono::hours(c.h) + std::chrono::minutes(c.m);
        const auto [from, to] = trading_day_start_at(now);
        EXPECT_EQ(from, utc_ms(c.from_day, c.from_h, 0));
        EXPECT_EQ(to, utc_ms(c.day, c.h, c.m));
    }
}

// trading_day_start_in takes a zone name so edge cases can use zones other than New York. A
// midnight that occurs twice resolves to the earlier instant. A midnight that does not exist, or
// an unknown zone, gives now minus the fixed span seen in those rows.
TEST(TradingDay, RepeatedMidnightTakesTheEarlierInstantAndMissingMidnightFallsBack) {
    using namespace date;
    // Havana moves its clocks at midnight: on 9 March 2025 00:00 does not exist,
    // on 2 November 2025 00:00-00:59 occurs twice (UTC-4, then UTC-5).
    struct Case {
        std::string zone;
        sys_days day;
        int h, m;
        std::int64_t expected_from;
    };
    // A short name for utc_ms, so the expected values fit in the case rows.
    const auto at = [](sys_days d, int h, int m) { return utc_ms(d, h, m); };
    const Case cases[] = {
        {"America/Havana", 2025_y / March / 9, 12, 0, at(2025_y / March / 9, 12, 0) - 64'800'000},
        {"America/Havana", 2025_y / November / 2, 12, 0, at(2025_y / November / 2, 4, 0)},
        {"America/Havana", 2025_y / November / 2, 4, 30, at(2025_y / November / 2, 4, 0)},  // inside the repeat
        {"America/Havana", 2025_y / November / 2, 5, 30, at(2025_y / November / 2, 4, 0)},  // the second 00:30
        {"No/Such_Zone", 2026_y / January / 15, 3, 30, at(2026_y / January / 15, 3, 30) - 64'800'000},
    };
    for (const auto& c : cases) {
        const auto now = c.day + std::chrono::hours(c.h) + std::chrono::minutes(c.m);
        const auto [from, to] = trading_day_start_in(c.zone, now);
        EXPECT_EQ(from, c.expected_from) << c.zone << " " << c.h << ":" << c.m;
        EXPECT_EQ(to, at(c.day, c.h, c.m));
    }
    // Whole milliseconds: the sub-millisecond part of now is dropped.
    const auto now = sys_days(2026_y / July / 15) + std::chrono::hours(12) + std::chrono::microseconds(1999);
    EXPECT_EQ(trading_day_start_at(now).second, utc_ms(2026_y / July / 15, 12, 0) + 1);
}

}  // namespace
}  // namespace vossmark::tui
