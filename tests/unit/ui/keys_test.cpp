// Key decoding: byte sequences as a terminal sends them → key presses.

#include "ui/keys.hpp"

#include <gtest/gtest.h>

namespace ui = vossmark::tui::ui;
using ui::Key;
using ui::KeyEvent;
using M = ui::KeyModifiers;

namespace {

struct Case {
    const char* bytes_name;
    std::string bytes;
    std::vector<KeyEvent> keys;
};

std::string names(const std::vector<KeyEvent>& keys) {
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : ", ") + ui::key_name(k);
    return out;
}

TEST(KeyDecoding, ByteSequencesToKeys) {
    using ui::key_char;
    using ui::key_named;
    const std::vector<Case> cases = {
        // Characters; upper-case letters carry Shift, shifted symbols do not.
        {"a", "a", {key_char(U'a')}},
        {"A", "A", {key_char(U'A', M::SHIFT)}},
        {"!", "!", {key_char(U'!')}},
        {"@", "@", {key_char(U'@')}},
        {"space", " ", {key_char(U' ')}},
        {"1", "1", {key_char(U'1')}},
        {"é (2 bytes)", "\xc3\xa9", {key_char(U'é')}},
        {"世 (3 bytes)", "\xe4\xb8\x96", {key_char(U'世')}},
        {"emoji (4 bytes)", "\xf0\x9f\x98\x80", {key_char(U'😀')}},
        // Control bytes.
        {"Ctrl+a", "\x01", {key_char(U'a', M::CTRL)}},
        {"Ctrl+c", "\x03", {key_char(U'c', M::CTRL)}},
        {"Ctrl+z", "\x1a", {key_char(U'z', M::CTRL)}},
        {"Tab", "\t", {key_named(Key::Tab)}},
        {"CR", "\r", {key_named(Key::Enter)}},
        {"LF", "\n", {key_named(Key::Enter)}},
        {"DEL", "\x7f", {key_named(Key::Backspace)}},
        {"BS", "\x08", {key_named(Key::Backspace)}},
        {"NUL", std::string(1, '\0'), {key_char(U' ', M::CTRL)}},
        // Escape and Alt.
        {"lone ESC", "\x1b", {key_named(Key::Esc)}},
        {"ESC ESC", "\x1b\x1b", {key_named(Key::Esc), key_named(Key::Esc)}},
        {"Alt+x", "\x1bx", {key_char(U'x', M::ALT)}},
        {"Alt+1",
         "\x1b"
         "1",
         {key_char(U'1', M::ALT)}},
        {"Alt+X", "\x1bX", {key_char(U'X', M::ALT | M::SHIFT)}},
        {"Alt+Ctrl+a", "\x1b\x01", {key_char(U'a', M::ALT | M::CTRL)}},
        {"Alt+Enter", "\x1b\r", {key_named(Key::Enter, M::ALT)}},
        {"Alt+é", "\x1b\xc3\xa9", {key_char(U'é', M::ALT)}},
        {"ESC [ at the end: Alt+[", "\x1b[", {key_char(U'[', M::ALT)}},
        // Cursor keys, normal and application mode, with modifiers.
        {"Up", "\x1b[A", {key_named(Key::Up)}},
        {"Down", "\x1b[B", {key_named(Key::Down)}},
        {"Right", "\x1b[C", {key_named(Key::Right)}},
        {"Left", "\x1b[D", {key_named(Key::Left)}},
        {"SS3 Up", "\x1bOA", {key_named(Key::Up)}},
        {"SS3 Left", "\x1bOD", {key_named(Key::Left)}},
        {"Shift+Up", "\x1b[1;2A", {key_named(Key::Up, M::SHIFT)}},
        {"Alt+Left", "\x1b[1;3D", {key_named(Key::Left, M::ALT)}},
        {"Ctrl+Right", "\x1b[1;5C", {key_named(Key::Right, M::CTRL)}},
        {"Ctrl+Alt+Shift+Down", "\x1b[1;8B", {key_named(Key::Down, M::CTRL | M::ALT | M::SHIFT)}},
        {"Shift+Tab", "\x1b[Z", {key_named(Key::BackTab, M::SHIFT)}},
        {"Home", "\x1b[H", {key_named(Key::Home)}},
        {"End", "\x1b[F", {key_named(Key::End)}},
        {"Home ~", "\x1b[1~", {key_named(Key::Home)}},
        {"End ~", "\x1b[4~", {key_named(Key::End)}},
        {"Insert", "\x1b[2~", {key_named(Key::Insert)}},
        {"Delete", "\x1b[3~", {key_named(Key::Delete)}},
        {"PageUp", "\x1b[5~", {key_named(Key::PageUp)}},
        {"Ctrl+PageDown", "\x1b[6;5~", {key_named(Key::PageDown, M::CTRL)}},
        {"F1 SS3", "\x1bOP", {{ui::KeyCode::function(1), {}}}},
        {"Shift+F3", "\x1b[1;2R", {{ui::KeyCode::function(3), M::SHIFT}}},
        {"F5", "\x1b[15~", {{ui::KeyCode::function(5), {}}}},
        {"F12", "\x1b[24~", {{ui::KeyCode::function(12), {}}}},
        {"Linux console F1", "\x1b[[A", {{ui::KeyCode::function(1), {}}}},
        {"keypad Enter", "\x1bOM", {key_named(Key::Enter)}},
        // Several keys in one read.
        {"Up j Down", "\x1b[Aj\x1b[B", {key_named(Key::Up), key_char(U'j'), key_named(Key::Down)}},
        {"paste of text", "ab!", {key_char(U'a'), key_char(U'b'), key_char(U'!')}},
        // Things that are not keys are dropped, the keys around them kept.
        {"stray continuation byte",
         "\x80"
         "a",
         {key_char(U'a')}},
        {"invalid lead byte",
         "\xff"
         "b",
         {key_char(U'b')}},
        {"overlong encoding",
         "\xc0\xaf"
         "c",
         {key_char(U'c')}},
        {"cut UTF-8 at the end", "x\xe4\xb8", {key_char(U'x')}},
        {"device attributes reply",
         "\x1b[?1;2c"
         "d",
         {key_char(U'd')}},
        {"unknown CSI final",
         "\x1b[5x"
         "e",
         {key_char(U'e')}},
        {"unknown ~ number",
         "\x1b[99~"
         "f",
         {key_char(U'f')}},
        {"runaway CSI",
         "\x1b[" + std::string(40, '1') +
             "A"
             "g",
         {key_char(U'g')}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(ui::decode_keys(c.bytes)), names(c.keys)) << c.bytes_name;
        EXPECT_EQ(ui::decode_keys(c.bytes), c.keys) << c.bytes_name;
    }
}

TEST(KeyDecoding, UnfinishedSequencesWaitUnlessFinal) {
    using S = ui::DecodeResult::Status;
    for (std::string prefix : {"\x1b", "\x1b[", "\x1b[1;", "\x1b[1;5", "\x1bO", "\x1b[[", "\xe4\xb8", "\x1b\xe4"}) {
        auto r = ui::decode_key(prefix, false);
        EXPECT_EQ(r.status, S::Incomplete) << ui::key_name(r.event);
        EXPECT_EQ(r.consumed, 0u);
        // Told that nothing more comes, every prefix is consumed one way or the other.
        auto f = ui::decode_key(prefix, true);
        EXPECT_NE(f.status, S::Incomplete);
        EXPECT_GT(f.consumed, 0u);
    }
    EXPECT_EQ(ui::decode_key("", true).status, S::Incomplete);
    // A complete key followed by more bytes consumes only its own.
    auto r = ui::decode_key("\x1b[1;2Ax", false);
    EXPECT_EQ(r.status, S::Key);
    EXPECT_EQ(r.consumed, 6u);
    EXPECT_EQ(r.event, ui::key_named(Key::Up, M::SHIFT));
}

// What the decoder hands out for bytes fed in reads, as "key:<name>" and
// "paste:<text>" entries. A read follows the one before it within the
// console's short wait for the rest of a sequence; an empty read (kPause)
// stands for that wait running out with nothing more.
const std::string kPause;

std::vector<std::string> decode_pieces(const std::vector<std::string>& pieces) {
    ui::InputDecoder decoder;
    std::vector<std::string> out;
    auto drain = [&](bool final) {
        for (;;) {
            auto item = decoder.next(final);
            using Kind = ui::InputDecoder::Item::Kind;
            if (item.kind == Kind::Key) out.push_back("key:" + ui::key_name(item.key));
            else if (item.kind == Kind::Paste) out.push_back("paste:" + item.paste.text);
            else break;
        }
    };
    for (const auto& piece : pieces) {
        decoder.feed(piece);
        drain(piece.empty());
    }
    drain(true);
    return out;
}

// A paste is text however the terminal splits it: line breaks and escape
// bytes inside it are never keys, and the keys around it are keys.
TEST(InputDecoding, BracketedPasteIsTextAcrossReads) {
    struct PasteCase {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> expected;
    };
    const PasteCase cases[] = {
        {"whole", {"\x1b[200~10\r0\r\x1b[201~"}, {"paste:10\r0\r"}},
        {"keys before it", {"a\x1b[200~x\x1b[201~"}, {"key:a", "paste:x"}},
        {"a key after it, in a later read", {"\x1b[200~x\x1b[201~", kPause, "\r"}, {"paste:x", "key:Enter"}},
        {"start marker split", {"\x1b[2", "00~1\r", "\x1b[201~"}, {"paste:1\r"}},
        {"end marker split", {"\x1b[200~1\r\x1b[2", "01", "~", kPause, "q"}, {"paste:1\r", "key:q"}},
        {"byte by byte", {"\x1b", "[", "2", "0", "0", "~", "\r", "\x1b", "[", "2", "0", "1", "~"}, {"paste:\r"}},
        {"escape sequences inside", {"\x1b[200~\x1b[A\x1b\x1b[20x\x1b[201~"}, {"paste:\x1b[A\x1b\x1b[20x"}},
        {"empty paste", {"\x1b[200~\x1b[201~"}, {"paste:"}},
        {"no end yet", {"\x1b[200~10\r"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_pieces(c.pieces), c.expected) << c.name;
    }
}

// A pasted text may itself hold the end marker (a clipboard taken from a web
// page or a chat, passed on by tmux's paste-buffer -p): the marker inside it
// cannot be told from the real end. So the bytes that arrive with an end
// marker (in its read, or before the wait for more runs out) and after it
// are text of that paste, and a read that holds an end marker outside a paste
// (the tail of a paste that came later) is paste text too: no hotkey, Enter
// or other key ever runs on them.
TEST(InputDecoding, BytesArrivingWithAPastesEndMarkerAreItsText) {
    struct PasteCase {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> expected;
    };
    const PasteCase cases[] = {
        {"marker inside, one read", {"\x1b[200~AAPL\x1b[201~!\x1b[201~"}, {"paste:AAPL\x1b[201~!"}},
        {"marker and Enter inside", {"\x1b[200~15\x1b[201~\r\x1b[201~"}, {"paste:15\x1b[201~\r"}},
        {"keys typed into the same read", {"a\x1b[200~x\x1b[201~\rq"}, {"key:a", "paste:x\x1b[201~\rq"}},
        {"split after the inner marker, within the wait",
         {"\x1b[200~AAPL\x1b[201~", "!\x1b[201~"},
         {"paste:AAPL\x1b[201~!"}},
        {"split after the inner marker, the rest later",
         {"\x1b[200~15\x1b[201~", kPause, "\r\x1b[201~"},
         {"paste:15", "paste:\r"}},
        {"the rest later, its marker split too",
         {"\x1b[200~15\x1b[201~", kPause, "!\r\x1b[20", "1~"},
         {"paste:15", "paste:!\r"}},
        {"a lone end marker and what follows it", {"\x1b[201~z"}, {"paste:\x1b[201~z"}},
        {"a new paste after the tail", {"x\x1b[201~\x1b[200~y\x1b[201~"}, {"paste:x\x1b[201~\x1b[200~y"}},
        {"keys, then a paste holding the marker",
         {"jj\x1b[200~a\x1b[201~b\x1b[201~"},
         {"key:j", "key:j", "paste:a\x1b[201~b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_pieces(c.pieces), c.expected) << c.name;
    }
}

TEST(InputDecoding, PasteTextIsBoundedAndAStalledPasteCanBeEnded) {
    ui::InputDecoder decoder;
    decoder.feed("\x1b[200~");
    const std::string chunk(10000, 'x');
    for (int i = 0; i < 10; ++i) {
        decoder.feed(chunk);
        EXPECT_EQ(decoder.next(false).kind, ui::InputDecoder::Item::Kind::Empty);
    }
    decoder.feed("\x1b[201~");
    // What arrives with the end marker is the paste's too: it waits briefly.
    EXPECT_EQ(decoder.next(false).kind, ui::InputDecoder::Item::Kind::Incomplete);
    auto item = decoder.next(true);
    ASSERT_EQ(item.kind, ui::InputDecoder::Item::Kind::Paste);
    EXPECT_EQ(item.paste.text.size(), ui::InputDecoder::kMaxPasteBytes);

    // The terminal stopped sending in the middle of a paste: ended from
    // outside, what follows is keys again.
    decoder.feed("\x1b[200~ab");
    EXPECT_EQ(decoder.next(true).kind, ui::InputDecoder::Item::Kind::Empty);  // final does not end it
    EXPECT_TRUE(decoder.in_paste());
    EXPECT_EQ(decoder.end_paste().text, "ab");
    decoder.feed("q");
    item = decoder.next(false);
    ASSERT_EQ(item.kind, ui::InputDecoder::Item::Kind::Key);
    EXPECT_EQ(item.key, ui::key_char(U'q'));
}

TEST(KeyDecoding, NamesForMessages) {
    EXPECT_EQ(ui::key_name(ui::key_char(U'a', M::CTRL | M::ALT)), "Ctrl+Alt+a");
    EXPECT_EQ(ui::key_name(ui::key_named(Key::BackTab, M::SHIFT)), "Shift+BackTab");
    EXPECT_EQ(ui::key_name(ui::key_char(U' ')), "Space");
    EXPECT_EQ(ui::key_name({ui::KeyCode::function(5), {}}), "F5");
}

}  // namespace
