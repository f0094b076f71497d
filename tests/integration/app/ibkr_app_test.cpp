// The IBKR back end through the screen loop's steps, against the fake TWS
// gateway and a real SQLite order log: an order TWS holds Inactive and works
// afterwards is shown, logged and said with what TWS reports later; a notice
// TWS sends while the terminal connects is shown in the header; an order
// placed while TWS does not answer, or has lost IB, says so; a market order
// has no limit price; a message about an order that cannot be read is said
// and marks the order's row.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions.hpp"
#include "app.hpp"
#include "connection.hpp"
#include "debug_log.hpp"
#include "draw.hpp"
#include "ibkr/connect.hpp"
#include "integration/ibkr/fake_gateway.hpp"
#include "order_log.hpp"
#include "order_log_rows.hpp"
#include "screen_loop.hpp"
#include "screen_steps.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"

namespace vossmark::tui {
namespace {

namespace fs = std::filesystem;
using ibkrtest::FakeGateway;
using namespace std::chrono_literals;

// The rows the order log holds for one order id, in the order they were
// written, as "status|filled_quantity|final_status".
std::vector<std::string> order_log_rows(const fs::path& path, const std::string& order_id) {
    return testing::order_log_query(path,
                                    "SELECT status || '|' || ifnull(filled_quantity, '') || '|' || "
                                    "ifnull(final_status, '') FROM orders WHERE order_id = ?1 ORDER BY id",
                                    order_id);
}

class IbkrApp : public ::testing::Test {
protected:
    void SetUp() override {
        app_.services.start_order_logger = [this](const OrderLoggerThreads& threads) {
            return spawn_order_logger(db_path(), threads);
        };
    }

    void TearDown() override {
        disconnect_broker(app_);
        app_.order_logger.finish();
        gateway_.reset();
    }

    fs::path db_path() const { return dir_ / "orders.db"; }

    // Starts the gateway with the arguments, then the connect key and its
    // outcome, which must be a connection.
    void connect(std::vector<std::string> gateway_args, const ibkr::IbkrTimings& timings) {
        gateway_ = std::make_unique<FakeGateway>(std::move(gateway_args));
        app_.running_config = ibkrtest::config_for(*gateway_);
        app_.services.connectors.ibkr = [timings](Config config) {
            return ibkr::connect_ibkr(std::move(config), timings);
        };
        connect_broker(app_);
        ASSERT_TRUE(app_.session.connecting) << app_.status_message;
        ASSERT_TRUE(loop_until(app_, [&] { return !app_.session.connecting; }));
        ASSERT_TRUE(app_.session.link) << app_.status_message;
    }

    // Enter in the order dialog with a limit buy of the symbol.
    void place_limit_buy(const std::string& symbol, const std::string& quantity, const std::string& price) {
        app_.mode = AppMode::OrderEntry;
        app_.order_form.symbol = symbol;
        app_.order_form.quantity = quantity;
        app_.order_form.price = price;
        send_order_form(app_);
    }

    // Enter in the order dialog with a market buy of the symbol.
    void place_market_buy(const std::string& symbol, const std::string& quantity) {
        app_.mode = AppMode::OrderEntry;
        app_.order_form.symbol = symbol;
        app_.order_form.quantity = quantity;
        app_.order_form.kind = OrderKind::Market;
        send_order_form(app_);
    }

    // The drawn orders table's row that holds the text (the first one), or "".
    std::string drawn_order_row(const std::string& text) {
        ui::Buffer frame(ui::Rect{0, 0, 120, 30});
        draw(frame, frame.area(), app_);
        for (std::uint16_t y = 0; y < 30; ++y) {
            const std::string line = frame.row_text(y);
            if (line.find(text) != std::string::npos) return line;
        }
        return "";
    }

    // The orders table's order of the key; without a row, one whose status
    // says so.
    Order row(const std::string& key) const {
        auto it = app_.session.view.orders_seen.find(key);
        if (it != app_.session.view.orders_seen.end()) return it->second;
        Order none;
        none.status = "(no row)";
        return none;
    }

    vossmark_test::TempDir dir_{"ibkr-app"};
    std::unique_ptr<FakeGateway> gateway_;
    App app_;
};

ibkr::IbkrTimings app_timings() {
    ibkr::IbkrTimings t = ibkrtest::test_timings();
    t.poll_step = 50ms;
    return t;
}

// TWS holds the order Inactive (shown REJECTED), then works it and fills half
// of it: the row follows to WORKING with the fill, the status line and the
// order dialog, which said the order held, say what became of it, and the
// order log has each state (the OPEN_ORDER's and the ORDER_STATUS's of the
// hold), none marked final. Until TWS reports the order, the send says it
// sent, not that TWS took it.
TEST_F(IbkrApp, AnOrderHeldInactiveTakesWhatTwsReportsLater) {
    ASSERT_NO_FATAL_FAILURE(connect({"--quirk", "inactive-then-works", "--fill-delay", "300"}, app_timings()));
    place_limit_buy("AAPL", "10", "200");
    ASSERT_EQ(app_.order_form.message, "Order 1000 sent");
    ASSERT_TRUE(loop_until(app_, [&] { return row("1000").status == "REJECTED"; })) << row("1000").status.value_or("");
    const std::string held = "Order 1000 inactive — the broker holds it and may still work it";
    EXPECT_EQ(app_.status_message.substr(0, held.size()), held);
    EXPECT_EQ(app_.order_form.message, app_.status_message);
    ASSERT_TRUE(loop_until(app_, [&] { return row("1000").filled_quantity == 5.0; }))
        << row("1000").status.value_or("");
    EXPECT_EQ(row("1000").status, "WORKING");
    EXPECT_EQ(row("1000").remaining_quantity, 5.0);
    EXPECT_EQ(app_.status_message, "Order 1000 working — 5 of 10 filled");
    EXPECT_EQ(app_.order_form.message, "Order 1000 working — 5 of 10 filled");

    disconnect_broker(app_);
    EXPECT_EQ(app_.order_logger.finish(), 0u);
    EXPECT_EQ(order_log_rows(db_path(), "1000"),
              (std::vector<std::string>{"REJECTED||0", "REJECTED|0.0|0", "WORKING|0.0|0", "WORKING|5.0|0"}));
}

// TWS fills the order, then reports it Cancelled with nothing filled (a
// replay, a proxy or a reconnect can): the row stays FILLED with its fill,
// the status line and the dialog keep saying it filled, and the order log
// records what TWS sent.
TEST_F(IbkrApp, AFillIsNotTakenBackByALaterCancelled) {
    ASSERT_NO_FATAL_FAILURE(connect({"--quirk", "cancelled-after-fill", "--fill-delay", "50"}, app_timings()));
    place_market_buy("AAPL", "3");
    ASSERT_TRUE(loop_until(app_, [&] { return row("1000").status == "FILLED"; })) << row("1000").status.value_or("");
    const std::optional<double> price = row("1000").average_price;
    ASSERT_TRUE(price);
    EXPECT_EQ(app_.status_message, "Order 1000 filled");
    // The Cancelled comes a step later: the order log records it.
    ASSERT_TRUE(loop_until(app_, [&] {
        const std::vector<std::string> rows = order_log_rows(db_path(), "1000");
        return !rows.empty() && rows.back() == "CANCELLED|0.0|1";
    })) << ::testing::PrintToString(order_log_rows(db_path(), "1000"));
    EXPECT_EQ(row("1000").status, "FILLED");
    EXPECT_EQ(row("1000").filled_quantity, 3.0);
    EXPECT_EQ(row("1000").average_price, price);
    EXPECT_EQ(app_.status_message, "Order 1000 filled");
    EXPECT_EQ(app_.order_form.message, "Order 1000 filled");

    disconnect_broker(app_);
    EXPECT_EQ(app_.order_logger.finish(), 0u);
    const std::vector<std::string> rows = order_log_rows(db_path(), "1000");
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[rows.size() - 2], "FILLED|3.0|1");
    EXPECT_EQ(rows.back(), "CANCELLED|0.0|1");
}

// TWS reports the order ApiCancelled (a cancel it has not confirmed), then
// PreSubmitted, then fills it: the row follows each (the cancel not
// confirmed leaves the order open) and ends FILLED with its fill, the status
// line and the dialog say each state with it, and the order log has them all.
TEST_F(IbkrApp, AnOrderWhoseCancelIsNotConfirmedIsShownAsTwsWorksIt) {
    ASSERT_NO_FATAL_FAILURE(connect({"--quirk", "api-cancelled-then-fills", "--fill-delay", "500"}, app_timings()));
    place_market_buy("AAPL", "3");
    const std::string requested = "Order 1000 cancel requested, not confirmed";
    ASSERT_TRUE(loop_until(app_, [&] { return row("1000").status == "CANCELLED"; })) << row("1000").status.value_or("");
    EXPECT_FALSE(is_final_order(row("1000")));
    EXPECT_EQ(app_.status_message, requested);
    EXPECT_EQ(app_.order_form.message, requested);
    ASSERT_TRUE(loop_until(app_, [&] { return row("1000").status == "PENDING"; })) << row("1000").status.value_or("");
    EXPECT_EQ(app_.status_message, "Order 1000 pending");
    EXPECT_EQ(app_.order_form.message, "Order 1000 pending");
    ASSERT_TRUE(loop_until(app_, [&] { return row("1000").status == "FILLED"; })) << row("1000").status.value_or("");
    EXPECT_EQ(row("1000").filled_quantity, 3.0);
    EXPECT_EQ(app_.status_message, "Order 1000 filled");
    EXPECT_EQ(app_.order_form.message, "Order 1000 filled");

    disconnect_broker(app_);
    EXPECT_EQ(app_.order_logger.finish(), 0u);
    const std::vector<std::string> rows = order_log_rows(db_path(), "1000");
    const std::vector<std::string> tail = {"CANCELLED|0.0|0", "PENDING|0.0|0", "FILLED|3.0|1"};
    ASSERT_GE(rows.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(rows.end() - 3, rows.end()), tail) << ::testing::PrintToString(rows);
}

// TWS says it lost IB's servers (1100) right after the API start, before the
// connect has the accounts: once connected, the header says so, as it does
// for the same notice later.
TEST_F(IbkrApp, ANoticeReadDuringTheConnectIsShownInTheHeader) {
    ASSERT_NO_FATAL_FAILURE(connect({"--notice", "start:1100"}, app_timings()));
    update_before_drawing(app_);
    ui::Buffer frame(ui::Rect{0, 0, 120, 30});
    draw(frame, frame.area(), app_);
    const std::string header = frame.row_text(0);
    EXPECT_NE(header.find(" CONNECTED — TWS lost its connection to IB "), std::string::npos) << header;
    EXPECT_EQ(app_.status_message, "TWS lost its connection to IB");
}

// TWS falls silent after the connect and handles what it was sent only when
// it answers again: an order placed while the header says TWS is not
// answering says TWS has not acknowledged it, and its row comes when TWS
// reports the order.
TEST_F(IbkrApp, AnOrderPlacedWhileTwsIsNotAnsweringSaysSo) {
    ibkr::IbkrTimings timings = app_timings();
    timings.no_answer = 1s;
    ASSERT_NO_FATAL_FAILURE(
        connect({"--silent", "1000-7000", "--quirk", "silence-holds-requests", "--fill-delay", "50"}, timings));
    ASSERT_TRUE(
        loop_until(app_, [&] { return app_.session.link && app_.session.link->warning == "TWS not answering"; }));
    place_limit_buy("AAPL", "10", "1");  // far below the market: it rests
    EXPECT_EQ(app_.order_form.message, "Order 1000 sent — TWS has not acknowledged it (not answering)");
    update_before_drawing(app_);
    EXPECT_EQ(row("1000").status, "(no row)");
    ASSERT_TRUE(loop_until(app_, [&] { return row("1000").status == "WORKING"; })) << row("1000").status.value_or("");
    EXPECT_EQ(row("1000").limit_price, 1.0);
    // Acknowledged now: the dialog says so (the status line said last that
    // TWS answers again).
    EXPECT_EQ(app_.order_form.message, "Order 1000 working");
}

// TWS says it lost IB's servers (1100) after the connect: an order placed
// then says that TWS holds it until the connection is back.
TEST_F(IbkrApp, AnOrderPlacedWhileTwsHasLostIbSaysSo) {
    ASSERT_NO_FATAL_FAILURE(connect({"--notice", "1500:1100", "--fill-delay", "50"}, app_timings()));
    ASSERT_TRUE(loop_until(
        app_, [&] { return app_.session.link && app_.session.link->warning == "TWS lost its connection to IB"; }));
    place_limit_buy("AAPL", "10", "1");
    EXPECT_EQ(app_.order_form.message,
              "Order 1000 sent — TWS has lost its connection to IB; it holds the order until the connection "
              "is back");
    EXPECT_EQ(app_.status_message, app_.order_form.message);
}

// TWS writes a limit price of 0 for a market order: its row shows none, as a
// DXtrade market order's does.
TEST_F(IbkrApp, AMarketOrdersRowShowsNoLimitPrice) {
    ASSERT_NO_FATAL_FAILURE(connect({"--fill-delay", "50"}, app_timings()));
    place_market_buy("AAPL", "2");
    EXPECT_EQ(app_.order_form.message, "Order 1000 sent");
    ASSERT_TRUE(loop_until(app_, [&] { return row("1000").status == "FILLED"; })) << row("1000").status.value_or("");
    EXPECT_EQ(row("1000").limit_price, std::nullopt);
    app_.mode = AppMode::Normal;
    const std::string drawn = drawn_order_row("MARKET");
    EXPECT_NE(drawn.find("MARKET   2.0      --"), std::string::npos) << drawn;
}

// A message about an order of ours that cannot be read (a refusal missing its
// last field, a status whose filled quantity is beyond a double) is not
// passed over in silence: the debug log names it and why, the status line
// and the dialog that sent the order say to check it in TWS, and the order's
// row, still showing the last state read, is marked as possibly out of date
// (and not recorded again in the order log).
TEST_F(IbkrApp, AnUnreadableMessageAboutAnOrderIsSaidAndMarksItsRow) {
    struct Case {
        const char* quirk;
        const char* detail;  // what the debug log says of the message
    };
    const Case cases[] = {
        {"refusal-missing-field", "ERR_MSG: missing fields (notice 201)"},
        {"unreadable-fill", "ORDER_STATUS: field 4 is not a number: \"1e309\""},
        {"negative-fill", "ORDER_STATUS: the filled quantity is negative: -3"},
    };
    const std::string said = "Order 1000: TWS sent an update this terminal could not read — check the order in TWS";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quirk);
        const fs::path log = dir_ / (std::string(c.quirk) + ".log");
        ASSERT_FALSE(open_debug_log(log.string()));
        ASSERT_NO_FATAL_FAILURE(connect({"--quirk", c.quirk, "--fill-delay", "50"}, app_timings()));
        place_limit_buy("AAPL", "10", "1");
        ASSERT_TRUE(loop_until(app_, [&] { return app_.status_message == said; })) << app_.status_message;
        EXPECT_EQ(app_.order_form.message, said);
        EXPECT_EQ(row("1000").status, "WORKING");
        app_.mode = AppMode::Normal;
        const std::string drawn = drawn_order_row("LIMIT");
        EXPECT_NE(drawn.find(" WORKING? "), std::string::npos) << drawn;
        const std::string debug = vossmark_test::read_text_file(log);
        EXPECT_NE(debug.find(said + " (" + c.detail + ")"), std::string::npos) << debug;
        disconnect_broker(app_);
        gateway_.reset();
        // The order log has the states read, the marked one not again.
        EXPECT_EQ(app_.order_logger.finish(), 0u);
        const std::vector<std::string> rows = order_log_rows(db_path(), "1000");
        EXPECT_TRUE(std::adjacent_find(rows.begin(), rows.end()) == rows.end()) << ::testing::PrintToString(rows);
        EXPECT_EQ(rows.back(), "WORKING|0.0|0");
    }
}

// TWS reports a fill of -3 at -99, and keeps reporting it in its open-orders
// answer: no fill can be that, so it is read as a message that cannot be
// read, on the order stream and in a refresh alike: said, the row marked and
// never shown or logged as a fill.
TEST_F(IbkrApp, ANegativeFillIsSaidNotLoggedAsAFill) {
    ASSERT_NO_FATAL_FAILURE(connect({"--quirk", "negative-fill", "--fill-delay", "50"}, app_timings()));
    place_limit_buy("AAPL", "10", "1");
    const std::string said = "Order 1000: TWS sent an update this terminal could not read — check the order in TWS";
    ASSERT_TRUE(loop_until(app_, [&] { return app_.status_message == said; })) << app_.status_message;
    EXPECT_EQ(row("1000").status, "WORKING");
    EXPECT_TRUE(row("1000").unread_update);
    refresh(app_);
    EXPECT_EQ(app_.status_message, "Refreshed");
    EXPECT_EQ(row("1000").status, "WORKING");
    EXPECT_EQ(row("1000").filled_quantity, std::nullopt);
    EXPECT_EQ(row("1000").average_price, std::nullopt);
    app_.mode = AppMode::Normal;
    const std::string drawn = drawn_order_row("LIMIT");
    EXPECT_NE(drawn.find(" WORKING? "), std::string::npos) << drawn;

    disconnect_broker(app_);
    EXPECT_EQ(app_.order_logger.finish(), 0u);
    const std::vector<std::string> rows = order_log_rows(db_path(), "1000");
    ASSERT_FALSE(rows.empty());
    for (const std::string& logged : rows) {
        EXPECT_EQ(logged.find("FILLED"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("-3"), std::string::npos) << logged;
    }
    EXPECT_EQ(rows.back(), "WORKING|0.0|0");
}

}  // namespace
}  // namespace vossmark::tui
