// Atmosphere frame parsing.
//
// The server frames every push message as "<length>|<message>", the length
// counted in UTF-16 code units as the Atmosphere client counts it, and puts
// several such messages into one WebSocket frame, back to back or separated
// by "|". The handshake message is "<tracking id>|<heartbeat interval>|X|"
// and a heartbeat is the padding "X" (with or without its length).
//
// A message is cut by its length, so a "|" inside its JSON text and a next
// message that follows without a "|" are both kept intact. A length is
// trusted only when the text it spans ends at the end of the frame, at a "|"
// or at the next length prefix; otherwise (a length that does not match the
// text) the frame is split at every "|" as plain parts. Within a message that
// is not a JSON object, "|" separates its parts (the handshake).
//
// Every part is then handled alike: empty parts and parts made of digits are
// skipped, the first UUID-shaped part is the tracking id, and everything
// else is decoded as one envelope or dropped.

#include "dxtrade/frame.hpp"

#include <fmt/format.h>

#include "diag.hpp"

namespace vossmark::dxtrade {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

bool is_json_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool starts_json_object(std::string_view s) {
    for (char c : s) {
        if (is_json_ws(c)) continue;
        return c == '{';
    }
    return false;
}

// True when a length-cut message ending at `end` is followed by the end of
// the frame, a "|" or another length prefix ("<digits>|").
bool boundary_after(std::string_view frame, std::size_t end) {
    if (end == frame.size() || frame[end] == '|') return true;
    std::size_t i = end;
    while (i < frame.size() && is_digit(frame[i])) ++i;
    return i > end && i < frame.size() && frame[i] == '|';
}

class Splitter {
public:
    explicit Splitter(FrameParts& out) : out_(out) {}

    void part(std::string_view p) {
        if (p.empty() || all_digits(p)) return;
        if (!out_.tracking_id && is_tracking_id(p)) {
            out_.tracking_id = p;
            return;
        }
        out_.parts.push_back(p);
    }

    void plain(std::string_view text) {
        std::size_t pos = 0;
        while (true) {
            const std::size_t bar = text.find('|', pos);
            if (bar == std::string_view::npos) {
                part(text.substr(pos));
                return;
            }
            part(text.substr(pos, bar - pos));
            pos = bar + 1;
        }
    }

    void message(std::string_view m) {
        if (starts_json_object(m)) part(m);
        else plain(m);
    }

private:
    FrameParts& out_;
};

}  // namespace

bool is_tracking_id(std::string_view part) {
    if (part.size() != 36) return false;
    for (char c : part) {
        const bool ok = c == '-' || is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!ok) return false;
    }
    return true;
}

std::optional<std::size_t> utf16_units_to_bytes(std::string_view text, std::size_t units) {
    std::size_t i = 0;
    while (units > 0) {
        if (i >= text.size()) return std::nullopt;
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = 1;
        std::size_t cost = 1;
        if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cost = 2;  // outside the BMP: a surrogate pair
        } else if (c >= 0xE0) {
            len = 3;
        } else if (c >= 0xC2 && c < 0xE0) {
            len = 2;
        }
        if (len > 1) {
            // A broken sequence counts byte by byte.
            bool whole = i + len <= text.size();
            for (std::size_t k = 1; whole && k < len; ++k)
                whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (!whole) {
                len = 1;
                cost = 1;
            }
        }
        if (cost > units) return std::nullopt;  // the count ends inside a surrogate pair
        units -= cost;
        i += len;
    }
    return i;
}

FrameParts split_ws_frame(std::string_view frame) {
    FrameParts out;
    Splitter split(out);
    std::size_t pos = 0;
    while (pos < frame.size()) {
        const std::size_t bar = frame.find('|', pos);
        if (bar == std::string_view::npos) {
            split.part(frame.substr(pos));
            break;
        }
        const std::string_view token = frame.substr(pos, bar - pos);
        if (all_digits(token)) {
            // A length prefix: at most 9 digits can be a real message length.
            if (token.size() <= 9) {
                std::size_t units = 0;
                for (char c : token) units = units * 10 + static_cast<std::size_t>(c - '0');
                const std::string_view rest = frame.substr(bar + 1);
                if (auto bytes = utf16_units_to_bytes(rest, units); bytes && boundary_after(frame, bar + 1 + *bytes)) {
                    split.message(rest.substr(0, *bytes));
                    pos = bar + 1 + *bytes;
                    continue;
                }
            }
            // Not a length that matches the text: a bookkeeping number.
            pos = bar + 1;
            continue;
        }
        split.part(token);
        pos = bar + 1;
    }
    return out;
}

ParsedFrame parse_ws_frame(std::string_view frame) {
    ParsedFrame result;
    FrameParts split = split_ws_frame(frame);
    if (split.tracking_id) result.tracking_id = std::string(*split.tracking_id);
    result.messages.reserve(split.parts.size());
    for (std::string_view part : split.parts) {
        auto envelope = deserialize_ws_envelope(part);
        if (!envelope) {
            if (debug_enabled()) {
                if (!part.empty() && part.front() == '{')
                    diag("[ws] Failed to parse envelope: {} | raw: {:.300}", envelope.error().message, part);
                else
                    diag("[ws] Non-JSON frame part ({} chars): {:.200}", part.size(), part);
            }
            continue;
        }
        if (debug_enabled()) {
            diag("[ws] Got message type={} accountId={}", envelope->type,
                 envelope->account_id.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
        result.messages.push_back(decode_ws_envelope(std::move(*envelope)));
    }
    return result;
}

}  // namespace vossmark::dxtrade
