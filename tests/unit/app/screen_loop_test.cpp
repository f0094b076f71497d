// The screen loop against fake connects, a fake order logger and an in-memory
// terminal: connect outcomes, event draining, selections, the active symbol
// and quitting.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <thread>

#include "actions.hpp"
#include "app_fakes.hpp"
#include "debug_log.hpp"
#include "draw.hpp"
#include "keys.hpp"
#include "orders_view.hpp"
#include "screen_loop.hpp"
#include "selection.hpp"
#include "support/diag_capture.hpp"
#include "ui/terminal.hpp"

namespace vossmark::tui {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class FakeStarter : public EventStreamStarter {
public:
    FakeStarter(std::optional<Receiver<BrokerEvent>> rx, BrokerError error = BrokerError::websocket("closed"))
        : rx_(std::move(rx)), error_(std::move(error)) {}
    BrokerResult<EventStream> start_event_stream() override {
        if (!rx_) return unexpected(error_);
        return EventStream{std::move(*rx_), std::thread()};
    }

private:
    std::optional<Receiver<BrokerEvent>> rx_;
    BrokerError error_;
};

class ScreenLoop : public ::testing::Test {
protected:
    void SetUp() override {
        open_debug_log((dir_.path() / "debug.log").string());
        app_.services.start_order_logger = [this](const OrderLoggerThreads&) -> Result<OrderLogSender, std::string> {
            auto [tx, rx] = make_channel<OrderLogMessage>();
            loggers_.push_back(std::move(rx));
            return tx;
        };
        app_.input_wait_ms = 0;
    }

    // A connect that succeeds with the fake broker and a stream on events_,
    // having seen the ORDERS events `orders`.
    ConnectFn succeeding(BrokerState state = BrokerState::make(), std::vector<OrdersEvent> orders = {}) {
        return [this, state, orders](Config) -> ConnectResult {
            auto [tx, rx] = make_channel<BrokerEvent>();
            events_ = std::move(tx);
            Connected connected{state, broker_, std::make_unique<FakeStarter>(std::move(rx))};
            connected.orders = orders;
            return connected;
        };
    }

    // A connect's state: the paper accounts `ids`, the first one current.
    static BrokerState on_accounts(std::initializer_list<const char*> ids) {
        BrokerState state = BrokerState::make();
        for (const char* id : ids) state.accounts.push_back(make_account(id, true));
        state.current_account = state.accounts.front();
        return state;
    }

    void press(char32_t c) { backend_.push_event(ui::key_char(c)); }

    bool iterate() {
        auto r = run_iteration(app_, *term_, nullptr);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r && *r;
    }

    // Iterates until the condition holds (bounded: 5 s).
    bool iterate_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            iterate();
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    std::string debug_text() { return read_file(dir_.path() / "debug.log"); }

    // Connects (account ACC) and selects the one position, of `symbol`, which
    // becomes the active symbol.
    void connect_with_active_symbol(const std::string& symbol) {
        app_.services.connectors.dxtrade = succeeding(on_accounts({"ACC"}));
        press(U'c');
        ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
        events_.send(PositionsEvent{"ACC", {make_position(symbol)}});
        iterate();
        press(U'j');
        iterate();
        iterate();
        ASSERT_EQ(app_.active_symbol, symbol);
    }

    TempDir dir_;
    ui::TestBackend backend_{100, 30};
    std::optional<ui::Terminal> term_{*ui::Terminal::create(backend_)};
    App app_;
    std::shared_ptr<FakeBroker> broker_ = std::make_shared<FakeBroker>();
    Sender<BrokerEvent> events_;
    std::vector<OrderLogReceiver> loggers_;
};

TEST_F(ScreenLoop, SuccessfulConnectStartsStreamAndLoggerAndForwardsOrders) {
    app_.services.connectors.dxtrade = succeeding(on_accounts({"ACC"}));
    press(U'c');
    iterate();
    EXPECT_EQ(app_.status_message, "Connecting to dxTrade…");
    ASSERT_TRUE(iterate_until([&] { return !app_.session.connecting; }));
    EXPECT_EQ(app_.status_message, "Connected to fake");
    ASSERT_TRUE(app_.session.link);
    EXPECT_EQ(app_.session.link->broker_name, "fake");
    EXPECT_FALSE(app_.session.connecting);
    EXPECT_EQ(app_.session.broker_state.current_account_id(), "ACC");
    ASSERT_EQ(loggers_.size(), 1u);
    EXPECT_NE(debug_text().find("connected to fake\n"), std::string::npos);

    // A burst of events is applied in one iteration; ORDERS go to the order log.
    events_.send(OrdersEvent{"ACC", {make_order("1", "AAPL"), make_order("2", "MSFT")}});
    events_.send(PriceUpdateEvent{make_quote("AAPL", 1, 2, 1.5)});
    events_.send(OrdersEvent{"", {make_order("3", "IBM")}});
    iterate();
    EXPECT_EQ(app_.session.view.orders_seen.size(), 3u);  // no order of the burst is lost from the table
    EXPECT_EQ(app_.session.broker_state.quotes.count("AAPL"), 1u);
    auto first = loggers_[0].try_recv();
    ASSERT_EQ(first.status, RecvStatus::Message);
    EXPECT_EQ(std::get<OrderLogBatch>(*first.value).account_id, "ACC");
    EXPECT_EQ(std::get<OrderLogBatch>(*first.value).orders.size(), 2u);
    auto second = loggers_[0].try_recv();
    ASSERT_EQ(second.status, RecvStatus::Message);
    EXPECT_EQ(std::get<OrderLogBatch>(*second.value).account_id, "");
}

// The order log gets an order once per change: an order re-sent unchanged by
// a repeated push, by the two messages TWS sends for one order, or by a
// refresh is not written again.
TEST_F(ScreenLoop, TheOrderLogGetsEachOrderOncePerChange) {
    app_.services.connectors.dxtrade = succeeding();
    press(U'c');
    iterate();
    ASSERT_TRUE(iterate_until([&] { return !app_.session.connecting; }));
    ASSERT_EQ(loggers_.size(), 1u);
    auto batches = [&] {
        std::vector<std::vector<std::string>> out;  // per batch: "id status"
        while (true) {
            auto got = loggers_[0].try_recv();
            if (got.status != RecvStatus::Message) return out;
            std::vector<std::string> rows;
            for (const Order& o : std::get<OrderLogBatch>(*got.value).orders)
                rows.push_back(*o.order_id + " " + o.status.value_or(""));
            out.push_back(rows);
        }
    };
    using Batches = std::vector<std::vector<std::string>>;

    const Order a = make_order("A", "AAPL", "WORKING");
    const Order b = make_order("B", "MSFT", "WORKING");
    Order a_filled = a;
    a_filled.status = "FILLED";
    events_.send(OrdersEvent{"ACC", {a, b}});
    events_.send(OrdersEvent{"ACC", {a}});  // repeated unchanged
    events_.send(OrdersEvent{"ACC", {a}});
    iterate();
    EXPECT_EQ(batches(), (Batches{{"A WORKING", "B WORKING"}}));

    events_.send(OrdersEvent{"ACC", {a_filled, b}});
    events_.send(OrdersEvent{"OTHER", {b}});  // another account's row is its own
    iterate();
    EXPECT_EQ(batches(), (Batches{{"A FILLED"}, {"B WORKING"}}));

    // A refresh that lists the same orders writes nothing; a changed one is written.
    Order b_cancelled = b;
    b_cancelled.status = "CANCELLED";
    broker_->orders_result = std::vector<Order>{a_filled, b};
    app_.session.broker_state.accounts = {make_account("ACC", true)};
    app_.session.broker_state.current_account = app_.session.broker_state.accounts[0];
    press(U'r');
    iterate();
    EXPECT_EQ(batches(), Batches{});
    broker_->orders_result = std::vector<Order>{a_filled, b_cancelled};
    press(U'r');
    iterate();
    EXPECT_EQ(batches(), (Batches{{"B CANCELLED"}}));
}

// Every ORDERS event the connect saw reaches the orders table, merged by key
// as later events are (the state keeps only the last list), and the order
// log, each order once per change; an event of another account is logged
// but not shown.
TEST_F(ScreenLoop, OrdersSeenDuringTheConnectAreShownAndLogged) {
    const Order working = make_order("501", "AAPL", "WORKING");
    const Order added = make_order("502", "MSFT", "WORKING");
    const Order other = make_order("9", "IBM", "WORKING");
    BrokerState state = on_accounts({"ACC"});
    state.orders = {added};  // what the last ORDERS message left
    const std::vector<OrdersEvent> seen = {OrdersEvent{"ACC", {working}}, OrdersEvent{"OTHER", {other}},
                                           OrdersEvent{"ACC", {added}}};
    app_.services.connectors.dxtrade = [this, state, seen](Config) -> ConnectResult {
        auto [tx, rx] = make_channel<BrokerEvent>();
        events_ = std::move(tx);
        Connected connected{state, broker_, std::make_unique<FakeStarter>(std::move(rx))};
        connected.orders = seen;
        return connected;
    };
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    EXPECT_EQ(app_.session.view.orders_seen.count("501"), 1u);
    EXPECT_EQ(app_.session.view.orders_seen.count("502"), 1u);
    EXPECT_EQ(app_.session.view.orders_seen.count("9"), 0u);

    ASSERT_EQ(loggers_.size(), 1u);
    auto batches = [&] {
        std::vector<std::string> out;  // per batch: "account: id status, ..."
        while (true) {
            auto got = loggers_[0].try_recv();
            if (got.status != RecvStatus::Message) return out;
            const auto& batch = std::get<OrderLogBatch>(*got.value);
            std::string text = batch.account_id + ":";
            for (const Order& o : batch.orders) text += " " + *o.order_id + " " + o.status.value_or("");
            out.push_back(text);
        }
    };
    EXPECT_EQ(batches(), (std::vector<std::string>{"ACC: 501 WORKING", "OTHER: 9 WORKING", "ACC: 502 WORKING"}));

    // Later events: what the connect brought is not logged again; a change is.
    Order filled = working;
    filled.status = "FILLED";
    events_.send(OrdersEvent{"ACC", {working, added}});
    events_.send(OrdersEvent{"ACC", {filled}});
    iterate();
    EXPECT_EQ(batches(), (std::vector<std::string>{"ACC: 501 FILLED"}));
    EXPECT_EQ(app_.session.view.orders_seen.at("501").status, "FILLED");
    EXPECT_EQ(app_.session.view.orders_seen.size(), 2u);
}

// ORDERS messages that name no account are the connection's own: of two
// seen during the connect, the first's order is shown too, though the state
// holds only the second's list.
TEST_F(ScreenLoop, OrdersNamingNoAccountDuringTheConnectAreAllShown) {
    const Order working = make_order("501", "AAPL", "WORKING");
    const Order added = make_order("502", "MSFT", "WORKING");
    BrokerState state = on_accounts({"ACC"});
    state.orders = {added};
    app_.services.connectors.dxtrade = succeeding(state, {OrdersEvent{"", {working}}, OrdersEvent{"", {added}}});
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    EXPECT_EQ(app_.session.view.orders_seen.count("501"), 1u);
    EXPECT_EQ(app_.session.view.orders_seen.count("502"), 1u);
    EXPECT_EQ(app_.session.view.orders_seen.size(), 2u);
}

// An update never takes an order backwards, in the table or in the order
// log: a lower DXtrade version (in one ORDERS event or in two), or an IBKR
// working status after a final one. One debug-log line names what was kept.
TEST_F(ScreenLoop, AnUpdateNeverTakesAnOrderBackwards) {
    const auto order = [](const char* id, const char* status, std::optional<std::int64_t> version) {
        Order o = make_order(id, "AAPL", status);
        o.version = version;
        return o;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<Order>> events;
        const char* shown;
        std::vector<std::string> logged;  // "id status"
        const char* debug_line;           // empty: none
    };
    const Case cases[] = {
        {"DXtrade, one message",
         {{order("501", "FILLED", 2), order("501", "WORKING", 1)}},
         "FILLED",
         {"501 FILLED"},
         "order 501 update ignored: version 1 is older than the held version 2\n"},
        {"DXtrade, two messages",
         {{order("601", "FILLED", 2)}, {order("601", "WORKING", 1)}},
         "FILLED",
         {"601 FILLED"},
         "order 601 update ignored: version 1 is older than the held version 2\n"},
        {"IBKR, Filled then Submitted",
         {{order("50", "FILLED", std::nullopt)}, {order("50", "WORKING", std::nullopt)}},
         "FILLED",
         {"50 FILLED"},
         "order 50 update ignored: status WORKING after the final status FILLED\n"},
        {"DXtrade, in order",
         {{order("701", "WORKING", 1)}, {order("701", "FILLED", 2)}},
         "FILLED",
         {"701 WORKING", "701 FILLED"},
         ""},
    };
    app_.services.connectors.dxtrade = succeeding(on_accounts({"ACC"}));
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    ASSERT_EQ(loggers_.size(), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& orders : c.events) events_.send(OrdersEvent{"ACC", orders});
        iterate();
        const std::string key = *c.events.front().front().order_id;
        ASSERT_EQ(app_.session.view.orders_seen.count(key), 1u);
        EXPECT_EQ(app_.session.view.orders_seen.at(key).status, c.shown);
        std::vector<std::string> logged;
        for (auto got = loggers_[0].try_recv(); got.status == RecvStatus::Message; got = loggers_[0].try_recv())
            for (const Order& o : std::get<OrderLogBatch>(*got.value).orders)
                logged.push_back(*o.order_id + " " + o.status.value_or(""));
        EXPECT_EQ(logged, c.logged);
        if (*c.debug_line) {
            EXPECT_NE(debug_text().find(c.debug_line), std::string::npos) << debug_text();
        }
    }
    EXPECT_EQ(debug_text().find("order 701 update ignored"), std::string::npos) << debug_text();
    // The same stale update again, and events after which the held list is
    // merged again: still the one line.
    events_.send(OrdersEvent{"ACC", {order("50", "WORKING", std::nullopt)}});
    events_.send(OrderRejectionEvent{"none", "", ""});
    iterate();
    const std::string text = debug_text();
    const auto first = text.find("order 50 update ignored");
    EXPECT_EQ(text.find("order 50 update ignored", first + 1), std::string::npos) << text;
    EXPECT_EQ(app_.session.view.orders_seen.at("50").status, "FILLED");

    // The rule holds within one connection: what a new connection reports of
    // order 50 is its own (shown and logged), whatever the one before said.
    events_.release();
    iterate();
    ASSERT_FALSE(app_.session.link);
    BrokerState state = on_accounts({"ACC"});
    app_.services.connectors.dxtrade = [this, state, order](Config) -> ConnectResult {
        auto [tx, rx] = make_channel<BrokerEvent>();
        events_ = std::move(tx);
        Connected connected{state, broker_, std::make_unique<FakeStarter>(std::move(rx))};
        connected.orders = {OrdersEvent{"ACC", {order("50", "WORKING", std::nullopt)}}};
        return connected;
    };
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    ASSERT_EQ(loggers_.size(), 2u);
    EXPECT_EQ(app_.session.view.orders_seen.at("50").status, "WORKING");
    auto got = loggers_[1].try_recv();
    ASSERT_EQ(got.status, RecvStatus::Message);
    ASSERT_EQ(std::get<OrderLogBatch>(*got.value).orders.size(), 1u);
    EXPECT_EQ(std::get<OrderLogBatch>(*got.value).orders[0].status, "WORKING");
}

TEST_F(ScreenLoop, FailedConnectAndThreadDeath) {
    app_.services.connectors.dxtrade = [](Config) -> ConnectResult { return BrokerError::login_failed("bad"); };
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return !app_.session.connecting; }));
    const std::string text = display_broker_error(BrokerError::login_failed("bad"));
    EXPECT_EQ(app_.status_message, "Connection failed: " + text);
    EXPECT_NE(debug_text().find("connection failed: " + text + "\n"), std::string::npos);
    EXPECT_FALSE(app_.session.connecting);
    EXPECT_TRUE(loggers_.empty());

    app_.services.connectors.dxtrade = [](Config) -> ConnectResult { throw std::runtime_error("boom"); };
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return !app_.session.connecting; }));
    EXPECT_EQ(app_.status_message, "Connection thread died");
    EXPECT_FALSE(app_.session.connecting);
    EXPECT_TRUE(loggers_.empty());
}

TEST_F(ScreenLoop, StreamFailureKeepsStateStartsLoggerAndAllowsASecondConnect) {
    BrokerState initial = BrokerState::make();
    initial.positions = {make_position("AAPL")};
    std::weak_ptr<FakeBroker> weak = broker_;
    app_.services.connectors.dxtrade = [&](Config) -> ConnectResult {
        return Connected{initial, std::exchange(broker_, nullptr),
                         std::make_unique<FakeStarter>(std::nullopt, BrokerError::websocket("reset"))};
    };
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return !app_.session.connecting; }));
    EXPECT_EQ(app_.status_message, "Stream failed: " + display_broker_error(BrokerError::websocket("reset")));
    EXPECT_FALSE(app_.session.link);
    EXPECT_EQ(app_.session.broker_state.positions.size(), 1u);
    EXPECT_TRUE(weak.expired());  // the result's handle was released
    ASSERT_EQ(loggers_.size(), 1u);

    // A second connect without a disconnect: the new logger replaces the first.
    broker_ = std::make_shared<FakeBroker>();
    app_.services.connectors.dxtrade = succeeding();
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return !app_.session.connecting; }));
    EXPECT_EQ(app_.status_message, "Connected to fake");
    ASSERT_EQ(loggers_.size(), 2u);
    EXPECT_EQ(loggers_[0].try_recv().status, RecvStatus::Disconnected);
    EXPECT_EQ(loggers_[1].try_recv().status, RecvStatus::Empty);
}

// A connect after a lost connection whose event stream then fails still says
// that another account than the one on screen came back.
TEST_F(ScreenLoop, AStreamFailureStillSaysThatAnotherAccountCameBack) {
    app_.services.connectors.dxtrade = succeeding(on_accounts({"ACC2"}));
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    events_.release();  // the connection is lost; ACC2 stays on screen
    iterate();
    ASSERT_FALSE(app_.session.link);
    ASSERT_EQ(app_.session.broker_state.current_account_id(), "ACC2");

    std::shared_ptr<FakeBroker> broker = broker_;
    app_.services.connectors.dxtrade = [broker](Config) -> ConnectResult {
        return Connected{on_accounts({"ACC"}), broker,
                         std::make_unique<FakeStarter>(std::nullopt, BrokerError::websocket("reset"))};
    };
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return !app_.session.connecting; }));
    EXPECT_EQ(app_.status_message, "Stream failed: " + display_broker_error(BrokerError::websocket("reset")) +
                                       " \u2014 Account is now ACC PAPER (was ACC2 PAPER)");
    EXPECT_FALSE(app_.session.link);
}

TEST_F(ScreenLoop, DisconnectWhileConnectingDiscardsTheLateResult) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<Config> seen;
    std::weak_ptr<FakeBroker> weak = broker_;
    std::atomic<bool> returned{false};
    app_.services.connectors.ibkr = [&, released](Config config) -> ConnectResult {
        seen.set_value(config);
        released.wait();
        auto [tx, rx] = make_channel<BrokerEvent>();
        ConnectResult result = Connected{BrokerState::make(), std::exchange(broker_, nullptr),
                                         std::make_unique<FakeStarter>(std::move(rx))};
        returned = true;
        return result;
    };
    app_.running_config.broker.broker_type = BrokerType::Ibkr;
    app_.running_config.account.id = "BEFORE";
    press(U'c');
    iterate();
    EXPECT_EQ(app_.status_message, "Connecting to IBKR…");
    app_.running_config.account.id = "AFTER";  // the thread has its own copy
    EXPECT_EQ(seen.get_future().get().account.id, "BEFORE");

    press(U'c');
    iterate();
    EXPECT_EQ(app_.status_message, "Already connected — press d to disconnect");
    press(U'd');
    iterate();
    EXPECT_EQ(app_.status_message, "Disconnected");
    EXPECT_FALSE(app_.session.connecting);
    EXPECT_FALSE(app_.session.connecting);

    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!weak.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(returned);
    EXPECT_TRUE(weak.expired());  // released on the connection thread
    iterate();
    EXPECT_EQ(app_.status_message, "Disconnected");
    EXPECT_FALSE(app_.session.link);
    EXPECT_TRUE(loggers_.empty());
}

TEST_F(ScreenLoop, AnEndedEventStreamIsShownAsALostConnectionAndConnectWorksAgain) {
    app_.services.connectors.dxtrade = succeeding(on_accounts({"ACC"}));
    app_.services.connectors.ibkr = succeeding(on_accounts({"ACC"}));
    app_.running_config.hotkeys = {{"1", "limit_buy", 1, std::nullopt}};
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));

    // What arrives before the stream ends is still applied and logged.
    AccountMetrics figures;
    figures.equity = 101000.0;
    Quote quote = make_quote("AAPL", 10.0, 10.1, 10.05);
    events_.send(AccountMetricsEvent{figures, "ACC"});
    events_.send(PositionsEvent{"ACC", {make_position("AAPL")}});
    events_.send(OrdersEvent{"ACC", {make_order("7", "AAPL", "WORKING")}});
    events_.send(PriceUpdateEvent{quote});
    events_.release();
    app_.session.view.positions_table.selected = 0;
    auto drawn = run_iteration(app_, *term_, [](ui::Buffer& buf, ui::Rect area, App& a) { draw(buf, area, a); });
    ASSERT_TRUE(drawn);

    EXPECT_EQ(app_.status_message, "Connection lost: the DXtrade push channel closed");
    const std::string header = backend_.screen().row_text(0);
    EXPECT_NE(header.find(" DISCONNECTED "), std::string::npos) << header;
    EXPECT_NE(header.find("ACC  PAPER"), std::string::npos) << header;
    EXPECT_FALSE(app_.session.link || app_.order_logger.tx);
    EXPECT_EQ(app_.session.broker_state.positions.size(), 1u);
    EXPECT_EQ(app_.session.view.orders_seen.count("7"), 1u);
    ASSERT_TRUE(app_.session.broker_state.metrics);
    EXPECT_EQ(app_.session.broker_state.metrics->equity, 101000.0);
    EXPECT_EQ(app_.active_symbol, "AAPL");
    EXPECT_EQ(broker_->calls_snapshot().back(), "disconnect");
    EXPECT_NE(debug_text().find("connection lost: the DXtrade push channel closed\n"), std::string::npos);
    // The order logger got the orders, then its stop message.
    ASSERT_EQ(loggers_.size(), 1u);
    auto batch = loggers_[0].try_recv();
    ASSERT_EQ(batch.status, RecvStatus::Message);
    EXPECT_EQ(std::get<OrderLogBatch>(*batch.value).orders.size(), 1u);
    auto stop = loggers_[0].try_recv();
    ASSERT_EQ(stop.status, RecvStatus::Message);
    EXPECT_TRUE(std::holds_alternative<OrderLogStop>(*stop.value));

    // Nothing still acts as if connected; d calls no broker and forgets what
    // the lost connection left on screen, saying what c asks for now.
    const auto calls_before = broker_->calls_snapshot().size();
    for (char32_t key : {U'r', U'x', U'1', U'b', U'd'}) {
        press(key);
        iterate();
    }
    EXPECT_EQ(app_.mode, AppMode::Normal);
    EXPECT_EQ(broker_->calls_snapshot().size(), calls_before);
    EXPECT_EQ(app_.status_message, "Disconnected \u2014 c now connects to the broker's current account, not ACC");
    EXPECT_EQ(app_.session.broker_state.positions.size(), 0u);
    EXPECT_FALSE(app_.session.broker_state.current_account);
    press(U'd');
    iterate();
    EXPECT_EQ(app_.status_message, "Not connected");

    // c connects again; an ended TWS stream names TWS.
    broker_ = std::make_shared<FakeBroker>();
    app_.running_config.broker.broker_type = BrokerType::Ibkr;
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    EXPECT_EQ(app_.status_message, "Connected to fake");
    app_.running_config.broker.broker_type = BrokerType::Dxtrade;  // edited after the connect
    events_.release();
    iterate();
    EXPECT_EQ(app_.status_message, "Connection lost: the TWS connection closed");
    EXPECT_FALSE(app_.session.link);
}

// What only the live link had goes with it: after a lost connection and a
// new connect, an order placed on the link before that turns out rejected is
// no news, and the warning of the link before is not said resolved.
TEST_F(ScreenLoop, ANewConnectionKeepsNothingOfTheLinkBefore) {
    app_.services.connectors.dxtrade = succeeding(on_accounts({"ACC"}));
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    broker_->place_result = SendResult::accepted("ok", "5");
    app_.order_form.symbol = "AAPL";
    app_.order_form.quantity = "1";
    app_.order_form.price = "1";
    send_order_form(app_);
    ASSERT_EQ(broker_->placed.size(), 1u);
    broker_->warning = "TWS not answering";
    iterate();
    ASSERT_EQ(app_.status_message, "TWS not answering");
    events_.release();
    iterate();
    ASSERT_FALSE(app_.session.link);

    broker_ = std::make_shared<FakeBroker>();
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    iterate();
    EXPECT_EQ(app_.status_message, "Connected to fake");
    events_.send(OrdersEvent{"ACC", {make_order("5", "AAPL", "REJECTED")}});
    events_.send(OrderRejectionEvent{"5", "AAPL", "no route"});
    iterate();
    EXPECT_EQ(app_.status_message, "Connected to fake");
}

// The connect names what it could not load; a broker that stops serving is
// said on the status line and next to CONNECTED, and again when it clears.
TEST_F(ScreenLoop, WhatTheConnectDidNotLoadAndALinkWarningAreShown) {
    app_.services.connectors.ibkr = [this](Config) -> ConnectResult {
        auto [tx, rx] = make_channel<BrokerEvent>();
        events_ = std::move(tx);
        return Connected{BrokerState::make(), broker_, std::make_unique<FakeStarter>(std::move(rx)),
                         "positions, orders not loaded: timed out"};
    };
    app_.running_config.broker.broker_type = BrokerType::Ibkr;
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    EXPECT_EQ(app_.status_message, "Connected to fake — positions, orders not loaded: timed out");

    const auto frame = [&] {
        auto drawn = run_iteration(app_, *term_, [](ui::Buffer& buf, ui::Rect area, App& a) { draw(buf, area, a); });
        EXPECT_TRUE(drawn);
        return backend_.screen().row_text(0);
    };
    broker_->warning = "TWS not answering";
    std::string header = frame();
    EXPECT_EQ(app_.status_message, "TWS not answering");
    EXPECT_NE(header.find(" CONNECTED — TWS not answering "), std::string::npos) << header;
    app_.status_message = "Refreshed";  // a later message is not overwritten while the warning stays
    frame();
    EXPECT_EQ(app_.status_message, "Refreshed");

    broker_->warning.clear();
    header = frame();
    EXPECT_EQ(app_.status_message, "TWS not answering — resolved");
    EXPECT_NE(header.find(" CONNECTED "), std::string::npos) << header;
    EXPECT_EQ(header.find("not answering"), std::string::npos) << header;
    EXPECT_NE(debug_text().find("link warning: TWS not answering\n"), std::string::npos);

    // After a disconnect no warning of the old broker remains.
    broker_->warning = "TWS not answering";
    frame();
    press(U'd');
    frame();                          // draws, then takes the key
    EXPECT_FALSE(app_.session.link);  // with its warning
    header = frame();
    EXPECT_NE(header.find(" DISCONNECTED "), std::string::npos) << header;
}

TEST_F(ScreenLoop, SelectionsFollowShrinkingListsAndTheActiveSymbolSubscribesOnce) {
    app_.services.connectors.dxtrade = succeeding();
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    events_.send(PositionsEvent{"", {make_position("A"), make_position("B"), make_position(std::nullopt)}});
    events_.send(
        AccountsEvent{{make_account("X", true), make_account("Y", true), make_account("Z", true)}, std::nullopt});
    iterate();
    press(U'j');  // no selection: the first row
    iterate();
    iterate();
    EXPECT_EQ(app_.active_symbol, "A");
    press(U'j');
    iterate();
    iterate();
    EXPECT_EQ(app_.active_symbol, "B");
    press(U'j');  // row 2 has no symbol: none is active
    iterate();
    iterate();
    EXPECT_EQ(app_.active_symbol, std::nullopt);
    press(U'k');  // back on B, subscribed again
    iterate();
    iterate();
    EXPECT_EQ(app_.active_symbol, "B");
    EXPECT_EQ(broker_->subscriptions, (std::vector<std::vector<std::string>>{{"A"}, {"B"}, {"B"}}));
    EXPECT_NE(debug_text().find("active symbol → B\n"), std::string::npos);
    EXPECT_NE(debug_text().find("active symbol → none\n"), std::string::npos);

    // The selected row is gone: nothing is selected, and the active symbol
    // stays.
    app_.account_index = 5;
    events_.send(PositionsEvent{"", {make_position("A")}});
    iterate();
    EXPECT_FALSE(app_.session.view.positions_table.selected);
    EXPECT_EQ(app_.active_symbol, "B");
    EXPECT_EQ(app_.account_index, 2u);
    app_.session.view.positions_table.offset = 4;
    events_.send(PositionsEvent{"", {}});
    iterate();
    EXPECT_FALSE(app_.session.view.positions_table.selected);
    EXPECT_EQ(app_.session.view.positions_table.offset, 0u);
    EXPECT_EQ(app_.active_symbol, "B");
}

// A new connection subscribes the active symbol's quotes: after a lost push
// channel and c, the symbol stays and its quote must come back without a key.
TEST_F(ScreenLoop, ANewConnectionSubscribesTheActiveSymbol) {
    ASSERT_NO_FATAL_FAILURE(connect_with_active_symbol("MSFT"));
    // Subscribed once, when the symbol became active (none before it).
    EXPECT_EQ(broker_->subscriptions, (std::vector<std::vector<std::string>>{{"MSFT"}}));

    events_.release();  // the push channel is lost
    iterate();
    ASSERT_FALSE(app_.session.link);
    EXPECT_EQ(app_.active_symbol, "MSFT");

    auto first = std::exchange(broker_, std::make_shared<FakeBroker>());
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    iterate();
    EXPECT_EQ(broker_->subscriptions, (std::vector<std::vector<std::string>>{{"MSFT"}}));
    EXPECT_EQ(first->subscriptions.size(), 1u);
}

// A quote subscription the broker fails is said on the status line and in the
// debug log, at a change of the active symbol and after a new connection's
// own words.
TEST_F(ScreenLoop, AFailedQuoteSubscriptionIsSaid) {
    broker_->subscribe_result = unexpected(BrokerError::http("HTTP 503 from u: busy"));
    ASSERT_NO_FATAL_FAILURE(connect_with_active_symbol("MSFT"));
    EXPECT_EQ(app_.status_message, "No quotes for MSFT: HTTP error: HTTP 503 from u: busy");
    EXPECT_NE(debug_text().find("No quotes for MSFT: HTTP error: HTTP 503 from u: busy\n"), std::string::npos);

    events_.release();  // the push channel is lost; the next connection asks again
    iterate();
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    EXPECT_EQ(app_.status_message, "Connected to fake \u2014 No quotes for MSFT: HTTP error: HTTP 503 from u: busy");
}

// The selection holds on to the order (by its key) and the position (by its
// id) the trader picked while rows are added above it, re-sorted and removed;
// x acts on that order or position, and on nothing once it is gone.
TEST_F(ScreenLoop, TheSelectionStaysOnThePickedOrderAndPosition) {
    app_.services.connectors.dxtrade = succeeding(on_accounts({"ACC"}));
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    events_.send(OrdersEvent{"ACC",
                             {make_order("1", "AAPL", "WORKING", "2026-01-01T10:00:00Z"),
                              make_order("2", "MSFT", "WORKING", "2026-01-01T11:00:00Z")}});
    events_.send(
        PositionsEvent{"ACC",
                       {make_position("AAPL", 10, std::string("P-A")), make_position("MSFT", 5, std::string("P-M"))}});
    iterate();
    auto draw_frame = [](ui::Buffer& buf, ui::Rect area, App& a) { draw(buf, area, a); };
    // The row drawn highlighted is the row a key acts on.
    auto highlighted_text = [&] {
        for (int y = 0; y < backend_.screen().area().height; ++y) {
            if (backend_.screen().at(2, y).bg == ui::Color::Blue) return backend_.screen().row_text(y);
        }
        return std::string();
    };

    // Nothing selected after the connect: nothing highlighted, x sends nothing.
    app_.focus = Focus::Orders;
    press(U'x');
    ASSERT_TRUE(run_iteration(app_, *term_, draw_frame));
    EXPECT_EQ(app_.status_message, "No order selected — use ↑↓ to select");
    EXPECT_EQ(highlighted_text(), "");
    EXPECT_TRUE(broker_->cancels.empty());

    press(U'j');  // the first row: the newest order, 2
    iterate();
    EXPECT_EQ(app_.session.view.selected_order_key, "2");

    // A newer order sorts above; the order that was picked re-sorts below.
    events_.send(OrdersEvent{"ACC", {make_order("3", "IBM", "WORKING", "2026-01-01T12:00:00Z")}});
    ASSERT_TRUE(run_iteration(app_, *term_, draw_frame));
    EXPECT_EQ(app_.session.view.orders_table.selected, 1u);
    EXPECT_NE(highlighted_text().find("MSFT"), std::string::npos) << highlighted_text();
    events_.send(OrdersEvent{"ACC", {make_order("2", "MSFT", "WORKING", "2026-01-01T09:00:00Z")}});
    iterate();
    EXPECT_EQ(app_.session.view.orders_table.selected, 2u);
    press(U'x');
    iterate();
    ASSERT_EQ(broker_->cancels.size(), 1u);
    EXPECT_EQ(broker_->cancels[0].second, "2");

    // Positions: held by id across a re-sort; gone, nothing is selected.
    app_.focus = Focus::Positions;
    press(U'j');
    press(U'j');
    iterate();
    iterate();
    EXPECT_EQ(app_.session.view.selected_position_id, "P-M");
    events_.send(
        PositionsEvent{"ACC",
                       {make_position("MSFT", 6, std::string("P-M")), make_position("AAPL", 10, std::string("P-A"))}});
    iterate();
    EXPECT_EQ(app_.session.view.positions_table.selected, 0u);
    events_.send(PositionsEvent{"ACC", {make_position("AAPL", 10, std::string("P-A"))}});
    ASSERT_TRUE(run_iteration(app_, *term_, draw_frame));
    EXPECT_FALSE(app_.session.view.positions_table.selected);
    press(U'x');
    iterate();
    EXPECT_EQ(app_.status_message, "No position selected — use ↑↓ to select");
    EXPECT_TRUE(broker_->closes.empty());
}

// A position that has only its symbol (no uid, no position code) is held by
// that symbol, not by its row: when a new position is listed above it the
// selection moves with it, and x closes it, not the neighbour now on its row.
TEST_F(ScreenLoop, APositionWithOnlyASymbolStaysSelectedWhenRowsComeAbove) {
    app_.services.connectors.dxtrade = succeeding(on_accounts({"ACC"}));
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    events_.send(PositionsEvent{"ACC", {make_position("AAPL"), make_position("MSFT")}});
    iterate();
    app_.focus = Focus::Positions;
    press(U'j');
    iterate();
    press(U'j');
    iterate();
    ASSERT_EQ(app_.session.view.positions_table.selected, 1u);

    events_.send(PositionsEvent{"ACC", {make_position("AMD"), make_position("AAPL"), make_position("MSFT")}});
    iterate();
    EXPECT_EQ(app_.session.view.positions_table.selected, 2u);
    press(U'x');
    iterate();
    EXPECT_EQ(broker_->closes, (std::vector<std::pair<std::string, std::string>>{{"", "MSFT"}}));
}

// Another account on screen (the server moving the session, or a switch) or
// a new connection: no row of before stays in the orders table.
TEST_F(ScreenLoop, AnotherAccountOrAReconnectLeavesNoOrderRowsOfBefore) {
    app_.services.connectors.dxtrade = succeeding(on_accounts({"ACC", "ACC2"}));
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    events_.send(OrdersEvent{"ACC", {make_order("1", "AAPL", "WORKING")}});
    iterate();
    app_.focus = Focus::Orders;
    press(U'j');
    iterate();
    ASSERT_EQ(app_.session.view.orders_seen.size(), 1u);

    events_.send(AccountSwitchedEvent{"ACC2"});
    iterate();
    EXPECT_TRUE(app_.session.view.orders_seen.empty());
    EXPECT_FALSE(app_.session.view.orders_table.selected);
    events_.send(OrdersEvent{"ACC2", {make_order("5", "IBM", "WORKING")}});
    iterate();
    ASSERT_EQ(app_.session.view.orders_seen.size(), 1u);
    EXPECT_EQ(app_.session.view.orders_seen.count("5"), 1u);
    press(U'x');  // the old account's order is not there to be cancelled
    iterate();
    EXPECT_TRUE(broker_->cancels.empty());

    // The stream ends; the rows stay on screen until the next connection,
    // which shows only what it holds.
    events_.release();
    iterate();
    EXPECT_EQ(app_.session.view.orders_seen.size(), 1u);
    broker_ = std::make_shared<FakeBroker>();
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    EXPECT_TRUE(app_.session.view.orders_seen.empty());
}

// The rows are built again only when the orders changed: an ORDERS event
// that repeats what is held changes nothing, a changed order is shown.
// A position selected in one account is not carried into another that holds
// the same symbol: after the switch nothing is selected, so x closes nothing
// the trader did not pick under this header.
TEST_F(ScreenLoop, AnotherAccountStartsWithNoPositionSelected) {
    app_.services.connectors.dxtrade = succeeding(on_accounts({"ACC", "ACC2"}));
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    events_.send(PositionsEvent{"ACC", {make_position("AAPL", 10)}});
    iterate();
    press(U'j');
    iterate();
    ASSERT_EQ(app_.session.view.positions_table.selected, 0u);

    events_.send(AccountSwitchedEvent{"ACC2"});
    events_.send(PositionsEvent{"ACC2", {make_position("AAPL", 300)}});
    iterate();
    ASSERT_EQ(app_.session.broker_state.positions.size(), 1u);
    EXPECT_FALSE(app_.session.view.positions_table.selected);
    press(U'x');
    iterate();
    EXPECT_TRUE(broker_->closes.empty());
}

TEST_F(ScreenLoop, OrderRowsAreBuiltAgainOnlyWhenTheOrdersChanged) {
    app_.services.connectors.dxtrade = succeeding();
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    events_.send(OrdersEvent{"", {make_order("1", "AAPL", "WORKING", "2026-01-01T10:00:00Z")}});
    iterate();
    const std::uint64_t revision = app_.session.view.orders_seen.revision();
    const Order* row = order_rows(app_.session.view).newest_first.at(0);
    for (int i = 0; i < 3; ++i) iterate();
    events_.send(OrdersEvent{"", {make_order("1", "AAPL", "WORKING", "2026-01-01T10:00:00Z")}});
    events_.send(PriceUpdateEvent{make_quote("AAPL", 1, 2, 1.5)});
    iterate();
    EXPECT_EQ(app_.session.view.orders_seen.revision(), revision);
    EXPECT_EQ(order_rows(app_.session.view).newest_first.at(0), row);

    events_.send(OrdersEvent{"", {make_order("1", "AAPL", "CANCELLED", "2026-01-01T10:00:05Z")}});
    iterate();
    EXPECT_NE(app_.session.view.orders_seen.revision(), revision);
    ASSERT_EQ(order_rows(app_.session.view).newest_first.size(), 1u);
    EXPECT_EQ(order_rows(app_.session.view).newest_first[0]->status, "CANCELLED");
}

TEST_F(ScreenLoop, QuitDisconnectsInEveryState) {
    app_.services.connectors.dxtrade = succeeding();
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    backend_.push_event(ui::ResizeEvent{80, 24});
    press(U'Q');
    press(U'q');
    auto result = run_loop(app_, *term_, nullptr);
    ASSERT_TRUE(result);
    EXPECT_EQ(broker_->calls_snapshot().back(), "disconnect");
    EXPECT_EQ(app_.status_message, "Disconnected");
    ASSERT_EQ(loggers_.size(), 1u);
    auto stop = loggers_[0].try_recv();
    ASSERT_EQ(stop.status, RecvStatus::Message);
    EXPECT_TRUE(std::holds_alternative<OrderLogStop>(*stop.value));
    EXPECT_NE(debug_text().find("disconnecting\n"), std::string::npos);
}

// The lines of the diagnostics that start with `head`.
std::vector<std::string> lines_starting(const vossmark_test::DiagCapture& diag, const std::string& head) {
    std::vector<std::string> out;
    for (const std::string& line : diag.lines())
        if (line.rfind(head, 0) == 0) out.push_back(line);
    return out;
}

// Two order log failures in a row (a second logger failing too): quitting
// says since when orders are not recorded, which is the first failure's
// time, with its reason.
TEST_F(ScreenLoop, TheQuitLineSaysSinceTheFirstOrderLogFailure) {
    const std::int64_t first_ms = 1'717'423'509'000;  // 2024-06-03T14:05:09Z
    const auto first = std::chrono::system_clock::time_point(std::chrono::milliseconds(first_ms));
    const Sender<OrderLogNotice> notices = app_.order_logger.threads.notice_sender();
    notices.send(OrderLogFailure{"disk I/O error", first});
    iterate();
    notices.send(OrderLogFailure{"database is locked", first + 90s});
    iterate();
    EXPECT_EQ(app_.status_message, "Order log: database is locked \u2014 orders are not being recorded");

    vossmark_test::DiagCapture diag;
    press(U'q');
    ASSERT_TRUE(run_loop(app_, *term_, nullptr));
    EXPECT_EQ(lines_starting(diag, "[orders] orders not recorded"),
              std::vector<std::string>{"[orders] orders not recorded since " + format_epoch_ms(first_ms) +
                                       ": disk I/O error"});
}

// A logger that fails only while it writes, at quit, what it was given: the
// quit line says so all the same.
TEST_F(ScreenLoop, AnOrderLogFailureDuringTheLastWritesAtQuitIsSaid) {
    auto [tx, rx] = make_channel<OrderLogMessage>();
    app_.order_logger.tx = std::move(tx);
    const OrderLoggerThreads threads = app_.order_logger.threads;
    const std::int64_t failed_ms = 1'717'423'509'000;
    threads.add();
    std::thread logger([rx = std::move(rx), threads, failed_ms]() mutable {
        for (auto r = rx.recv(); r.status == RecvStatus::Message; r = rx.recv())
            if (std::holds_alternative<OrderLogStop>(*r.value)) break;
        threads.notice_sender().send(OrderLogFailure{
            "database or disk is full", std::chrono::system_clock::time_point(std::chrono::milliseconds(failed_ms))});
        threads.remove();
    });
    iterate();
    EXPECT_FALSE(app_.order_log_off);  // nothing failed before the quit

    vossmark_test::DiagCapture diag;
    press(U'q');
    const bool quit = static_cast<bool>(run_loop(app_, *term_, nullptr));
    app_.order_logger.stop();  // (done by the quit already)
    logger.join();
    ASSERT_TRUE(quit);
    EXPECT_EQ(lines_starting(diag, "[orders] orders not recorded"),
              std::vector<std::string>{"[orders] orders not recorded since " + format_epoch_ms(failed_ms) +
                                       ": database or disk is full"});
}

// While debugging, the events pushed by the broker write what they did to
// the state as "[state]" lines; otherwise they write none.
TEST_F(ScreenLoop, PushedEventsWriteTheirStateLinesWhileDebugging) {
    app_.services.connectors.dxtrade = succeeding(on_accounts({"ACC", "ACC2"}));
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    {
        vossmark_test::DiagCapture diag(true);
        events_.send(AccountSwitchedEvent{"ACC2"});
        drain_events(app_);
        const auto lines = lines_starting(diag, "[state] ");
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(diag.lines());
        EXPECT_EQ(lines[0].rfind("[state] ACCOUNT_SWITCHED: old=", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1], "[state] Switched to account ACC2, same=false, metrics_cached=false");
    }
    vossmark_test::DiagCapture quiet(false);
    events_.send(AccountSwitchedEvent{"ACC"});
    drain_events(app_);
    EXPECT_EQ(app_.session.broker_state.current_account_id(), "ACC");
    EXPECT_EQ(lines_starting(quiet, "[state] "), std::vector<std::string>{});
}

// A terminate signal (SIGTERM, SIGINT, SIGHUP) quits the normal way whatever is
// open: the loop ends, the broker is disconnected and the order log stopped.
TEST_F(ScreenLoop, ATerminateSignalQuitsFromEveryModeAndDisconnects) {
    const AppMode modes[] = {AppMode::Normal, AppMode::OrderEntry, AppMode::SwitchAccount, AppMode::Configuration};
    for (AppMode mode : modes) {
        SCOPED_TRACE(static_cast<int>(mode));
        loggers_.clear();
        broker_ = std::make_shared<FakeBroker>();
        app_.services.connectors.dxtrade = succeeding();
        press(U'c');
        ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
        app_.mode = mode;
        backend_.push_event(ui::TerminateEvent{SIGTERM});
        ASSERT_TRUE(iterate()) << "the terminate request asks the loop to quit";
        backend_.push_event(ui::TerminateEvent{SIGTERM});
        ASSERT_TRUE(run_loop(app_, *term_, nullptr));
        EXPECT_EQ(broker_->calls_snapshot().back(), "disconnect");
        EXPECT_EQ(app_.status_message, "Disconnected");
        EXPECT_EQ(app_.mode, AppMode::Normal);
        ASSERT_EQ(loggers_.size(), 1u);
        auto stop = loggers_[0].try_recv();
        ASSERT_EQ(stop.status, RecvStatus::Message);
        EXPECT_TRUE(std::holds_alternative<OrderLogStop>(*stop.value));
        EXPECT_TRUE(broker_->placed.empty());
    }
}

// A connected screen with one position and one working order of AAPL, its
// quote, two paper accounts and hotkeys, drawn for real; the fake broker
// notes what the screen showed, and what the order dialog said, when each of
// its calls began, and fails a call made outside the request runner.
class BlockingRequests : public ScreenLoop {
protected:
    void SetUp() override {
        ScreenLoop::SetUp();
        broker_->only_through_runner = true;
        broker_->on_call = [this](const std::string& call) {
            shown_at_.emplace(call, screen_text());
            dialog_said_at_.emplace(call, app_.order_form.message);
            if (during_) during_(call);
        };
        arrange();
    }

    void arrange() {
        if (!app_.session.link) {
            auto [tx, rx] = make_channel<BrokerEvent>();
            events_ = std::move(tx);
            app_.session.link = Link{.events = std::move(rx)};
        }
        app_.session.link->broker = broker_;
        app_.session.link->broker_name = "fake";
        app_.mode = AppMode::Normal;
        app_.session.broker_state.accounts = {make_account("ACC", true), make_account("ACC2", true)};
        app_.session.broker_state.current_account = app_.session.broker_state.accounts[0];
        app_.session.broker_state.positions = {make_position("AAPL", 10, std::string("P-1"))};
        app_.session.broker_state.orders = {make_order("501", "AAPL", "WORKING")};
        app_.session.broker_state.quotes["AAPL"] = make_quote("AAPL", 150.0, 150.01, 150.0);
        merge_state_orders(app_.session);
        app_.focus = Focus::Positions;
        select_position_row(app_, 0);
        app_.running_config.hotkeys = {{"1", "limit_buy", 1, std::nullopt},
                                       {"h", "close_half", std::nullopt, std::nullopt},
                                       {"p", "close_position", std::nullopt, std::nullopt}};
        app_.order_form = OrderEntryForm{};
        app_.order_form.symbol = "AAPL";
        app_.order_form.quantity = "1";
        app_.order_form.price = "150.01";
        app_.status_message.clear();
        shown_at_.clear();
        dialog_said_at_.clear();
    }

    std::string screen_text() const {
        std::string text;
        for (const std::string& row : backend_.screen().rows()) text += row + "\n";
        return text;
    }

    // One iteration drawn with the real drawing.
    bool frame() {
        auto r = run_iteration(app_, *term_, [](ui::Buffer& buf, ui::Rect area, App& a) { draw(buf, area, a); });
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r && *r;
    }

    void key(ui::KeyEvent k) { backend_.push_event(k); }

    // True when the status text begins with the note, where a long outcome
    // cannot cut it off, and has the outcome after it.
    bool status_begins_with_note(const std::string& note) const {
        const std::string head = note + " — ";
        const std::string& status = app_.status_message;
        return status.size() > head.size() && status.rfind(head, 0) == 0 &&
               status.find("Sending", head.size()) != head.size();
    }

    std::map<std::string, std::string> shown_at_;        // the screen when a call of that name first began
    std::map<std::string, std::string> dialog_said_at_;  // the order dialog's message then
    std::function<void(const std::string&)> during_;     // what happens while a call runs
};

// Before a request that blocks the screen goes out, the screen is drawn once
// saying what is under way, on the status line and, from the order dialog,
// in the dialog's message; the outcome then takes its place.
TEST_F(BlockingRequests, TheScreenSaysWhatIsUnderWayBeforeEachRequest) {
    struct Case {
        const char* what;
        std::function<void(App&)> arrange;
        ui::KeyEvent key;
        const char* call;
        std::string shown;
    };
    const Case cases[] = {
        {"order dialog, limit", [](App& a) { a.mode = AppMode::OrderEntry; }, ui::key_named(ui::Key::Enter),
         "place_order", "Sending BUY 1 AAPL @ 150.01 …"},
        {"order dialog, market",
         [](App& a) {
             a.mode = AppMode::OrderEntry;
             a.order_form.side = OrderSide::Sell;
             a.order_form.kind = OrderKind::Market;
             a.order_form.quantity = "2.5";
         },
         ui::key_named(ui::Key::Enter), "place_order", "Sending SELL 2.5 AAPL at market …"},
        {"hotkey limit_buy", [](App&) {}, ui::key_char(U'1'), "place_order", "Sending BUY 1 AAPL @ 150.01 …"},
        {"hotkey close_half", [](App&) {}, ui::key_char(U'h'), "place_order", "Sending SELL 5 AAPL @ 150.00 …"},
        {"hotkey close_position", [](App&) {}, ui::key_char(U'p'), "close_position", "Closing AAPL …"},
        {"x on a position", [](App&) {}, ui::key_char(U'x'), "close_position", "Closing AAPL …"},
        {"x on an order",
         [](App& a) {
             a.focus = Focus::Orders;
             select_order_row(a, 0);
         },
         ui::key_char(U'x'), "cancel_order", "Cancelling order 501 …"},
        {"account switch",
         [](App& a) {
             a.mode = AppMode::SwitchAccount;
             a.account_index = 1;
         },
         ui::key_named(ui::Key::Enter), "switch_account", "Switching to ACC2 …"},
        {"refresh", [](App&) {}, ui::key_char(U'r'), "get_positions", "Refreshing …"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arrange();
        c.arrange(app_);
        const bool from_the_dialog = app_.mode == AppMode::OrderEntry;
        frame();  // the screen before the key (and the active symbol's subscription)
        key(c.key);
        frame();
        ASSERT_EQ(shown_at_.count(c.call), 1u);
        const std::string& shown = shown_at_[c.call];
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        EXPECT_NE(app_.status_message, c.shown);  // the outcome replaced it
        if (from_the_dialog) {
            EXPECT_EQ(dialog_said_at_[c.call], c.shown);
            EXPECT_NE(app_.order_form.message, c.shown);
        }
    }
}

// Keys typed while a request blocks the screen are dropped when it returns,
// and the status line says so first, the outcome after it; keys typed before it, and
// keys typed during anything that is not a send, are kept.
TEST_F(BlockingRequests, KeysTypedWhileARequestRunsAreDropped) {
    // Enter in the order dialog, then Enter twice while the order is on its way.
    app_.mode = AppMode::OrderEntry;
    during_ = [this](const std::string& call) {
        if (call != "place_order") return;
        key(ui::key_named(ui::Key::Enter));
        key(ui::key_named(ui::Key::Enter));
    };
    frame();
    key(ui::key_named(ui::Key::Enter));
    frame();
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(broker_->placed.size(), 1u);
    EXPECT_TRUE(status_begins_with_note("2 keys pressed while sending were ignored")) << app_.status_message;
    EXPECT_EQ(app_.mode, AppMode::OrderEntry);
    const std::string& message = app_.order_form.message;  // the dialog's message wraps: the note is seen whole
    EXPECT_NE(message.find(" — 2 keys pressed while sending were ignored"), std::string::npos) << message;

    // A hotkey, and one key and one paste during the order: the b typed just
    // before the hotkey was handled is kept and opens the dialog afterwards.
    arrange();
    during_ = [this](const std::string& call) {
        if (call != "place_order") return;
        key(ui::key_char(U'1'));
        backend_.push_event(ui::Event{ui::PasteEvent{"1"}});
    };
    frame();
    key(ui::key_char(U'1'));
    key(ui::key_char(U'b'));
    frame();
    EXPECT_EQ(broker_->placed.size(), 2u);
    EXPECT_TRUE(status_begins_with_note("2 keys pressed while sending were ignored")) << app_.status_message;
    frame();
    EXPECT_EQ(app_.mode, AppMode::OrderEntry);
    EXPECT_EQ(broker_->placed.size(), 2u);

    // Two keys during a close: a send drops even a key that only moves the
    // highlight.
    arrange();
    app_.session.broker_state.positions.push_back(make_position("MSFT", 3, std::string("P-2")));
    during_ = [this](const std::string& call) {
        if (call != "close_position") return;
        key(ui::key_char(U'x'));
        key(ui::key_named(ui::Key::Down));
    };
    frame();
    key(ui::key_char(U'x'));
    frame();
    frame();
    EXPECT_EQ(broker_->closes.size(), 1u);
    EXPECT_EQ(app_.session.view.positions_table.selected, 0u);
    EXPECT_TRUE(status_begins_with_note("2 keys pressed while sending were ignored")) << app_.status_message;

    // Nothing typed meanwhile: the outcome alone.
    arrange();
    during_ = nullptr;
    frame();
    key(ui::key_char(U'r'));
    frame();
    EXPECT_EQ(app_.status_message.find("ignored"), std::string::npos) << app_.status_message;

    // The quote subscription of b (of a symbol without a quote yet) blocks
    // too: the dialog is drawn with "Subscribing to AAPL
    // quotes …" first; a character typed meanwhile goes into its quantity
    // field afterwards, but the Enter typed before the trader saw it sends
    // nothing, and the note names the subscription.
    arrange();
    during_ = [this](const std::string& call) {
        if (call != "subscribe_quotes") return;
        key(ui::key_char(U'7'));
        key(ui::key_named(ui::Key::Enter));
    };
    app_.active_symbol = "AAPL";
    app_.session.broker_state.quotes.clear();
    frame();
    shown_at_.clear();
    const std::size_t placed_before = broker_->placed.size();
    key(ui::key_char(U'b'));
    frame();
    frame();
    EXPECT_EQ(app_.mode, AppMode::OrderEntry);
    EXPECT_EQ(app_.order_form.quantity, "7");
    EXPECT_EQ(broker_->placed.size(), placed_before);
    const std::string& shown = shown_at_["subscribe_quotes"];
    EXPECT_NE(shown.find("Subscribing to AAPL quotes …"), std::string::npos) << shown;
    EXPECT_EQ(app_.status_message.rfind("1 key pressed while subscribing to AAPL quotes was ignored", 0), 0u)
        << app_.status_message;
    EXPECT_EQ(app_.order_form.message, "1 key pressed while subscribing to AAPL quotes was ignored");
}

// b and s on a symbol whose quotes this connection subscribed and holds do
// not subscribe again: nothing blocks the dialog, and the quantity typed at
// once is the quantity (b 1 0 → Qty 10). Had a subscription run, the two
// digits would have been typed while it did.
// Keys typed while a cancel or a close was on its way put their note before
// its words; the words still give way to what the broker reports of it, the
// note kept before them.
TEST_F(BlockingRequests, TheWordsAfterADroppedKeysNoteStillFollowTheOutcome) {
    struct Case {
        const char* name;
        Focus focus;
        const char* call;
        std::function<void()> outcome;
        std::string said;
    };
    const Case cases[] = {
        {"a cancel", Focus::Orders, "cancel_order",
         [this] {
             events_.send(OrdersEvent{"ACC", {make_order("501", "AAPL", "CANCELLED")}});
         },
         "Order 501 cancelled"},
        {"a close", Focus::Positions, "close_position",
         [this] {
             events_.send(PositionsEvent{"ACC", {}});
         },
         "Position AAPL closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arrange();
        app_.focus = c.focus;
        select_order_row(app_, 0);
        during_ = [this, &c](const std::string& call) {
            if (call == c.call) key(ui::key_char(U'z'));
        };
        frame();
        key(ui::key_char(U'x'));
        frame();
        const std::string note = "1 key pressed while sending was ignored";
        ASSERT_TRUE(app_.status_message.rfind(note + " — ", 0) == 0) << app_.status_message;
        c.outcome();
        frame();
        EXPECT_EQ(app_.status_message, note + " — " + c.said);
    }
}

// The same for the words of an order TWS reports only later, sent from the
// dialog with a key typed meanwhile: the status line and the dialog follow
// the order's row, each note kept where it stands.
TEST_F(BlockingRequests, TheWordsOfAnOrderAfterADroppedKeysNoteFollowItsRow) {
    broker_->place_result = SendResult::accepted_unreported("Order 100 sent", "100");
    app_.mode = AppMode::OrderEntry;
    during_ = [this](const std::string& call) {
        if (call == "place_order") key(ui::key_char(U'z'));
    };
    frame();
    key(ui::key_named(ui::Key::Enter));
    frame();
    const std::string note = "1 key pressed while sending was ignored";
    ASSERT_EQ(app_.status_message, note + " — Order 100 sent");
    ASSERT_EQ(app_.order_form.message, "Order 100 sent — " + note);
    Order working = make_order("100", "AAPL", "WORKING");
    working.order_id = "100";
    events_.send(OrdersEvent{"ACC", {working}});
    frame();
    EXPECT_EQ(app_.status_message, note + " — Order 100 working");
    EXPECT_EQ(app_.order_form.message, "Order 100 working — " + note);
}

TEST_F(BlockingRequests, BOnAQuotedSymbolSubscribesNoMoreAndLosesNoDigit) {
    frame();  // AAPL, the selected row, becomes active: subscribed, and quoted
    ASSERT_EQ(broker_->subscriptions, (std::vector<std::vector<std::string>>{{"AAPL"}}));
    for (const char32_t side : {U'b', U's'}) {
        SCOPED_TRACE(static_cast<char>(side));
        app_.mode = AppMode::Normal;
        bool typed = false;
        const auto type_digits = [&] {
            typed = true;
            key(ui::key_char(U'1'));
            key(ui::key_char(U'0'));
        };
        during_ = [&](const std::string& call) {
            if (call == "subscribe_quotes" && !typed) type_digits();
        };
        key(ui::key_char(side));
        frame();
        if (!typed) type_digits();
        frame();
        frame();
        EXPECT_EQ(app_.mode, AppMode::OrderEntry);
        EXPECT_EQ(app_.order_form.symbol, "AAPL");
        EXPECT_EQ(app_.order_form.quantity, "10");
        EXPECT_EQ(broker_->subscriptions.size(), 1u);
        EXPECT_EQ(app_.status_message.find("ignored"), std::string::npos) << app_.status_message;
    }
    during_ = nullptr;
}

// While b's subscription of a symbol without a quote runs, what is typed
// into the dialog drawn (characters, Backspace, a paste into the focused
// field) is applied after it, in order; a key that does more (Tab, Enter,
// Esc) is dropped, and every key after it, which was typed expecting it.
TEST_F(BlockingRequests, WhatIsTypedIntoTheDrawnDialogWaitsOutItsSubscription) {
    using ui::Key;
    struct Case {
        const char* what;
        std::vector<ui::Event> typed;  // while the subscription runs
        std::string quantity;
        std::string note;  // what the status line begins with; empty: no note
    };
    const auto k = [](char32_t c) { return ui::Event{ui::key_char(c)}; };
    const auto n = [](Key key) { return ui::Event{ui::key_named(key)}; };
    const Case cases[] = {
        {"digits", {k(U'1'), k(U'0')}, "10", ""},
        {"Backspace", {k(U'1'), n(Key::Backspace), k(U'2')}, "2", ""},
        {"a paste", {ui::Event{ui::PasteEvent{"15"}}}, "15", ""},
        {"Tab, then a digit",
         {k(U'1'), n(Key::Tab), k(U'5')},
         "1",
         "2 keys pressed while subscribing to AAPL quotes were ignored"},
        {"Enter", {k(U'1'), n(Key::Enter)}, "1", "1 key pressed while subscribing to AAPL quotes was ignored"},
        {"Esc, then a hotkey",
         {n(Key::Esc), k(U'1')},
         "",
         "2 keys pressed while subscribing to AAPL quotes were ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arrange();
        app_.active_symbol = "AAPL";
        app_.session.broker_state.quotes.clear();
        frame();
        during_ = [&](const std::string& call) {
            if (call != "subscribe_quotes") return;
            during_ = nullptr;
            for (const ui::Event& event : c.typed) backend_.push_event(event);
        };
        key(ui::key_char(U'b'));
        for (int i = 0; i < 5; ++i) frame();
        EXPECT_EQ(app_.mode, AppMode::OrderEntry);
        EXPECT_EQ(app_.order_form.quantity, c.quantity);
        EXPECT_TRUE(broker_->placed.empty());
        if (c.note.empty()) EXPECT_EQ(app_.status_message.find("ignored"), std::string::npos) << app_.status_message;
        else EXPECT_EQ(app_.status_message.rfind(c.note, 0), 0u) << app_.status_message;
    }
}

// Holding ↓ over rows whose quotes each subscribe when their row is
// highlighted: every press moves the highlight one row, each row drawn (and
// its quotes subscribed) before the next press is applied.
TEST_F(BlockingRequests, HeldDownMovesOneRowPerPressThroughSubscriptions) {
    std::vector<Position> positions;
    for (int i = 0; i < 20; ++i) positions.push_back(make_position(fmt::format("S{}", i), 1, fmt::format("P-{}", i)));
    app_.session.broker_state.positions = positions;
    select_position_row(app_, 0);
    frame();  // S0 subscribed
    int pressed = 1;
    during_ = [&](const std::string& call) {  // the key repeats while each subscription runs
        for (int i = 0; call == "subscribe_quotes" && i < 3 && pressed < 15; ++i, ++pressed)
            key(ui::key_named(ui::Key::Down));
    };
    key(ui::key_named(ui::Key::Down));
    for (int i = 0; i < 40; ++i) frame();
    EXPECT_EQ(pressed, 15);
    EXPECT_EQ(app_.session.view.positions_table.selected, 15u);
    EXPECT_EQ(app_.active_symbol, "S15");
    std::vector<std::vector<std::string>> subscribed;
    for (int i = 0; i <= 15; ++i) subscribed.push_back({fmt::format("S{}", i)});
    EXPECT_EQ(broker_->subscriptions, subscribed);
    EXPECT_EQ(app_.status_message.find("ignored"), std::string::npos) << app_.status_message;
    during_ = nullptr;
}

// A resize during a request is honoured: the next frame is drawn at the new
// size. A terminate request during one still quits.
TEST_F(BlockingRequests, AResizeOrATerminateRequestDuringARequestIsKept) {
    during_ = [this](const std::string& call) {
        if (call != "place_order") return;
        backend_.set_size(80, 24);
        backend_.push_event(ui::ResizeEvent{80, 24});
        key(ui::key_char(U'1'));
    };
    frame();
    key(ui::key_char(U'1'));
    frame();
    EXPECT_EQ(broker_->placed.size(), 1u);
    frame();
    EXPECT_EQ((term_->size()), (ui::Size{80, 24}));
    const std::string bottom = backend_.screen().row_text(23);
    EXPECT_NE(bottom.find("1 key pressed while sending was ignored"), std::string::npos) << screen_text();

    arrange();
    during_ = [this](const std::string& call) {
        if (call != "place_order") return;
        key(ui::key_char(U'1'));
        backend_.push_event(ui::TerminateEvent{SIGTERM});
        key(ui::key_char(U'1'));
    };
    frame();
    key(ui::key_char(U'1'));
    EXPECT_FALSE(frame());
    EXPECT_TRUE(frame()) << "the terminate request asks the loop to quit";
    EXPECT_EQ(broker_->placed.size(), 2u);
}

// A change of the selected row's symbol subscribes its quotes as a request
// that blocks the screen: the screen first shows the new row and says
// "Subscribing to MSFT quotes …". Of the keys typed while it runs, those
// that only move the highlight are kept and applied after it, each drawn
// (and its row's quotes subscribed) before the next; a key that acts (x, a
// hotkey), typed at a screen that showed another row, is dropped, and the
// status line says so, naming the subscription. A later note replaces an
// earlier one, and the status line then says again what it said before.
TEST_F(BlockingRequests, KeysThatActAreDroppedWhileTheActiveSymbolSubscribes) {
    for (const char* symbol : {"MSFT", "TSLA", "NVDA", "AMD"})
        app_.session.broker_state.positions.push_back(make_position(symbol, 3, "P-" + std::string(symbol)));
    frame();  // AAPL, the selected row's symbol, subscribed
    ASSERT_EQ(app_.active_symbol, "AAPL");
    app_.status_message = "Refreshed";
    shown_at_.clear();
    during_ = [this](const std::string& call) {
        if (call != "subscribe_quotes") return;
        during_ = nullptr;  // typed once, during the first subscription
        key(ui::key_named(ui::Key::Down));
        key(ui::key_named(ui::Key::Down));
        key(ui::key_char(U'x'));
    };
    key(ui::key_named(ui::Key::Down));
    for (int i = 0; i < 6; ++i) frame();

    EXPECT_TRUE(broker_->closes.empty());
    EXPECT_EQ(broker_->subscriptions, (std::vector<std::vector<std::string>>{{"AAPL"}, {"MSFT"}, {"TSLA"}, {"NVDA"}}));
    EXPECT_EQ(app_.active_symbol, "NVDA");
    EXPECT_EQ(app_.session.view.positions_table.selected, 3u);
    const std::string& shown = shown_at_["subscribe_quotes"];
    EXPECT_NE(shown.find("Subscribing to MSFT quotes …"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  MSFT  no quote"), std::string::npos) << shown;  // the quote line names it already
    EXPECT_EQ(app_.status_message, "1 key pressed while subscribing to MSFT quotes was ignored — Refreshed");

    // Two hotkey presses while the next row's quotes subscribe: dropped, and
    // said in place of the note before.
    during_ = [this](const std::string& call) {
        if (call != "subscribe_quotes") return;
        during_ = nullptr;
        key(ui::key_char(U'1'));
        key(ui::key_char(U'1'));
    };
    key(ui::key_named(ui::Key::Down));
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_TRUE(broker_->placed.empty());
    EXPECT_EQ(app_.active_symbol, "AMD");
    EXPECT_EQ(app_.status_message, "2 keys pressed while subscribing to AMD quotes were ignored — Refreshed");

    // The same at a new connection, whose subscription of the active symbol
    // blocks before its first frame: a hotkey typed meanwhile (at a screen
    // that said "Connecting…") sends nothing.
    app_.session = Session{};
    BrokerState state = on_accounts({"ACC"});
    state.quotes["AMD"] = make_quote("AMD", 100.0, 100.05, 100.0);
    auto [result_tx, result_rx] = make_channel<ConnectResult>();
    auto [events_tx, events_rx] = make_channel<BrokerEvent>();
    events_ = std::move(events_tx);
    app_.session.connecting = ConnectAttempt{.outcome = std::move(result_rx)};
    ASSERT_TRUE(result_tx.send(Connected{state, broker_, std::make_unique<FakeStarter>(std::move(events_rx))}));
    shown_at_.clear();
    during_ = [this](const std::string& call) {
        if (call == "subscribe_quotes") key(ui::key_char(U'1'));
    };
    frame();
    frame();
    EXPECT_TRUE(broker_->placed.empty());
    EXPECT_NE(shown_at_["subscribe_quotes"].find("Subscribing to AMD quotes …"), std::string::npos)
        << shown_at_["subscribe_quotes"];
    EXPECT_EQ(app_.status_message, "1 key pressed while subscribing to AMD quotes was ignored — Connected to fake");
}

// A highlighted row without a symbol (a position that carries only a code,
// an order without an instrument) leaves no symbol active: the quote line
// says so, and a hotkey, b and s send and open nothing, saying what to do —
// never an order or a dialog for the row highlighted before. Moving back to
// a row with a symbol trades again.
TEST_F(BlockingRequests, ARowWithoutASymbolTradesNothing) {
    const std::string no_symbol = "No symbol on the highlighted row — select a row with a symbol (↑↓)";
    app_.running_config.hotkeys = {{"Shift+!", "limit_buy", 1, std::nullopt}};
    Position code_only;
    code_only.position_key = PositionKey{std::nullopt, "P-X0"};
    code_only.quantity = 5;
    app_.session.broker_state.positions.push_back(code_only);
    frame();
    ASSERT_EQ(app_.active_symbol, "AAPL");

    key(ui::key_named(ui::Key::Down));
    frame();
    frame();
    ASSERT_EQ(app_.session.view.positions_table.selected, 1u);
    EXPECT_EQ(app_.active_symbol, std::nullopt);
    EXPECT_NE(screen_text().find("  no symbol active: the highlighted row has none — select a row with a symbol (↑↓)"),
              std::string::npos)
        << screen_text();
    const std::size_t subscriptions = broker_->subscriptions.size();
    for (const char32_t c : {U'!', U'b', U's'}) {
        SCOPED_TRACE(static_cast<char>(c));
        app_.status_message.clear();
        key(ui::key_char(c));
        frame();
        EXPECT_TRUE(broker_->placed.empty());
        EXPECT_EQ(app_.mode, AppMode::Normal);
        EXPECT_EQ(app_.status_message, no_symbol);
    }
    EXPECT_EQ(broker_->subscriptions.size(), subscriptions);

    // The same on an order without an instrument.
    Order no_instrument = make_order("502", "", "WORKING", "2026-01-01T11:00:00");
    no_instrument.instrument.reset();
    app_.session.broker_state.orders = {no_instrument};
    merge_state_orders(app_.session);
    key(ui::key_named(ui::Key::Up));  // back on AAPL first
    frame();
    frame();
    ASSERT_EQ(app_.active_symbol, "AAPL");
    key(ui::key_named(ui::Key::Tab));  // the orders table: the newest order, without an instrument
    frame();
    frame();
    ASSERT_EQ(app_.focus, Focus::Orders);
    EXPECT_EQ(app_.active_symbol, std::nullopt);
    key(ui::key_char(U'!'));
    frame();
    EXPECT_TRUE(broker_->placed.empty());
    EXPECT_EQ(app_.status_message, no_symbol);

    // The way out: a row with a symbol.
    key(ui::key_named(ui::Key::Down));  // the AAPL order
    frame();
    frame();
    EXPECT_EQ(app_.active_symbol, "AAPL");
    key(ui::key_char(U'!'));
    frame();
    ASSERT_EQ(broker_->placed.size(), 1u);
    EXPECT_EQ(broker_->placed[0].symbol, "AAPL");
    key(ui::key_char(U'b'));
    frame();
    EXPECT_EQ(app_.mode, AppMode::OrderEntry);
    EXPECT_EQ(app_.order_form.symbol, "AAPL");
}

// Ctrl+C typed while a request blocks the screen is kept, unlike the keys
// around it: the terminal quits as soon as the request has ended, and what
// was sent was sent once. The same during a quote subscription.
// A pasted text that holds the paste's end marker, as the terminal sends it
// (bytes, decoded as the console decodes them): on the main screen its "!"
// is no Shift+! hotkey; in the order dialog's quantity its carriage return
// is no Enter, whether the rest of it comes in the marker's read or later.
TEST_F(BlockingRequests, APasteHoldingItsEndMarkerIsNeverKeys) {
    ui::InputDecoder decoder;
    // One read of the terminal; the wait for more runs out after it.
    const auto read = [&](std::string_view bytes) {
        decoder.feed(bytes);
        for (;;) {
            auto item = decoder.next(false);
            if (item.kind == ui::InputDecoder::Item::Kind::Incomplete) item = decoder.next(true);
            if (item.kind == ui::InputDecoder::Item::Kind::Key) key(item.key);
            else if (item.kind == ui::InputDecoder::Item::Kind::Paste) backend_.push_event(ui::Event{item.paste});
            else break;
        }
        for (int i = 0; i < 4; ++i) frame();
    };
    app_.running_config.hotkeys = default_hotkeys();
    frame();
    read("\x1b[200~AAPL\x1b[201~!\x1b[201~");
    read("\x1b[200~AAPL\x1b[201~");
    read("!\x1b[201~");
    EXPECT_TRUE(broker_->placed.empty());
    EXPECT_EQ(app_.mode, AppMode::Normal);
    read("!");  // typed, it is the hotkey
    ASSERT_EQ(broker_->placed.size(), 1u);

    for (const std::vector<std::string_view>& reads :
         {std::vector<std::string_view>{"\x1b[200~15\x1b[201~\r\x1b[201~"},
          std::vector<std::string_view>{"\x1b[200~15\x1b[201~", "\r\x1b[201~"}}) {
        SCOPED_TRACE(reads.size());
        arrange();
        app_.mode = AppMode::OrderEntry;
        app_.order_form.quantity.clear();
        app_.order_form.focused = OrderField::Quantity;
        frame();
        for (std::string_view bytes : reads) read(bytes);
        EXPECT_EQ(broker_->placed.size(), 1u);
        EXPECT_EQ(app_.mode, AppMode::OrderEntry);
        EXPECT_EQ(app_.order_form.message, "");
    }
    EXPECT_EQ(app_.order_form.quantity, "15");
    read("\r");  // the Enter the trader presses sends what the field shows
    ASSERT_EQ(broker_->placed.size(), 2u);
    EXPECT_EQ(broker_->placed[1].quantity, 15.0);
}

TEST_F(BlockingRequests, CtrlCTypedDuringARequestQuitsWhenItEnds) {
    const ui::KeyEvent ctrl_c = ui::key_char(U'c', ui::KeyModifiers::CTRL);
    struct Case {
        const char* what;
        std::function<void(App&)> arrange;
        ui::KeyEvent key;
        const char* call;
    };
    const Case cases[] = {
        {"order dialog", [](App& a) { a.mode = AppMode::OrderEntry; }, ui::key_named(ui::Key::Enter), "place_order"},
        {"hotkey", [](App&) {}, ui::key_char(U'1'), "place_order"},
        {"x on a position", [](App&) {}, ui::key_char(U'x'), "close_position"},
        {"refresh", [](App&) {}, ui::key_char(U'r'), "get_positions"},
        {"account switch",
         [](App& a) {
             a.mode = AppMode::SwitchAccount;
             a.account_index = 1;
         },
         ui::key_named(ui::Key::Enter), "switch_account"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arrange();
        c.arrange(app_);
        frame();
        const std::string call = c.call;
        during_ = [&, call](const std::string& name) {
            if (name != call) return;
            key(ui::key_char(U'q'));
            key(ctrl_c);
            key(c.key);
        };
        const std::size_t placed = broker_->placed.size();
        const std::size_t calls = broker_->calls_snapshot().size();
        key(c.key);
        EXPECT_TRUE(frame()) << "quits right after the request";
        const auto made = broker_->calls_snapshot();
        EXPECT_EQ(std::count(made.begin() + static_cast<std::ptrdiff_t>(calls), made.end(), call), 1);
        EXPECT_LE(broker_->placed.size(), placed + 1);
        during_ = nullptr;
    }

    arrange();
    app_.session.broker_state.positions.push_back(make_position("MSFT", 3, std::string("P-2")));
    frame();
    during_ = [&](const std::string& name) {
        if (name == "subscribe_quotes") key(ctrl_c);
    };
    key(ui::key_named(ui::Key::Down));
    EXPECT_FALSE(frame());  // the Down moves the selection
    EXPECT_TRUE(frame()) << "the subscription it starts ends, then the terminal quits";
    EXPECT_EQ(broker_->subscriptions.back(), std::vector<std::string>{"MSFT"});
}

// On a window too small to show what a key acts on, the keys that act on a
// row or send anything do nothing: x, b, s, a, r, a hotkey, Enter in a
// dialog. q, c, d and resizes still work, and growing the window brings the
// screen back with every row.
using TooSmallScreen = BlockingRequests;
TEST_F(TooSmallScreen, KeysThatActOnARowOrSendDoNothing) {
    ScopedEnv appdata("APPDATA", dir_.path().string());  // a save that went through would write here
    app_.services.credential_store = std::make_shared<RefusingStore>();
    app_.session.broker_state.positions.push_back(make_position("MSFT", 3, std::string("P-2")));
    select_position_row(app_, 1);
    frame();
    backend_.set_size(30, 10);
    backend_.push_event(ui::ResizeEvent{30, 10});
    frame();
    EXPECT_NE(screen_text().find("Terminal too small: 30×10,"), std::string::npos) << screen_text();

    const std::pair<AppMode, ui::KeyEvent> refused[] = {
        {AppMode::Normal, ui::key_char(U'x')},
        {AppMode::Normal, ui::key_char(U'b')},
        {AppMode::Normal, ui::key_char(U's')},
        {AppMode::Normal, ui::key_char(U'a')},
        {AppMode::Normal, ui::key_char(U'r')},
        {AppMode::Normal, ui::key_char(U'1')},  // hotkey limit_buy
        {AppMode::Normal, ui::key_char(U'p')},  // hotkey close_position
        {AppMode::OrderEntry, ui::key_named(ui::Key::Enter)},
        {AppMode::SwitchAccount, ui::key_named(ui::Key::Enter)},
        {AppMode::Configuration, ui::key_named(ui::Key::Enter)},
    };
    for (const auto& [mode, key_event] : refused) {
        SCOPED_TRACE(ui::key_name(key_event));
        app_.mode = mode;
        app_.account_index = 1;
        app_.config_form.base_url = "https://dx.example";
        app_.status_message = "before";
        key(key_event);
        frame();
        EXPECT_EQ(broker_->calls_snapshot(), std::vector<std::string>{"subscribe_quotes"});
        EXPECT_EQ(app_.mode, mode);
        EXPECT_EQ(app_.status_message, "before");
        EXPECT_EQ(app_.order_form.message, "");
        EXPECT_EQ(app_.config_form.message, "");
    }

    // q, c and d still work: d disconnects, c connects, q quits.
    app_.mode = AppMode::Normal;
    app_.services.connectors.dxtrade = [](Config) -> ConnectResult { return BrokerError::config("refused"); };
    key(ui::key_char(U'd'));
    frame();
    EXPECT_EQ(app_.status_message, "Disconnected");
    key(ui::key_char(U'c'));
    frame();
    EXPECT_TRUE(iterate_until([&] { return !app_.session.connecting; }));
    EXPECT_EQ(app_.status_message, "Connection failed: refused");
    key(ui::key_char(U'q'));
    EXPECT_TRUE(frame());
}

TEST_F(TooSmallScreen, GrowingTheWindowBringsTheScreenBackWithEveryRow) {
    app_.session.broker_state.positions.push_back(make_position("MSFT", 3, std::string("P-2")));
    select_position_row(app_, 1);
    for (const auto& [w, h] : {std::pair{30, 10}, {100, 17}, {100, 30}}) {
        backend_.set_size(w, h);
        backend_.push_event(ui::ResizeEvent{w, h});
        frame();
    }
    const std::string shown = screen_text();
    EXPECT_EQ(shown.find("too small"), std::string::npos) << shown;
    EXPECT_NE(shown.find("│AAPL"), std::string::npos) << shown;
    EXPECT_NE(shown.find("│MSFT"), std::string::npos) << shown;
    key(ui::key_char(U'x'));  // acts again: on the selected row
    frame();
    ASSERT_EQ(broker_->closes.size(), 1u);
    EXPECT_EQ(broker_->closes[0].second, "MSFT");
}

TEST_F(ScreenLoop, InputWaitIsBoundedAtOneMinute) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 0},
        {100, 100},
        {60'000, 60'000},
        {60'001, 60'000},
        {10'000'000'000'000, 60'000},  // 10^13 ms overflowed the deadline arithmetic
        {std::numeric_limits<std::uint64_t>::max(), 60'000},
    };
    for (const auto& [configured, expected] : cases) {
        app_.input_wait_ms = configured;
        iterate();
        ASSERT_FALSE(backend_.waits().empty());
        EXPECT_EQ(backend_.waits().back(), expected) << configured;
    }
}

TEST_F(ScreenLoop, ConsoleErrorsEndTheLoop) {
    backend_.fail_with("device gone");
    auto result = run_loop(app_, *term_, nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "device gone");
}

// A paste is never a key: in normal mode "q" and Enter in it neither quit
// nor act; in a dialog it is the focused field's text.
TEST_F(ScreenLoop, PastesAreTextForTheOpenDialogOnly) {
    backend_.push_event(ui::Event{ui::PasteEvent{"q\rbs\x1b"}});
    EXPECT_FALSE(iterate());
    EXPECT_EQ(app_.mode, AppMode::Normal);
    EXPECT_EQ(app_.status_message, "");  // "b" would have answered "Not connected"
    app_.mode = AppMode::OrderEntry;
    backend_.push_event(ui::Event{ui::PasteEvent{"msft\r"}});
    iterate();
    EXPECT_EQ(app_.order_form.symbol, "MSFT");
    EXPECT_EQ(app_.mode, AppMode::OrderEntry);
}

TEST_F(ScreenLoop, DialogsReceiveKeysWhileOpen) {
    backend_.push_event(ui::key_named(ui::Key::Esc));
    iterate();
    EXPECT_EQ(app_.mode, AppMode::Configuration);
    press(U'q');  // a character for the dialog, not quit
    EXPECT_FALSE(iterate());
    backend_.push_event(ui::key_named(ui::Key::Esc));
    iterate();
    EXPECT_EQ(app_.mode, AppMode::Normal);
}

TEST_F(ScreenLoop, AnExpiredSessionIsSaidOnceAndCLogsInAgain) {
    app_.services.connectors.dxtrade = succeeding();
    press(U'c');
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    const auto header = [&] {
        auto drawn = run_iteration(app_, *term_, [](ui::Buffer& buf, ui::Rect area, App& a) { draw(buf, area, a); });
        EXPECT_TRUE(drawn);
        return backend_.screen().row_text(0);
    };
    EXPECT_NE(header().find(" CONNECTED "), std::string::npos);

    // Found without a key: the status of before ("Connected to fake") gives way.
    broker_->expired = true;
    EXPECT_NE(header().find(" SESSION EXPIRED "), std::string::npos);
    EXPECT_EQ(app_.status_message, "Session expired \u2014 press c to log in again");
    EXPECT_NE(debug_text().find("Session expired \u2014 press c to log in again\n"), std::string::npos);
    app_.status_message = "Refreshed";  // said once: a later message stays
    header();
    EXPECT_EQ(app_.status_message, "Refreshed");

    // c lets the expired link go and logs in again.
    press(U'c');
    header();
    EXPECT_EQ(broker_->calls_snapshot().back(), "disconnect");
    broker_->expired = false;
    ASSERT_TRUE(iterate_until([&] { return app_.session.link.has_value(); }));
    EXPECT_EQ(app_.status_message, "Connected to fake");
    EXPECT_NE(header().find(" CONNECTED "), std::string::npos);
}

}  // namespace
}  // namespace vossmark::tui
