// The orders a DXtrade connect brings, through the screen loop's connect
// handling, against the fake DXtrade server and a real SQLite order log: an
// ORDERS message with one new order during the connect hides no order of the
// table, every order of the connect is logged, and an order that filled while
// the terminal was not connected gets its FILLED row at the next connect. A
// push channel that fails during the connect is said, and c connects again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "actions.hpp"
#include "app.hpp"
#include "connection.hpp"
#include "dxtrade/connect.hpp"
#include "integration/dxtrade/fake_server.hpp"
#include "order_log.hpp"
#include "order_log_rows.hpp"
#include "screen_loop.hpp"
#include "screen_steps.hpp"
#include "support/temp_dir.hpp"

namespace vossmark::tui {
namespace {

namespace fs = std::filesystem;
using dxtest::FakeServer;
using nlohmann::json;

// One order as the fake server pushes it.
json order(int id, const char* symbol, const char* status, int version) {
    return json{{"orderId", id},       {"orderChainId", id},
                {"version", version},  {"instrument", symbol},
                {"status", status},    {"side", "BUY"},
                {"type", "LIMIT"},     {"quantity", 1},
                {"limitPrice", 100.0}, {"finalStatus", std::string(status) == "FILLED"}};
}

// The rows of the order log as "order_id|version|status|account_id", in
// order of order id and version.
std::vector<std::string> order_log_rows(const fs::path& path) {
    return testing::order_log_query(path,
                                    "SELECT order_id || '|' || version || '|' || status || '|' || account_id FROM "
                                    "orders ORDER BY order_id, version");
}

class DxtradeConnectOrders : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<FakeServer>(std::vector<std::string>{});
        app_.running_config = dxtest::config_for(server_->base());
        app_.services.connectors.dxtrade = [](Config config) {
            return dxtrade::connect_dxtrade(std::move(config), dxtest::fast_options());
        };
        app_.services.start_order_logger = [this](const OrderLoggerThreads& threads) {
            return spawn_order_logger(db_path(), threads);
        };
    }

    void TearDown() override {
        disconnect_broker(app_);
        app_.order_logger.finish();
        server_->stop();
    }

    fs::path db_path() const { return dir_ / "orders.db"; }

    // The connect key, then its outcome, which must be a success.
    void connect() {
        connect_broker(app_);
        ASSERT_TRUE(app_.session.connecting) << app_.status_message;
        ASSERT_TRUE(loop_until(app_, [&] { return !app_.session.connecting; }));
        ASSERT_EQ(app_.status_message, "Connected to dxtrade");
    }

    std::string status_of(const std::string& key) const {
        auto it = app_.session.view.orders_seen.find(key);
        return it == app_.session.view.orders_seen.end() ? "(no row)" : it->second.status.value_or("");
    }

    vossmark_test::TempDir dir_{"connect-orders"};
    std::unique_ptr<FakeServer> server_;
    App app_;
};

TEST_F(DxtradeConnectOrders, TheConnectsOrdersAreShownAndLoggedAndAFillInBetweenIsLogged) {
    // Working order 501 in the book; one ORDERS message holding only the new
    // order 502 comes last in the connect, after the account switch.
    server_->control({{"bookOrders", {{"P-1001", {order(501, "AAPL", "WORKING", 1)}}}},
                      {"ordersAfterSwitch", {order(502, "MSFT", "WORKING", 1)}}});
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(status_of("501"), "WORKING");
    EXPECT_EQ(status_of("502"), "WORKING");

    // The push channel is lost; meanwhile 501 fills. c connects again.
    server_->control({{"bookOrders", {{"P-1001", {order(501, "AAPL", "FILLED", 2), order(502, "MSFT", "WORKING", 1)}}}},
                      {"ordersAfterSwitch", json::array()}});
    vossmark::dxtrade::HttpAgent agent;
    ASSERT_TRUE(
        agent.send({vossmark::dxtrade::HttpMethod::Post, server_->base() + "/__test/close-push", {}, std::string()}));
    ASSERT_TRUE(loop_until(app_, [&] { return !app_.session.link; }));
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(status_of("501"), "FILLED");
    EXPECT_EQ(status_of("502"), "WORKING");

    // Everything given to the order log is written before it ends.
    disconnect_broker(app_);
    EXPECT_EQ(app_.order_logger.finish(), 0u);
    EXPECT_EQ(order_log_rows(db_path()),
              (std::vector<std::string>{"501|1|WORKING|P-1001", "501|2|FILLED|P-1001", "502|1|WORKING|P-1001"}));
}

// A push message that is not valid UTF-8 fails the push channel during the
// connect: the connect fails and the status line says why; nothing stays
// connected. Once the server sends such messages no more, c connects.
TEST_F(DxtradeConnectOrders, APushChannelThatFailsDuringTheConnectIsSaid) {
    server_->control({{"invalidUtf8At", {"snapshot"}}});
    connect_broker(app_);
    ASSERT_TRUE(loop_until(app_, [&] { return !app_.session.connecting; }));
    EXPECT_EQ(app_.status_message,
              "Connection failed: WebSocket error: Push channel failed during the connect: The WebSocket frame "
              "payload was not valid utf8");
    EXPECT_FALSE(app_.session.link);

    server_->control({{"invalidUtf8At", json::array()}});
    ASSERT_NO_FATAL_FAILURE(connect());
}

}  // namespace
}  // namespace vossmark::tui
