#pragma once
// The Switch Account dialog's one owner: every change of its highlight
// (App::account_index) and of whether it is open goes through here —
// opening it on the account on screen, moving the highlight, keeping it on
// a row when the account list shrinks, and closing it (SwitchDialog, painted
// by dialog_draw). The dialogs' lookup (dialogs), the switch (actions) and
// the screen loop call it; it calls no broker itself.

#include <optional>

#include "app.hpp"
#include "dialog.hpp"

namespace vossmark::tui {

// The Switch Account dialog: Enter hands the highlighted account to
// `submit` (switch_to_highlighted_account, which closes the dialog); ↑ k and
// ↓ j move the highlight one row, wrapping (with no accounts nothing); Esc or
// q closes it. It has no text field: a paste does nothing.
class SwitchDialog final : public Dialog {
public:
    using Dialog::Dialog;

    // a: the dialog opened with the account on screen highlighted; while not
    // connected the status line says "Not connected", with no accounts "No
    // accounts available", and the dialog stays closed.
    void open(App& app) const;

    void key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) const override;
    void draw(ui::Buffer& buf, const ui::Rect& area, const App& app) const override;
    bool only_edits(const App& app, ui::KeyCode code, ui::KeyModifiers modifiers) const override;
};

// The highlight kept on a row of the account list (it shrank since).
void keep_switch_highlight_in_range(App& app);

// The highlighted account; none when the list has no such row.
std::optional<Account> highlighted_account(const App& app);

}  // namespace vossmark::tui
