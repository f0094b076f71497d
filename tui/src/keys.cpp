#include "keys.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "connection.hpp"
#include "debug_log.hpp"
#include "dialogs.hpp"
#include "hotkeys.hpp"
#include "order_log.hpp"
#include "orders_view.hpp"
#include "selection.hpp"
#include "send_guard.hpp"
#include "screen_text.hpp"

namespace vossmark::tui {

namespace {

std::size_t focused_row_count(const App& app) {
    return app.focus == Focus::Positions ? app.broker_state.positions.size() : app.orders_seen.size();
}

TableState& focused_table(App& app) {
    return app.focus == Focus::Positions ? app.positions_table : app.orders_table;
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

void open_configuration(App& app) {
    app.config_form = config_form_from(app.running_config, app.services.credential_store);
    app.mode = AppMode::Configuration;
}

void open_switch_account(App& app) {
    if (!app.broker_handle) {
        app.status_message = "Not connected";
        return;
    }
    const auto& accounts = app.broker_state.accounts;
    if (accounts.empty()) {
        app.status_message = "No accounts available";
        return;
    }
    if (auto current = app.broker_state.current_account_id()) {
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

void connect(App& app) {
    if (app.broker_handle || app.connecting) {
        app.status_message = "Already connected — press d to disconnect";
        return;
    }
    app.connecting = true;
    app.status_message = fmt::format("Connecting to {}…", broker_label(app.running_config.broker.broker_type));
    start_connection_attempt(app);
}

void refresh(App& app) {
    if (!app.broker_handle) {
        app.status_message = "Not connected";
        return;
    }
    BrokerHandle broker = *app.broker_handle;  // our own reference for the calls
    const std::string account_id = app.broker_state.current_account_id().value_or("");

    // A back end that cannot list positions and orders (their push channel
    // keeps them) would answer with empty lists: the tables stay as they are.
    if (broker->lists_positions_and_orders()) {
        auto positions = broker->get_positions();
        if (!positions) {
            app.status_message = fmt::format("Refresh error: {}", failure_text(positions.error()));
            return;
        }
        app.broker_state.apply(PositionsEvent{account_id, std::move(*positions)});

        auto orders = broker->get_orders();
        if (!orders) {
            app.status_message = fmt::format("Refresh error: {}", failure_text(orders.error()));
            return;
        }
        log_order_changes(app, account_id, *orders);
        app.broker_state.apply(OrdersEvent{account_id, std::move(*orders)});
        rebuild_order_rows(app);
    }

    const auto [from, to] = trading_day_start();
    auto history = broker->request_order_history(from, to);
    if (!history) {
        write_debug_line(
            fmt::format("request_order_history failed: {}", display_broker_error(history.error())));
    }
    app.status_message = "Refreshed";
}

void cancel_selected_order(App& app) {
    if (!app.broker_handle) {
        app.status_message = "Not connected";
        return;
    }
    // Only the row drawn highlighted is acted on; a copy, as the calls below
    // may change the rows.
    const Order* selected = selected_order(app);
    if (!selected) {
        app.status_message = "No order selected — use ↑↓ to select";
        return;
    }
    const Order order = *selected;
    if (order.status && is_final_status(std::string_view(*order.status))) {
        app.status_message = fmt::format("Order already {}", *order.status);
        return;
    }
    const std::string account_id = app.broker_state.current_account_id().value_or("");
    const std::optional<std::string>& id = order.order_chain_id ? order.order_chain_id : order.order_id;
    if (!id || id->empty()) {
        app.status_message = "No order ID";
        return;
    }
    if (refuse_send(app, app.status_message)) return;
    BrokerHandle broker = *app.broker_handle;
    auto result = broker->cancel_order(account_id, *id);
    if (!result) {
        app.status_message = fmt::format("Cancel error: {}", failure_text(result.error()));
        return;
    }
    app.status_message = fmt::format("Cancelling {}", *id);
}

void close_selected_position(App& app) {
    if (!app.broker_handle) {
        app.status_message = "Not connected";
        return;
    }
    const Position* selected = selected_position(app);
    if (!selected) {
        app.status_message = "No position selected — use ↑↓ to select";
        return;
    }
    const Position position = *selected;
    const std::optional<std::string> symbol = position_symbol(position);
    if (!symbol || symbol->empty()) {
        app.status_message = "No symbol for position";
        return;
    }
    const std::string code = position_code_of(position);
    const std::string sym = *symbol;
    if (refuse_send(app, app.status_message)) return;
    BrokerHandle broker = *app.broker_handle;
    auto result = broker->close_position(code, sym);
    if (!result) {
        app.status_message = fmt::format("Close error: {}", failure_text(result.error()));
        return;
    }
    app.status_message = fmt::format("Closing {}", sym);
}

}  // namespace

void reset_order_form(OrderEntryForm& form) { form = OrderEntryForm{}; }

void open_order_entry(App& app, OrderSide side) {
    if (!app.broker_handle) {
        app.status_message = "Not connected — press c to connect";
        return;
    }
    std::optional<std::string> symbol = selected_symbol(app);
    if (!symbol || symbol->empty()) symbol = app.active_symbol;
    const std::string text = symbol.value_or("");

    reset_order_form(app.order_form);
    app.order_form.side = side;
    if (!text.empty()) {
        app.order_form.symbol = text;
        app.order_form.focused = OrderField::Quantity;
        prefill_price(app);
        BrokerHandle broker = *app.broker_handle;
        (void)broker->subscribe_quotes({text});
    }
    app.mode = AppMode::OrderEntry;
}

void disconnect_broker(App& app) {
    write_debug_line("disconnecting");
    release_connection(app);
    app.connect_rx.reset();
    app.connecting = false;
    app.connected_broker_name.clear();
    app.broker_state = BrokerState::make();
    forget_order_rows(app);
    app.positions_table = TableState{};
    app.selected_position_id.reset();
    reset_order_form(app.order_form);
    app.active_symbol.reset();
    app.mode = AppMode::Normal;
    app.status_message = "Disconnected";
}

bool handle_normal_key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) {
    using ui::Key;
    if (code.key == Key::Up || code.is_char(U'k')) {
        move_selection(app, false);
        return false;
    }
    if (code.key == Key::Down || code.is_char(U'j')) {
        move_selection(app, true);
        return false;
    }
    if (code.key == Key::Tab) {
        switch_focus(app);
        return false;
    }
    if (code.key == Key::Esc) {
        open_configuration(app);
        return false;
    }
    if (code.is_char()) {
        switch (code.ch) {
            case U'a':
                open_switch_account(app);
                return false;
            case U'b':
                open_order_entry(app, OrderSide::Buy);
                return false;
            case U's':
                open_order_entry(app, OrderSide::Sell);
                return false;
            case U'c':
                connect(app);
                return false;
            case U'd':
                if (app.broker_handle || app.connecting) {
                    disconnect_broker(app);
                } else {
                    app.status_message = "Not connected";
                }
                return false;
            case U'q':
                return true;
            case U'r':
                refresh(app);
                return false;
            case U'x':
                if (app.focus == Focus::Orders) {
                    cancel_selected_order(app);
                } else {
                    close_selected_position(app);
                }
                return false;
            default:
                break;
        }
    }
    if (app.broker_handle) handle_hotkey(app, code, modifiers);
    return false;
}

}  // namespace vossmark::tui
