#include "screen_loop.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "actions.hpp"
#include "connection.hpp"
#include "debug_log.hpp"
#include "diagnostics/diag.hpp"
#include "dialogs.hpp"
#include "draw.hpp"
#include "keys.hpp"
#include "model/records.hpp"
#include "order_dialog.hpp"
#include "orders_view.hpp"
#include "outcome_words.hpp"
#include "placed_orders.hpp"
#include "quote_subscription.hpp"
#include "request_runner.hpp"
#include "screen_text.hpp"
#include "selection.hpp"
#include "session.hpp"
#include "switch_dialog.hpp"
#include "ui/curses_backend.hpp"

namespace vossmark::tui {

namespace {

void keep_table_in_range(TableState& table, std::size_t count) {
    if (count == 0) {
        table.selected.reset();
        table.offset = 0;
        return;
    }
    if (table.selected && *table.selected >= count) table.selected = count - 1;
}

// The input wait of one iteration for the configured milliseconds.
std::uint64_t input_wait_for(std::uint64_t configured_ms) { return std::min(configured_ms, kMaxInputWaitMs); }

// Holds diagnostic lines while the screen is taken over; writes them out when
// released (after the console has been restored, by declaration order).
class DiagHold {
public:
    DiagHold() : active_(::isatty(STDERR_FILENO) == 1) {
        if (active_) diag_hold(true);
    }
    ~DiagHold() { release(); }
    DiagHold(const DiagHold&) = delete;
    DiagHold& operator=(const DiagHold&) = delete;
    void release() {
        if (active_) diag_hold(false);
        active_ = false;
    }

private:
    bool active_;
};

// The broker's word that its session is over, read after each key and once
// per frame: the header says so from then on, and the status line leads with
// what to do, before what the step that found it said (a send's outcome, a
// refresh's failure), which stays, unless that says what to do already (an
// order its pre-check stopped); a status left from before is replaced.
void update_session_expiry(App& app, const std::string& status_before) {
    if (!app.session.link || app.session.link->session_expired) return;
    Link& link = *app.session.link;
    if (!broker_view(link).session_expired()) return;
    link.session_expired = true;
    static constexpr std::string_view kWhatToDo = "press c to log in again";
    const std::string expired = fmt::format("Session expired \u2014 {}", kWhatToDo);
    write_debug_line(expired);
    if (app.status_message == status_before) app.status_message = expired;
    else if (app.status_message.find(kWhatToDo) == std::string::npos)
        app.status_message = fmt::format("{} \u2014 {}", expired, app.status_message);
}

// The status line's note on the input dropped after a request, naming it
// by what ran ("while sending", "while subscribing to AAPL quotes").
std::string ignored_input_text(std::size_t count, const std::string& during) {
    if (count == 1) return fmt::format("1 key pressed {} was ignored", during);
    return fmt::format("{} keys pressed {} were ignored", count, during);
}

// The text without the note said before at its start ("{note} — {text}"),
// so that a new note takes its place instead of piling up before it.
std::string without_leading_note(const std::string& text, const std::string& note) {
    if (note.empty()) return text;
    if (text == note) return {};
    const std::string head = note + " — ";
    return text.rfind(head, 0) == 0 ? text.substr(head.size()) : text;
}

}  // namespace

void drain_events(App& app) {
    if (!app.session.link) return;
    std::vector<BrokerEvent> events;
    RecvStatus status = RecvStatus::Message;
    while (status == RecvStatus::Message) {
        auto received = app.session.link->events.try_recv();
        status = received.status;
        if (status == RecvStatus::Message) events.push_back(std::move(*received.value));
    }
    for (BrokerEvent& event : events) {
        // Events that can change the state's order list: ORDERS replaces it,
        // ACCOUNTS and ACCOUNT_SWITCHED may empty it or fill it from what was
        // held for the account, ORDER_REJECTION writes reasons into it.
        const bool touches_orders = std::holds_alternative<OrdersEvent>(event) ||
                                    std::holds_alternative<AccountsEvent>(event) ||
                                    std::holds_alternative<AccountSwitchedEvent>(event) ||
                                    std::holds_alternative<OrderRejectionEvent>(event);
        // The words said of an order follow its row: once the event is merged.
        std::optional<std::vector<OrderToFollow>> to_follow;
        if (auto* orders = std::get_if<OrdersEvent>(&event)) {
            log_order_changes(app, orders->account_id, orders->orders);
            to_follow = report_order_updates(app, orders->orders);
        } else if (const auto* rejection = std::get_if<OrderRejectionEvent>(&event)) {
            report_order_rejection(app, *rejection);
        }
        BrokerState& state = app.session.broker_state;
        const std::optional<std::string> account_before = state.current_account_id();
        diag_lines(state.apply(std::move(event), debug_enabled()));
        // Another account on screen (a switch, or the server moving the
        // session): the rows of the account before are not this account's.
        if (state.current_account_id() != account_before) app.session.view = AccountView{};
        // An ORDERS event replaces the state's order list (IBKR sends one order
        // per event), so the rows are merged after each one: a burst of several
        // within one frame must not lose all but the last order from the table.
        if (touches_orders) merge_state_orders(app.session);
        if (to_follow) follow_order_rows(app, *to_follow);
    }
    // The words of a switch, cancel or close give way to what the broker
    // reported of it (or, past their wait, to what it still shows).
    follow_awaited_outcome(app);
    // Every sender is gone: the back end's event threads ended with their
    // connection. What they sent before is applied above.
    if (status == RecvStatus::Disconnected) connection_lost(app);
}

void take_order_log_notices(App& app) {
    while (auto notice = app.order_logger.threads.take_notice()) {
        auto* failure = std::get_if<OrderLogFailure>(&*notice);
        if (failure == nullptr) {  // recording (again)
            app.order_log_off.reset();
            continue;
        }
        const std::string text = fmt::format("{} — orders are not being recorded", one_line(failure->reason));
        app.status_message = "Order log: " + text;
        write_debug_line("order log: " + text);
        if (!app.order_log_off) app.order_log_off = std::move(*failure);  // since the first failure
    }
}

void keep_selections_in_range(App& app) {
    keep_selections_on_rows(app);
    AccountView& view = app.session.view;
    keep_table_in_range(view.positions_table, app.session.broker_state.positions.size());
    keep_table_in_range(view.orders_table, view.orders_seen.size());
    keep_switch_highlight_in_range(app);
}

void update_active_symbol(App& app) {
    // A highlighted row without a symbol leaves none active: the keys that
    // trade the active symbol would otherwise trade the row before.
    if (highlighted_row_without_symbol(app)) {
        if (!app.active_symbol) return;
        write_debug_line("active symbol → none");
        app.active_symbol.reset();
        return;
    }
    std::optional<std::string> candidate = selected_symbol(app);
    if (!candidate || candidate == app.active_symbol) return;
    write_debug_line(fmt::format("active symbol → {}", *candidate));
    // The quote line names the symbol while its subscription is under way.
    app.active_symbol = std::move(candidate);
    if (auto failed = shown_quote_subscription_failure(app, *app.active_symbol))
        app.status_message = std::move(*failed);
}

void update_link_warning(App& app) {
    if (!app.session.link) return;
    Link& link = *app.session.link;
    std::string warning = broker_view(link).link_warning();
    if (warning == link.warning) return;
    if (!warning.empty()) {
        app.status_message = warning;
        write_debug_line(fmt::format("link warning: {}", warning));
    } else {
        app.status_message = fmt::format("{} — resolved", link.warning);
        write_debug_line(fmt::format("link warning resolved: {}", link.warning));
    }
    link.warning = std::move(warning);
}

void update_before_drawing(App& app) {
    const std::string status_before = app.status_message;
    take_connect_outcome(app);
    drain_events(app);
    take_order_log_notices(app);
    update_link_warning(app);
    keep_selections_in_range(app);
    update_active_symbol(app);
    update_session_expiry(app, status_before);
}

bool dispatch_key(App& app, const ui::KeyEvent& key) {
    if (is_interrupt_key(key.code, key.modifiers)) return true;
    const std::string status_before = app.status_message;
    bool quit = false;
    if (app.mode == AppMode::Normal) quit = handle_normal_key(app, key.code, key.modifiers);
    else handle_dialog_key(app, key.code, key.modifiers);
    update_session_expiry(app, status_before);
    return quit;
}

namespace {

using RenderFn = std::function<void(ui::Buffer&, ui::Rect)>;

// Whether a key press or paste, handled on the screen as it stands, only
// moves a highlight (↑ ↓ j k) or types into a field of the dialog drawn:
// it may wait out a quote subscription and be applied after it.
bool waits_out_subscription(const App& app, const ui::Event& event) {
    if (std::holds_alternative<ui::PasteEvent>(event)) return paste_edits_open_dialog(app);
    const auto* key = std::get_if<ui::KeyEvent>(&event);
    if (key == nullptr) return true;  // a resize, a terminate request: kept anyway
    if (app.mode == AppMode::Normal) return moves_highlight(key->code, key->modifiers);
    return only_edits_open_dialog(app, key->code, key->modifiers);
}

// The request runner of one step, drawing through the terminal it holds.
// Keys typed while a request blocked the screen were typed at a screen that
// could not answer them. During a send, a refresh or a switch every one is
// dropped. During a quote subscription those that only move a highlight or
// type into the dialog drawn are kept and applied after it, each drawn
// before the next, up to the first that does more (Enter, x, a hotkey, b,
// Tab, Esc …): that one and every one after it are dropped, as they were
// typed expecting it; and nothing is kept while input kept before is still to
// be handled that does more, as the screen these keys reach is not yet
// known. What was typed before the first request of the step stays; once a
// request other than a quote subscription ran, its rule holds for all the
// step's input. The status line says how many were dropped first, where a
// long outcome after it cannot cut the note off (the order dialog's message,
// which wraps, says it after the outcome while the dialog is open), in place
// of an earlier note. A resize or a terminate request is kept, and so is
// Ctrl+C: the step then quits as soon as it has ended.
class ScreenRequestRunner final : public RequestRunner {
public:
    ScreenRequestRunner(ui::Terminal& terminal, const RenderFn& render) : terminal_(terminal), render_(render) {}

    void before_request(const BlockingRequest& request) override {
        if (console_error_) return;
        if (!ran_) {
            if (auto kept = terminal_.keep_pending_input(); !kept) {
                console_error_ = std::move(kept.error());
                return;
            }
        }
        if (!ran_ || ran_->kind == RequestKind::QuoteSubscription) ran_ = request;
        if (auto shown = terminal_.draw(render_); !shown) console_error_ = std::move(shown.error());
    }

    // After the step: the input typed since its first request handled by the
    // rule above. True when the step or a Ctrl+C typed meanwhile asks to quit.
    ui::IoResult<bool> after_step(App& app, bool quit) {
        if (console_error_) return unexpected(std::move(*console_error_));
        if (!ran_) return quit;
        auto interrupted = drop_input_typed_during_request(app);
        if (!interrupted) return unexpected(std::move(interrupted.error()));
        return quit || *interrupted;
    }

private:
    ui::IoResult<bool> drop_input_typed_during_request(App& app) {
        const BlockingRequest& request = *ran_;
        bool interrupt = false;
        bool keeping = request.kind == RequestKind::QuoteSubscription &&
                       std::all_of(terminal_.kept_input().begin(), terminal_.kept_input().end(),
                                   [&](const ui::Event& event) { return waits_out_subscription(app, event); });
        auto dropped = terminal_.drop_pending_input([&](const ui::Event& event) {
            const auto* key = std::get_if<ui::KeyEvent>(&event);
            if (key != nullptr && is_interrupt_key(key->code, key->modifiers)) {
                interrupt = true;
                return true;
            }
            keeping = keeping && waits_out_subscription(app, event);
            return keeping;
        });
        if (!dropped) return unexpected(std::move(dropped.error()));
        if (const std::size_t count = dropped->keys + dropped->pastes; count > 0) {
            const std::string note = ignored_input_text(count, during_text(request));
            const std::string status = without_leading_note(app.status_message, app.dropped_input_note);
            app.status_message = status.empty() ? note : fmt::format("{} — {}", note, status);
            note_in_order_dialog(app, note, app.dropped_input_note);
            app.dropped_input_note = note;
        }
        return interrupt;
    }

    ui::Terminal& terminal_;
    const RenderFn& render_;
    std::optional<BlockingRequest> ran_;
    std::optional<std::string> console_error_;
};

// Runs one step of the App in which a request may block the screen: the
// updates before a frame (a quote subscription) or the handling of one input
// event, with the step's request runner installed (App::request_runner)
// until the step's input is handled.
// True when the step or a Ctrl+C typed meanwhile asks to quit.
ui::IoResult<bool> run_blocking_step(App& app, ui::Terminal& terminal, const RenderFn& render,
                                     const std::function<bool()>& step) {
    ScreenRequestRunner runner(terminal, render);
    struct Installed {
        App& app;
        ~Installed() { app.request_runner = nullptr; }
    } installed{app};
    app.request_runner = &runner;
    const bool quit = step();
    return runner.after_step(app, quit);
}

// Hands one input event to the App: key presses and pastes are dispatched, a
// resize only ended the wait early. True when the user asked to quit.
ui::IoResult<bool> hand_over_input(App& app, ui::Terminal& terminal, const RenderFn& render, const ui::Event& event) {
    return run_blocking_step(app, terminal, render, [&] {
        if (const auto* key = std::get_if<ui::KeyEvent>(&event)) return dispatch_key(app, *key);
        if (const auto* paste = std::get_if<ui::PasteEvent>(&event)) handle_paste(app, paste->text);
        return false;
    });
}

}  // namespace

ui::IoResult<bool> run_iteration(App& app, ui::Terminal& terminal, const DrawFn& draw_frame) {
    const RenderFn render = [&](ui::Buffer& buf, ui::Rect area) {
        if (draw_frame) draw_frame(buf, area, app);
    };
    auto updated = run_blocking_step(app, terminal, render, [&] {
        update_before_drawing(app);
        return false;
    });
    if (!updated) return unexpected(std::move(updated.error()));
    if (*updated) return true;  // Ctrl+C typed while a quote subscription ran

    auto drawn = terminal.draw(render);
    if (!drawn) return unexpected(std::move(drawn.error()));

    auto event = terminal.wait_event(input_wait_for(app.input_wait_ms));
    if (!event) return unexpected(std::move(event.error()));
    if (!*event) return false;
    // A terminate signal quits the normal way, whatever dialog is open.
    if (std::holds_alternative<ui::TerminateEvent>(**event)) return true;
    return hand_over_input(app, terminal, render, **event);
}

ui::IoResult<void> run_loop(App& app, ui::Terminal& terminal, const DrawFn& draw_frame) {
    while (true) {
        auto quit = run_iteration(app, terminal, draw_frame);
        if (!quit) return unexpected(std::move(quit.error()));
        if (*quit) break;
    }
    disconnect_broker(app);
    app.order_logger.finish();  // what the order log was given is written before leaving (bounded)
    take_order_log_notices(app);
    if (app.order_log_off) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
            app.order_log_off->at.time_since_epoch());
        diag("[orders] orders not recorded since {}: {}", format_epoch_ms(since.count()), app.order_log_off->reason);
    }
    return {};
}

ui::IoResult<void> run(App& app) {
    DiagHold hold;  // released after the backend below has restored the console
    auto backend = ui::CursesBackend::enter();
    if (!backend) return unexpected(std::move(backend.error()));
    ui::CursesBackend& console = **backend;

    auto terminal = ui::Terminal::create(console);
    if (!terminal) return unexpected(std::move(terminal.error()));
    if (auto cleared = terminal->clear(); !cleared) return unexpected(std::move(cleared.error()));

    auto looped = run_loop(app, *terminal, [](ui::Buffer& buf, ui::Rect area, App& a) { draw(buf, area, a); });
    // Every path gives the console back (the backend's destructor would too).
    auto left = console.leave();
    hold.release();
    if (!looped) return looped;
    if (!left) return unexpected(std::move(left.error()));
    return {};
}

}  // namespace vossmark::tui
