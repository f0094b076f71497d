#include "ui/keys.hpp"

#include <optional>

#include "text/utf8.hpp"
#include "ui/buffer.hpp"

namespace vossmark::tui::ui {

namespace {

using Status = DecodeResult::Status;

// Longest escape sequence we wait for; anything longer is dropped.
constexpr std::size_t kMaxSequence = 32;

DecodeResult key(KeyEvent ev, std::size_t consumed) { return {Status::Key, ev, consumed}; }
DecodeResult ignored(std::size_t consumed) { return {Status::Ignored, {}, consumed}; }
DecodeResult incomplete() { return {Status::Incomplete, {}, 0}; }

// The xterm modifier parameter (1 + bits: Shift 1, Alt 2, Ctrl 4, Super 8,
// Hyper 16, Meta 32) as our modifier set.
KeyModifiers xterm_modifiers(int param) {
    int bits = param > 1 ? param - 1 : 0;
    KeyModifiers m;
    if (bits & 1) m |= KeyModifiers::SHIFT;
    if (bits & 2) m |= KeyModifiers::ALT;
    if (bits & 4) m |= KeyModifiers::CTRL;
    if (bits & 8) m |= KeyModifiers::SUPER;
    if (bits & 16) m |= KeyModifiers::HYPER;
    if (bits & 32) m |= KeyModifiers::META;
    return m;
}

// The key of a final byte that CSI and SS3 sequences share: the cursor keys,
// Home, End and F1 to F4; none for any other byte.
std::optional<KeyCode> cursor_or_function_key(char fin) {
    switch (fin) {
        case 'A': return KeyCode::named(Key::Up);
        case 'B': return KeyCode::named(Key::Down);
        case 'C': return KeyCode::named(Key::Right);
        case 'D': return KeyCode::named(Key::Left);
        case 'H': return KeyCode::named(Key::Home);
        case 'F': return KeyCode::named(Key::End);
        case 'P': return KeyCode::function(1);
        case 'Q': return KeyCode::function(2);
        case 'R': return KeyCode::function(3);
        case 'S': return KeyCode::function(4);
        default: return std::nullopt;
    }
}

// A key that is not an escape sequence: a control byte or a UTF-8 character.
DecodeResult decode_plain(std::string_view bytes, bool final) {
    auto b = static_cast<unsigned char>(bytes[0]);
    switch (b) {
        case 0x0d:
        case 0x0a: return key(key_named(Key::Enter), 1);
        case 0x09: return key(key_named(Key::Tab), 1);
        case 0x7f:
        case 0x08: return key(key_named(Key::Backspace), 1);
        case 0x00: return key(key_char(U' ', KeyModifiers::CTRL), 1);
        default: break;
    }
    if (b >= 0x01 && b <= 0x1a) return key(key_char(U'a' + (b - 0x01), KeyModifiers::CTRL), 1);
    if (b >= 0x1c && b <= 0x1f) return key(key_char(U'4' + (b - 0x1c), KeyModifiers::CTRL), 1);
    if (b < 0x80) {
        auto c = static_cast<char32_t>(b);
        return key(key_char(c, (c >= U'A' && c <= U'Z') ? KeyModifiers::SHIFT : KeyModifiers::NONE), 1);
    }
    const std::size_t len = utf8_sequence_length(b);
    if (len == 0) return ignored(1);
    std::size_t have = std::min(len, bytes.size());
    for (std::size_t i = 1; i < have; ++i)
        if (!is_utf8_continuation(bytes[i])) return ignored(1);
    if (have < len) return final ? ignored(have) : incomplete();
    std::size_t pos = 0;
    char32_t cp = next_code_point(bytes.substr(0, len), pos);
    if (pos != len) return ignored(1);  // overlong, surrogate or out of range
    return key(key_char(cp), len);
}

// ESC [ … : parameters (digits and ';'), then a final byte.
DecodeResult decode_csi(std::string_view bytes, bool final) {
    // Linux console function keys: ESC [ [ A … ESC [ [ E.
    if (bytes.size() >= 3 && bytes[2] == '[') {
        if (bytes.size() == 3) return final ? ignored(3) : incomplete();
        char c = bytes[3];
        if (c >= 'A' && c <= 'E') return key({KeyCode::function(1 + (c - 'A')), {}}, 4);
        return ignored(4);
    }
    std::size_t i = 2;
    bool private_marker = false;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x40 && c <= 0x7e) break;                  // final byte
        if (c < 0x20 || c > 0x3f) return ignored(i);        // not part of a sequence: drop what came
        if (c >= 0x3c && c <= 0x3f) private_marker = true;  // < = > ?
        ++i;
        if (i >= kMaxSequence) {
            // Far too long for a key: drop it through its final byte, or all of it.
            while (i < bytes.size()) {
                auto d = static_cast<unsigned char>(bytes[i++]);
                if (d >= 0x40 && d <= 0x7e) break;
            }
            return ignored(i);
        }
    }
    if (i >= bytes.size()) {
        if (!final) return incomplete();
        if (bytes.size() == 2) return key(key_char(U'[', KeyModifiers::ALT), 2);
        return ignored(bytes.size());
    }
    const std::size_t consumed = i + 1;
    const char fin = bytes[i];
    if (private_marker) return ignored(consumed);

    // Numeric parameters separated by ';' (sub-parameters after ':' ignored).
    int params[4] = {-1, -1, -1, -1};
    int count = 0;
    int cur = -1;
    bool skip_sub = false;
    for (std::size_t k = 2; k < i; ++k) {
        char c = bytes[k];
        if (c == ';') {
            if (count < 4) params[count] = cur;
            ++count;
            cur = -1;
            skip_sub = false;
        } else if (c == ':') {
            skip_sub = true;
        } else if (c >= '0' && c <= '9' && !skip_sub) {
            cur = (cur < 0 ? 0 : cur) * 10 + (c - '0');
            if (cur > 100000) cur = 100000;
        } else if (c < '0' || c > '9') {
            return ignored(consumed);  // intermediate bytes: not a key we know
        }
    }
    if (count < 4) params[count] = cur;
    const int p1 = params[0] < 0 ? 1 : params[0];
    const KeyModifiers mods = xterm_modifiers(params[1]);

    auto named = [&](Key k) { return key({KeyCode::named(k), mods}, consumed); };
    if (auto code = cursor_or_function_key(fin)) return key({*code, mods}, consumed);
    switch (fin) {
        case 'Z': return key({KeyCode::named(Key::BackTab), mods | KeyModifiers::SHIFT}, consumed);
        case '~': break;
        default: return ignored(consumed);
    }
    switch (p1) {
        case 1:
        case 7: return named(Key::Home);
        case 2: return named(Key::Insert);
        case 3: return named(Key::Delete);
        case 4:
        case 8: return named(Key::End);
        case 5: return named(Key::PageUp);
        case 6: return named(Key::PageDown);
        default: break;
    }
    int f = 0;
    if (p1 >= 11 && p1 <= 15) f = p1 - 10;
    else if (p1 >= 17 && p1 <= 21) f = p1 - 11;
    else if (p1 == 23 || p1 == 24) f = p1 - 12;
    if (f > 0) return key({KeyCode::function(f), mods}, consumed);
    return ignored(consumed);
}

// ESC O X (application cursor keys and keypad), optionally ESC O m X.
DecodeResult decode_ss3(std::string_view bytes, bool final) {
    std::size_t i = 2;
    int mod = -1;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && i < 6) {
        mod = (mod < 0 ? 0 : mod) * 10 + (bytes[i] - '0');
        ++i;
    }
    if (i >= bytes.size()) {
        if (!final) return incomplete();
        if (bytes.size() == 2) return key(key_char(U'O', KeyModifiers::ALT | KeyModifiers::SHIFT), 2);
        return ignored(bytes.size());
    }
    const std::size_t consumed = i + 1;
    const KeyModifiers mods = xterm_modifiers(mod);
    if (auto code = cursor_or_function_key(bytes[i])) return key({*code, mods}, consumed);
    if (bytes[i] == 'M') return key({KeyCode::named(Key::Enter), mods}, consumed);
    return ignored(consumed);
}

}  // namespace

DecodeResult decode_key(std::string_view bytes, bool final) {
    if (bytes.empty()) return incomplete();
    if (bytes[0] != '\x1b') return decode_plain(bytes, final);
    if (bytes.size() == 1) return final ? key(key_named(Key::Esc), 1) : incomplete();
    switch (bytes[1]) {
        case '[': return decode_csi(bytes, final);
        case 'O': return decode_ss3(bytes, final);
        case '\x1b': return key(key_named(Key::Esc), 1);  // Esc pressed twice: two presses
        default: break;
    }
    // Alt + the key that follows.
    DecodeResult rest = decode_plain(bytes.substr(1), final);
    if (rest.status == Status::Incomplete) return rest;
    if (rest.status == Status::Ignored) return ignored(rest.consumed + 1);
    rest.event.modifiers |= KeyModifiers::ALT;
    rest.consumed += 1;
    return rest;
}

std::vector<KeyEvent> decode_keys(std::string_view bytes) {
    std::vector<KeyEvent> out;
    while (!bytes.empty()) {
        DecodeResult r = decode_key(bytes, true);
        if (r.consumed == 0) break;  // cannot happen with final = true
        if (r.status == Status::Key) out.push_back(r.event);
        bytes.remove_prefix(r.consumed);
    }
    return out;
}

namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

// How many of the text's last bytes are the first bytes of `marker` (not
// all of it): 0 when none are.
std::size_t start_of_marker_at_end(std::string_view text, std::string_view marker) {
    for (std::size_t k = std::min(text.size(), marker.size() - 1); k > 0; --k)
        if (marker.substr(0, k) == text.substr(text.size() - k)) return k;
    return 0;
}

}  // namespace

void InputDecoder::append_paste(std::string_view bytes) {
    paste_.append(bytes.substr(0, kMaxPasteBytes - paste_.size()));  // never more than the bound
}

InputDecoder::Item InputDecoder::next(bool final) {
    using Kind = Item::Kind;
    for (;;) {
        if (in_paste_ && !marker_seen_) {
            const std::size_t end = pending_.find(kPasteEnd);
            if (end == std::string::npos) {
                // Everything but a tail that may be the start of the end
                // marker is text of the paste.
                const std::size_t take = pending_.size() - start_of_marker_at_end(pending_, kPasteEnd);
                append_paste(std::string_view(pending_).substr(0, take));
                pending_.erase(0, take);
                return {};
            }
            marker_seen_ = true;
        }
        if (in_paste_) {
            // An end marker came. A pasted text may hold the marker itself,
            // which cannot be told from the real end: so what was read with
            // it, and what arrives before the wait for more runs out, is text
            // of this paste too, never keys. The paste ends with what has
            // arrived; an end marker at its very end is its end.
            append_paste(pending_);
            pending_.clear();
            if (!final) return Item{Kind::Incomplete};
            return Item{Kind::Paste, {}, end_paste()};
        }
        if (pending_.empty()) return {};
        if (pending_.compare(0, kPasteStart.size(), kPasteStart) == 0) {
            pending_.erase(0, kPasteStart.size());
            in_paste_ = true;
            marker_seen_ = false;
            paste_.clear();
            continue;
        }
        // An end marker before any start: the tail of a paste that came in a
        // later read than its start. The bytes read with it, before it and
        // after it, are that paste's text. A read that ends with the first
        // bytes of an end marker waits for the rest before any of it is read
        // as keys.
        if (pending_.find(kPasteEnd) < pending_.find(kPasteStart)) {
            in_paste_ = true;
            marker_seen_ = true;
            paste_.clear();
            continue;
        }
        if (!final && start_of_marker_at_end(pending_, kPasteEnd) > 0) return Item{Kind::Incomplete};
        const DecodeResult r = decode_key(pending_, final);
        if (r.status == DecodeResult::Status::Incomplete) return Item{Kind::Incomplete};
        pending_.erase(0, r.consumed);
        if (r.status == DecodeResult::Status::Key) return Item{Kind::Key, r.event};
    }
}

PasteEvent InputDecoder::end_paste() {
    in_paste_ = false;
    marker_seen_ = false;
    if (paste_.size() >= kPasteEnd.size() &&
        paste_.compare(paste_.size() - kPasteEnd.size(), kPasteEnd.size(), kPasteEnd) == 0)
        paste_.resize(paste_.size() - kPasteEnd.size());
    PasteEvent out{std::move(paste_)};
    paste_.clear();
    return out;
}

std::string key_name(const KeyEvent& ev) {
    std::string out;
    const KeyModifiers m = ev.modifiers;
    if (m.contains(KeyModifiers::CTRL)) out += "Ctrl+";
    if (m.contains(KeyModifiers::ALT)) out += "Alt+";
    if (m.contains(KeyModifiers::SHIFT)) out += "Shift+";
    if (m.contains(KeyModifiers::SUPER)) out += "Super+";
    if (m.contains(KeyModifiers::HYPER)) out += "Hyper+";
    if (m.contains(KeyModifiers::META)) out += "Meta+";
    switch (ev.code.key) {
        case Key::Char:
            if (ev.code.ch == U' ') out += "Space";
            else append_utf8(out, ev.code.ch);
            break;
        case Key::Enter: out += "Enter"; break;
        case Key::Esc: out += "Esc"; break;
        case Key::Tab: out += "Tab"; break;
        case Key::BackTab: out += "BackTab"; break;
        case Key::Backspace: out += "Backspace"; break;
        case Key::Up: out += "Up"; break;
        case Key::Down: out += "Down"; break;
        case Key::Left: out += "Left"; break;
        case Key::Right: out += "Right"; break;
        case Key::Home: out += "Home"; break;
        case Key::End: out += "End"; break;
        case Key::PageUp: out += "PageUp"; break;
        case Key::PageDown: out += "PageDown"; break;
        case Key::Insert: out += "Insert"; break;
        case Key::Delete: out += "Delete"; break;
        case Key::F: out += "F" + std::to_string(static_cast<unsigned>(ev.code.ch)); break;
    }
    return out;
}

}  // namespace vossmark::tui::ui
