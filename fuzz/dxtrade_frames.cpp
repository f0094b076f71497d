// Fuzzes the push channel's pure path: one frame through parse_ws_frame
// (which decodes every envelope with decode_ws_envelope), every message
// through ws_message_to_events, the same bytes as three WebSocket messages
// of one channel (cut at its thirds, so that a message may continue from one
// into the next), and the same bytes as a suggest answer. Every debug note
// is asked for, so that its formatting runs too; the notes are dropped.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dxtrade/frame.hpp"
#include "dxtrade/push_events.hpp"
#include "dxtrade/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vossmark::dxtrade;
    const std::string_view frame(reinterpret_cast<const char*>(data), size);

    std::vector<FrameNote> notes;
    const NoteSink event_notes{notes, /*debug=*/true};
    ParsedFrame parsed = parse_ws_frame(frame, /*debug_notes=*/true);
    for (WsMessage& message : parsed.messages) {
        auto events = ws_message_to_events(std::move(message), event_notes);
        (void)events;
    }
    FrameStream stream;
    const std::size_t third = frame.size() / 3;
    for (std::string_view piece : {frame.substr(0, third), frame.substr(third, third), frame.substr(2 * third)}) {
        ParsedFrame joined = stream.parse(piece, /*debug_notes=*/true);
        for (WsMessage& message : joined.messages) {
            auto events = ws_message_to_events(std::move(message), event_notes);
            (void)events;
        }
    }
    auto suggest = deserialize_suggest_response(frame);
    (void)suggest;
    return 0;
}
