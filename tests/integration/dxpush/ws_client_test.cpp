// The push channel's WebSocket against small scripted servers: redirects
// that would carry the session cookie elsewhere, handshakes that go wrong
// before any reply, one deadline over the whole opening, a push message split
// over two WebSocket messages on the live channel, a length prefix that
// overshoots its message, and the end of the event stream when the channel
// is lost.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dxtrade/push.hpp"
#include "dxtrade/ws_client.hpp"
#include "raw_peer.hpp"
#include "support/diag_capture.hpp"
#include "support/ends_within.hpp"
#include "support/push_frame.hpp"

namespace vossmark::dxtrade {
namespace {

using dxpush_test::http_answer;
using dxpush_test::PeerConn;
using dxpush_test::RawPeer;
using dxpush_test::Step;
using vossmark_test::framed;

constexpr const char* kCookie = "SESSION=s3cret";

WsClientOptions quick_client() {
    WsClientOptions o;
    o.handshake_timeout = std::chrono::milliseconds(5000);
    o.write_timeout = std::chrono::milliseconds(2000);
    return o;
}

Result<WsConnectionPtr, std::string> connect_to(const std::string& url, const std::string& host,
                                                const WsClientOptions& options = quick_client()) {
    return ws_connect(WsHandshake{url + "/client/connector", host, kCookie, "http://" + host}, options);
}

// Upgrades the connection and serves the WebSocket until the client goes.
void serve_websocket(PeerConn& c) {
    c.websocket([](auto& ws) {
        boost::beast::flat_buffer buf;
        for (;;) ws.read(buf);  // throws when the client has gone
    });
}

TEST(PushWebSocket, RedirectsStayOnTheSameOrigin) {
    // Followed only to the same scheme, host and port: the handshake carries
    // the session cookie.
    struct Case {
        const char* name;
        bool from_tls;
        const char* to_scheme;  // empty: a path on the same server
        const char* to_host;
        bool to_tls;
        bool to_origin_port;  // the port of the server that redirects, else another server's
        const char* refusal;  // empty: followed
    };
    const Case cases[] = {
        {"a path on the same server", false, "", "", false, true, ""},
        {"the same origin written whole", false, "ws", "127.0.0.1", false, true, ""},
        {"http naming the same origin", false, "http", "127.0.0.1", false, true, ""},
        {"another port of the same host", false, "ws", "127.0.0.1", false, false,
         "WebSocket redirect refused: ws://127.0.0.1:"},
        {"another host name, same port", false, "ws", "localhost", false, true,
         "WebSocket redirect refused: ws://localhost:"},
        {"another host", false, "ws", "localhost", false, false, "WebSocket redirect refused: ws://localhost:"},
        {"another host over TLS", true, "wss", "localhost", true, false,
         "WebSocket redirect refused: wss://localhost:"},
        {"ws to wss on the same port", false, "wss", "127.0.0.1", true, true,
         "WebSocket redirect refused: wss://127.0.0.1:"},
        {"wss to ws on the same port", true, "ws", "127.0.0.1", false, true,
         "WebSocket redirect refused: ws://127.0.0.1:"},
        {"https to http named", true, "http", "127.0.0.1", false, false, "WebSocket redirect refused: ws://127.0.0.1:"},
        {"user info on the same origin", false, "ws", "u:pw@127.0.0.1", false, true,
         "invalid URL: user info is not supported"},
        {"a scheme it does not speak", false, "ftp\xC2\x9B", "127.0.0.1", false, false,
         "URL scheme is not supported: ftp\\u{9b}"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RawPeer target({serve_websocket}, k.to_tls);
        const bool same_server = std::string(k.to_scheme).empty();
        std::string location;
        RawPeer* origin_ptr = nullptr;
        RawPeer origin({[&](PeerConn& c) {
                            origin_ptr->read_head(c);
                            c.write(http_answer("302 Found", "Location: " + location + "\r\n"));
                        },
                        serve_websocket},
                       k.from_tls);
        origin_ptr = &origin;
        const int to_port = k.to_origin_port ? origin.port() : target.port();
        location = same_server ? "/next"
                               : std::string(k.to_scheme) + "://" + k.to_host + ":" + std::to_string(to_port) + "/next";
        const std::string host = "127.0.0.1:" + std::to_string(origin.port());
        auto r = connect_to(origin.url(k.from_tls ? "wss" : "ws"), host);
        if (std::string(k.refusal).empty()) {
            EXPECT_TRUE(r) << r.error();
            EXPECT_EQ(origin.connections(), 2);
            EXPECT_EQ(target.connections(), 0);
        } else {
            EXPECT_EQ(r ? std::string("connected") : r.error().substr(0, std::string(k.refusal).size()), k.refusal);
            EXPECT_EQ(target.connections(), 0) << "the cookie went on to the redirect's target";
            EXPECT_EQ(origin.connections(), 1) << "the cookie went on to the redirect's target";
        }
        if (r) (*r)->close();
    }
}

TEST(PushWebSocket, AHandshakeWithoutAnAnswerNamesTheTransportError) {
    std::string big = "HTTP/1.1 101 Switching Protocols\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n";
    struct Case {
        const char* name;
        std::string reply;  // empty: the connection is closed after the request
        const char* error;
    };
    const Case cases[] = {
        {"closed without a reply", "", "WebSocket handshake failed: end of stream"},
        {"garbage", "hello there\r\n\r\n", "WebSocket handshake failed: bad version"},
        {"oversized headers", big, "WebSocket handshake failed: header limit exceeded"},
        {"a refusal", http_answer("403 Forbidden"), "WebSocket handshake rejected: HTTP 403 Forbidden"},
        {"a refusal with control characters in its reason",
         "HTTP/1.1 403 No\xC2\x9B"
         "2J\xFF\r\nContent-Length: 0\r\n\r\n",
         "WebSocket handshake rejected: HTTP 403 No\\u{9b}2J\xEF\xBF\xBD"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RawPeer* peer_ptr = nullptr;
        RawPeer peer({[&](PeerConn& c) {
            peer_ptr->read_head(c);
            if (!k.reply.empty()) c.write(k.reply);
            c.close();
        }});
        peer_ptr = &peer;
        auto r = connect_to(peer.url("ws"), "127.0.0.1:" + std::to_string(peer.port()));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), k.error);
    }
}

// One deadline bounds the whole opening, not each phase: a server silent in
// one phase ends the attempt with that phase named (within seconds: a client
// that waited on fails the test then, and the peer lets go of it), and a
// server slow in two phases, each well within the bound, still runs out of
// it.
TEST(PushWebSocket, OneDeadlineBoundsTheWholeOpening) {
    using std::chrono::milliseconds;
    // Holds the connection, answering nothing, until the client goes.
    const Step silent = [](PeerConn& c) {
        c.read_head();
        c.read_head();
    };
    const Step slow_upgrade = [](PeerConn& c) {
        std::this_thread::sleep_for(milliseconds(1200));
        serve_websocket(c);
    };
    struct Case {
        const char* name;
        const char* scheme;
        bool tls_peer;
        milliseconds tls_delay;
        Step step;
        const char* before;  // the error: before and after the authority
        const char* after;
    };
    const Case cases[] = {
        {"no TLS answer", "wss", false, milliseconds(0), silent,
         "WebSocket connect timed out in the TLS handshake with ", ""},
        {"no upgrade answer", "ws", false, milliseconds(0), silent, "WebSocket handshake with ", " timed out"},
        {"slow TLS, then a slow upgrade", "wss", true, milliseconds(1200), slow_upgrade, "WebSocket handshake with ",
         " timed out"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RawPeer peer({k.step}, k.tls_peer, k.tls_delay);
        const std::string authority = "127.0.0.1:" + std::to_string(peer.port());
        WsClientOptions options = quick_client();
        options.handshake_timeout = milliseconds(2000);
        auto r = vossmark_test::ends_within(
            std::chrono::seconds(10),
            [&] {
                return ws_connect(
                    WsHandshake{peer.url(k.scheme) + "/client/connector", authority, kCookie, "http://" + authority},
                    options);
            },
            [&] { peer.end_connection(); });
        EXPECT_EQ(r ? std::string("connected") : r.error(), k.before + authority + k.after);
    }
}

// Short waits for the push channel against a local peer.
PushOptions quick_push() {
    PushOptions o;
    o.sync_read_timeout = std::chrono::milliseconds(100);
    o.main_window = std::chrono::milliseconds(3000);
    o.settle_window = std::chrono::milliseconds(200);
    o.reader_timeout = std::chrono::milliseconds(200);
    o.client = quick_client();
    return o;
}

// The names of the events that arrive before the stream ends (or the bound
// passes), heartbeats left out; `ended` tells whether it ended.
std::vector<std::string> events_until_end(Receiver<BrokerEvent>& events, bool& ended) {
    std::vector<std::string> names;
    ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        auto got = events.recv_for(std::chrono::milliseconds(100));
        if (got.status == RecvStatus::Disconnected) {
            ended = true;
            break;
        }
        if (got.status == RecvStatus::Message && !std::holds_alternative<HeartbeatEvent>(*got.value))
            names.emplace_back(broker_event_name(*got.value));
    }
    return names;
}

TEST(PushWebSocket, AMessageSplitOverWebSocketMessagesIsJoinedOnTheChannel) {
    const std::string accounts = framed(
        R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"P1","paperMoney":true},"availableAccounts":[{"id":"P1"}]}})");
    const std::string orders = framed(
        R"({"type":"ORDERS","accountId":"P1","body":[{"orderId":"7","status":"WORKING","quantity":5}]})");
    RawPeer peer({[&](PeerConn& c) {
        c.websocket([&](auto& ws) {
            ws.text(true);
            ws.write(boost::asio::buffer(framed("0f8fad5b-d9cb-469f-a165-70867728950e|30000|X|")));
            // ACCOUNTS in two pieces, the second one also starting ORDERS.
            ws.write(boost::asio::buffer(accounts.substr(0, 40)));
            ws.write(boost::asio::buffer(accounts.substr(40) + orders.substr(0, 30)));
            // The rest of ORDERS once the client says its reader runs.
            boost::beast::flat_buffer buf;
            ws.read(buf);
            ws.write(boost::asio::buffer(orders.substr(30)));
            for (;;) ws.read(buf);
        });
    }});
    auto connected = connect_ws(peer.url("http"), kCookie, quick_push());
    ASSERT_TRUE(connected) << display_broker_error(connected.error());
    ASSERT_TRUE(connected->state.current_account);
    EXPECT_EQ(connected->state.current_account->id, "P1");
    EXPECT_EQ(connected->tracking_id, "0f8fad5b-d9cb-469f-a165-70867728950e");

    ASSERT_TRUE(connected->connection->send_text("reader started"));
    auto stream = connected->connection->start_event_stream();
    ASSERT_TRUE(stream);
    // The ORDERS message begun during the synchronisation arrives whole.
    std::vector<std::string> names;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (names.empty() && std::chrono::steady_clock::now() < deadline) {
        auto got = stream->events.recv_for(std::chrono::milliseconds(100));
        if (got.status == RecvStatus::Disconnected) break;
        if (got.status == RecvStatus::Message && !std::holds_alternative<HeartbeatEvent>(*got.value)) {
            names.emplace_back(broker_event_name(*got.value));
            const auto* o = std::get_if<OrdersEvent>(&*got.value);
            if (o && o->orders.size() == 1) EXPECT_EQ(o->orders[0].order_id, "7");
            else ADD_FAILURE() << "not the one pushed order";
        }
    }
    EXPECT_EQ(names, std::vector<std::string>{"ORDERS"});
    stream->events = Receiver<BrokerEvent>();  // the user disconnects: the reader ends at its next send
    stream->thread.join();
}

// A length prefix that promises far more than the server sends: the quotes
// pushed after it still reach the event stream, once the next WebSocket
// message begins a message of its own, or, for text that does not, once the
// hold bound (short here) has passed; a "[ws]" line tells of the drop.
TEST(PushWebSocket, AnOvershootingLengthPrefixCannotSilenceTheQuotes) {
    const std::string overshoot = R"(50000000|{"type":"QUOTE","body":[{"symbol":"AAPL","bid":1)";
    const std::string quote = R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":187.25,"ask":187.27}]})";
    struct Case {
        const char* name;
        std::string after;                // the WebSocket message sent after the overshoot
        std::chrono::milliseconds pause;  // the server's pause before it
        const char* why;
    };
    const Case cases[] = {
        {"the next message begins its own", framed(quote), std::chrono::milliseconds(0),
         "the next WebSocket message begins a message of its own"},
        {"the hold bound passes", quote, std::chrono::milliseconds(600), "not completed within 200 ms"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        vossmark_test::DiagCapture diag;
        RawPeer peer({[&](PeerConn& c) {
            c.websocket([&](auto& ws) {
                ws.text(true);
                ws.write(boost::asio::buffer(overshoot));
                std::this_thread::sleep_for(k.pause);
                ws.write(boost::asio::buffer(k.after));
                boost::beast::flat_buffer buf;
                for (;;) ws.read(buf);
            });
        }});
        auto conn = connect_to(peer.url("ws"), "127.0.0.1:" + std::to_string(peer.port()));
        ASSERT_TRUE(conn) << conn.error();
        EventStream stream = start_ws_reader(std::move(*conn), std::chrono::milliseconds(200),
                                             FrameStream(kMaxPushMessage, std::chrono::milliseconds(200)));
        std::optional<Quote> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!got && std::chrono::steady_clock::now() < deadline) {
            auto e = stream.events.recv_for(std::chrono::milliseconds(100));
            if (e.status == RecvStatus::Disconnected) break;
            if (e.status != RecvStatus::Message) continue;
            if (const auto* p = std::get_if<PriceUpdateEvent>(&*e.value)) got = p->quote;
        }
        ASSERT_TRUE(got) << "the quote after the overshooting length never arrived";
        EXPECT_EQ(got->symbol, "AAPL");
        EXPECT_EQ(got->bid, 187.25);
        EXPECT_EQ(diag.count("[ws] Dropped an unfinished push message (" + std::to_string(overshoot.size()) +
                             " bytes held): " + k.why),
                  1);
        stream.events = Receiver<BrokerEvent>();
        stream.thread.join();
    }
}

TEST(PushWebSocket, ALostChannelEndsTheEventStream) {
    enum class Ending { CloseFrame, EndOfStream, Reset };
    const std::pair<const char*, Ending> cases[] = {
        {"the server closes the WebSocket", Ending::CloseFrame},
        {"the TCP connection ends", Ending::EndOfStream},
        {"the TCP connection is reset", Ending::Reset},
    };
    for (const auto& [name, ending] : cases) {
        SCOPED_TRACE(name);
        RawPeer peer({[ending = ending](PeerConn& c) {
            c.websocket([&](auto& ws) {
                ws.text(true);
                ws.write(boost::asio::buffer(framed(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"P2"}})")));
                // Ended once the client has read the message (it answers).
                boost::beast::flat_buffer buf;
                ws.read(buf);
                switch (ending) {
                    case Ending::CloseFrame: ws.close(boost::beast::websocket::close_code::going_away); break;
                    case Ending::EndOfStream: c.close(); break;
                    case Ending::Reset: c.reset(); break;
                }
            });
        }});
        auto conn = connect_to(peer.url("ws"), "127.0.0.1:" + std::to_string(peer.port()));
        ASSERT_TRUE(conn) << conn.error();
        WsMessageIn first = (*conn)->read();
        ASSERT_EQ(first.kind, WsMessageIn::Kind::Text);
        ASSERT_TRUE((*conn)->send_text("read"));
        EventStream stream = start_ws_reader(std::move(*conn), std::chrono::milliseconds(200));
        bool ended = false;
        EXPECT_EQ(events_until_end(stream.events, ended), std::vector<std::string>{});
        EXPECT_TRUE(ended) << "the event stream is still open after the channel was lost";
        stream.thread.join();
    }
}

// The first read that is not a timeout, within 20 s.
WsMessageIn read_past_timeouts(WsConnection& conn) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    WsMessageIn msg;
    do {
        msg = conn.read();
    } while (msg.kind == WsMessageIn::Kind::Timeout && std::chrono::steady_clock::now() < deadline);
    return msg;
}

// A WebSocket stream is never read again once a read has ended it: every
// later read gives the same ending without touching the stream (a read after
// a failure is outside what Boost.Beast allows, and asserts in a debug
// build), and nothing more can be sent. A failure is reported also when the
// server then keeps the connection open without answering the close request
// (within the write bound, 2 s here): one write bound after the close
// request, whatever the read timeout, never later.
TEST(PushWebSocket, AChannelIsNeverReadAfterItsEnd) {
    enum class Ending { InvalidUtf8, InvalidUtf8ThenSilence, CloseFrame, Reset };
    struct Case {
        const char* name;
        Ending ending;
        WsMessageIn::Kind kind;
        const char* why;  // a part of the error text
        int write_bound_ms = 2000;
        int read_timeout_ms = 200;
        int within_s = 0;  // the ending is read within this many seconds of the last send (0: not timed)
    };
    const Case cases[] = {
        {"a text message that is not UTF-8", Ending::InvalidUtf8, WsMessageIn::Kind::Error, "not valid utf8"},
        {"the same, and the server keeps the connection silently", Ending::InvalidUtf8ThenSilence,
         WsMessageIn::Kind::Error, "the connection was closing and the server did not end it within 2000 ms"},
        {"the same, with a write bound of 1 s", Ending::InvalidUtf8ThenSilence, WsMessageIn::Kind::Error,
         "the connection was closing and the server did not end it within 1000 ms", 1000, 200, 3},
        {"the same, with reads that wait 5 s", Ending::InvalidUtf8ThenSilence, WsMessageIn::Kind::Error,
         "the connection was closing and the server did not end it within 1000 ms", 1000, 5000, 3},
        {"the server closes the WebSocket", Ending::CloseFrame, WsMessageIn::Kind::Close, ""},
        {"the TCP connection is reset", Ending::Reset, WsMessageIn::Kind::Error, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::promise<void> test_done;
        RawPeer peer({[ending = k.ending, done = test_done.get_future().share()](PeerConn& c) {
            c.websocket([&](auto& ws) {
                ws.text(true);
                ws.write(boost::asio::buffer(framed(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"P2"}})")));
                boost::beast::flat_buffer buf;
                ws.read(buf);  // the client has read the first message
                switch (ending) {
                    case Ending::InvalidUtf8: ws.write(boost::asio::buffer(std::string("1|\xFF"))); break;
                    case Ending::InvalidUtf8ThenSilence:
                        ws.write(boost::asio::buffer(std::string("1|\xFF")));
                        done.wait_for(std::chrono::seconds(30));  // reads nothing, closes nothing
                        return;
                    case Ending::CloseFrame: ws.close(boost::beast::websocket::close_code::going_away); break;
                    case Ending::Reset: c.reset(); return;
                }
                for (;;) ws.read(buf);  // answers the client's close, then throws
            });
        }});
        WsClientOptions options = quick_client();
        options.write_timeout = std::chrono::milliseconds(k.write_bound_ms);
        auto conn = connect_to(peer.url("ws"), "127.0.0.1:" + std::to_string(peer.port()), options);
        ASSERT_TRUE(conn) << conn.error();
        (*conn)->set_read_timeout(std::chrono::milliseconds(k.read_timeout_ms));
        ASSERT_EQ(read_past_timeouts(**conn).kind, WsMessageIn::Kind::Text);
        ASSERT_TRUE((*conn)->send_text("read"));
        const auto sent = std::chrono::steady_clock::now();
        const WsMessageIn end = read_past_timeouts(**conn);
        const auto took = std::chrono::steady_clock::now() - sent;
        if (k.within_s > 0) {
            EXPECT_LT(took, std::chrono::seconds(k.within_s))
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        }
        EXPECT_EQ(end.kind, k.kind) << end.error;
        EXPECT_NE(end.error.find(k.why), std::string::npos) << end.error;
        for (int again = 0; again < 2; ++again) {
            const WsMessageIn later = (*conn)->read();
            EXPECT_EQ(later.kind, end.kind);
            EXPECT_EQ(later.error, end.error);
        }
        EXPECT_FALSE((*conn)->send_text("after the end"));
        (*conn)->close();
        test_done.set_value();
    }
}

}  // namespace
}  // namespace vossmark::dxtrade
