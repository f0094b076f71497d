#include "dxtrade/http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "text/text.hpp"
#include "text/utf8.hpp"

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

// What the callbacks of one transfer collect of the answer.
struct ReceivedAnswer {
    std::string body;
    HeaderList headers;
    std::size_t header_bytes = 0;   // of every answer of the transfer, interim ones included
    int status = 0;                 // from the latest status line
    bool headers_complete = false;  // the latest answer's header block has ended
    // Why a callback stopped the transfer.
    enum class Stop { None, BodyTooLarge, HeadersTooLarge, OutOfMemory } stopped = Stop::None;

    // The final answer's status and headers have arrived: its header block
    // has ended, and it is neither an interim answer (1xx) nor a redirect (a
    // 3xx with a Location to go to).
    bool final_headers_arrived() const {
        if (!headers_complete || status < 200) return false;
        if (status < 300 || status >= 400) return true;
        for (const auto& header : headers) {
            if (iequals(header.first, "Location")) return false;
        }
        return true;
    }
};

std::string stop_text(ReceivedAnswer::Stop stop) {
    switch (stop) {
        case ReceivedAnswer::Stop::BodyTooLarge:
            return "answer body larger than " + std::to_string(kMaxAnswerBodyBytes) + " bytes";
        case ReceivedAnswer::Stop::HeadersTooLarge:
            return "answer headers larger than " + std::to_string(kMaxAnswerBodyBytes) + " bytes";
        case ReceivedAnswer::Stop::OutOfMemory: return "out of memory while reading the answer";
        case ReceivedAnswer::Stop::None: break;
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
void keep_header(ReceivedAnswer& answer, std::string_view line) {
    // A status line starts the headers of a new answer (after a redirect or
    // an interim 1xx): only the final answer's headers are kept.
    if (line.rfind("HTTP/", 0) == 0) {
        answer.headers.clear();
        answer.status = status_of(line);
        answer.headers_complete = false;
        return;
    }
    if (trim_ws(line).empty()) {
        answer.headers_complete = true;
        return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    answer.headers.emplace_back(std::string(trim_ws(line.substr(0, colon))),
                                std::string(trim_ws(line.substr(colon + 1))));
}

// The callbacks below are called by libcurl (C): no exception may leave
// them. Returning a count other than the one given stops the transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) noexcept {
    auto& answer = *static_cast<ReceivedAnswer*>(user);
    const size_t len = size * n;
    if (len > kMaxAnswerBodyBytes - answer.body.size()) {
        answer.stopped = ReceivedAnswer::Stop::BodyTooLarge;
        return 0;
    }
    try {
        answer.body.append(data, len);
    } catch (...) {
        answer.stopped = ReceivedAnswer::Stop::OutOfMemory;
        return 0;
    }
    return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) noexcept {
    auto& answer = *static_cast<ReceivedAnswer*>(user);
    const size_t len = size * n;
    answer.header_bytes += len;
    if (answer.header_bytes > kMaxAnswerBodyBytes) {
        answer.stopped = ReceivedAnswer::Stop::HeadersTooLarge;
        return 0;
    }
    try {
        keep_header(answer, std::string_view(data, len));
    } catch (...) {
        answer.stopped = ReceivedAnswer::Stop::OutOfMemory;
        return 0;
    }
    return len;
}

// Where libcurl, as it was built, finds the system's CA bundle and
// certificate directory; OpenSSL's own when it names neither.
struct CaLocations {
    std::string file;
    std::string dir;
};
const CaLocations& system_ca_locations() {
    static const CaLocations locations = [] {
        CaLocations found;
        if (CURL* probe = curl_easy_init()) {
            char* text = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &text) == CURLE_OK && text) found.file = text;
            text = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &text) == CURLE_OK && text) found.dir = text;
            curl_easy_cleanup(probe);
        }
        if (found.file.empty() && found.dir.empty()) {
            found.file = X509_get_default_cert_file();
            found.dir = X509_get_default_cert_dir();
        }
        return found;
    }();
    return locations;
}

// The trust store of one agent: the system's CA bundle and certificate
// directory, and the bundle the OpenSSL variable SSL_CERT_FILE names,
// trusted in addition to them (never instead). Reading the system's bundle
// costs tens of milliseconds of CPU, and every request but a GET makes a
// connection of its own: the store is loaded at the agent's first TLS
// connection and given to every connection after it.
class TrustStore {
public:
    TrustStore() = default;
    ~TrustStore() { X509_STORE_free(store_); }
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // The store; nothing while the system's bundle cannot be read (tried
    // again at the next connection).
    X509_STORE* get() noexcept {
        if (!store_) store_ = load();
        return store_;
    }

private:
    static X509_STORE* load() noexcept {
        X509_STORE* store = X509_STORE_new();
        if (!store) return nullptr;
        const CaLocations& system = system_ca_locations();
        const char* file = system.file.empty() ? nullptr : system.file.c_str();
        const char* dir = system.dir.empty() ? nullptr : system.dir.c_str();
        if (X509_STORE_load_locations(store, file, dir) != 1) {
            X509_STORE_free(store);
            return nullptr;
        }
        const char* extra = std::getenv("SSL_CERT_FILE");
        if (extra && *extra) X509_STORE_load_locations(store, extra, nullptr);
        // As libcurl sets up a store it loads: the issuers it holds are
        // tried first, and one that is not a root may end a chain.
        X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        return store;
    }

    X509_STORE* store_ = nullptr;
};

// Every TLS connection verifies its peer with the agent's trust store.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* trust) noexcept {
    X509_STORE* store = static_cast<TrustStore*>(trust)->get();
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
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

// Whether libcurl wrote any byte of the request to the connection, as it
// reports what it sent: the request's head (its request size, which counts
// what the first write took) and the body sent after it (its upload size).
// Nothing when the name was not resolved, no connection or TLS session was
// made, or libcurl refused the request itself: only then can the server not
// have seen it. Told by what was written, never by the failure's code:
// libcurl gives one code (unsupported protocol, for example) both before
// sending and for an unreadable answer after it.
bool request_written(CURL* handle) {
    long head = 0;
    curl_off_t body = 0;
    if (curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &head) != CURLE_OK) return true;
    if (curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &body) != CURLE_OK) return true;
    return head > 0 || body > 0;
}

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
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

// The request's headers in the caller's order, a name set again replacing
// the earlier value in place. A header that could split the request (the
// agent's user agent included) fails the request before anything is sent.
Result<HeaderList, HttpFailure> merged_headers(const HttpRequest& request, const std::string& user_agent) {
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
    if (auto fault = header_fault("User-Agent", user_agent); !fault.empty()) {
        return unexpected(HttpFailure::not_sent("request not sent: " + fault + " (" + request.url + ")"));
    }
    return merged;
}

// One exchange on one handle: the answer the callbacks collect, libcurl's
// error text and the header lines. The handle points at all three while the
// exchange runs, and lets go of the lines before they are freed: a kept
// handle outlives them. The handle itself must outlive the Transfer.
struct Transfer {
    CURL* handle;
    ReceivedAnswer answer;
    char error_buffer[CURL_ERROR_SIZE + 1] = {};
    HeaderLines header_lines;

    explicit Transfer(CURL* curl) : handle(curl) {}
    ~Transfer() { curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
};

// The agent's settings and the answer's callbacks. A handle that must not
// keep connections opens a fresh one and closes it afterwards.
void set_up_handle(Transfer& transfer, bool keep_connections, const HttpAgentOptions& options, TrustStore& trust) {
    CURL* handle = transfer.handle;
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.error_buffer);
    if (!keep_connections) {
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
        // Over HTTP/2 a server may refuse the request's stream (REFUSED_STREAM,
        // or a GOAWAY below its id) after it acted on it, and libcurl then
        // sends the request again by itself on a new connection. HTTP/1.1 has
        // no such retry: the request goes out once.
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    }
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // Redirects are judged here, one by one (redirect_refusal), not by libcurl.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Decode every compression libcurl knows (gzip at least).
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    // The session connects directly: no proxy, none taken from the environment.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 100L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl loads no CA of its own (it would, for every connection): the
    // agent's trust store goes to each.
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &trust);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer.answer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer.answer);
}

// The method and the body. A POST without a body sends an empty one, where
// libcurl would read one from standard input.
void set_method_and_body(CURL* handle, const HttpRequest& request) {
    switch (request.method) {
        case HttpMethod::Get: curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L); break;
        case HttpMethod::Post: curl_easy_setopt(handle, CURLOPT_POST, 1L); break;
        case HttpMethod::Put:
        case HttpMethod::Delete:
            // libcurl keeps a copy of the text.
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, std::string(http_method_name(request.method)).c_str());
            break;
    }
    if (request.body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->c_str());
    } else if (request.method == HttpMethod::Post) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    }
}

// The headers as libcurl takes them ("Name;" is its form for a header sent
// with an empty value), and an empty Expect so that a body goes out at once
// instead of after a 100 Continue.
HeaderLines curl_header_lines(const HeaderList& headers) {
    HeaderLines lines;
    for (const auto& [name, value] : headers) append_line(lines, value.empty() ? name + ";" : name + ": " + value);
    append_line(lines, "Expect:");
    return lines;
}

// The text of a failed transfer: why a callback stopped it, else libcurl's
// description, then the URL of the request.
std::string failure_text(CURLcode code, const Transfer& transfer, const std::string& request_url) {
    const std::string where = " (" + request_url + ")";
    if (transfer.answer.stopped != ReceivedAnswer::Stop::None) return stop_text(transfer.answer.stopped) + where;
    const std::string detail(transfer.error_buffer);
    std::string text = curl_easy_strerror(code);
    if (!detail.empty()) text += ": " + detail;
    return text + where;
}

// Where the redirect that just arrived leads, when it may be followed from
// `from` (redirect_refusal); nothing when it may not.
std::optional<std::string> redirect_to_follow(CURL* handle, const std::string& from) {
    char* location = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
    if (!location || redirect_refusal(from, location)) return std::nullopt;
    return std::string(location);
}

// Runs the set-up transfer until the final answer, within one deadline for
// the whole exchange: each redirect followed is one more transfer on the
// same handle. Only the first transfer can fail with nothing sent.
HttpResult perform(Transfer& transfer, const HttpRequest& request, bool follow_redirects, long max_redirects,
                   std::chrono::steady_clock::time_point deadline) {
    std::string url = request.url;
    for (long redirects = 0;; ++redirects) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            std::string text = "Timeout was reached (" + request.url + ")";
            HttpFailure failure = redirects == 0 ? HttpFailure::not_sent(std::move(text))
                                                 : HttpFailure::transport(std::move(text));
            failure.timed_out = true;
            return unexpected(std::move(failure));
        }
        transfer.answer = ReceivedAnswer{};
        transfer.error_buffer[0] = '\0';
        curl_easy_setopt(transfer.handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(transfer.handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        const CURLcode code = curl_easy_perform(transfer.handle);

        std::optional<std::string> body_error;
        const bool timed_out = code == CURLE_OPERATION_TIMEDOUT;
        if (code != CURLE_OK) {
            std::string text = failure_text(code, transfer, request.url);
            if (!transfer.answer.final_headers_arrived()) {
                HttpFailure failure = redirects == 0 && !request_written(transfer.handle)
                                          ? HttpFailure::not_sent(std::move(text))
                                          : HttpFailure::transport(std::move(text));
                failure.timed_out = timed_out;
                return unexpected(std::move(failure));
            }
            // The final answer is there and only its body failed.
            body_error = std::move(text);
        }

        long status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        if (body_error && status == 0) status = transfer.answer.status;

        if (follow_redirects && !body_error && status >= 300 && status < 400) {
            if (auto next = redirect_to_follow(transfer.handle, url)) {
                if (redirects >= max_redirects) {
                    return unexpected(HttpFailure::transport("Number of redirects hit maximum amount: " +
                                                             std::to_string(max_redirects) + " (" + request.url + ")"));
                }
                url = std::move(*next);
                continue;
            }
        }

        HttpResponse response;
        response.status = static_cast<int>(status);
        response.url = url;
        response.headers = std::move(transfer.answer.headers);
        if (body_error) {
            response.body_error = std::move(body_error);
            response.timed_out = timed_out;
        } else {
            response.body = std::move(transfer.answer.body);
        }
        return response;
    }
}

}  // namespace

std::string_view http_method_name(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "GET";
        case HttpMethod::Post: return "POST";
        case HttpMethod::Put: return "PUT";
        case HttpMethod::Delete: return "DELETE";
    }
    return "GET";
}

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [header, value] : headers) {
        if (iequals(header, name)) out.push_back(value);
    }
    return out;
}

struct HttpAgent::Impl {
    // Declared first: the handles' connections may hold it until they go.
    TrustStore trust;
    // The handle of GET requests, whose connection cache keeps connections
    // for reuse.
    std::unique_ptr<CURL, EasyCleanup> handle_for_gets;
};

HttpAgent::HttpAgent(HttpAgentOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
    global_init_once();
    impl_->handle_for_gets.reset(curl_easy_init());
}

HttpAgent::~HttpAgent() = default;

HttpResult HttpAgent::send(const HttpRequest& request, std::optional<std::chrono::milliseconds> bound) {
    return as_sent(exchange(request, bound));
}

HttpResult as_sent(HttpResult answer) {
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
    auto headers = merged_headers(request, options_.user_agent);
    if (!headers) return unexpected(std::move(headers).error());

    std::lock_guard lock(mu_);
    // libcurl sends a request again on its own when a reused connection dies
    // before any byte of the answer, and over HTTP/2 when the server refuses
    // its stream. Only a GET may be sent twice; every other request (an
    // order, a close, a short locate, an account switch, a cancel, a settings
    // write) gets a handle of its own, with an empty connection cache, no
    // reuse and HTTP/1.1, so that it is never re-sent: a lost answer is a
    // failure and the user decides.
    const bool is_get = request.method == HttpMethod::Get;
    std::unique_ptr<CURL, EasyCleanup> own_handle;
    if (!is_get) own_handle.reset(curl_easy_init());
    CURL* handle = is_get ? impl_->handle_for_gets.get() : own_handle.get();
    if (!handle) return unexpected(HttpFailure::not_sent("HTTP client could not be initialised"));
    // Reset the options but keep the connection cache for reuse.
    if (is_get) curl_easy_reset(handle);

    Transfer transfer(handle);
    set_up_handle(transfer, /*keep_connections=*/is_get, options_, impl_->trust);
    set_method_and_body(handle, request);
    transfer.header_lines = curl_header_lines(*headers);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer.header_lines.get());

    // Only a GET follows a redirect, and only to the same origin: the request
    // carries the session's cookie and CSRF token.
    const auto deadline = std::chrono::steady_clock::now() + bound.value_or(options_.exchange_timeout);
    return perform(transfer, request, /*follow_redirects=*/is_get, options_.max_redirects, deadline);
}

namespace {

struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed URL, or nothing when it is absent.
std::optional<std::string> url_part(CURLU* parsed, CURLUPart part, unsigned int flags = 0) {
    char* text = nullptr;
    if (curl_url_get(parsed, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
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
    std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    auto host = url_part(parsed.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    UrlOrigin origin;
    origin.scheme = lower(std::move(*scheme));
    origin.host = lower(std::move(*host));
    auto port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    origin.port = port ? std::move(*port) : std::string();
    return origin;
}

bool url_has_user_info(std::string_view url) {
    // As libcurl reads it...
    global_init_once();
    std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                               CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_PASSWORD)) return true;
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

// Where a readable body's text begins: after a UTF-8 byte-order mark, if it
// has one, and the blanks that follow; npos for a body of blanks only or
// one that could not be read.
std::size_t text_start(const HttpResponse& answer) {
    if (answer.body_error) return std::string::npos;
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    const std::size_t after_mark = std::string_view(answer.body).substr(0, 3) == kByteOrderMark ? 3 : 0;
    return answer.body.find_first_not_of(kBlanks, after_mark);
}

// Whether the text holds the start of an HTML document: "<!DOCTYPE html" or
// "<html", in any case.
bool holds_html_document(std::string_view text) {
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        for (std::string_view start : {std::string_view("<!doctype html"), std::string_view("<html")}) {
            if (iequals(text.substr(at, start.size()), start)) return true;
        }
    }
    return false;
}

// The UTF-16 code unit of the "\uXXXX" escape at `at`, or -1 when none
// starts there.
int escaped_code_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        int digit = 0;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The JSON text with every escape of a lone surrogate (a high one not
// followed by the escape of a low one, a low one not after a high one)
// written "\uFFFD", the replacement character; nothing when it holds none.
// Web pages read such a text (their JSON reader takes lone surrogates), the
// JSON reader used here refuses it whole. Only escapes are looked at: an
// escaped backslash before a "u" is a backslash and a letter.
std::optional<std::string> lone_surrogates_replaced(std::string_view text) {
    std::optional<std::string> out;
    std::size_t copied = 0;  // text before this is in `out`
    for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
        const int unit = escaped_code_unit(text, at);
        if (unit < 0) {
            at += 2;  // any other escape, an escaped backslash included
            continue;
        }
        if (is_high_surrogate(unit) && is_low_surrogate(escaped_code_unit(text, at + 6))) {
            at += 12;  // a pair
            continue;
        }
        if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            if (!out) out.emplace();
            out->append(text.substr(copied, at - copied)).append("\\uFFFD");
            copied = at + 6;
        }
        at += 6;
    }
    if (out) out->append(text.substr(copied));
    return out;
}

// The SAX events of nlohmann's reader, nesting counted: a value that would
// open deeper than kMaxAnswerJsonDepth stops the read before it is built.
// In front of nlohmann's own DOM builder (the one of its plain parse: its
// callback parser would look through the enclosing array again after every
// value, quadratic in the answer's length), or of nothing at all where the
// question is only whether the text reads as JSON.
template <class Builder>
class DepthBound {
public:
    explicit DepthBound(Builder& builder) : builder_(builder) {}

    bool null() { return builder_.null(); }
    bool boolean(bool v) { return builder_.boolean(v); }
    bool number_integer(nlohmann::json::number_integer_t v) { return builder_.number_integer(v); }
    bool number_unsigned(nlohmann::json::number_unsigned_t v) { return builder_.number_unsigned(v); }
    bool number_float(nlohmann::json::number_float_t v, const nlohmann::json::string_t& s) {
        return builder_.number_float(v, s);
    }
    bool string(nlohmann::json::string_t& v) { return builder_.string(v); }
    bool binary(nlohmann::json::binary_t& v) { return builder_.binary(v); }
    bool key(nlohmann::json::string_t& k) { return builder_.key(k); }
    bool start_object(std::size_t n) { return enter() && builder_.start_object(n); }
    bool end_object() {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && builder_.start_array(n); }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // The reader's message quotes the bytes it stopped at.
        error_ = escape_text(ex.what());
        return false;
    }

    // Why the read stopped (after it returned false).
    const std::string& error() const { return error_; }

private:
    bool enter() {
        if (depth_ < kMaxAnswerJsonDepth) {
            ++depth_;
            return true;
        }
        error_ = "recursion limit exceeded";
        return false;
    }

    Builder& builder_;
    int depth_ = 0;
    std::string error_;
};

// Builds nothing: every value is taken and forgotten.
struct NoValue {
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(nlohmann::json::number_integer_t) { return true; }
    bool number_unsigned(nlohmann::json::number_unsigned_t) { return true; }
    bool number_float(nlohmann::json::number_float_t, const nlohmann::json::string_t&) { return true; }
    bool string(nlohmann::json::string_t&) { return true; }
    bool binary(nlohmann::json::binary_t&) { return true; }
    bool key(nlohmann::json::string_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
};

// Reads the answer's text as one JSON value (white space around it allowed)
// through `builder`, lone surrogate escapes read as U+FFFD. Error: why not.
template <class Builder>
std::optional<std::string> read_answer_json(std::string_view text, Builder& builder) {
    const std::optional<std::string> replaced = lone_surrogates_replaced(text);
    const std::string_view read = replaced ? std::string_view(*replaced) : text;
    DepthBound<Builder> sax(builder);
    try {
        if (nlohmann::json::sax_parse(read.begin(), read.end(), &sax, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false)) {
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        return escape_text(e.what());
    }
    return sax.error().empty() ? std::string("invalid JSON") : sax.error();
}

// Whether the text reads as JSON by parse_answer_json's rules; nothing is
// built.
bool reads_as_answer_json(std::string_view text) {
    NoValue nothing;
    return !read_answer_json(text, nothing);
}

}  // namespace

std::optional<std::string> unfollowed_redirect(const HttpResponse& answer) {
    if (answer.status < 300 || answer.status >= 400) return std::nullopt;
    const std::string lead = kUnexpectedLead + std::to_string(answer.status);
    auto location = answer.header_values("Location");
    if (location.empty()) return lead;
    return lead + " to " + escape_text(location.front());
}

bool is_web_page(const HttpResponse& answer) {
    const std::size_t first = text_start(answer);
    if (first == std::string::npos) return false;
    const std::string_view body = answer.body;
    if (body[first] == '<') return true;
    // Without markup it is a text: an empty answer is the empty text, and a
    // short text such as "ok" is the server's answer, whatever type it was
    // sent as (text/html is many web frameworks' default).
    if (body.find('<') == std::string_view::npos) return false;
    // JSON is the server's data whatever type it was sent as, also when one
    // of its texts holds a "<".
    if (reads_as_answer_json(body)) return false;
    // An HTML document is a page whatever type it was sent as, also after a
    // line of text; markup sent as text/html is one too.
    if (holds_html_document(body)) return true;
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
    const std::size_t first = text_start(answer);
    const std::string_view rest = std::string_view(answer.body).substr(first);
    const std::string_view shown = first_code_points(rest, kShown);
    const bool cut = shown.size() < rest.size();
    return kUnexpectedLead + std::to_string(answer.status) + ", a web page: " + escape_text(shown) +
           (cut ? "\u2026" : "");
}

bool shows_session_over(const HttpResponse& answer) {
    return answer.status == 401 || unexpected_answer(answer).has_value();
}

Result<nlohmann::json, std::string> parse_answer_json(std::string_view text) {
    nlohmann::json value;
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> builder(value, /*allow_exceptions_=*/false);
    if (auto error = read_answer_json(text, builder)) return unexpected(std::move(*error));
    return value;
}

std::string url_encode(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace vossmark::dxtrade
