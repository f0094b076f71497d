/*
 * Builds the push-channel handshake from a base URL, opens the connection and runs a timed
 * synchronisation that feeds every decoded message into a fresh BrokerState, then returns the
 * still-open WsConn. start_event_stream later moves that connection and the WsConn's FrameStream
 * into start_ws_reader, so a push message split across the handover is continued by the reader
 * thread. Both readers parse with debug notes when debug_enabled(), write each frame's notes
 * before handling its messages, and turn every message into events through events_written. Once
 * started, the WsConn holds no connection: read and send_text return "not connected" and close
 * does nothing.
 */
#include "dxtrade/push.hpp"

#include <thread>
#include <variant>
#include <vector>

#include "diagnostics/diag.hpp"
#include "dxtrade/frame.hpp"
#include "dxtrade/push_events.hpp"
#include "text/text.hpp"

namespace vossmark::dxtrade {
namespace {

using Clock = std::chrono::steady_clock;

// True as soon as one decoded message of the frame is ACCOUNTS; connect_ws uses it to switch to
// the shorter settle window.
bool frame_has_accounts(const ParsedFrame& frame) {
    for (const auto& m : frame.messages) {
        if (m.is<WsMessage::Accounts>()) return true;
    }
    return false;
}

}  // namespace

std::string ws_base_url(std::string_view base) {
    return replace_all(replace_all(std::string(base), "https://", "wss://"), "http://", "ws://");
}

std::string push_channel_url(std::string_view base) {
    return ws_base_url(base) +
           "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
           "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
           "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new"
           "&guest-mode=false";
}

std::string ws_host_text(std::string_view base) {
    std::string_view host = base;
    auto sep = base.find("://");
    if (sep != std::string_view::npos) {
        host = base.substr(sep + 3);
        auto next = host.find("://");
        if (next != std::string_view::npos) host = host.substr(0, next);
    }
    auto slash = host.find('/');
    if (slash != std::string_view::npos) host = host.substr(0, slash);
    return std::string(host);
}

WsHandshake push_handshake(const std::string& base, const std::string& cookie) {
    WsHandshake handshake;
    handshake.url = push_channel_url(base);
    handshake.host = ws_host_text(base);
    handshake.cookie = cookie;
    // The Origin header is the base text exactly as given, path included, not the wss form.
    handshake.origin = base;
    return handshake;
}

WsConn::WsConn(WsConnectionPtr connection, std::chrono::milliseconds reader_timeout, FrameStream frames)
    : connection_(std::move(connection)), reader_timeout_(reader_timeout), frames_(std::move(frames)) {}

// The connection and the frames are moved out here, so started() turns true and a second call gets
// the websocket error; a thread that cannot be created is reported by std::thread as
// std::system_error and becomes an io error.
BrokerResult<EventStream> WsConn::start_event_stream() {
    if (!connection_) return unexpected(BrokerError::websocket("the push channel has already been started"));
    try {
        return start_ws_reader(std::move(connection_), reader_timeout_, std::move(frames_));
    } catch (const std::system_error& e) {
        return unexpected(BrokerError::io(std::string("cannot start the push-channel reader: ") + e.what()));
    }
}

WsMessageIn WsConn::read() {
    if (!connection_) return {WsMessageIn::Kind::Error, {}, "not connected"};
    WsMessageIn msg = connection_->read();
    // Only the first error is kept, so failure() names what ended the channel; a Close is never
    // recorded.
    if (msg.kind == WsMessageIn::Kind::Error && !failure_) failure_ = msg.error;
    return msg;
}

Result<void, std::string> WsConn::send_text(std::string_view text) {
    if (!connection_) return unexpected(std::string("not connected"));
    return connection_->send_text(text);
}

void WsConn::close() {
    if (connection_) connection_->close();
}

void write_frame_notes(const std::vector<FrameNote>& notes) {
    for (const FrameNote& note : notes) {
        // Frames parsed with debug notes off hold no debug-only lines, so this test matters only
        // when debugging was on at parse time.
        if (!note.debug_only || debug_enabled()) diag_line(note.line);
    }
}

void set_ws_read_timeout(WsConnection& connection, std::chrono::milliseconds timeout) {
    connection.set_read_timeout(timeout);
}

void set_ws_read_timeout(WsConn& connection, std::chrono::milliseconds timeout) {
    // After start_event_stream connection_ is null and connection() would dereference it, so the
    // call is skipped; the reader thread sets its own timeout.
    if (!connection.started()) connection.connection().set_read_timeout(timeout);
}

std::vector<BrokerEvent> events_written(WsMessage message) {
    std::vector<FrameNote> notes;
    // Notes are collected during conversion and written before the caller applies or sends any of
    // the events.
    std::vector<BrokerEvent> events = ws_message_to_events(std::move(message), NoteSink{notes, debug_enabled()});
    write_frame_notes(notes);
    return events;
}

void apply_ws_message(BrokerState& state, WsMessage message, std::vector<OrdersEvent>* orders_seen) {
    for (auto& event : events_written(std::move(message))) {
        if (orders_seen) {
            // The ORDERS event is copied before state.apply consumes it, because the state keeps
            // only the latest list.
            if (const auto* orders = std::get_if<OrdersEvent>(&event)) orders_seen->push_back(*orders);
        }
        diag_lines(state.apply(std::move(event), debug_enabled()));
    }
}

BrokerResult<WsConnectResult> connect_ws(const std::string& base, const std::string& cookie) {
    return connect_ws(base, cookie, PushOptions{});
}

BrokerResult<WsConnectResult> connect_ws(const std::string& base, const std::string& cookie,
                                         const PushOptions& options) {
    // This is the only step that can make connect_ws fail; everything after it ends in a result.
    auto connected = ws_connect(push_handshake(base, cookie), options.client);
    if (!connected) return unexpected(BrokerError::websocket(connected.error()));
    auto conn = std::make_unique<WsConn>(std::move(*connected), options.reader_timeout,
                                         FrameStream(kMaxPushMessage, options.max_hold));

    BrokerState state = BrokerState::make();
    // The window is tested only before a read: with the defaults, a read begun at 11.9 s may block
    // until about 26.9 s (15 s timeout).
    set_ws_read_timeout(*conn, options.sync_read_timeout);
    std::string tracking_id;
    std::vector<OrdersEvent> orders_seen;

    auto start = Clock::now();
    auto window_end = start + options.main_window;
    bool settling = false;
    // The time test comes before each read; a read in progress is never cut short.
    while (Clock::now() <= window_end) {
        WsMessageIn msg = conn->read();
        // A timeout goes back to the window test, so an idle channel ends the loop once the window
        // has passed.
        if (msg.kind == WsMessageIn::Kind::Timeout) continue;
        // An error is kept in conn->failure(); the synchronisation stops but connect_ws still
        // succeeds.
        if (msg.kind == WsMessageIn::Kind::Error || msg.kind == WsMessageIn::Kind::Close) break;
        if (msg.kind != WsMessageIn::Kind::Text) continue;
        ParsedFrame frame = conn->parse_frame(msg.data, debug_enabled());
        write_frame_notes(frame.notes);
        // Before settling, each frame's tracking id replaces the last; after it, one is taken only
        // while none is held, keeping the id seen up to ACCOUNTS.
        if (frame.tracking_id && (!settling || tracking_id.empty())) tracking_id = *frame.tracking_id;
        // Taken before the loop below moves the messages out of the frame.
        bool accounts = frame_has_accounts(frame);
        for (auto& m : frame.messages) apply_ws_message(state, std::move(m), &orders_seen);
        // The window is reset once, from after this frame is applied: ACCOUNTS at 2 s ends reading
        // near 5 s; ACCOUNTS at 11 s extends it to about 14 s, past the main window.
        if (!settling && accounts) {
            settling = true;
            window_end = Clock::now() + options.settle_window;
        }
    }

    // Set however the loop ended, including after a read error; callers check the connection's
    // failure().
    state.status = "Connected";
    WsConnectResult result;
    result.state = std::move(state);
    result.tracking_id = std::move(tracking_id);
    result.connection = std::move(conn);
    result.orders = std::move(orders_seen);
    return result;
}

EventStream start_ws_reader(WsConnectionPtr connection, std::chrono::milliseconds reader_timeout, FrameStream frames) {
    // With the default 5000 ms, an idle channel produces one HEARTBEAT about every 5 s.
    connection->set_read_timeout(reader_timeout);
    auto [tx, rx] = make_channel<BrokerEvent>();
    // The thread takes ownership of the connection, the sending end and the frames; the
    // EventStream keeps the thread and the receiving end.
    std::thread thread(ws_reader_thread, std::move(connection), std::move(tx), std::move(frames));
    return EventStream{std::move(rx), std::move(thread)};
}

void ws_reader_thread(WsConnectionPtr connection, Sender<BrokerEvent> events, FrameStream frames) {
    for (bool running = true; running;) {
        WsMessageIn msg = connection->read();
        switch (msg.kind) {
            case WsMessageIn::Kind::Text: {
                ParsedFrame frame = frames.parse(msg.data, debug_enabled());
                write_frame_notes(frame.notes);
                for (auto& m : frame.messages) {
                    for (auto& event : events_written(std::move(m))) {
                        // A failed send means the receiving end is gone: both loops stop, and the
                        // rest of this frame's messages are dropped.
                        if (!events.send(std::move(event))) {
                            running = false;
                            break;
                        }
                    }
                    if (!running) break;
                }
                break;
            }
            case WsMessageIn::Kind::Timeout:
                // A heartbeat that cannot be delivered ends the thread like a failed event send.
                if (!events.send(BrokerEvent{HeartbeatEvent{}})) running = false;
                break;
            case WsMessageIn::Kind::Close:
            case WsMessageIn::Kind::Error: running = false; break;
            // Any other kind of message is read past without effect.
            default: break;
        }
    }
    // The connection is closed and dropped before the sender is released, in this order.
    connection->close();
    connection.reset();
    events.release();
}

}  // namespace vossmark::dxtrade
