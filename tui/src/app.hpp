#pragma once
// App: everything the terminal shows and edits — the broker connection and
// what it shows (the session), the dialogs' forms, the status line, the
// active symbol and the running configuration — and what it starts and waits
// for: its connectors, order-logger starter and credential store, and the
// order loggers it started. Only the main thread touches it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "forms.hpp"
#include "order_log.hpp"
#include "services.hpp"
#include "session.hpp"
#include "settings/config.hpp"

namespace vossmark::tui {

// Which dialog is open, and so takes the keys (dialogs looks it up); written
// only by the dialogs' opening and close_dialog (dialog).
enum class AppMode : std::uint8_t {
    Normal = 0,  // no dialog open
    OrderEntry = 1,
    SwitchAccount = 2,
    Configuration = 3,
};

// Which table the selection keys move in.
enum class Focus : std::uint8_t {
    Positions = 0,
    Orders = 1,
};

class RequestRunner;

struct App {
    AppServices services;
    Config running_config;
    // The broker connection: the connect under way, the state and rows on
    // screen, the live link (session.hpp says what resets which part).
    Session session;
    // The order dialog's form and message, changed only by its owner
    // (order_dialog).
    OrderEntryForm order_form;
    ConfigForm config_form;
    std::string status_message;
    // The symbol the quote line and the hotkeys act on: the selected row's,
    // kept when the connection is lost (a new connection subscribes its
    // quotes again), forgotten by a disconnect.
    std::optional<std::string> active_symbol;
    // The order logger of the connection, and every logger started: quitting
    // stops the one in use and waits, bounded, for all of them.
    OrderLoggerHandle order_logger;
    // What the order log was given, by account and order key, across
    // connections (each connection's own part: Session::order_log_keys).
    OrderLogChanges order_log_changes;
    // While the order log records nothing: the failure that stopped it, since
    // when and why (the header's ORDER LOG OFF, and one line at quit). Cleared
    // when a logger records again.
    std::optional<OrderLogFailure> order_log_off;
    std::uint64_t input_wait_ms = 100;
    std::size_t account_index = 0;  // the row highlighted in Switch Account
    Focus focus = Focus::Positions;
    AppMode mode = AppMode::Normal;
    // Set by each frame (draw): the window is too small to show the focused
    // table's selected row, the quote line and the status line. The keys that
    // act on a row or send anything then do nothing.
    bool screen_too_small = false;
    // The request runner of the step the screen loop runs (installed while
    // it brings the App up to date and while it hands over one input event):
    // it draws a frame before a request blocks the screen (run_request,
    // request_runner) and has the input typed until the step ends handled
    // as the request says. None: nothing is drawn and nothing dropped.
    RequestRunner* request_runner = nullptr;
    // The note on the input dropped last ("2 keys pressed while sending were
    // ignored"), which the next note replaces where it still stands on the
    // status line and in the order dialog's message.
    std::string dropped_input_note;
};

// Whether the status line says `words`: alone, or after the note on the
// input dropped while they were under way ("1 key pressed while sending was
// ignored — Cancelling 501"), which the screen loop puts first.
inline bool status_says(const App& app, const std::string& words) {
    const std::string& note = app.dropped_input_note;
    return app.status_message == words || (!note.empty() && app.status_message == note + " — " + words);
}

// The status line's `words` (as status_says finds them) replaced by `text`,
// the note before them kept.
inline void replace_status_words(App& app, const std::string& words, std::string text) {
    if (app.status_message == words) app.status_message = std::move(text);
    else if (status_says(app, words)) app.status_message = app.dropped_input_note + " — " + text;
}

}  // namespace vossmark::tui
