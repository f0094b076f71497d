// parse_ws_frame and FrameStream: length-prefixed messages, messages split
// over WebSocket messages, hostile lengths, the tracking id, bookkeeping
// parts, and the notes that the readers write as diagnostic lines (server
// text escaped).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/diag.hpp"
#include "dxtrade/frame.hpp"
#include "dxtrade/push.hpp"
#include "dxtrade/push_events.hpp"
#include "support/diag_capture.hpp"
#include "support/push_frame.hpp"

namespace vossmark::dxtrade {
namespace {

// The id that the handshake cases expect back as the tracking id: 36 characters of hex digits and
// dashes, the shape is_tracking_id accepts.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

using vossmark_test::framed;

// Each test gets a fresh capture of the diagnostic lines. Tests that compare lines clear it before
// each case, so lines from an earlier case never count.
class FrameTest : public ::testing::Test {
protected:
    // DiagnosticLines expects debug-only lines without turning debugging on itself, so debugging
    // is on once this capture is made. Tests that need it off call diag_force_debug(false).
    vossmark_test::DiagCapture lines{true};

    // The type texts of the decoded messages (Unhandled keeps the type).
    static std::vector<std::string> types(const ParsedFrame& f) {
        // An Unhandled message reports the server's own type text, and every other message reports
        // its ws_message_name. A case can therefore list its expected types as plain strings,
        // whether or not the type is decoded.
        std::vector<std::string> out;
        for (const auto& m : f.messages) {
            if (const auto* u = m.get_if<WsMessage::Unhandled>()) out.push_back(u->type);
            else out.push_back(ws_message_name(m));
        }
        return out;
    }
    // As the push channel's readers parse: with debug notes while debugging
    // is on, the notes written once the frame is taken apart.
    static ParsedFrame parse_written(std::string_view frame) {
        // Debug notes are asked for only while debugging is on, as the readers do. All notes are
        // written after the frame is parsed, in the order the parser returned them.
        ParsedFrame f = parse_ws_frame(frame, debug_enabled());
        write_frame_notes(f.notes);
        return f;
    }
    static ParsedFrame parse_written(FrameStream& stream, std::string_view message) {
        // The stream keeps its held text between calls, so every piece of a split message must go
        // through the same FrameStream object.
        ParsedFrame f = stream.parse(message, debug_enabled());
        write_frame_notes(f.notes);
        return f;
    }
};

// Single frames, each checked for its tracking id and its decoded types in order. "One message
// without a length" sets bare text beside framed(a), so framed gives the length-prefixed form.
TEST_F(FrameTest, SplitsFramesIntoMessages) {
    const std::string a = R"({"type":"A1"})";
    const std::string b = R"({"type":"B2","body":{"text":"x|y"}})";
    // The text holds 2-, 3- and 4-byte UTF-8 characters and a bar inside the JSON string. The
    // 4-byte emoji counts as two UTF-16 units, so the prefix's count and the byte count differ.
    const std::string uni = "{\"type\":\"U\",\"body\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80|\"}";  // é € 😀
    // tracking is nullopt when no part has the id shape. types lists the decoded messages in
    // order.
    struct Case {
        const char* name;
        std::string frame;
        std::optional<std::string> tracking;
        std::vector<std::string> types;
    };
    // "99|" is within the bound but longer than the frame, so the rest is held, and a lone
    // parse_ws_frame keeps nothing. "99999999|" is past the bound, so it is no length and the text
    // after it is read. "3|" is too short, so the text is read whole. 36 digits are read as a
    // length, not an id. Unprefixed b is cut at the bar inside its string, so neither piece
    // decodes. "a + xyz" is not whole JSON, so no message comes out.
    const std::vector<Case> cases = {
        {"empty frame", "", std::nullopt, {}},
        {"handshake", framed(std::string(kUuid) + "|30000|X|"), kUuid, {}},
        {"handshake with a wrong length", "7|" + std::string(kUuid) + "|30000|X|", kUuid, {}},
        {"one message", framed(a), std::nullopt, {"A1"}},
        {"one message without a length", a, std::nullopt, {"A1"}},
        {"two messages with a bar between", framed(a) + "|" + framed(b), std::nullopt, {"A1", "B2"}},
        {"two messages back to back", framed(a) + framed(b), std::nullopt, {"A1", "B2"}},
        {"three back to back", framed(b) + framed(a) + framed(b), std::nullopt, {"B2", "A1", "B2"}},
        {"bar inside JSON text", framed(b), std::nullopt, {"B2"}},
        {"non-ASCII and outside the BMP", framed(uni) + framed(a), std::nullopt, {"U", "A1"}},
        {"handshake then messages", framed(std::string(kUuid) + "|30000|X|") + framed(a), kUuid, {"A1"}},
        {"heartbeat with length", "1|X", std::nullopt, {}},
        {"heartbeat alone", "X", std::nullopt, {}},
        {"heartbeat between messages", framed(a) + "1|X" + framed(a), std::nullopt, {"A1", "A1"}},
        {"length longer than the frame: held for the next message", "99|" + a, std::nullopt, {}},
        {"length beyond the message bound is no length", "99999999|" + a, std::nullopt, {"A1"}},
        {"length too short for the text", "3|" + a, std::nullopt, {"A1"}},
        {"zero length", "0|" + framed(a), std::nullopt, {"A1"}},
        {"leading blank before the brace", framed("  " + a), std::nullopt, {"A1"}},
        {"36 digits are a length, not an id", std::string(36, '1') + "|" + a, std::nullopt, {"A1"}},
        {"letter beyond f is no id", "0f8fad5b-d9cb-469f-a165-70867728950g|" + a, std::nullopt, {"A1"}},
        {"second id-shaped part is dropped",
         std::string(kUuid) + "|AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE|" + a,
         kUuid,
         {"A1"}},
        {"unprefixed JSON with a bar is split", b, std::nullopt, {}},
        {"object followed by garbage", a + "xyz", std::nullopt, {}},
    };
    // parse_ws_frame is called without asking for notes. Each check streams the case name, so a
    // failure says which case it was.
    for (const auto& c : cases) {
        ParsedFrame f = parse_ws_frame(c.frame);
        EXPECT_EQ(f.tracking_id, c.tracking) << c.name;
        EXPECT_EQ(types(f), c.types) << c.name << ": " << c.frame;
    }
}

// A FrameStream holds the unfinished tail of one WebSocket message and joins it with the next.
// Each case feeds its pieces in order to a single stream and checks what each call yields.
TEST_F(FrameTest, JoinsAMessageSplitOverWebSocketMessages) {
    const std::string a = R"({"type":"A1"})";
    const std::string b = R"({"type":"B2","body":{"text":"x|y","n":[1,2,3]}})";
    const std::string c = R"({"type":"C3"})";
    // The emoji takes four bytes but two UTF-16 units. A cut 20 bytes past the bar therefore makes
    // the join convert the prefix's unit count into bytes across both pieces.
    const std::string uni = "{\"type\":\"U\",\"body\":\"\xF0\x9F\x98\x80|\xC3\xA9\"}";  // the emoji counts two units
    const std::string fb = framed(b);
    const std::string fu = framed(uni);
    // 20 three-byte characters. After "90|" that is 20 of the 90 units promised, with 63 bytes
    // held. The second piece brings it to 40 units and 123 bytes, past a 100-byte bound.
    std::string euros;  // 20 characters, 60 bytes
    for (int i = 0; i < 20; ++i) euros += "\xE2\x82\xAC";
    struct Case {
        const char* name;
        std::vector<std::string> messages;            // WebSocket messages, in order
        std::vector<std::vector<std::string>> types;  // the types each one yields
        // Defaults to kMaxPushMessage. Only the last two cases pass 100, to reach the bound with
        // short texts.
        std::size_t bound = kMaxPushMessage;
    };
    // In "misses the joined text", a is 13 characters and 25 units run past the first piece. The
    // count then ends inside the second piece's text rather than at a message's end, so the joined
    // text is split at its bars: A1, C3, A1. With a bound of 100, "150|" is no length, so A1 comes
    // out at once.
    const std::vector<Case> cases = {
        {"split inside the JSON", {fb.substr(0, 12), fb.substr(12)}, {{}, {"B2"}}},
        {"split right after the length", {fb.substr(0, fb.find('|') + 1), fb.substr(fb.find('|') + 1)}, {{}, {"B2"}}},
        {"three pieces", {fb.substr(0, 5), fb.substr(5, 10), fb.substr(15)}, {{}, {}, {"B2"}}},
        {"messages on both sides", {framed(a) + fb.substr(0, 20), fb.substr(20) + framed(c)}, {{"A1"}, {"B2", "C3"}}},
        {"counted in UTF-16 units across the join",
         {fu.substr(0, fu.find('|') + 20), fu.substr(fu.find('|') + 20) + framed(a)},
         {{}, {"U", "A1"}}},
        {"a second split follows the first",
         {fb.substr(0, 9), fb.substr(9) + fb.substr(0, 30), fb.substr(30)},
         {{}, {"B2"}, {"B2"}}},
        {"a length that misses the joined text falls back to the bars",
         {"25|" + a, "|" + framed(c) + "|" + framed(a)},
         {{}, {"A1", "C3", "A1"}}},
        {"a length beyond the bound is not waited for", {"150|" + a, framed(c)}, {{"A1"}, {"C3"}}, 100},
        {"a held message that outgrows the bound is dropped", {"90|" + euros, euros, framed(c)}, {{}, {}, {"C3"}}, 100},
    };
    for (const auto& k : cases) {
        FrameStream stream(k.bound);
        // Keeps the expected-types table aligned with the pieces, so the indexed loop below stays
        // within both vectors.
        ASSERT_EQ(k.messages.size(), k.types.size()) << k.name;
        for (std::size_t i = 0; i < k.messages.size(); ++i)
            EXPECT_EQ(types(stream.parse(k.messages[i])), k.types[i]) << k.name << ", message " << i;
    }

    // One frame on its own keeps nothing for later: an unfinished message is dropped.
    EXPECT_TRUE(parse_ws_frame(fb.substr(0, 12)).messages.empty());
}

// Every "99999999|" prefix is past the message bound and so is no length. A megabyte of them must
// still leave the final message found and no tracking id reported.
TEST_F(FrameTest, HostileFramesOfLengthsSplitInOnePass) {
    // A megabyte of length prefixes that match nothing, then a real message.
    diag_force_debug(false);
    // Builds at least `bytes` bytes out of whole units. The reserve covers the last unit's
    // overshoot, so the string never grows past its first allocation.
    auto repeated = [](const std::string& unit, std::size_t bytes) {
        std::string out;
        out.reserve(bytes + unit.size());
        while (out.size() < bytes) out += unit;
        return out;
    };
    const std::string a = R"({"type":"A1"})";
    // 1 << 20 is 1048576 bytes of prefixes before the one real message.
    ParsedFrame f = parse_ws_frame(repeated("99999999|", 1 << 20) + framed(a));
    EXPECT_EQ(types(f), std::vector<std::string>{"A1"});
    // No "99999999" part has the id shape, so tracking_id stays empty.
    EXPECT_FALSE(f.tracking_id);

    // Lengths below the bound that overrun the frame: the rest is held, until
    // the next message, which begins a message of its own, shows it is over.
    FrameStream stream;
    // A1 comes out first. The first "9999999|" is under the bound, so it and everything after it
    // are held. The next call, framed(a), begins a message of its own, so the held megabyte is
    // dropped and A1 is read.
    EXPECT_EQ(types(stream.parse(framed(a) + repeated("9999999|", 1 << 20))), std::vector<std::string>{"A1"});
    EXPECT_EQ(types(stream.parse(framed(a))), std::vector<std::string>{"A1"});
}

// A length prefix that promises more than the server sends holds its message
// only until the next WebSocket message begins a message of its own, or until
// the hold bound has passed; the quotes after it arrive, and a "[ws]" line
// tells what was dropped.
TEST_F(FrameTest, AnOvershootingLengthCannotSilenceTheStream) {
    using namespace std::chrono_literals;
    // With debugging off, only always-written notes reach the lines. The dropped-message line is
    // one of them.
    diag_force_debug(false);
    // The prefix promises far more than follows, yet the message is held, so 50000000 lies under
    // kMaxPushMessage. The quote body after it is cut short.
    const std::string overshoot = R"(50000000|{"type":"QUOTE","body":[{"symbol":"AAPL","bid":1)";
    const std::string q1 = framed(R"({"type":"Q1"})");
    const std::string q2 = framed(R"({"type":"Q2"})") + framed(R"({"type":"Q3"})");
    const std::string split = framed(R"({"type":"B2","body":{"text":"x|y","n":[1,2,3]}})");
    // The byte count is the whole held text, prefix included: all of overshoot.
    const std::string next_begins = "[ws] Dropped an unfinished push message (" + std::to_string(overshoot.size()) +
                                    " bytes held): the next WebSocket message begins a message of its own";
    struct Step {
        std::string message;
        // Before each step's parse, the injected clock is set to this offset from the clock's zero
        // point.
        std::chrono::milliseconds at;  // on the stream's clock
        std::vector<std::string> types;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> lines;
    };
    // "Within the bound" case: at 9000 ms the unprefixed X (12 bytes) is joined, so overshoot + 12
    // bytes are held and nothing comes out. At 10001 ms more than 10000 ms have passed since the
    // held message began, so it is dropped and Y is read alone. The third case shows the count
    // starts at 20000, not at zero. A piece that completes its message is taken even 60000 ms
    // later.
    const std::vector<Case> cases = {
        {"the next message begins its own",
         {{overshoot, 0ms, {}}, {q1, 1ms, {"Q1"}}, {q2, 2ms, {"Q2", "Q3"}}},
         {next_begins}},
        {"unprefixed text within the bound is joined, after it read alone",
         {{overshoot, 0ms, {}},
          {R"({"type":"X"})", 9000ms, {}},
          {R"({"type":"Y"})", 10001ms, {"Y"}},
          {q1, 10002ms, {"Q1"}}},
         {"[ws] Dropped an unfinished push message (" + std::to_string(overshoot.size() + 12) +
          " bytes held): not completed within 10000 ms"}},
        {"the bound counts from the message's start",
         {{q1 + overshoot, 20000ms, {"Q1"}}, {R"({"type":"X"})", 29000ms, {}}, {R"({"type":"Y"})", 30001ms, {"Y"}}},
         {"[ws] Dropped an unfinished push message (" + std::to_string(overshoot.size() + 12) +
          " bytes held): not completed within 10000 ms"}},
        {"a split message completed late is still taken",
         {{split.substr(0, 12), 0ms, {}}, {split.substr(12), 60000ms, {"B2"}}},
         {}},
        {"a split message whose rest looks like a message of its own",
         {{split.substr(0, split.find("x|y") + 1), 0ms, {}}, {split.substr(split.find("x|y") + 1), 1ms, {"B2"}}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        // The lambda captures clock by reference, so setting clock before each step moves the
        // stream's time.
        auto clock = FrameStream::Clock::time_point{};
        // kMaxPushHold is the hold bound that the expected drop line names as 10000 ms.
        FrameStream stream(kMaxPushMessage, kMaxPushHold, [&clock] { return clock; });
        for (const auto& step : c.steps) {
            clock = FrameStream::Clock::time_point{} + step.at;
            EXPECT_EQ(types(parse_written(stream, step.message)), step.types) << step.message;
        }
        // Compares the full list of lines, so an extra or reordered line fails the case.
        EXPECT_EQ(lines, c.lines);
    }

    // Outgrowing the message bound is told the same way.
    lines.clear();
    std::string euros;  // 20 characters, 60 bytes
    for (int i = 0; i < 20; ++i) euros += "\xE2\x82\xAC";
    // With a 100-byte bound, 63 bytes are held after the first piece and 123 after the second.
    // That exceeds the bound, so the held text is dropped with that count, and q1 is then read
    // normally.
    FrameStream small(100);
    EXPECT_EQ(types(parse_written(small, "90|" + euros)), std::vector<std::string>{});
    EXPECT_EQ(types(parse_written(small, euros)), std::vector<std::string>{});
    EXPECT_EQ(types(parse_written(small, q1)), std::vector<std::string>{"Q1"});
    EXPECT_EQ(lines, std::vector<std::string>{
                         "[ws] Dropped an unfinished push message (123 bytes held): longer than the 100-byte bound"});
}

// The ORDERS envelope's top-level accountId becomes the message's account. ACCOUNT_SWITCHED takes
// its account from the body.
TEST_F(FrameTest, DecodesEachEnvelopeIntoItsMessage) {
    ParsedFrame f = parse_ws_frame(framed(R"({"type":"ORDERS","accountId":"A","body":[{"orderId":"1"}]})") +
                                   framed(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"B"}})"));
    ASSERT_EQ(f.messages.size(), 2u);
    const auto* o = f.messages[0].get_if<WsMessage::Orders>();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->account, "A");
    EXPECT_EQ(o->orders.at(0).order_id, "1");
    EXPECT_EQ(f.messages[1], (WsMessage{WsMessage::AccountSwitched{"B"}}));

    // A repeated key fails the whole envelope.
    EXPECT_TRUE(parse_ws_frame(framed(R"({"type":"A","type":"B"})")).messages.empty());
}

// Debugging is on here from the capture, so debug-only notes appear. In the handshake case, only
// the X part is reported. The id and the number before it write nothing.
TEST_F(FrameTest, DiagnosticLines) {
    struct Case {
        std::string frame;
        std::vector<std::string> lines;
    };
    // Four bytes, and the note says "4 chars", so the count in this note is in bytes.
    const std::string two_byte = "\xC3\xA9\xC3\xA9";  // two 2-byte characters
    const std::vector<Case> cases = {
        {"", {}},
        {framed(std::string(kUuid) + "|30000|X|"), {"[ws] Non-JSON frame part (1 chars): X"}},
        {framed(two_byte), {"[ws] Non-JSON frame part (4 chars): " + two_byte}},
        {framed(R"({"type":"A","accountId":5})"), {"[ws] Got message type=A accountId=5"}},
        {framed(R"({"type":"A","accountId":"x"})"), {"[ws] Got message type=A accountId=\"x\""}},
        {framed(R"({"type":"A"})"), {"[ws] Got message type=A accountId=null"}},
    };
    for (const auto& c : cases) {
        lines.clear();
        (void)parse_written(c.frame);
        // Unhandled types write nothing here (their line belongs to the event step).
        EXPECT_EQ(lines, c.lines) << c.frame;
    }

    // An envelope without `type` fails, and its raw text follows " | raw: ". rfind(..., 0) == 0
    // checks for a prefix only.
    lines.clear();
    (void)parse_written(R"({"body":1})");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[ws] Failed to parse envelope: missing field `type` | raw: {\"body\":1}", 0), 0u)
        << lines[0];

    // An unprefixed part that starts with a blank is not taken as JSON. All 11 characters are
    // counted, the blank included.
    lines.clear();
    (void)parse_written(R"( {"body":1})");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[ws] Non-JSON frame part (11 chars): ", 0), 0u) << lines[0];

    // The raw text is cut to 300 characters, the non-JSON text to 200.
    lines.clear();
    (void)parse_written("{" + std::string(400, 'a'));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].find(" | raw: ") + 8), "{" + std::string(299, 'a'));
    lines.clear();
    std::string long_part;
    // 250 two-byte characters make 500 bytes. The note counts 500, but its text is cut to 200
    // characters, which is 400 bytes.
    for (int i = 0; i < 250; ++i) long_part += "\xC3\xA9";
    (void)parse_written(long_part);
    ASSERT_EQ(lines.size(), 1u);
    std::string expect = "[ws] Non-JSON frame part (500 chars): ";
    for (int i = 0; i < 200; ++i) expect += "\xC3\xA9";
    EXPECT_EQ(lines[0], expect);

    // With debugging off, the handshake's X and the broken "{" write nothing. Non-JSON parts and
    // failed envelopes are reported only as debug notes.
    diag_force_debug(false);
    lines.clear();
    (void)parse_written(framed(std::string(kUuid) + "|30000|X|") + R"({"type":"A"}|{)");
    EXPECT_TRUE(lines.empty());
}

// The parser writes nothing itself: its lines come back as notes, the
// debug-only ones only when asked for (so that they cost nothing otherwise),
// and the readers' writer drops the debug-only ones while debugging is off.
TEST_F(FrameTest, NotesComeBackForTheCallerToWrite) {
    // A decodable message followed by a non-JSON part, so both kinds of debug note are produced.
    const std::string frame = framed(R"({"type":"A","accountId":"x"})") + "|junk";
    const ParsedFrame asked = parse_ws_frame(frame, /*debug_notes=*/true);
    // Both notes carry the debug-only flag. The message's note comes before the frame's own note.
    EXPECT_EQ(asked.notes, (std::vector<FrameNote>{{true, R"([ws] Got message type=A accountId="x")"},
                                                   {true, "[ws] Non-JSON frame part (4 chars): junk"}}));
    EXPECT_EQ(types(asked), std::vector<std::string>{"A"});
    EXPECT_TRUE(parse_ws_frame(frame, /*debug_notes=*/false).notes.empty());

    // A message a stream held and dropped is told always, debug notes or not.
    const std::string overshoot = R"(50000000|{"type":"Q")";
    // The short overshoot is held on the first call, and nothing is noted while it waits.
    FrameStream stream;
    EXPECT_TRUE(stream.parse(overshoot).notes.empty());
    const ParsedFrame next = stream.parse(framed(R"({"type":"B"})"), /*debug_notes=*/false);
    const std::string dropped = "[ws] Dropped an unfinished push message (" + std::to_string(overshoot.size()) +
                                " bytes held): the next WebSocket message begins a message of its own";
    // The drop is flagged as always written, even though debug notes were not asked for.
    EXPECT_EQ(next.notes, (std::vector<FrameNote>{{false, dropped}}));
    EXPECT_EQ(types(next), std::vector<std::string>{"B"});
    // Parsing alone writes nothing. Only write_frame_notes puts notes on the lines.
    EXPECT_TRUE(lines.empty()) << lines.front();

    const std::vector<FrameNote> notes = {{true, "[ws] debug"}, {false, "[ws] always"}};
    diag_force_debug(false);
    // With debugging off, the writer skips notes flagged as debug-only. With it on, it writes all
    // of them in order.
    write_frame_notes(notes);
    EXPECT_EQ(lines, std::vector<std::string>{"[ws] always"});
    lines.clear();
    diag_force_debug(true);
    write_frame_notes(notes);
    EXPECT_EQ(lines, (std::vector<std::string>{"[ws] debug", "[ws] always"}));
}

TEST_F(FrameTest, ServerTextReachesTheLinesEscaped) {
    // Every line of the push path, from the frame through its events, with
    // control characters (ESC, BEL, LF, DEL, C1) in the server's texts. The
    // decoding's notes come first among the frame's, the frame's own follow,
    // then the notes of the event step.
    struct Case {
        const char* name;
        std::string frame;
        bool debug;
        std::vector<std::string> lines;
    };
    // In the account switch case, the decoding's note precedes "Got message". In the unhandled
    // case, the event step's "Unhandled" line follows it.
    const std::vector<Case> cases = {
        {"order rejection, always written",
         framed(R"({"type":"MESSAGE","body":[{"messageCategory":"TRADE_LOG","parametersTO":)"
                R"({"orderStatus":"REJECTED","symbol":"AB\u001b[2J","rejectReason":"no\n\u009bfunds"}}]})"),
         false,
         {R"([ws] ORDER REJECTED: symbol=AB\u{1b}[2J reason=no\n\u{9b}funds)"}},
        {"account switch",
         framed(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"P\u001b]0;x\u0007"}})"),
         true,
         {R"([ws] ACCOUNT_SWITCHED to P\u{1b}]0;x\u{7})", "[ws] Got message type=ACCOUNT_SWITCHED accountId=null"}},
        {"unhandled type",
         framed(R"({"type":"T\u009b2J","accountId":"A\u0085","body":"\u007f"})"),
         true,
         {R"([ws] Got message type=T\u{9b}2J accountId="A\u{85}")",
          R"([ws] Unhandled message type=T\u{9b}2J body="\u{7f}")"}},
        {"non-JSON part", "\x1b[2Jhi", true, {R"([ws] Non-JSON frame part (6 chars): \u{1b}[2Jhi)"}},
        {"envelope with a repeated key",
         framed(R"({"type":"A","k\u001b":1,"k\u001b":2})"),
         true,
         {R"([ws] Failed to parse envelope: duplicate field `k\u{1b}` | raw: {"type":"A","k\u001b":1,"k\u001b":2})"}},
        {"raw bodies",
         framed(R"({"type":"ORDERS","body":[{"orderId":"1\u009b"}]})") +
             framed(R"({"type":"POSITIONS","body":[{"uid":"\u009b"}]})") +
             framed(R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":1,"createdTime":1000,"symbol":"\u009b"}]})") +
             framed(R"({"type":"SHORT_LOCATE_STATUS","body":{"id":"1","symbol":"\u009b","createdTime":1000}})"),
         true,
         {R"([ws] ORDERS raw body: [{"orderId":"1\u{9b}"}])", R"([ws] POSITIONS raw body: [{"uid":"\u{9b}"}])",
          R"([ws] SHORT_LOCATE_ORDER raw body: [{"createdTime":1000,"orderId":1,"symbol":"\u{9b}"}])",
          R"([ws] SHORT_LOCATE_STATUS raw body: {"createdTime":1000,"id":"1","symbol":"\u{9b}"})",
          "[ws] Got message type=ORDERS accountId=null", "[ws] Got message type=POSITIONS accountId=null",
          "[ws] Got message type=SHORT_LOCATE_ORDER accountId=null",
          "[ws] Got message type=SHORT_LOCATE_STATUS accountId=null"}},
        {"routes in their debug form",
         framed(R"({"type":"CMEG_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{"A\u001b":{"STOCK":"R\n"}}}})"),
         true,
         {R"([ws] DEFAULT_ROUTES: {"A\u{1b}": {"STOCK": "R\n"}})",
          "[ws] Got message type=CMEG_DEFAULT_BROKERAGE_ROUTING accountId=null"}},
    };
    for (const auto& c : cases) {
        diag_force_debug(c.debug);
        lines.clear();
        // Each decoded message is moved into the event step. Only the lines it writes are checked,
        // and its result is discarded.
        for (auto& m : parse_written(c.frame).messages) (void)events_written(std::move(m));
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

// The first two envelopes nest 200000 levels and are refused with the recursion limit. The third
// decodes, so a too-deep envelope costs only itself.
TEST_F(FrameTest, DeeplyNestedEnvelopeIsDroppedLikeAnyUndecodable) {
    // An account id nested 200000 levels deep would be copied (and, with
    // debug on, written) level by level; it is refused while parsing.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // Each envelope is framed on its own, so one refusal cannot shift where the next message
    // starts.
    const std::string frame = framed(R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":)" + deep + "}}}") +
                              framed(R"({"type":"UNKNOWN","body":)" + deep + "}") +
                              framed(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"B"}})");
    ParsedFrame f = parse_ws_frame(frame, /*debug_notes=*/true);
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(f.messages[0], (WsMessage{WsMessage::AccountSwitched{"B"}}));
    // The decoding's note of the message kept comes first, then the frame's own.
    ASSERT_GE(f.notes.size(), 3u);
    // The kept message's note is first. The two refusal notes follow, each checked only by its
    // prefix, since the raw text is cut.
    EXPECT_EQ(f.notes[0], (FrameNote{true, "[ws] ACCOUNT_SWITCHED to B"}));
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_EQ(f.notes[i].line.rfind("[ws] Failed to parse envelope: recursion limit exceeded | raw: {\"type\":", 0),
                  0u)
            << f.notes[i].line.substr(0, 120);
}

// Any 36 characters of hex digits (either case) and dashes pass, even 36 dashes. Dash positions
// are not checked, and 35 or 37 characters or a G fail.
TEST(FrameSplit, TrackingIdShape) {
    EXPECT_TRUE(is_tracking_id(kUuid));
    EXPECT_TRUE(is_tracking_id("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_TRUE(is_tracking_id(std::string(36, '-')));
    EXPECT_FALSE(is_tracking_id(std::string(35, 'a')));
    EXPECT_FALSE(is_tracking_id(std::string(37, 'a')));
    EXPECT_FALSE(is_tracking_id("0f8fad5b-d9cb-469f-a165-70867728950G"));
}

TEST(FrameSplit, Utf16Units) {
    // The bytes and units run a:1/1, é:2/1, €:3/1, emoji:4/2, z:1/1, for 11 bytes in 6 units. Four
    // units end inside the emoji's pair, and 7 units run past the text, so both give nullopt.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    struct Case {
        std::size_t units;
        std::optional<std::size_t> bytes;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, std::nullopt}, {5, 10}, {6, 11}, {7, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(utf16_units_to_bytes(text, c.units), c.bytes) << c.units;
    // Broken sequences count byte by byte.
    EXPECT_EQ(utf16_units_to_bytes("\xC3z", 2), 2u);
    EXPECT_EQ(utf16_units_to_bytes("\xFF\xFE", 2), 2u);
}

// split_ws_frame returns views into the frame. The handshake's id goes to tracking_id, and its
// number drops out. The bar inside m's string does not split m, because the prefix covers it.
TEST(FrameSplit, PartsKeepTheirText) {
    const std::string m = R"({"type":"A","body":"a|b"})";
    const std::string frame = framed(m) + "|" + framed(std::string(kUuid) + "|1|X|") + framed(m);
    FrameParts p = split_ws_frame(frame);
    EXPECT_EQ(p.tracking_id, std::optional<std::string_view>(kUuid));
    EXPECT_EQ(p.parts, (std::vector<std::string_view>{m, "X", m}));
}

}  // namespace
}  // namespace vossmark::dxtrade
