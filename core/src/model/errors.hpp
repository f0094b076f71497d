#pragma once
// BrokerError: the error of the core and of both back ends, with its display
// texts, and its construction from a failed HTTP request.

#include <cstddef>
#include <optional>
#include <string>

#include "model/result.hpp"

namespace vossmark {

struct BrokerError {
    enum class Kind {
        // The configuration cannot serve: a file that does not load or save,
        // a base URL holding a password, credentials the store cannot give,
        // a back end this build lacks.
        ConfigError,
        LoginFailed,
        HttpError,
        WebSocketError,
        JsonError,
        IoError,
        LiveAccountGuard,
        // The connection to the broker failed or did not give what was
        // asked, told in our own words: the IBKR back end's failures (TWS not
        // reached or gone, a request refused, unanswered or unreadable, its
        // workers not started) and a connect that gave no event stream.
        ConnectionError,
    };

    Kind kind = Kind::ConfigError;
    // The message of every variant but LiveAccountGuard (for JsonError and
    // IoError: the JSON reader's or the operating system's own error text).
    std::string message;
    // LiveAccountGuard only.
    std::string account;
    std::optional<bool> paper_money;

    static BrokerError config(std::string m) { return {Kind::ConfigError, std::move(m), {}, {}}; }
    static BrokerError login_failed(std::string m) { return {Kind::LoginFailed, std::move(m), {}, {}}; }
    static BrokerError http(std::string m) { return {Kind::HttpError, std::move(m), {}, {}}; }
    static BrokerError websocket(std::string m) { return {Kind::WebSocketError, std::move(m), {}, {}}; }
    static BrokerError json(std::string m) { return {Kind::JsonError, std::move(m), {}, {}}; }
    static BrokerError io(std::string m) { return {Kind::IoError, std::move(m), {}, {}}; }
    static BrokerError connection(std::string m) { return {Kind::ConnectionError, std::move(m), {}, {}}; }
    static BrokerError live_account_guard(std::string account, std::optional<bool> paper) {
        return {Kind::LiveAccountGuard, {}, std::move(account), paper};
    }

    bool operator==(const BrokerError&) const = default;
};

// "config error: {}", "login failed: {}", "HTTP error: {}", ...,
// "connection error: {}" and the live-account guard's sentence (its account
// id escaped).
std::string display_broker_error(const BrokerError& error);

template <class T>
using BrokerResult = Result<T, BrokerError>;

// How one HTTP request failed: the server answered with an error status, or
// no answer arrived at all.
struct HttpFailure {
    enum class Kind { Status, Transport };
    Kind kind = Kind::Transport;
    int status = 0;                   // Status: the HTTP status code
    std::string url;                  // Status: the final URL of the request that answered
    std::optional<std::string> body;  // Status: the body; absent when it could not be read as text
    std::string description;          // Transport: the HTTP client's description
    // Transport: false when nothing of the request left the terminal (it was
    // refused before sending, or no connection to the server was made), so
    // the server cannot have acted on it; true when it may have.
    bool sent = true;
    // Transport: the exchange's time bound passed before an answer came.
    bool timed_out = false;

    static HttpFailure status_failure(int status, std::string url, std::optional<std::string> body) {
        HttpFailure f;
        f.kind = Kind::Status;
        f.status = status;
        f.url = std::move(url);
        f.body = std::move(body);
        return f;
    }
    static HttpFailure transport(std::string description) {
        HttpFailure f;
        f.kind = Kind::Transport;
        f.description = std::move(description);
        return f;
    }
    static HttpFailure not_sent(std::string description) {
        HttpFailure f = transport(std::move(description));
        f.sent = false;
        return f;
    }
};

// Bodies longer than this are not quoted in an error message.
inline constexpr std::size_t kMaxErrorBodyBytes = 10485760;

// Always the HttpError variant: "HTTP {status} from {url}: {body}" for a
// status failure, the client's description for a transport failure; the
// texts escaped (escape_text).
BrokerError http_error_from(const HttpFailure& failure);

}  // namespace vossmark
