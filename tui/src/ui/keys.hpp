#pragma once
// Key presses and their decoding from the bytes a terminal sends.
//
// How modifiers are reported (a terminal sends characters, not key states):
// - Ctrl+letter arrives as a control byte (0x01-0x1a) and becomes the
//   lower-case letter with CTRL (Ctrl+Shift+letter cannot be told apart).
//   Exceptions: 0x09 is Tab, 0x0d and 0x0a are Enter, 0x08 and 0x7f are
//   Backspace. 0x00 is Ctrl+Space; 0x1c-0x1f are Ctrl+4 … Ctrl+7.
// - Alt+key arrives as ESC before the key and adds ALT to it.
// - Upper-case ASCII letters A-Z carry SHIFT (the character stays upper
//   case). Other characters, shifted symbols such as "!" or "@" included,
//   carry no SHIFT: the keyboard layout is not known, so the character itself
//   is the information. A hotkey rule that accepts a press "with or without
//   Shift" for bindings naming Shift therefore matches both "Shift+!" on "!"
//   and "Shift+C" on "C".
// - Shift+Tab (CSI Z) is the key BackTab with SHIFT.
// - Cursor and editing keys carry the modifiers of their xterm parameter
//   (ESC [ 1 ; m X, ESC [ n ; m ~): m - 1 is a bit set of Shift 1, Alt 2,
//   Ctrl 4, Super 8, Hyper 16, Meta 32.
// - A lone ESC (nothing after it before the wait for the rest of a sequence
//   ends) is the key Esc.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vossmark::tui::ui {

enum class Key : std::uint8_t {
    Char,  // a character: KeyCode::ch
    Enter,
    Esc,
    Tab,
    BackTab,  // Shift+Tab
    Backspace,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F,  // function key: KeyCode::ch is its number, 1-12
};

// A key: a character (one Unicode scalar value) or a named key.
struct KeyCode {
    Key key = Key::Char;
    char32_t ch = 0;

    [[nodiscard]] static constexpr KeyCode character(char32_t c) { return {Key::Char, c}; }
    [[nodiscard]] static constexpr KeyCode named(Key k) { return {k, 0}; }
    [[nodiscard]] static constexpr KeyCode function(int n) { return {Key::F, static_cast<char32_t>(n)}; }

    [[nodiscard]] constexpr bool is_char() const { return key == Key::Char; }
    [[nodiscard]] constexpr bool is_char(char32_t c) const { return key == Key::Char && ch == c; }

    friend constexpr bool operator==(const KeyCode&, const KeyCode&) = default;
};

// A set of modifiers.
struct KeyModifiers {
    std::uint8_t bits = 0;

    static const KeyModifiers NONE, SHIFT, CTRL, ALT, SUPER, HYPER, META;

    [[nodiscard]] constexpr bool empty() const { return bits == 0; }
    [[nodiscard]] constexpr bool contains(KeyModifiers m) const { return (bits & m.bits) == m.bits; }
    [[nodiscard]] constexpr bool shift() const { return (bits & 1) != 0; }
    [[nodiscard]] constexpr bool ctrl() const { return (bits & 2) != 0; }
    [[nodiscard]] constexpr bool alt() const { return (bits & 4) != 0; }

    friend constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) {
        return {static_cast<std::uint8_t>(a.bits | b.bits)};
    }
    friend constexpr KeyModifiers operator&(KeyModifiers a, KeyModifiers b) {
        return {static_cast<std::uint8_t>(a.bits & b.bits)};
    }
    constexpr KeyModifiers& operator|=(KeyModifiers b) {
        bits = static_cast<std::uint8_t>(bits | b.bits);
        return *this;
    }
    friend constexpr bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};
inline constexpr KeyModifiers KeyModifiers::NONE{0};
inline constexpr KeyModifiers KeyModifiers::SHIFT{1};
inline constexpr KeyModifiers KeyModifiers::CTRL{2};
inline constexpr KeyModifiers KeyModifiers::ALT{4};
inline constexpr KeyModifiers KeyModifiers::SUPER{8};
inline constexpr KeyModifiers KeyModifiers::HYPER{16};
inline constexpr KeyModifiers KeyModifiers::META{32};

// One key press. (A terminal reports presses only; auto-repeat sends the
// press again.)
struct KeyEvent {
    KeyCode code{};
    KeyModifiers modifiers{};

    friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

[[nodiscard]] constexpr KeyEvent key_char(char32_t c, KeyModifiers m = KeyModifiers::NONE) {
    return {KeyCode::character(c), m};
}
[[nodiscard]] constexpr KeyEvent key_named(Key k, KeyModifiers m = KeyModifiers::NONE) {
    return {KeyCode::named(k), m};
}

// A character typed as itself: pressed without Ctrl or Alt (Shift may be
// reported with it). A character with Ctrl or Alt is another key: it is
// neither typed into a field nor taken for the letter key it holds.
[[nodiscard]] constexpr bool is_typed_char(const KeyCode& code, KeyModifiers m) {
    return code.is_char() && !m.ctrl() && !m.alt();
}
[[nodiscard]] constexpr bool is_typed_char(const KeyCode& code, KeyModifiers m, char32_t c) {
    return code.is_char(c) && !m.ctrl() && !m.alt();
}

// Readable form for messages and tests: modifiers then the key, joined by
// "+": "Ctrl+Alt+a", "Shift+Up", "Esc", "F5", "é"; a space is "Space".
std::string key_name(const KeyEvent& ev);

// Result of decoding the start of a byte sequence.
struct DecodeResult {
    enum class Status : unsigned char {
        Key,         // `event` holds a key; `consumed` bytes were used
        Ignored,     // `consumed` bytes form something that is not a key (an
                     // unknown escape sequence, a stray byte); drop them
        Incomplete,  // the bytes may be the start of a longer sequence; wait
                     // for more (consumed = 0)
    };
    Status status = Status::Incomplete;
    KeyEvent event{};
    std::size_t consumed = 0;
};

// Decodes the first key of `bytes`. A pure function.
// `final` = true says that no more bytes will follow soon (the wait for them
// ran out): an unfinished sequence is then decided on what is there: a lone
// ESC is Esc, ESC followed by '[' or 'O' is Alt+'[' or Alt+'O', a longer
// unfinished escape sequence is Ignored, a cut UTF-8 character is Ignored.
// With `final` = false such inputs give Incomplete. Empty input gives
// Incomplete.
DecodeResult decode_key(std::string_view bytes, bool final);

// Every key of `bytes`, treating the end as final. For tests and tools.
std::vector<KeyEvent> decode_keys(std::string_view bytes);

// Text the terminal delivered as a paste (bracketed paste: the terminal puts
// ESC [ 200 ~ before it and ESC [ 201 ~ after it). It is text, never keys: a
// line break in it is not Enter. Held as the bytes arrived (at most
// InputDecoder::kMaxPasteBytes of them); the receiver decides what to keep.
struct PasteEvent {
    std::string text;
    friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

// The terminal's input bytes, fed as they are read, decoded into keys and
// pastes. Outside a paste it is decode_key over what was fed; from a paste's
// start marker on, every byte is paste text until the end marker, however
// the bytes were split across reads.
//
// A pasted text may hold the end marker itself (a clipboard taken from a web
// page or a chat, passed on by a terminal multiplexer): the marker inside it
// cannot be told from the real end. So the bytes that arrive with an end
// marker — those read with it, and those that arrive before the short wait
// for more runs out (the Incomplete a paste's end gives) — and after it are
// text of that paste, never keys: the paste's text holds every marker but a
// last one at its very end. Likewise a read that holds an end marker outside
// a paste (the tail of a paste that arrived later than its start) is paste
// text, the bytes before the marker and after it, and a read that ends with
// the first bytes of an end marker waits for the rest before any of it is
// read as keys. Keys typed after the paste, in a later read, are keys.
class InputDecoder {
public:
    // Bytes of a paste beyond this are dropped (the paste still ends at its
    // end marker).
    static constexpr std::size_t kMaxPasteBytes = 64 * 1024;

    struct Item {
        enum class Kind : unsigned char {
            Key,         // `key` holds a key press
            Paste,       // `paste` holds a finished paste
            Incomplete,  // the bytes may be the start of a longer key sequence,
                         // or a paste's end came and more of it may follow:
                         // wait briefly for more, then ask again with final
            Empty,       // nothing to hand out: no bytes, or a paste waiting
                         // for the rest of its text
        };
        Kind kind = Kind::Empty;
        KeyEvent key{};
        PasteEvent paste{};
    };

    void feed(std::string_view bytes) { pending_.append(bytes); }
    // The next key or finished paste. `final` as for decode_key; before a
    // paste's end marker came it does not end the paste (only the marker or
    // end_paste does); after it, it ends the paste with what has arrived.
    Item next(bool final);
    [[nodiscard]] bool in_paste() const { return in_paste_; }
    // Ends a paste whose end marker never came (the terminal stopped sending):
    // the text so far; the following bytes are keys again.
    PasteEvent end_paste();

private:
    // Appends to the paste's text, up to kMaxPasteBytes.
    void append_paste(std::string_view bytes);

    std::string pending_;
    std::string paste_;
    bool in_paste_ = false;
    bool marker_seen_ = false;  // the paste's end marker came: what arrives now is its text
};

}  // namespace vossmark::tui::ui
