#include "keys.hpp"

#include "actions.hpp"
#include "dialogs.hpp"
#include "hotkeys.hpp"
#include "quote_subscription.hpp"
#include "selection.hpp"

namespace vossmark::tui {

namespace {

std::size_t focused_row_count(const App& app) {
    return app.focus == Focus::Positions ? app.session.broker_state.positions.size()
                                         : app.session.view.orders_seen.size();
}

TableState& focused_table(App& app) {
    return app.focus == Focus::Positions ? app.session.view.positions_table : app.session.view.orders_table;
}

// Moves the focused table's selection one row up or down, wrapping; with
// nothing selected, down selects the first row and up the last.
void move_selection(App& app, bool down) {
    const std::size_t n = focused_row_count(app);
    if (n == 0) return;
    const std::optional<std::size_t> current = focused_table(app).selected;
    std::size_t row = 0;
    if (!current) {
        row = down ? 0 : n - 1;
    } else if (down) {
        row = (*current + 1) % n;
    } else {
        row = *current == 0 ? n - 1 : *current - 1;
    }
    if (app.focus == Focus::Positions) {
        select_position_row(app, row);
    } else {
        select_order_row(app, row);
    }
}

void switch_focus(App& app) {
    app.focus = app.focus == Focus::Positions ? Focus::Orders : Focus::Positions;
    if (focused_table(app).selected || focused_row_count(app) == 0) return;
    if (app.focus == Focus::Positions) {
        select_position_row(app, 0);
    } else {
        select_order_row(app, 0);
    }
}

}  // namespace

void open_order_entry(App& app, OrderSide side) {
    if (refuse_unconnected(app.session, app.status_message)) {
        // b and s open a dialog: the way to a connection is said at once.
        app.status_message += " — press c to connect";
        return;
    }
    if (highlighted_row_without_symbol(app)) {
        app.status_message = kNoSymbolOnRow;
        return;
    }
    std::optional<std::string> symbol = selected_symbol(app);
    if (!symbol || symbol->empty()) symbol = app.active_symbol;
    const std::string text = symbol.value_or("");

    order_dialog().open(app, side, text);
    if (!text.empty()) subscribe_quote(app, text);
}

bool is_interrupt_key(ui::KeyCode code, ui::KeyModifiers modifiers) { return code.is_char(U'c') && modifiers.ctrl(); }

bool handle_normal_key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) {
    using ui::Key;
    if (is_interrupt_key(code, modifiers)) return true;
    if (code.key == Key::Up || ui::is_typed_char(code, modifiers, U'k')) {
        move_selection(app, false);
        return false;
    }
    if (code.key == Key::Down || ui::is_typed_char(code, modifiers, U'j')) {
        move_selection(app, true);
        return false;
    }
    if (code.key == Key::Tab) {
        switch_focus(app);
        return false;
    }
    if (code.key == Key::Esc) {
        config_dialog().open(app);
        return false;
    }
    // On a window too small to show what they act on, the keys that act on
    // a row or send anything (a, b, s, r, x, the hotkeys) do nothing; the
    // screen says it is too small. q, c and d still work.
    const bool acts = !app.screen_too_small;
    if (ui::is_typed_char(code, modifiers)) {
        switch (code.ch) {
            case U'a':
                if (acts) switch_dialog().open(app);
                return false;
            case U'b':
            case U's':
                if (acts) open_order_entry(app, code.ch == U'b' ? OrderSide::Buy : OrderSide::Sell);
                return false;
            case U'c': connect_broker(app); return false;
            case U'd': disconnect_if_connected(app); return false;
            case U'q': return true;
            case U'r':
                if (acts) refresh(app);
                return false;
            case U'x':
                if (!acts) return false;
                if (app.focus == Focus::Orders) {
                    cancel_selected_order(app);
                } else {
                    close_selected_position(app);
                }
                return false;
            default: break;
        }
    }
    if (app.session.link && acts) handle_hotkey(app, code, modifiers);
    return false;
}

}  // namespace vossmark::tui
