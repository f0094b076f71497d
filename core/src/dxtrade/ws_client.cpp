#include "dxtrade/ws_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <type_traits>

#include "dxtrade/frame.hpp"
#include "dxtrade/http.hpp"
#include "text/text.hpp"

namespace vossmark::dxtrade {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

Result<WsUrl, std::string> parse_ws_url(std::string_view url) {
    WsUrl out;
    std::string_view rest;
    if (url.substr(0, 6) == "wss://") {
        out.tls = true;
        rest = url.substr(6);
    } else if (url.substr(0, 5) == "ws://") {
        out.tls = false;
        rest = url.substr(5);
    } else {
        auto colon = url.find("://");
        std::string scheme = colon == std::string_view::npos ? std::string(url) : std::string(url.substr(0, colon));
        return unexpected("URL scheme is not supported: " + escape_text(scheme));
    }
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F)
            return unexpected(std::string("invalid URL: contains a space or control character"));
    }
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view target = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    auto hash = target.find('#');
    if (hash != std::string_view::npos) target = target.substr(0, hash);
    if (authority.find('@') != std::string_view::npos)
        return unexpected(std::string("invalid URL: user info is not supported"));
    if (authority.empty()) return unexpected(std::string("invalid URL: empty host"));
    out.authority = std::string(authority);
    std::string_view host = authority;
    std::string_view port;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return unexpected(std::string("invalid URL: bad IPv6 host"));
        host = authority.substr(1, close - 1);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return unexpected(std::string("invalid URL: bad port"));
            port = after.substr(1);
        }
    } else {
        auto colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
    }
    if (host.empty()) return unexpected(std::string("invalid URL: empty host"));
    if (!port.empty()) {
        for (char c : port) {
            if (c < '0' || c > '9') return unexpected(std::string("invalid URL: invalid port number"));
        }
        if (port.size() > 5 || std::stoul(std::string(port)) > 65535)
            return unexpected(std::string("invalid URL: invalid port number"));
    }
    out.host = std::string(host);
    out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
    out.target = target.empty() ? "/" : (target.front() == '?' ? "/" + std::string(target) : std::string(target));
    return out;
}

namespace {

bool header_value_ok(std::string_view v) {
    for (const char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r' || c == '\n' || c == 0 || (c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// Trusts the system's roots and, in addition, the bundle named by SSL_CERT_FILE.
void load_roots(ssl::context& ctx) {
    boost::system::error_code ec;
    // OpenSSL's defaults (which SSL_CERT_FILE would replace), the system
    // bundle and directory loaded explicitly, then the extra bundle.
    ctx.set_default_verify_paths(ec);
    ctx.load_verify_file(X509_get_default_cert_file(), ec);
    ctx.add_verify_path(X509_get_default_cert_dir(), ec);
    const char* extra = std::getenv("SSL_CERT_FILE");
    if (extra && *extra) ctx.load_verify_file(extra, ec);
}

// Runs the context until `done` or the deadline; on the deadline `cancel`
// is called and the context is run until the operation has finished.
bool run_until(asio::io_context& ioc, const bool& done, Clock::time_point deadline,
               const std::function<void()>& cancel) {
    ioc.restart();
    while (!done && Clock::now() < deadline) {
        ioc.run_one_until(deadline);
        if (ioc.stopped()) ioc.restart();
    }
    if (done) return true;
    cancel();
    ioc.restart();
    while (!done) {
        if (ioc.run_one() == 0) break;
    }
    return false;
}

template <class Stream>
class Connection final : public WsConnection {
public:
    Connection(std::unique_ptr<asio::io_context> ioc, std::unique_ptr<ssl::context> ctx,
               std::unique_ptr<websocket::stream<Stream>> ws, WsClientOptions options)
        : ioc_(std::move(ioc)), ctx_(std::move(ctx)), ws_(std::move(ws)), options_(options) {}

    ~Connection() override {
        // Released without a closing handshake: the socket is simply closed.
        boost::system::error_code ec;
        beast::get_lowest_layer(*ws_).socket().close(ec);
    }

    WsMessageIn read() override {
        // A stream that a read has ended (a close, a failure) is never read
        // again: Beast does not allow a read after a failure (a debug build
        // asserts), and nothing more can come. The ending is given again.
        if (ended_) return *ended_;
        if (!pending_) {
            pending_ = true;
            done_ = false;
            ws_->async_read(buffer_, [this](boost::system::error_code ec, std::size_t) {
                ec_ = ec;
                done_ = true;
            });
        }
        const auto deadline = Clock::now() + timeout_;
        ioc_->restart();
        while (!done_) {
            const auto until = std::min(deadline, closing_deadline());
            if (Clock::now() >= until) break;
            ioc_->run_one_until(until);
            if (ioc_->stopped()) ioc_->restart();
        }
        WsMessageIn msg;
        bool closing_cut = false;
        if (!done_) {
            if (Clock::now() < closing_deadline()) {
                msg.kind = WsMessageIn::Kind::Timeout;
                return msg;
            }
            // The server kept the connection after the close request: it is
            // ended here, and the read with it.
            close_socket();
            ioc_->restart();
            while (!done_ && ioc_->run_one() != 0) {}
            closing_cut = true;
        }
        pending_ = false;
        if (ec_ || closing_cut) {
            if (closing_cut) {
                msg.kind = WsMessageIn::Kind::Error;
                msg.error = "the connection was closing and the server did not end it within " +
                            std::to_string(options_.write_timeout.count()) + " ms";
            } else if (ec_ == websocket::error::closed) {
                msg.kind = WsMessageIn::Kind::Close;
            } else {
                msg.kind = WsMessageIn::Kind::Error;
                msg.error = ec_.message();
            }
            buffer_.consume(buffer_.size());
            ended_ = msg;
            return msg;
        }
        msg.kind = ws_->got_text() ? WsMessageIn::Kind::Text : WsMessageIn::Kind::Binary;
        msg.data = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        return msg;
    }

    void set_read_timeout(std::chrono::milliseconds timeout) override {
        timeout_ = timeout.count() <= 0 ? std::chrono::milliseconds(1) : timeout;
    }
    std::chrono::milliseconds read_timeout() const override { return timeout_; }

    Result<void, std::string> send_text(std::string_view text) override {
        if (!ws_->is_open()) return unexpected(std::string("WebSocket is not open"));
        bool done = false;
        boost::system::error_code result;
        ws_->text(true);
        std::string copy(text);
        ws_->async_write(asio::buffer(copy), [&](boost::system::error_code ec, std::size_t) {
            result = ec;
            done = true;
        });
        bool in_time = run_until(*ioc_, done, Clock::now() + options_.write_timeout, [this] { close_socket(); });
        if (!in_time) return unexpected(std::string("WebSocket write timed out"));
        if (result) return unexpected(result.message());
        return {};
    }

    void close() override {
        if (!ws_->is_open() || closing_) return;
        closing_ = true;
        bool done = false;
        ws_->async_close(websocket::close_reason{}, [&](boost::system::error_code) { done = true; });
        run_until(*ioc_, done, Clock::now() + options_.write_timeout, [this] { close_socket(); });
        // A read left pending sees the close through; nothing more is read.
        if (pending_ && !done_) {
            close_socket();
            ioc_->restart();
            while (!done_ && ioc_->run_one() != 0) {}
        }
    }

private:
    // A read that fails the connection (invalid UTF-8, a message beyond the
    // limit, a protocol error) or meets the server's close request sends
    // Beast's close request and completes only once the server has ended the
    // connection: a server that never does would keep the failure unseen and
    // the channel seeming alive. From the moment the stream stops being open
    // under a pending read, the read waits at most one write bound; no bound
    // applies while the stream is open.
    Clock::time_point closing_deadline() {
        if (ws_->is_open()) return Clock::time_point::max();
        if (!closing_since_) closing_since_ = Clock::now();
        return *closing_since_ + options_.write_timeout;
    }

    void close_socket() {
        boost::system::error_code ec;
        beast::get_lowest_layer(*ws_).socket().close(ec);
    }

    std::unique_ptr<asio::io_context> ioc_;
    std::unique_ptr<ssl::context> ctx_;
    std::unique_ptr<websocket::stream<Stream>> ws_;
    WsClientOptions options_;
    beast::flat_buffer buffer_;
    std::chrono::milliseconds timeout_{15000};
    bool pending_ = false;
    bool done_ = false;
    bool closing_ = false;
    boost::system::error_code ec_;
    std::optional<WsMessageIn> ended_;  // the read that ended the stream
    std::optional<Clock::time_point> closing_since_;
};

struct AttemptOutcome {
    WsConnectionPtr connection;
    std::optional<std::string> redirect;  // Location of a 3xx answer
    std::string error;
};

// The opening of one connection: name resolution, TCP connect, the TLS
// handshake (wss only) and the WebSocket upgrade. Each phase is started by
// the handler of the one before; one deadline bounds them all. When it
// passes, the operation in progress is cancelled (the resolver, or the
// socket closed under the TLS and WebSocket layers) and that operation's
// handler reports the timeout of its phase.
template <class Stream>
class Opening {
public:
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

    Opening(asio::io_context& ioc, websocket::stream<Stream>& ws, const WsUrl& url, const WsHandshake& headers,
            const std::string& host_header, AttemptOutcome& out)
        : ioc_(ioc),
          ws_(ws),
          url_(url),
          headers_(headers),
          host_header_(host_header),
          out_(out),
          resolver_(ioc),
          deadline_(ioc) {}

    // Runs the phases until the upgrade succeeds (true) or one fails or runs
    // out of time (false, with `out.error` or `out.redirect` set).
    bool run(Clock::time_point deadline) {
        deadline_.expires_at(deadline);
        deadline_.async_wait([this](boost::system::error_code ec) { on_deadline(ec); });
        resolver_.async_resolve(url_.host, url_.port,
                                [this](boost::system::error_code ec, tcp::resolver::results_type endpoints) {
                                    on_resolved(ec, std::move(endpoints));
                                });
        ioc_.run();
        return upgraded_;
    }

private:
    void on_deadline(boost::system::error_code ec) {
        if (ec || finished_) return;  // cancelled, or the opening had already ended
        expired_ = true;
        resolver_.cancel();
        close_socket();
    }

    void on_resolved(boost::system::error_code ec, tcp::resolver::results_type endpoints) {
        if (expired_) return fail("WebSocket connect timed out while resolving " + url_.host);
        if (ec) return fail("failed to resolve " + url_.host + ": " + ec.message());
        endpoints_ = std::move(endpoints);
        // TCP connect to the first address that accepts.
        asio::async_connect(socket(), endpoints_,
                            [this](boost::system::error_code error, const tcp::endpoint&) { on_connected(error); });
    }

    void on_connected(boost::system::error_code ec) {
        if (expired_) return fail("WebSocket connect timed out connecting to " + url_.authority);
        if (ec) return fail("failed to connect to " + url_.authority + ": " + ec.message());
        boost::system::error_code ignored;
        socket().set_option(tcp::no_delay(true), ignored);
        if constexpr (kTls) {
            start_tls();
        } else {
            start_upgrade();
        }
    }

    void start_tls() {
        auto& tls = ws_.next_layer();
        boost::system::error_code not_an_address;
        asio::ip::make_address(url_.host, not_an_address);
        // SNI carries host names only, never an address literal.
        if (not_an_address && !SSL_set_tlsext_host_name(tls.native_handle(), url_.host.c_str()))
            return fail("TLS: cannot set the server name");
        tls.set_verify_callback(ssl::host_name_verification(url_.host));
        tls.async_handshake(ssl::stream_base::client, [this](boost::system::error_code ec) { on_tls_done(ec); });
    }

    void on_tls_done(boost::system::error_code ec) {
        if (expired_) return fail("WebSocket connect timed out in the TLS handshake with " + url_.authority);
        if (ec) return fail("TLS handshake with " + url_.authority + " failed: " + ec.message());
        start_upgrade();
    }

    void start_upgrade() {
        ws_.set_option(websocket::stream_base::decorator([headers = headers_](websocket::request_type& req) {
            req.erase(http::field::user_agent);
            req.set(http::field::cookie, headers.cookie);
            req.set(http::field::origin, headers.origin);
        }));
        ws_.async_handshake(response_, host_header_, url_.target,
                            [this](boost::system::error_code ec) { on_upgraded(ec); });
    }

    void on_upgraded(boost::system::error_code ec) {
        if (expired_) return fail("WebSocket handshake with " + url_.authority + " timed out");
        if (!ec) return finish(true);
        // Only an error of the WebSocket layer means that a reply was read and
        // judged; any other (end of stream, a reply that is not HTTP, headers
        // beyond the limit) came before a reply, and `response_` then holds no
        // status of the server's.
        const bool replied = ec == websocket::condition::handshake_failed;
        const unsigned status = response_.result_int();
        if (replied && status >= 300 && status < 400 && response_.find(http::field::location) != response_.end()) {
            out_.redirect = std::string(response_[http::field::location]);
            return finish(false);
        }
        if (replied && status != 101)
            return fail("WebSocket handshake rejected: HTTP " + std::to_string(status) + " " +
                        escape_text(response_.reason()));
        fail("WebSocket handshake failed: " + ec.message());
    }

    void fail(std::string error) {
        out_.error = std::move(error);
        finish(false);
    }

    // Ends the opening: with the deadline's wait cancelled, run() returns.
    void finish(bool upgraded) {
        finished_ = true;
        upgraded_ = upgraded;
        deadline_.cancel();
    }

    tcp::socket& socket() { return beast::get_lowest_layer(ws_).socket(); }

    void close_socket() {
        boost::system::error_code ignored;
        socket().close(ignored);
    }

    asio::io_context& ioc_;
    websocket::stream<Stream>& ws_;
    const WsUrl& url_;
    const WsHandshake& headers_;
    const std::string& host_header_;
    AttemptOutcome& out_;
    tcp::resolver resolver_;
    asio::steady_timer deadline_;
    tcp::resolver::results_type endpoints_;
    websocket::response_type response_;
    bool expired_ = false;
    bool finished_ = false;
    bool upgraded_ = false;
};

// One connection attempt to `url` (no redirect followed): a connection, or
// the redirect's Location, or the error.
AttemptOutcome attempt(const WsUrl& url, const WsHandshake& headers, const std::string& host_header,
                       const WsClientOptions& options) {
    AttemptOutcome out;
    auto ioc = std::make_unique<asio::io_context>();
    const auto deadline = Clock::now() + options.handshake_timeout;
    if (url.tls) {
        using Stream = beast::ssl_stream<beast::tcp_stream>;
        auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
        load_roots(*ctx);
        ctx->set_verify_mode(ssl::verify_peer);
        auto ws = std::make_unique<websocket::stream<Stream>>(*ioc, *ctx);
        if (!Opening<Stream>(*ioc, *ws, url, headers, host_header, out).run(deadline)) return out;
        ws->read_message_max(kMaxPushMessage);
        out.connection = std::make_unique<Connection<Stream>>(std::move(ioc), std::move(ctx), std::move(ws), options);
    } else {
        using Stream = beast::tcp_stream;
        auto ws = std::make_unique<websocket::stream<Stream>>(*ioc);
        if (!Opening<Stream>(*ioc, *ws, url, headers, host_header, out).run(deadline)) return out;
        ws->read_message_max(kMaxPushMessage);
        out.connection = std::make_unique<Connection<Stream>>(std::move(ioc), nullptr, std::move(ws), options);
    }
    return out;
}

// Resolves a Location against the current URL (absolute, or a path).
std::string resolve_location(const WsUrl& current, const std::string& location) {
    if (location.find("://") != std::string::npos) {
        std::string loc = location;
        if (loc.rfind("https://", 0) == 0) loc = "wss://" + loc.substr(8);
        else if (loc.rfind("http://", 0) == 0) loc = "ws://" + loc.substr(7);
        return loc;
    }
    std::string scheme = current.tls ? "wss://" : "ws://";
    if (location.rfind("//", 0) == 0) return scheme + location.substr(2);
    if (!location.empty() && location.front() == '/') return scheme + current.authority + location;
    auto slash = current.target.rfind('/');
    return scheme + current.authority + current.target.substr(0, slash + 1) + location;
}

}  // namespace

Result<WsConnectionPtr, std::string> ws_connect(const WsHandshake& handshake, const WsClientOptions& options) {
    for (const auto* v : {&handshake.host, &handshake.cookie, &handshake.origin}) {
        if (!header_value_ok(*v))
            return unexpected(std::string("Failed to build WS request: invalid HTTP header value"));
    }
    auto parsed = parse_ws_url(handshake.url);
    if (!parsed) {
        if (parsed.error().rfind("URL scheme", 0) == 0) return unexpected(parsed.error());
        return unexpected("Failed to build WS request: " + parsed.error());
    }
    WsUrl url = *parsed;
    std::string url_text = handshake.url;
    std::string host_header = handshake.host;
    for (int redirects = 0;; ++redirects) {
        auto outcome = attempt(url, handshake, host_header, options);
        if (outcome.connection) return std::move(outcome.connection);
        if (!outcome.redirect) return unexpected(outcome.error);
        if (redirects >= options.max_redirects) return unexpected(std::string("too many redirects"));
        const std::string location = resolve_location(url, *outcome.redirect);
        auto next = parse_ws_url(location);
        if (!next) return unexpected(next.error());
        // The handshake goes again with the same headers, the session cookie
        // among them: the REST agent's rule decides (same origin only).
        if (auto refused = redirect_refusal(url_text, location)) {
            return unexpected("WebSocket redirect refused: " + escape_text(location) + " " + *refused);
        }
        url = *next;
        url_text = location;
        host_header = url.authority;
    }
}

}  // namespace vossmark::dxtrade
