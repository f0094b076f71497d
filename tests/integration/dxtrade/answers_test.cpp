// The answers a DXtrade server may give, taken as it gives them: the account
// switch (at the connect and later), the order, the cancel, the close and the
// user-settings write each answered with a text, an empty body, JSON, the
// server's JSON error form, the login page or a redirect to it, and (the
// sends) error statuses; what each operation makes of it.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "diagnostics/diag.hpp"
#include "dxtrade/client.hpp"
#include "dxtrade/connect.hpp"
#include "fake_server.hpp"
#include "support/diag_capture.hpp"
#include "support/ends_within.hpp"

using namespace vossmark;
using namespace vossmark::dxtrade;
using dxtest::FakeServer;
using nlohmann::json;

namespace {

const std::string kLoginPage = "<!DOCTYPE html><html><head><title>DXtrade</title></head><body>Sign in</body></html>";
const std::string kRefusal = R"({"errorCode":"REFUSED","description":"Not permitted now"})";
const OrderRequest kLimitOrder{
    .symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Limit, .quantity = 1, .limit_price = 1.0};

// An answer as the fake's "answer" control takes it.
json answer(int status, const char* content_type, const std::string& body, const char* location = nullptr) {
    json a = {{"status", status}, {"body", body}};
    if (content_type) a["contentType"] = content_type;
    if (location) a["location"] = location;
    return a;
}

// What became of an operation, as one comparable text: "done: {text}" or
// "failed: {text}"; for the sends "{outcome}: {text}".
std::string outcome_name(SendOutcome outcome) {
    switch (outcome) {
        case SendOutcome::Accepted: return "accepted";
        case SendOutcome::Refused: return "refused";
        case SendOutcome::NotSent: return "not sent";
        case SendOutcome::Unknown: return "unknown";
    }
    return "?";
}
std::string said(const SendResult& r) { return outcome_name(r.outcome) + ": " + r.text; }
std::string said(const BrokerResult<void>& r) {
    return r ? std::string("done") : "failed: " + display_broker_error(r.error());
}

// The dead session's reason for each of the two pages.
const std::string kPageReason =
    "Session expired or unexpected answer: HTTP 200, a web page: <!DOCTYPE html><html><head><title>DXtrade</title>"
    "</head><bod…";
const std::string kRedirectReason = "Session expired or unexpected answer: HTTP 302 to /";
const std::string kPageAfterTextReason =
    "Session expired or unexpected answer: HTTP 200, a web page: Session timed out\\n<!DOCTYPE html><html><head>"
    "<title>DXtrade<…";
// An answer whose text holds markup.
const std::string kJsonWithMarkup = R"({"status":"OK","note":"<b>qty</b> < 10"})";

struct Case {
    const char* name;
    json answer;
    // What the switch, at the connect or later, and the settings write make
    // of it: the switch's failure text, and whether the settings write warns
    // (and with what); none: done.
    std::optional<std::string> switch_failure;
    std::optional<std::string> settings_warning;
    // The order, the cancel and the close.
    SendOutcome send;
    std::string send_text;  // the text of the result; "{body}" for the answer's own body
};

const Case kCases[] = {
    {"ok", answer(200, "text/plain", "ok"), std::nullopt, std::nullopt, SendOutcome::Accepted, "ok"},
    {"OK", answer(200, "text/plain", "OK"), std::nullopt, std::nullopt, SendOutcome::Accepted, "OK"},
    {"{}", answer(200, "application/json", "{}"), std::nullopt, std::nullopt, SendOutcome::Accepted, "{}"},
    {"an empty body", answer(200, nullptr, ""), std::nullopt, std::nullopt, SendOutcome::Accepted, ""},
    {"an empty text/html body", answer(200, "text/html", ""), std::nullopt, std::nullopt, SendOutcome::Accepted, ""},
    {"ok sent as text/html", answer(200, "text/html; charset=utf-8", "ok"), std::nullopt, std::nullopt,
     SendOutcome::Accepted, "ok"},
    {"Order accepted", answer(200, "text/plain; charset=utf-8", "Order accepted"), std::nullopt, std::nullopt,
     SendOutcome::Accepted, "Order accepted"},
    // The server's error form refuses a switch and a send; a settings write
    // is not read for it.
    {"a JSON error object", answer(200, "application/json", kRefusal), "switch to P-1001 refused: Not permitted now",
     std::nullopt, SendOutcome::Refused, "refused: Not permitted now"},
    {"the login page", answer(200, "text/html;charset=UTF-8", kLoginPage), kPageReason, kPageReason,
     SendOutcome::Unknown, "HTTP error: " + kPageReason},
    {"the login page as text", answer(200, "text/plain", "\n  " + kLoginPage), kPageReason, kPageReason,
     SendOutcome::Unknown, "HTTP error: " + kPageReason},
    {"the login page after a byte-order mark", answer(200, "application/json", "\xEF\xBB\xBF" + kLoginPage),
     kPageReason, kPageReason, SendOutcome::Unknown, "HTTP error: " + kPageReason},
    {"a redirect to the login page", answer(302, nullptr, "", "/"), kRedirectReason, kRedirectReason,
     SendOutcome::Unknown, "HTTP error: " + kRedirectReason},
    // What the body is decides, not the type it was sent as: JSON holding a
    // "<" is the server's answer, the login page after a line of text is a
    // page.
    {"JSON holding a < sent as text/html", answer(200, "text/html;charset=UTF-8", kJsonWithMarkup), std::nullopt,
     std::nullopt, SendOutcome::Accepted, kJsonWithMarkup},
    {"a JSON error object holding a < sent as text/html",
     answer(200, "text/html", R"({"errorCode":"LIMIT","description":"Limit < bid"})"),
     "switch to P-1001 refused: Limit < bid", std::nullopt, SendOutcome::Refused, "refused: Limit < bid"},
    {"the login page after a line of text sent as JSON",
     answer(200, "application/json", "Session timed out\n" + kLoginPage), kPageAfterTextReason, kPageAfterTextReason,
     SendOutcome::Unknown, "HTTP error: " + kPageAfterTextReason},
    // The server's error form with an escape of a lone surrogate in its text.
    {"a JSON error object with a lone surrogate",
     answer(200, "application/json", R"({"errorCode":"REFUSED","message":"Not \ud800 now"})"),
     "switch to P-1001 refused: Not \uFFFD now", std::nullopt, SendOutcome::Refused, "refused: Not \uFFFD now"},
};

Connected expect_connected(ConnectResult result) {
    if (auto* err = std::get_if<BrokerError>(&result)) {
        ADD_FAILURE() << "connect failed: " << display_broker_error(*err);
        return {};
    }
    return std::move(std::get<Connected>(result));
}

}  // namespace

TEST(DxtradeAnswers, TheSwitchAtTheConnectTakesEveryAnswerThatIsNotAPageOrARefusal) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeServer server({});
        server.control({{"answer", {{"/api/accounts/switch", c.answer}}}});
        auto result = connect_dxtrade(dxtest::config_for(server.base(), "P-1001"), dxtest::fast_options());
        if (!c.switch_failure) {
            ASSERT_TRUE(std::holds_alternative<Connected>(result))
                << display_broker_error(std::get<BrokerError>(result));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<BrokerError>(result));
        EXPECT_EQ(display_broker_error(std::get<BrokerError>(result)),
                  "HTTP error: Account switch to P-1001 failed: " + *c.switch_failure);
    }
}

TEST(DxtradeAnswers, TheSettingsWriteWarnsOnlyOfADeadSession) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        vossmark_test::DiagCapture lines(true);
        // The push channel closes during the synchronisation: the route is
        // written over REST.
        FakeServer server({"--mode", "close-mid-sync"});
        server.control({{"answer", {{"/api/users/settings", c.answer}}}});
        auto connected = expect_connected(connect_dxtrade(dxtest::config_for(server.base()), dxtest::fast_options()));
        EXPECT_TRUE(connected.broker);
        EXPECT_EQ(server.records_of("rest", "/api/users/settings").size(), 1u);
        const auto warning = lines.starting("[connect] WARNING: Could not set default stock route via REST: ");
        if (c.settings_warning) {
            ASSERT_TRUE(warning);
            EXPECT_EQ(*warning,
                      "[connect] WARNING: Could not set default stock route via REST: " + *c.settings_warning);
        } else {
            EXPECT_FALSE(warning) << *warning;
            EXPECT_TRUE(lines.starting("[connect] userSettings REST response: " +
                                       c.answer.value("body", std::string()).substr(0, 200)));
        }
    }
}

// A settings write whose answer's body was cut short is not known to be
// done: it warns with the read error.
TEST(DxtradeAnswers, TheSettingsWriteWarnsOfAnAnswerCutShort) {
    vossmark_test::DiagCapture lines(true);
    FakeServer server({"--mode", "close-mid-sync"});
    server.control({{"cut", {{"/api/users/settings", "length"}}}});
    auto connected = expect_connected(connect_dxtrade(dxtest::config_for(server.base()), dxtest::fast_options()));
    EXPECT_TRUE(connected.broker);
    const auto warning = lines.starting("[connect] WARNING: Could not set default stock route via REST: ");
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->ends_with(" (" + server.base() + "/api/users/settings)")) << *warning;
    EXPECT_FALSE(lines.starting("[connect] userSettings REST response: "));
}

class DxtradeAnswersSession : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<FakeServer>(std::vector<std::string>{});
        auto connected = expect_connected(connect_dxtrade(dxtest::config_for(server_->base()), dxtest::fast_options()));
        broker_ = connected.broker;
        client_ = dynamic_cast<DxTradeClient*>(broker_.get());
        ASSERT_NE(client_, nullptr);
    }

    std::unique_ptr<FakeServer> server_;
    BrokerHandle broker_;
    DxTradeClient* client_ = nullptr;
};

TEST_F(DxtradeAnswersSession, TheSwitchTheOrderTheCancelAndTheCloseTakeTheAnswerAsItCame) {
    const OrderRequest& order = kLimitOrder;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        json answers = json::object();
        for (const char* path :
             {"/api/accounts/switch", "/api/orders/single", "/api/orders/cancel", "/api/positions/close"})
            answers[path] = c.answer;
        server_->control({{"answer", answers}});

        const auto switched = broker_->switch_account("P-1001");
        EXPECT_EQ(said(switched), c.switch_failure ? "failed: HTTP error: " + *c.switch_failure : "done");

        const std::string sent = outcome_name(c.send) + ": " + c.send_text;
        const SendResult placed = broker_->place_order(order);
        EXPECT_EQ(said(placed), sent);
        EXPECT_EQ(placed.order_id, std::nullopt);  // none of these answers names the order
        EXPECT_EQ(said(broker_->cancel_order("P-1001", "5000")), sent);
        EXPECT_EQ(said(broker_->close_position("AAPL-POS-1", "AAPL")), sent);
    }
}

TEST_F(DxtradeAnswersSession, ErrorStatusesRefuseOrLeaveTheOutcomeUnknown) {
    const OrderRequest order{.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = 1};
    const std::string base = server_->base();
    struct Status {
        json answer;
        SendOutcome outcome;
        std::string body;  // as quoted in the text
    };
    const Status statuses[] = {
        {answer(400, "application/json", R"({"error":"Bad quantity"})"), SendOutcome::Refused,
         R"({"error":"Bad quantity"})"},
        {answer(404, "text/plain", "no such order"), SendOutcome::Refused, "no such order"},
        {answer(500, "application/json", R"({"error":"Internal"})"), SendOutcome::Unknown, R"({"error":"Internal"})"},
        {answer(504, "text/html", "<html>Gateway Timeout</html>"), SendOutcome::Unknown,
         "<html>Gateway Timeout</html>"},
    };
    for (const Status& s : statuses) {
        SCOPED_TRACE(s.answer.dump());
        server_->control({{"answer",
                           {{"/api/orders/single", s.answer},
                            {"/api/orders/cancel", s.answer},
                            {"/api/positions/close", s.answer}}}});
        const std::string status = std::to_string(s.answer["status"].get<int>());
        const auto text = [&](const std::string& url) {
            return outcome_name(s.outcome) + ": HTTP error: HTTP " + status + " from " + base + url + ": " + s.body;
        };
        EXPECT_EQ(said(broker_->place_order(order)), text("/api/orders/single"));
        EXPECT_EQ(said(broker_->cancel_order("P-1001", "5000")),
                  text("/api/orders/cancel?accountId=P-1001&orderChainId=5000"));
        EXPECT_EQ(said(broker_->close_position("AAPL-POS-1", "AAPL")), text("/api/positions/close"));
    }
}

TEST_F(DxtradeAnswersSession, ASendThatNeverLeftIsNotSentAndOneWithoutAnAnswerIsUnknown) {
    const OrderRequest order{.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = 1};
    // The server reads the order and drops the connection: it may have placed it.
    server_->control({{"drop", {"/api/orders/single", "/api/orders/cancel", "/api/positions/close"}}});
    for (const SendResult& r : {broker_->place_order(order), broker_->cancel_order("P-1001", "5000"),
                                broker_->close_position("AAPL-POS-1", "AAPL")}) {
        EXPECT_EQ(r.outcome, SendOutcome::Unknown) << r.text;
        EXPECT_EQ(r.text.rfind("HTTP error: ", 0), 0u) << r.text;
    }

    // Nothing listens where the client sends: nothing left the terminal.
    DxTradeClient gone("http://127.0.0.1:9", "t", "id", std::nullopt, std::make_shared<HttpAgent>(), {}, "A1");
    for (const SendResult& r : {gone.place_order(order), gone.cancel_order("A1", "1"), gone.close_position("P", "X")}) {
        EXPECT_EQ(r.outcome, SendOutcome::NotSent) << r.text;
    }
}

TEST_F(DxtradeAnswersSession, ASendThatReachedTheServerIsNeverNotSentWhateverCameBack) {
    // The server carries out the order, the cancel and the close, then
    // answers with something that is no readable HTTP answer: the request
    // went out, so the outcome is unknown, never "not sent".
    const std::string body = R"({"orderId":"9999"})";
    const std::string length = std::to_string(body.size());
    struct Form {
        const char* name;
        std::string bytes;
    };
    const Form forms[] = {
        {"a body alone", body},
        {"an ICY status line", "ICY 200 OK\r\nContent-Type: application/json\r\n\r\n" + body},
        {"HTTP/1.1 199", "HTTP/1.1 199\r\nContent-Length: " + length + "\r\n\r\n" + body},
        {"HTTP/3 200", "HTTP/3 200\r\nContent-Length: " + length + "\r\n\r\n" + body},
        {"blank lines before the status line",
         "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + length + "\r\n\r\n" + body},
    };
    const OrderRequest& order = kLimitOrder;
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        server_->control(
            {{"rawAnswer",
              {{"/api/orders/single", f.bytes}, {"/api/orders/cancel", f.bytes}, {"/api/positions/close", f.bytes}}}});
        const auto orders_before = server_->records_of("rest", "/api/orders/single").size();
        const SendResult placed = broker_->place_order(order);
        EXPECT_EQ(placed.outcome, SendOutcome::Unknown) << placed.text;
        EXPECT_EQ(server_->records_of("rest", "/api/orders/single").size(), orders_before + 1);
        const SendResult cancelled = broker_->cancel_order("P-1001", "5000");
        EXPECT_EQ(cancelled.outcome, SendOutcome::Unknown) << cancelled.text;
        const SendResult closed = broker_->close_position("AAPL-POS-1", "AAPL");
        EXPECT_EQ(closed.outcome, SendOutcome::Unknown) << closed.text;
    }
    server_->control({{"rawAnswer", json::object()}});

    // Nothing of the request left the terminal: no connection was made, or no
    // TLS session (a plain server asked for https).
    const std::string plain_as_tls = "https://127.0.0.1:" + std::to_string(server_->port());
    for (const std::string& base : {std::string("http://127.0.0.1:9"), plain_as_tls}) {
        SCOPED_TRACE(base);
        DxTradeClient client(base, client_->csrf_token(), client_->tracking_id(), std::nullopt,
                             std::make_shared<HttpAgent>(), client_->cookies(), "P-1001");
        for (const SendResult& r : {client.place_order(order), client.cancel_order("P-1001", "5000"),
                                    client.close_position("AAPL-POS-1", "AAPL")}) {
            EXPECT_EQ(r.outcome, SendOutcome::NotSent) << r.text;
        }
    }
}

TEST(DxtradePrecheck, APrecheckThatDoesNotAnswerInTimeOrShowsADeadSessionStopsTheOrder) {
    const std::string precheck = "/api/prospectiveMetrics/orders/single";
    const OrderRequest& order = kLimitOrder;
    const std::string expired = "Not sent: session expired \u2014 press c to log in again";
    struct Case {
        const char* name;
        json controls;
        std::optional<std::string> not_sent;  // none: the order is sent
    };
    const Case cases[] = {
        {"an answer that drips past the bound",
         {{"slow", {{precheck, 20000}}}},
         "Not sent: the order pre-check did not answer within 1 s"},
        {"no answer at all", {{"silent", {precheck}}}, "Not sent: the order pre-check did not answer within 1 s"},
        {"a redirect to the login page", {{"redirect", {{precheck, {{"status", 302}, {"location", "/"}}}}}}, expired},
        {"the login page", {{"loginPageAt", {precheck}}}, expired},
        {"401", {{"refuse", {{precheck, 401}}}}, expired},
        {"the login page sent as JSON",
         {{"answer", {{precheck, answer(200, "application/json", kLoginPage)}}}},
         expired},
        // Any other answer is only reported, as before.
        {"a refusal", {{"refuse", {{precheck, 403}}}}, std::nullopt},
        {"a text", {{"answer", {{precheck, answer(200, "text/plain", "ok")}}}}, std::nullopt},
        {"JSON holding a < sent as text/html",
         {{"answer", {{precheck, answer(200, "text/html", kJsonWithMarkup)}}}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server({});
        server.control(c.controls);
        auto options = dxtest::fast_options();
        options.precheck_bound = std::chrono::milliseconds(1000);
        auto connected = expect_connected(connect_dxtrade(dxtest::config_for(server.base()), options));
        ASSERT_TRUE(connected.broker);
        const SendResult placed = connected.broker->place_order(order);
        EXPECT_EQ(server.records_of("rest", precheck).size() + server.records_of("redirected", precheck).size() +
                      server.records_of("login-page-at", precheck).size(),
                  1u);
        const auto posted = server.records_of("rest", "/api/orders/single").size();
        if (c.not_sent) {
            EXPECT_EQ(said(placed), "not sent: " + *c.not_sent);
            EXPECT_EQ(posted, 0u);
        } else {
            EXPECT_EQ(placed.outcome, SendOutcome::Accepted) << placed.text;
            EXPECT_EQ(posted, 1u);
        }
    }
}

// The pre-check has a bound of its own, well inside the exchange's: a
// pre-check whose answer is whole only after 9.5 s, past its 5 s and within
// the 30 s any other request may take, stops the order at 5 s; the order
// never goes at a price that old.
TEST(DxtradePrecheck, APrecheckLatePastItsOwnBoundStopsTheOrderAtThatBound) {
    const std::string precheck = "/api/prospectiveMetrics/orders/single";
    FakeServer server({});
    server.control({{"slow", {{precheck, 9500}}}});
    auto options = dxtest::fast_options();
    options.http.exchange_timeout = HttpAgentOptions{}.exchange_timeout;
    options.precheck_bound = kPrecheckBound;
    auto connected = expect_connected(connect_dxtrade(dxtest::config_for(server.base()), options));
    ASSERT_TRUE(connected.broker);
    // Ended before the late answer is whole: at the pre-check's own bound.
    const SendResult placed = vossmark_test::ends_within(
        std::chrono::seconds(8), [&] { return connected.broker->place_order(kLimitOrder); }, [&] { server.stop(); });
    EXPECT_EQ(said(placed), "not sent: Not sent: the order pre-check did not answer within 5 s");
    EXPECT_EQ(server.records_of("rest", precheck).size(), 1u);
    EXPECT_EQ(server.records_of("rest", "/api/orders/single").size(), 0u);
}

TEST_F(DxtradeAnswersSession, EveryRequestOfTheSessionNotesAnAnswerOfAnExpiredSession) {
    struct Operation {
        const char* path;
        std::function<void(Broker&)> call;
    };
    const OrderRequest order{.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Market, .quantity = 1};
    const Operation operations[] = {
        {"/api/orders/single", [&](Broker& b) { (void)b.place_order(order); }},
        {"/api/orders/cancel", [](Broker& b) { (void)b.cancel_order("P-1001", "5000"); }},
        {"/api/positions/close", [](Broker& b) { (void)b.close_position("AAPL-POS-1", "AAPL"); }},
        {"/api/accounts/switch", [](Broker& b) { (void)b.switch_account("P-1001"); }},
        {"/api/orders/historyToOrders", [](Broker& b) { (void)b.request_order_history(0, 1); }},
        {"/api/marketdata", [](Broker& b) { (void)b.subscribe_quotes({"AAPL"}); }},
        {"/api/suggest/multiasset", [](Broker& b) { (void)b.search_symbols("AA"); }},
        {"/api/instruments/info", [](Broker& b) { (void)b.get_instrument("AAPL"); }},
        {"/api/shortlocate/issue", [](Broker& b) { (void)b.short_locate_issue("TSLA", 1); }},
    };
    struct Answer {
        const char* name;
        std::function<json(const std::string& path)> controls;
        bool expired;
    };
    const auto none = json::object();
    const Answer answers[] = {
        {"401",
         [&](const std::string& p) {
             return json{{"refuse", {{p, 401}}}, {"redirect", none}};
         },
         true},
        {"a redirect to the login page",
         [&](const std::string& p) {
             return json{{"refuse", none}, {"redirect", {{p, {{"status", 302}, {"location", "/"}}}}}};
         },
         true},
        {"the login page",
         [&](const std::string& p) {
             return json{{"refuse", none}, {"redirect", none}, {"loginPageAt", json::array({p})}};
         },
         true},
        {"403",
         [&](const std::string& p) {
             return json{{"refuse", {{p, 403}}}, {"loginPageAt", json::array()}};
         },
         false},
        {"500",
         [&](const std::string& p) {
             return json{{"refuse", {{p, 500}}}};
         },
         false},
        // The body decides, not its type.
        {"JSON holding a < sent as text/html",
         [&](const std::string& p) {
             return json{{"refuse", none}, {"answer", {{p, answer(200, "text/html", kJsonWithMarkup)}}}};
         },
         false},
        {"the login page sent as JSON",
         [&](const std::string& p) {
             return json{{"refuse", none}, {"answer", {{p, answer(200, "application/json", kLoginPage)}}}};
         },
         true},
    };
    for (const Answer& a : answers) {
        for (const Operation& op : operations) {
            SCOPED_TRACE(std::string(a.name) + " " + op.path);
            server_->control(a.controls(op.path));
            // A client of its own on the same session, so that each starts live.
            DxTradeClient client(server_->base(), client_->csrf_token(), client_->tracking_id(), std::nullopt,
                                 std::make_shared<HttpAgent>(), client_->cookies(), "P-1001");
            op.call(client);
            EXPECT_EQ(client.session_expired(), a.expired);
        }
    }
}

// The server carries each request out and sends its answer's status and head,
// then cuts the body short: fewer bytes than its Content-Length, a chunk cut
// off, a reset, or the rest too late for the request's bound. No request
// counts as done: a send may have been carried out (unknown, never "not
// sent"), the pre-check failed and the order went on, and every other request
// fails naming the read error and the URL; a switch keeps the account orders
// name.
TEST(DxtradeAnswers, AnAnswerWhoseBodyIsCutIsNeverTakenAsDone) {
    const std::string precheck = "/api/prospectiveMetrics/orders/single";
    const char* const paths[] = {"/api/instruments/subscribeInstrumentSymbols",
                                 "/api/marketdata",
                                 "/api/prospectiveMetrics/orders/single",
                                 "/api/orders/single",
                                 "/api/orders/cancel",
                                 "/api/positions/close",
                                 "/api/orders/historyToOrders",
                                 "/api/shortlocate/issue",
                                 "/api/shortlocate/accept",
                                 "/api/shortlocate/decline",
                                 "/api/accounts/switch"};
    for (const std::string how : {"length", "chunked", "reset", "late"}) {
        SCOPED_TRACE(how);
        vossmark_test::DiagCapture lines;
        FakeServer server({});
        auto connected = expect_connected(connect_dxtrade(dxtest::config_for(server.base()), dxtest::fast_options()));
        ASSERT_TRUE(connected.broker);
        Broker& broker = *connected.broker;
        json controls = json::object();
        for (const char* path : paths) controls[path] = how;
        // Late: the head at once, the last byte of the body after the bound.
        if (how == "late") server.control({{"slow", {{"/api/marketdata", 5000}}}});
        else server.control({{"cut", controls}});
        // "{lead}{the read error} ({the request's URL})"
        const auto expect_read_error = [&](const std::string& text, const std::string& lead, const std::string& url) {
            EXPECT_EQ(text.rfind(lead, 0), 0u) << text;
            EXPECT_TRUE(text.ends_with(" (" + server.base() + url + ")")) << text;
            EXPECT_GT(text.size(), lead.size() + url.size() + server.base().size() + 3) << text;
        };

        // The quote subscription: failed, and the failure named.
        expect_read_error(
            said(broker.subscribe_quotes({"MSFT"})),
            how == "late" ? "failed: IO error: Timeout was reached" : "failed: IO error: ", "/api/marketdata");
        if (how == "late") continue;
        // The order went out once and may have been placed.
        expect_read_error(said(broker.place_order(kLimitOrder)), "unknown: IO error: ", "/api/orders/single");
        EXPECT_EQ(server.records_of("rest", "/api/orders/single").size(), 1u);
        const auto precheck_line = lines.starting("[order] pre-check failed (continuing): ");
        ASSERT_TRUE(precheck_line);
        EXPECT_TRUE(precheck_line->ends_with(" (" + server.base() + precheck + ")")) << *precheck_line;
        EXPECT_FALSE(lines.starting("[order] pre-check response: "));
        expect_read_error(said(broker.cancel_order("P-1001", "5000")),
                          "unknown: IO error: ", "/api/orders/cancel?accountId=P-1001&orderChainId=5000");
        expect_read_error(said(broker.close_position("AAPL-POS-1", "AAPL")),
                          "unknown: IO error: ", "/api/positions/close");
        // The others fail.
        expect_read_error(said(broker.request_order_history(0, 1)),
                          "failed: IO error: ", "/api/orders/historyToOrders?from=0&to=1");
        expect_read_error(said(broker.short_locate_issue("TSLA", 100)),
                          "failed: HTTP error: Short locate issue failed: ",
                          "/api/shortlocate/issue?accountId=P-1001&symbol=TSLA&quantity=100");
        expect_read_error(said(broker.short_locate_accept("77")), "failed: HTTP error: Short locate accept failed: ",
                          "/api/shortlocate/accept?accountId=P-1001&shortLocateOrderId=77");
        expect_read_error(said(broker.short_locate_decline("78")), "failed: HTTP error: Short locate decline failed: ",
                          "/api/shortlocate/decline?accountId=P-1001&locateId=78");
        expect_read_error(said(broker.switch_account("L-2002")),
                          "failed: IO error: ", "/api/accounts/switch?accountId=L-2002");
        EXPECT_EQ(broker.order_account(), std::optional<std::string>("P-1001"));
        // A cut answer says nothing of the session.
        EXPECT_FALSE(broker.session_expired());
    }
}

// An answer that ends where it says it ends is whole, however short: an
// empty 200, a 204, a body that ends as its connection closes.
TEST_F(DxtradeAnswersSession, AnAnswerThatEndsWhereItSaysIsWholeHoweverShort) {
    const char* const paths[] = {"/api/marketdata", "/api/orders/single", "/api/orders/historyToOrders",
                                 "/api/accounts/switch"};
    const std::pair<const char*, json> forms[] = {
        {"an empty 200", {{"answer", answer(200, nullptr, "")}}},
        {"a 204", {{"answer", answer(204, nullptr, "")}}},
        {"a body that ends as its connection closes",
         {{"rawAnswer", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{}"}}},
    };
    for (const auto& [name, form] : forms) {
        SCOPED_TRACE(name);
        json controls = {{"answer", json::object()}, {"rawAnswer", json::object()}};
        for (const auto& [kind, value] : form.items())
            for (const char* path : paths) controls[kind][path] = value;
        server_->control(controls);
        EXPECT_EQ(said(broker_->subscribe_quotes({"MSFT"})), "done");
        EXPECT_EQ(broker_->place_order(kLimitOrder).outcome, SendOutcome::Accepted);
        EXPECT_EQ(said(broker_->request_order_history(0, 1)), "done");
        EXPECT_EQ(said(broker_->switch_account("P-1001")), "done");
    }
}
