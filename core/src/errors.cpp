/*
 * Turns broker errors into one line of display text, each kind with its own prefix, and builds an
 * HTTP broker error from an HTTP failure, passing a transport failure's description through and
 * otherwise formatting status, URL and a bounded body.
 */
#include "errors.hpp"

namespace vossmark {

std::string display_broker_error(const BrokerError& e) {
    switch (e.kind) {
        case BrokerError::Kind::ConfigError: return "config error: " + e.message;
        case BrokerError::Kind::LoginFailed: return "login failed: " + e.message;
        case BrokerError::Kind::HttpError: return "HTTP error: " + e.message;
        case BrokerError::Kind::WebSocketError: return "WebSocket error: " + e.message;
        case BrokerError::Kind::JsonError: return "JSON error: " + e.message;
        case BrokerError::Kind::IoError: return "IO error: " + e.message;
        case BrokerError::Kind::LiveAccountGuard: {
            // An unset paper_money reads "None", a set one "Some(true)" or "Some(false)".
            std::string flag = "None";
            if (e.paper_money) flag = *e.paper_money ? "Some(true)" : "Some(false)";
            return "live account guard: account " + e.account +
                   " is not a paper account (paperMoney=" + flag +
                   "). Set allow_live = true to trade on live accounts.";
        }
    }
    // Reached only by a kind outside the listed cases; the bare message is given.
    return e.message;
}

BrokerError http_error_from(const HttpFailure& f) {
    if (f.kind == HttpFailure::Kind::Transport) return BrokerError::http(f.description);
    std::string body;
    // A body over kMaxErrorBodyBytes is dropped whole, not cut, so the text then ends in ": ".
    if (f.body && f.body->size() <= kMaxErrorBodyBytes) body = *f.body;
    return BrokerError::http("HTTP " + std::to_string(f.status) + " from " + f.url + ": " + body);
}

}  // namespace vossmark
