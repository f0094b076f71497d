#pragma once
// App: everything the terminal shows and edits — the broker connection, the
// state on screen, the selections, the dialogs' forms, the status line and the
// running configuration — and what it starts and waits for: its connectors,
// order-logger starter and credential store, and the order loggers it
// started. Only the main thread touches it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "broker.hpp"
#include "channel.hpp"
#include "config.hpp"
#include "events.hpp"
#include "forms.hpp"
#include "order_log.hpp"
#include "orders_view.hpp"
#include "records.hpp"
#include "services.hpp"
#include "state.hpp"
#include "ui/widgets.hpp"

namespace vossmark::tui {

// Which handler receives keys.
enum class AppMode : std::uint8_t {
    Normal = 0,         // no dialog open
    OrderEntry = 1,
    SwitchAccount = 2,
    Configuration = 3,
};

// Which table the selection keys move in.
enum class Focus : std::uint8_t {
    Positions = 0,
    Orders = 1,
};

// Selected row (optional index) and scroll offset of one table.
using TableState = ui::TableState;

struct App {
    AppServices services;
    Config running_config;
    std::optional<BrokerHandle> broker_handle;
    std::string connected_broker_name;
    std::optional<Receiver<BrokerEvent>> event_rx;
    std::optional<Receiver<ConnectResult>> connect_rx;
    BrokerState broker_state = BrokerState::make();
    OrderEntryForm order_form;
    std::string status_message;
    OrdersSeen orders_seen;  // by order key
    OrderRows order_rows;    // orders_seen's rows as last built (order_rows())
    std::optional<std::string> active_symbol;
    ConfigForm config_form;
    // The order logger of the connection, and every logger started: quitting
    // stops the one in use and waits, bounded, for all of them.
    OrderLoggerHandle order_logger;
    OrderLogChanges order_log_changes;  // what the order log was given, by account and order key
    std::set<std::string> placed_order_ids;   // orders placed from this terminal, by the id the broker gave
    bool order_placed_here = false;           // an order was placed from this terminal on this connection
    // Orders placed here said rejected before the broker gave the reason
    // (TWS may report an order Inactive before the notice that says why).
    std::set<std::string> rejected_without_reason;

    TableState positions_table;  // indexes broker_state.positions
    TableState orders_table;     // indexes order_rows(app).newest_first
    // What the selections hold on to when rows come, go or move: the selected
    // order's key and the selected position's id (position_id). The row
    // numbers above follow them each frame.
    std::optional<std::string> selected_order_key;
    std::optional<std::string> selected_position_id;
    // The orders_seen revision the orders selection was last placed for.
    std::optional<std::uint64_t> order_selection_revision;
    std::uint64_t input_wait_ms = 100;
    std::size_t account_index = 0;
    // The back end of the last connect attempt (its configuration copy's
    // broker type), which names what ended when the connection is lost.
    BrokerType connection_broker_type = BrokerType::Dxtrade;
    // The held broker's link warning as the last frame read it ("TWS not
    // answering"); empty while it answers or when no broker is held.
    std::string link_warning;
    bool connecting = false;
    Focus focus = Focus::Positions;
    AppMode mode = AppMode::Normal;
    // Set by the screen loop while it hands over one input event: draws a
    // frame at once, before a request blocks the screen (show_progress), and
    // has the input typed until the request returns dropped afterwards.
    // Empty: nothing is drawn and nothing dropped.
    std::function<void()> draw_before_request;
};

// Just before a request that blocks the screen (an order, cancel, close,
// account switch or refresh): the status line, and the order dialog's message
// while it is open, say what is under way, and the screen shows it at once,
// so that a frozen screen says why. Keys pressed until the request returns
// are dropped.
inline void show_progress(App& app, std::string text) {
    if (app.mode == AppMode::OrderEntry) app.order_form.message = text;
    app.status_message = std::move(text);
    if (app.draw_before_request) app.draw_before_request();
}

}  // namespace vossmark::tui
