#include "hotkeys.hpp"

#include <vector>

#include "actions.hpp"

namespace vossmark::tui {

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

std::optional<ui::KeyCode> key_from_name(std::string_view name) {
    using ui::Key;
    using ui::KeyCode;
    if (name.size() == 1) return KeyCode::character(static_cast<unsigned char>(name[0]));
    if (name == "Enter") return KeyCode::named(Key::Enter);
    if (name == "Esc") return KeyCode::named(Key::Esc);
    if (name == "Tab") return KeyCode::named(Key::Tab);
    if (name == "Backspace") return KeyCode::named(Key::Backspace);
    if (name == "Up") return KeyCode::named(Key::Up);
    if (name == "Down") return KeyCode::named(Key::Down);
    if (name == "Left") return KeyCode::named(Key::Left);
    if (name == "Right") return KeyCode::named(Key::Right);
    if (name == "Space") return KeyCode::character(U' ');
    return std::nullopt;
}

}  // namespace

std::optional<ParsedHotkey> parse_hotkey(std::string_view key_text) {
    const auto parts = split_plus(key_text);
    const auto code = key_from_name(parts.back());
    if (!code) return std::nullopt;
    ParsedHotkey parsed{*code, ui::KeyModifiers::NONE};
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "Shift") parsed.modifiers |= ui::KeyModifiers::SHIFT;
        else if (parts[i] == "Ctrl") parsed.modifiers |= ui::KeyModifiers::CTRL;
        else if (parts[i] == "Alt") parsed.modifiers |= ui::KeyModifiers::ALT;
    }
    return parsed;
}

bool hotkey_matches(std::string_view key_text, ui::KeyCode code, ui::KeyModifiers modifiers) {
    const auto parsed = parse_hotkey(key_text);
    if (!parsed || parsed->code != code) return false;
    return parsed->modifiers == modifiers || parsed->modifiers == (modifiers | ui::KeyModifiers::SHIFT);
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
