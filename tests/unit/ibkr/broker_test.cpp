// The IBKR broker's operations that are decided before TWS is consulted, its
// behaviour without a client, disconnect's lines, the connect's hint rule and
// the process-wide client ids.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "diagnostics/diag.hpp"
#include "ibkr/connect.hpp"
#include "ibkr/ibkr_broker.hpp"
#include "ibkr/snapshots.hpp"
#include "ibkr/workers.hpp"
#include "support/diag_capture.hpp"

namespace {

using namespace vossmark;
using namespace vossmark::ibkr;

using vossmark_test::DiagCapture;

std::shared_ptr<IbkrBroker> broker_without_client() {
    return std::make_shared<IbkrBroker>(std::make_shared<std::atomic<bool>>(false), nullptr, "DU1");
}

// Every send checked here ends before anything leaves for TWS: not sent.
TEST(IbkrBrokerOps, ArgumentChecksComeBeforeTheClient) {
    auto b = broker_without_client();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        OrderKind type;
        std::optional<double> limit;
        const char* error;
        double quantity = 1;
    };
    const OrderKind limit = OrderKind::Limit, market = OrderKind::Market;
    const Case cases[] = {
        {limit, std::nullopt, "Limit price required for LIMIT orders"},
        // nonsense numbers are refused before anything is sent
        {market, std::nullopt, "Quantity must be a finite number above zero (got nan)", nan},
        {limit, 10.0, "Quantity must be a finite number above zero (got inf)", inf},
        {limit, 10.0, "Quantity must be a finite number above zero (got 0)", 0},
        {market, std::nullopt, "Quantity must be a finite number above zero (got -5)", -5},
        {limit, nan, "Limit price must be a finite number (got nan)"},
        {limit, -inf, "Limit price must be a finite number (got -inf)"},
        // valid orders reach the client, which is gone
        {limit, 10.0, "IBKR client disconnected"},
        {market, 10.0, "IBKR client disconnected"},
        {market, nan, "IBKR client disconnected"},  // a MARKET order's price is not used
        {limit, 10.0, "IBKR client disconnected", 2.5},
    };
    for (const auto& c : cases) {
        auto r = b->place_order(
            OrderRequest{.symbol = "AAPL", .kind = c.type, .quantity = c.quantity, .limit_price = c.limit});
        EXPECT_EQ(r, SendResult::not_sent(c.error)) << order_type_text(c.type);
    }
}

TEST(IbkrBrokerOps, InvalidCancelIdsFailBeforeTheClient) {
    auto b = broker_without_client();
    for (const char* id : {"abc", "", "+", "-", " 42", "2147483648", "4.2"}) {
        EXPECT_EQ(b->cancel_order("DU1", id), SendResult::not_sent(std::string("Invalid order ID: ") + id));
    }
    for (const char* id : {"42", "+42", "-5"}) {
        EXPECT_EQ(b->cancel_order("DU1", id), SendResult::not_sent("IBKR client disconnected")) << id;
    }
}

// Texts from outside (typed, or received from TWS) reach an error text
// escaped, never raw; ordinary texts stay as they are.
TEST(IbkrBrokerOps, OutsideTextsInErrorsAreEscaped) {
    auto b = broker_without_client();
    struct Case {
        const char* name;
        SendResult result;
        const char* error;
    };
    const Case cases[] = {
        {"order id", b->cancel_order("", "1\x1b[2J"), "Invalid order ID: 1\\u{1b}[2J"},
        {"symbol", b->close_position("", "MS\tFT\xff"), "Use close_symbol_position for MS\\tFT\uFFFD instead"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, SendResult::not_sent(c.error)) << c.name;
}

TEST(IbkrBrokerOps, OperationsThatNeedNoTws) {
    auto b = broker_without_client();
    EXPECT_EQ(b->close_position("whatever", "MSFT"),
              SendResult::not_sent("Use close_symbol_position for MSFT instead"));
    for (auto r : {b->short_locate_issue("X", 1), b->short_locate_accept("1"), b->short_locate_decline("1")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), BrokerError::http("Short locate not supported"));
    }
    EXPECT_TRUE(b->subscribe_quotes({"AAPL"}));
    EXPECT_TRUE(b->subscribe_depth({"AAPL"}, {}));
    EXPECT_TRUE(b->subscribe_time_and_sales({}, {"AAPL"}));
    EXPECT_TRUE(b->request_order_history(0, 1));
    EXPECT_EQ(b->broker_name(), "ibkr");
    EXPECT_TRUE(b->switch_account("U999"));
    EXPECT_EQ(b->current_account(), "U999");
    EXPECT_EQ(b->order_account(), std::optional<std::string>("U999"));  // what the send check compares
    for (auto err : {b->get_positions().error(), b->get_orders().error()})
        EXPECT_EQ(err, BrokerError::connection("IBKR client disconnected"));
    EXPECT_EQ(b->search_symbols("AA").error(), BrokerError::connection("IBKR client disconnected"));
    EXPECT_EQ(b->get_instrument("AAPL").error(), BrokerError::connection("IBKR client disconnected"));
}

// How a cancel's wait for TWS ended, as the outcome the screen shows.
TEST(IbkrBrokerOps, TheCancelsWaitDecidesItsOutcome) {
    using namespace std::chrono_literals;
    struct Case {
        AnswerEnd end;
        std::string refusal;
        SendResult result;
    };
    const Case cases[] = {
        {AnswerEnd::Complete, "", SendResult::accepted("Order 7 cancelled")},
        {AnswerEnd::Refused, "OrderId 7 that needs to be cancelled is not found.\n",
         SendResult::refused("Failed to cancel order: OrderId 7 that needs to be cancelled is not found.\\n")},
        {AnswerEnd::Closed, "",
         SendResult::unknown("the connection to TWS ended before TWS confirmed the cancel of order 7")},
        {AnswerEnd::TimedOut, "", SendResult::unknown("TWS did not confirm the cancel of order 7 within 5000 ms")},
    };
    for (const auto& c : cases) EXPECT_EQ(cancel_result(c.end, 7, c.refusal, 5000ms), c.result) << c.result.text;
}

TEST(IbkrBrokerOps, DisconnectSetsTheFlagAndWritesItsLines) {
    DiagCapture diag;
    auto b = broker_without_client();
    b->disconnect();
    EXPECT_TRUE(b->shutdown()->load());
    EXPECT_EQ(diag.take(), (std::vector<std::string>{"[ibkr] disconnect: setting shutdown flag",
                                                     "[ibkr] disconnect: client already gone"}));
    b->disconnect();
    EXPECT_EQ(diag.take().size(), 2u);
    EXPECT_EQ(b->broker_name(), "ibkr");
}

TEST(IbkrConnectRules, HintRule) {
    const char* rejected =
        " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). Check that "
        "TWS is running and API connections are enabled.";
    const char* not_running = " — is TWS/Gateway running and accepting API connections?";
    const std::pair<const char*, const char*> cases[] = {
        {"failed to fill whole buffer", rejected},
        {"Connection refused (os error 111); connection reset by peer", rejected},
        {"Connection refused (os error 111)", not_running},
        {"No connection could be made", not_running},
        {"connection refused", ""},
        {"Connection Reset", ""},
        {"handshake timed out after 10000 ms", ""},
        {"", ""},
    };
    for (const auto& [text, hint] : cases) EXPECT_STREQ(connect_hint(text), hint) << text;
}

TEST(IbkrConnectRules, EveryAttemptTakesTheNextClientId) {
    const std::int32_t before = client_id_counter.load();
    EXPECT_EQ(next_client_id(std::nullopt), 2001 + before);
    EXPECT_EQ(next_client_id(std::nullopt), 2002 + before);
    EXPECT_EQ(next_client_id(7), 7 + before + 2);  // a new base changes the base, not the counter
    EXPECT_EQ(next_client_id(std::numeric_limits<std::int32_t>::max()),
              static_cast<std::int32_t>(0x7fffffffu + static_cast<std::uint32_t>(before + 3)));
    EXPECT_EQ(client_id_counter.load(), before + 4);
}

// What the connect could not load, grouped by reason in the order met; the
// snapshot bound passing reads "timed out".
TEST(IbkrConnectText, NotLoadedGroupsByReason) {
    using namespace std::chrono_literals;
    const std::string timeout = no_answer_within(500ms);
    struct Case {
        std::vector<std::pair<const char*, std::string>> failures;
        const char* text;
    };
    const Case cases[] = {
        {{}, ""},
        {{{"positions", timeout}, {"orders", timeout}, {"account figures", timeout}},
         "positions, orders, account figures not loaded: timed out"},
        {{{"positions", "the connection to TWS ended before the end of the answer"},
          {"orders", timeout},
          {"account figures", "the connection to TWS ended before the end of the answer"}},
         "positions, account figures not loaded: the connection to TWS ended before the end of the answer; orders "
         "not loaded: timed out"},
        // another bound's time-out text is a reason like any other
        {{{"orders", no_answer_within(10s)}}, "orders not loaded: no complete answer from TWS within 10000 ms"},
    };
    for (const auto& c : cases) {
        NotLoaded not_loaded(500ms);
        for (const auto& [what, why] : c.failures) not_loaded.add(what, why);
        EXPECT_EQ(not_loaded.text(), c.text);
    }
}

// The pause before the P&L request is made again doubles from the first one
// and stops at a minute, wherever the doubling would pass it.
TEST(IbkrPnlRetry, DoublesUpToAMinute) {
    using namespace std::chrono_literals;
    std::vector<std::chrono::milliseconds> pauses;
    for (auto pause = std::chrono::milliseconds(1s); pauses.size() < 9; pause = next_pnl_retry(pause))
        pauses.push_back(pause);
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
    // Doublings that end just below, just above and far above the cap.
    EXPECT_EQ(next_pnl_retry(29'999ms), 59'998ms);
    EXPECT_EQ(next_pnl_retry(30'001ms), 60s);
    EXPECT_EQ(next_pnl_retry(10min), 60s);
}

}  // namespace
