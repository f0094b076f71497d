#pragma once
// Atmosphere frame parsing: one text message of the push channel into its
// tracking id and its decoded push messages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/messages.hpp"

namespace vossmark::dxtrade {

struct ParsedFrame {
    std::optional<std::string> tracking_id;  // the first UUID-shaped part, if any
    std::vector<WsMessage> messages;         // one per decodable envelope, in frame order
    bool operator==(const ParsedFrame&) const = default;
};

// Takes a frame apart and decodes every envelope in it. Never fails: parts
// that cannot be used are dropped (with a diagnostic line when debug is on).
ParsedFrame parse_ws_frame(std::string_view frame);

// The pieces of a frame before they are interpreted: the tracking id and the
// parts to decode as envelopes (views into `frame`), in frame order. Lengths,
// empty parts and the tracking id are already taken out; heartbeat padding
// and other non-JSON parts are kept (decoding drops them).
struct FrameParts {
    std::optional<std::string_view> tracking_id;
    std::vector<std::string_view> parts;
};
FrameParts split_ws_frame(std::string_view frame);

// Exactly 36 characters, each "-", a digit or a hex letter (either case).
bool is_tracking_id(std::string_view part);

// The number of bytes at the start of UTF-8 `text` that make up `units`
// UTF-16 code units, or nullopt when the text is shorter or the count ends
// inside a character. Bytes that are not valid UTF-8 count one unit each.
std::optional<std::size_t> utf16_units_to_bytes(std::string_view text, std::size_t units);

}  // namespace vossmark::dxtrade
