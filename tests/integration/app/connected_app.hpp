#pragma once
// An App connected to a fresh fake DXtrade server as the screen loop holds a
// connection: the broker and its event stream in the session's link, the
// connect's state on screen. The push reader is waited for at teardown, so
// that no thread still reads the socket when the test binary exits.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <variant>

#include "app.hpp"
#include "dxtrade/connect.hpp"
#include "integration/dxtrade/fake_server.hpp"
#include "screen_loop.hpp"

namespace vossmark::tui {

class ConnectedDxtradeApp : public ::testing::Test {
protected:
    // Starts a fake whose controls are set before the connect, connects with
    // the App's running configuration (config_for the fake, then `adjust`)
    // and waits until the session shows `account` as current.
    void connect_app(const nlohmann::json& controls, const std::optional<std::string>& configured_account,
                     bool allow_live, const std::string& account,
                     const std::function<void(Config&)>& adjust = nullptr) {
        server_ = std::make_unique<dxtest::FakeServer>(std::vector<std::string>{});
        if (!controls.empty()) server_->control(controls);
        app_.running_config = dxtest::config_for(server_->base(), configured_account, allow_live);
        if (adjust) adjust(app_.running_config);
        auto result = dxtrade::connect_dxtrade(app_.running_config, dxtest::fast_options());
        ASSERT_TRUE(std::holds_alternative<Connected>(result)) << display_broker_error(std::get<BrokerError>(result));
        auto connected = std::move(std::get<Connected>(result));
        app_.session.broker_state = std::move(connected.state);
        auto stream = start_event_stream(std::move(connected.starter));
        ASSERT_TRUE(stream);
        reader_ = std::move(stream->thread);
        app_.session.link = Link{.broker = connected.broker, .events = std::move(stream->events)};
        ASSERT_TRUE(wait_for([&] { return app_.session.broker_state.current_account_id() == account; }));
    }

    // The reader ends within its read timeout once the receiver is gone.
    void TearDown() override {
        app_.session.link.reset();
        if (reader_.joinable()) reader_.join();
    }

    // Applies the pushed events until the condition holds (up to 10 s).
    bool wait_for(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            drain_events(app_);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::unique_ptr<dxtest::FakeServer> server_;
    App app_;
    std::thread reader_;
};

}  // namespace vossmark::tui
