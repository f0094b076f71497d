#pragma once
// The hotkeys of a configuration: the bindings and their actions, a
// binding's key text read into the key it names and its modifiers, and the
// checks every binding passes when the file is loaded, so that no binding
// loads that could never run or would run something else than it says: its
// key text is read in full, its action is one the program knows, its key is
// not one the terminal takes for itself, no binding before it has the same
// key, and an order's quantity is a number the screen shows as it is sent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.hpp"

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

// A key text read whole, into the key a terminal's press of it is: the parts
// are joined by '+'; every part but the last is a modifier, "Shift", "Ctrl" or
// "Alt" in any case ("alt+1" is Alt+1), each named once; the last part is one
// ASCII character other than the space, or a key name in any case: "Enter",
// "Esc", "Tab", "Backspace", "Up", "Down", "Left", "Right", "Space" (the
// space character), "F1" to "F12".
//
// The key is the one the terminal's key decoding reports for the press, so
// that two names a terminal sends as the same bytes are one key: Ctrl with
// a letter in either case is Ctrl with the lower-case letter; Ctrl+@ and
// Ctrl+2 are Ctrl+Space;
// Ctrl+\ Ctrl+] Ctrl+^ and Ctrl+_ (Ctrl+/) are Ctrl+4 to Ctrl+7; Ctrl+H,
// Ctrl+?, Ctrl+8 and Ctrl+Backspace are Backspace; Ctrl+I is Tab; Ctrl+J and
// Ctrl+M are Enter; Ctrl+[ and Ctrl+3 are Esc; an upper-case letter carries
// Shift ("C" is Shift+C).
//
// Refused, with the reason: an empty text or part, a part with white space
// around it, an unknown modifier ("Meta", "Option"; the separator is '+', so
// "Alt-1" names no key), a modifier without a key, a character that is not
// ASCII or is a control character, a key name not listed, Ctrl with a
// character a terminal sends no Ctrl byte for (Ctrl+1, Ctrl+.), and Shift
// where a terminal sends the press as another key or without Shift, so that
// the binding would run on a press without Shift: Shift with a lower-case
// letter (a terminal sends Shift+x as X), with a character typed without
// Shift (Shift+1 arrives as "!" on a US keyboard, "@" for Shift+2; the hint
// names that character and the key alone), with Space or Backspace, and
// with Ctrl (a Ctrl byte carries no Shift). Shift with a function key, an
// upper-case letter or a character typed with Shift ("Shift+!") is read.
struct HotkeyKey {
    enum class Named : std::uint8_t { None, Enter, Esc, Tab, Backspace, Up, Down, Left, Right, Function };
    Named named = Named::None;  // None: the character `ch`; Function: F`ch`
    char32_t ch = 0;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool operator==(const HotkeyKey&) const = default;
};
Result<HotkeyKey, std::string> read_hotkey_key(std::string_view text);

// The key as a press of it is named: "Ctrl+a", "Shift+X", "Backspace", "F5".
std::string hotkey_key_name(const HotkeyKey& key);

// A key the terminal's main screen takes for itself, so that a binding on it
// would never run: the letters a, b, c, d, j, k, q, r, s and x without Ctrl
// or Alt; Ctrl+C (quit); the arrows, Tab, Esc and Enter with any modifiers
// (and so the Ctrl keys a terminal sends as them, which read_hotkey_key has
// made those keys).
bool is_terminal_key(const HotkeyKey& key);

// Whether a terminal tells a press of the key with Shift from one without:
// for a function key (Shift+F5 arrives as a sequence of its own). With a
// character it sends what Shift typed ("!", "C", which read_hotkey_key has
// made the key; it refuses Shift with a character Shift changes, and with
// Space or Backspace, which arrive as without it).
bool shift_is_reported(const HotkeyKey& key);

// Two keys one press can match: the same key with the same Ctrl and Alt, and
// the same Shift where the terminal reports it (shift_is_reported); elsewhere
// a binding naming Shift also matches the press without it.
bool same_press(const HotkeyKey& a, const HotkeyKey& b);

// Why the binding at `index` cannot be used, checked against the bindings
// before it; none when it can. `field` is the key of the entry the reason is
// about; `reason` says what is wrong, naming an earlier binding by its
// number in the file (the first is hotkey 1) and its key text.
struct HotkeyRefusal {
    std::string_view field;  // "key", "action", "quantity" or "price_offset"
    std::string reason;
};
std::optional<HotkeyRefusal> hotkey_refusal(const std::vector<HotkeyBinding>& bindings, std::size_t index);

}  // namespace vossmark
