#pragma once
// The configuration dialog's one owner: every change of its form
// (App::config_form) and of its message goes through here — filling it from
// the running configuration, opening and closing it, moving the focus,
// typing, erasing and pasting into its fields, flipping its toggles, reading
// what Enter saves, and saying why a save did not happen. The key handler
// (dialogs, keys), start-up and the save (actions) call it; it calls no
// broker and writes no file itself. The dialog is drawn by dialog_draw.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "forms.hpp"

namespace vossmark::tui {

// ---- Open and close ----------------------------------------------------------

// The form filled from the running configuration and the credential store
// (config_form_from), the broker type focused, no message.
void fill_config_dialog(App& app);

// Esc in normal mode: the dialog opened on a freshly filled form.
void open_config_dialog(App& app);

// Esc in the dialog, or a save that succeeded: the dialog closed.
void close_config_dialog(App& app);

// ---- Typing and pasting --------------------------------------------------------

// Tab (forward) or Shift+Tab (backwards): the next field of the broker
// type's focus order; the message is cleared.
void move_config_focus(App& app, bool backwards);

// A character typed into the focused field; on a toggle field a space flips it.
void type_into_config_dialog(App& app, char32_t ch);

// Backspace: the last character of the focused text field removed.
void erase_in_config_dialog(App& app);

// A paste into the focused text field (the client id takes it as a number
// field does, the others without line breaks and control characters); a
// toggle takes none.
void paste_into_config_dialog(App& app, std::string_view text);

// Flips the broker type (field 0) or allow live (7); other fields: nothing.
void toggle_config_field(App& app);

// The dialog's focus order for the given broker type.
ConfigField next_config_field(ConfigField field, BrokerType broker_type);
ConfigField previous_config_field(ConfigField field, BrokerType broker_type);

// ---- Submit and its outcome ------------------------------------------------------

// What a save takes from the form: its texts trimmed (user name and password
// as typed), the client id read.
struct ConfigEntries {
    BrokerType broker_type = BrokerType::Dxtrade;
    std::string base_url;
    std::string username;
    std::string password;
    std::string gateway_address;
    std::optional<std::int32_t> client_id;
    std::string account_id;
    std::string debug_log;
    bool allow_live = false;
};

// Enter: what the form holds for its broker type; none when a field the
// broker type needs is missing or unreadable, the message then saying why
// ("Gateway address is required", "Gateway port must be a number from 1 to
// 65535", "Client id must be a number from …", "URL is required").
std::optional<ConfigEntries> read_config_dialog(App& app);

// The save did not happen, for the reason given ("Keyring error: …",
// "Save error: …"): the message says it and the dialog stays open.
void say_config_not_saved(App& app, std::string why);

}  // namespace vossmark::tui
