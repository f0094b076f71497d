#pragma once
// The HTTP agent of a DXtrade session: one libcurl connection cache per agent
// whose connections GET requests keep and reuse (every other request goes on
// a connection of its own over HTTP/1.1, so that the transport never sends it
// twice), one trust store per agent (the system's CAs and those SSL_CERT_FILE
// names, loaded at its first TLS connection) that verifies every connection,
// redirects (at most 5, only for a GET and only to the same origin), gzip,
// the session's user agent, a connection timeout, a bound on the whole
// exchange and on the decoded answer, and headers checked before sending. It
// has no cookie engine of its own: the session's cookies travel in the
// Cookie header that the caller sets.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/errors.hpp"
#include "model/result.hpp"

namespace vossmark::dxtrade {

// The user agent of every request of the session.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The largest answer body the agent reads, counted after decompression (the
// push channel's bound on one message). A longer body fails the request.
inline constexpr std::size_t kMaxAnswerBodyBytes = std::size_t{64} << 20;

struct HttpAgentOptions {
    std::string user_agent = std::string(kUserAgent);
    // Time allowed to establish the connection (TCP and TLS).
    std::chrono::milliseconds connect_timeout{30000};
    // Bound on one whole exchange (connect, send, wait for and read the
    // answer, redirects included). A server that accepts and never answers
    // fails with a transport failure once it has passed.
    std::chrono::milliseconds exchange_timeout{30000};
    long max_redirects = 5;
};

// The methods of the session's requests. Only a GET is ever sent twice (on a
// kept connection that died, or after a refused HTTP/2 stream) or follows a
// redirect.
enum class HttpMethod { Get, Post, Put, Delete };

// "GET", "POST", "PUT" or "DELETE".
std::string_view http_method_name(HttpMethod method);

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    // Set one by one, in this order; setting a name again replaces its value.
    HeaderList headers;
    // Absent: no body. Present (possibly empty): sent as the request body.
    std::optional<std::string> body;
};

struct HttpResponse {
    int status = 0;
    std::string url;     // the URL that answered, after redirects
    HeaderList headers;  // the final answer's headers, in arrival order
    // Empty when the body could not be read (see body_error).
    std::string body;
    // Set when the answer arrived (status and headers) but its body could not
    // be read or decoded (connection lost mid-body, bad compression, the
    // exchange bound passed while reading, longer than kMaxAnswerBodyBytes
    // once decoded): the client's description.
    std::optional<std::string> body_error;
    // The body could not be read because the exchange's time bound passed.
    bool timed_out = false;

    // Every value of a header, the name compared without regard to case.
    std::vector<std::string> header_values(std::string_view name) const;
};

// A response with status 400 or above is a Status failure (status, final
// URL, body; the body absent when it could not be read); no usable answer is
// a Transport failure: none at all, or (from send) a redirect the agent did
// not follow. A Transport failure says whether the request may have gone
// out (HttpFailure::sent): not when no byte of it was written, as libcurl
// reports what it sent (the agent refused it, the name could not be
// resolved, no connection or TLS session was made); any failure after that,
// an unreadable answer included, may follow a request the server carried
// out. An answer below 400
// whose body could not be read is a response with body_error set.
using HttpResult = Result<HttpResponse, HttpFailure>;

class HttpAgent {
public:
    explicit HttpAgent(HttpAgentOptions options = {});
    ~HttpAgent();
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    // Thread-safe; exchanges of one agent run one at a time. A header whose
    // name or value holds CR, LF or NUL (or a name with a colon), and a URL
    // with user info, fail the request as a transport failure before
    // anything is sent. A redirect is followed only for a GET and only to
    // the same origin (redirect_refusal); any other is not followed, and send
    // fails with the text of unfollowed_redirect. Any answer below 400 that
    // is not a redirect is returned as it is, whatever its body.
    // A `bound`, when given, takes the place of the exchange_timeout.
    HttpResult send(const HttpRequest& request, std::optional<std::chrono::milliseconds> bound = std::nullopt);
    // Any answer, whatever its status (a redirect not followed included);
    // only a transport failure fails.
    HttpResult exchange(const HttpRequest& request, std::optional<std::chrono::milliseconds> bound = std::nullopt);

    const HttpAgentOptions& options() const { return options_; }

private:
    struct Impl;
    HttpAgentOptions options_;
    std::mutex mu_;
    std::unique_ptr<Impl> impl_;
};

using HttpAgentPtr = std::shared_ptr<HttpAgent>;

// What HttpAgent::send makes of the result of HttpAgent::exchange: a redirect
// that was not followed is a Transport failure with the text of
// unfollowed_redirect, a status of 400 or above a Status failure.
HttpResult as_sent(HttpResult exchanged);

// Scheme, host and port of a URL, the parts a redirect must keep. The scheme
// and host are in lower case, "ws" counts as "http" and "wss" as "https", and
// the port is the scheme's default when the URL names none. A URL that
// cannot be read has no origin.
struct UrlOrigin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const UrlOrigin&) const = default;
};
std::optional<UrlOrigin> url_origin(std::string_view url);

// True when the URL carries a user name or password ("user:password@host"),
// read as libcurl reads it (a URL without a scheme taken as http). Such a URL
// would send them as Basic authorisation.
bool url_has_user_info(std::string_view url);

// The rule for following a redirect, shared by the REST agent and the push
// channel (whose handshake carries the session cookie): only to the same
// scheme, host and port, and never to a URL with user info. Nothing when the
// redirect from `from` to `to` (both absolute) may be followed, else why not.
std::optional<std::string> redirect_refusal(std::string_view from, std::string_view to);

// A redirect that was not followed: "Session expired or unexpected answer:
// HTTP 302 to /" (the Location escaped); nothing for any other status.
std::optional<std::string> unfollowed_redirect(const HttpResponse& answer);

// A web page, whatever the Content-Type says: a body whose first non-blank
// character (after a UTF-8 byte-order mark, if it has one) is "<", or one
// that does not read as JSON and holds the start of an HTML document
// ("<!DOCTYPE html", "<html", in any case) or, sent as text/html, any markup
// ("<"). A body that reads as JSON is data, whatever it was sent as; a short
// text such as "ok" sent as text/html is not a page either.
bool is_web_page(const HttpResponse& answer);

// Why an answer to an API request (not to the login page's GET) is not one of
// a live session: a redirect that was not followed, or a web page below 400
// such as the login page ("Session expired or unexpected answer: HTTP 200, a
// web page: <!DOCTYPE html>…", the page's start escaped). Nothing for any
// other answer: a text, JSON or an empty body is the server's answer,
// whatever its Content-Type. Error statuses are reported as such.
std::optional<std::string> unexpected_answer(const HttpResponse& answer);

// An answer to an API request that shows the server no longer knows the
// session: a 401, or an answer unexpected_answer names (a redirect not
// followed, a web page such as the login page).
bool shows_session_over(const HttpResponse& answer);

// The deepest nesting of arrays and objects accepted in an answer read as
// JSON (the outermost value counts as level 1). Copying or writing a value
// recurses once per level, so a hostile answer nested tens of thousands of
// levels deep would exhaust the stack; such an answer is refused before its
// value is built.
inline constexpr int kMaxAnswerJsonDepth = 512;

// Parses an answer body as one JSON value. The escape of a lone surrogate
// (\ud800 not followed by the escape of a low surrogate, a low one alone) is
// read as U+FFFD, the replacement character, as a web page's JSON reader
// takes it. Error: the JSON reader's message (escaped), or "recursion limit
// exceeded" for a value nested deeper than the limit.
Result<nlohmann::json, std::string> parse_answer_json(std::string_view text);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~)
// so that a value placed in a query cannot add keys or change the path.
std::string url_encode(std::string_view value);

}  // namespace vossmark::dxtrade
