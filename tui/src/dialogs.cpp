#include "dialogs.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "actions.hpp"
#include "config_dialog.hpp"
#include "keys.hpp"
#include "order_dialog.hpp"
#include "quote_subscription.hpp"
#include "switch_dialog.hpp"

namespace vossmark::tui {

namespace {

bool is_shift_tab(ui::KeyCode code, ui::KeyModifiers modifiers) {
    return code.key == ui::Key::BackTab || (code.key == ui::Key::Tab && modifiers.shift());
}

// Whether the open dialog's focused field is one of its texts (no toggle).
bool text_field_focused(const App& app) {
    switch (app.mode) {
        case AppMode::OrderEntry: {
            const OrderField f = app.order_form.focused;
            return f == OrderField::Symbol || f == OrderField::Quantity || f == OrderField::Price;
        }
        case AppMode::Configuration: {
            const ConfigField f = app.config_form.focused;
            return f != ConfigField::BrokerType && f != ConfigField::AllowLive;
        }
        case AppMode::Normal:
        case AppMode::SwitchAccount: break;
    }
    return false;
}

}  // namespace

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
    if (code.key == Key::Up || ui::is_typed_char(code, modifiers, U'k')) {
        move_switch_highlight(app, false);
    } else if (code.key == Key::Down || ui::is_typed_char(code, modifiers, U'j')) {
        move_switch_highlight(app, true);
    } else if (code.key == Key::Enter) {
        if (!app.screen_too_small) switch_to_highlighted_account(app);
    } else if (code.key == Key::Esc || ui::is_typed_char(code, modifiers, U'q')) {
        close_switch_dialog(app);
    }
}

void handle_config_key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) {
    using ui::Key;
    const bool shift_tab = is_shift_tab(code, modifiers);
    if (code.key == Key::Tab || shift_tab) {
        move_config_focus(app, shift_tab);
    } else if (code.key == Key::Enter) {
        if (!app.screen_too_small) save_configuration(app);
    } else if (code.key == Key::Esc) {
        close_config_dialog(app);
    } else if (code.key == Key::Left || code.key == Key::Right) {
        toggle_config_field(app);
    } else if (code.key == Key::Backspace) {
        erase_in_config_dialog(app);
    } else if (ui::is_typed_char(code, modifiers)) {
        type_into_config_dialog(app, code.ch);
    }
}

void handle_paste(App& app, std::string_view text) {
    if (app.mode == AppMode::OrderEntry) {
        paste_into_order_dialog(app, text);
    } else if (app.mode == AppMode::Configuration) {
        paste_into_config_dialog(app, text);
    }
    // Normal mode and the Switch Account dialog have no text field: a paste
    // there does nothing.
}

bool only_edits_open_dialog(const App& app, ui::KeyCode code, ui::KeyModifiers modifiers) {
    if (app.mode == AppMode::SwitchAccount) return moves_highlight(code, modifiers);
    return text_field_focused(app) && (ui::is_typed_char(code, modifiers) || code.key == ui::Key::Backspace);
}

bool paste_edits_open_dialog(const App& app) { return text_field_focused(app); }

}  // namespace vossmark::tui
