// The real terminal binary in a private tmux server against the fake TWS
// gateway: connect, the paper header with the account count, figures,
// positions and orders, an order from the dialog that fills, a resting order
// cancelled from the orders table, disconnect and the diagnostic lines
// written once the console is restored; an order TWS refuses shown as
// REJECTED and recorded; a gateway that goes away shown as a lost connection;
// a file-size limit that stops the order log, not the terminal.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "integration/ibkr/fake_gateway.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ibkrtest::FakeGateway;
using ibkrtest::wait_for;

using vossmark_test::read_text_file;
using vossmark_test::run_command;
using vossmark_test::shell_quote;
using vossmark_test::TmuxScreen;

// The binary under test (VOSSMARK_E2E_TUI_BINARY overrides the built one).
std::string tui_binary() {
    if (const char* b = std::getenv("VOSSMARK_E2E_TUI_BINARY"); b && *b) return b;
    return VOSSMARK_TUI_BINARY;
}

class IbkrTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "appdata" / "vossmark");
        fs::create_directories(root_ / "home");
    }
    void TearDown() override { screen_.kill(); }

    // `more` is appended to the configuration file; `shell` runs in the
    // pane's shell before the terminal starts.
    void start(const FakeGateway& gw, const std::string& more = "", const std::string& shell = "") {
        std::ofstream(root_ / "appdata" / "vossmark" / "config.toml")
            << "[broker]\nbase_url = \"\"\nbroker_type = \"ibkr\"\ngateway_address = \"" << gw.address() << "\"\n"
            << more;
        const std::string inner = shell + "env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color APPDATA=" +
                                  shell_quote((root_ / "appdata").string()) +
                                  " HOME=" + shell_quote((root_ / "home").string()) + " " + shell_quote(tui_binary()) +
                                  " 2>" + shell_quote(stderr_path().string()) + "; echo EXITED $?; sleep 600";
        screen_.start(inner, 120, 35);
    }

    fs::path stderr_path() const { return root_ / "stderr.txt"; }
    fs::path order_db() const { return root_ / "home" / ".local" / "share" / "vossmark" / "orders.db"; }

    // Waits until the row that starts with `row` shows `status`.
    bool row_shows(const std::string& row, const std::string& status) const {
        return wait_for(
            [&] {
                const std::string s = capture();
                const auto at = s.find(row);
                return at != std::string::npos && s.find(status, at) < s.find('\n', at);
            },
            10s);
    }

    // Presses c and waits for the outcome; false when the connect failed.
    bool connect() {
        keys("c");
        wait_for(
            [&] {
                const std::string s = capture();
                return s.find("Connected to ibkr") != std::string::npos ||
                       s.find("Connection failed") != std::string::npos;
            },
            10s);
        return capture().find("Connected to ibkr") != std::string::npos;
    }
    std::string capture() const { return screen_.capture(); }
    bool shows(const std::string& text) const { return screen_.shows(text); }
    void keys(const std::string& names) const { screen_.keys(names); }
    void literal(const std::string& text) const { screen_.literal(text); }

    // Opens the buy dialog and fills symbol AAPL and the quantity; the symbol
    // may already be filled from the selected row (the cursor is then on Qty).
    void open_buy(const std::string& quantity) {
        keys("b");
        ASSERT_TRUE(shows("Order Entry")) << capture();
        if (capture().find("Symbol AAPL") == std::string::npos) {
            literal("AAPL");
            keys("Tab");
        }
        literal(quantity);
    }

    vossmark_test::TempDir root_{"e2e-ibkr"};
    TmuxScreen screen_{"e2e-ibkr"};
};

TEST_F(IbkrTerminal, ConnectTradeCancelAndDisconnect) {
    FakeGateway gw({"--fill-delay", "100"});
    start(gw);
    ASSERT_TRUE(shows("press c to connect")) << capture();
    if (!connect()) {
        if (capture().find("IBKR back end not built") != std::string::npos)
            GTEST_SKIP() << "the terminal binary has no IBKR back end wired in";
        FAIL() << capture();
    }
    // Header: the paper account with the count of the login's accounts.
    EXPECT_TRUE(shows(" ibkr   DU1234567  PAPER  (2 accounts — a:switch)   CONNECTED")) << capture();
    // Figures, positions and open orders of the account.
    std::string screen = capture();
    EXPECT_NE(screen.find("Equity 100"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Day RPL 1"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Positions (2)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("17025.00"), std::string::npos) << screen;  // AAPL 100 × 170.25
    EXPECT_NE(screen.find("Orders (2)"), std::string::npos) << screen;

    // A market order from the dialog: sent, then filled, as the dialog says.
    open_buy("2");
    keys("Tab Tab Tab Right");  // Price, Side, Type → MARKET
    keys("Enter");
    ASSERT_TRUE(shows("Order 1000 filled")) << capture();
    keys("Escape");
    EXPECT_TRUE(row_shows("AAPL         BUY      MARKET   2.0", "FILLED")) << capture();

    // A resting limit order, cancelled from the orders table.
    keys("Tab");  // focus the orders
    open_buy("5");
    keys("Tab");
    literal("1");
    keys("Enter");
    ASSERT_TRUE(shows("Order 1001 working")) << capture();
    keys("Escape");
    ASSERT_TRUE(shows("1.00      --                    WORKING")) << capture();
    // IBKR orders carry no time, so the order seen last is the newest: 1001
    // stands above the filled 1000, which Tab selected and which stays
    // selected.
    keys("k");
    keys("x");
    EXPECT_TRUE(shows("Order 1001 cancelled")) << capture();  // "Cancelling 1001" gives way to it
    EXPECT_TRUE(shows("1.00      --                    CANCELLED")) << capture();

    keys("d");
    EXPECT_TRUE(shows("Disconnected")) << capture();
    EXPECT_TRUE(shows("press c to connect")) << capture();
    // Standard error is a file here, so the lines are written as they happen:
    // wait until the workers that say so have seen the stop flag before
    // quitting, however loaded the machine is.
    EXPECT_TRUE(wait_for(
        [&] {
            const std::string d = read_text_file(stderr_path());
            return d.find("[ibkr] order stream thread exited") != std::string::npos &&
                   d.find("[ibkr] position polling thread exited") != std::string::npos;
        },
        10s))
        << read_text_file(stderr_path());
    keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << capture();
    const std::string diag = read_text_file(stderr_path());
    for (const char* line :
         {"[ibkr] connected successfully (server_version=176)", "[ibkr] disconnect: setting shutdown flag",
          "[ibkr] order stream thread exited", "[ibkr] position polling thread exited"})
        EXPECT_NE(diag.find(line), std::string::npos) << line << "\n" << diag;
    // Without debugging on, the client's drop and the P&L thread's end are
    // not the trader's business.
    for (const char* line :
         {"[ibkr] disconnect: client dropped, subscriptions will unblock", "[ibkr] P&L stream thread exited"})
        EXPECT_EQ(diag.find(line), std::string::npos) << line << "\n" << diag;
    EXPECT_NE(diag.find("[ibkr] connecting to " + gw.address() + " with client_id=2001"), std::string::npos) << diag;
}

// IBKR orders carry no time: the order placed last is the newest and stands
// in the first row, above 42 open orders whose ids, as text, sort around its.
TEST_F(IbkrTerminal, AnOrderJustPlacedIsTheFirstRowAboveManyOpenOrders) {
    FakeGateway gw({"--open-orders", "40", "--next-order-id", "2000000"});
    start(gw);
    ASSERT_TRUE(shows("press c to connect")) << capture();
    ASSERT_TRUE(connect()) << capture();
    ASSERT_TRUE(shows("Orders (42)")) << capture();

    open_buy("7");
    keys("Tab");
    literal("1");
    keys("Enter");
    ASSERT_TRUE(shows("Order 2000000")) << capture();
    keys("Escape");
    ASSERT_TRUE(shows("Orders (43)")) << capture();
    // The row under the table's heading is the new order.
    EXPECT_TRUE(wait_for(
        [&] {
            const std::string s = capture();
            const auto title = s.find("Orders (43)");
            if (title == std::string::npos) return false;
            const auto heading = s.find('\n', title);
            const auto row = s.find('\n', heading + 1);
            const auto end = s.find('\n', row + 1);
            if (row == std::string::npos || end == std::string::npos) return false;
            const std::string first = s.substr(row + 1, end - row - 1);
            return first.find("AAPL") != std::string::npos && first.find("7.0") != std::string::npos &&
                   first.find("1.00") != std::string::npos && first.find("WORKING") != std::string::npos;
        },
        10s))
        << capture();
    keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << capture();
}

// TWS refuses the order with the notice 201 (alone, or after reporting the
// order Inactive): the row shows REJECTED, the status line TWS's reason, and
// the order log records the reason.
TEST_F(IbkrTerminal, OrderRefusedByTwsIsShownAndLogged) {
    struct Case {
        const char* name;
        std::vector<std::string> gateway_args;
    };
    const Case cases[] = {
        {"the notice alone", {}},
        {"Inactive, then the notice", {"--quirk", "inactive-before-refusal"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGateway gw(c.gateway_args);
        screen_.kill();
        fs::remove_all(root_ / "home");  // each case's order log from empty
        fs::create_directories(root_ / "home");
        start(gw);
        ASSERT_TRUE(shows("press c to connect")) << capture();
        ASSERT_TRUE(connect()) << capture();

        keys("b");
        ASSERT_TRUE(shows("Order Entry")) << capture();
        if (capture().find("Symbol AAPL") != std::string::npos) keys("BSpace BSpace BSpace BSpace");
        literal("REJECT");
        keys("Tab");
        literal("3");
        keys("Tab");
        literal("1");
        keys("Enter");
        ASSERT_TRUE(shows("Order 1000 sent")) << capture();
        keys("Escape");
        EXPECT_TRUE(row_shows("REJECT ", "REJECTED")) << capture();
        EXPECT_TRUE(shows("Order 1000 rejected: The contract is not available for trading.")) << capture();
        EXPECT_TRUE(wait_for(
            [&] {
                const std::string rows = run_command(
                    "sqlite3 -cmd '.timeout 2000' " + shell_quote(order_db().string()) +
                    " \"SELECT order_id, status, json_extract(raw_json, '$.rejectReason') FROM orders WHERE order_id = "
                    "'1000' AND json_extract(raw_json, '$.rejectReason') IS NOT NULL\" 2>/dev/null");
                return rows.find("1000|REJECTED|The contract is not available for trading.") != std::string::npos;
            },
            10s))
            << run_command("sqlite3 " + shell_quote(order_db().string()) + " 'SELECT * FROM orders' 2>&1");

        keys("q");
        ASSERT_TRUE(shows("EXITED 0")) << capture();
        EXPECT_NE(read_text_file(stderr_path())
                      .find("[ibkr] order 1000 (REJECT) rejected by TWS, code 201: Order rejected - reason:The "
                            "contract is not available for trading."),
                  std::string::npos)
            << read_text_file(stderr_path());
    }
}

// Under a small file-size limit (ulimit -f) the order log of many orders
// outgrows it: the write fails as on a full disk, the status line says the
// orders are not being recorded, the terminal goes on, the header keeps
// saying ORDER LOG OFF after later messages, and quitting gives the console
// back and says, in one line, since when and why orders were not recorded.
TEST_F(IbkrTerminal, AFileSizeLimitStopsTheOrderLogNotTheTerminal) {
    FakeGateway gw({"--open-orders", "400"});
    start(gw, "", "ulimit -f 64; ");
    ASSERT_TRUE(shows("press c to connect")) << capture();
    ASSERT_TRUE(connect()) << capture();
    ASSERT_TRUE(shows("Order log: ")) << capture();
    EXPECT_TRUE(shows(" — orders are not being recorded")) << capture();
    EXPECT_EQ(capture().find("EXITED"), std::string::npos) << capture();
    keys("r");  // still answering keys
    EXPECT_TRUE(shows("Refreshed")) << capture();
    EXPECT_NE(capture().find("a:switch)   CONNECTED    ORDER LOG OFF"), std::string::npos) << capture();

    keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << capture();
    EXPECT_EQ(screen_.pane_flag("#{alternate_on}"), "0");
    EXPECT_EQ(screen_.pane_flag("#{cursor_flag}"), "1");
    literal("typed-after-quit");
    EXPECT_TRUE(shows("typed-after-quit")) << "echo is back: " << capture();
    const std::string said = read_text_file(stderr_path());
    const std::string head = "[orders] orders not recorded since ";
    const std::size_t at = said.find(head);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find(head, at + 1), std::string::npos) << said;
    const std::string line = said.substr(at, said.find('\n', at) - at);
    EXPECT_NE(line.find("Z: "), std::string::npos) << line;  // the time, then why
}

// A switch to the login's other account shows that account: header, figures,
// positions and open orders; the first account's rows are gone, and a refresh
// keeps to the new account.
TEST_F(IbkrTerminal, AccountSwitchShowsTheNewAccount) {
    FakeGateway gw;
    start(gw, "[account]\nallow_live = true\n");
    ASSERT_TRUE(shows("press c to connect")) << capture();
    ASSERT_TRUE(connect()) << capture();
    ASSERT_TRUE(shows("Positions (2)")) << capture();
    ASSERT_TRUE(shows("17025.00")) << capture();

    keys("a");
    ASSERT_TRUE(shows("U7654321")) << capture();
    keys("j");
    keys("Enter");
    EXPECT_TRUE(shows("Switched to U7654321")) << capture();  // "Switching to U7654321" gives way to it
    auto shows_live_account = [&] {
        const std::string s = capture();
        return s.find(" ibkr   U7654321  LIVE") != std::string::npos && s.find("Positions (1)") != std::string::npos &&
               s.find("SPY") != std::string::npos && s.find("Equity 25") != std::string::npos &&
               s.find("TSLA") != std::string::npos;
    };
    EXPECT_TRUE(wait_for(shows_live_account, 10s)) << capture();
    {
        const std::string s = capture();
        EXPECT_EQ(s.find("17025.00"), std::string::npos) << s;  // AAPL of the first account
        EXPECT_EQ(s.find("MSFT"), std::string::npos) << s;
        EXPECT_EQ(s.find("DU1234567"), std::string::npos) << s;
    }
    keys("r");
    EXPECT_TRUE(shows("Refreshed")) << capture();
    EXPECT_TRUE(shows_live_account()) << capture();
    EXPECT_EQ(capture().find("17025.00"), std::string::npos) << capture();
    keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << capture();
}

// The gateway goes away while connected: the terminal says the connection is
// lost, stops showing CONNECTED, keeps the last figures and positions, and c
// connects again once a gateway answers at the address.
TEST_F(IbkrTerminal, GatewayGoneIsALostConnection) {
    auto gw = std::make_unique<FakeGateway>();
    const int port = gw->port();
    start(*gw);
    ASSERT_TRUE(shows("press c to connect")) << capture();
    ASSERT_TRUE(connect()) << capture();
    ASSERT_TRUE(shows("Positions (2)")) << capture();

    gw->stop();
    ASSERT_TRUE(shows("Connection lost: the TWS connection closed")) << capture();
    {
        const std::string s = capture();
        EXPECT_EQ(s.find(" CONNECTED"), std::string::npos) << s;
        EXPECT_NE(s.find("DISCONNECTED"), std::string::npos) << s;
        EXPECT_NE(s.find("Equity 100"), std::string::npos) << s;
        EXPECT_NE(s.find("Positions (2)"), std::string::npos) << s;
        EXPECT_NE(s.find("17025.00"), std::string::npos) << s;
    }

    gw = std::make_unique<FakeGateway>(std::vector<std::string>{"--port", std::to_string(port)});
    ASSERT_TRUE(connect()) << capture();
    EXPECT_TRUE(shows("CONNECTED")) << capture();
    keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << capture();
    EXPECT_NE(read_text_file(stderr_path()).find("[ibkr] the connection to TWS ended"), std::string::npos)
        << read_text_file(stderr_path());
}

// TWS says it lost IB's servers, then that they are back: the header stops
// showing CONNECTED alone and the status line says so, both until TWS's
// "restored" notice.
TEST_F(IbkrTerminal, TwsThatLostIbIsShownUntilRestored) {
    FakeGateway gw({"--notice", "2000:1100", "--notice", "6000:1101"});
    start(gw);
    ASSERT_TRUE(shows("press c to connect")) << capture();
    ASSERT_TRUE(connect()) << capture();
    ASSERT_TRUE(shows("CONNECTED — TWS lost its connection to IB")) << capture();
    EXPECT_NE(capture().find(" TWS lost its connection to IB   ↑↓/jk:select"), std::string::npos) << capture();
    ASSERT_TRUE(shows("TWS lost its connection to IB — resolved")) << capture();
    EXPECT_EQ(capture().find("CONNECTED — "), std::string::npos) << capture();
    EXPECT_TRUE(shows("a:switch)   CONNECTED\n")) << capture();
    keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << capture();
    EXPECT_NE(read_text_file(stderr_path())
                  .find("[ibkr] TWS notice 1100: Connectivity between IB and Trader "
                        "Workstation has been lost."),
              std::string::npos)
        << read_text_file(stderr_path());
}

}  // namespace
