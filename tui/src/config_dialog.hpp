#pragma once
// The configuration dialog's one owner: every change of its form
// (App::config_form) and of its message goes through here — filling it from
// the running configuration, the dialog itself (ConfigDialog: opening it,
// its keys and pastes, painted by dialog_draw), reading what Enter saves, and
// saying why a save did not happen. The dialogs' lookup (dialogs), start-up
// and the save (actions) call it; it calls no broker and writes no file
// itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "dialog.hpp"
#include "forms.hpp"

namespace vossmark::tui {

// ---- The dialog ------------------------------------------------------------------

// The form filled from the running configuration and the credential store
// (config_form_from), the broker type focused, no message: at start-up and
// when the dialog opens.
void fill_config_dialog(App& app);

// The configuration dialog: Enter hands the form to `submit`
// (save_configuration, which reads it with read_config_dialog, says here why
// a save did not happen and closes the dialog when it did). Tab and
// Shift+Tab move the focus along the broker type's focus order and clear the
// message; a character is typed into the focused text field, and a space or
// ← → on a toggle (broker type, allow live) flips it; Backspace erases the
// last character of a text field; Esc closes the dialog. A paste goes into
// the focused text field (the client id takes it as a number field does, the
// others without line breaks and control characters); a toggle takes none.
class ConfigDialog final : public Dialog {
public:
    using Dialog::Dialog;

    // Esc in normal mode: the dialog opened on a freshly filled form.
    void open(App& app) const;

    void key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) const override;
    void paste(App& app, std::string_view text) const override;
    void draw(ui::Buffer& buf, const ui::Rect& area, const App& app) const override;
    bool only_edits(const App& app, ui::KeyCode code, ui::KeyModifiers modifiers) const override;
    bool takes_paste(const App& app) const override;
};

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
