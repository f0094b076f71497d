#include "settings/config_hotkeys.hpp"

#include <cmath>

#include <fmt/format.h>

#include "model/number_text.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

namespace vossmark {

namespace {

struct ActionText {
    HotkeyAction::Kind kind;
    std::string_view text;
};
constexpr ActionText kActionTexts[] = {
    {HotkeyAction::Kind::LimitBuy, "limit_buy"},
    {HotkeyAction::Kind::LimitSell, "limit_sell"},
    {HotkeyAction::Kind::ClosePosition, "close_position"},
    {HotkeyAction::Kind::CloseHalf, "close_half"},
};

}  // namespace

HotkeyAction::HotkeyAction(std::string_view text) {
    for (const auto& known : kActionTexts) {
        if (text == known.text) {
            kind_ = known.kind;
            return;
        }
    }
    unknown_text_ = std::string(text);
}

std::string_view HotkeyAction::text() const {
    for (const auto& known : kActionTexts) {
        if (kind_ == known.kind) return known.text;
    }
    return unknown_text_;
}

std::vector<HotkeyBinding> default_hotkeys() {
    using Kind = HotkeyAction::Kind;
    return {
        {"Shift+!", Kind::LimitBuy, 1.0, std::nullopt},
        {"Shift+@", Kind::LimitBuy, 2.0, std::nullopt},
        {"Alt+1", Kind::LimitSell, 1.0, 0.05},
        {"Alt+2", Kind::LimitSell, 2.0, 0.05},
        {"Shift+C", Kind::CloseHalf, std::nullopt, std::nullopt},
        {"Shift+X", Kind::ClosePosition, std::nullopt, std::nullopt},
    };
}

namespace {

std::vector<std::string_view> split_plus(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
}

char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_byte(a[i]) != lower_byte(b[i])) return false;
    return true;
}

std::string in_quotes(std::string_view text) { return "\"" + escape_text(text) + "\""; }

enum class Modifier { Shift, Ctrl, Alt };

std::optional<Modifier> modifier_named(std::string_view part) {
    if (equals_ignoring_case(part, "Shift")) return Modifier::Shift;
    if (equals_ignoring_case(part, "Ctrl")) return Modifier::Ctrl;
    if (equals_ignoring_case(part, "Alt")) return Modifier::Alt;
    return std::nullopt;
}

struct KeyName {
    std::string_view text;
    HotkeyKey::Named named;
};
constexpr KeyName kKeyNames[] = {
    {"Enter", HotkeyKey::Named::Enter},         {"Esc", HotkeyKey::Named::Esc},     {"Tab", HotkeyKey::Named::Tab},
    {"Backspace", HotkeyKey::Named::Backspace}, {"Up", HotkeyKey::Named::Up},       {"Down", HotkeyKey::Named::Down},
    {"Left", HotkeyKey::Named::Left},           {"Right", HotkeyKey::Named::Right},
};

constexpr std::string_view kKeysTaken =
    "a character, Space, Enter, Esc, Tab, Backspace, Up, Down, Left, Right or F1 to F12";

// The last part of a key text: the key as written, before the terminal's
// sameness is applied.
Result<HotkeyKey, std::string> key_named(std::string_view part) {
    HotkeyKey key;
    if (part == " ") return unexpected(std::string("a space is written Space"));
    if (part.size() == 1) {
        const auto c = static_cast<unsigned char>(part[0]);
        if (c < 0x20 || c == 0x7F)
            return unexpected(
                std::string("a control character: name the key (Enter, Tab, Backspace …) or Ctrl "
                            "with a letter"));
        key.ch = c;
        return key;
    }
    if (count_code_points(part) == 1)
        return unexpected(fmt::format("{} is not an ASCII character; a hotkey is {}", in_quotes(part), kKeysTaken));
    if (modifier_named(part)) return unexpected(fmt::format("the modifier {} with no key after it", in_quotes(part)));
    for (const KeyName& name : kKeyNames) {
        if (equals_ignoring_case(part, name.text)) {
            key.named = name.named;
            return key;
        }
    }
    if (equals_ignoring_case(part, "Space")) {
        key.ch = U' ';
        return key;
    }
    if ((part[0] == 'F' || part[0] == 'f') && part.size() <= 3) {
        const auto number = parse_signed<int>(part.substr(1));
        if (number && *number >= 1 && *number <= 12 && part[1] != '+' && part[1] != '-' && part[1] != '0') {
            key.named = HotkeyKey::Named::Function;
            key.ch = static_cast<char32_t>(*number);
            return key;
        }
    }
    std::string reason = fmt::format("unknown key {}; a hotkey is {}", in_quotes(part), kKeysTaken);
    if (part.find('-') != std::string_view::npos) reason += ", joined to its modifiers by \"+\" (Alt+1)";
    return unexpected(std::move(reason));
}

// The character a terminal sends a Ctrl byte for, as the key decoding reports
// that byte; none for a character it sends no Ctrl byte for.
std::optional<HotkeyKey> ctrl_key_sent(char32_t ch) {
    using Named = HotkeyKey::Named;
    const char32_t c = ch >= U'A' && ch <= U'Z' ? ch - U'A' + U'a' : ch;
    const auto named = [](Named n) { return HotkeyKey{n, 0, false, false, false}; };
    const auto ctrl = [](char32_t k) { return HotkeyKey{Named::None, k, false, true, false}; };
    switch (c) {
        case U'h':  // 0x08
        case U'?':  // 0x7F
        case U'8': return named(Named::Backspace);
        case U'i': return named(Named::Tab);    // 0x09
        case U'j':                              // 0x0A
        case U'm': return named(Named::Enter);  // 0x0D
        case U'[':                              // 0x1B
        case U'3': return named(Named::Esc);
        case U' ':  // 0x00
        case U'@':
        case U'2': return ctrl(U' ');
        case U'\\':  // 0x1C to 0x1F
        case U'4': return ctrl(U'4');
        case U']':
        case U'5': return ctrl(U'5');
        case U'^':
        case U'6': return ctrl(U'6');
        case U'_':
        case U'/':
        case U'7': return ctrl(U'7');
        default: break;
    }
    if (c >= U'a' && c <= U'z') return ctrl(c);
    return std::nullopt;
}

// The character Shift types with the key of an ASCII character typed
// without Shift (on a US keyboard: "!" with 1, "?" with /); none for any
// other character. Letters apart: Shift types their upper case.
std::optional<char> shifted_on_us_keyboard(char32_t c) {
    static constexpr std::string_view kPlain = "`1234567890-=[]\\;',./";
    static constexpr std::string_view kShifted = "~!@#$%^&*()_+{}|:\"<>?";
    static_assert(kPlain.size() == kShifted.size());
    if (c > 0x7F) return std::nullopt;
    const std::size_t at = kPlain.find(static_cast<char>(c));
    if (at == std::string_view::npos) return std::nullopt;
    return kShifted[at];
}

// The key text with its Shift left out ("Alt+Shift+2" is "Alt+2"), for a
// refusal's hint. The last part is the key, never a modifier.
std::string without_shift(std::string_view text) {
    const auto parts = split_plus(text);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i + 1 < parts.size() && modifier_named(parts[i]) == Modifier::Shift) continue;
        if (!out.empty()) out += '+';
        out += parts[i];
    }
    return out;
}

// The key text with its last part (the key) replaced by `key`.
std::string with_key(std::string_view text, std::string_view key) {
    return fmt::format("{}{}", text.substr(0, text.rfind('+') + 1), key);
}

// Why a binding naming Shift with the key `name` is refused where a terminal
// sends the press as the key alone (Space, Backspace): it would run on the
// key pressed without Shift.
std::string shift_not_sent(std::string_view name, std::string_view text) {
    return fmt::format("a terminal sends Shift+{} as {}: write {}", name, name, in_quotes(without_shift(text)));
}

// The key as the terminal's key decoding reports a press of it (see
// read_hotkey_key), or why no press is ever reported so.
Result<HotkeyKey, std::string> as_pressed(HotkeyKey key, std::string_view text) {
    using Named = HotkeyKey::Named;
    // Sent as Backspace or as Ctrl+H, both read as Backspace.
    if (key.ctrl && key.named == Named::Backspace) key.ctrl = false;
    if (key.shift && key.named == Named::Backspace) return unexpected(shift_not_sent("Backspace", text));
    if (key.named != Named::None) return key;
    if (key.ctrl) {
        auto sent = ctrl_key_sent(key.ch);
        if (!sent)
            return unexpected(
                fmt::format("a terminal sends no Ctrl with {}; Ctrl goes with a letter, Space, 2 to "
                            "8, @, [, \\, ], ^, _, / or ?",
                            in_quotes(std::string(1, static_cast<char>(key.ch)))));
        // A Ctrl byte carries no Shift: Ctrl+Shift+a would run on Ctrl+a.
        if (key.shift)
            return unexpected(fmt::format("a terminal sends Ctrl+Shift with a key as Ctrl with it: write {}",
                                          in_quotes(without_shift(text))));
        sent->alt = key.alt;
        return *sent;
    }
    if (key.ch >= U'a' && key.ch <= U'z' && key.shift)
        return unexpected(fmt::format(
            "a terminal sends Shift with a letter as the upper-case letter: write {}",
            in_quotes(fmt::format("{}{}", text.substr(0, text.size() - 1), static_cast<char>(key.ch - U'a' + U'A')))));
    if (key.ch >= U'A' && key.ch <= U'Z') key.shift = true;
    if (!key.shift) return key;
    // Shift with a key whose character Shift changes arrives as that
    // character ("!" for Shift+1), with Space as Space: a binding named so
    // would run on the key pressed without Shift, never with it.
    if (key.ch == U' ') return unexpected(shift_not_sent("Space", text));
    if (const auto typed = shifted_on_us_keyboard(key.ch)) {
        const std::string plain(1, static_cast<char>(key.ch));
        const std::string shifted(1, *typed);
        std::string reason = fmt::format("a terminal sends Shift+{} as the character it types ({} on a US keyboard)",
                                         plain, in_quotes(shifted));
        if (*typed == '+')  // the parts' separator
            return unexpected(reason + fmt::format(", which cannot be a hotkey: write {} without Shift",
                                                   in_quotes(without_shift(text))));
        return unexpected(reason + fmt::format(": write {}, or {} without Shift", in_quotes(with_key(text, shifted)),
                                               in_quotes(without_shift(text))));
    }
    return key;
}

char32_t lower_ascii(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

bool is_limit_order(const HotkeyBinding& binding) {
    return binding.action.kind() == HotkeyAction::Kind::LimitBuy ||
           binding.action.kind() == HotkeyAction::Kind::LimitSell;
}

// " (a terminal sends Ctrl+i as Tab)" when the text names the key by the
// Ctrl character a terminal sends as it; else nothing.
std::string sent_as_note(std::string_view text, const HotkeyKey& key) {
    const std::string_view last = split_plus(text).back();
    if (key.named == HotkeyKey::Named::None || last.size() != 1) return {};
    return fmt::format(" (a terminal sends {} as {})", text, hotkey_key_name(key));
}

// The binding's own faults, without the other bindings: its action, its
// key, an order's quantity and offset.
std::optional<HotkeyRefusal> own_refusal(const HotkeyBinding& binding) {
    if (binding.action.kind() == HotkeyAction::Kind::Unknown)
        return HotkeyRefusal{"action", fmt::format("unknown action {}, expected limit_buy, limit_sell, close_half or "
                                                   "close_position",
                                                   in_quotes(binding.action.text()))};
    const auto key = read_hotkey_key(binding.key);
    if (!key) return HotkeyRefusal{"key", key.error()};
    if (is_terminal_key(*key))
        return HotkeyRefusal{"key", fmt::format("the terminal's own key{}: a, b, c, d, j, k, q, r, s and x without "
                                                "Ctrl or Alt, Ctrl+C, the arrows, Tab, Esc and Enter cannot be "
                                                "hotkeys",
                                                sent_as_note(binding.key, *key))};
    // An order hotkey sends its quantity and offset as they stand, and the
    // screen shows the quantity as held: a quantity of NaN, infinity, zero or
    // below, or one the screen would show as another number (5e-324 as 0),
    // and an offset that is not a finite number would go to the broker as an
    // order the trader did not see. The other actions take neither.
    if (!is_limit_order(binding)) return std::nullopt;
    if (binding.quantity && !(*binding.quantity > 0 && shows_as_itself(*binding.quantity)))
        return HotkeyRefusal{
            "quantity", fmt::format("quantity must be a finite number above zero that the screen shows as it is "
                                    "(at most {} decimals, below {}), found {}",
                                    kMaxShownDecimals, fmt::format("{:.0f}", kAbsurdMagnitude), *binding.quantity)};
    if (binding.price_offset && !std::isfinite(*binding.price_offset))
        return HotkeyRefusal{"price_offset",
                             fmt::format("price_offset must be a finite number, found {}", *binding.price_offset)};
    return std::nullopt;
}

}  // namespace

Result<HotkeyKey, std::string> read_hotkey_key(std::string_view text) {
    if (text.empty()) return unexpected(std::string("the key is empty"));
    const auto parts = split_plus(text);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (part.empty())
            return unexpected(std::string(i + 1 == parts.size() ? "nothing after the last \"+\" (the + key cannot "
                                                                  "be a hotkey)"
                                                                : "an empty part before a \"+\""));
        // (A part of one character is a key or a modifier; key_named says what
        // a space or a tab there is.)
        if (part.size() > 1 && trim_white_space(part).size() != part.size())
            return unexpected(fmt::format("{} has white space around it", in_quotes(part)));
    }
    auto key = key_named(parts.back());
    if (!key) return key;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto modifier = modifier_named(parts[i]);
        if (!modifier) {
            std::string reason = fmt::format("unknown modifier {}; the modifiers are Shift, Ctrl and Alt",
                                             in_quotes(parts[i]));
            if (parts[i].find('-') != std::string_view::npos) reason += ", joined by \"+\" (Ctrl+Alt+1)";
            return unexpected(std::move(reason));
        }
        bool& flag = *modifier == Modifier::Shift ? key->shift : *modifier == Modifier::Ctrl ? key->ctrl : key->alt;
        if (flag) return unexpected(fmt::format("{} is named twice", in_quotes(parts[i])));
        flag = true;
    }
    return as_pressed(*key, text);
}

std::string hotkey_key_name(const HotkeyKey& key) {
    using Named = HotkeyKey::Named;
    std::string out;
    if (key.ctrl) out += "Ctrl+";
    if (key.alt) out += "Alt+";
    if (key.shift) out += "Shift+";
    switch (key.named) {
        case Named::None:
            if (key.ch == U' ') out += "Space";
            else out += static_cast<char>(key.ch);
            break;
        case Named::Function: out += fmt::format("F{}", static_cast<unsigned>(key.ch)); break;
        default:
            for (const KeyName& name : kKeyNames)
                if (name.named == key.named) out += name.text;
            break;
    }
    return out;
}

bool is_terminal_key(const HotkeyKey& key) {
    using Named = HotkeyKey::Named;
    switch (key.named) {
        case Named::Up:
        case Named::Down:
        case Named::Left:
        case Named::Right:
        case Named::Tab:
        case Named::Esc:
        case Named::Enter: return true;
        case Named::Backspace:
        case Named::Function: return false;
        case Named::None: break;
    }
    if (key.ctrl) return lower_ascii(key.ch) == U'c';  // quits
    if (key.alt) return false;
    return std::u32string_view(U"abcdjkqrsx").find(key.ch) != std::u32string_view::npos;
}

bool shift_is_reported(const HotkeyKey& key) { return key.named == HotkeyKey::Named::Function; }

bool same_press(const HotkeyKey& a, const HotkeyKey& b) {
    return a.named == b.named && a.ch == b.ch && a.ctrl == b.ctrl && a.alt == b.alt &&
           (!shift_is_reported(a) || a.shift == b.shift);
}

std::optional<HotkeyRefusal> hotkey_refusal(const std::vector<HotkeyBinding>& bindings, std::size_t index) {
    const HotkeyBinding& binding = bindings.at(index);
    if (auto refusal = own_refusal(binding)) return refusal;
    const HotkeyKey key = *read_hotkey_key(binding.key);
    for (std::size_t i = 0; i < index; ++i) {
        const auto earlier = read_hotkey_key(bindings[i].key);
        if (!earlier || !same_press(*earlier, key)) continue;
        std::string reason = fmt::format("bound twice: the same key as hotkey {} (key {})", i + 1,
                                         in_quotes(bindings[i].key));
        if (bindings[i].key != binding.key) {
            // The press both match: Shift only where the terminal reports it.
            HotkeyKey press = key;
            press.shift = key.shift && (shift_is_reported(key) || (key.ch >= U'A' && key.ch <= U'Z'));
            reason += fmt::format("; a press of {} matches both", hotkey_key_name(press));
        }
        return HotkeyRefusal{"key", std::move(reason)};
    }
    return std::nullopt;
}

}  // namespace vossmark
