#pragma once
// The DXtrade session: its cookie jar, the login (login page, CSRF token,
// sign-in XHR) and the account-switch request.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "credentials/credentials.hpp"
#include "dxtrade/http.hpp"
#include "model/errors.hpp"

namespace vossmark::dxtrade {

// Session cookies: name → value, names compared exactly. No attributes are
// kept and nothing is ever removed; iteration order is the map's own.
using CookieJar = std::unordered_map<std::string, std::string>;

// Stores every Set-Cookie value of the answer, in order: the text before the
// first ";", split at its first "="; name and value trimmed of white space.
// A value without "=" is skipped.
void store_cookies(CookieJar& jar, const HttpResponse& response);
// The same for a list of raw Set-Cookie values.
void store_set_cookie_values(CookieJar& jar, const std::vector<std::string>& values);

// "name=value; name=value" in the jar's iteration order; empty for an empty jar.
std::string cookie_header(const CookieJar& jar);

// The CSRF token of the login page: after the first `name="csrf"`, the first
// `content="` and the text up to the next double quote; empty when absent.
std::string scrape_csrf_token(std::string_view page);

// The compact login body: {"password":…,"username":…}.
std::string login_body(const std::string& username, const std::string& password);

struct Credentials {
    std::string username;
    std::string password;
};
// Where the login takes the user name and password from.
using CredentialSource = std::function<BrokerResult<Credentials>()>;

// The user name and password of `store` (load_credentials), read at each
// call.
CredentialSource credentials_from_store(std::shared_ptr<CredentialStore> store);

struct LoginResult {
    HttpAgentPtr agent;
    CookieJar jar;
    std::string csrf_token;
};

// Signs in at `base` (the base URL without trailing "/"): builds the agent
// with `agent_options`, reads the credentials, loads the login page, scrapes
// the token and posts the login. An empty credential source reads as a
// missing credential store: the login fails before any request is sent.
BrokerResult<LoginResult> dxtrade_login(const std::string& base, const CredentialSource& credentials,
                                        const HttpAgentOptions& agent_options);

// The browser header values shared by the session's requests.
inline constexpr std::string_view kSecChUa = R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
inline constexpr std::string_view kSecChUaPlatform = R"("Linux")";
inline constexpr std::string_view kJsonContentType = "application/json; charset=UTF-8";
inline constexpr std::string_view kAcceptEncoding = "gzip, deflate, br, zstd";
inline constexpr std::string_view kAcceptLanguage = "en-US,en;q=0.9";

// The browser's XHR headers in their order; the CSRF token and the push
// channel's tracking id stand between X-Requested-With and Sec-CH-UA when given.
HeaderList xhr_header_list(const std::string& base, const std::string& cookie, const std::string* csrf_token,
                           const std::string* tracking_id);

// The 11 headers of the login page request.
HeaderList login_page_headers();
// The 14 headers of the login request.
HeaderList login_headers(const std::string& base, const CookieJar& jar);
// The 15 headers of the account switch (the XHR set without the tracking id).
HeaderList switch_headers(const std::string& base, const std::string& csrf_token, const CookieJar& jar);

// The account-switch URL, the account id percent-encoded.
std::string switch_account_url(const std::string& base, const std::string& account_id);

// The reason of a request that the server answered (status below 400) and
// yet refused, in the server's JSON error form: a JSON object body that
// reports an error (an "errorCode", "error" or "errors" that is not one of
// the forms a success writes — null, false, 0, "0", the empty text, an empty
// list or object — or "success"/"successful" false). The
// reason is its "description", "message", "errorMessage" or "error" text,
// else the body, escaped and cut to 200 characters. None for any other body
// (a text, an empty body, JSON that reports no error). Read in the answers
// of the account switch, the order, the cancel and the close.
std::optional<std::string> answer_refusal(std::string_view body);
// The same for a body already read: `parsed` is parse_answer_json's result
// for `body`.
std::optional<std::string> answer_refusal(const Result<nlohmann::json, std::string>& parsed, std::string_view body);

// POST {base}/api/accounts/switch?accountId={id}. Fails when no answer
// arrives, when the server refuses the switch (an error status, or an
// answered switch whose body is the JSON error form; both also written as an
// "[auth]" line), when the answer's body did not arrive whole (IoError with
// the read error: it may have been a refusal), and when the answer is not one
// of a live session (a redirect, a web page; its cookies are not kept). Any
// other answer below 400 (JSON, a text such as "ok", an empty body) is a
// switch done. The answer's cookies go into the jar. `session_over`, when given, is set when the answer
// shows the server no longer knows the session (shows_session_over).
// `refused`, when given, is set when the server answered and refused the
// switch itself (a 4xx other than the session's 401, or a refusal in the
// body; not a 5xx, the server in trouble), to what follows "the server
// refused the switch": " (HTTP 403)", or ": " and its body's reason.
BrokerResult<void> switch_account_rest(HttpAgent& agent, const std::string& base, const std::string& csrf_token,
                                       const std::string& account_id, CookieJar& jar, bool* session_over = nullptr,
                                       std::string* refused = nullptr);

}  // namespace vossmark::dxtrade
