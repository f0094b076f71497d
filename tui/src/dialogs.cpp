/*
 * Sends each key, paste, edit query and drawing to the dialog object chosen by App::mode. Each
 * dialog is built once, on first use, holding its submit action. Normal mode yields no dialog, so
 * the forwarders then do nothing and the two queries answer false.
 */
#include "dialogs.hpp"

#include "actions.hpp"
#include "quote_subscription.hpp"

namespace vossmark::tui {

const OrderDialog& order_dialog() {
    // A function-local static: built on the first call, then the same object is returned for the
    // program's life.
    static const OrderDialog dialog(send_order_form, subscribe_quote);
    return dialog;
}

const SwitchDialog& switch_dialog() {
    static const SwitchDialog dialog(switch_to_highlighted_account);
    return dialog;
}

const ConfigDialog& config_dialog() {
    static const ConfigDialog dialog(save_configuration);
    return dialog;
}

// Any mode without a case here, Normal included, gets nullptr.
const Dialog* open_dialog(const App& app) {
    switch (app.mode) {
        case AppMode::OrderEntry: return &order_dialog();
        case AppMode::SwitchAccount: return &switch_dialog();
        case AppMode::Configuration: return &config_dialog();
        case AppMode::Normal: break;
    }
    return nullptr;
}

void handle_dialog_key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) {
    if (const Dialog* dialog = open_dialog(app)) dialog->key(app, code, modifiers);
}

void handle_paste(App& app, std::string_view text) {
    if (const Dialog* dialog = open_dialog(app)) dialog->paste(app, text);
}

bool only_edits_open_dialog(const App& app, ui::KeyCode code, ui::KeyModifiers modifiers) {
    const Dialog* dialog = open_dialog(app);
    // The null check comes first, so normal mode answers false without touching a dialog.
    return dialog != nullptr && dialog->only_edits(app, code, modifiers);
}

bool paste_edits_open_dialog(const App& app) {
    const Dialog* dialog = open_dialog(app);
    return dialog != nullptr && dialog->takes_paste(app);
}

void draw_open_dialog(ui::Buffer& buf, const ui::Rect& area, const App& app) {
    if (const Dialog* dialog = open_dialog(app)) dialog->draw(buf, area, app);
}

}  // namespace vossmark::tui
