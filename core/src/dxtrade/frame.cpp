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
// or at the next length prefix. The first length that does not match its
// text (or a part where a length belongs that is not one) ends the cutting:
// the rest of the frame is split at every "|" as plain parts, so each byte
// is looked at a bounded number of times whatever the frame holds. A length
// larger than the longest message waited for is a bookkeeping number and is
// skipped. Within a message that is not a JSON object, "|" separates its
// parts (the handshake).
//
// A length that runs past the end of the WebSocket message starts a message
// that the next WebSocket message continues (the Atmosphere client keeps it
// and prepends it to the next one): FrameStream keeps it, with its UTF-16
// units counted so far, and goes on counting in the next message.
//
// Every part is then handled alike: empty parts and parts made of digits are
// skipped, the first UUID-shaped part is the tracking id, and everything
// else is decoded as one envelope or dropped.

#include "dxtrade/frame.hpp"

#include <fmt/format.h>

#include <iterator>

#include "text/text.hpp"
#include "text/utf8.hpp"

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

// Counting UTF-16 code units through UTF-8 text.
struct Walk {
    enum class Status {
        Done,    // `pos` is where the units end
        More,    // the text ends first (a character cut by the end is not counted)
        Inside,  // the count ends inside a surrogate pair
    };
    Status status;
    std::size_t pos;         // where the counting stopped
    std::size_t units_left;  // units still to count from there
};

// Counts `units` UTF-16 code units of `text` from `pos`: one per character,
// two for one outside the BMP; bytes that are not UTF-8 count one each.
Walk walk_utf16(std::string_view text, std::size_t pos, std::size_t units) {
    while (units > 0) {
        if (pos >= text.size()) return {Walk::Status::More, pos, units};
        const auto c = static_cast<unsigned char>(text[pos]);
        std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
        std::size_t cost = len == 4 ? 2 : 1;
        if (len > 1) {
            std::size_t k = 1;
            while (k < len && pos + k < text.size() && is_utf8_continuation(text[pos + k])) ++k;
            if (k < len) {
                if (pos + k == text.size()) return {Walk::Status::More, pos, units};
                len = 1;  // a broken sequence counts byte by byte
                cost = 1;
            }
        }
        if (cost > units) return {Walk::Status::Inside, pos, units};
        units -= cost;
        pos += len;
    }
    return {Walk::Status::Done, pos, 0};
}

// The value of a length prefix, or `bound` + 1 when it is larger than `bound`.
std::size_t length_value(std::string_view digits, std::size_t bound) {
    std::size_t n = 0;
    for (char c : digits) {
        n = n * 10 + static_cast<std::size_t>(c - '0');
        if (n > bound) return bound + 1;
    }
    return n;
}

// A message whose text runs past the end of the frame: where its length
// prefix starts, where its text starts, and how far its units are counted.
struct OpenMessage {
    std::size_t start;
    std::size_t body;
    std::size_t walked;
    std::size_t units_left;
};

// Cuts `text` from `pos` by its length prefixes into `parts`, until the text
// ends, a length does not match, or a message runs past the end (returned).
std::optional<OpenMessage> split_lengths(std::string_view text, std::size_t pos, std::size_t max_message,
                                         Splitter& parts) {
    while (pos < text.size()) {
        const std::size_t bar = text.find('|', pos);
        if (bar == std::string_view::npos) {
            parts.part(text.substr(pos));
            return std::nullopt;
        }
        const std::string_view token = text.substr(pos, bar - pos);
        if (token.empty()) {  // a "|" between two messages
            pos = bar + 1;
            continue;
        }
        if (!all_digits(token)) {  // no length where one belongs
            parts.plain(text.substr(pos));
            return std::nullopt;
        }
        const std::size_t units = length_value(token, max_message);
        if (units > max_message) {  // never a length: a bookkeeping number
            pos = bar + 1;
            continue;
        }
        const std::size_t body = bar + 1;
        const Walk w = walk_utf16(text, body, units);
        if (w.status == Walk::Status::More) return OpenMessage{pos, body, w.pos, w.units_left};
        if (w.status != Walk::Status::Done || !boundary_after(text, w.pos)) {
            parts.plain(text.substr(body));
            return std::nullopt;
        }
        parts.message(text.substr(body, w.pos - body));
        pos = w.pos;
    }
    return std::nullopt;
}

// True when `message` begins with a whole message of its own: a length
// prefix within the bound, then a JSON object that ends where the length
// says, at the end, a "|" or the next length prefix.
bool begins_complete_message(std::string_view message, std::size_t max_message) {
    std::size_t bar = 0;
    while (bar < message.size() && is_digit(message[bar])) ++bar;
    if (bar == 0 || bar == message.size() || message[bar] != '|') return false;
    const std::size_t units = length_value(message.substr(0, bar), max_message);
    if (units > max_message) return false;
    const Walk w = walk_utf16(message, bar + 1, units);
    return w.status == Walk::Status::Done && boundary_after(message, w.pos) &&
           starts_json_object(message.substr(bar + 1, w.pos - bar - 1));
}

// Why a part is not an envelope, as a debug note.
FrameNote undecodable_note(std::string_view part, const DecodeError& error) {
    if (!part.empty() && part.front() == '{') {
        return {true, fmt::format("[ws] Failed to parse envelope: {} | raw: {}", escape_text(error.message),
                                  escape_text(fmt::format("{:.300}", part)))};
    }
    return {true, fmt::format("[ws] Non-JSON frame part ({} chars): {}", part.size(),
                              escape_text(fmt::format("{:.200}", part)))};
}

// Decodes every part into its message, in order. The notes: the decoding's,
// then the split's, then with `debug_notes` one for each part.
ParsedFrame decode_parts(FrameParts split, bool debug_notes) {
    ParsedFrame result;
    if (split.tracking_id) result.tracking_id = std::string(*split.tracking_id);
    std::vector<FrameNote> frame_notes = std::move(split.notes);
    const NoteSink decoding{result.notes, debug_notes};
    result.messages.reserve(split.parts.size());
    for (std::string_view part : split.parts) {
        auto envelope = deserialize_ws_envelope(part);
        if (!envelope) {
            if (debug_notes) frame_notes.push_back(undecodable_note(part, envelope.error()));
            continue;
        }
        if (debug_notes) {
            frame_notes.push_back(
                {true,
                 fmt::format("[ws] Got message type={} accountId={}", escape_text(envelope->type),
                             escape_text(envelope->account_id.dump(-1, ' ', false, Json::error_handler_t::replace)))});
        }
        result.messages.push_back(decode_ws_envelope(std::move(*envelope), part.size(), decoding));
    }
    result.notes.insert(result.notes.end(), std::make_move_iterator(frame_notes.begin()),
                        std::make_move_iterator(frame_notes.end()));
    return result;
}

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
    const Walk w = walk_utf16(text, 0, units);
    if (w.status != Walk::Status::Done) return std::nullopt;
    return w.pos;
}

FrameParts split_ws_frame(std::string_view frame) {
    FrameParts out;
    Splitter parts(out);
    // A message that runs past the frame's end has nowhere to continue.
    (void)split_lengths(frame, 0, kMaxPushMessage, parts);
    return out;
}

FrameParts FrameStream::split(std::string_view message) {
    FrameParts out;
    Splitter parts(out);
    std::string_view text = message;
    std::size_t pos = 0;
    joined_ = std::string();  // the views of the last call are no longer in use
    if (!held_.empty()) {
        // Continue the kept message: count its units on into this message.
        const std::size_t held_size = held_.size();
        joined_.swap(held_);
        joined_.append(message);
        const std::size_t body = body_;
        const Walk w = walk_utf16(joined_, walked_, units_left_);
        const bool completed = w.status == Walk::Status::Done && boundary_after(joined_, w.pos);
        if (!completed && begins_complete_message(message, max_message_)) {
            // The kept message is over: its length promised more than was sent.
            joined_.resize(held_size);
            held_.swap(joined_);
            drop_held("the next WebSocket message begins a message of its own", out);
        } else if (w.status == Walk::Status::More) {
            held_.swap(joined_);
            if (held_.size() - body > max_message_) {
                // This message was part of it.
                drop_held(fmt::format("longer than the {}-byte bound", max_message_), out);
                return out;
            }
            if (now_() - held_since_ > max_hold_) {
                held_.resize(held_size);
                drop_held(fmt::format("not completed within {} ms", max_hold_.count()), out);
            } else {
                walked_ = w.pos;
                units_left_ = w.units_left;
                return out;
            }
        } else {
            text = joined_;
            if (!completed) {
                parts.plain(text.substr(body));
                return out;
            }
            parts.message(text.substr(body, w.pos - body));
            pos = w.pos;
        }
    }
    if (auto held = split_lengths(text, pos, max_message_, parts)) {
        if (text.size() - held->body <= max_message_) {
            held_.assign(text.substr(held->start));
            body_ = held->body - held->start;
            walked_ = held->walked - held->start;
            units_left_ = held->units_left;
            held_since_ = now_();
        }
    }
    return out;
}

void FrameStream::drop_held(std::string_view why, FrameParts& out) {
    out.notes.push_back(
        {false, fmt::format("[ws] Dropped an unfinished push message ({} bytes held): {}", held_.size(), why)});
    held_.clear();
}

ParsedFrame FrameStream::parse(std::string_view message, bool debug_notes) {
    return decode_parts(split(message), debug_notes);
}

ParsedFrame parse_ws_frame(std::string_view frame, bool debug_notes) {
    return decode_parts(split_ws_frame(frame), debug_notes);
}

}  // namespace vossmark::dxtrade
