#include "config_dialog.hpp"

#include <utility>

#include "settings/config.hpp"

namespace vossmark::tui {

namespace {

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

// ---- Open and close ----------------------------------------------------------

void fill_config_dialog(App& app) {
    app.config_form = config_form_from(app.running_config, app.services.credential_store);
}

void open_config_dialog(App& app) {
    fill_config_dialog(app);
    app.mode = AppMode::Configuration;
}

void close_config_dialog(App& app) { app.mode = AppMode::Normal; }

// ---- Typing and pasting --------------------------------------------------------

void move_config_focus(App& app, bool backwards) {
    ConfigForm& form = app.config_form;
    form.focused = backwards ? previous_config_field(form.focused, form.broker_type)
                             : next_config_field(form.focused, form.broker_type);
    form.message.clear();
}

void type_into_config_dialog(App& app, char32_t ch) {
    ConfigForm& form = app.config_form;
    const bool toggle_field = form.focused == ConfigField::BrokerType || form.focused == ConfigField::AllowLive;
    if (toggle_field) {
        if (ch == U' ') toggle_config_field(app);
    } else if (std::string* text = config_text(form, form.focused)) {
        push_char(*text, ch);
    }
}

void erase_in_config_dialog(App& app) {
    if (std::string* text = config_text(app.config_form, app.config_form.focused)) pop_char(*text);
}

void paste_into_config_dialog(App& app, std::string_view text) {
    ConfigForm& form = app.config_form;
    if (form.focused == ConfigField::ClientId) {
        append_chars(form.client_id, pasted_number_chars(text));
    } else if (std::string* field = config_text(form, form.focused)) {
        append_chars(*field, pasted_chars(text));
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

// ---- Submit and its outcome ------------------------------------------------------

std::optional<ConfigEntries> read_config_dialog(App& app) {
    ConfigForm& form = app.config_form;
    ConfigEntries entries;
    entries.broker_type = form.broker_type;
    entries.base_url = trim_field(form.base_url);
    entries.username = form.username;
    entries.password = form.password;
    entries.gateway_address = trim_field(form.gateway_address);
    entries.account_id = trim_field(form.account_id);
    entries.debug_log = trim_field(form.debug_log);
    entries.allow_live = form.allow_live;
    switch (form.broker_type) {
        case BrokerType::Ibkr: {
            if (entries.gateway_address.empty()) {
                form.message = "Gateway address is required";
                return std::nullopt;
            }
            if (!gateway_port_is_valid(entries.gateway_address)) {
                form.message = "Gateway port must be a number from 1 to 65535";
                return std::nullopt;
            }
            if (auto refused = client_id_refusal(form.client_id)) {
                form.message = std::move(*refused);
                return std::nullopt;
            }
            entries.client_id = parse_client_id(trim_field(form.client_id));
            break;
        }
        case BrokerType::Dxtrade:
            if (entries.base_url.empty()) {
                form.message = "URL is required";
                return std::nullopt;
            }
            break;
    }
    return entries;
}

void say_config_not_saved(App& app, std::string why) { app.config_form.message = std::move(why); }

}  // namespace vossmark::tui
