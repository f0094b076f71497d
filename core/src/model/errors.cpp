#include "model/errors.hpp"

#include "text/text.hpp"

namespace vossmark {

std::string display_broker_error(const BrokerError& e) {
    switch (e.kind) {
        case BrokerError::Kind::ConfigError: return "config error: " + e.message;
        case BrokerError::Kind::LoginFailed: return "login failed: " + e.message;
        case BrokerError::Kind::HttpError: return "HTTP error: " + e.message;
        case BrokerError::Kind::WebSocketError: return "WebSocket error: " + e.message;
        case BrokerError::Kind::JsonError: return "JSON error: " + e.message;
        case BrokerError::Kind::IoError: return "IO error: " + e.message;
        case BrokerError::Kind::ConnectionError: return "connection error: " + e.message;
        case BrokerError::Kind::LiveAccountGuard: {
            std::string flag = "None";
            if (e.paper_money) flag = *e.paper_money ? "Some(true)" : "Some(false)";
            return "live account guard: account " + escape_text(e.account) +
                   " is not a paper account (paperMoney=" + flag +
                   "). Set allow_live = true to trade on live accounts.";
        }
    }
    return e.message;
}

// The texts of a failure (the server's body, the URL it answered from, the
// client's description) are escaped: a line break or a terminal control in
// them must not reach a diagnostic line or the screen as it came.
BrokerError http_error_from(const HttpFailure& f) {
    if (f.kind == HttpFailure::Kind::Transport) return BrokerError::http(escape_text(f.description));
    std::string message = "HTTP " + std::to_string(f.status) + " from ";
    append_escaped(message, f.url);
    message += ": ";
    if (f.body && f.body->size() <= kMaxErrorBodyBytes) append_escaped(message, *f.body);
    return BrokerError::http(std::move(message));
}

}  // namespace vossmark
