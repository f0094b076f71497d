#pragma once
// The configured hotkeys: a limit buy or sell of the active symbol at the
// quote, a limit order closing half its position, or a close of the whole
// position, each bound to a key text such as "Shift+B" or "Alt+1". Here the
// key texts are read and matched; the orders and closes are actions
// (run_hotkey), their limit price is taken from the quote by
// hotkey_limit_price (selection).

#include <string>
#include <string_view>

#include "app.hpp"
#include "model/records.hpp"
#include "ui/keys.hpp"

namespace vossmark::tui {

// Equal key codes, and the binding's modifiers equal to the press's or, for a
// key whose Shift the terminal does not report (shift_is_reported), to the
// press's with Shift added.
bool hotkey_matches(std::string_view key_text, ui::KeyCode code, ui::KeyModifiers modifiers);

// Runs the action (run_hotkey) of the first binding of running_config.hotkeys
// that matches the press.
void handle_hotkey(App& app, ui::KeyCode code, ui::KeyModifiers modifiers);

}  // namespace vossmark::tui
