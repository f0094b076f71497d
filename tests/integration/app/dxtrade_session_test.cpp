// What the terminal says of its DXtrade session and quotes when the fake
// server answers as a real one may: an answer of an expired session (401, a
// redirect to the login page, the login page) turns the header's badge to
// SESSION EXPIRED and says how to log in again, a refresh says whether its
// request failed, and a quote subscription the server refuses is said and
// asked for again by r.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "actions.hpp"
#include "debug_log.hpp"
#include "draw.hpp"
#include "integration/app/connected_app.hpp"
#include "selection.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"
#include "ui/buffer.hpp"

namespace vossmark::tui {
namespace {

using nlohmann::json;

const std::string kExpired = "Session expired \u2014 press c to log in again";

class DxtradeSession : public ConnectedDxtradeApp {
protected:
    // A fresh fake and connection (the one before, if any, let go first).
    void connect(const json& controls = json::object()) {
        app_.session = Session{};
        if (reader_.joinable()) reader_.join();
        app_.status_message.clear();
        app_.active_symbol.reset();
        ASSERT_NO_FATAL_FAILURE(connect_app(controls, std::nullopt, /*allow_live=*/false, "P-1001"));
    }

    void press(char32_t c) { dispatch_key(app_, ui::key_char(c)); }

    std::string header() {
        ui::Buffer buf(ui::Rect{0, 0, 140, 30});
        draw(buf, buf.area(), app_);
        return buf.row_text(0);
    }
};

TEST_F(DxtradeSession, AnAnswerOfAnExpiredSessionIsSaidAndCLogsInAgain) {
    const std::string history = "/api/orders/historyToOrders";
    struct Case {
        const char* name;
        json controls;
        std::string why;  // the start of the refresh's failure, after the base URL where it names one
        bool expired;
    };
    const Case cases[] = {
        {"401", {{"refuse", {{history, 401}}}}, "HTTP error: HTTP 401 from {base}" + history, true},
        {"a redirect to the login page",
         {{"redirect", {{history, {{"status", 302}, {"location", "/"}}}}}},
         "HTTP error: Session expired or unexpected answer: HTTP 302 to /",
         true},
        {"the login page",
         {{"loginPageAt", {history}}},
         "HTTP error: Session expired or unexpected answer: HTTP 200, a web page: <!DOCTYPE html>",
         true},
        // A failure of a live session is only the refresh's.
        {"a server error", {{"refuse", {{history, 500}}}}, "HTTP error: HTTP 500 from {base}" + history, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(connect());
        EXPECT_NE(header().find(" CONNECTED "), std::string::npos) << header();
        server_->control(c.controls);
        std::string why = c.why;
        if (auto at = why.find("{base}"); at != std::string::npos) why.replace(at, 6, server_->base());

        press(U'r');
        update_before_drawing(app_);
        const std::string refresh_failed = "Refresh failed: " + why;
        if (c.expired) {
            EXPECT_EQ(app_.status_message.rfind(kExpired + " \u2014 " + refresh_failed, 0), 0u) << app_.status_message;
            EXPECT_NE(header().find(" SESSION EXPIRED "), std::string::npos) << header();
            EXPECT_EQ(header().find("CONNECTED"), std::string::npos) << header();
            // c logs in again: the expired link is let go and a connect starts.
            press(U'c');
            EXPECT_TRUE(app_.session.connecting);
            EXPECT_FALSE(app_.session.link);
            EXPECT_EQ(app_.status_message, "Connecting to dxTrade\u2026");
        } else {
            EXPECT_EQ(app_.status_message.rfind(refresh_failed, 0), 0u) << app_.status_message;
            EXPECT_NE(header().find(" CONNECTED "), std::string::npos) << header();
            server_->control({{"refuse", json::object()}});
            press(U'r');
            EXPECT_EQ(app_.status_message, "Refreshed");
        }
    }
}

TEST_F(DxtradeSession, AnOrderAnsweredWithTheLoginPageKeepsItsOutcomeAndSaysTheSessionExpired) {
    struct Case {
        const char* path;     // answered with the login page
        std::string message;  // the dialog's, or its start
        bool prefixed;        // the status line leads with kExpired before it
    };
    const Case cases[] = {
        {"/api/orders/single",
         "Error: the order may have been placed \u2014 check the orders table before sending it again (", true},
        // Its pre-check so answered: the order is not sent, and the dialog
        // says what to do already.
        {"/api/prospectiveMetrics/orders/single", "Error: Not sent: session expired \u2014 press c to log in again",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_NO_FATAL_FAILURE(connect({{"loginPageAt", {c.path}}}));
        app_.mode = AppMode::OrderEntry;
        app_.order_form.symbol = "AAPL";
        app_.order_form.quantity = "1";
        app_.order_form.price = "100";
        dispatch_key(app_, ui::key_named(ui::Key::Enter));
        EXPECT_EQ(app_.order_form.message.rfind(c.message, 0), 0u) << app_.order_form.message;
        EXPECT_EQ(app_.status_message, (c.prefixed ? kExpired + " \u2014 " : std::string()) + app_.order_form.message);
        EXPECT_NE(header().find(" SESSION EXPIRED "), std::string::npos) << header();
    }
}

TEST_F(DxtradeSession, AFailedQuoteSubscriptionIsSaidAndRSubscribesAgain) {
    const vossmark_test::TempDir dir("debug-log");
    const auto log = dir / "debug.log";
    ASSERT_FALSE(open_debug_log(log.string()));
    struct Case {
        const char* name;
        json controls;
        std::string why;      // the reason, or its start; "{url}" for the subscription's URL
        std::string why_end;  // the reason's end, when `why` is only its start
    };
    const Case cases[] = {
        {"refused",
         {{"refuse", {{"/api/marketdata", 503}}}},
         R"(HTTP error: HTTP 503 from {url}: {"error":"Refused: /api/marketdata"})",
         ""},
        // The head came, the body was cut short: the subscription did not
        // complete.
        {"a body cut short",
         {{"cut", {{"/api/marketdata", "length"}}}},
         "IO error: Transferred a partial file",
         " ({url})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(connect(c.controls));
        const std::string url = server_->base() + "/api/marketdata";
        auto filled = [&](std::string text) {
            if (auto at = text.find("{url}"); at != std::string::npos) text.replace(at, 5, url);
            return text;
        };

        // The position's symbol becomes active and its quotes are asked for.
        select_position_row(app_, 0);
        update_before_drawing(app_);
        ASSERT_EQ(app_.active_symbol, std::optional<std::string>("AAPL"));
        const std::string said = "No quotes for AAPL: " + filled(c.why);
        if (c.why_end.empty()) {
            EXPECT_EQ(app_.status_message, said);
        } else {
            EXPECT_EQ(app_.status_message.rfind(said, 0), 0u) << app_.status_message;
            EXPECT_TRUE(app_.status_message.ends_with(filled(c.why_end))) << app_.status_message;
        }
        EXPECT_NE(vossmark_test::read_text_file(log).find(app_.status_message), std::string::npos)
            << vossmark_test::read_text_file(log);
        EXPECT_EQ(server_->records_of("rest", "/api/marketdata").size(), 1u);

        // r asks again, and the quotes come.
        server_->control({{"refuse", json::object()}, {"cut", json::object()}});
        press(U'r');
        EXPECT_EQ(app_.status_message, "Refreshed");
        EXPECT_EQ(server_->records_of("rest", "/api/marketdata").size(), 2u);
        EXPECT_TRUE(wait_for([&] { return app_.session.broker_state.quotes.count("AAPL") == 1; }));
    }
}

}  // namespace
}  // namespace vossmark::tui
