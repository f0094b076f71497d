#include "switch_dialog.hpp"

#include "session.hpp"

namespace vossmark::tui {

void open_switch_dialog(App& app) {
    if (refuse_unconnected(app.session, app.status_message)) return;
    const auto& accounts = app.session.broker_state.accounts;
    if (accounts.empty()) {
        app.status_message = "No accounts available";
        return;
    }
    if (auto current = app.session.broker_state.current_account_id()) {
        app.account_index = 0;
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            if (accounts[i].id == *current) {
                app.account_index = i;
                break;
            }
        }
    }
    app.mode = AppMode::SwitchAccount;
}

void close_switch_dialog(App& app) { app.mode = AppMode::Normal; }

void move_switch_highlight(App& app, bool down) {
    const std::size_t n = app.session.broker_state.accounts.size();
    if (n == 0) return;
    if (down) {
        app.account_index = (app.account_index + 1) % n;
    } else {
        app.account_index = app.account_index == 0 ? n - 1 : app.account_index - 1;
    }
}

void keep_switch_highlight_in_range(App& app) {
    const std::size_t accounts = app.session.broker_state.accounts.size();
    if (accounts > 0 && app.account_index > accounts - 1) app.account_index = accounts - 1;
}

std::optional<Account> highlighted_account(const App& app) {
    const auto& accounts = app.session.broker_state.accounts;
    if (app.account_index >= accounts.size()) return std::nullopt;
    return accounts[app.account_index];
}

}  // namespace vossmark::tui
