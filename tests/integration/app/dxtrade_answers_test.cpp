// What the terminal says when the fake DXtrade server answers as a real one
// may: a switch answered with the text "ok" connects and switches, an order
// answered "Order accepted" is sent, and an order that the server placed but
// answered with a server error is said to be possibly placed, never invited
// again as a plain error.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "dialogs.hpp"
#include "integration/app/connected_app.hpp"

namespace vossmark::tui {
namespace {

using dxtest::FakeServer;
using ui::Key;
using ui::KeyCode;
constexpr ui::KeyModifiers kNone = ui::KeyModifiers::NONE;

class DxtradeAnswers : public ConnectedDxtradeApp {
protected:
    // A fresh fake whose answers the controls set before the connect; the
    // connect selects the paper account P-1001 (an account switch).
    void connect(const nlohmann::json& controls) {
        ASSERT_NO_FATAL_FAILURE(connect_app(controls, "P-1001", /*allow_live=*/false, "P-1001"));
    }

    // Enter in the order dialog with a limit order of AAPL; the dialog's text.
    std::string send_from_dialog() {
        app_.mode = AppMode::OrderEntry;
        app_.order_form.symbol = "AAPL";
        app_.order_form.quantity = "1";
        app_.order_form.price = "100";
        order_dialog().key(app_, KeyCode::named(Key::Enter), kNone);
        return app_.order_form.message;
    }

    bool shows_order(const std::string& id) {
        for (const Order& o : app_.session.broker_state.orders)
            if (o.order_id == id) return true;
        return false;
    }
};

const nlohmann::json kOk = {{"status", 200}, {"contentType", "text/plain"}, {"body", "ok"}};
const std::string kMayHaveBeenPlaced =
    "Error: the order may have been placed \u2014 check the orders table before sending it again (";

TEST_F(DxtradeAnswers, ASwitchAnsweredOkConnectsAndSwitchesAndATextAnswerIsSent) {
    ASSERT_NO_FATAL_FAILURE(connect({{"answer", {{"/api/accounts/switch", kOk}}}}));

    app_.account_index = 0;  // P-1001
    app_.mode = AppMode::SwitchAccount;
    switch_dialog().key(app_, KeyCode::named(Key::Enter), kNone);
    EXPECT_EQ(app_.status_message, "Switching to P-1001");

    server_->control(
        {{"answer",
          {{"/api/orders/single",
            {{"status", 200}, {"contentType", "text/plain; charset=utf-8"}, {"body", "Order accepted"}}}}}});
    EXPECT_EQ(send_from_dialog(), "Sent: Order accepted");
    EXPECT_EQ(app_.status_message, "Sent: Order accepted");
    EXPECT_TRUE(wait_for([&] { return shows_order("5000"); }));
}

TEST_F(DxtradeAnswers, AnOrderPlacedAndAnsweredWithAServerErrorMayHaveBeenPlaced) {
    ASSERT_NO_FATAL_FAILURE(connect(nlohmann::json::object()));
    struct Case {
        int status;
        const char* body;
        std::string id;  // the order the server placed
    };
    const Case cases[] = {{500, R"({"error":"Internal"})", "5000"}, {504, "Gateway Timeout", "5001"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server_->control(
            {{"answer",
              {{"/api/orders/single", {{"status", c.status}, {"contentType", "text/plain"}, {"body", c.body}}}}}});
        const std::string message = send_from_dialog();
        const std::string reason = "HTTP error: HTTP " + std::to_string(c.status) + " from " + server_->base() +
                                   "/api/orders/single: " + c.body;
        EXPECT_EQ(message, kMayHaveBeenPlaced + reason + ")");
        // It was placed: the orders table shows it.
        EXPECT_TRUE(wait_for([&] { return shows_order(c.id); }));
    }
}

}  // namespace
}  // namespace vossmark::tui
