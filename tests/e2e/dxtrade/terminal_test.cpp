// The real terminal binary in a private tmux server against the fake DXtrade
// server over TLS, with the user name and password in a real Secret Service
// (this group runs inside the keyring launcher's private D-Bus session).
// The credentials are written into the configuration file and moved into the
// store at start-up; then: connect, the paper header, figures, positions and
// the quote of the active symbol, a market order from the dialog that fills,
// a resting limit order cancelled from the orders table, the live-account
// refusal of the Switch Account dialog, the rows of the order log, a server
// that answers the switch, a cancel and a close with a plain "ok"; keys
// pressed while a slow answer blocks the screen send nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/dxtrade/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dxtest::FakeServer;
using vossmark_test::poll_until;
using vossmark_test::read_text_file;
using vossmark_test::run_command;
using vossmark_test::shell_quote;
using vossmark_test::TmuxScreen;

// Longest wait for any one thing to appear. The connect itself takes several
// seconds by design (push-channel synchronisation, account-switch sleep and
// drain).
constexpr auto kWait = 20s;

// A password that occurs nowhere else, so a leak of it is easy to find.
const std::string kUser = "trader";
const std::string kPassword = "pw-Zq81x-e2e";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Index of the first screen line holding every token, or -1.
int line_with(const std::string& screen, std::initializer_list<std::string> tokens) {
    const auto lines = lines_of(screen);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::all_of(tokens.begin(), tokens.end(),
                        [&](const std::string& t) { return lines[i].find(t) != std::string::npos; }))
            return static_cast<int>(i);
    }
    return -1;
}

class DxTradeTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("VOSSMARK_KEYRING_SESSION"))
            GTEST_SKIP() << "needs the private Secret Service of tests/e2e/dxtrade/launcher";
        fs::create_directories(root_ / "appdata" / "vossmark");
        fs::create_directories(root_ / "home");
    }
    void TearDown() override {
        screen_.kill();
        if (server_) server_->stop();
    }

    fs::path config_file() const { return root_ / "appdata" / "vossmark" / "config.toml"; }
    fs::path stderr_file() const { return root_ / "stderr.txt"; }
    fs::path order_db() const { return root_ / "home" / ".local" / "share" / "vossmark" / "orders.db"; }

    // Starts the binary with the configuration naming the fake server and the
    // credentials, in a window `width` columns wide; the shell reports the
    // exit status and keeps the pane open.
    void start_terminal(int width = 120) {
        std::ofstream(config_file(), std::ios::binary)
            << "[broker]\nbase_url = \"" << server_->base() << "\"\nusername = \"" << kUser << "\"\npassword = \""
            << kPassword << "\"\n";
        std::string env = "env -u VOSSMARK_DEBUG LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color";
        env += " APPDATA=" + shell_quote((root_ / "appdata").string());
        env += " HOME=" + shell_quote((root_ / "home").string());
        env += " SSL_CERT_FILE=" + shell_quote(dxtest::TestPki::get().ca_cert.string());
        // The tmux server inherits the test's environment; the session bus of
        // the private Secret Service is named again to be sure.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
            if (const char* v = std::getenv(name)) env += std::string(" ") + name + "=" + shell_quote(v);
        const std::string command = env + " " + shell_quote(VOSSMARK_TUI_BINARY) + " 2>" +
                                    shell_quote(stderr_file().string()) + "; echo EXITED $?; sleep 120";
        ASSERT_TRUE(screen_.start(command, width, 35));
    }

    // c, then the connect's outcome, which must be a success. A live server
    // never falls silent, but the fake does after its snapshot, and the
    // synchronisation's last read would then wait out the socket's 15-second
    // receive timeout. While the connect runs, the fake streams a quote of a
    // symbol nobody looks at, as market data would.
    void connect_to_the_fake() {
        screen_.keys("c");
        ASSERT_TRUE(poll_until(
            [&] {
                server_->push(
                    R"({"type":"QUOTE","body":[{"symbol":"SPY","bid":450.1,"ask":450.2,"date":1700000000000}]})");
                const std::string s = screen_.capture();
                return s.find("Connected to dxtrade") != std::string::npos ||
                       s.find("Connection failed") != std::string::npos;
            },
            kWait))
            << context();
        ASSERT_NE(screen_.capture().find("Connected to dxtrade"), std::string::npos) << context();
    }

    // A fake server over TLS, the terminal, and a connect that shows the
    // paper account.
    void start_connected(int width = 120) {
        server_ = std::make_unique<FakeServer>(std::vector<std::string>{"--user", kUser, "--password", kPassword},
                                               /*tls=*/true);
        ASSERT_NO_FATAL_FAILURE(start_terminal(width));
        ASSERT_TRUE(shows("press c to connect")) << context();
        ASSERT_NO_FATAL_FAILURE(connect_to_the_fake());
        ASSERT_TRUE(shows(" dxtrade   PAPER1  PAPER  (2 accounts — a:switch)   CONNECTED")) << context();
    }

    // The fake server closes every open push channel.
    void close_push_channels() const {
        vossmark::dxtrade::HttpAgent agent;
        (void)agent.send(
            {vossmark::dxtrade::HttpMethod::Post, server_->base() + "/__test/close-push", {}, std::string()});
    }

    // What to print when a check fails: the screen and the diagnostics.
    std::string context() const {
        return "--- screen ---\n" + screen_.capture() + "--- stderr ---\n" + read_text_file(stderr_file());
    }

    bool shows(const std::string& text) const { return screen_.shows(text, kWait); }

    // True once one screen line holds every token.
    bool shows_row(std::initializer_list<std::string> tokens) const {
        return poll_until([&] { return line_with(screen_.capture(), tokens) >= 0; }, kWait);
    }

    std::vector<nlohmann::json> rest(const std::string& method, const std::string& path) const {
        std::vector<nlohmann::json> out;
        for (auto& r : server_->records_of("rest", path))
            if (r.value("method", "") == method) out.push_back(r);
        return out;
    }

    // b on AAPL, 2 shares at the prefilled ask of 100.05: sent as order `id`,
    // then resting in the orders table.
    void buy_two_at_the_prefilled_ask(const std::string& id) {
        ASSERT_NO_FATAL_FAILURE(open_the_dialog_on_a_quoted_symbol("b"));
        ASSERT_TRUE(shows_row({"Symbol AAPL", "Price 100.05"})) << context();
        screen_.literal("2");
        screen_.keys("Enter");
        ASSERT_TRUE(shows("Sent: {\"orderId\":\"" + id + "\"")) << context();
        screen_.keys("Escape");
        ASSERT_TRUE(shows_row({"AAPL", "BUY", "LIMIT", "2.0", "100.05", "WORKING"})) << context();
    }

    // Down onto a row of another symbol, and its quote subscription seen
    // through: keys typed while it runs that act are dropped.
    void down_to_a_new_symbol() const { ASSERT_NO_FATAL_FAILURE(keys_then_subscribed("Down")); }

    // b (or s) on a symbol whose quotes this connection subscribed and
    // holds: the dialog opens on it, and nothing is subscribed again (no
    // subscription holds up the keys typed next).
    void open_the_dialog_on_a_quoted_symbol(const std::string& key) const {
        const std::size_t before = rest("PUT", "/api/marketdata").size();
        screen_.keys(key);
        ASSERT_TRUE(poll_until(
            [&] {
                const std::string screen = screen_.capture();
                return screen.find("Order Entry") != std::string::npos &&
                       screen.find("Subscribing to") == std::string::npos;
            },
            kWait))
            << context();
        EXPECT_EQ(rest("PUT", "/api/marketdata").size(), before);
    }

    // Keys that make the terminal subscribe a symbol's quotes (Down onto
    // another symbol, Tab out of the order dialog's symbol field), and the subscription seen through (asked for, then no
    // longer said to be under way): keys typed while it runs that act are
    // dropped.
    void keys_then_subscribed(const std::string& keys) const {
        const std::size_t before = rest("PUT", "/api/marketdata").size();
        screen_.keys(keys);
        ASSERT_TRUE(poll_until(
            [&] {
                return rest("PUT", "/api/marketdata").size() > before &&
                       screen_.capture().find("Subscribing to") == std::string::npos;
            },
            kWait))
            << context();
    }

    // Connected, against a server whose order answer comes in slowly (over
    // 4 s): a buy of 1 AAPL from the dialog, sent, its answer not yet in; the
    // frozen screen says what is under way.
    void send_a_buy_whose_answer_drips_in() {
        ASSERT_NO_FATAL_FAILURE(start_connected());
        ASSERT_TRUE(shows_row({"AAPL", "10.0", "1500.00", "150.00"})) << context();
        screen_.keys("Down");
        ASSERT_TRUE(shows("  AAPL  Bid 100.00  Ask 100.05")) << context();
        server_->control({{"slow", {{"/api/orders/single", 4000}}}});

        ASSERT_NO_FATAL_FAILURE(open_the_dialog_on_a_quoted_symbol("b"));
        ASSERT_TRUE(shows_row({"Symbol AAPL", "Price 100.05"})) << context();
        screen_.literal("1");
        screen_.keys("Enter");
        ASSERT_TRUE(shows("Sending BUY 1 AAPL @ 100.05 …")) << context();
        ASSERT_TRUE(poll_until([&] { return !rest("POST", "/api/orders/single").empty(); }, kWait));
    }

    // Waits for the one cancel the terminal sent and returns its query.
    nlohmann::json the_one_cancel() const {
        EXPECT_TRUE(poll_until([&] { return !rest("DELETE", "/api/orders/cancel").empty(); }, kWait));
        const auto cancels = rest("DELETE", "/api/orders/cancel");
        EXPECT_EQ(cancels.size(), 1u);
        if (cancels.empty()) return nlohmann::json::object();
        return cancels[0].value("query", nlohmann::json::object());
    }

    // True once the screen no longer says an order is being sent (its answer
    // came), polled.
    bool answered() const {
        return poll_until([&] { return screen_.capture().find("Sending ") == std::string::npos; }, kWait);
    }

    // Rows of the order log as "order_id|version|status|account_id" lines.
    std::string order_log_rows() const {
        if (!fs::exists(order_db())) return {};
        return run_command("sqlite3 -cmd '.timeout 2000' " + shell_quote(order_db().string()) +
                           " 'SELECT order_id, version, status, account_id FROM orders ORDER BY order_id, version' "
                           "2>/dev/null");
    }

    vossmark_test::TempDir root_{"e2e-dxtrade"};
    TmuxScreen screen_{"e2e-dxtrade"};
    std::unique_ptr<FakeServer> server_;
};

TEST_F(DxTradeTerminal, ConnectTradeCancelAndLiveAccountGuard) {
    server_ = std::make_unique<FakeServer>(std::vector<std::string>{"--user", kUser, "--password", kPassword},
                                           /*tls=*/true);
    ASSERT_NO_FATAL_FAILURE(start_terminal());
    ASSERT_TRUE(shows("press c to connect")) << context();

    // The credentials left the file for the store at start-up.
    const std::string rewritten = read_text_file(config_file());
    EXPECT_EQ(rewritten.find(kPassword), std::string::npos) << rewritten;
    EXPECT_EQ(rewritten.find("username"), std::string::npos) << rewritten;
    EXPECT_NE(rewritten.find(server_->base()), std::string::npos) << rewritten;

    // Connect: login with the stored credentials, push channel, paper account.
    ASSERT_NO_FATAL_FAILURE(connect_to_the_fake());
    const auto logins = server_->records_of("login");
    ASSERT_EQ(logins.size(), 1u);
    const auto credentials = nlohmann::json::parse(logins[0].value("body", "{}"));
    EXPECT_EQ(credentials.value("username", ""), kUser);
    EXPECT_EQ(credentials.value("password", ""), kPassword);

    EXPECT_TRUE(shows(" dxtrade   PAPER1  PAPER  (2 accounts — a:switch)   CONNECTED")) << context();
    EXPECT_TRUE(shows_row({"Equity 101000.00", "BP 400000.00", "Open P&L 12.50"})) << context();
    EXPECT_TRUE(shows(" Positions (1) — Tab:switch ")) << context();
    EXPECT_TRUE(shows_row({"AAPL", "10.0", "1500.00", "150.00", "x:close"})) << context();
    EXPECT_TRUE(shows(" Orders (0) ")) << context();
    EXPECT_TRUE(shows("navigate to a position or order")) << context();

    // Selecting the position makes AAPL the active symbol: its quote is
    // subscribed and shown.
    screen_.keys("Down");
    EXPECT_TRUE(shows("  AAPL  Bid 100.00  Ask 100.05  Last 100.03")) << context();
    {
        const auto subs = rest("PUT", "/api/marketdata");
        ASSERT_FALSE(subs.empty());
        EXPECT_NE(subs[0].value("body", "").find("AAPL"), std::string::npos) << subs[0].dump();
    }

    // A market order from the dialog: sent, then filled.
    ASSERT_NO_FATAL_FAILURE(open_the_dialog_on_a_quoted_symbol("b"));
    ASSERT_TRUE(shows("Order Entry")) << context();
    ASSERT_TRUE(shows_row({"Symbol AAPL", "Price 100.05"})) << context();  // prefilled from the row and the ask
    screen_.literal("3");
    screen_.keys("Tab Tab Tab Right");  // Price, Side, Type → MARKET
    screen_.keys("Enter");
    ASSERT_TRUE(shows("Sent: {\"orderId\":\"5000\"")) << context();
    screen_.keys("Escape");
    EXPECT_TRUE(shows_row({"AAPL", "BUY", "MARKET", "3.0", "FILLED"})) << context();

    // A limit order at the prefilled ask: it rests.
    ASSERT_NO_FATAL_FAILURE(buy_two_at_the_prefilled_ask("5001"));
    {
        const auto placed = rest("POST", "/api/orders/single");
        ASSERT_EQ(placed.size(), 2u);
        const auto market = nlohmann::json::parse(placed[0].value("body", "{}"));
        const auto limit = nlohmann::json::parse(placed[1].value("body", "{}"));
        EXPECT_EQ(market.value("orderType", ""), "MARKET") << market.dump();
        EXPECT_FALSE(market.contains("limitPrice") && !market["limitPrice"].is_null()) << market.dump();
        EXPECT_EQ(limit.value("orderType", ""), "LIMIT") << limit.dump();
        EXPECT_EQ(limit.value("orderSide", ""), "BUY") << limit.dump();
        EXPECT_DOUBLE_EQ(limit.value("limitPrice", 0.0), 100.05) << limit.dump();
        EXPECT_DOUBLE_EQ(std::abs(limit.value("quantity", 0.0)), 2.0) << limit.dump();
        EXPECT_EQ(limit.value("accountId", ""), "P-1001") << limit.dump();
    }

    // Cancel it from the orders table. Tab selects the first row shown; the
    // two rows' order is taken from the screen (equal time texts fall back to
    // the key order).
    screen_.keys("Tab");
    ASSERT_TRUE(shows(" Orders (2) — Tab:switch ")) << context();
    {
        const std::string s = screen_.capture();
        const int filled = line_with(s, {"MARKET", "FILLED"});
        const int working = line_with(s, {"LIMIT", "WORKING"});
        ASSERT_GE(filled, 0) << s;
        ASSERT_GE(working, 0) << s;
        if (working > filled) screen_.keys("j");
    }
    screen_.keys("x");
    EXPECT_TRUE(shows("Order 5001 cancelled")) << context();  // "Cancelling 5001" gives way to it
    {
        const auto q = the_one_cancel();
        EXPECT_EQ(q.value("orderChainId", ""), "5001") << q.dump();
        EXPECT_EQ(q.value("accountId", ""), "P-1001") << q.dump();
    }
    EXPECT_TRUE(shows_row({"AAPL", "BUY", "LIMIT", "2.0", "CANCELED"})) << context();

    // The live account is refused in the Switch Account dialog; nothing is
    // sent and the dialog stays open.
    const std::size_t switches_before = rest("POST", "/api/accounts/switch").size();
    screen_.keys("a");
    ASSERT_TRUE(shows("Switch Account")) << context();
    ASSERT_TRUE(shows("L-2002 · LIVE2 · LIVE")) << context();
    screen_.keys("j");
    screen_.keys("Enter");
    EXPECT_TRUE(shows("Blocked: L-2002 is a live account (enable allow_live to trade live)")) << context();
    EXPECT_NE(screen_.capture().find("Switch Account"), std::string::npos) << context();
    EXPECT_EQ(rest("POST", "/api/accounts/switch").size(), switches_before);
    screen_.keys("Escape");
    EXPECT_TRUE(poll_until([&] { return screen_.capture().find("Switch Account") == std::string::npos; }, kWait))
        << context();
    EXPECT_NE(screen_.capture().find("PAPER1  PAPER"), std::string::npos) << context();

    // The order log holds every update of both orders.
    EXPECT_TRUE(poll_until(
        [&] {
            const std::string rows = order_log_rows();
            for (const char* row :
                 {"5000|1|WORKING|P-1001", "5000|2|FILLED|P-1001", "5001|1|WORKING|P-1001", "5001|2|CANCELED|P-1001"})
                if (rows.find(row) == std::string::npos) return false;
            return true;
        },
        kWait))
        << order_log_rows();

    // Quit: the console is restored and the password was never shown or
    // written anywhere we can see.
    EXPECT_EQ(screen_.capture().find(kPassword), std::string::npos);
    screen_.keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << context();
    EXPECT_EQ(screen_.pane_flag("#{alternate_on}"), "0");
    EXPECT_EQ(read_text_file(stderr_file()).find(kPassword), std::string::npos);
    EXPECT_EQ(read_text_file(config_file()).find(kPassword), std::string::npos);
}

TEST_F(DxTradeTerminal, AServerSideSwitchStopsOrdersAndClosesAndSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(start_connected());

    // A limit order of the paper account rests in the orders table.
    screen_.keys("b");
    ASSERT_TRUE(shows("Order Entry")) << context();
    screen_.literal("aapl");
    ASSERT_NO_FATAL_FAILURE(keys_then_subscribed("Tab"));
    // The quote held, the next key fills the price from the ask.
    ASSERT_TRUE(shows("AAPL  Bid 100.00  Ask 100.05")) << context();
    screen_.literal("1");
    screen_.keys("Tab");
    ASSERT_TRUE(shows_row({"Price 100.05"})) << context();
    screen_.keys("BSpace BSpace BSpace BSpace BSpace BSpace");
    screen_.literal("90");
    screen_.keys("Enter");
    ASSERT_TRUE(shows("Sent: {\"orderId\":\"5000\"")) << context();
    screen_.keys("Escape");
    ASSERT_TRUE(shows_row({"AAPL", "BUY", "LIMIT", "1.0", "90.00", "WORKING"})) << context();

    // The server moves the session to the live account on its own: the
    // header follows it, while the client would still name the paper one.
    // The paper account's order is not shown under the live account.
    server_->server_switch("L-2002");
    ASSERT_TRUE(shows(" dxtrade   LIVE2  LIVE  (2 accounts — a:switch)   CONNECTED")) << context();
    ASSERT_TRUE(shows_row({"AAPL", "10.0", "1500.00", "150.00"})) << context();
    EXPECT_TRUE(shows(" Orders (0) ")) << context();

    // x on the position: nothing is sent, the status line says why, whole.
    ASSERT_NO_FATAL_FAILURE(down_to_a_new_symbol());
    screen_.keys("x");
    EXPECT_TRUE(
        shows("Not sent: the server reports account L-2002 as current, orders would name P-1001 — press a to "
              "choose"))
        << context();

    // An order from the dialog: nothing is sent, the dialog says why.
    ASSERT_NO_FATAL_FAILURE(open_the_dialog_on_a_quoted_symbol("b"));
    ASSERT_TRUE(shows("Order Entry")) << context();
    screen_.literal("3");
    screen_.keys("Tab Tab Tab Right");  // MARKET
    screen_.keys("Enter");
    EXPECT_TRUE(shows("Not sent: the server reports account L-2002 as current, orders would name P-1001")) << context();
    screen_.keys("Escape");
    EXPECT_EQ(rest("POST", "/api/orders/single").size(), 1u);  // the paper order before the switch
    EXPECT_EQ(rest("POST", "/api/prospectiveMetrics/orders/single").size(), 1u);
    EXPECT_TRUE(rest("POST", "/api/positions/close").empty());

    screen_.keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << context();
}

// The price typed after emptying the prefilled one is the price sent, and
// the selected order stays selected when a newer order sorts above it: x
// cancels the order that was picked.
TEST_F(DxTradeTerminal, TheTypedPriceIsSentAndXCancelsThePickedOrder) {
    ASSERT_NO_FATAL_FAILURE(start_connected());
    ASSERT_TRUE(shows_row({"AAPL", "10.0", "1500.00", "150.00"})) << context();
    screen_.keys("Down");
    ASSERT_TRUE(shows("  AAPL  Bid 100.00  Ask 100.05")) << context();

    ASSERT_NO_FATAL_FAILURE(open_the_dialog_on_a_quoted_symbol("b"));
    ASSERT_TRUE(shows_row({"Symbol AAPL", "Price 100.05"})) << context();
    screen_.literal("1");
    screen_.keys("Tab");
    screen_.keys("BSpace BSpace BSpace BSpace BSpace BSpace");
    screen_.literal("95");
    ASSERT_TRUE(shows_row({"Price 95"})) << context();
    EXPECT_EQ(line_with(screen_.capture(), {"Price 95", "100"}), -1) << context();
    screen_.keys("Enter");
    ASSERT_TRUE(shows("Sent: {\"orderId\":\"5000\"")) << context();
    screen_.keys("Escape");
    {
        const auto placed = rest("POST", "/api/orders/single");
        ASSERT_EQ(placed.size(), 1u);
        const auto order = nlohmann::json::parse(placed[0].value("body", "{}"));
        EXPECT_DOUBLE_EQ(order.value("limitPrice", 0.0), 95.0) << order.dump();
    }
    ASSERT_TRUE(shows_row({"AAPL", "BUY", "LIMIT", "1.0", "95.00", "WORKING"})) << context();

    // Select the order, then a newer one arrives and sorts above it.
    screen_.keys("Tab");
    ASSERT_TRUE(shows(" Orders (1) — Tab:switch ")) << context();
    // The next order's time text (whole seconds, stamped by the fake on this
    // machine's clock) is a later one once the clock has passed into its next
    // second.
    std::this_thread::sleep_until(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + 1s);
    ASSERT_NO_FATAL_FAILURE(buy_two_at_the_prefilled_ask("5001"));
    {
        const std::string s = screen_.capture();
        EXPECT_LT(line_with(s, {"2.0", "100.05", "WORKING"}), line_with(s, {"1.0", "95.00", "WORKING"})) << s;
    }
    screen_.keys("x");
    EXPECT_TRUE(shows("Order 5000 cancelled")) << context();
    EXPECT_EQ(the_one_cancel().value("orderChainId", ""), "5000");
    screen_.keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << context();
}

// r keeps the position the push channel sent (the back end cannot list
// positions), and x closes it: the close names the position by its uid and
// the server's push empties the table.
TEST_F(DxTradeTerminal, RefreshKeepsThePositionAndXClosesIt) {
    server_ = std::make_unique<FakeServer>(std::vector<std::string>{"--user", kUser, "--password", kPassword},
                                           /*tls=*/true);
    ASSERT_NO_FATAL_FAILURE(start_terminal());
    ASSERT_TRUE(shows("press c to connect")) << context();
    ASSERT_NO_FATAL_FAILURE(connect_to_the_fake());
    ASSERT_TRUE(shows_row({"AAPL", "10.0", "1500.00", "150.00", "x:close"})) << context();

    screen_.keys("r");
    ASSERT_TRUE(shows("Refreshed")) << context();
    EXPECT_TRUE(shows(" Positions (1) — Tab:switch ")) << context();
    EXPECT_TRUE(shows_row({"AAPL", "10.0", "1500.00", "150.00", "x:close"})) << context();

    ASSERT_NO_FATAL_FAILURE(down_to_a_new_symbol());  // x acts only on a selected row
    screen_.keys("x");
    EXPECT_TRUE(shows("Position AAPL closed")) << context();
    EXPECT_TRUE(shows(" Positions (0) — Tab:switch ")) << context();
    {
        const auto closes = rest("POST", "/api/positions/close");
        ASSERT_EQ(closes.size(), 1u);
        const auto body = nlohmann::json::parse(closes[0].value("body", "{}"));
        EXPECT_EQ(body["positionKey"].value("positionCode", ""), "P-1001-POS-1") << body.dump();
        EXPECT_EQ(body["positionKey"].value("symbol", ""), "AAPL") << body.dump();
    }
    screen_.keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << context();
}

// Against a server whose order answer comes in slowly: the frozen screen says
// what is under way, and an Enter pressed again while the answer drips in
// sends no second order; the status line says it was ignored.
TEST_F(DxTradeTerminal, ASecondEnterDuringASlowOrderAnswerSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(send_a_buy_whose_answer_drips_in());
    screen_.keys("Enter");  // while the answer drips in
    ASSERT_TRUE(answered()) << context();
    EXPECT_TRUE(shows("1 key pressed while sending was ignored")) << context();
    EXPECT_EQ(rest("POST", "/api/orders/single").size(), 1u);
    EXPECT_EQ(rest("POST", "/api/prospectiveMetrics/orders/single").size(), 1u);

    // The dialog is still open and sends again on a new Enter.
    server_->control({{"slow", nlohmann::json::object()}});
    screen_.keys("Enter");
    ASSERT_TRUE(poll_until([&] { return rest("POST", "/api/orders/single").size() == 2u; }, kWait)) << context();
    ASSERT_TRUE(answered()) << context();
    screen_.keys("Escape");
    ASSERT_TRUE(poll_until([&] { return screen_.capture().find("Order Entry") == std::string::npos; }, kWait));
    // Every key before the Escape has been handled, each send to its end: the
    // Enter pressed while the answer dripped in sent nothing.
    EXPECT_EQ(rest("POST", "/api/orders/single").size(), 2u);
    EXPECT_EQ(rest("POST", "/api/prospectiveMetrics/orders/single").size(), 2u);
    screen_.keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << context();
}

// Ctrl+C pressed while a slow order answer blocks the screen is not dropped
// with the keys around it: once the answer has come the terminal ends (the
// console given back), and the order went out once.
TEST_F(DxTradeTerminal, CtrlCDuringASlowOrderAnswerEndsTheTerminalAfterIt) {
    ASSERT_NO_FATAL_FAILURE(send_a_buy_whose_answer_drips_in());
    screen_.keys("Enter C-c Enter");  // while the answer drips in
    ASSERT_TRUE(shows("EXITED 0")) << context();
    EXPECT_EQ(screen_.pane_flag("#{alternate_on}"), "0");
    EXPECT_EQ(rest("POST", "/api/orders/single").size(), 1u);
    EXPECT_EQ(rest("POST", "/api/prospectiveMetrics/orders/single").size(), 1u);
}

// Three presses of the Shift+! hotkey within a second while the order's
// pre-check answers slowly: one order. (A window wide enough for the note
// after the server's whole answer.)
TEST_F(DxTradeTerminal, HotkeyPressesDuringASlowPreCheckSendOneOrder) {
    ASSERT_NO_FATAL_FAILURE(start_connected(200));
    ASSERT_TRUE(shows_row({"AAPL", "10.0", "1500.00", "150.00"})) << context();
    screen_.keys("Down");
    ASSERT_TRUE(shows("  AAPL  Bid 100.00  Ask 100.05")) << context();
    server_->control({{"slow", {{"/api/prospectiveMetrics/orders/single", 4000}}}});

    screen_.literal("!");
    ASSERT_TRUE(shows("Sending BUY 1 AAPL @ 100.05 …")) << context();
    screen_.literal("!");
    std::this_thread::sleep_for(300ms);
    screen_.literal("!");
    ASSERT_TRUE(answered()) << context();
    EXPECT_TRUE(shows("2 keys pressed while sending were ignored")) << context();
    screen_.keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << context();
    // The terminal has ended, every key handled: one order went out.
    EXPECT_EQ(rest("POST", "/api/prospectiveMetrics/orders/single").size(), 1u);
    EXPECT_EQ(rest("POST", "/api/orders/single").size(), 1u);
}

// A server that answers the account switch, a cancel and a close with the
// text "ok" (text/plain), as a server may: the terminal connects, and x on an
// order and on a position cancel and close them (the words "Cancelling …" and
// "Closing …" giving way to what the server then pushes), no error.
TEST_F(DxTradeTerminal, AServerAnsweringOkConnectsCancelsAndCloses) {
    server_ = std::make_unique<FakeServer>(std::vector<std::string>{"--user", kUser, "--password", kPassword},
                                           /*tls=*/true);
    const nlohmann::json ok = {{"status", 200}, {"contentType", "text/plain"}, {"body", "ok"}};
    server_->control(
        {{"answer", {{"/api/accounts/switch", ok}, {"/api/orders/cancel", ok}, {"/api/positions/close", ok}}}});
    ASSERT_NO_FATAL_FAILURE(start_terminal());
    ASSERT_TRUE(shows("press c to connect")) << context();
    ASSERT_NO_FATAL_FAILURE(connect_to_the_fake());
    ASSERT_TRUE(shows(" dxtrade   PAPER1  PAPER  (2 accounts — a:switch)   CONNECTED")) << context();
    EXPECT_EQ(rest("POST", "/api/accounts/switch").size(), 1u);

    ASSERT_TRUE(shows_row({"AAPL", "10.0", "1500.00", "150.00"})) << context();
    screen_.keys("Down");
    ASSERT_TRUE(shows("  AAPL  Bid 100.00  Ask 100.05")) << context();
    ASSERT_NO_FATAL_FAILURE(buy_two_at_the_prefilled_ask("5000"));

    screen_.keys("Tab");
    ASSERT_TRUE(shows(" Orders (1) — Tab:switch ")) << context();
    screen_.keys("x");
    EXPECT_TRUE(shows("Order 5000 cancelled")) << context();
    EXPECT_EQ(the_one_cancel().value("orderChainId", ""), "5000");
    EXPECT_TRUE(shows_row({"AAPL", "BUY", "LIMIT", "2.0", "CANCELED"})) << context();

    screen_.keys("Tab");
    ASSERT_TRUE(shows(" Positions (1) — Tab:switch ")) << context();
    screen_.keys("x");
    EXPECT_TRUE(shows("Position AAPL closed")) << context();
    EXPECT_TRUE(shows(" Positions (0) — Tab:switch ")) << context();
    EXPECT_EQ(rest("POST", "/api/positions/close").size(), 1u);
    EXPECT_EQ(screen_.capture().find("rror"), std::string::npos) << context();

    screen_.keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << context();
}

// A letter pressed with Alt or Ctrl is not the letter: Alt+x on the selected
// position and Ctrl+x on the selected order send nothing (the x after them
// does). A window too small to show the rows refuses x until it grows. Ctrl+C
// leaves the terminal as q does.
TEST_F(DxTradeTerminal, ModifiedLettersAndATooSmallWindowSendNothingAndCtrlCQuits) {
    ASSERT_NO_FATAL_FAILURE(start_connected());
    ASSERT_TRUE(shows_row({"AAPL", "10.0", "1500.00", "150.00"})) << context();
    screen_.keys("Down");
    ASSERT_TRUE(shows("  AAPL  Bid 100.00  Ask 100.05")) << context();
    ASSERT_NO_FATAL_FAILURE(buy_two_at_the_prefilled_ask("5000"));

    // On the position: Alt+x and Ctrl+x, then Tab, whose effect shows that
    // both keys were taken before it.
    screen_.keys("M-x C-x Tab");
    ASSERT_TRUE(shows(" Orders (1) — Tab:switch ")) << context();
    EXPECT_TRUE(rest("POST", "/api/positions/close").empty());

    // On the order: Ctrl+x and Alt+x send nothing; x then cancels it.
    screen_.keys("C-x M-x x");
    EXPECT_TRUE(shows("Order 5000 cancelled")) << context();
    EXPECT_EQ(the_one_cancel().value("orderChainId", ""), "5000");
    EXPECT_TRUE(rest("POST", "/api/positions/close").empty());

    // Too small: the notice, and x on the position sends nothing; grown
    // back, the rows show again.
    screen_.keys("Tab");
    ASSERT_TRUE(shows(" Positions (1) — Tab:switch ")) << context();
    screen_.resize(30, 10);
    ASSERT_TRUE(shows("Terminal too small: 30×10,")) << context();
    screen_.keys("x Tab");
    screen_.resize(120, 35);
    ASSERT_TRUE(shows(" Orders (1) — Tab:switch ")) << context();  // x and Tab were taken while small
    EXPECT_TRUE(shows_row({"AAPL", "10.0", "1500.00", "150.00"})) << context();
    EXPECT_TRUE(rest("POST", "/api/positions/close").empty());

    screen_.keys("C-c");
    ASSERT_TRUE(shows("EXITED 0")) << context();
    EXPECT_EQ(screen_.pane_flag("#{alternate_on}"), "0");
    EXPECT_EQ(rest("DELETE", "/api/orders/cancel").size(), 1u);
    EXPECT_TRUE(rest("POST", "/api/positions/close").empty());
}

TEST_F(DxTradeTerminal, ClosedPushChannelIsShownAsLostAndConnectWorksAgain) {
    ASSERT_NO_FATAL_FAILURE(start_connected());
    ASSERT_TRUE(shows_row({"AAPL", "10.0", "1500.00", "150.00"})) << context();

    // The server closes the push channel: the screen says so and keeps the
    // last known account, figures and positions.
    close_push_channels();
    ASSERT_TRUE(shows("Connection lost: the DXtrade push channel closed")) << context();
    {
        const std::string s = screen_.capture();
        const auto lines = lines_of(s);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find("PAPER1  PAPER"), std::string::npos) << s;
        EXPECT_NE(lines[0].find(" DISCONNECTED"), std::string::npos) << s;
        EXPECT_EQ(s.find(" CONNECTED"), std::string::npos) << s;
        EXPECT_GE(line_with(s, {"Equity 101000.00", "BP 400000.00"}), 0) << s;
        EXPECT_GE(line_with(s, {"AAPL", "10.0", "1500.00", "150.00"}), 0) << s;
        EXPECT_NE(s.find("c:connect"), std::string::npos) << s;
    }

    // c connects again.
    ASSERT_NO_FATAL_FAILURE(connect_to_the_fake());
    EXPECT_TRUE(shows(" dxtrade   PAPER1  PAPER  (2 accounts — a:switch)   CONNECTED")) << context();
    EXPECT_EQ(server_->records_of("login").size(), 2u);
    screen_.keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << context();
}

// The push channel is lost while AAPL is the active symbol; c logs in again,
// and the new session (which has no subscriptions) is asked for AAPL's
// quotes: the quote line shows them again without a key.
TEST_F(DxTradeTerminal, TheActiveSymbolsQuoteComesBackAfterAReconnect) {
    ASSERT_NO_FATAL_FAILURE(start_connected());
    ASSERT_TRUE(shows_row({"AAPL", "10.0", "1500.00", "150.00"})) << context();
    screen_.keys("Down");
    ASSERT_TRUE(shows("  AAPL  Bid 100.00  Ask 100.05  Last 100.03")) << context();
    ASSERT_EQ(rest("PUT", "/api/marketdata").size(), 1u);

    close_push_channels();
    ASSERT_TRUE(shows("Connection lost: the DXtrade push channel closed")) << context();
    ASSERT_NO_FATAL_FAILURE(connect_to_the_fake());
    // The new connection's state holds no quote: the line is filled by the
    // quotes of a new subscription.
    EXPECT_TRUE(shows("  AAPL  Bid 100.00  Ask 100.05  Last 100.03")) << context();
    const auto subs = rest("PUT", "/api/marketdata");
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_NE(subs[1].value("body", "").find("AAPL"), std::string::npos) << subs[1].dump();
    screen_.keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << context();
}

}  // namespace
