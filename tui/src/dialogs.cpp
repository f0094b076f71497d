#include "dialogs.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "actions.hpp"
#include "quote_subscription.hpp"
#include "screen_text.hpp"
#include "selection.hpp"
#include "text/utf8.hpp"
#include "ui/buffer.hpp"

namespace vossmark::tui {

namespace {

// Removes the last character (one whole UTF-8 sequence).
void pop_char(std::string& text) {
    if (text.empty()) return;
    text.erase(code_point_start(text, text.size() - 1));
}

void push_char(std::string& text, char32_t ch) { ui::append_utf8(text, ch); }

bool is_shift_tab(ui::KeyCode code, ui::KeyModifiers modifiers) {
    return code.key == ui::Key::BackTab || (code.key == ui::Key::Tab && modifiers.shift());
}

// ---- Number fields and pasted text -------------------------------------------
// A number field keeps what the trader typed or pasted, every character:
// a text that is no number is not turned into another ("1,5" never becomes
// 15). The field is drawn marked, and Enter sends nothing while it is
// (order_field_marked, config_field_marked), saying why.

// The symbol as typed: a to z become A to Z, everything else stays.
void append_to_symbol(std::string& symbol, char32_t ch) {
    push_char(symbol, ch >= U'a' && ch <= U'z' ? ch - U'a' + U'A' : ch);
}

// A line break or another control character (C0, DEL, C1, the line and
// paragraph separators).
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

// Pasted text as a text field takes it: no line breaks and no control
// characters; a byte that is not UTF-8 becomes U+FFFD.
std::u32string pasted_chars(std::string_view text) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = ui::next_code_point(text, pos);
        if (!is_control(cp)) out.push_back(cp);
    }
    return out;
}

// Pasted text as a number field takes it: the line break a copied line ends
// with, and any control character at either end, is not part of it; one
// inside it stays, so that the text is no number rather than another one
// ("10\r0" is not 100).
std::u32string pasted_number_chars(std::string_view text) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(ui::next_code_point(text, pos));
    std::size_t first = 0, end = out.size();
    while (first < end && is_control(out[first])) ++first;
    while (end > first && is_control(out[end - 1])) --end;
    return out.substr(first, end - first);
}

void append_chars(std::string& field, std::u32string_view chars) {
    for (char32_t ch : chars) push_char(field, ch);
}

std::string* config_text(ConfigForm& form, ConfigField field) {
    switch (field) {
        case ConfigField::BaseUrl: return &form.base_url;
        case ConfigField::Username: return &form.username;
        case ConfigField::Password: return &form.password;
        case ConfigField::GatewayAddress: return &form.gateway_address;
        case ConfigField::ClientId: return &form.client_id;
        case ConfigField::AccountId: return &form.account_id;
        case ConfigField::DebugLog: return &form.debug_log;
        case ConfigField::BrokerType:
        case ConfigField::AllowLive: return nullptr;
    }
    return nullptr;
}

// Runs an edit of the price text; a change marks the price as the trader's
// own, which the quote no longer fills.
template <class Edit>
void edit_price(OrderEntryForm& form, Edit&& edit) {
    const std::string before = form.price;
    edit();
    if (form.price != before) form.price_edited = true;
}

}  // namespace

void toggle_order_field(App& app) {
    OrderEntryForm& form = app.order_form;
    switch (form.focused) {
        case OrderField::Side: form.side = form.side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy; break;
        case OrderField::OrderType:
            form.kind = form.kind == OrderKind::Limit ? OrderKind::Market : OrderKind::Limit;
            break;
        case OrderField::TimeInForce:
            form.time_in_force = form.time_in_force == TimeInForce::Day ? TimeInForce::Gtc : TimeInForce::Day;
            break;
        default: break;
    }
}

void toggle_config_field(App& app) {
    ConfigForm& form = app.config_form;
    if (form.focused == ConfigField::BrokerType) {
        switch (form.broker_type) {
            case BrokerType::Dxtrade: form.broker_type = BrokerType::Ibkr; break;
            case BrokerType::Ibkr: form.broker_type = BrokerType::Dxtrade; break;
        }
    } else if (form.focused == ConfigField::AllowLive) {
        form.allow_live = !form.allow_live;
    }
}

void prefill_price(App& app) {
    OrderEntryForm& form = app.order_form;
    if (form.price_edited) return;
    // A price filled for another symbol is not this symbol's price.
    if (form.price_symbol != form.symbol) {
        form.price.clear();
        form.price_symbol = form.symbol;
    }
    if (!form.price.empty() || form.symbol.empty()) return;
    const std::optional<double> price = quote_price(app, form.symbol, form.side == OrderSide::Buy);
    // The quote as held: a sub-cent price keeps its decimals.
    if (price && is_shown_number(*price) && *price > 0.0) form.price = decimal_text(*price, 2);
}

void handle_order_entry_key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) {
    using ui::Key;
    OrderEntryForm& form = app.order_form;
    const auto f = form.focused;
    if (code.key == Key::Enter) {
        if (!app.screen_too_small) send_order_form(app);
        return;
    }
    if (code.key == Key::Esc) {
        app.mode = AppMode::Normal;
        return;
    }
    const bool shift_tab = is_shift_tab(code, modifiers);
    if (code.key == Key::Tab || shift_tab) {
        if (f == OrderField::Symbol && !form.symbol.empty()) subscribe_quote(app, form.symbol);
        const int i = static_cast<int>(f);
        form.focused = static_cast<OrderField>(shift_tab ? (i + 5) % 6 : (i + 1) % 6);
    } else if (ui::is_typed_char(code, modifiers)) {
        const char32_t ch = code.ch;
        if (f == OrderField::Symbol) {
            append_to_symbol(form.symbol, ch);
        } else if (f == OrderField::Quantity) {
            push_char(form.quantity, ch);
        } else if (f == OrderField::Price) {
            edit_price(form, [&] { push_char(form.price, ch); });
        } else if (ch == U' ') {
            toggle_order_field(app);
        }
    } else if (code.key == Key::Left || code.key == Key::Right) {
        toggle_order_field(app);
    } else if (code.key == Key::Backspace) {
        if (f == OrderField::Symbol) pop_char(form.symbol);
        else if (f == OrderField::Quantity) pop_char(form.quantity);
        else if (f == OrderField::Price) edit_price(form, [&] { pop_char(form.price); });
    }
    prefill_price(app);
}

void handle_switch_account_key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) {
    using ui::Key;
    const std::size_t n = app.session.broker_state.accounts.size();
    if (code.key == Key::Up || ui::is_typed_char(code, modifiers, U'k')) {
        if (n > 0) app.account_index = app.account_index == 0 ? n - 1 : app.account_index - 1;
    } else if (code.key == Key::Down || ui::is_typed_char(code, modifiers, U'j')) {
        if (n > 0) app.account_index = (app.account_index + 1) % n;
    } else if (code.key == Key::Enter) {
        if (!app.screen_too_small) switch_to_highlighted_account(app);
    } else if (code.key == Key::Esc || ui::is_typed_char(code, modifiers, U'q')) {
        app.mode = AppMode::Normal;
    }
}

// After the broker type come the back end's own fields (DXtrade's URL, user
// name and password; IBKR's gateway and client id), then the account. A field
// the back end does not show goes on to the account.
ConfigField next_config_field(ConfigField field, BrokerType broker_type) {
    switch (field) {
        case ConfigField::BrokerType:
            switch (broker_type) {
                case BrokerType::Dxtrade: return ConfigField::BaseUrl;
                case BrokerType::Ibkr: return ConfigField::GatewayAddress;
            }
            break;
        case ConfigField::BaseUrl: return ConfigField::Username;
        case ConfigField::Username: return ConfigField::Password;
        case ConfigField::Password: return ConfigField::AccountId;
        case ConfigField::GatewayAddress:
            switch (broker_type) {
                case BrokerType::Dxtrade: return ConfigField::AccountId;
                case BrokerType::Ibkr: return ConfigField::ClientId;
            }
            break;
        case ConfigField::ClientId: return ConfigField::AccountId;
        case ConfigField::AccountId: return ConfigField::AllowLive;
        case ConfigField::AllowLive: return ConfigField::DebugLog;
        case ConfigField::DebugLog: return ConfigField::BrokerType;
    }
    return ConfigField::BrokerType;
}

ConfigField previous_config_field(ConfigField field, BrokerType broker_type) {
    switch (field) {
        case ConfigField::BrokerType: return ConfigField::DebugLog;
        case ConfigField::BaseUrl: return ConfigField::BrokerType;
        case ConfigField::Username: return ConfigField::BaseUrl;
        case ConfigField::Password: return ConfigField::Username;
        case ConfigField::GatewayAddress: return ConfigField::BrokerType;
        case ConfigField::ClientId: return ConfigField::GatewayAddress;
        case ConfigField::AccountId:
            switch (broker_type) {
                case BrokerType::Dxtrade: return ConfigField::Password;
                case BrokerType::Ibkr: return ConfigField::ClientId;
            }
            break;
        case ConfigField::AllowLive: return ConfigField::AccountId;
        case ConfigField::DebugLog: return ConfigField::AllowLive;
    }
    return ConfigField::BrokerType;
}

void handle_config_key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) {
    using ui::Key;
    ConfigForm& form = app.config_form;
    const ConfigField f = form.focused;
    const bool toggle_field = f == ConfigField::BrokerType || f == ConfigField::AllowLive;
    if (is_shift_tab(code, modifiers)) {
        form.focused = previous_config_field(f, form.broker_type);
        form.message.clear();
    } else if (code.key == Key::Tab) {
        form.focused = next_config_field(f, form.broker_type);
        form.message.clear();
    } else if (code.key == Key::Enter) {
        if (!app.screen_too_small) save_configuration(app);
    } else if (code.key == Key::Esc) {
        app.mode = AppMode::Normal;
    } else if (code.key == Key::Left || code.key == Key::Right) {
        toggle_config_field(app);
    } else if (code.key == Key::Backspace) {
        if (std::string* text = config_text(form, f)) pop_char(*text);
    } else if (ui::is_typed_char(code, modifiers)) {
        const char32_t ch = code.ch;
        if (toggle_field) {
            if (ch == U' ') toggle_config_field(app);
        } else if (std::string* text = config_text(form, f)) {
            push_char(*text, ch);
        }
    }
}

void handle_paste(App& app, std::string_view text) {
    if (app.mode == AppMode::OrderEntry) {
        OrderEntryForm& form = app.order_form;
        switch (form.focused) {
            case OrderField::Symbol:
                for (char32_t ch : pasted_chars(text)) append_to_symbol(form.symbol, ch);
                break;
            case OrderField::Quantity: append_chars(form.quantity, pasted_number_chars(text)); break;
            case OrderField::Price:
                edit_price(form, [&] { append_chars(form.price, pasted_number_chars(text)); });
                break;
            default: return;  // a toggle takes no text
        }
        prefill_price(app);
    } else if (app.mode == AppMode::Configuration) {
        ConfigForm& form = app.config_form;
        if (form.focused == ConfigField::ClientId) {
            append_chars(form.client_id, pasted_number_chars(text));
        } else if (std::string* field = config_text(form, form.focused)) {
            append_chars(*field, pasted_chars(text));
        }
    }
    // Normal mode and the Switch Account dialog have no text field: a paste
    // there does nothing.
}

}  // namespace vossmark::tui
