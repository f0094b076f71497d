#pragma once
// The screen loop of the main thread. Each iteration brings the App up to
// date (update_before_drawing: a finished connect, the pending broker events,
// the selections and the active symbol), draws one frame, waits for one input
// event and hands it to the open dialog's handler.

#include <cstdint>
#include <functional>

#include "app.hpp"
#include "ui/buffer.hpp"
#include "ui/keys.hpp"
#include "ui/terminal.hpp"

namespace vossmark::tui {

// The longest input wait of one iteration. A longer tui.refresh_ms would only
// delay a redraw that nothing else triggers, and an unbounded value overflows
// the deadline arithmetic of the wait (which then returns at once, spinning).
inline constexpr std::uint64_t kMaxInputWaitMs = 60'000;

// Renders one frame from the App (the real one is `draw`).
using DrawFn = std::function<void(ui::Buffer&, ui::Rect, App&)>;

// Applies every pending broker event of the session's link, each ORDERS
// forwarded to the order log before it is applied; an event stream whose
// senders are all gone is a lost connection (connection_lost), noticed after
// the events it still held.
void drain_events(App& app);

// What the App's order loggers reported since the last frame: each failure
// to record becomes the status line ("Order log: {reason} — orders are not
// being recorded") and a debug-log line, and the first one the lasting
// App::order_log_off; a logger that records again clears it.
void take_order_log_notices(App& app);

// Keeps each table's selection on what it holds on to and inside its list,
// and account_index inside the account list.
void keep_selections_in_range(App& app);

// The selected row's symbol becomes the active symbol, its quotes subscribed
// while a link is held as a request that blocks the screen
// (shown_quote_subscription_failure: "Subscribing to AAPL quotes …"). A
// selected row without a symbol leaves no symbol active; with no row
// selected, the active symbol stays.
void update_active_symbol(App& app);

// The link's warning, read once per frame: the status line says when it
// appears ("TWS not answering") and when it clears ("TWS not answering —
// resolved"); the header shows it next to CONNECTED.
void update_link_warning(App& app);

// Everything an iteration does before drawing, in this order: the connect
// outcome is taken first (take_connect_outcome), so that the events of a new
// link follow the state its connect brought; then the events are applied
// (drain_events), the order loggers' notices and the link warning read; the
// selections are kept on their rows only after the rows changed
// (keep_selections_in_range), and the active symbol is read off the selection
// they leave (update_active_symbol). Last, whether the broker's session is
// over is read (as after each key, dispatch_key).
void update_before_drawing(App& app);

// Hands one key press to the handler of the open dialog (normal mode:
// handle_normal_key). True when the user asked to quit: q in the main
// screen, Ctrl+C anywhere. Afterwards, as once per frame, the broker's word
// that its session is over is read (the header's SESSION EXPIRED; "Session
// expired — press c to log in again" leads the status line).
bool dispatch_key(App& app, const ui::KeyEvent& key);

// One iteration on the given terminal: update_before_drawing, one frame
// drawn, then at most input_wait_ms waiting for one input event, which is
// handed over. Returns true when the user asked to quit (the quit sequence
// is the caller's), or the console's input/output error. While the App is
// brought up to date and while the input event is handled,
// the step's request runner (App::request_runner) draws a frame before a
// request blocks the screen (run_request); the keys and pastes that arrived from then until that
// step ended are dropped, and the status line says how many first ("2 keys
// pressed while sending were ignored — …"), in place of the note before.
// During a quote subscription only, those that only move a highlight (↑ ↓ j
// k) or type into a field of the dialog drawn are kept and handed over in
// the next iterations, each drawn before the next, up to the first that
// does more ("… while subscribing to AAPL quotes"). A Ctrl+C among them is
// kept: the iteration then returns true as soon as the request has ended.
ui::IoResult<bool> run_iteration(App& app, ui::Terminal& terminal, const DrawFn& draw_frame);

// Iterations until quit, then disconnect_broker and the bounded wait for the
// App's order loggers (App::order_logger); when the order log is not
// recording then, one diagnostic line says since when and why ("[orders]
// orders not recorded since 2024-06-03T14:02:13Z: disk I/O error"). The
// terminal's set-up and release are the caller's.
ui::IoResult<void> run_loop(App& app, ui::Terminal& terminal, const DrawFn& draw_frame);

// The whole screen loop on the console: raw mode and the alternate screen,
// the loop, the disconnect, and the console given back on every path.
// Diagnostic lines are held while the screen is taken over (when standard
// error is a terminal) and written out once the console is restored.
ui::IoResult<void> run(App& app);

}  // namespace vossmark::tui
