// The HTTP agent against a local peer: header order and empty values, gzip,
// the redirect limit, status and transport failures, the exchange bound, no
// proxy taken from the environment, the bound on a decoded body, header
// values that could split a header, and requests that must not be re-sent
// (on a kept connection that died, or over HTTP/2 after a refused stream).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>

#include "dxtrade/client.hpp"
#include "dxtrade/http.hpp"
#include "fake_server.hpp"
#include "support/ends_within.hpp"
#include "support/node_peer.hpp"

using namespace vossmark;
using namespace vossmark::dxtrade;
using dxtest::FakeServer;
using nlohmann::json;

TEST(DxtradeHttpAgent, HeadersGoOutInOrderAndEmptyValuesAreSent) {
    FakeServer server({});
    HttpAgent agent;
    auto answer = agent.send({HttpMethod::Post,
                              server.base() + "/__test/echo",
                              {{"X-First", "1"}, {"Cookie", ""}, {"X-Second", "2"}, {"X-First", "3"}},
                              "body"});
    ASSERT_TRUE(answer);
    json echo = json::parse(answer->body);
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["body"], "body");
    EXPECT_EQ(echo["headers"]["user-agent"], std::string(kUserAgent));
    EXPECT_EQ(echo["headers"]["cookie"], "");
    // A name set again replaces its value in place.
    EXPECT_EQ(echo["headers"]["x-first"], "3");
    std::vector<std::string> order;
    for (std::size_t i = 0; i < echo["rawHeaders"].size(); i += 2) {
        std::string n = echo["rawHeaders"][i];
        if (n == "X-First" || n == "Cookie" || n == "X-Second") order.push_back(n);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"X-First", "Cookie", "X-Second"}));
}

TEST(DxtradeHttpAgent, GzipRedirectsAndFailures) {
    FakeServer server({});
    HttpAgent agent;
    auto gz = agent.send({HttpMethod::Get,
                          server.base() + "/__test/gzip",
                          {{"Accept-Encoding", "gzip, deflate, br, zstd"}},
                          std::nullopt});
    ASSERT_TRUE(gz);
    EXPECT_EQ(gz->body, "hello gzip body");

    auto five = agent.send({HttpMethod::Get, server.base() + "/__test/redirect?n=5", {}, std::nullopt});
    ASSERT_TRUE(five);
    EXPECT_EQ(five->url, server.base() + "/__test/redirect?n=0");
    auto six = agent.send({HttpMethod::Get, server.base() + "/__test/redirect?n=6", {}, std::nullopt});
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error().kind, HttpFailure::Kind::Transport);

    auto missing = agent.send({HttpMethod::Get, server.base() + "/nowhere", {}, std::nullopt});
    ASSERT_FALSE(missing);
    EXPECT_EQ(http_error_from(missing.error()).message,
              "HTTP 404 from " + server.base() + "/nowhere: {\"error\":\"Not found\"}");

    auto refused = agent.send({HttpMethod::Get, "http://127.0.0.1:9/", {}, std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpFailure::Kind::Transport);
    EXPECT_FALSE(refused.error().description.empty());
}

TEST(DxtradeHttpAgent, AnswersWhoseBodyCannotBeReadAreToldApart) {
    FakeServer server({});
    HttpAgent agent;
    // The answer arrived; its body could not be decoded, was cut off, or went
    // on past the bound on a decoded body (as it came, or inflated from a
    // small gzip body). The agent serves the next request all the same.
    const std::string too_long = "answer body larger than " + std::to_string(kMaxAnswerBodyBytes) + " bytes";
    const std::pair<const char*, std::string> cases[] = {
        {"/__test/bad-gzip", ""},
        {"/__test/broken/x", ""},
        {"/__test/endless", too_long},
        {"/__test/gzip-bomb", too_long},
    };
    for (const auto& [path, reason] : cases) {
        auto answer = agent.send({HttpMethod::Get, server.base() + path, {{"Accept-Encoding", "gzip"}}, std::nullopt});
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 200) << path;
        ASSERT_TRUE(answer->body_error) << path << ": " << answer->body.size() << " bytes read";
        EXPECT_FALSE(answer->body_error->empty());
        EXPECT_NE(answer->body_error->find(reason), std::string::npos) << *answer->body_error;
        EXPECT_EQ(answer->body, "") << path;
        auto next = agent.send({HttpMethod::Get, server.base() + "/__test/gzip", {}, std::nullopt});
        ASSERT_TRUE(next) << path;
        EXPECT_EQ(next->body, "hello gzip body") << path;
    }
    // An error status whose body is cut off: a status failure without a body.
    auto refused = agent.send({HttpMethod::Get, server.base() + "/__test/broken-400/x", {}, std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpFailure::Kind::Status);
    EXPECT_EQ(refused.error().body, std::nullopt);
    EXPECT_EQ(http_error_from(refused.error()).message, "HTTP 400 from " + server.base() + "/__test/broken-400/x: ");
    // A whole answer has no body error.
    auto fine = agent.send({HttpMethod::Get, server.base() + "/__test/gzip", {}, std::nullopt});
    ASSERT_TRUE(fine);
    EXPECT_FALSE(fine->body_error);
}

TEST(DxtradeHttpAgent, ProxyVariablesAreIgnored) {
    FakeServer server({});
    for (const char* v : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
        setenv(v, "http://127.0.0.1:9", 1);
    HttpAgent agent;
    auto answer = agent.send({HttpMethod::Get, server.base() + "/__test/echo", {}, std::nullopt});
    for (const char* v : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
        unsetenv(v);
    EXPECT_TRUE(answer);
}

// An exchange ends within its bound against a server that never answers; an
// agent that waited on would fail the test within seconds (the server is
// then stopped, which ends the wait).
TEST(DxtradeHttpAgent, ASilentServerIsBounded) {
    FakeServer server({"--mode", "never-answer"});
    HttpAgentOptions options;
    options.exchange_timeout = std::chrono::milliseconds(500);
    HttpAgent agent(options);
    auto start = std::chrono::steady_clock::now();
    auto answer = vossmark_test::ends_within(
        std::chrono::seconds(10),
        [&] {
            return agent.send({HttpMethod::Get, server.base() + "/", {}, std::nullopt});
        },
        [&] { server.stop(); });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, HttpFailure::Kind::Transport);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The production default bounds the exchange too.
    EXPECT_EQ(HttpAgentOptions{}.exchange_timeout, std::chrono::seconds(30));
    EXPECT_EQ(HttpAgentOptions{}.connect_timeout, std::chrono::seconds(30));
    EXPECT_EQ(HttpAgentOptions{}.max_redirects, 5);
    EXPECT_EQ(kMaxAnswerBodyBytes, 64u << 20);
}

TEST(DxtradeHttpAgent, HeadersThatCouldSplitARequestAreRefusedBeforeSending) {
    FakeServer server({});
    HttpAgent agent;
    struct Case {
        HeaderList headers;
        const char* named;
    };
    const Case cases[] = {
        {{{"X-CSRF-Token", "tok\r\nX-Injected: 1"}}, "X-CSRF-Token"},
        {{{"X-CSRF-Token", "tok\nX-Injected: 1"}}, "X-CSRF-Token"},
        {{{"Accept", "*/*"}, {"X-CSRF-Token", "tok\rX-Injected: 1"}}, "X-CSRF-Token"},
        {{{"Cookie", "SESSION=1\r\nX-Injected: 1"}}, "Cookie"},
        {{{"Cookie", std::string("SESSION=1\0X", 11)}}, "Cookie"},
        {{{"X-Bad\r\nX-Injected", "1"}}, "X-Bad"},
    };
    for (const auto& c : cases) {
        auto answer = agent.send({HttpMethod::Post, server.base() + "/api/orders/single", c.headers, "{}"});
        ASSERT_FALSE(answer) << c.named;
        EXPECT_EQ(answer.error().kind, HttpFailure::Kind::Transport);
        EXPECT_NE(answer.error().description.find(c.named), std::string::npos) << answer.error().description;
        EXPECT_NE(answer.error().description.find("not sent"), std::string::npos) << answer.error().description;
    }
    // Nothing reached the server.
    EXPECT_TRUE(server.records_of("rest").empty());
}

// A failure without an answer says whether the request may have gone out:
// not when the agent refused it, nothing listened or the certificate was
// refused; it may have when the server read it and said nothing.
TEST(DxtradeHttpAgent, AFailureSaysWhetherTheRequestWasSent) {
    FakeServer plain({});
    FakeServer silent({"--mode", "never-answer"});
    FakeServer tls({}, /*tls=*/true);
    HttpAgentOptions options;
    options.exchange_timeout = std::chrono::milliseconds(500);
    struct Case {
        const char* name;
        HttpRequest request;
        bool untrusted = false;  // the test CA is not trusted for this one
        bool sent;
    };
    const Case cases[] = {
        {"a header that could split the request",
         {HttpMethod::Post, plain.base() + "/api/x", {{"X-A", "1\r\nX-B: 2"}}, "{}"},
         false,
         false},
        {"a URL with a password",
         {HttpMethod::Post, "http://u:p@127.0.0.1:" + std::to_string(plain.port()) + "/", {}, "{}"},
         false,
         false},
        {"nothing listens", {HttpMethod::Post, "http://127.0.0.1:9/api/orders/single", {}, "{}"}, false, false},
        {"an untrusted certificate", {HttpMethod::Post, tls.base() + "/api/orders/single", {}, "{}"}, true, false},
        {"read and dropped", {HttpMethod::Post, plain.base() + "/__test/drop", {}, "{}"}, false, true},
        {"never answered", {HttpMethod::Post, silent.base() + "/api/orders/single", {}, "{}"}, false, true},
        {"a redirect not followed", {HttpMethod::Post, plain.base() + "/__test/redirect?n=1", {}, "{}"}, false, true},
    };
    for (const Case& c : cases) {
        if (c.untrusted) unsetenv("SSL_CERT_FILE");
        HttpAgent agent(options);
        auto answer = agent.send(c.request);
        if (c.untrusted) dxtest::trust_test_ca();
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().kind, HttpFailure::Kind::Transport) << c.name;
        EXPECT_EQ(answer.error().sent, c.sent) << c.name << ": " << answer.error().description;
    }
}

TEST(DxtradeHttpAgent, RequestsOtherThanGetAreSentOnceOnTheirOwnConnection) {
    // libcurl sends a request again on its own when a kept connection dies
    // before the answer. An order or a close (POST), a settings write (PUT)
    // and a cancel (DELETE) therefore never go on a kept connection, while
    // GETs keep theirs.
    FakeServer server({});
    HttpAgent agent;
    struct Case {
        HttpMethod method;
        const char* method_name;  // as it goes out
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {HttpMethod::Post, "POST", "order"},
        {HttpMethod::Put, "PUT", "settings"},
        {HttpMethod::Delete, "DELETE", std::nullopt},
    };
    auto port_of = [&](const Case& c) {
        auto answer = agent.send({c.method, server.base() + "/__test/echo", {}, c.body});
        EXPECT_TRUE(answer) << c.method_name;
        return answer ? json::parse(answer->body)["clientPort"].get<int>() : 0;
    };
    const Case get{HttpMethod::Get, "GET", std::nullopt};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method_name);
        const int get1 = port_of(get);
        const int other = port_of(c);
        const int get2 = port_of(get);
        EXPECT_EQ(get1, get2);
        EXPECT_NE(other, get1);

        // The server reads the request on what would be a kept connection and
        // drops it without answering: a failure, and the request arrived once.
        ASSERT_TRUE(agent.send({HttpMethod::Get, server.base() + "/__test/echo", {}, std::nullopt}));
        const auto before = server.records_of("drop").size();
        auto dropped = agent.send({c.method, server.base() + "/__test/drop", {}, c.body});
        ASSERT_FALSE(dropped);
        EXPECT_EQ(dropped.error().kind, HttpFailure::Kind::Transport);
        auto drops = server.records_of("drop");
        ASSERT_EQ(drops.size(), before + 1);
        EXPECT_EQ(drops.back()["method"], c.method_name);
    }
}

// The trust store is loaded once per agent, at its first TLS connection, and
// every later connection verifies the peer with it: a peer whose CA it holds
// is trusted on each new connection (every request but a GET goes on one of
// its own), also once SSL_CERT_FILE no longer names the CA; one whose CA it
// does not hold is refused on every connection, also once the variable names
// it; a certificate of the CA for another host name is refused.
TEST(DxtradeHttpAgent, EveryTlsConnectionVerifiesThePeerWithTheAgentsTrustStore) {
    const auto& pki = dxtest::TestPki::get();
    FakeServer tls({}, /*tls=*/true);
    FakeServer other_host({"--tls", pki.other_host_cert.string(), pki.other_host_key.string()}, /*tls=*/true);
    const HttpRequest post{HttpMethod::Post, tls.base() + "/__test/echo", {}, "order"};
    const HttpRequest get{HttpMethod::Get, tls.base() + "/__test/echo", {}, std::nullopt};
    auto port_of = [](const HttpResult& answer) {
        return answer ? json::parse(answer->body)["clientPort"].get<int>() : 0;
    };
    auto refused = [](const HttpResult& answer) {
        EXPECT_FALSE(answer);
        if (answer) return;
        EXPECT_EQ(answer.error().kind, HttpFailure::Kind::Transport);
        EXPECT_FALSE(answer.error().sent) << answer.error().description;
    };
    {
        SCOPED_TRACE("the CA trusted at the first connection");
        dxtest::trust_test_ca();
        HttpAgent agent;
        const auto first = agent.send(post);
        ASSERT_TRUE(first) << first.error().description;
        unsetenv("SSL_CERT_FILE");
        const auto second = agent.send(post);
        const auto put = agent.send({HttpMethod::Put, tls.base() + "/__test/echo", {}, "settings"});
        const auto get_answer = agent.send(get);
        dxtest::trust_test_ca();
        ASSERT_TRUE(second) << second.error().description;
        ASSERT_TRUE(put) << put.error().description;
        ASSERT_TRUE(get_answer) << get_answer.error().description;
        const std::set<int> ports = {port_of(first), port_of(second), port_of(put), port_of(get_answer)};
        EXPECT_EQ(ports.size(), 4u);
        refused(agent.send({HttpMethod::Post, other_host.base() + "/__test/echo", {}, "order"}));
    }
    {
        SCOPED_TRACE("the CA not trusted at the first connection");
        unsetenv("SSL_CERT_FILE");
        HttpAgent agent;
        refused(agent.send(post));
        dxtest::trust_test_ca();
        refused(agent.send(post));
        refused(agent.send(get));
    }
}

// HTTPS servers offer HTTP/2 by ALPN. A front that reads a request, carries
// it out and then refuses its stream, or ends the connection with a GOAWAY
// that claims no stream was processed, tells a client it may send the request
// again, and libcurl does so on its own, on fresh connections. An order, a
// close, a settings write and a cancel go out once all the same, and their
// outcome is unknown: they may have been carried out.
TEST(DxtradeHttpAgent, ARequestRefusedAfterItWasReadIsNotSentAgain) {
    const auto& pki = dxtest::TestPki::get();
    dxtest::trust_test_ca();
    vossmark_test::NodePeer front("dxtrade/refusing_front.js", {pki.server_cert.string(), pki.server_key.string()},
                                  "refusing front");
    const std::string origin = "https://127.0.0.1:" + std::to_string(front.port());
    HttpAgent reader;
    // How many requests of that method reached that path.
    auto arrived = [&](const char* method, const std::string& path) {
        auto answer = reader.send({HttpMethod::Get, origin + "/__test/requests", {}, std::nullopt});
        EXPECT_TRUE(answer);
        std::size_t n = 0;
        if (answer)
            for (const auto& r : json::parse(answer->body)) n += r["method"] == method && r["path"] == path;
        return n;
    };
    struct Case {
        HttpMethod method;
        const char* method_name;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {HttpMethod::Post, "POST", "order"},
        {HttpMethod::Put, "PUT", "settings"},
        {HttpMethod::Delete, "DELETE", std::nullopt},
    };
    for (const std::string how : {"refuse", "goaway"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(how + " " + c.method_name);
            const std::string path = "/" + how + "/api/x";
            HttpAgent agent;
            auto answer = agent.send({c.method, origin + path, {}, c.body});
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().kind, HttpFailure::Kind::Transport);
            EXPECT_TRUE(answer.error().sent) << answer.error().description;
            EXPECT_EQ(arrived(c.method_name, path), 1u);
        }
        // One Enter: the pre-check is answered, the order refused after it
        // was read; the order arrived once and may have been placed.
        SCOPED_TRACE(how + " order");
        DxTradeClient client(origin + "/" + how, "csrf", "tracking", std::nullopt, std::make_shared<HttpAgent>(), {},
                             "P-1001");
        const SendResult placed = client.place_order(
            {.symbol = "AAPL", .side = OrderSide::Buy, .kind = OrderKind::Limit, .quantity = 1, .limit_price = 1.0});
        EXPECT_EQ(placed.outcome, SendOutcome::Unknown) << placed.text;
        EXPECT_EQ(arrived("POST", "/" + how + "/api/orders/single"), 1u);
    }
}

TEST(DxtradeHttpAgent, RedirectsAreFollowedOnlyForAGetToTheSameOrigin) {
    FakeServer home({});
    FakeServer other({});
    FakeServer secure({}, /*tls=*/true);
    const std::string port = std::to_string(home.port());
    struct Case {
        const char* name;
        const FakeServer* from;
        HttpMethod method;
        int status;
        std::string location;
        const FakeServer* target;  // where the location leads
        bool followed;
    };
    const Case cases[] = {
        {"a path of the same origin", &home, HttpMethod::Get, 302, "/__test/landed", &home, true},
        {"the same origin written whole", &home, HttpMethod::Get, 301, home.base() + "/__test/landed", &home, true},
        {"another host name, same server", &home, HttpMethod::Get, 302, "http://localhost:" + port + "/__test/landed",
         &home, false},
        {"another port of the same host", &home, HttpMethod::Get, 302, other.base() + "/__test/landed", &other, false},
        {"https down to http", &secure, HttpMethod::Get, 302, other.base() + "/__test/landed", &other, false},
        {"user info in the location", &home, HttpMethod::Get, 302, "http://u:pw@127.0.0.1:" + port + "/__test/landed",
         &home, false},
        {"a POST, same origin", &home, HttpMethod::Post, 307, "/__test/landed", &home, false},
        {"a PUT, same origin", &home, HttpMethod::Put, 308, "/__test/landed", &home, false},
        {"a DELETE, same origin", &home, HttpMethod::Delete, 307, "/__test/landed", &home, false},
        {"a POST to another host", &home, HttpMethod::Post, 308, other.base() + "/__test/landed", &other, false},
    };
    HttpAgent agent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto landed_before = c.target->records_of("landed").size();
        const std::string url = c.from->base() + "/__test/redirect-to?status=" + std::to_string(c.status) +
                                "&location=" + url_encode(c.location);
        std::optional<std::string> body;
        if (c.method != HttpMethod::Get) body = "order";
        auto answer = agent.send({c.method, url, {{"Cookie", "SESSION=s3cret"}}, body});
        if (c.followed) {
            ASSERT_TRUE(answer) << answer.error().description;
            EXPECT_EQ(answer->status, 200);
            EXPECT_EQ(answer->url, home.base() + "/__test/landed");
            EXPECT_EQ(c.target->records_of("landed").size(), landed_before + 1);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().description,
                      "Session expired or unexpected answer: HTTP " + std::to_string(c.status) + " to " + c.location);
            EXPECT_EQ(c.target->records_of("landed").size(), landed_before) << "the request went on";
        }
    }
}
