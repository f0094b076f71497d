#include "hotkeys.hpp"

#include "actions.hpp"
#include "settings/config_hotkeys.hpp"

namespace vossmark::tui {

namespace {

ui::KeyCode key_code_of(const HotkeyKey& key) {
    using Named = HotkeyKey::Named;
    using ui::Key;
    switch (key.named) {
        case Named::None: return ui::KeyCode::character(key.ch);
        case Named::Enter: return ui::KeyCode::named(Key::Enter);
        case Named::Esc: return ui::KeyCode::named(Key::Esc);
        case Named::Tab: return ui::KeyCode::named(Key::Tab);
        case Named::Backspace: return ui::KeyCode::named(Key::Backspace);
        case Named::Up: return ui::KeyCode::named(Key::Up);
        case Named::Down: return ui::KeyCode::named(Key::Down);
        case Named::Left: return ui::KeyCode::named(Key::Left);
        case Named::Right: return ui::KeyCode::named(Key::Right);
        case Named::Function: return ui::KeyCode::function(static_cast<int>(key.ch));
    }
    return ui::KeyCode::character(key.ch);
}

// A binding's key text read (read_hotkey_key, config_hotkeys.hpp: the rule
// loading checks the bindings by) into the key code and modifier set the key
// decoding reports for a press of it.
struct ParsedHotkey {
    ui::KeyCode code;
    ui::KeyModifiers modifiers;
};

ParsedHotkey parsed_from(const HotkeyKey& key) {
    ParsedHotkey parsed{key_code_of(key), ui::KeyModifiers::NONE};
    if (key.shift) parsed.modifiers |= ui::KeyModifiers::SHIFT;
    if (key.ctrl) parsed.modifiers |= ui::KeyModifiers::CTRL;
    if (key.alt) parsed.modifiers |= ui::KeyModifiers::ALT;
    return parsed;
}

}  // namespace

bool hotkey_matches(std::string_view key_text, ui::KeyCode code, ui::KeyModifiers modifiers) {
    const auto key = read_hotkey_key(key_text);
    if (!key) return false;  // loading refuses such a text; one built in code never matches
    const ParsedHotkey parsed = parsed_from(*key);
    if (parsed.code != code) return false;
    if (parsed.modifiers == modifiers) return true;
    // Where the terminal cannot report Shift, a binding naming it matches the
    // press without it ("Shift+!" the "!"); where it does (Shift+F5), only
    // the press with it.
    return !shift_is_reported(*key) && parsed.modifiers == (modifiers | ui::KeyModifiers::SHIFT);
}

void handle_hotkey(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) {
    if (!app.session.link) return;
    const HotkeyBinding* match = nullptr;
    for (const HotkeyBinding& binding : app.running_config.hotkeys) {
        if (hotkey_matches(binding.key, code, modifiers)) {
            match = &binding;
            break;
        }
    }
    if (!match) return;
    // A copy: the broker calls of the action must not see the binding list change under them.
    const HotkeyBinding binding = *match;
    run_hotkey(app, binding);
}

}  // namespace vossmark::tui
