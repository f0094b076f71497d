// The IBKR back end through the screen loop's steps, against the fake TWS
// gateway and a real SQLite order log: an order TWS holds Inactive and works
// afterwards is shown and logged with what TWS reports later; a notice TWS
// sends while the terminal connects is shown in the header; an order placed
// while TWS does not answer says TWS has not acknowledged it.

#include <gtest/gtest.h>
#include <unistd.h>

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
#include "draw.hpp"
#include "ibkr/connect.hpp"
#include "integration/ibkr/fake_gateway.hpp"
#include "order_log.hpp"
#include "order_log_rows.hpp"
#include "screen_loop.hpp"
#include "screen_steps.hpp"
#include "support/temp_dir.hpp"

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
// of it: the row follows to WORKING with the fill, and the order log has each
// state (the OPEN_ORDER's and the ORDER_STATUS's of the hold), none marked
// final.
TEST_F(IbkrApp, AnOrderHeldInactiveTakesWhatTwsReportsLater) {
    ASSERT_NO_FATAL_FAILURE(connect({"--quirk", "inactive-then-works", "--fill-delay", "100"}, app_timings()));
    place_limit_buy("AAPL", "10", "200");
    ASSERT_EQ(app_.order_form.message, "Sent: Order 1000 submitted");
    ASSERT_TRUE(loop_until(app_, [&] { return row("1000").filled_quantity == 5.0; }))
        << row("1000").status.value_or("");
    EXPECT_EQ(row("1000").status, "WORKING");
    EXPECT_EQ(row("1000").remaining_quantity, 5.0);

    disconnect_broker(app_);
    EXPECT_EQ(app_.order_logger.finish(), 0u);
    EXPECT_EQ(order_log_rows(db_path(), "1000"),
              (std::vector<std::string>{"REJECTED||0", "REJECTED|0.0|0", "WORKING|0.0|0", "WORKING|5.0|0"}));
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
    EXPECT_EQ(app_.order_form.message, "Sent: Order 1000 sent — TWS has not acknowledged it (not answering)");
    update_before_drawing(app_);
    EXPECT_EQ(row("1000").status, "(no row)");
    ASSERT_TRUE(loop_until(app_, [&] { return row("1000").status == "WORKING"; })) << row("1000").status.value_or("");
    EXPECT_EQ(row("1000").limit_price, 1.0);
}

}  // namespace
}  // namespace vossmark::tui
