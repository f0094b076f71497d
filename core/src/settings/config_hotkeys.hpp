#pragma once
// The hotkeys of a configuration: a binding's key text read into the key it
// names and its modifiers, and the checks every binding passes when the file
// is loaded, so that no binding loads that could never run or would run
// something else than it says: its action is one the program knows, its key
// is not one the terminal takes for itself, no binding before it has the
// same key, and an order's quantity is a number the screen shows as it is
// sent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.hpp"

namespace vossmark {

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
