/*
 * Runs the Switch Account dialog: opening it with the current account highlighted, moving that
 * highlight with wrap-around, routing keys, drawing it, and keeping App::account_index within the
 * account list. Enter hands off to submit, and Esc or q closes the dialog.
 * keep_switch_highlight_in_range and highlighted_account let outside callers cope with a list that
 * changed while the dialog was open.
 */
#include "switch_dialog.hpp"

#include "dialog_draw.hpp"
#include "session.hpp"

namespace vossmark::tui {

void SwitchDialog::open(App& app) const {
    if (refuse_unconnected(app.session, app.status_message)) return;
    const auto& accounts = app.session.broker_state.accounts;
    if (accounts.empty()) {
        app.status_message = "No accounts available";
        return;
    }
    // With no current account the earlier highlight is kept; when the current id is not in the
    // list the highlight falls back to row 0.
    if (auto current = app.session.broker_state.current_account_id()) {
        app.account_index = 0;
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            if (accounts[i].id == *current) {
                app.account_index = i;
                break;
            }
        }
    }
    show_as(app, AppMode::SwitchAccount);
}

namespace {

// Wraps at both ends: with 3 accounts, down from 2 gives 0 and up from 0 gives 2.
void move_highlight(App& app, bool down) {
    const std::size_t n = app.session.broker_state.accounts.size();
    if (n == 0) return;
    if (down) {
        app.account_index = (app.account_index + 1) % n;
    } else {
        // Decrementing 0 would wrap the unsigned index, so the top row is handled apart.
        app.account_index = app.account_index == 0 ? n - 1 : app.account_index - 1;
    }
}

}  // namespace

void SwitchDialog::key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) const {
    using ui::Key;
    if (code.key == Key::Up || ui::is_typed_char(code, modifiers, U'k')) {
        move_highlight(app, false);
    } else if (code.key == Key::Down || ui::is_typed_char(code, modifiers, U'j')) {
        move_highlight(app, true);
    } else if (code.key == Key::Enter) {
        submit(app);
    } else if (code.key == Key::Esc || ui::is_typed_char(code, modifiers, U'q')) {
        close_dialog(app);
    }
}

void SwitchDialog::draw(ui::Buffer& buf, const ui::Rect& area, const App& app) const {
    draw_switch_account(buf, area, app);
}

// Highlight moves only change the dialog itself, so they count as edits.
bool SwitchDialog::only_edits(const App&, ui::KeyCode code, ui::KeyModifiers modifiers) const {
    return moves_highlight(code, modifiers);
}

void keep_switch_highlight_in_range(App& app) {
    const std::size_t accounts = app.session.broker_state.accounts.size();
    // Clamps to the last row; an empty list leaves the index alone, and highlighted_account then
    // returns nothing.
    if (accounts > 0 && app.account_index > accounts - 1) app.account_index = accounts - 1;
}

std::optional<Account> highlighted_account(const App& app) {
    const auto& accounts = app.session.broker_state.accounts;
    // Any index past the end, including one into an empty list, gives no account.
    if (app.account_index >= accounts.size()) return std::nullopt;
    return accounts[app.account_index];
}

}  // namespace vossmark::tui
