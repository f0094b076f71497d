// The push channel's URL, Host and handshake, the WebSocket URL parser, and
// the connect's small texts.

#include <gtest/gtest.h>

#include "dxtrade/connect.hpp"
#include "dxtrade/http.hpp"
#include "dxtrade/push.hpp"
#include "dxtrade/ws_client.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

using namespace vossmark::dxtrade;
using vossmark::debug_optional;
using vossmark::first_code_points;

namespace {
const std::string kQuery =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false";
}

TEST(DxtradePushUrl, HandshakeFromTheBaseUrl) {
    auto hs = push_handshake("https://h.example:8443/trade", "A=1");
    EXPECT_EQ(hs.url, "wss://h.example:8443/trade" + kQuery);
    EXPECT_EQ(hs.host, "h.example:8443");
    EXPECT_EQ(hs.origin, "https://h.example:8443/trade");
    EXPECT_EQ(hs.cookie, "A=1");
    auto url = parse_ws_url(hs.url);
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->tls);
    EXPECT_EQ(url->host, "h.example");
    EXPECT_EQ(url->port, "8443");
    EXPECT_EQ(url->target, "/trade" + kQuery);

    auto plain = push_handshake("http://h.example", "");
    EXPECT_EQ(plain.url, "ws://h.example" + kQuery);
    EXPECT_EQ(plain.host, "h.example");
    auto purl = parse_ws_url(plain.url);
    ASSERT_TRUE(purl);
    EXPECT_FALSE(purl->tls);
    EXPECT_EQ(purl->port, "80");

    // An upper-case scheme is not rewritten and fails as unsupported.
    auto upper = push_handshake("HTTPS://h.example", "");
    EXPECT_EQ(upper.url, "HTTPS://h.example" + kQuery);
    auto bad = parse_ws_url(upper.url);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("scheme"), std::string::npos);
}

TEST(DxtradePushUrl, HostText) {
    EXPECT_EQ(ws_host_text("https://a.b:1/x/y"), "a.b:1");
    EXPECT_EQ(ws_host_text("a.b/x"), "a.b");
    EXPECT_EQ(ws_host_text("http://a://b"), "a");
    EXPECT_EQ(ws_base_url("https://x/http://y"), "wss://x/ws://y");
}

TEST(DxtradePushUrl, WsUrlParser) {
    auto v6 = parse_ws_url("ws://[::1]:9000/p?q=1");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, "9000");
    EXPECT_EQ(v6->target, "/p?q=1");
    auto bare = parse_ws_url("wss://h?x=1");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->port, "443");
    EXPECT_EQ(bare->target, "/?x=1");
    EXPECT_FALSE(parse_ws_url("ws://h:99999/"));
    EXPECT_FALSE(parse_ws_url("ws://h:8a/"));
    EXPECT_FALSE(parse_ws_url("ws:///x"));
    EXPECT_FALSE(parse_ws_url("ws://h/a b"));
}

TEST(DxtradePushUrl, HandshakeRefusesBadHeaderValues) {
    WsHandshake hs{"ws://127.0.0.1:1/", "127.0.0.1:1", "A=1\r\nX: y", "http://127.0.0.1:1"};
    auto r = ws_connect(hs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Failed to build WS request: ", 0), 0u) << r.error();
}

TEST(DxtradeConnectTexts, BaseSettingsAndDebugForms) {
    EXPECT_EQ(trim_base_url("https://h//"), "https://h");
    EXPECT_EQ(trim_base_url("https://h/x"), "https://h/x");
    EXPECT_EQ(user_settings_message("DEFAULT_ORDER_ROUTE_A1 STOCK", "SMART"),
              R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_A1 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})");
    EXPECT_EQ(debug_optional(std::nullopt), "None");
    EXPECT_EQ(debug_optional(std::string("A\"1")), "Some(\"A\\\"1\")");
}

TEST(DxtradeHttpText, EncodingAndTruncation) {
    EXPECT_EQ(url_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(url_encode("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(first_code_points("héllo", 2), "h\xC3\xA9");
    EXPECT_EQ(first_code_points("abc", 10), "abc");
    HttpResponse r;
    r.headers = {{"Set-Cookie", "a"}, {"X", "b"}, {"SET-COOKIE", "c"}};
    EXPECT_EQ(r.header_values("set-cookie"), (std::vector<std::string>{"a", "c"}));
}
