#pragma once
// A small WebSocket client over plain TCP ("ws") or TLS ("wss"), with the
// server's certificate verified against the system's roots (plus the bundle
// SSL_CERT_FILE may name) and the host name checked and sent as SNI.
//
// Reads wait at most the connection's read timeout: one asynchronous read is
// kept pending and the I/O context runs until it completes or the timeout
// passes. A timeout is not a failure of the connection; the pending read
// carries on at the next call. Pings are answered and a server's close is
// answered while a read is in progress.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/result.hpp"

namespace vossmark::dxtrade {

struct WsUrl {
    bool tls = false;
    std::string host;       // without brackets for IPv6
    std::string port;       // "80"/"443" when the URL names none
    std::string authority;  // host[:port] exactly as written
    std::string target;     // path and query, "/" when empty
};

// Splits "ws://host[:port]/path?query" or "wss://…"; the scheme must be the
// exact lower-case text. Error: a description.
Result<WsUrl, std::string> parse_ws_url(std::string_view url);

struct WsHandshake {
    std::string url;
    std::string host;    // Host header
    std::string cookie;  // Cookie header, sent even when empty
    std::string origin;  // Origin header
};

struct WsClientOptions {
    // Bound on name resolution, TCP connect, TLS and WebSocket handshakes of
    // one attempt (redirects each get their own).
    std::chrono::milliseconds handshake_timeout{30000};
    // Bound on one write (a text message or the close request).
    std::chrono::milliseconds write_timeout{10000};
    int max_redirects = 3;
};

struct WsMessageIn {
    enum class Kind { Text, Binary, Ping, Pong, Close, Timeout, Error };
    Kind kind = Kind::Error;
    std::string data;   // Text/Binary payload
    std::string error;  // Error: the description
};

class WsConnection {
public:
    virtual ~WsConnection() = default;
    // Reads one message, waiting at most the read timeout. Once a read has
    // given a close or an error, the stream is not read again: every later
    // read gives that same ending.
    virtual WsMessageIn read() = 0;
    // The receive timeout of later reads (rounded up to whole milliseconds).
    virtual void set_read_timeout(std::chrono::milliseconds timeout) = 0;
    virtual std::chrono::milliseconds read_timeout() const = 0;
    // Writes one text message; error: the description.
    virtual Result<void, std::string> send_text(std::string_view text) = 0;
    // Sends a close request without a status code (only while open from this
    // side) and waits briefly for the server's answer. Result ignored by callers.
    virtual void close() = 0;
};

using WsConnectionPtr = std::unique_ptr<WsConnection>;

// Connects with the prepared handshake, following up to `max_redirects`
// 3xx answers with a Location. Error: the client's description.
Result<WsConnectionPtr, std::string> ws_connect(const WsHandshake& handshake, const WsClientOptions& options = {});

}  // namespace vossmark::dxtrade
