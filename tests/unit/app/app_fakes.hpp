#pragma once
// Test doubles for the application's tests: a Broker that records every call
// and answers from preset results, an App builder, key helpers, a fake order
// logger, a refusing credential store and a temporary directory with
// environment overrides.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "credentials/credentials.hpp"
#include "model/broker.hpp"
#include "model/channel.hpp"
#include "request_runner.hpp"
#include "services.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"
#include "ui/keys.hpp"

namespace vossmark::tui::testing {

class FakeBroker : public Broker {
public:
    // Every call by name, in order ("place_order", "disconnect", ...).
    std::vector<std::string> calls;
    std::vector<OrderRequest> placed;
    std::vector<std::pair<std::string, std::string>> cancels;  // account id, order id
    std::vector<std::pair<std::string, std::string>> closes;   // position code, symbol
    std::vector<std::vector<std::string>> subscriptions;
    std::vector<std::string> switches;
    std::vector<std::pair<std::int64_t, std::int64_t>> history_requests;

    SendResult place_result = SendResult::accepted("ok");
    SendResult cancel_result = SendResult::accepted("cancelled");
    SendResult close_result = SendResult::accepted("closed");
    BrokerResult<void> switch_result;
    BrokerResult<void> subscribe_result;
    BrokerResult<void> history_result;
    BrokerResult<std::vector<Position>> positions_result = std::vector<Position>{};
    BrokerResult<std::vector<Order>> orders_result = std::vector<Order>{};
    std::string name = "fake";
    std::string warning;   // what link_warning answers
    bool expired = false;  // what session_expired answers
    bool quotes = true;    // what gives_quotes answers
    // What order_account answers (none: the fake names no account of its own).
    std::optional<std::string> named_account;
    bool lists = true;  // false: a back end whose get_positions/get_orders cannot list
    // Called at the start of every call with its name, as the call begins
    // (what the screen shows then, keys typed while it runs).
    std::function<void(const std::string&)> on_call;
    // Every call made on the screen thread must come from the request runner
    // (run_request): when set, a call made outside it fails the test that
    // made it.
    bool only_through_runner = false;
    // The sending end of the event stream of the App connected_app builds.
    Sender<BrokerEvent> events;

    SendResult place_order(const OrderRequest& request) override {
        record("place_order");
        placed.push_back(request);
        return place_result;
    }
    SendResult cancel_order(const std::string& account_id, const std::string& order_id) override {
        record("cancel_order");
        cancels.emplace_back(account_id, order_id);
        return cancel_result;
    }
    SendResult close_position(const std::string& code, const std::string& symbol) override {
        record("close_position");
        closes.emplace_back(code, symbol);
        return close_result;
    }
    BrokerResult<std::vector<SymbolMatch>> search_symbols(const std::string&) override {
        record("search_symbols");
        return std::vector<SymbolMatch>{};
    }
    BrokerResult<Instrument> get_instrument(const std::string&) override {
        record("get_instrument");
        return Instrument{};
    }
    BrokerResult<void> switch_account(const std::string& account_id) override {
        record("switch_account");
        switches.push_back(account_id);
        return switch_result;
    }
    BrokerResult<void> subscribe_quotes(const std::vector<std::string>& symbols) override {
        record("subscribe_quotes");
        subscriptions.push_back(symbols);
        return subscribe_result;
    }
    BrokerResult<void> subscribe_depth(const std::vector<std::string>&, const std::vector<std::string>&) override {
        record("subscribe_depth");
        return {};
    }
    BrokerResult<void> subscribe_time_and_sales(const std::vector<std::string>&,
                                                const std::vector<std::string>&) override {
        record("subscribe_time_and_sales");
        return {};
    }
    BrokerResult<std::vector<Position>> get_positions() override {
        record("get_positions");
        return positions_result;
    }
    BrokerResult<std::vector<Order>> get_orders() override {
        record("get_orders");
        return orders_result;
    }
    bool lists_positions_and_orders() const override { return lists; }
    std::string broker_name() const override {
        const_cast<FakeBroker*>(this)->record("broker_name", /*call=*/false);
        return name;
    }
    BrokerResult<void> request_order_history(std::int64_t from, std::int64_t to) override {
        record("request_order_history");
        history_requests.emplace_back(from, to);
        return history_result;
    }
    BrokerResult<void> short_locate_issue(const std::string&, std::int64_t) override { return {}; }
    BrokerResult<void> short_locate_accept(const std::string&) override { return {}; }
    BrokerResult<void> short_locate_decline(const std::string&) override { return {}; }
    void disconnect() override { record("disconnect"); }
    std::string link_warning() const override { return warning; }
    bool session_expired() const override { return expired; }
    bool gives_quotes() const override { return quotes; }
    std::optional<std::string> order_account() const override { return named_account; }

    std::vector<std::string> calls_snapshot() const {
        std::lock_guard lock(mu_);
        return calls;
    }

private:
    // `call`: a request of the broker (not a read of what it reports of itself).
    void record(const char* what, bool call = true) {
        if (call && only_through_runner && !request_running())
            ADD_FAILURE() << what << " called outside the request runner (run_request)";
        {
            std::lock_guard lock(mu_);
            calls.emplace_back(what);
        }
        if (on_call) on_call(what);
    }
    mutable std::mutex mu_;
};

inline ui::KeyCode ch(char32_t c) { return ui::KeyCode::character(c); }
inline ui::KeyCode named(ui::Key k) { return ui::KeyCode::named(k); }
inline constexpr ui::KeyModifiers kNone = ui::KeyModifiers::NONE;

inline Order make_order(std::string id, std::string symbol, std::optional<std::string> status = std::nullopt,
                        std::string time = "2026-01-01T10:00:00") {
    Order o;
    o.order_id = id;
    o.order_chain_id = id;
    o.instrument = std::move(symbol);
    o.status = std::move(status);
    o.transaction_time = std::move(time);
    return o;
}

inline Position make_position(std::optional<std::string> symbol, std::optional<double> quantity = 10,
                              std::optional<std::string> uid = std::nullopt) {
    Position p;
    p.symbol = std::move(symbol);
    p.quantity = quantity;
    p.uid = std::move(uid);
    return p;
}

inline Quote make_quote(std::string symbol, std::optional<double> bid, std::optional<double> ask,
                        std::optional<double> last) {
    Quote q;
    q.symbol = std::move(symbol);
    q.bid = bid;
    q.ask = ask;
    q.last = last;
    return q;
}

inline Account make_account(std::string id, std::optional<bool> paper) {
    Account a;
    a.id = std::move(id);
    a.paper_money = paper;
    return a;
}

// An App holding the fake broker as its connected broker, showing one paper
// account ("ACC") as current, so that orders, cancels and closes may go out.
inline App connected_app(const std::shared_ptr<FakeBroker>& broker) {
    App app;
    auto [tx, rx] = make_channel<BrokerEvent>();
    broker->events = std::move(tx);
    app.session.link = Link{.broker = broker, .events = std::move(rx), .broker_name = "fake"};
    app.session.broker_state.accounts = {make_account("ACC", true)};
    app.session.broker_state.current_account = app.session.broker_state.accounts[0];
    return app;
}

using vossmark_test::TempDir;

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A credential store that finds no entry and refuses every write.
class RefusingStore : public CredentialStore {
public:
    CredentialResult<std::string> get(std::string_view, std::string_view) override {
        return unexpected(CredentialError::no_entry());
    }
    CredentialResult<void> set(std::string_view, std::string_view, std::string_view) override {
        return unexpected(CredentialError::platform_failure("locked"));
    }
};

// A credential store that cannot be reached at all (no session bus).
class UnreachableStore : public CredentialStore {
public:
    CredentialResult<std::string> get(std::string_view, std::string_view) override {
        return unexpected(CredentialError::no_store("Cannot autolaunch D-Bus without X11 $DISPLAY"));
    }
    CredentialResult<void> set(std::string_view, std::string_view, std::string_view) override {
        return unexpected(CredentialError::no_store("Cannot autolaunch D-Bus without X11 $DISPLAY"));
    }
};

inline std::string read_file(const std::filesystem::path& path) { return vossmark_test::read_text_file(path); }

}  // namespace vossmark::tui::testing
