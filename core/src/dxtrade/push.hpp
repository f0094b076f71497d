#pragma once
// The DXtrade push channel: the Atmosphere WebSocket connect with its initial
// synchronisation into a BrokerState, the unstarted connection (WsConn, the
// back end's EventStreamStarter) and the reader thread that turns pushed
// frames into broker events.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/frame.hpp"
#include "dxtrade/messages.hpp"
#include "dxtrade/ws_client.hpp"
#include "model/broker.hpp"
#include "model/channel.hpp"
#include "model/state.hpp"

namespace vossmark::dxtrade {

// The waits of the push channel. The defaults are the production values;
// tests shorten them.
struct PushOptions {
    std::chrono::milliseconds sync_read_timeout{15000};  // receive timeout during the synchronisation
    std::chrono::milliseconds main_window{12000};        // no read starts after it
    std::chrono::milliseconds settle_window{3000};       // after the first frame with ACCOUNTS
    std::chrono::milliseconds reader_timeout{5000};      // reader thread: one HEARTBEAT per expiry
    std::chrono::milliseconds max_hold = kMaxPushHold;   // an unfinished push message is waited for
    WsClientOptions client;                              // handshake and write bounds
};

// "https://" → "wss://", then "http://" → "ws://" (exact lower-case matches).
std::string ws_base_url(std::string_view base);
// The push-channel URL with the fixed Atmosphere query.
std::string push_channel_url(std::string_view base);
// The Host header text: the text after the first "://" (up to a second one),
// cut at its first "/"; the whole base when it holds no "://".
std::string ws_host_text(std::string_view base);
// The prepared handshake of the push channel.
WsHandshake push_handshake(const std::string& base, const std::string& cookie);

// The open, unstarted push-channel connection, with what its frames have
// left unfinished. Releasing it unstarted closes the socket without a
// closing handshake.
class WsConn final : public EventStreamStarter {
public:
    WsConn(WsConnectionPtr connection, std::chrono::milliseconds reader_timeout, FrameStream frames = FrameStream());

    // start_ws_reader.
    BrokerResult<EventStream> start_event_stream() override;

    // Reads one message. A failed read is remembered (failure()); the
    // connection is not read after it (WsConnection::read).
    WsMessageIn read();
    // Why a read of the channel failed, once one has (a close is no failure).
    const std::optional<std::string>& failure() const { return failure_; }
    // One text message read from it, taken apart after what earlier ones left
    // (with debug notes when `debug_notes`).
    ParsedFrame parse_frame(std::string_view text, bool debug_notes) { return frames_.parse(text, debug_notes); }
    Result<void, std::string> send_text(std::string_view text);
    void close();
    WsConnection& connection() { return *connection_; }
    bool started() const { return !connection_; }

private:
    WsConnectionPtr connection_;
    std::chrono::milliseconds reader_timeout_;
    FrameStream frames_;
    std::optional<std::string> failure_;
};

// Writes a frame's notes as diagnostic lines, in order: the debug-only ones
// only while debugging is on. Every reader of the push channel parses with
// debug notes when debug_enabled() and writes the notes once the frame is
// taken apart, then turns each message into events with events_written.
void write_frame_notes(const std::vector<FrameNote>& notes);

// One message's events (ws_message_to_events), its notes made while
// debug_enabled() and written.
std::vector<BrokerEvent> events_written(WsMessage message);

// The receive timeout of the connection's later reads.
void set_ws_read_timeout(WsConnection& connection, std::chrono::milliseconds timeout);
void set_ws_read_timeout(WsConn& connection, std::chrono::milliseconds timeout);

// One push message into the state: its events applied in order. With
// `orders_seen`, a copy of each ORDERS event is appended to it first.
void apply_ws_message(BrokerState& state, WsMessage message, std::vector<OrdersEvent>* orders_seen = nullptr);

struct WsConnectResult {
    BrokerState state;
    std::string tracking_id;
    std::unique_ptr<WsConn> connection;
    // Every ORDERS event of the synchronisation, in arrival order (the state
    // keeps only the last list).
    std::vector<OrdersEvent> orders;
};

// Opens the push channel for `base` with the session's Cookie header and
// takes the initial synchronisation (12 s, or 3 s after the first frame with
// ACCOUNTS). Fails only before the synchronisation (WebSocketError); a read
// that fails ends the synchronisation, and the connection returned says so
// (WsConn::failure).
BrokerResult<WsConnectResult> connect_ws(const std::string& base, const std::string& cookie);
BrokerResult<WsConnectResult> connect_ws(const std::string& base, const std::string& cookie,
                                         const PushOptions& options);

// Starts the reader thread on the connection (receive timeout `reader_timeout`),
// its frames continuing what `frames` was left with.
EventStream start_ws_reader(WsConnectionPtr connection, std::chrono::milliseconds reader_timeout,
                            FrameStream frames = FrameStream());

// The reader thread's body: frames to events until the connection ends or
// the receiving end is gone; a HEARTBEAT for every read timeout.
void ws_reader_thread(WsConnectionPtr connection, Sender<BrokerEvent> events, FrameStream frames);

}  // namespace vossmark::dxtrade
