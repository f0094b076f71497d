// Our frame splitting against the real Atmosphere client (atmosphere.js
// 2.3.2, the client whose version the push channel announces): the same
// frames go through both, and both must yield the same messages.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dxtrade/frame.hpp"
#include "support/push_frame.hpp"
#include "support/temp_dir.hpp"

namespace vossmark::dxtrade {
namespace {

// The tracking id put in the first entry's handshake; the Node script is expected to report it
// back as "uuid".
constexpr const char* kUuid = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

using vossmark_test::framed;

// One corpus entry: the WebSocket messages that carry it, sent back to back.
using Entry = std::vector<std::string>;

std::vector<Entry> corpus() {
    const std::string a = R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A1"}})";
    // The '|' characters inside JSON strings mean a message can only be cut by its length prefix,
    // never at the next '|'.
    const std::string bar = R"({"type":"USER_SETTINGS","body":{"settings":{"k|1":"v|2","x":"|"}}})";
    const std::string unicode =
        "{\"type\":\"SHORT_LOCATE_UPDATE\",\"body\":{\"id\":\"\xF0\x9F\x98\x80|\xC3\xA9\",\"symbol\":\"\xE2\x82\xAC\"}"
        "}";
    const std::string astral_end = "{\"type\":\"X\",\"body\":\"\xF0\x9D\x84\x9E\xF0\x9F\x98\x80\"}";
    // JSON escapes, including one for '|', make the wire text differ from the decoded text.
    const std::string escaped = R"({"type":"E","body":"\u007c\ud83d\ude00|"})";
    std::string orders = R"({"type":"ORDERS","accountId":"A1","body":[)";
    // Fifty orders make `orders` long enough that the splits at 1000 and 3000 bytes below fall
    // inside its body.
    for (int i = 0; i < 50; ++i) {
        if (i) orders += ",";
        orders += R"({"orderId":")" + std::to_string(i) + R"(","instrument":"AB|C","quantity":)" + std::to_string(i) +
                  R"(,"rejectReason":"na\u00efve \u2603 |"})";
    }
    orders += "]}";
    const std::string fo = framed(orders);
    const std::string fbar = framed(bar);
    const std::string fu = framed(unicode);
    // The offset just past the first '|' of the framed text, so a split there separates the prefix
    // from its payload.
    const std::size_t fu_body = fu.find('|') + 1;
    const std::size_t fo_body = fo.find('|') + 1;
    // Each of these is one WebSocket message. Only the first carries a handshake, which is why the
    // tracking-id check at the end expects one for entry 0 alone. "X" and "1|X" are heartbeat
    // padding, and "0|" is a zero length.
    const std::vector<std::string> singles = {
        framed(std::string(kUuid) + "|30000|X|") + framed(a),  // handshake with a trailing message
        framed(a),
        framed(a) + "|" + framed(bar) + "|" + framed(a),
        framed(a) + framed(bar) + framed(unicode),
        framed(bar),
        framed(unicode) + framed(astral_end),
        framed(escaped) + framed(escaped),
        "X",
        "1|X",
        framed(a) + "1|X" + framed(bar),
        "0|" + framed(a),
        framed("  " + a + "\n"),
        framed(orders) + framed(orders),
    };
    std::vector<Entry> entries;
    for (const auto& s : singles) entries.push_back({s});
    // Push messages split over two or more WebSocket messages.
    entries.push_back({fo.substr(0, 1000), fo.substr(1000)});
    // Cuts `fbar` 7 bytes in, after a whole message, and finishes it in front of another whole
    // message.
    entries.push_back({framed(a) + fbar.substr(0, 7), fbar.substr(7) + framed(a)});
    entries.push_back({fu.substr(0, fu_body), fu.substr(fu_body)});
    // The four pieces are contiguous: 2 bytes into the body, then 3000 more, then the rest of `fo`
    // followed by `a` and the first 30 bytes of `fbar`.
    entries.push_back({fo.substr(0, fo_body + 2), fo.substr(fo_body + 2, 3000),
                       fo.substr(fo_body + 3002) + framed(a) + fbar.substr(0, 30), fbar.substr(30)});
    return entries;
}

// Strips spaces, tabs and line ends at both ends; an empty or all-blank input gives "". Both sides
// are trimmed, so the padded `a` entry compares equal.
std::string trimmed(std::string_view s) {
    const char* ws = " \t\r\n";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

// Collects the command's whole standard output. If popen fails the result is empty, and the parse
// below then fails the test. A nonzero exit records a failure but still returns what was read.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int status = ::pclose(p);
    if (status != 0) ADD_FAILURE() << "command failed (" << status << "): " << command;
    return out;
}

TEST(FramesVsAtmosphere, SameMessagesAsTheAtmosphereClient) {
    const std::vector<Entry> frames = corpus();
    const vossmark_test::TempDir dir("dxpush-frames");
    const auto corpus_path = dir / "corpus.json";
    {
        // The inner scope closes the stream, flushing the file before the script reads it.
        std::ofstream f(corpus_path);
        f << Json(frames).dump();
    }
    const std::string script = std::string(VOSSMARK_PEERS_DIR) + "/dxtrade-frames/atmosphere_frames.js";
    const std::string output = run("node '" + script + "' '" + corpus_path.string() + "'");

    // Parsed without throwing: output that is not JSON yields a non-object, so the assertion below
    // fails and prints the raw output.
    Json result = Json::parse(output, nullptr, false);
    ASSERT_TRUE(result.is_object()) << output;
    ASSERT_EQ(result.at("frames").size(), frames.size()) << output;
    EXPECT_EQ(result.at("uuid"), kUuid);

    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Json& theirs = result.at("frames").at(i);

        // The texts handed on for decoding, less the heartbeat padding that
        // the Atmosphere client swallows itself.
        FrameStream split_stream;
        std::vector<std::string> ours;
        for (const auto& frame : frames[i]) {
            for (auto p : split_stream.split(frame).parts)
                if (p != "X") ours.push_back(trimmed(p));
        }
        std::vector<std::string> expected;
        for (const auto& m : theirs) expected.push_back(trimmed(m.get<std::string>()));
        EXPECT_EQ(ours, expected) << "frame " << i << ": " << Json(frames[i]).dump();

        // And the decoded messages: one per Atmosphere message, same types.
        FrameStream parse_stream;
        ParsedFrame parsed;
        for (const auto& frame : frames[i]) {
            ParsedFrame one = parse_stream.parse(frame);
            // The tracking id is kept from whichever piece carried it.
            if (one.tracking_id) parsed.tracking_id = one.tracking_id;
            for (auto& m : one.messages) parsed.messages.push_back(std::move(m));
        }
        ASSERT_EQ(parsed.messages.size(), theirs.size()) << "frame " << i;
        for (std::size_t k = 0; k < theirs.size(); ++k) {
            const Json env = Json::parse(theirs[k].get<std::string>());
            const WsMessage& m = parsed.messages[k];
            // Unknown types are compared by type and body, with a missing body taken as null JSON.
            // Known types are checked only to have decoded to some named kind.
            if (const auto* u = m.get_if<WsMessage::Unhandled>()) {
                EXPECT_EQ(u->type, env.at("type").get<std::string>()) << "frame " << i;
                EXPECT_EQ(u->body, env.value("body", Json())) << "frame " << i;
            } else {
                EXPECT_STRNE(ws_message_name(m), "Unhandled");
            }
        }
        EXPECT_EQ(parsed.tracking_id.has_value(), i == 0) << "frame " << i;
    }
}

}  // namespace
}  // namespace vossmark::dxtrade
