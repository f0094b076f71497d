// What became of a DXtrade order, cancel or close, from the answer to its
// request: the one table of answers to outcomes, and the id a placed order's
// answer names.

#include <gtest/gtest.h>

#include "dxtrade/client.hpp"

using namespace vossmark;
using namespace vossmark::dxtrade;

namespace {

HttpResult answered(int status, std::string body, HeaderList headers = {}) {
    HttpResponse r;
    r.status = status;
    r.url = "https://h/api/orders/single";
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

HttpResult cut_off() {
    HttpResponse r;
    r.status = 200;
    r.url = "https://h/api/orders/single";
    r.body_error = "Transferred a partial file (https://h/api/orders/single)";
    return r;
}

HttpResult status_failure(int status, std::string body) {
    return unexpected(HttpFailure::status_failure(status, "https://h/api/orders/single", std::move(body)));
}

}  // namespace

TEST(DxtradeSendResult, EveryAnswerHasOneOutcome) {
    const HeaderList text = {{"Content-Type", "text/plain"}};
    const HeaderList html = {{"Content-Type", "text/html"}};
    const HeaderList json = {{"Content-Type", "application/json"}};
    struct Case {
        const char* name;
        HttpResult answer;
        SendResult result;
    };
    const Case cases[] = {
        // Answered below 400: the answer, whatever it holds.
        {"200 ok", answered(200, "ok", text), SendResult::accepted("ok")},
        {"200 empty", answered(200, ""), SendResult::accepted("")},
        {"204", answered(204, ""), SendResult::accepted("")},
        {"200 JSON", answered(200, R"({"status":"OK"})"), SendResult::accepted(R"({"status":"OK"})")},
        {"200 JSON with a zero error code", answered(200, R"({"orderId":"77","errorCode":0})"),
         SendResult::accepted(R"({"orderId":"77","errorCode":0})")},
        // The server's error form: refused.
        {"200 JSON error form", answered(200, R"({"errorCode":"E1","description":"Market closed"})"),
         SendResult::refused("refused: Market closed")},
        {"200 success false", answered(200, R"({"success":false})"),
         SendResult::refused(R"(refused: {"success":false})")},
        // Error statuses: a refusal, or (5xx) work that may have been done.
        {"400", status_failure(400, "bad"),
         SendResult::refused("HTTP error: HTTP 400 from https://h/api/orders/single: bad")},
        {"404", status_failure(404, ""),
         SendResult::refused("HTTP error: HTTP 404 from https://h/api/orders/single: ")},
        {"500", status_failure(500, "oops"),
         SendResult::unknown("HTTP error: HTTP 500 from https://h/api/orders/single: oops")},
        {"504", status_failure(504, "<html>Gateway Timeout</html>"),
         SendResult::unknown("HTTP error: HTTP 504 from https://h/api/orders/single: <html>Gateway Timeout</html>")},
        // Answered, and what it said was lost.
        {"body cut", cut_off(),
         SendResult::unknown("IO error: Transferred a partial file (https://h/api/orders/single)")},
        // No answer: never sent, or sent and not answered.
        {"not sent", unexpected(HttpFailure::not_sent("Couldn't connect to server (https://h/api/orders/single)")),
         SendResult::not_sent("HTTP error: Couldn't connect to server (https://h/api/orders/single)")},
        {"after sending", unexpected(HttpFailure::transport("Timeout was reached (https://h/api/orders/single)")),
         SendResult::unknown("HTTP error: Timeout was reached (https://h/api/orders/single)")},
        // A dead session: the server may or may not have acted before it died.
        {"302 unfollowed (send)",
         unexpected(HttpFailure::transport("Session expired or unexpected answer: HTTP 302 to /")),
         SendResult::unknown("HTTP error: Session expired or unexpected answer: HTTP 302 to /")},
        {"302 unfollowed (answer)", answered(302, "", {{"Location", "/login"}}),
         SendResult::unknown("HTTP error: Session expired or unexpected answer: HTTP 302 to /login")},
        {"HTML 200", answered(200, "<!DOCTYPE html><title>Sign in</title>", html),
         SendResult::unknown("HTTP error: Session expired or unexpected answer: HTTP 200, a web page: <!DOCTYPE "
                             "html><title>Sign in</title>")},
        // The body says what it is, whatever its type: JSON is the answer, a
        // page is a dead session.
        {"JSON holding a < sent as a page", answered(200, R"({"status":"OK","note":"qty < 10"})", html),
         SendResult::accepted(R"({"status":"OK","note":"qty < 10"})")},
        {"a JSON refusal holding a < sent as a page",
         answered(200, R"({"errorCode":"E1","description":"Limit < bid"})", html),
         SendResult::refused("refused: Limit < bid")},
        {"the login page after a line of text sent as JSON",
         answered(200, "Session timed out\n<!DOCTYPE html><title>Sign in</title>", json),
         SendResult::unknown("HTTP error: Session expired or unexpected answer: HTTP 200, a web page: Session timed "
                             "out\\n<!DOCTYPE html><title>Sign in</title>")},
        // A refusal whose text holds an escape of a lone surrogate.
        {"a JSON refusal with a lone surrogate", answered(200, R"({"errorCode":"E2","message":"bad \ud800 price"})"),
         SendResult::refused("refused: bad \uFFFD price")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send_result_of(c.answer, /*places_order=*/false), c.result) << c.name;
        // An order's outcome is the same; only an accepted one may carry an id.
        EXPECT_EQ(send_result_of(c.answer, /*places_order=*/true).outcome, c.result.outcome) << c.name;
    }
}

TEST(DxtradeSendResult, APlacedOrderCarriesTheIdItsAnswerNames) {
    struct Case {
        std::string body;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {R"({"orderId":"5000","requestId":"gwt-uid-1-x"})", "5000"},
        {R"({"orderId":5001})", "5001"},
        {R"({"orderId":""})", std::nullopt},
        {R"({"orderId":5.5})", std::nullopt},
        {R"({"orderId":null})", std::nullopt},
        {R"({"order":{"orderId":"7"}})", std::nullopt},
        {R"(["5000"])", std::nullopt},
        {"Order 5002 submitted", std::nullopt},
        {"ok", std::nullopt},
        {"", std::nullopt},
        {std::string(600, '[') + std::string(600, ']'), std::nullopt},  // too deep to read
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer_order_id(c.body), c.id) << c.body;
        EXPECT_EQ(send_result_of(answered(200, c.body), /*places_order=*/true), SendResult::accepted(c.body, c.id))
            << c.body;
    }
    // A cancel's or a close's answer names no order.
    EXPECT_EQ(send_result_of(answered(200, R"({"orderId":"5000"})"), /*places_order=*/false).order_id, std::nullopt);
}

TEST(DxtradeSendResult, APrecheckStopsItsOrderOnlyWhenUnansweredInTimeOrOfADeadSession) {
    const std::string late = "Not sent: the order pre-check did not answer within 5 s";
    const std::string expired = "Not sent: session expired \u2014 press c to log in again";
    HttpFailure timed_out = HttpFailure::transport("Timeout was reached (https://h/p)");
    timed_out.timed_out = true;
    HttpResponse dripped = *cut_off();
    dripped.timed_out = true;
    struct Case {
        const char* name;
        HttpResult precheck;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"no answer in time", unexpected(timed_out), late},
        {"a body still arriving", dripped, late},
        {"a redirect not followed", answered(302, "", {{"Location", "/"}}), expired},
        {"the login page", answered(200, "<!DOCTYPE html><title>Sign in</title>"), expired},
        {"401", answered(401, ""), expired},
        // Anything else: the order goes, as it always did.
        {"an answer", answered(200, R"({"resultingBP":1})"), std::nullopt},
        {"an answer holding a < sent as a page",
         answered(200, R"({"resultingBP":1,"note":"a < b"})", {{"Content-Type", "text/html"}}), std::nullopt},
        {"a refusal", answered(403, "no"), std::nullopt},
        {"a server error page", answered(500, "<html>oops</html>"), std::nullopt},
        {"a body cut off", cut_off(), std::nullopt},
        {"the connection dropped", unexpected(HttpFailure::transport("Empty reply from server")), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(precheck_refusal(c.precheck, kPrecheckBound), c.refusal) << c.name;
    EXPECT_EQ(precheck_refusal(unexpected(timed_out), std::chrono::milliseconds(1500)),
              "Not sent: the order pre-check did not answer within 1.5 s");
}
