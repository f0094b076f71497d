#pragma once
// Test support for the push channel's WebSocket tests: a small scripted
// server on 127.0.0.1 (an ephemeral port), plain or over TLS with the test
// certificate. Each accepted connection is handed to the next step of the
// script, which talks to it as it likes: writes raw bytes, closes or resets
// it, or runs a real WebSocket server on it. The heads of the requests the
// steps read are kept for the test to look at.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/dxtrade/fake_server.hpp"

namespace dxpush_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// One accepted connection, plain or TLS (its handshake begun after
// `tls_delay`: a slow server).
class PeerConn {
public:
    PeerConn(tcp::socket socket, asio::ssl::context* tls, std::chrono::milliseconds tls_delay = {}) {
        if (tls) {
            std::this_thread::sleep_for(tls_delay);
            tls_.emplace(std::move(socket), *tls);
            tls_->handshake(asio::ssl::stream_base::server);
        } else {
            plain_.emplace(std::move(socket));
        }
    }

    // The request head, up to and with the blank line (at most 64 KiB).
    std::string read_head() {
        asio::streambuf buf(64 * 1024);
        boost::system::error_code ec;
        with_stream([&](auto& s) { asio::read_until(s, buf, "\r\n\r\n", ec); });
        return {asio::buffers_begin(buf.data()), asio::buffers_end(buf.data())};
    }

    void write(const std::string& bytes) {
        boost::system::error_code ec;
        with_stream([&](auto& s) { asio::write(s, asio::buffer(bytes), ec); });
    }

    // Ends the connection without a WebSocket close: a TCP end of stream.
    void close() {
        boost::system::error_code ec;
        if (tls_) tls_->shutdown(ec);
        socket().shutdown(tcp::socket::shutdown_both, ec);
        socket().close(ec);
    }

    // Ends the connection with a TCP reset.
    void reset() {
        boost::system::error_code ec;
        socket().set_option(asio::socket_base::linger(true, 0), ec);
        socket().close(ec);
    }

    tcp::socket& socket() { return tls_ ? tls_->next_layer() : *plain_; }

    // A WebSocket server on this connection (plain or TLS), after its upgrade.
    template <class F>
    void websocket(F&& f) {
        with_stream([&](auto& s) {
            websocket::stream<std::remove_reference_t<decltype(s)>&> ws(s);
            ws.accept();
            f(ws);
        });
    }

private:
    template <class F>
    void with_stream(F&& f) {
        if (tls_) f(*tls_);
        else f(*plain_);
    }

    std::optional<tcp::socket> plain_;
    std::optional<asio::ssl::stream<tcp::socket>> tls_;
};

using Step = std::function<void(PeerConn&)>;

class RawPeer {
public:
    // Serves one connection per step, in order; a connection beyond the
    // script is closed at once. Over TLS, each handshake waits `tls_delay`.
    explicit RawPeer(std::vector<Step> script, bool tls = false, std::chrono::milliseconds tls_delay = {})
        : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          script_(std::move(script)),
          tls_delay_(tls_delay) {
        if (tls) {
            const auto& pki = dxtest::TestPki::get();
            tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
            tls_->use_certificate_chain_file(pki.server_cert.string());
            tls_->use_private_key_file(pki.server_key.string(), asio::ssl::context::pem);
            dxtest::trust_test_ca();
        }
        thread_ = std::thread([this] { serve(); });
    }

    ~RawPeer() {
        // A connection of our own wakes the accept that waits for the next one.
        stop_ = true;
        boost::system::error_code ec;
        asio::io_context ioc;
        tcp::socket wake(ioc);
        wake.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    int port() const { return acceptor_.local_endpoint().port(); }
    std::string url(const std::string& scheme, const std::string& host = "127.0.0.1") const {
        return scheme + "://" + host + ":" + std::to_string(port());
    }

    // How many connections arrived, and the request heads the steps read.
    int connections() const {
        std::lock_guard lock(mu_);
        return connections_;
    }
    std::vector<std::string> heads() const {
        std::lock_guard lock(mu_);
        return heads_;
    }

    // Ends the connection a step is serving under it (its socket shut down
    // from this thread): the step's reads and the client both see it end.
    void end_connection() {
        std::lock_guard lock(mu_);
        if (serving_ >= 0) ::shutdown(serving_, SHUT_RDWR);
    }

    // A step's way to read the head and keep it.
    std::string read_head(PeerConn& conn) {
        std::string head = conn.read_head();
        std::lock_guard lock(mu_);
        heads_.push_back(head);
        return head;
    }

private:
    void serve() {
        for (std::size_t i = 0;; ++i) {
            boost::system::error_code ec;
            tcp::socket socket(ioc_);
            acceptor_.accept(socket, ec);
            if (ec || stop_) return;
            {
                std::lock_guard lock(mu_);
                ++connections_;
            }
            try {
                PeerConn conn(std::move(socket), tls_.get(), tls_delay_);
                set_serving(conn.socket().native_handle());
                if (i < script_.size()) script_[i](conn);
                set_serving(-1);
            } catch (const std::exception&) {
                // The client went away in the middle of a step.
                set_serving(-1);
            }
        }
    }

    // The socket end_connection shuts down; -1 between steps.
    void set_serving(int fd) {
        std::lock_guard lock(mu_);
        serving_ = fd;
    }

    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::unique_ptr<asio::ssl::context> tls_;
    std::vector<Step> script_;
    std::chrono::milliseconds tls_delay_;
    mutable std::mutex mu_;
    int connections_ = 0;
    std::vector<std::string> heads_;
    int serving_ = -1;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// An HTTP answer with the given status line and headers, and no body.
inline std::string http_answer(const std::string& status_line, const std::string& headers = {}) {
    return "HTTP/1.1 " + status_line + "\r\n" + headers + "Content-Length: 0\r\n\r\n";
}

}  // namespace dxpush_test
