/*
 * Runs the configuration dialog. Opening fills the form from the running configuration and the
 * credential store. Keys and pastes edit the focused text field or flip one of the two toggle
 * fields. Tab and Shift+Tab walk a field order that depends on the chosen broker type, and Enter
 * submits. read_config_dialog turns the form into trimmed entries and checks only the fields the
 * chosen back end needs; a refusal is written to the form's message and yields none.
 */
#include "config_dialog.hpp"

#include <utility>

#include "dialog_draw.hpp"
#include "settings/config.hpp"

namespace vossmark::tui {

namespace {

// Returns the text a field edits, or null for the two toggles, so that Backspace, typing and
// pasting on them do nothing. The trailing return covers values outside the enum.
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

bool is_toggle(ConfigField field) { return field == ConfigField::BrokerType || field == ConfigField::AllowLive; }

// Moving focus clears the form's message, so a refusal shown after a submit disappears once the
// trader moves to another field.
void move_focus(ConfigForm& form, bool backwards) {
    form.focused = backwards ? previous_config_field(form.focused, form.broker_type)
                             : next_config_field(form.focused, form.broker_type);
    form.message.clear();
}

// Flips the broker type (field 0) or allow live (7); other fields: nothing.
void toggle_field(ConfigForm& form) {
    if (form.focused == ConfigField::BrokerType) {
        switch (form.broker_type) {
            case BrokerType::Dxtrade: form.broker_type = BrokerType::Ibkr; break;
            case BrokerType::Ibkr: form.broker_type = BrokerType::Dxtrade; break;
        }
    } else if (form.focused == ConfigField::AllowLive) {
        form.allow_live = !form.allow_live;
    }
}

// On a toggle only a space flips it, and any other typed character is dropped. On a text field the
// character is appended.
void type_into(ConfigForm& form, char32_t ch) {
    if (is_toggle(form.focused)) {
        if (ch == U' ') toggle_field(form);
    } else if (std::string* text = config_text(form, form.focused)) {
        push_char(*text, ch);
    }
}

}  // namespace

// ---- The dialog ------------------------------------------------------------------

void fill_config_dialog(App& app) {
    app.config_form = config_form_from(app.running_config, app.services.credential_store);
}

void ConfigDialog::open(App& app) const {
    fill_config_dialog(app);
    show_as(app, AppMode::Configuration);
}

void ConfigDialog::key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) const {
    using ui::Key;
    ConfigForm& form = app.config_form;
    // Shift+Tab is tested first and shares the Tab branch, which makes move_focus step backwards.
    const bool shift_tab = is_shift_tab(code, modifiers);
    if (code.key == Key::Tab || shift_tab) {
        move_focus(form, shift_tab);
    } else if (code.key == Key::Enter) {
        submit(app);
    } else if (code.key == Key::Esc) {
        close_dialog(app);
    } else if (code.key == Key::Left || code.key == Key::Right) {
        // Left and Right only flip a toggle; on a text field toggle_field does nothing, so there
        // is no cursor movement.
        toggle_field(form);
    } else if (code.key == Key::Backspace) {
        if (std::string* text = config_text(form, form.focused)) pop_char(*text);
    } else if (ui::is_typed_char(code, modifiers)) {
        type_into(form, code.ch);
    }
}

void ConfigDialog::paste(App& app, std::string_view text) const {
    ConfigForm& form = app.config_form;
    // The client id takes only what pasted_number_chars keeps of the paste, while every other text
    // field takes pasted_chars.
    if (form.focused == ConfigField::ClientId) {
        append_chars(form.client_id, pasted_number_chars(text));
    } else if (std::string* field = config_text(form, form.focused)) {
        append_chars(*field, pasted_chars(text));
    }
}

void ConfigDialog::draw(ui::Buffer& buf, const ui::Rect& area, const App& app) const {
    draw_configuration(buf, area, app);
}

// True only on a text field and only for a typed character or Backspace, never for Tab, Enter or
// Esc.
bool ConfigDialog::only_edits(const App& app, ui::KeyCode code, ui::KeyModifiers modifiers) const {
    return takes_paste(app) && (ui::is_typed_char(code, modifiers) || code.key == ui::Key::Backspace);
}

bool ConfigDialog::takes_paste(const App& app) const { return !is_toggle(app.config_form.focused); }

// After the broker type come the back end's own fields (DXtrade's URL, user
// name and password; IBKR's gateway and client id), then the account. A field
// the back end does not show goes on to the account.
ConfigField next_config_field(ConfigField field, BrokerType broker_type) {
    // IBKR walks BrokerType, GatewayAddress, ClientId, AccountId, AllowLive, DebugLog and back to
    // BrokerType. DXtrade walks BrokerType, BaseUrl, Username, Password, AccountId, and then the
    // same tail. GatewayAddress under DXtrade skips on to AccountId.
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
    // This is the reverse walk. Only AccountId depends on the broker type, stepping back to
    // Password under DXtrade or to ClientId under IBKR.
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
    // Username and password are copied untrimmed, unlike the other text fields, so any spaces
    // around them are kept.
    entries.username = form.username;
    entries.password = form.password;
    entries.gateway_address = trim_field(form.gateway_address);
    entries.account_id = trim_field(form.account_id);
    entries.debug_log = trim_field(form.debug_log);
    entries.allow_live = form.allow_live;
    // Only the chosen back end's fields are checked. The other back end's trimmed entries are
    // still copied, unchecked.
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
            // The raw field is checked first, and only after it passes is the trimmed text parsed.
            // Under DXtrade client_id is not set here.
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

// Only the message is set. The dialog stays open, so the trader can correct the form and press
// Enter again.
void say_config_not_saved(App& app, std::string why) { app.config_form.message = std::move(why); }

}  // namespace vossmark::tui
