#include "dialogs.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "actions.hpp"
#include "order_dialog.hpp"
#include "quote_subscription.hpp"

namespace vossmark::tui {

namespace {

bool is_shift_tab(ui::KeyCode code, ui::KeyModifiers modifiers) {
    return code.key == ui::Key::BackTab || (code.key == ui::Key::Tab && modifiers.shift());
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

}  // namespace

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

void handle_order_entry_key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) {
    using ui::Key;
    const OrderEntryForm& form = app.order_form;
    if (code.key == Key::Enter) {
        if (!app.screen_too_small) send_order_form(app);
        return;
    }
    if (code.key == Key::Esc) {
        close_order_dialog(app);
        return;
    }
    const bool shift_tab = is_shift_tab(code, modifiers);
    if (code.key == Key::Tab || shift_tab) {
        if (form.focused == OrderField::Symbol && !form.symbol.empty()) subscribe_quote(app, form.symbol);
        move_order_focus(app, shift_tab);
    } else if (ui::is_typed_char(code, modifiers)) {
        type_into_order_dialog(app, code.ch);
    } else if (code.key == Key::Left || code.key == Key::Right) {
        toggle_order_field(app);
    } else if (code.key == Key::Backspace) {
        erase_in_order_dialog(app);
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
        paste_into_order_dialog(app, text);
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
