// The whole DXtrade connect against the fake server: login, push channel and
// its synchronisation, account switch with drain and a second channel, the
// live-account guard, the default stock route, and the bounds on silent
// servers.

#include <gtest/gtest.h>

#include <chrono>
#include <variant>

#include "credentials/credentials.hpp"
#include "diagnostics/diag.hpp"
#include "dxtrade/client.hpp"
#include "dxtrade/connect.hpp"
#include "fake_server.hpp"
#include "support/diag_capture.hpp"
#include "support/ends_within.hpp"
#include "text/text.hpp"

using namespace vossmark;
using namespace vossmark::dxtrade;
using dxtest::FakeServer;
using vossmark_test::DiagCapture;

namespace vossmark {
// Failures show their display text.
static void PrintTo(const BrokerError& error, std::ostream* os) { *os << display_broker_error(error); }
}  // namespace vossmark

namespace {

Connected expect_connected(ConnectResult result) {
    if (auto* err = std::get_if<BrokerError>(&result)) {
        ADD_FAILURE() << "connect failed: " << display_broker_error(*err);
        return {};
    }
    return std::move(std::get<Connected>(result));
}

BrokerError expect_failed(ConnectResult result) {
    if (auto* err = std::get_if<BrokerError>(&result)) return *err;
    ADD_FAILURE() << "connect succeeded unexpectedly";
    return {};
}

}  // namespace

TEST(DxtradeConnect, FullConnectOverHttpsAndWssWithoutConfiguredAccount) {
    DiagCapture diags;
    FakeServer server({}, /*tls=*/true);
    // Trailing slashes are removed from the base.
    auto connected = expect_connected(
        connect_dxtrade(dxtest::config_for(server.base() + "//"), dxtest::fast_options()));
    ASSERT_TRUE(connected.broker);

    EXPECT_EQ(connected.state.status, "Connected");
    ASSERT_TRUE(connected.state.current_account);
    EXPECT_EQ(connected.state.current_account->id, "P-1001");
    EXPECT_EQ(connected.state.accounts.size(), 2u);
    EXPECT_EQ(connected.state.positions.size(), 1u);
    EXPECT_EQ(connected.state.instruments.size(), 4u);
    EXPECT_EQ(connected.state.short_locate_destinations, (std::vector<std::string>{"LOCA", "LOCB"}));

    auto* client = dynamic_cast<DxTradeClient*>(connected.broker.get());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->base_url(), server.base());
    EXPECT_EQ(client->tracking_id().size(), 36u);
    EXPECT_FALSE(client->csrf_token().empty());
    EXPECT_EQ(client->order_route(), std::optional<std::string>("PAPER_ROUTE"));
    EXPECT_EQ(client->current_account(), std::optional<std::string>("P-1001"));
    EXPECT_EQ(client->broker_name(), "dxtrade");

    // The page, then the login carrying the page's cookie, then the switch for
    // the same account on the one push channel (no second channel).
    auto page = server.records_of("page");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]["url"], "/");
    auto login = server.records_of("login");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_NE(login[0]["headers"]["cookie"].get<std::string>().find("DXPRE="), std::string::npos);
    EXPECT_EQ(login[0]["body"], R"({"password":"secret","username":"trader"})");
    auto switches = server.records_of("rest", "/api/accounts/switch");
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0]["query"]["accountId"], "P-1001");
    EXPECT_TRUE(switches[0]["accepted"].get<bool>());
    EXPECT_EQ(server.records_of("ws-open").size(), 1u);

    // The push channel's handshake: fixed query, session cookie, Origin = base.
    auto opened = server.records_of("ws-open");
    EXPECT_EQ(opened[0]["url"],
              "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
              "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
              "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new"
              "&guest-mode=false");
    EXPECT_EQ(opened[0]["headers"]["origin"], server.base());
    EXPECT_EQ(opened[0]["headers"]["host"], "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_NE(opened[0]["headers"]["cookie"].get<std::string>().find("SESSION="), std::string::npos);

    // No stock route among the user settings: written over the push channel.
    auto ws_messages = server.records_of("ws-message");
    ASSERT_EQ(ws_messages.size(), 1u);
    EXPECT_EQ(
        ws_messages[0]["data"],
        R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_P-1001 STOCK":"PAPER_ROUTE"}},"type":"SAVE_USER_SETTINGS"})");
    EXPECT_TRUE(server.records_of("rest", "/api/users/settings").empty());

    EXPECT_TRUE(
        diags.has_prefix("[connect] Account switch: target=P-1001, current=Some(\"P-1001\"), needs_new_ws=false"));
    EXPECT_TRUE(diags.has_prefix("[connect] Final short locate: 2 destinations, 1 requests"));
}

TEST(DxtradeConnect, SwitchToAnotherAccountOpensSecondChannelAndKeepsShortLocates) {
    DiagCapture diags;
    FakeServer server({}, /*tls=*/true);
    auto connected = expect_connected(
        connect_dxtrade(dxtest::config_for(server.base(), "L-2002", /*allow_live=*/true), dxtest::fast_options()));
    ASSERT_TRUE(connected.broker);
    ASSERT_TRUE(connected.state.current_account);
    EXPECT_EQ(connected.state.current_account->id, "L-2002");
    // The second channel sends no short-locate data: the first channel's stays.
    EXPECT_EQ(connected.state.short_locate_destinations, (std::vector<std::string>{"LOCA", "LOCB"}));
    EXPECT_EQ(connected.state.short_locates.size(), 1u);

    auto opened = server.records_of("ws-open");
    ASSERT_EQ(opened.size(), 2u);
    // The second handshake carries the cookie the switch answer set.
    EXPECT_NE(opened[1]["headers"]["cookie"].get<std::string>().find("ACCT=L-2002"), std::string::npos);
    EXPECT_EQ(opened[1]["account"], "L-2002");

    auto* client = dynamic_cast<DxTradeClient*>(connected.broker.get());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->current_account(), std::optional<std::string>("L-2002"));
    EXPECT_EQ(client->order_route(), std::optional<std::string>("LIVE_ROUTE"));
    EXPECT_EQ(client->tracking_id().size(), 36u);
    EXPECT_EQ(client->cookies().count("ACCT"), 1u);
    EXPECT_TRUE(
        diags.has_prefix("[connect] Account switch: target=L-2002, current=Some(\"P-1001\"), needs_new_ws=true"));
    EXPECT_TRUE(diags.has_prefix("[connect] Saved 2 destinations and 1 locates before new WS"));
    EXPECT_TRUE(diags.has_prefix("[connect] New WS handshake: 0 destinations, 0 requests"));
    EXPECT_TRUE(diags.has_prefix("[connect] Final short locate: 2 destinations, 1 requests"));
}

// The state keeps only the last ORDERS list; the result also carries every
// ORDERS message the connect applied, in arrival order: one with a single new
// order after the snapshot, or after the switch, does not hide working order
// 501. A push channel the connect closed for another account gives none.
TEST(DxtradeConnect, EveryOrdersMessageOfTheConnectComesWithTheResult) {
    const auto order = [](int id, const char* symbol) {
        return nlohmann::json{{"orderId", id},        {"orderChainId", id},  {"version", 1},
                              {"instrument", symbol}, {"status", "WORKING"}, {"side", "BUY"},
                              {"type", "LIMIT"},      {"quantity", 1},       {"limitPrice", 100}};
    };
    // "account: ids" per ORDERS event of the result.
    const auto events = [](const Connected& connected) {
        std::vector<std::string> out;
        for (const OrdersEvent& e : connected.orders) {
            std::string text = e.account_id + ":";
            for (const Order& o : e.orders) text += " " + o.order_id.value_or("?");
            out.push_back(text);
        }
        return out;
    };
    struct Case {
        const char* name;
        const char* control;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // The snapshot's list, the new order, then the switch's list again.
        {"after the snapshot", "ordersAfterSnapshot", {"P-1001: 501", "P-1001: 502", "P-1001: 501"}},
        // The snapshot's list, the switch's list, then the new order.
        {"after the switch", "ordersAfterSwitch", {"P-1001: 501", "P-1001: 501", "P-1001: 502"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server({});
        server.control({{"bookOrders", {{"P-1001", {order(501, "AAPL")}}}}, {c.control, {order(502, "MSFT")}}});
        auto connected = expect_connected(connect_dxtrade(dxtest::config_for(server.base()), dxtest::fast_options()));
        ASSERT_TRUE(connected.broker);
        EXPECT_EQ(events(connected), c.expected);
    }

    // A switch to another account: only the second channel's messages.
    FakeServer server({});
    server.control({{"bookOrders", {{"P-1001", {order(501, "AAPL")}}, {"L-2002", {order(801, "SPY")}}}}});
    auto connected = expect_connected(
        connect_dxtrade(dxtest::config_for(server.base(), "L-2002", /*allow_live=*/true), dxtest::fast_options()));
    ASSERT_TRUE(connected.broker);
    EXPECT_EQ(events(connected), (std::vector<std::string>{"L-2002: 801"}));
}

TEST(DxtradeConnect, LiveAccountGuard) {
    {
        FakeServer server({});
        auto err = expect_failed(connect_dxtrade(dxtest::config_for(server.base(), "L-2002"), dxtest::fast_options()));
        EXPECT_EQ(err.kind, BrokerError::Kind::LiveAccountGuard);
        EXPECT_EQ(err.account, "L-2002");
        EXPECT_EQ(err.paper_money, std::optional<bool>(false));
    }
    {
        // No configured account and no current account: no switch, guard "unknown".
        DiagCapture diags;
        FakeServer server({"--mode", "no-current"});
        auto err = expect_failed(connect_dxtrade(dxtest::config_for(server.base()), dxtest::fast_options()));
        EXPECT_EQ(err, BrokerError::live_account_guard("unknown", std::nullopt));
        EXPECT_TRUE(server.records_of("rest", "/api/accounts/switch").empty());
        EXPECT_FALSE(diags.has_prefix("[connect] Account switch"));
    }
}

TEST(DxtradeConnect, AnAccountSwitchThatFailsEndsTheConnectNamingTheAccount) {
    struct Case {
        nlohmann::json controls;
        std::string account;
        std::string message;  // the start of the error's message ("{base}" stands for the base)
    };
    const Case cases[] = {
        // Refused: the server's answer is named.
        {{{"refuse", {{"/api/accounts/switch", 403}}}},
         "L-2002",
         "Account switch to L-2002 failed: HTTP 403 from {base}/api/accounts/switch?accountId=L-2002: "
         "{\"error\":\"Refused: /api/accounts/switch\"}"},
        // The server never answers.
        {{{"drop", {"/api/accounts/switch"}}}, "L-2002", "Account switch to L-2002 failed: "},
        // Answered 200, refused in the body.
        {{{"switchErrorBody", true}},
         "L-2002",
         "Account switch to L-2002 failed: switch to L-2002 refused: Account switch is not permitted now"},
        // A CSRF token that would forge a header: the switch is never sent.
        {{{"csrfToken", "tok\r\nX-Injected: 1"}},
         "P-1001",
         "Account switch to P-1001 failed: request not sent: the value of header X-CSRF-Token holds a CR, LF or NUL"},
    };
    for (const auto& c : cases) {
        FakeServer server({});
        server.control(c.controls);
        auto err = expect_failed(connect_dxtrade(dxtest::config_for(server.base(), c.account), dxtest::fast_options()));
        const std::string message = replace_all(c.message, "{base}", server.base());
        EXPECT_EQ(err.kind, BrokerError::Kind::HttpError) << message;
        EXPECT_EQ(err.message.substr(0, message.size()), message);
        // No second push channel, and no injected header reached the server.
        EXPECT_EQ(server.records_of("ws-open").size(), 1u) << message;
        for (const auto& r : server.records_of("rest")) EXPECT_FALSE(r["headers"].contains("x-injected"));
    }
}

TEST(DxtradeConnect, AccountTextIsEscapedInLinesAndErrors) {
    DiagCapture diags;
    FakeServer server({});
    // The server echoes the unknown account in its refusal.
    auto err = expect_failed(
        connect_dxtrade(dxtest::config_for(server.base(), "NOPE\n[connect] forged\x1b[2J"), dxtest::fast_options()));
    EXPECT_EQ(err.message.rfind("Account switch to NOPE\\n[connect] forged\\u{1b}[2J failed: HTTP 500 from ", 0), 0u)
        << err.message;
    EXPECT_EQ(err.message.find_first_of("\n\x1b"), std::string::npos) << err.message;
    EXPECT_TRUE(
        diags.has_prefix("[connect] Account switch: target=NOPE\\n[connect] forged\\u{1b}[2J, "
                         "current=Some(\"P-1001\"), needs_new_ws=true"));
    EXPECT_FALSE(diags.has_prefix("[connect] forged"));
    for (const auto& line : diags.lines()) EXPECT_EQ(line.find_first_of("\n\x1b"), std::string::npos) << line;
}

TEST(DxtradeConnect, TheLiveAccountGuardLooksAtTheAccountOrdersWillName) {
    struct Case {
        nlohmann::json controls;
        std::string account;
        bool allow_live;
        std::optional<BrokerError> error;
    };
    const Case cases[] = {
        // The switch is accepted but the push channel never confirms it: the
        // paper account stays current there, yet orders name the live one.
        {{{"ignoreSwitch", true}}, "L-2002", false, BrokerError::live_account_guard("L-2002", false)},
        {{{"ignoreSwitch", true}}, "L-2002", true, std::nullopt},
        // An account without a paperMoney flag counts as live.
        {{{"unflaggedAccount", true}}, "U-3003", false, BrokerError::live_account_guard("U-3003", std::nullopt)},
        {{{"unflaggedAccount", true}, {"ignoreSwitch", true}},
         "U-3003",
         false,
         BrokerError::live_account_guard("U-3003", std::nullopt)},
        {{{"unflaggedAccount", true}}, "U-3003", true, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeServer server({});
        server.control(c.controls);
        auto result = connect_dxtrade(dxtest::config_for(server.base(), c.account, c.allow_live),
                                      dxtest::fast_options());
        if (c.error) {
            EXPECT_EQ(expect_failed(std::move(result)), *c.error) << c.controls.dump();
            continue;
        }
        auto connected = expect_connected(std::move(result));
        auto* client = dynamic_cast<DxTradeClient*>(connected.broker.get());
        ASSERT_NE(client, nullptr) << c.controls.dump();
        EXPECT_EQ(client->current_account(), std::optional<std::string>(c.account));
    }
}

TEST(DxtradeConnect, LoginFailures) {
    FakeServer server({});
    auto wrong = expect_failed(
        connect_dxtrade(dxtest::config_for(server.base()), dxtest::fast_options("trader", "nope")));
    EXPECT_EQ(wrong.kind, BrokerError::Kind::LoginFailed);
    EXPECT_EQ(wrong.message.rfind("Login failed: {\n  \"loginInfoTO\": {", 0), 0u) << wrong.message;

    auto options = dxtest::fast_options();
    options.credentials = []() -> BrokerResult<Credentials> {
        return unexpected(
            BrokerError::config("Failed to load username from keyring: No matching entry found in secure storage"));
    };
    auto no_creds = expect_failed(connect_dxtrade(dxtest::config_for(server.base()), options));
    EXPECT_EQ(no_creds.kind, BrokerError::Kind::ConfigError);
    // Nothing was sent before the credentials were known.
    EXPECT_EQ(server.records_of("page").size(), 1u);
}

TEST(DxtradeConnect, UnreadableAndHostileLoginAnswers) {
    FakeServer server({});
    auto creds = []() -> BrokerResult<Credentials> { return Credentials{"trader", "secret"}; };
    // The login page's body is cut off: IoError.
    auto page = dxtrade_login(server.base() + "/__test/broken/x", creds, HttpAgentOptions{});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind, BrokerError::Kind::IoError);
    EXPECT_TRUE(server.records_of("login").empty());
    // A login answer nested 100000 levels deep is refused as unreadable JSON
    // instead of being written out level by level into the failure text.
    auto deep = dxtrade_login(server.base() + "/__test/deep/x", creds, HttpAgentOptions{});
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), BrokerError::io("Failed to read JSON: recursion limit exceeded"));
}

TEST(DxtradeConnect, ServerClosingMidSynchronisationFallsBackToRestForTheRoute) {
    DiagCapture diags;
    FakeServer server({"--mode", "close-mid-sync", "--no-routes"});
    auto start = std::chrono::steady_clock::now();
    auto connected = expect_connected(connect_dxtrade(dxtest::config_for(server.base()), dxtest::fast_options()));
    ASSERT_TRUE(connected.broker);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_TRUE(connected.state.current_account);
    EXPECT_EQ(connected.state.current_account->id, "P-1001");
    EXPECT_TRUE(connected.state.positions.empty());

    // The push channel is gone: the settings write falls back to REST with "SMART".
    auto puts = server.records_of("rest", "/api/users/settings");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["method"], "PUT");
    EXPECT_EQ(puts[0]["body"], R"({"settings":{"DEFAULT_ORDER_ROUTE_P-1001 STOCK":"SMART"}})");
    EXPECT_TRUE(puts[0]["accepted"].get<bool>());
    auto* client = dynamic_cast<DxTradeClient*>(connected.broker.get());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->order_route(), std::optional<std::string>("SMART"));
    EXPECT_FALSE(diags.has_prefix("[connect] WARNING"));

    // The reader of a closed channel ends at once: the stream disconnects.
    auto stream = start_event_stream(std::move(connected.starter));
    ASSERT_TRUE(stream);
    auto got = stream->events.recv_for(std::chrono::seconds(3));
    EXPECT_EQ(got.status, RecvStatus::Disconnected);
    stream->thread.join();
}

// A connect that waited on a silent server fails the test within seconds
// (the server is then stopped, which ends the wait).
TEST(DxtradeConnect, SilentServersAreBounded) {
    const auto connect_within_seconds = [](FakeServer& server, const ConnectOptions& options) {
        return vossmark_test::ends_within(
            std::chrono::seconds(10), [&] { return connect_dxtrade(dxtest::config_for(server.base()), options); },
            [&] { server.stop(); });
    };
    {
        // Accepts and never answers the login page.
        FakeServer server({"--mode", "never-answer"});
        auto options = dxtest::fast_options();
        options.http.exchange_timeout = std::chrono::milliseconds(800);
        auto start = std::chrono::steady_clock::now();
        auto err = expect_failed(connect_within_seconds(server, options));
        EXPECT_EQ(err.kind, BrokerError::Kind::HttpError);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    {
        // Answers HTTP, never answers the WebSocket upgrade.
        FakeServer server({"--mode", "ws-never-answer"}, /*tls=*/true);
        auto options = dxtest::fast_options();
        options.push.client.handshake_timeout = std::chrono::milliseconds(800);
        auto start = std::chrono::steady_clock::now();
        auto err = expect_failed(connect_within_seconds(server, options));
        EXPECT_EQ(err.kind, BrokerError::Kind::WebSocketError);
        EXPECT_NE(err.message.find("timed out"), std::string::npos) << err.message;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    {
        // Opens the push channel and stays silent: the main window ends the
        // synchronisation with an empty, connected state; the guard refuses it.
        FakeServer server({"--mode", "ws-silent"});
        auto options = dxtest::fast_options();
        options.push.main_window = std::chrono::milliseconds(600);
        auto start = std::chrono::steady_clock::now();
        auto err = expect_failed(connect_dxtrade(dxtest::config_for(server.base()), options));
        EXPECT_EQ(err, BrokerError::live_account_guard("unknown", std::nullopt));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }
}

TEST(DxtradeConnect, WebSocketRedirectsAreFollowedUpToThree) {
    {
        FakeServer server({"--ws-redirects", "3"});
        auto connected = expect_connected(connect_dxtrade(dxtest::config_for(server.base()), dxtest::fast_options()));
        EXPECT_TRUE(connected.broker);
    }
    {
        FakeServer server({"--ws-redirects", "4"});
        auto err = expect_failed(connect_dxtrade(dxtest::config_for(server.base()), dxtest::fast_options()));
        EXPECT_EQ(err.kind, BrokerError::Kind::WebSocketError);
    }
}

TEST(DxtradeConnect, UntrustedCertificateIsRefused) {
    FakeServer server({}, /*tls=*/true);
    unsetenv("SSL_CERT_FILE");
    auto err = expect_failed(connect_dxtrade(dxtest::config_for(server.base()), dxtest::fast_options()));
    EXPECT_EQ(err.kind, BrokerError::Kind::HttpError);
    dxtest::trust_test_ca();
}

// The push channel checks the certificate against the host name it
// connects to: one of the trusted CA made for another host name, served on
// the push channel alone while REST keeps a valid one, ends the connect
// there, whether the base names an address or a host name.
TEST(DxtradeConnect, APushChannelCertificateForAnotherHostIsRefused) {
    const auto& pki = dxtest::TestPki::get();
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        FakeServer server({"--push-cert", pki.other_host_cert.string(), pki.other_host_key.string()}, /*tls=*/true);
        const std::string authority = host + ":" + std::to_string(server.port());
        auto err = expect_failed(connect_dxtrade(dxtest::config_for("https://" + authority), dxtest::fast_options()));
        EXPECT_EQ(err.kind, BrokerError::Kind::WebSocketError);
        EXPECT_EQ(err.message.rfind("TLS handshake with " + authority + " failed: ", 0), 0u) << err.message;
        EXPECT_EQ(server.records_of("login").size(), 1u);
        EXPECT_TRUE(server.records_of("ws-open").empty());
    }
}

TEST(DxtradeConnect, TheLoginReadsTheCredentialStoreItIsGiven) {
    FakeServer server({});
    auto store = std::make_shared<MemoryCredentialStore>();
    ASSERT_TRUE(store->set("vossmark", "username", "trader"));
    ASSERT_TRUE(store->set("vossmark", "password", "secret"));
    auto options = dxtest::fast_options();
    options.credentials = credentials_from_store(store);
    auto result = connect_dxtrade(dxtest::config_for(server.base()), options);
    EXPECT_TRUE(std::holds_alternative<Connected>(result));

    // An empty store fails before any request is sent.
    options.credentials = credentials_from_store(std::make_shared<MemoryCredentialStore>());
    auto err = expect_failed(connect_dxtrade(dxtest::config_for(server.base()), options));
    EXPECT_EQ(err.kind, BrokerError::Kind::ConfigError);
    EXPECT_EQ(err.message.rfind("Failed to load username from keyring: ", 0), 0u) << err.message;
    EXPECT_EQ(server.records_of("page").size(), 1u);

    // So does a connect without any credential source: no store to read.
    options.credentials = nullptr;
    err = expect_failed(connect_dxtrade(dxtest::config_for(server.base()), options));
    EXPECT_EQ(err, BrokerError::config("Failed to load username from keyring: Couldn't access platform secure "
                                       "storage: no credential store"));
    EXPECT_EQ(server.records_of("page").size(), 1u);
}

TEST(DxtradeConnect, PingsAreAnsweredBinaryIgnoredAndAnUnstartedChannelIsDropped) {
    FakeServer server({"--extras"});
    {
        auto connected = expect_connected(connect_dxtrade(dxtest::config_for(server.base()), dxtest::fast_options()));
        ASSERT_TRUE(connected.broker);
        EXPECT_EQ(connected.state.positions.size(), 1u);
        EXPECT_FALSE(server.records_of("ws-pong").empty());
        EXPECT_TRUE(server.records_of("ws-close").empty());
    }
    // Released unstarted: the socket is closed without a closing handshake.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (server.records_of("ws-close").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto closes = server.records_of("ws-close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0]["code"], 1006);
}

TEST(DxtradeConnect, ARefusedRouteWriteOnlyWarns) {
    DiagCapture diags(true);
    FakeServer server({"--mode", "close-mid-sync", "--refuse-settings"});
    auto connected = expect_connected(connect_dxtrade(dxtest::config_for(server.base()), dxtest::fast_options()));
    ASSERT_TRUE(connected.broker);
    // The failed push-channel write names the error with its variant's text.
    EXPECT_TRUE(diags.has_prefix("[connect] WS settings write failed: WebSocket error: "));
    EXPECT_TRUE(diags.has_prefix("[connect] WARNING: Could not set default stock route via REST: " + server.base() +
                                 "/api/users/settings: status code 500"));
    auto* client = dynamic_cast<DxTradeClient*>(connected.broker.get());
    ASSERT_NE(client, nullptr);
    // The route it tried to write is used all the same (no default routes arrived).
    EXPECT_EQ(client->order_route(), std::optional<std::string>("SMART"));

    // A PUT is never redirected: the warning names where the answer pointed.
    FakeServer moved({"--mode", "close-mid-sync", "--settings-moved"});
    auto again = expect_connected(connect_dxtrade(dxtest::config_for(moved.base()), dxtest::fast_options()));
    ASSERT_TRUE(again.broker);
    EXPECT_TRUE(
        diags.has_prefix("[connect] WARNING: Could not set default stock route via REST: "
                         "Session expired or unexpected answer: HTTP 307 to /__test/settings-moved"));

    // The login page in place of the settings' answer is no written route.
    FakeServer paged({"--mode", "close-mid-sync"});
    paged.control({{"loginPageAt", {"/api/users/settings"}}});
    auto third = expect_connected(connect_dxtrade(dxtest::config_for(paged.base()), dxtest::fast_options()));
    ASSERT_TRUE(third.broker);
    EXPECT_TRUE(
        diags.has_prefix("[connect] WARNING: Could not set default stock route via REST: "
                         "Session expired or unexpected answer: HTTP 200, a web page: <!DOCTYPE html>"));
}

TEST(DxtradeConnect, AStockRouteSettingAlreadyThereIsNotWrittenAgain) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> order_route;  // the default stock route, when the server has one
    };
    const Case cases[] = {{{}, "PAPER_ROUTE"}, {{"--no-routes"}, std::nullopt}};
    for (const auto& c : cases) {
        FakeServer server(c.args);
        server.control({{"stockRouteSetting", true}});
        auto connected = expect_connected(connect_dxtrade(dxtest::config_for(server.base()), dxtest::fast_options()));
        auto* client = dynamic_cast<DxTradeClient*>(connected.broker.get());
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->order_route(), c.order_route);
        EXPECT_TRUE(server.records_of("ws-message").empty());
        EXPECT_TRUE(server.records_of("rest", "/api/users/settings").empty());
    }
}

TEST(DxtradeConnect, ASecondPushChannelThatFailsEndsTheConnect) {
    FakeServer server({});
    server.control({{"refuseSecondWs", true}});
    auto err = expect_failed(
        connect_dxtrade(dxtest::config_for(server.base(), "L-2002", /*allow_live=*/true), dxtest::fast_options()));
    EXPECT_EQ(err.kind, BrokerError::Kind::WebSocketError);
    EXPECT_NE(err.message.find("403"), std::string::npos) << err.message;
    EXPECT_EQ(server.records_of("ws-open").size(), 1u);
    EXPECT_EQ(server.records_of("ws-refused").size(), 1u);
}

TEST(DxtradeConnect, PushChannelRefusedWithoutSession) {
    FakeServer server({}, /*tls=*/true);
    auto refused = connect_ws(server.base(), "", dxtest::fast_options().push);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, BrokerError::Kind::WebSocketError);
    EXPECT_NE(refused.error().message.find("403"), std::string::npos) << refused.error().message;
    // The handshake sent an empty Cookie header all the same.
    auto seen = server.records_of("ws-refused");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["headers"]["cookie"], "");
}

TEST(DxtradeConnect, ALoginOrSwitchRedirectedElsewhereSendsNothingThere) {
    FakeServer home({}, /*tls=*/true);
    FakeServer elsewhere_tls({}, /*tls=*/true);
    FakeServer elsewhere_plain({});
    struct Stage {
        const char* path;
        std::optional<std::string> account;
    };
    const Stage stages[] = {{"/api/auth/login", std::nullopt}, {"/api/accounts/switch", "P-1001"}};
    for (const auto& stage : stages) {
        for (const FakeServer* elsewhere : {&elsewhere_tls, &elsewhere_plain}) {
            for (int status : {307, 308}) {
                const std::string location = elsewhere->base() + stage.path;
                SCOPED_TRACE(std::to_string(status) + " to " + location);
                home.control({{"redirect", {{stage.path, {{"status", status}, {"location", location}}}}}});
                auto err = expect_failed(
                    connect_dxtrade(dxtest::config_for(home.base(), stage.account), dxtest::fast_options()));
                EXPECT_EQ(err.kind, BrokerError::Kind::HttpError);
                EXPECT_NE(err.message.find("Session expired or unexpected answer: HTTP " + std::to_string(status) +
                                           " to " + location),
                          std::string::npos)
                    << err.message;
                EXPECT_TRUE(elsewhere->records().empty()) << elsewhere->records().dump();
            }
        }
    }
}

TEST(DxtradeConnect, ABaseUrlWithUserInfoIsRefusedBeforeAnythingIsSent) {
    FakeServer server({});
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    for (const std::string& base : {"http://trader:s3cret@" + host, "http://trader@" + host, "http://:s3cret@" + host,
                                    "HTTP://trader:s3cret@" + host + "/trade", "trader:s3cret@" + host}) {
        SCOPED_TRACE(base);
        auto err = expect_failed(connect_dxtrade(dxtest::config_for(base), dxtest::fast_options()));
        EXPECT_EQ(err.kind, BrokerError::Kind::ConfigError);
        EXPECT_NE(err.message.find("base_url"), std::string::npos) << err.message;
        EXPECT_EQ(err.message.find("s3cret"), std::string::npos) << err.message;
    }
    EXPECT_TRUE(server.records().empty()) << server.records().dump();
}

// A push message that is not valid UTF-8 fails the WebSocket connection
// (RFC 6455): the connect reads that channel no more and fails, naming the
// failure, wherever it came: in a channel's synchronisation or in the drain
// after the account switch. Nothing is sent after it.
TEST(DxtradeConnect, APushChannelThatFailsDuringTheConnectEndsIt) {
    struct Case {
        const char* name;
        const char* place;  // where the server sends the message
        std::optional<std::string> account;
        std::size_t switches;  // account switches sent before the failure
    };
    const Case cases[] = {
        {"in the synchronisation", "snapshot", std::nullopt, 0},
        {"in the drain after the switch", "switch", "P-1001", 1},
        {"in the drain before a second channel", "switch", "L-2002", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server({});
        server.control({{"invalidUtf8At", {c.place}}});
        auto err = expect_failed(
            connect_dxtrade(dxtest::config_for(server.base(), c.account, /*allow_live=*/true), dxtest::fast_options()));
        EXPECT_EQ(err.kind, BrokerError::Kind::WebSocketError);
        const std::string said = "Push channel failed during the connect: ";
        EXPECT_EQ(err.message.rfind(said, 0), 0u) << err.message;
        EXPECT_NE(err.message.find("utf8"), std::string::npos) << err.message;
        EXPECT_EQ(server.records_of("rest", "/api/accounts/switch").size(), c.switches);
        EXPECT_EQ(server.records_of("ws-open").size(), 1u);
        EXPECT_TRUE(server.records_of("ws-message").empty());
        EXPECT_TRUE(server.records_of("rest", "/api/users/settings").empty());
    }
}
