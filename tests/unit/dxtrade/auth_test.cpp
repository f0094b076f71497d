// The DXtrade session's pure parts: cookie jar, Cookie header, CSRF scrape,
// login body and the browser header sets.

#include <gtest/gtest.h>

#include "dxtrade/auth.hpp"
#include "dxtrade/client.hpp"

using namespace vossmark::dxtrade;

namespace {

// Builds a 200 text/html answer with one Set-Cookie header per value, in the order given. Odd
// positions use the lower-case name, so any case with two or more values covers both spellings.
// For example, {"A=1","A=2"} gives "Set-Cookie: A=1" followed by "set-cookie: A=2".
HttpResponse answer_with_cookies(std::vector<std::string> values) {
    HttpResponse r;
    r.status = 200;
    r.headers.emplace_back("Content-Type", "text/html");
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Header names are matched without regard to case.
        r.headers.emplace_back(i % 2 ? "set-cookie" : "Set-Cookie", values[i]);
    }
    return r;
}

// Keeps only the header names, in their order, so tests can check the order of a header set
// without pinning every value.
std::vector<std::string> names_of(const HeaderList& headers) {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
}

}  // namespace

TEST(DxtradeCookies, StoreCookiesRules) {
    struct Case {
        std::vector<std::string> set_cookie;
        CookieJar expected;
    };
    const Case cases[] = {
        {{"SESSION=abc; Path=/; HttpOnly"}, {{"SESSION", "abc"}}},
        {{"A=1", "A=2"}, {{"A", "2"}}},                                       // later value wins
        {{"novalue; A=1"}, {}},                                               // no "=" before the first ";"
        {{"  A \t=  1 "}, {{"A", "1"}}},                                      // blanks trimmed
        {{"\xC2\xA0N\xE2\x80\x83= v\xE3\x80\x80"}, {{"N", "v"}}},             // Unicode white space trimmed
        {{"A=1", "A=; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, {{"A", ""}}},  // expired: kept, empty value
        {{"=x"}, {{"", "x"}}},                                                // empty name stored
        {{"K=a=b; Path=/"}, {{"K", "a=b"}}},                                  // split at the first "="
    };
    // Each case starts from an empty jar, so the expected jar is exactly what the listed headers
    // produce. The failure message prints the first header value to show which case failed.
    for (const auto& c : cases) {
        CookieJar jar;
        store_cookies(jar, answer_with_cookies(c.set_cookie));
        EXPECT_EQ(jar, c.expected) << c.set_cookie.front();
    }
    // Existing cookies stay; no cookie is ever removed.
    CookieJar jar{{"OLD", "1"}};
    // Starting from a jar that already holds OLD checks that store_cookies merges into the jar
    // rather than replacing it.
    store_cookies(jar, answer_with_cookies({"NEW=2"}));
    EXPECT_EQ(jar, (CookieJar{{"OLD", "1"}, {"NEW", "2"}}));
}

TEST(DxtradeCookies, CookieHeader) {
    // An empty jar renders as an empty string, not as a lone separator.
    EXPECT_EQ(cookie_header({}), "");
    EXPECT_EQ(cookie_header({{"A", "1"}}), "A=1");
    std::string two = cookie_header({{"A", "1"}, {"B", "2"}});
    // Either order passes, so the test fixes only the "; " separator and the name=value form, not
    // the order in which the jar is walked.
    EXPECT_TRUE(two == "A=1; B=2" || two == "B=2; A=1") << two;
}

TEST(DxtradeLogin, CsrfScrape) {
    struct Case {
        const char* page;
        const char* token;
    };
    const Case cases[] = {
        {R"(<meta name="csrf" content="tok-123">)", "tok-123"},
        {R"(<meta name="other" content="x"><meta name="csrf" content="second">)", "second"},
        // content before name: the next content= after the name is used …
        {R"(<meta content="first" name="csrf"><meta name="x" content="later">)", "later"},
        // … or nothing.
        {R"(<meta content="first" name="csrf">)", ""},
        {R"(<html>no token</html>)", ""},
        {R"(<meta name="csrf" content="unterminated)", ""},
        {R"(<meta name="csrf" content="">)", ""},
    };
    // An empty expected token covers four cases here: no csrf meta, content before the name with
    // no later content=, an unterminated quote, and an empty content value.
    for (const auto& c : cases) EXPECT_EQ(scrape_csrf_token(c.page), c.token) << c.page;
}

TEST(DxtradeLogin, LoginBodyIsCompactWithSortedKeys) {
    EXPECT_EQ(login_body("trader", "s\"cr\\et"), R"({"password":"s\"cr\\et","username":"trader"})");
}

TEST(DxtradeHeaders, BrowserHeaderSetsInOrder) {
    // Only the lengths of the two agent strings are pinned, so any edit that changes their length
    // fails here.
    EXPECT_EQ(kUserAgent.size(), 101u);
    EXPECT_EQ(kSecChUa.size(), 65u);
    EXPECT_EQ(kSecChUaPlatform, "\"Linux\"");

    EXPECT_EQ(names_of(login_page_headers()),
              (std::vector<std::string>{"Accept", "Accept-Language", "Accept-Encoding", "Sec-CH-UA", "Sec-CH-UA-Mobile",
                                        "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode", "Sec-Fetch-Site",
                                        "Sec-Fetch-User", "Upgrade-Insecure-Requests"}));

    auto login = login_headers("https://h.example", {{"A", "1"}});
    EXPECT_EQ(names_of(login), (std::vector<std::string>{"Content-Type", "Accept", "Accept-Language", "Accept-Encoding",
                                                         "X-Requested-With", "Sec-CH-UA", "Sec-CH-UA-Mobile",
                                                         "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                                                         "Sec-Fetch-Site", "Origin", "Referer", "Cookie"}));
    EXPECT_EQ(login[11].second, "https://h.example");
    EXPECT_EQ(login[12].second, "https://h.example/");
    EXPECT_EQ(login[13].second, "A=1");

    auto xhr = xhr_headers_for("https://h.example/trade", "csrf", "track", "");
    ASSERT_EQ(xhr.size(), 16u);
    EXPECT_EQ(names_of(xhr),
              (std::vector<std::string>{"Content-Type", "Accept", "Accept-Language", "Accept-Encoding",
                                        "X-Requested-With", "X-CSRF-Token", "X-Atmosphere-tracking-id", "Sec-CH-UA",
                                        "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                                        "Sec-Fetch-Site", "Origin", "Referer", "Cookie"}));
    EXPECT_EQ(xhr[5].second, "csrf");
    EXPECT_EQ(xhr[6].second, "track");
    EXPECT_EQ(xhr[14].second, "https://h.example/trade/");
    EXPECT_EQ(xhr[15].second, "");  // sent even when empty

    // The switch sends the XHR set without the tracking id.
    auto sw = switch_headers("https://h.example", "csrf", {});
    // Index 6 of the XHR names is X-Atmosphere-tracking-id. Erasing it gives the expected switch
    // order, so the switch set must keep every other name in the same place.
    auto expected = names_of(xhr);
    expected.erase(expected.begin() + 6);
    EXPECT_EQ(names_of(sw), expected);
}

TEST(DxtradeHeaders, ClientXhrHeadersUseTheJar) {
    auto agent = std::make_shared<HttpAgent>();
    // The jar handed to the constructor, {S=1}, is what xhr_headers renders into the last of its
    // 16 headers, matching the free function's layout.
    DxTradeClient client("http://h", "tok", "tid", std::nullopt, agent, {{"S", "1"}}, std::nullopt);
    auto h = client.xhr_headers();
    ASSERT_EQ(h.size(), 16u);
    EXPECT_EQ(h[15], (std::pair<std::string, std::string>{"Cookie", "S=1"}));
    EXPECT_EQ(client.broker_name(), "dxtrade");
    // The client returns pointer-like results here, and the test only checks that both collections
    // are empty.
    EXPECT_TRUE(client.get_positions()->empty());
    EXPECT_TRUE(client.get_orders()->empty());
}

TEST(DxtradeUrls, QueryValuesCannotAddKeys) {
    EXPECT_EQ(switch_account_url("http://h", "A1"), "http://h/api/accounts/switch?accountId=A1");
    // Each query value is percent-encoded, so "&" and "=" stay inside the value: "A1&x=y" becomes
    // "A1%26x%3Dy" and cannot add a key.
    EXPECT_EQ(switch_account_url("http://h", "A1&x=y"), "http://h/api/accounts/switch?accountId=A1%26x%3Dy");
    EXPECT_EQ(cancel_order_url("http://h", "A1", "42"), "http://h/api/orders/cancel?accountId=A1&orderChainId=42");
    EXPECT_EQ(cancel_order_url("http://h", "A 1", "4#2"),
              "http://h/api/orders/cancel?accountId=A%201&orderChainId=4%232");
    // Numbers are written in plain decimal, including a negative from value.
    EXPECT_EQ(order_history_url("http://h", -1, 1700000000000),
              "http://h/api/orders/historyToOrders?from=-1&to=1700000000000");
    // An empty account id still emits "accountId=" with no value, and the "/" in "BRK/B" is
    // encoded as %2F.
    EXPECT_EQ(short_locate_issue_url("http://h", "", "BRK/B", 100),
              "http://h/api/shortlocate/issue?accountId=&symbol=BRK%2FB&quantity=100");
    EXPECT_EQ(short_locate_accept_url("http://h", "A", "7"),
              "http://h/api/shortlocate/accept?accountId=A&shortLocateOrderId=7");
    // Decline names its id parameter locateId, while accept uses shortLocateOrderId.
    EXPECT_EQ(short_locate_decline_url("http://h", "A", "7"),
              "http://h/api/shortlocate/decline?accountId=A&locateId=7");
    EXPECT_EQ(search_symbols_url("http://h", "AA"),
              "http://h/api/suggest/multiasset?text=AA&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE");
    EXPECT_EQ(instrument_info_url("http://h", "S"),
              "http://h/api/instruments/info?symbol=S&timezoneOffset=-300&withExDividends=true");
}

TEST(AnswerRefusal, AnAnsweredRequestWhoseJsonBodyReportsAnErrorIsARefusal) {
    struct Case {
        std::string body;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"{}", std::nullopt},
        {"{\"status\":\"OK\"}", std::nullopt},
        {"{\"successful\":true}", std::nullopt},
        {"{\"error\":null,\"errorCode\":null}", std::nullopt},
        {"[]", std::nullopt},
        {"not json", std::nullopt},  // a text reports no error
        {"{\"errorCode\":\"3\",\"description\":\"Account is locked\"}", "Account is locked"},
        {"{\"errorCode\":17}", "{\"errorCode\":17}"},
        {"{\"error\":\"Not permitted\"}", "Not permitted"},
        {"{\"error\":false}", std::nullopt},
        // A success that carries its fields anyway: a zero code, an empty text.
        {"{\"errorCode\":0,\"orderId\":5}", std::nullopt},
        {"{\"errorCode\":\"0\",\"error\":\"\"}", std::nullopt},
        {"{\"errorCode\":\"\",\"description\":\"\"}", std::nullopt},
        {"{\"errors\":[{\"message\":\"x\"}],\"message\":\"Switch failed\"}", "Switch failed"},
        {"{\"errors\":[]}", std::nullopt},
        {"{\"success\":false}", "{\"success\":false}"},
        {"{\"successful\":false,\"errorMessage\":\"No\\nway\"}", "No\\nway"},  // escaped
        // A lone surrogate escape is read as U+FFFD: the code still counts.
        {R"({"errorCode":"E7","message":"Price \ud800 off"})", "Price \uFFFD off"},
        {R"({"errorCode":"\udc00"})", R"({"errorCode":"\udc00"})"},
    };
    // A refusal needs a JSON object that reports an error: a non-empty error text, a nonzero
    // errorCode, a false success flag, or a non-empty errors list. Null, false, zero, "0" and
    // empty values count as success. The reason is a text field such as description, error,
    // message or errorMessage when one is present; otherwise it is the whole body, as with
    // {"errorCode":17}.
    for (const auto& c : cases) {
        EXPECT_EQ(answer_refusal(c.body), c.reason) << c.body;
    }
    // A long reason is cut.
    const std::string long_text(5000, 'x');
    // An error text of 5000 characters yields a reason of exactly 200 characters, so the cut is to
    // a fixed length.
    auto cut = answer_refusal("{\"error\":\"" + long_text + "\"}");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 200u);
}
