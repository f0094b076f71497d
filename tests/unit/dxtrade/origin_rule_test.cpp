// The rule that keeps requests at the configured origin (which redirects may
// be followed, which URLs carry user info) and the answers that do not come
// from a live session.

#include <gtest/gtest.h>

#include "dxtrade/http.hpp"

using namespace vossmark::dxtrade;

TEST(DxtradeOriginRule, RedirectsAreFollowedOnlyToTheSameSchemeHostAndPort) {
    struct Case {
        const char* from;
        const char* to;
        bool followed;
    };
    const Case cases[] = {
        {"https://h.example/trade", "https://h.example/login", true},
        {"https://h.example", "https://H.Example:443/x", true},
        {"http://h.example:8080/a", "http://h.example:8080/b?c=d", true},
        {"wss://h.example:8443/client", "https://h.example:8443/x", true},
        {"ws://h.example/client", "ws://h.example:80/other", true},
        {"https://h.example", "http://h.example/", false},
        {"http://h.example", "https://h.example/", false},
        {"https://h.example", "https://evil.example/", false},
        {"https://h.example", "https://h.example.evil.example/", false},
        {"https://h.example", "https://h.example:8443/", false},
        {"ws://127.0.0.1:4000/c", "ws://127.0.0.1:4001/c", false},
        {"ws://127.0.0.1:4000/c", "wss://127.0.0.1:4000/c", false},
        {"https://h.example", "https://user:pw@h.example/", false},
        {"https://h.example", "https://user@h.example/", false},
        {"https://h.example", "ftp://h.example/", false},
        {"https://h.example", "not a url", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!redirect_refusal(c.from, c.to), c.followed) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(redirect_refusal("https://h.example", "https://evil.example/"), "is not on https://h.example:443");
}

TEST(DxtradeOriginRule, UserInfoIsFoundHoweverTheUrlIsWritten) {
    const std::pair<const char*, bool> cases[] = {
        {"https://h.example", false},
        {"https://h.example/path@x", false},
        {"https://h.example/?mail=a@b", false},
        {"https://trader:s3cret@h.example", true},
        {"https://trader@h.example", true},
        {"https://:s3cret@h.example", true},
        {"HTTPS://trader:s3cret@h.example/trade", true},
        {"trader:s3cret@h.example", true},
        {"ws://trader:s3cret@h.example", true},
    };
    for (const auto& [url, has] : cases) EXPECT_EQ(url_has_user_info(url), has) << url;
}

TEST(DxtradeOriginRule, OnlyARedirectOrAWebPageIsNotTheAnswerOfALiveSession) {
    auto answer = [](int status, std::string body, HeaderList headers = {}) {
        HttpResponse r;
        r.status = status;
        r.body = std::move(body);
        r.headers = std::move(headers);
        return r;
    };
    const HeaderList html = {{"Content-Type", "text/html;charset=UTF-8"}};
    const HeaderList text = {{"Content-Type", "text/plain"}};
    const HeaderList json = {{"Content-Type", "application/json"}};
    const std::string lead = "Session expired or unexpected answer: HTTP ";
    const std::string page = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>" + std::string(100, 'x');
    const std::string shown_page = "<!DOCTYPE html>\\n<html><head><title>Sign in</title></head><bo\u2026";
    struct Case {
        const char* name;
        HttpResponse answer;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        // Redirects, whatever they carry.
        {"a redirect to the login page", answer(302, "", {{"Location", "/"}}), lead + "302 to /"},
        {"a redirect whatever the body", answer(307, "{}", {{"location", "https://x.example/a"}}),
         lead + "307 to https://x.example/a"},
        {"a redirect without a Location", answer(304, ""), lead + "304"},
        {"a Location holding a control", answer(302, "", {{"Location", "/\x1b[2J"}}), lead + "302 to /\\u{1b}[2J"},
        // Web pages: by their first character, or by their type.
        {"the login page", answer(200, page, html), lead + "200, a web page: " + shown_page},
        {"the login page sent as text", answer(200, page, text), lead + "200, a web page: " + shown_page},
        {"the login page after blanks", answer(200, " \r\n\t" + page), lead + "200, a web page: " + shown_page},
        {"the login page after a byte-order mark", answer(200, "\xEF\xBB\xBF\n" + page, json),
         lead + "200, a web page: " + shown_page},
        {"a byte-order mark alone", answer(200, "\xEF\xBB\xBF", html), std::nullopt},
        {"a short page", answer(201, "<p>Sign in</p>"), lead + "201, a web page: <p>Sign in</p>"},
        {"markup sent as a page", answer(200, "Sign in <b>here</b>", {{"content-type", "Text/HTML ; charset=utf-8"}}),
         lead + "200, a web page: Sign in <b>here</b>"},
        // A page after a line of text, whatever it was sent as.
        {"the login page after a line of text, sent as JSON", answer(200, "Please sign in again\n" + page, json),
         lead + "200, a web page: Please sign in again\\n<!DOCTYPE html>\\n<html><head><title>Sign\u2026"},
        {"a document in capitals after a line, no type", answer(200, "Error 440\n<HTML><BODY>Log in</BODY></HTML>"),
         lead + "200, a web page: Error 440\\n<HTML><BODY>Log in</BODY></HTML>"},
        // JSON is the server's answer, whatever type it was sent as and
        // whatever its texts hold.
        {"JSON holding a < sent as a page", answer(200, R"({"orderId":"5001","note":"qty < 10"})", html), std::nullopt},
        {"JSON holding a page sent as a page", answer(200, R"({"message":"<html><body>x</body></html>"})", html),
         std::nullopt},
        {"a JSON text holding a tag", answer(200, R"("<b>ok</b>")", html), std::nullopt},
        // A short text sent as a page (many web frameworks' default type) is
        // the server's answer.
        {"ok sent as a page", answer(200, "ok", {{"content-type", "Text/HTML ; charset=utf-8"}}), std::nullopt},
        // Everything else is an answer, whatever its type.
        {"ok", answer(200, "ok", text), std::nullopt},
        {"OK without a type", answer(200, "OK"), std::nullopt},
        {"Order accepted", answer(200, "Order accepted", {{"Content-Type", "text/plain; charset=utf-8"}}),
         std::nullopt},
        {"a text sent as JSON", answer(200, "done", json), std::nullopt},
        {"JSON", answer(200, R"({"orderId":"5000"})", json), std::nullopt},
        {"a JSON error object", answer(200, R"({"errorCode":"X","description":"no"})", json), std::nullopt},
        {"a JSON text", answer(200, R"("OK")"), std::nullopt},
        {"an empty body", answer(200, ""), std::nullopt},
        {"an empty body sent as a page", answer(200, "", html), std::nullopt},
        {"white space sent as a page", answer(204, " \r\n", html), std::nullopt},
        {"a text that holds a tag later", answer(200, "ok <b>done</b>", text), std::nullopt},
        {"an error status (reported as such)", answer(500, "<html>", html), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(unexpected_answer(c.answer), c.text) << c.name;

    // A body that could not be read is reported as such, not as a page.
    HttpResponse cut = answer(200, "");
    cut.body_error = "connection lost";
    EXPECT_EQ(unexpected_answer(cut), std::nullopt);

    // The agent itself refuses only the redirects: the login page is what
    // its GET of the login page is for.
    EXPECT_EQ(unfollowed_redirect(answer(200, page, html)), std::nullopt);
    EXPECT_EQ(unfollowed_redirect(answer(303, "", {{"Location", "/"}})), lead + "303 to /");
}
