#pragma once
// What became of one send (an order, a cancel, a close) as the back end knows
// it: taken by the broker, refused by it, never sent, or unknown. The screen's
// words follow the outcome; nothing reads it back out of a text.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vossmark {

enum class SendOutcome {
    Accepted,  // the broker took it (an order: placed)
    Refused,   // the broker refused it; nothing was done
    NotSent,   // nothing left the terminal
    Unknown,   // the request may have reached the broker and been carried out
};

// Why nothing was sent while the broker's session with its server is over
// (Broker::session_expired): the terminal's check before every send, and an
// order whose pre-check was answered as without a session.
inline constexpr std::string_view kSessionExpiredNotSent = "Not sent: session expired \u2014 press c to log in again";

struct SendResult {
    SendOutcome outcome = SendOutcome::NotSent;
    // Accepted: the broker's answer text as it came (may be empty). Otherwise
    // why, its outside parts escaped.
    std::string text;
    // An accepted order: the id the broker gave it, when it gave one.
    std::optional<std::string> order_id;
    // An accepted order the broker answered for before reporting it (TWS
    // reports an order only later, on its order stream): the words said of
    // it follow what the broker reports of it. Its text is then the back
    // end's own words that it was sent ("Order 100 sent"), shown as they are.
    bool unreported = false;

    static SendResult accepted(std::string answer, std::optional<std::string> id = std::nullopt) {
        return {SendOutcome::Accepted, std::move(answer), std::move(id), false};
    }
    static SendResult accepted_unreported(std::string answer, std::string id) {
        return {SendOutcome::Accepted, std::move(answer), std::move(id), true};
    }
    static SendResult refused(std::string why) { return {SendOutcome::Refused, std::move(why), std::nullopt, false}; }
    static SendResult not_sent(std::string why) { return {SendOutcome::NotSent, std::move(why), std::nullopt, false}; }
    static SendResult unknown(std::string why) { return {SendOutcome::Unknown, std::move(why), std::nullopt, false}; }

    bool operator==(const SendResult&) const = default;
};

}  // namespace vossmark
