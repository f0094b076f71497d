#include "settings/config_hotkeys.hpp"

#include <cmath>

#include <fmt/format.h>

#include "model/number_text.hpp"
#include "text/text.hpp"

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

std::optional<HotkeyKey> key_from_name(std::string_view name) {
    using Named = HotkeyKey::Named;
    HotkeyKey key;
    if (name.size() == 1) {
        key.ch = static_cast<unsigned char>(name[0]);
        return key;
    }
    struct Name {
        std::string_view text;
        Named named;
    };
    static constexpr Name kNames[] = {
        {"Enter", Named::Enter}, {"Esc", Named::Esc},   {"Tab", Named::Tab},   {"Backspace", Named::Backspace},
        {"Up", Named::Up},       {"Down", Named::Down}, {"Left", Named::Left}, {"Right", Named::Right},
    };
    for (const Name& n : kNames) {
        if (name == n.text) {
            key.named = n.named;
            return key;
        }
    }
    if (name == "Space") {
        key.ch = U' ';
        return key;
    }
    return std::nullopt;
}

char32_t lower_ascii(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

std::string in_quotes(std::string_view text) { return "\"" + escape_text(text) + "\""; }

bool is_limit_order(const HotkeyBinding& binding) {
    return binding.action.kind() == HotkeyAction::Kind::LimitBuy ||
           binding.action.kind() == HotkeyAction::Kind::LimitSell;
}

// The binding's own faults, without the other bindings: its action, its
// key, an order's quantity and offset.
std::optional<HotkeyRefusal> own_refusal(const HotkeyBinding& binding, const std::optional<HotkeyKey>& key) {
    if (binding.action.kind() == HotkeyAction::Kind::Unknown)
        return HotkeyRefusal{"action", fmt::format("unknown action {}, expected limit_buy, limit_sell, close_half or "
                                                   "close_position",
                                                   in_quotes(binding.action.text()))};
    if (key && is_terminal_key(*key))
        return HotkeyRefusal{"key",
                             "the terminal's own key: a, b, c, d, j, k, q, r, s and x without Ctrl or Alt, Ctrl+C, "
                             "the arrows, Tab, Esc and Enter cannot be hotkeys"};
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

std::optional<HotkeyKey> read_hotkey_key(std::string_view text) {
    const auto parts = split_plus(text);
    auto key = key_from_name(parts.back());
    if (!key) return std::nullopt;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "Shift") key->shift = true;
        else if (parts[i] == "Ctrl") key->ctrl = true;
        else if (parts[i] == "Alt") key->alt = true;
    }
    return key;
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
        case Named::Backspace: return false;
        case Named::None: break;
    }
    if (key.ctrl) {
        // What a terminal sends for these is the byte of Ctrl+C, Tab, Enter or Esc.
        const char32_t c = lower_ascii(key.ch);
        return c == U'c' || c == U'i' || c == U'j' || c == U'm' || c == U'[';
    }
    if (key.alt) return false;
    return std::u32string_view(U"abcdjkqrsx").find(key.ch) != std::u32string_view::npos;
}

bool same_press(const HotkeyKey& a, const HotkeyKey& b) {
    return a.named == b.named && a.ch == b.ch && a.ctrl == b.ctrl && a.alt == b.alt;
}

std::optional<HotkeyRefusal> hotkey_refusal(const std::vector<HotkeyBinding>& bindings, std::size_t index) {
    const HotkeyBinding& binding = bindings.at(index);
    const std::optional<HotkeyKey> key = read_hotkey_key(binding.key);
    std::optional<HotkeyRefusal> refusal = own_refusal(binding, key);
    if (!refusal && key) {
        for (std::size_t i = 0; i < index; ++i) {
            const std::optional<HotkeyKey> earlier = read_hotkey_key(bindings[i].key);
            if (earlier && same_press(*earlier, *key)) {
                refusal = HotkeyRefusal{
                    "key", fmt::format("the same key as hotkeys[{}] (key {})", i, in_quotes(bindings[i].key))};
                break;
            }
        }
    }
    if (refusal)
        refusal->reason = fmt::format("hotkeys[{}] (key {}): {}", index, in_quotes(binding.key), refusal->reason);
    return refusal;
}

}  // namespace vossmark
