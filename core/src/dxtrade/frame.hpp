#pragma once
// Atmosphere frame parsing: one text message of the push channel into its
// tracking id, its decoded push messages and its notes. Neither the parser
// nor the decoding it calls writes diagnostics: their "[ws]" lines come back
// as notes for the caller to write (write_frame_notes in push.hpp).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/messages.hpp"

namespace vossmark::dxtrade {

struct ParsedFrame {
    std::optional<std::string> tracking_id;  // the first UUID-shaped part, if any
    std::vector<WsMessage> messages;         // one per decodable envelope, in frame order
    // The decoding's notes (FrameNote, messages.hpp), in message order, then
    // the frame's own: those of its split, then those of its parts.
    std::vector<FrameNote> notes;
    bool operator==(const ParsedFrame&) const = default;
};

// Takes a frame apart and decodes every envelope in it. Never fails: parts
// that cannot be used are dropped. With `debug_notes` each part leaves a
// debug-only note (the message's type and account, or why it was dropped),
// and so does its decoding where it says more; without, these notes are not
// even formatted.
ParsedFrame parse_ws_frame(std::string_view frame, bool debug_notes = false);

// The pieces of a frame before they are interpreted: the tracking id and the
// parts to decode as envelopes (views into `frame`), in frame order. Lengths,
// empty parts and the tracking id are already taken out; heartbeat padding
// and other non-JSON parts are kept (decoding drops them). A message that
// the frame does not hold to its end is dropped. The notes are always-written
// ones: an unfinished message that a FrameStream dropped.
struct FrameParts {
    std::optional<std::string_view> tracking_id;
    std::vector<std::string_view> parts;
    std::vector<FrameNote> notes;
};
FrameParts split_ws_frame(std::string_view frame);

// The longest push message waited for, in bytes of its text (and so in
// UTF-16 units of its length prefix): the WebSocket client's message limit.
inline constexpr std::size_t kMaxPushMessage = 64 * 1024 * 1024;

// The longest a message that its WebSocket message left unfinished is waited
// for, from that WebSocket message on.
inline constexpr std::chrono::milliseconds kMaxPushHold{10000};

// The frames of one push channel, in the order they arrive. A message whose
// length prefix promises more than its WebSocket message holds is kept and
// completed by the next ones, as the Atmosphere client joins it; a length
// beyond `max_message` is never a length. A kept message is dropped when a
// later WebSocket message that does not complete it begins a complete
// message of its own (a length prefix and a JSON object that ends where its
// length says), when it is still unfinished after `max_hold`, or when its
// text grows beyond `max_message` (an always-written note says which); what
// follows is then read on its own, so a wrong length cannot silence the
// channel.
class FrameStream {
public:
    using Clock = std::chrono::steady_clock;
    explicit FrameStream(std::size_t max_message = kMaxPushMessage, std::chrono::milliseconds max_hold = kMaxPushHold,
                         std::function<Clock::time_point()> now = &Clock::now)
        : max_message_(max_message), max_hold_(max_hold), now_(std::move(now)) {}

    // Splits one WebSocket text message, after what was kept of earlier ones.
    // The views point into `message` or into the stream's own buffer and stay
    // valid until the next call.
    FrameParts split(std::string_view message);
    // Splits and decodes, as parse_ws_frame does for a frame on its own.
    ParsedFrame parse(std::string_view message, bool debug_notes = false);

private:
    // Forgets the kept message, with a note that tells why.
    void drop_held(std::string_view why, FrameParts& out);

    std::size_t max_message_;
    std::chrono::milliseconds max_hold_;
    std::function<Clock::time_point()> now_;
    Clock::time_point held_since_{};
    std::string held_;        // a message's start, from its length prefix on
    std::size_t body_ = 0;    // where its text begins in held_
    std::size_t walked_ = 0;  // how far in held_ its UTF-16 units are counted
    std::size_t units_left_ = 0;
    std::string joined_;  // held_ and the next message, which views may point into
};

// Exactly 36 characters, each "-", a digit or a hex letter (either case).
bool is_tracking_id(std::string_view part);

// The number of bytes at the start of UTF-8 `text` that make up `units`
// UTF-16 code units, or nullopt when the text is shorter or the count ends
// inside a character. Bytes that are not valid UTF-8 count one unit each.
std::optional<std::size_t> utf16_units_to_bytes(std::string_view text, std::size_t units);

}  // namespace vossmark::dxtrade
