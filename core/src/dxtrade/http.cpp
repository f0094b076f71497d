#include "dxtrade/http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "text.hpp"

namespace vossmark::dxtrade {
namespace {

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_ws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

struct Collect {
    std::string body;
    HeaderList headers;
    std::size_t header_bytes = 0;   // of every answer of the exchange
    int status = 0;                 // from the latest status line
    bool headers_complete = false;  // the latest answer's header block has ended
    // Why a callback stopped the transfer.
    enum class Stop { None, BodyTooLarge, HeadersTooLarge, OutOfMemory } stopped = Stop::None;
};

std::string stop_text(Collect::Stop stop) {
    switch (stop) {
        case Collect::Stop::BodyTooLarge:
            return "answer body larger than " + std::to_string(kMaxAnswerBodyBytes) + " bytes";
        case Collect::Stop::HeadersTooLarge:
            return "answer headers larger than " + std::to_string(kMaxAnswerBodyBytes) + " bytes";
        case Collect::Stop::OutOfMemory: return "out of memory while reading the answer";
        case Collect::Stop::None: break;
    }
    return {};
}

// The status number of an "HTTP/x y reason" line, or 0.
int status_of(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    int status = 0;
    for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

// Keeps one header line of the answer.
void keep_header(Collect* c, std::string_view line) {
    // A status line starts the headers of a new answer (after a redirect or
    // an interim 1xx): only the final answer's headers are kept.
    if (line.rfind("HTTP/", 0) == 0) {
        c->headers.clear();
        c->status = status_of(line);
        c->headers_complete = false;
        return;
    }
    if (trim_ws(line).empty()) {
        c->headers_complete = true;
        return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    c->headers.emplace_back(std::string(trim_ws(line.substr(0, colon))),
                            std::string(trim_ws(line.substr(colon + 1))));
}

// The callbacks below are called by libcurl (C): no exception may leave
// them. Returning a count other than the one given stops the transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) noexcept {
    auto* c = static_cast<Collect*>(user);
    const size_t len = size * n;
    if (len > kMaxAnswerBodyBytes - c->body.size()) {
        c->stopped = Collect::Stop::BodyTooLarge;
        return 0;
    }
    try {
        c->body.append(data, len);
    } catch (...) {
        c->stopped = Collect::Stop::OutOfMemory;
        return 0;
    }
    return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) noexcept {
    auto* c = static_cast<Collect*>(user);
    const size_t len = size * n;
    c->header_bytes += len;
    if (c->header_bytes > kMaxAnswerBodyBytes) {
        c->stopped = Collect::Stop::HeadersTooLarge;
        return 0;
    }
    try {
        keep_header(c, std::string_view(data, len));
    } catch (...) {
        c->stopped = Collect::Stop::OutOfMemory;
        return 0;
    }
    return len;
}

// The OpenSSL variable SSL_CERT_FILE may name a further CA bundle; it is
// trusted in addition to the system's roots (never instead of them).
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void*) noexcept {
    const char* extra = std::getenv("SSL_CERT_FILE");
    if (extra && *extra) {
        SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(ssl_ctx), extra, nullptr);
    }
    return CURLE_OK;
}

// Why a header would break the request apart (a CR, LF or NUL would end it
// early and let the rest forge a header; a colon or nothing as its name would
// garble it); empty when the header is fine.
std::string header_fault(std::string_view name, std::string_view value) {
    auto breaks = [](std::string_view text) {
        return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
    };
    if (name.empty() || breaks(name) || name.find(':') != std::string_view::npos) {
        return "header name " + escape_text(name) + " holds a CR, LF, NUL or colon";
    }
    if (breaks(value)) return "the value of header " + escape_text(name) + " holds a CR, LF or NUL";
    return {};
}

// The failures of libcurl that leave nothing sent: the name was not resolved,
// no connection (or no TLS session) was made, or libcurl refused the request
// itself. Every other failure may come after the request went out.
bool nothing_sent(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_FAILED_INIT: return true;
        default: return false;
    }
}

struct EasyCleanup {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderLines = std::unique_ptr<curl_slist, SlistFree>;

// Appends one line. When libcurl cannot, the list so far is dropped and
// the later lines start a new one, as with curl_slist_append's own result.
void append_line(HeaderLines& lines, const std::string& line) {
    curl_slist* longer = curl_slist_append(lines.get(), line.c_str());
    if (longer == nullptr) {
        lines.reset();
        return;
    }
    (void)lines.release();  // now the head of `longer`
    lines.reset(longer);
}

}  // namespace

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) out.push_back(v);
    }
    return out;
}

struct HttpAgent::Impl {
    // The handle of GET requests, whose connection cache keeps connections
    // for reuse.
    CURL* easy = nullptr;
};

HttpAgent::HttpAgent(HttpAgentOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
    global_init_once();
    impl_->easy = curl_easy_init();
}

HttpAgent::~HttpAgent() {
    if (impl_ && impl_->easy) curl_easy_cleanup(impl_->easy);
}

HttpResult HttpAgent::send(const HttpRequest& request, std::optional<std::chrono::milliseconds> bound) {
    auto answer = exchange(request, bound);
    if (!answer) return answer;
    if (auto redirect = unfollowed_redirect(*answer)) return unexpected(HttpFailure::transport(std::move(*redirect)));
    if (answer->status >= 400) {
        std::optional<std::string> body;
        if (!answer->body_error) body = std::move(answer->body);
        return unexpected(HttpFailure::status_failure(answer->status, answer->url, std::move(body)));
    }
    return answer;
}

HttpResult HttpAgent::exchange(const HttpRequest& request, std::optional<std::chrono::milliseconds> bound) {
    // A user name or password in the URL would go out as Basic authorisation
    // (and the URL into error texts): never sent, never quoted.
    if (url_has_user_info(request.url)) {
        return unexpected(HttpFailure::not_sent("request not sent: the URL holds a user name or password"));
    }
    // Headers in the caller's order; a name set again replaces the earlier
    // value. A header that could split the request is never sent.
    HeaderList merged;
    for (const auto& header : request.headers) {
        const std::string& name = header.first;
        if (auto fault = header_fault(name, header.second); !fault.empty()) {
            return unexpected(HttpFailure::not_sent("request not sent: " + fault + " (" + request.url + ")"));
        }
        auto it = std::find_if(merged.begin(), merged.end(), [&](const auto& p) { return iequals(p.first, name); });
        if (it != merged.end()) it->second = header.second;
        else merged.emplace_back(name, header.second);
    }
    if (auto fault = header_fault("User-Agent", options_.user_agent); !fault.empty()) {
        return unexpected(HttpFailure::not_sent("request not sent: " + fault + " (" + request.url + ")"));
    }

    std::lock_guard lock(mu_);
    // libcurl sends a request again on its own when a reused connection dies
    // before any byte of the answer. Only a GET may be sent twice; every other
    // request (an order, a close, a short locate, an account switch, a
    // cancel, a settings write) gets a handle of its own, with an empty
    // connection cache and no reuse, so that it is never re-sent: a lost
    // answer is a failure and the user decides.
    const bool reuse = request.method == "GET";
    std::unique_ptr<CURL, EasyCleanup> own;
    if (!reuse) own.reset(curl_easy_init());
    CURL* h = reuse ? impl_->easy : own.get();
    if (!h) return unexpected(HttpFailure::not_sent("HTTP client could not be initialised"));
    // Reset the options but keep the connection cache for reuse.
    if (reuse) curl_easy_reset(h);

    Collect collect;
    char error_buffer[CURL_ERROR_SIZE + 1] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    if (!reuse) {
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    // Redirects are judged here, one by one (redirect_refusal), not by libcurl.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Decode every compression libcurl knows (gzip at least).
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // The session connects directly: no proxy, none taken from the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 100L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &collect);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &collect);

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->c_str());
    } else if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }

    // "Name;" is libcurl's form for a header sent with an empty value.
    HeaderLines lines;
    for (const auto& [name, value] : merged) append_line(lines, value.empty() ? name + ";" : name + ": " + value);
    append_line(lines, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines.get());
    // The handle lets go of the lines before they are freed: a reused handle
    // outlives them.
    struct HeaderLinesDetach {
        CURL* h;
        ~HeaderLinesDetach() { curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr); }
    } detach{h};

    // The bound covers the whole exchange, redirects included.
    const auto deadline = std::chrono::steady_clock::now() + bound.value_or(options_.exchange_timeout);
    std::string url = request.url;
    for (long redirects = 0;; ++redirects) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            std::string text = "Timeout was reached (" + request.url + ")";
            // Before the first request nothing has gone out.
            return unexpected(redirects == 0 ? HttpFailure::not_sent(std::move(text))
                                             : HttpFailure::transport(std::move(text)));
        }
        collect = Collect{};
        error_buffer[0] = '\0';
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        CURLcode rc = curl_easy_perform(h);

        std::optional<std::string> body_error;
        if (rc != CURLE_OK) {
            std::string detail(error_buffer);
            std::string text = collect.stopped != Collect::Stop::None ? stop_text(collect.stopped)
                               : detail.empty() ? std::string(curl_easy_strerror(rc))
                                                : std::string(curl_easy_strerror(rc)) + ": " + detail;
            text += " (" + request.url + ")";
            // The final answer's status and headers had arrived (not an
            // interim answer, not a redirect): the answer is there and only
            // its body failed.
            HttpResponse probe;
            probe.headers = collect.headers;
            const bool redirect = collect.status >= 300 && collect.status < 400 &&
                                  !probe.header_values("Location").empty();
            if (!collect.headers_complete || collect.status < 200 || redirect) {
                // Told apart by libcurl's code, never by its words: only the
                // first request of the exchange can have been held back.
                if (redirects == 0 && nothing_sent(rc)) return unexpected(HttpFailure::not_sent(std::move(text)));
                return unexpected(HttpFailure::transport(std::move(text)));
            }
            body_error = std::move(text);
        }

        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (body_error && status == 0) status = collect.status;

        // Only a GET follows a redirect, and only to the same origin: the
        // request carries the session's cookie and CSRF token.
        if (reuse && !body_error && status >= 300 && status < 400) {
            char* next = nullptr;
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
            if (next && !redirect_refusal(url, next)) {
                if (redirects >= options_.max_redirects) {
                    return unexpected(HttpFailure::transport("Number of redirects hit maximum amount: " +
                                                             std::to_string(options_.max_redirects) + " (" +
                                                             request.url + ")"));
                }
                url = next;
                continue;
            }
        }

        HttpResponse response;
        response.status = static_cast<int>(status);
        response.url = url;
        response.headers = std::move(collect.headers);
        if (body_error) response.body_error = std::move(body_error);
        else response.body = std::move(collect.body);
        return response;
    }
}

namespace {

struct UrlCleanup {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part of a parsed URL, or nothing when it is absent.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned int flags = 0) {
    char* text = nullptr;
    if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::optional<UrlOrigin> url_origin(std::string_view url) {
    std::string text(url);
    // The push channel's schemes name the same origins as the web's.
    if (starts_with_nocase(text, "ws://")) text = "http://" + text.substr(5);
    else if (starts_with_nocase(text, "wss://")) text = "https://" + text.substr(6);
    global_init_once();
    std::unique_ptr<CURLU, UrlCleanup> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = url_part(u.get(), CURLUPART_SCHEME);
    auto host = url_part(u.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    UrlOrigin origin;
    origin.scheme = lower(std::move(*scheme));
    origin.host = lower(std::move(*host));
    auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    origin.port = port ? std::move(*port) : std::string();
    return origin;
}

bool url_has_user_info(std::string_view url) {
    // As libcurl reads it...
    global_init_once();
    std::unique_ptr<CURLU, UrlCleanup> u(curl_url());
    if (u && curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(),
                          CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        if (url_part(u.get(), CURLUPART_USER) || url_part(u.get(), CURLUPART_PASSWORD)) return true;
    }
    // ...and as written: an "@" in the authority, also where libcurl would
    // not read the URL at all.
    auto scheme_end = url.find("://");
    std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
    return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

std::optional<std::string> redirect_refusal(std::string_view from, std::string_view to) {
    if (url_has_user_info(to)) return std::string("carries a user name or password");
    auto here = url_origin(from);
    auto there = url_origin(to);
    if (!here || !there) return std::string("is not a URL that can be read");
    if (*here != *there) return "is not on " + here->scheme + "://" + here->host + ":" + here->port;
    return std::nullopt;
}

namespace {

const std::string kUnexpectedLead = "Session expired or unexpected answer: HTTP ";

// Blanks before the first character of a body.
constexpr std::string_view kBlanks = " \t\r\n\f\v";

}  // namespace

std::optional<std::string> unfollowed_redirect(const HttpResponse& answer) {
    if (answer.status < 300 || answer.status >= 400) return std::nullopt;
    const std::string lead = kUnexpectedLead + std::to_string(answer.status);
    auto location = answer.header_values("Location");
    if (location.empty()) return lead;
    return lead + " to " + escape_text(location.front());
}

bool is_web_page(const HttpResponse& answer) {
    const auto first = answer.body_error ? std::string::npos : answer.body.find_first_not_of(kBlanks);
    if (first != std::string::npos && answer.body[first] == '<') return true;
    // A page by its type, when it holds markup: an empty answer is the empty
    // text, and a short text such as "ok" is the server's answer, whatever
    // type it was sent as (text/html is many web frameworks' default).
    if (first == std::string::npos || answer.body.find('<') == std::string::npos) return false;
    for (const std::string& type : answer.header_values("Content-Type")) {
        std::string_view media = std::string_view(type).substr(0, type.find(';'));
        while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
        if (iequals(media, "text/html")) return true;
    }
    return false;
}

std::optional<std::string> unexpected_answer(const HttpResponse& answer) {
    if (auto redirect = unfollowed_redirect(answer)) return redirect;
    if (answer.status >= 400 || !is_web_page(answer)) return std::nullopt;
    // Enough of the page to tell what it is.
    constexpr std::size_t kShown = 60;
    const std::size_t first = answer.body.find_first_not_of(kBlanks);
    const std::string_view rest = std::string_view(answer.body).substr(first);
    std::string shown = truncate_chars(rest, kShown);
    const bool cut = shown.size() < rest.size();
    return kUnexpectedLead + std::to_string(answer.status) + ", a web page: " + escape_text(shown) +
           (cut ? "\u2026" : "");
}

Result<nlohmann::json, std::string> parse_answer_json(std::string_view text) {
    struct TooDeep {};
    // The callback sees every value's depth (0 for the outermost) as it opens.
    auto guard = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxAnswerJsonDepth) {
            throw TooDeep{};
        }
        return true;
    };
    try {
        return nlohmann::json::parse(text, guard);
    } catch (const TooDeep&) {
        return unexpected(std::string("recursion limit exceeded"));
    } catch (const std::exception& e) {
        // The reader's message quotes the bytes it stopped at.
        return unexpected(escape_text(e.what()));
    }
}

std::string url_encode(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == max_chars) return std::string(text.substr(0, i));
            ++count;
        }
    }
    return std::string(text);
}

}  // namespace vossmark::dxtrade
