#pragma once
// The configured hotkeys: a limit buy or sell of the active symbol at the
// quote, a limit order closing half its position, or a close of the whole
// position, each bound to a key text such as "Shift+B" or "Alt+1". Here the
// key texts are read and matched and the hotkey's price and debug texts
// made; the orders and closes are actions (run_hotkey).

#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "records.hpp"
#include "ui/keys.hpp"

namespace vossmark::tui {

// A binding's key text read into a key code and a modifier set: split at '+';
// the last part is one byte (that character) or "Enter", "Esc", "Tab",
// "Backspace", "Up", "Down", "Left", "Right", "Space"; earlier parts "Shift",
// "Ctrl", "Alt" add modifiers, other earlier parts are ignored. Absent when
// the last part names no key (the binding never matches).
struct ParsedHotkey {
    ui::KeyCode code;
    ui::KeyModifiers modifiers;
};
std::optional<ParsedHotkey> parse_hotkey(std::string_view key_text);

// Equal key codes, and the binding's modifiers equal to the press's or to the
// press's with Shift added.
bool hotkey_matches(std::string_view key_text, ui::KeyCode code, ui::KeyModifiers modifiers);

// Runs the action (run_hotkey) of the first binding of running_config.hotkeys
// that matches the press.
void handle_hotkey(App& app, ui::KeyCode code, ui::KeyModifiers modifiers);

// The quote's ask (buying) or bid (selling), else its last price, plus the
// offset (0 when absent); absent without a quote or without either price, and
// when the result is not a number, infinite or absurd.
std::optional<double> hotkey_limit_price(const App& app, const std::string& symbol, bool buy,
                                         std::optional<double> offset);

// Why a hotkey sends no order at `price` (from hotkey_limit_price): the price,
// or the quote price it was taken from (the ask, the bid or the last price,
// as for hotkey_limit_price), is zero or below, as an empty book quotes it.
// "No order: the limit price would be 0.05 (bid 0.00)"; none when the price
// may be sent.
std::optional<std::string> hotkey_price_refusal(const App& app, const std::string& symbol, bool buy, double price);

// "x{}" form of a quantity: the shortest decimal text that reads back as the
// same double, without exponent.
std::string quantity_debug_text(double quantity);

}  // namespace vossmark::tui
