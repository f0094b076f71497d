// BrokerError display texts, HttpError construction and event names.

#include <gtest/gtest.h>

#include <string>

#include "model/errors.hpp"
#include "model/events.hpp"

namespace vossmark {
namespace {

// Each factory is paired with the exact text display_broker_error gives for it. Most kinds show a
// fixed prefix, a colon and the message unchanged. live_account_guard instead builds a whole
// sentence. It shows the optional paper flag as None, Some(false) or Some(true), and it always
// asks for allow_live, even when the flag is true.
TEST(BrokerErrorDisplay, EveryVariantHasItsText) {
    const std::pair<BrokerError, const char*> cases[] = {
        {BrokerError::config("No managed accounts returned by TWS"),
         "config error: No managed accounts returned by TWS"},
        {BrokerError::login_failed("bad password"), "login failed: bad password"},
        {BrokerError::http("Short locate not supported"), "HTTP error: Short locate not supported"},
        {BrokerError::websocket("closed"), "WebSocket error: closed"},
        {BrokerError::json("expected value at line 1 column 1"), "JSON error: expected value at line 1 column 1"},
        {BrokerError::io("No such file or directory (os error 2)"), "IO error: No such file or directory (os error 2)"},
        {BrokerError::connection("IBKR client disconnected"), "connection error: IBKR client disconnected"},
        {BrokerError::live_account_guard("unknown", std::nullopt),
         "live account guard: account unknown is not a paper account (paperMoney=None). "
         "Set allow_live = true to trade on live accounts."},
        {BrokerError::live_account_guard("U123", false),
         "live account guard: account U123 is not a paper account (paperMoney=Some(false)). "
         "Set allow_live = true to trade on live accounts."},
        {BrokerError::live_account_guard("U9", true),
         "live account guard: account U9 is not a paper account (paperMoney=Some(true)). "
         "Set allow_live = true to trade on live accounts."},
        // An account id from the server is escaped.
        {BrokerError::live_account_guard("L\n\x1b[2J", false),
         "live account guard: account L\\n\\u{1b}[2J is not a paper account (paperMoney=Some(false)). "
         "Set allow_live = true to trade on live accounts."},
    };
    // Structured bindings over the pair array let each case read as the error next to its expected
    // text.
    for (const auto& [error, text] : cases) EXPECT_EQ(display_broker_error(error), text);
}

// A status failure reads "HTTP <code> from <url>: <body>". An empty body, an absent body and an
// oversized body all leave nothing after the colon. A transport failure keeps its own text as the
// whole message, with no prefix. Both kinds escape control characters and replace invalid bytes.
TEST(HttpErrorFrom, StatusAndTransportFailures) {
    const std::string url = "https://demo.example.com/api/orders/single";
    // This body is one byte over kMaxErrorBodyBytes, so the 502 case expects it dropped entirely
    // rather than cut short.
    const std::string big(kMaxErrorBodyBytes + 1, 'x');
    // This body is exactly kMaxErrorBodyBytes long, and the 503 case keeps it whole, so the bound
    // is inclusive.
    const std::string limit(kMaxErrorBodyBytes, 'y');
    struct Case {
        HttpFailure failure;
        std::string message;
    };
    const Case cases[] = {
        {HttpFailure::status_failure(404, url, "not found"), "HTTP 404 from " + url + ": not found"},
        {HttpFailure::status_failure(500, url, ""), "HTTP 500 from " + url + ": "},
        {HttpFailure::status_failure(400, url, std::nullopt), "HTTP 400 from " + url + ": "},
        {HttpFailure::status_failure(502, url, big), "HTTP 502 from " + url + ": "},
        {HttpFailure::status_failure(503, url, limit), "HTTP 503 from " + url + ": " + limit},
        {HttpFailure::transport("Couldn't resolve host name"), "Couldn't resolve host name"},
        // Server text cannot start a second line or reach the terminal raw.
        {HttpFailure::status_failure(500, url + "?a=\x1b", "oops\n[order] forged\x1b[2J\xff"),
         "HTTP 500 from " + url + "?a=\\u{1b}: oops\\n[order] forged\\u{1b}[2J\xEF\xBF\xBD"},
        {HttpFailure::transport("Weird server reply\r\n\xc2\x9b"), "Weird server reply\\r\\n\\u{9b}"},
    };
    for (const auto& c : cases) {
        BrokerError e = http_error_from(c.failure);
        // Status and transport failures alike come out as the HttpError kind.
        EXPECT_EQ(e.kind, BrokerError::Kind::HttpError);
        // EXPECT_TRUE is used instead of EXPECT_EQ so that a mismatch prints only the first 80
        // characters, not a body of kMaxErrorBodyBytes.
        EXPECT_TRUE(e.message == c.message) << e.message.substr(0, 80);
    }
    // The display text puts "HTTP error: " in front of the message that http_error_from built.
    EXPECT_EQ(display_broker_error(http_error_from(HttpFailure::status_failure(404, url, "not found"))),
              "HTTP error: HTTP 404 from " + url + ": not found");
}

// Each event type maps to a fixed upper-case name that is checked on a default-constructed value.
TEST(BrokerEventName, NamesFollowTheVariants) {
    EXPECT_STREQ(broker_event_name(AccountsEvent{}), "ACCOUNTS");
    EXPECT_STREQ(broker_event_name(AccountSwitchedEvent{}), "ACCOUNT_SWITCHED");
    EXPECT_STREQ(broker_event_name(OrdersEvent{}), "ORDERS");
    EXPECT_STREQ(broker_event_name(ShortLocateDestinationsEvent{}), "SHORT_LOCATE_DESTINATIONS");
    EXPECT_STREQ(broker_event_name(OrderRejectionEvent{}), "ORDER_REJECTION");
    EXPECT_STREQ(broker_event_name(TimeAndSaleUpdateEvent{}), "TIME_AND_SALE_UPDATE");
    EXPECT_STREQ(broker_event_name(UserSettingsEvent{}), "USER_SETTINGS");
    EXPECT_STREQ(broker_event_name(HeartbeatEvent{}), "HEARTBEAT");
}

}  // namespace
}  // namespace vossmark
