#pragma once
// The HTTP agent of a DXtrade session: one libcurl connection cache per agent
// whose connections GET requests keep and reuse (every other request goes on
// a connection of its own, so that the transport never sends it twice),
// redirects (at most 5), gzip, the session's user agent, a connection
// timeout, a bound on the whole exchange and on the decoded answer, and
// headers checked before sending. It has no cookie engine of its own: the
// session's cookies travel in the Cookie header that the caller sets.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors.hpp"
#include "result.hpp"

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

struct HttpRequest {
    std::string method = "GET";  // GET, POST, PUT or DELETE
    std::string url;
    // Set one by one, in this order; setting a name again replaces its value.
    HeaderList headers;
    // Absent: no body. Present (possibly empty): sent as the request body.
    std::optional<std::string> body;
};

struct HttpResponse {
    int status = 0;
    std::string url;  // the URL that answered, after redirects
    HeaderList headers;  // the final answer's headers, in arrival order
    // Empty when the body could not be read (see body_error).
    std::string body;
    // Set when the answer arrived (status and headers) but its body could not
    // be read or decoded (connection lost mid-body, bad compression, the
    // exchange bound passed while reading, longer than kMaxAnswerBodyBytes
    // once decoded): the client's description.
    std::optional<std::string> body_error;

    // Every value of a header, the name compared without regard to case.
    std::vector<std::string> header_values(std::string_view name) const;
};

// A response with status 400 or above is a Status failure (status, final
// URL, body; the body absent when it could not be read); no answer at all is
// a Transport failure. An answer below 400 whose body could not be read is a
// response with body_error set.
using HttpResult = Result<HttpResponse, HttpFailure>;

class HttpAgent {
public:
    explicit HttpAgent(HttpAgentOptions options = {});
    ~HttpAgent();
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    // Thread-safe; exchanges of one agent run one at a time. A header whose
    // name or value holds CR, LF or NUL (or a name with a colon) fails the
    // request as a transport failure before anything is sent.
    HttpResult send(const HttpRequest& request);
    // Any answer, whatever its status; only a transport failure fails.
    HttpResult exchange(const HttpRequest& request);

    const HttpAgentOptions& options() const { return options_; }

private:
    struct Impl;
    HttpAgentOptions options_;
    std::mutex mu_;
    std::unique_ptr<Impl> impl_;
};

using HttpAgentPtr = std::shared_ptr<HttpAgent>;

// The deepest nesting of arrays and objects accepted in an answer read as
// JSON (the outermost value counts as level 1). Copying or writing a value
// recurses once per level, so a hostile answer nested tens of thousands of
// levels deep would exhaust the stack; such an answer is refused before its
// value is built.
inline constexpr int kMaxAnswerJsonDepth = 512;

// Parses an answer body as one JSON value. Error: the JSON reader's message
// (escaped), or "recursion limit exceeded" for a value nested deeper than the
// limit.
Result<nlohmann::json, std::string> parse_answer_json(std::string_view text);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~)
// so that a value placed in a query cannot add keys or change the path.
std::string url_encode(std::string_view value);

// The answer text cut to its first `max_chars` characters (UTF-8 code points).
std::string truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace vossmark::dxtrade
