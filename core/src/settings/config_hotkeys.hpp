#pragma once
// The hotkeys of a configuration: the bindings and their actions, a
// binding's key text read into the key it names and its modifiers, and the
// checks every binding passes when the file is loaded, so that no binding
// loads that could never run or would run something else than it says: its
// action is one the program knows, its key is not one the terminal takes for
// itself, no binding before it has the same key, and an order's quantity is a
// number the screen shows as it is sent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vossmark {

// What a hotkey does. The file names it by text: "limit_buy", "limit_sell",
// "close_half" or "close_position", read into Kind when the configuration is
// loaded; loading refuses any other text. A binding built in code may name
// its action by the file's text as well (the constructors from text are
// implicit); a text the program does not know is then Unknown with the text
// kept: its key reports it when pressed, the hotkey bar shows it and a save
// writes it back as it was.
class HotkeyAction {
public:
    enum class Kind { LimitBuy, LimitSell, ClosePosition, CloseHalf, Unknown };

    HotkeyAction() = default;  // Unknown, with an empty text
    HotkeyAction(Kind kind) : kind_(kind) {}
    HotkeyAction(std::string_view text);
    HotkeyAction(const char* text) : HotkeyAction(std::string_view(text)) {}
    HotkeyAction(const std::string& text) : HotkeyAction(std::string_view(text)) {}

    Kind kind() const { return kind_; }
    // The file's text of the action.
    std::string_view text() const;

    bool operator==(const HotkeyAction&) const = default;

private:
    Kind kind_ = Kind::Unknown;
    std::string unknown_text_;  // Unknown only
};

struct HotkeyBinding {
    std::string key;
    HotkeyAction action;
    std::optional<double> quantity;
    std::optional<double> price_offset;
    bool operator==(const HotkeyBinding&) const = default;
};

std::vector<HotkeyBinding> default_hotkeys();

// A key text read: split at '+', the last part is one byte (that character,
// so only characters of the ASCII range) or "Enter", "Esc", "Tab",
// "Backspace", "Up", "Down", "Left", "Right", "Space" (the space character);
// earlier parts "Shift", "Ctrl", "Alt" add modifiers (exact case), other
// earlier parts are ignored. Absent when the last part names no key.
struct HotkeyKey {
    enum class Named : std::uint8_t { None, Enter, Esc, Tab, Backspace, Up, Down, Left, Right };
    Named named = Named::None;  // None: the character `ch`
    char32_t ch = 0;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool operator==(const HotkeyKey&) const = default;
};
std::optional<HotkeyKey> read_hotkey_key(std::string_view text);

// A key the terminal's main screen takes for itself, so that a binding on it
// would never run: the letters a, b, c, d, j, k, q, r, s and x without Ctrl
// or Alt (with or without Shift, which a hotkey may drop); Ctrl+C (quit);
// the arrows, Tab, Esc and Enter with any modifiers, and the Ctrl letters a
// terminal sends as them (Ctrl+I is Tab, Ctrl+J and Ctrl+M are Enter,
// Ctrl+[ is Esc).
bool is_terminal_key(const HotkeyKey& key);

// Two keys one press can match: the same key with the same Ctrl and Alt (a
// binding naming Shift also matches the press without it).
bool same_press(const HotkeyKey& a, const HotkeyKey& b);

// Why the binding at `index` cannot be used, checked against the bindings
// before it; none when it can. `field` is the key of the entry the reason is
// about, `reason` names the entry by its place and key:
// 'hotkeys[2] (key "q"): …'.
struct HotkeyRefusal {
    std::string_view field;  // "key", "action", "quantity" or "price_offset"
    std::string reason;
};
std::optional<HotkeyRefusal> hotkey_refusal(const std::vector<HotkeyBinding>& bindings, std::size_t index);

}  // namespace vossmark
