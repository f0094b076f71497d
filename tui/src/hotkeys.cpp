#include "hotkeys.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "debug_log.hpp"
#include "send_guard.hpp"
#include "placed_orders.hpp"
#include "screen_text.hpp"
#include "selection.hpp"
#include "text.hpp"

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

const Position* position_for(const App& app, const std::string& symbol) {
    for (const Position& p : app.broker_state.positions) {
        if (p.symbol && *p.symbol == symbol) return &p;
    }
    return nullptr;
}

void run_limit(App& app, const HotkeyBinding& binding, const std::string& symbol, bool buy) {
    const double quantity = binding.quantity.value_or(1.0);
    // A configuration built in code skips the loader's checks: a quantity that
    // is not a finite number above 0, or an offset that would make the limit
    // price not a number, never reaches the broker.
    if (!std::isfinite(quantity) || !(quantity > 0.0)) {
        app.status_message = fmt::format("Hotkey {} refused: quantity {} is not a number above 0",
                                         escape_text(binding.key), quantity);
        return;
    }
    if (binding.price_offset && !std::isfinite(*binding.price_offset)) {
        app.status_message = fmt::format("Hotkey {} refused: price offset {} is not a finite number",
                                         escape_text(binding.key), *binding.price_offset);
        return;
    }
    const auto price = hotkey_limit_price(app, symbol, buy, binding.price_offset);
    if (!price) {
        app.status_message = fmt::format("No quote for {} — press r", symbol);
        return;
    }
    if (refuse_send(app, app.status_message)) return;
    const char* action = buy ? "limit_buy" : "limit_sell";
    write_debug_line(
        fmt::format("hotkey {} {} x{} @ {}", action, symbol, quantity_debug_text(quantity), held_number(*price, 2)));
    BrokerHandle broker = *app.broker_handle;
    auto result = broker->place_order(symbol, buy ? "BUY" : "SELL", "LIMIT", quantity, *price, std::nullopt, "DAY",
                                      std::nullopt, std::nullopt);
    if (!result) {
        app.status_message = fmt::format("{} error: {}", buy ? "Buy" : "Sell", order_failure_text(result.error()));
        return;
    }
    note_placed_order(app, *result);
    app.status_message = fmt::format("{} {} ×{} @ {} → {}", buy ? "Buy" : "Sell", symbol, quantity_text(quantity),
                                     held_number(*price, 2), shown_answer("place_order answer", *result));
}

void run_close_position(App& app, const std::string& symbol) {
    const Position* position = position_for(app, symbol);
    if (!position) {
        app.status_message = fmt::format("No open position in {}", symbol);
        return;
    }
    const std::string code = position_code_of(*position);
    if (refuse_send(app, app.status_message)) return;
    write_debug_line(fmt::format("hotkey close_position {}", symbol));
    BrokerHandle broker = *app.broker_handle;
    auto result = broker->close_position(code, symbol);
    if (!result) {
        app.status_message = fmt::format("Close error: {}", failure_text(result.error()));
        return;
    }
    app.status_message = fmt::format("Closing {}", symbol);
}

void run_close_half(App& app, const std::string& symbol) {
    const Position* position = position_for(app, symbol);
    if (!position) {
        app.status_message = fmt::format("No open position in {}", symbol);
        return;
    }
    const double q = position->quantity.value_or(0.0);
    const double half = std::fabs(q) * 0.5;
    // std::max would keep a NaN first argument; a quantity that is not a number sends 1.
    const double quantity = half > 1.0 ? half : 1.0;
    const bool buy = q < 0.0;
    const auto price = hotkey_limit_price(app, symbol, buy, std::nullopt);
    if (!price) {
        app.status_message = fmt::format("No quote for {} — press r", symbol);
        return;
    }
    if (refuse_send(app, app.status_message)) return;
    write_debug_line(
        fmt::format("hotkey close_half {} x{} @ {}", symbol, quantity_debug_text(quantity), held_number(*price, 2)));
    BrokerHandle broker = *app.broker_handle;
    auto result = broker->place_order(symbol, buy ? "BUY" : "SELL", "LIMIT", quantity, *price, std::nullopt, "DAY",
                                      std::nullopt, std::nullopt);
    if (!result) {
        app.status_message = fmt::format("Close ½ error: {}", order_failure_text(result.error()));
        return;
    }
    note_placed_order(app, *result);
    app.status_message = fmt::format("Close ½ {} ×{} @ {} → {}", symbol, quantity_text(quantity),
                                     held_number(*price, 2), shown_answer("place_order answer", *result));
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
    if (!app.broker_handle) return;
    const HotkeyBinding* match = nullptr;
    for (const HotkeyBinding& binding : app.running_config.hotkeys) {
        if (hotkey_matches(binding.key, code, modifiers)) {
            match = &binding;
            break;
        }
    }
    if (!match) return;
    // A copy: the broker calls below must not see the binding list change under them.
    const HotkeyBinding binding = *match;
    if (!app.active_symbol) {
        app.status_message = "No active symbol — navigate to a position or order first";
        return;
    }
    const std::string symbol = *app.active_symbol;
    if (binding.action == "limit_buy") {
        run_limit(app, binding, symbol, true);
    } else if (binding.action == "limit_sell") {
        run_limit(app, binding, symbol, false);
    } else if (binding.action == "close_position") {
        run_close_position(app, symbol);
    } else if (binding.action == "close_half") {
        run_close_half(app, symbol);
    } else {
        app.status_message = fmt::format("Unknown hotkey action: {}", binding.action);
    }
}

std::optional<double> hotkey_limit_price(const App& app, const std::string& symbol, bool buy,
                                         std::optional<double> offset) {
    const std::optional<double> base = quote_price(app, symbol, buy);
    if (!base) return std::nullopt;
    // An unset or absurd quote (a sentinel such as 1.797e308) is no price to
    // send an order at.
    const double price = *base + offset.value_or(0.0);
    if (!is_shown_number(price)) return std::nullopt;
    return price;
}

std::string quantity_debug_text(double quantity) {
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, quantity, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", quantity);
    return std::string(buf, end);
}

}  // namespace vossmark::tui
