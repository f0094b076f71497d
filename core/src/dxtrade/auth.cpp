/*
 * Performs the web sign-in and the account switch against the trading server, with one cookie jar
 * shared between the steps. dxtrade_login reads the credentials, fetches the login page with
 * browser-like headers to collect cookies and a CSRF token, then posts the JSON login and checks
 * loginInfoTO/successful. On success it returns the agent, jar and token for later requests.
 * store_cookies puts the cookies of each answer into the jar, and cookie_header turns the jar back
 * into a request header. switch_account_rest posts the switch and sorts its answer into session
 * over, refused or done, using answer_refusal to find refusals carried under a success status.
 */
#include "dxtrade/auth.hpp"

#include <nlohmann/json.hpp>

#include "credentials/credentials.hpp"
#include "diagnostics/diag.hpp"
#include "text/text.hpp"

namespace vossmark::dxtrade {
namespace {

// The indented answer of a failed login with the server's text escaped line
// by line: the writer's own line breaks stay, while a DEL or C1 control that
// JSON writes as it is does not reach the screen.
std::string escape_lines(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        // Escapes each piece between line feeds on its own and rejoins the pieces with plain line
        // feeds. Example: "a\nb" becomes escaped "a", a line feed, escaped "b". A trailing line
        // feed leaves an empty last piece. When find returns npos, end - start reaches past the
        // end, so substr takes the rest.
        const auto end = text.find('\n', start);
        append_escaped(out, text.substr(start, end - start));
        if (end == std::string_view::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

}  // namespace

void store_set_cookie_values(CookieJar& jar, const std::vector<std::string>& values) {
    // A later value for the same name overwrites the earlier one. Example: "sid = abc; Path=/" is
    // cut to "sid = abc", split at "=", and stored as sid → abc. "flag; Secure" is cut to "flag",
    // which has no "=", so it is skipped.
    for (const auto& raw : values) {
        std::string_view v(raw);
        auto semi = v.find(';');
        if (semi != std::string_view::npos) v = v.substr(0, semi);
        auto eq = v.find('=');
        if (eq == std::string_view::npos) continue;
        jar[std::string(trim_white_space(v.substr(0, eq)))] = std::string(trim_white_space(v.substr(eq + 1)));
    }
}

void store_cookies(CookieJar& jar, const HttpResponse& response) {
    store_set_cookie_values(jar, response.header_values("Set-Cookie"));
}

std::string cookie_header(const CookieJar& jar) {
    std::string out;
    for (const auto& [name, value] : jar) {
        if (!out.empty()) out += "; ";
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

std::string scrape_csrf_token(std::string_view page) {
    // Only the first name="csrf" counts, and content=" is searched from there on, so it may be
    // matched in a later tag. Example: <meta name="csrf" content="T1"> yields T1.
    auto name = page.find("name=\"csrf\"");
    if (name == std::string_view::npos) return {};
    constexpr std::string_view kContent = "content=\"";
    auto content = page.find(kContent, name);
    if (content == std::string_view::npos) return {};
    auto start = content + kContent.size();
    auto end = page.find('"', start);
    if (end == std::string_view::npos) return {};
    return std::string(page.substr(start, end - start));
}

std::string login_body(const std::string& username, const std::string& password) {
    // nlohmann::json objects keep their keys sorted, so password precedes username whatever the
    // insertion order. The replace handler writes invalid UTF-8 in the credentials as replacement
    // characters instead of throwing, and ensure_ascii false leaves other non-ASCII text as UTF-8.
    nlohmann::json body = nlohmann::json::object();
    body["password"] = password;
    body["username"] = username;
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CredentialSource credentials_from_store(std::shared_ptr<CredentialStore> store) {
    // The store is moved into the lambda, which keeps it alive and reloads from it at each call. A
    // load error passes through unchanged.
    return [store = std::move(store)]() -> BrokerResult<Credentials> {
        auto loaded = load_credentials(store);
        if (!loaded) return unexpected(loaded.error());
        Credentials c;
        c.username = std::move(loaded->first);
        c.password = std::move(loaded->second);
        return c;
    };
}

HeaderList login_page_headers() {
    // Fixed values and order for a top-level page navigation. The Sec-Fetch values here differ
    // from those of the XHR set.
    return {
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
        {"Accept-Language", std::string(kAcceptLanguage)},
        {"Accept-Encoding", std::string(kAcceptEncoding)},
        {"Sec-CH-UA", std::string(kSecChUa)},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", std::string(kSecChUaPlatform)},
        {"Sec-Fetch-Dest", "document"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Site", "none"},
        {"Sec-Fetch-User", "?1"},
        {"Upgrade-Insecure-Requests", "1"},
    };
}

HeaderList xhr_header_list(const std::string& base, const std::string& cookie, const std::string* csrf_token,
                           const std::string* tracking_id) {
    // The list keeps the order it is built in: these five, then the optional token and tracking
    // id, then the rest, ending with Origin, Referer and Cookie.
    HeaderList headers = {
        {"Content-Type", std::string(kJsonContentType)},
        {"Accept", "*/*"},
        {"Accept-Language", std::string(kAcceptLanguage)},
        {"Accept-Encoding", std::string(kAcceptEncoding)},
        {"X-Requested-With", "XMLHttpRequest"},
    };
    if (csrf_token) headers.emplace_back("X-CSRF-Token", *csrf_token);
    if (tracking_id) headers.emplace_back("X-Atmosphere-tracking-id", *tracking_id);
    headers.insert(headers.end(), {
                                      {"Sec-CH-UA", std::string(kSecChUa)},
                                      {"Sec-CH-UA-Mobile", "?0"},
                                      {"Sec-CH-UA-Platform", std::string(kSecChUaPlatform)},
                                      {"Sec-Fetch-Dest", "empty"},
                                      {"Sec-Fetch-Mode", "cors"},
                                      {"Sec-Fetch-Site", "same-origin"},
                                      {"Origin", base},
                                      {"Referer", base + "/"},
                                      {"Cookie", cookie},
                                  });
    return headers;
}

HeaderList login_headers(const std::string& base, const CookieJar& jar) {
    return xhr_header_list(base, cookie_header(jar), nullptr, nullptr);
}

HeaderList switch_headers(const std::string& base, const std::string& csrf_token, const CookieJar& jar) {
    return xhr_header_list(base, cookie_header(jar), &csrf_token, nullptr);
}

BrokerResult<LoginResult> dxtrade_login(const std::string& base, const CredentialSource& credentials,
                                        const HttpAgentOptions& agent_options) {
    // A fresh agent for each login. On success it moves into the result, so later requests go
    // through the same agent.
    auto agent = std::make_shared<HttpAgent>(agent_options);

    // The credentials are read before any network step, so a failing source ends the login with no
    // request sent.
    auto creds = credentials ? credentials() : credentials_from_store(nullptr)();
    if (!creds) return unexpected(creds.error());

    CookieJar jar;

    HttpRequest page_request;
    page_request.method = HttpMethod::Get;
    page_request.url = base;
    page_request.headers = login_page_headers();
    auto page = agent->send(page_request);
    if (!page) return unexpected(http_error_from(page.error()));
    store_cookies(jar, *page);
    if (page->body_error) return unexpected(BrokerError::io(*page->body_error));
    // A page without the token yields an empty text, and the login still goes ahead, since the
    // login request carries no token.
    std::string csrf = scrape_csrf_token(page->body);

    HttpRequest login_request;
    login_request.method = HttpMethod::Post;
    login_request.url = base + "/api/auth/login";
    // The login request carries the cookies the page set, and no CSRF token.
    login_request.headers = login_headers(base, jar);
    login_request.body = login_body(creds->username, creds->password);
    auto answer = agent->send(login_request);
    if (!answer) return unexpected(http_error_from(answer.error()));
    store_cookies(jar, *answer);

    // Checked before parsing: a body that did not arrive whole fails as an IoError with the read
    // error.
    if (answer->body_error) return unexpected(BrokerError::io("Failed to read JSON: " + *answer->body_error));
    auto parsed = parse_answer_json(answer->body);
    if (!parsed) return unexpected(BrokerError::io("Failed to read JSON: " + parsed.error()));
    nlohmann::json reply = std::move(*parsed);
    const auto pointer = nlohmann::json::json_pointer("/loginInfoTO/successful");
    bool ok = false;
    // Any exception while following the pointer counts as a failed login. Success needs the member
    // to exist and to be the boolean true, so "successful":"true" as a string fails.
    try {
        ok = reply.contains(pointer) && reply.at(pointer).is_boolean() && reply.at(pointer).get<bool>();
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        std::string pretty;
        try {
            // Printed with two-space indents for the error text. If dumping throws, the message
            // carries no reply text.
            pretty = reply.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        } catch (const std::exception&) {
            pretty.clear();
        }
        return unexpected(BrokerError::login_failed("Login failed: " + escape_lines(pretty)));
    }

    LoginResult result;
    // The agent, jar and token move into the result, and the caller keeps all three for the
    // session.
    result.agent = std::move(agent);
    result.jar = std::move(jar);
    result.csrf_token = std::move(csrf);
    return result;
}

std::string switch_account_url(const std::string& base, const std::string& account_id) {
    // Only the account id is percent-encoded; base is used as given.
    return base + "/api/accounts/switch?accountId=" + url_encode(account_id);
}

std::optional<std::string> answer_refusal(std::string_view body) {
    // Parses once and defers to the overload that takes a parsed body.
    return answer_refusal(parse_answer_json(body), body);
}

std::optional<std::string> answer_refusal(const Result<nlohmann::json, std::string>& parsed, std::string_view body) {
    // A body that is not JSON, or JSON that is not an object, is never a refusal.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& fields = *parsed;
    auto member = [&](const char* key) -> const nlohmann::json* {
        auto it = fields.find(key);
        return it == fields.end() ? nullptr : &*it;
    };
    auto is_false = [](const nlohmann::json* v) { return v && v->is_boolean() && !v->get<bool>(); };
    // A field that says "no error" as servers write it in a success: absent,
    // null, false, 0, "0", the empty text or an empty list.
    auto says_error = [&](const nlohmann::json* v) {
        // For nlohmann::json, empty() is true for null and for an empty array or object, but false
        // for any string or number, so an empty string is left to the string branch below.
        if (!v || v->is_null() || is_false(v) || v->empty()) return false;
        // Numbers compare as doubles: 0 and 0.0 say no error, while any other value, negatives
        // included, says one.
        if (v->is_number()) return v->get<double>() != 0.0;
        if (v->is_string()) {
            const auto& text = v->get_ref<const std::string&>();
            return !text.empty() && text != "0";
        }
        return true;
    };
    // Any one field is enough. Example: {"errorCode":0,"success":false} is refused because of
    // success; {"errorCode":"0","errors":[]} is not refused.
    const bool refused = says_error(member("errorCode")) || says_error(member("error")) ||
                         says_error(member("errors")) || is_false(member("success")) || is_false(member("successful"));
    if (!refused) return std::nullopt;
    std::string reason;
    // Takes the first non-empty string among these keys, in this order. A non-string "error", such
    // as an object, is skipped here even though it made the body a refusal.
    for (const char* key : {"description", "message", "errorMessage", "error"}) {
        const nlohmann::json* value = member(key);
        if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) {
            reason = value->get<std::string>();
            break;
        }
    }
    // With no text reason, the whole raw body stands in. Either text is cut to 200 code points
    // before it is escaped.
    if (reason.empty()) reason = std::string(body);
    return escape_text(first_code_points(reason, 200));
}

BrokerResult<void> switch_account_rest(HttpAgent& agent, const std::string& base, const std::string& csrf_token,
                                       const std::string& account_id, CookieJar& jar, bool* session_over,
                                       std::string* refused) {
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = switch_account_url(base, account_id);
    request.headers = switch_headers(base, csrf_token, jar);
    auto answer = agent.exchange(request);
    if (!answer) return unexpected(http_error_from(answer.error()));
    // Read before any other check, so the caller learns of a dead session even when the switch
    // fails for another reason.
    const bool over = shows_session_over(*answer);
    if (session_over && over) *session_over = true;
    // A redirect (not followed) or a web page is the answer of a dead session
    // or of another server: an error, and none of its cookies go into the jar.
    if (auto why = unexpected_answer(*answer)) return unexpected(BrokerError::http(*why));
    // Cookies are kept only after the answer is known to come from a live session, even when its
    // status is an error.
    store_cookies(jar, *answer);
    if (answer->status >= 400) {
        diag("[auth] switch_account got {} for account {}: {}", answer->status, escape_text(account_id),
             escape_text(answer->body));
        // A refused switch leaves the server on the old account: the caller
        // must not name the new one in later requests.
        // The server's word on the switch is a 4xx; a 5xx is the server (or a
        // proxy before it) in trouble, no word on the account.
        if (refused && !over && answer->status < 500) *refused = " (HTTP " + std::to_string(answer->status) + ")";
        std::optional<std::string> body;
        // The error body goes into the failure only when it arrived whole.
        if (!answer->body_error) body = std::move(answer->body);
        return unexpected(http_error_from(HttpFailure::status_failure(answer->status, answer->url, std::move(body))));
    }
    // A body that did not arrive whole (cut short, reset, past the bound)
    // may have been a refusal: the switch is not known to be done.
    if (answer->body_error) return unexpected(BrokerError::io(*answer->body_error));
    // Answered, and yet refused in its body: the server stays on the old
    // account just the same. Any other answer (a text such as "ok", an empty
    // body, JSON) is the switch done.
    if (auto reason = answer_refusal(answer->body)) {
        diag("[auth] switch_account got {} for account {}: {}", answer->status, escape_text(account_id),
             escape_text(answer->body));
        // The reason was already cut and escaped by answer_refusal.
        if (refused) *refused = ": " + *reason;
        return unexpected(BrokerError::http("switch to " + escape_text(account_id) + " refused: " + *reason));
    }
    return {};
}

}  // namespace vossmark::dxtrade
