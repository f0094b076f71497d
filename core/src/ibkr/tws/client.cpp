// The TWS API client: handshake, reader thread, routing of answers to
// subscriptions, requests and their cancels.

#include "ibkr/tws/client.hpp"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "diagnostics/diag.hpp"
#include "ibkr/tws/protocol.hpp"
#include "ibkr/tws/socket.hpp"
#include "model/number_text.hpp"
#include "text/text.hpp"

namespace vossmark::ibkr::tws {

namespace {

// A request without an answer for this long is taken as lost when the next
// subscriber arrives.
constexpr std::chrono::seconds kSnapshotStaleAfter{30};

// A snapshot request without a request id (positions, all open orders): one
// request is in flight at a time; subscribers that arrive meanwhile wait for
// the next one, so every subscriber sees the answers of its own request from
// the first to the end marker.
template <class T>
struct SnapshotQueue {
    std::vector<std::pair<int, Sender<T>>> waiting;  // served by the request in flight
    std::vector<std::pair<int, Sender<T>>> pending;  // served by the next request
    bool in_flight = false;
    std::chrono::steady_clock::time_point sent_at{};
    // Whether any answer of the request in flight has arrived.
    bool answered = false;

    void deliver(const T& value) {
        answered = true;
        for (auto& [id, tx] : waiting) tx.send(value);
    }
    // The request in flight was sent at `now`.
    void sent(std::chrono::steady_clock::time_point now) {
        in_flight = true;
        sent_at = now;
        answered = false;
    }
    // The request in flight is taken as lost: it never ended, or every
    // subscriber gave up on it (at its bound) before a single answer came.
    // A late answer may still reach the next request's subscribers; being a
    // whole answer up to its end marker, it is the current list all the same.
    bool lost(std::chrono::steady_clock::time_point now) const {
        return in_flight && (now - sent_at > kSnapshotStaleAfter || (waiting.empty() && !answered));
    }
    void remove(int id) {
        auto gone = [id](const auto& e) { return e.first == id; };
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(), gone), waiting.end());
        pending.erase(std::remove_if(pending.begin(), pending.end(), gone), pending.end());
    }
};

// The message id of a message the decoder refused, read leniently: blanks
// before it and anything after its digits are passed over, so that a
// snapshot's answer whose id field is malformed too still ends that
// snapshot; 0 when no number within 32 bits leads the text.
int refused_message_id(std::string_view field) {
    const auto start = field.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string_view::npos) return 0;
    field.remove_prefix(start);
    std::size_t end = field.front() == '+' || field.front() == '-' ? 1 : 0;
    while (end < field.size() && field[end] >= '0' && field[end] <= '9') ++end;
    return parse_signed<int>(field.substr(0, end)).value_or(0);
}

}  // namespace

class ClientCore : public std::enable_shared_from_this<ClientCore> {
public:
    TcpStream stream;
    int server_version = 0;
    std::string connection_time;
    int client_id = 0;
    // Order ids (up from TWS's next valid id) and request ids (down from
    // just below the protocol's unset value): handed out so that they never
    // meet, under their own lock (taken alone, or inside route_mu, never
    // the other way round).
    std::mutex ids_mu;
    int next_order_id = 0;
    int highest_order_id = std::numeric_limits<int>::min();  // none handed out yet
    int lowest_req_id = kUnsetInt;                           // none handed out yet
    std::atomic<int> next_sub_id{1};
    std::atomic<bool> connected{false};
    // Since when (steady clock ticks) a request that TWS answers has waited
    // without any message arriving; 0 when none waits.
    std::atomic<std::chrono::steady_clock::rep> awaiting_since{0};
    // TWS's notice that it lost IB's servers (1100, 2110), 0 when restored.
    std::atomic<int> upstream_code{0};

    std::mutex write_mu;

    // Routing state, all under route_mu.
    mutable std::mutex route_mu;
    std::condition_variable accounts_cv;
    std::vector<std::string> accounts;
    unsigned long accounts_generation = 0;
    std::map<int, Sender<AccountSummaryUpdate>> account_summaries;
    std::map<int, Sender<PnlUpdate>> pnls;
    std::map<int, Sender<SymbolSearchUpdate>> symbol_searches;
    std::map<int, Sender<ContractDataUpdate>> contract_requests;
    std::map<int, Sender<OrderUpdate>> order_streams;                  // by subscription id
    std::multimap<int, std::pair<int, Sender<CancelUpdate>>> cancels;  // by order id
    SnapshotQueue<PositionUpdate> positions;
    SnapshotQueue<OpenOrdersUpdate> open_orders;

    std::thread reader;
    std::string leftover;  // bytes read past the handshake

    ~ClientCore() { shut(); }

    TwsResult<void> send(const Fields& fields) {
        auto bytes = frame_request(fields);
        if (!bytes) return unexpected(Error{std::move(bytes).error()});
        if (!connected.load()) return unexpected(Error{"not connected to TWS (the connection is closed)"});
        std::lock_guard lock(write_mu);
        // Marked before the write: an answer read at once must find the mark.
        if (expects_answer(fields)) {
            std::chrono::steady_clock::rep none = 0;
            awaiting_since.compare_exchange_strong(none, std::chrono::steady_clock::now().time_since_epoch().count());
        }
        auto r = stream.write_all(*bytes);
        if (!r) return unexpected(Error{"failed to send to TWS: " + r.error()});
        return {};
    }

    // Requests that TWS always answers, with their data or an error notice.
    static bool expects_answer(const Fields& fields) {
        if (fields.empty()) return false;
        const std::string& id = fields[0];
        for (int answered : {out_msg::kReqManagedAccts, out_msg::kReqPositions, out_msg::kReqAllOpenOrders,
                             out_msg::kReqAccountSummary, out_msg::kPlaceOrder, out_msg::kCancelOrder,
                             out_msg::kReqMatchingSymbols, out_msg::kReqContractData})
            if (id == std::to_string(answered)) return true;
        return false;
    }

    // TWS's notices about its own link to IB's servers, always written.
    void note_upstream(const ErrorNotice& n) {
        if (n.code == 1100 || n.code == 2110) {
            upstream_code.store(n.code);
        } else if (n.code == 1101 || n.code == 1102) {
            upstream_code.store(0);
        } else {
            return;
        }
        diag("[ibkr] TWS notice {}: {}", n.code, escape_text(n.message));
    }

    void start_reader() {
        reader = std::thread([this] { read_loop(); });
    }

    void shut() {
        connected.store(false);
        stream.shutdown();
        if (reader.joinable() && reader.get_id() != std::this_thread::get_id()) reader.join();
        end_all();
        std::lock_guard lock(write_mu);
        stream.close();
    }

    // Drops every sender: each subscription's reads then report Disconnected.
    void end_all() {
        std::lock_guard lock(route_mu);
        account_summaries.clear();
        pnls.clear();
        symbol_searches.clear();
        contract_requests.clear();
        order_streams.clear();
        cancels.clear();
        positions.waiting.clear();
        positions.pending.clear();
        positions.in_flight = false;
        open_orders.waiting.clear();
        open_orders.pending.clear();
        open_orders.in_flight = false;
        accounts_cv.notify_all();
    }

    void read_loop() {
        std::string buffer = std::move(leftover);
        std::vector<std::string> frames;
        char chunk[64 * 1024];
        for (;;) {
            frames.clear();
            if (!take_frames(buffer, frames)) {
                diag("[ibkr] message length beyond the protocol's limit; closing the connection");
                break;
            }
            // Anything TWS sends shows that it answers.
            if (!frames.empty()) awaiting_since.store(0);
            for (const auto& payload : frames) handle_payload(payload);
            std::string error;
            long n = stream.read_some(chunk, sizeof chunk, std::chrono::milliseconds(-1), error);
            if (n <= 0) {
                if (n < 0 && connected.load()) debug_diag("[ibkr] reading from TWS failed: {}", escape_text(error));
                break;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        connected.store(false);
        end_all();
    }

    void handle_payload(const std::string& payload) {
        auto fields = split_fields(payload);
        auto decoded = decode_message(fields, server_version);
        if (!decoded) {
            debug_diag("[ibkr] skipped a TWS message that could not be decoded: {}",
                       escape_text(decoded.error().message));
            const int id = fields.empty() ? 0 : refused_message_id(fields[0]);
            // A message about an order (not a request's notice) reaches the
            // order streams, which say that the order may not be as shown.
            auto unread = unread_order_message(fields, server_version, decoded.error());
            if (unread && is_request_id(unread->order_id)) unread.reset();
            // An answer of a snapshot that cannot be read ends that snapshot for
            // its subscribers; the request stays in flight until TWS ends it, so
            // that its remaining answers cannot reach a later request.
            std::lock_guard lock(route_mu);
            if (unread)
                for (auto& [sid, tx] : order_streams) tx.send(*unread);
            if (id == in_msg::kPosition) {
                positions.waiting.clear();
                positions.answered = true;
            }
            if (id == in_msg::kOpenOrder || id == in_msg::kOrderStatus) {
                open_orders.waiting.clear();
                open_orders.answered = true;
            }
            return;
        }
        dispatch(std::move(*decoded));
    }

    template <class T>
    void end_snapshot(SnapshotQueue<T>& q, bool ended_by_marker, const T* end_marker = nullptr);

    // TWS's next valid id: order ids never go back below it.
    void raise_next_order_id(int id) {
        std::lock_guard lock(ids_mu);
        next_order_id = std::max(next_order_id, id);
    }

    TwsResult<int> take_order_id() {
        std::lock_guard lock(ids_mu);
        const int id = next_order_id;
        if (id < 0)
            return unexpected(Error{"TWS gave no valid order id (the next valid id is " + std::to_string(id) + ")"});
        if (id >= lowest_req_id)
            return unexpected(Error{"the order ids of this connection are used up (the next valid id is " +
                                    std::to_string(id) + ")"});
        next_order_id = id + 1;
        highest_order_id = std::max(highest_order_id, id);
        return id;
    }

    TwsResult<int> take_request_id() {
        std::lock_guard lock(ids_mu);
        const int id = lowest_req_id - 1;
        if (id <= highest_order_id) return unexpected(Error{"the request ids of this connection are used up"});
        lowest_req_id = id;
        return id;
    }

    // True for an id handed out to a request (or above all of them).
    bool is_request_id(int id) {
        std::lock_guard lock(ids_mu);
        return id >= lowest_req_id;
    }

    void dispatch(Incoming&& in);
    void route_error(const ErrorNotice& n);
};

template <class T>
void ClientCore::end_snapshot(SnapshotQueue<T>& q, bool ended_by_marker, const T* end_marker) {
    bool send_request = false;
    bool send_cancel = false;
    {
        std::lock_guard lock(route_mu);
        if (end_marker) q.deliver(*end_marker);
        q.waiting.clear();
        if (!q.pending.empty()) {
            q.waiting = std::move(q.pending);
            q.pending.clear();
            q.sent(std::chrono::steady_clock::now());
            send_request = true;
        } else {
            q.in_flight = false;
            send_cancel = ended_by_marker;
        }
    }
    constexpr bool is_positions = std::is_same_v<T, PositionUpdate>;
    if (send_request) {
        auto r = send(is_positions ? encode_req_positions() : encode_req_all_open_orders());
        if (!r) end_snapshot(q, false);
    } else if (send_cancel && is_positions) {
        // The snapshot is complete and nobody waits: stop TWS's position updates.
        (void)send(encode_cancel_positions());
    }
}

void ClientCore::route_error(const ErrorNotice& n) {
    const bool ends = !is_warning_code(n.code);
    std::lock_guard lock(route_mu);
    auto by_req = [&](auto& map) {
        auto it = map.find(n.id);
        if (it == map.end()) return false;
        it->second.send(n);
        if (ends) map.erase(it);
        return true;
    };
    if (by_req(account_summaries) || by_req(pnls) || by_req(symbol_searches) || by_req(contract_requests)) return;
    // Every other id but -1 (the connection as a whole) is an order's:
    // orders made in TWS itself have negative ids.
    if (n.id != -1 && !is_request_id(n.id)) {
        for (auto& [sid, tx] : order_streams) tx.send(n);
        auto [b, e] = cancels.equal_range(n.id);
        for (auto it = b; it != e; ++it) it->second.second.send(n);
        return;
    }
    debug_diag("[ibkr] TWS notice {}: {}", n.code, escape_text(n.message));
}

void ClientCore::dispatch(Incoming&& in) {
    std::visit(
        [this](auto&& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ManagedAccounts>) {
                std::lock_guard lock(route_mu);
                accounts = m.accounts;
                ++accounts_generation;
                accounts_cv.notify_all();
            } else if constexpr (std::is_same_v<M, NextValidId>) {
                raise_next_order_id(m.order_id);
            } else if constexpr (std::is_same_v<M, ErrorNotice>) {
                if (m.unread_fields > 0)
                    debug_diag(
                        "[ibkr] TWS notice {} for id {} carried {} {} past those this client reads; it was read "
                        "without them",
                        m.code, m.id, m.unread_fields, m.unread_fields == 1 ? "field" : "fields");
                note_upstream(m);
                route_error(m);
            } else if constexpr (std::is_same_v<M, OrderStatus>) {
                std::lock_guard lock(route_mu);
                for (auto& [sid, tx] : order_streams) tx.send(m);
                open_orders.deliver(m);
                auto [b, e] = cancels.equal_range(m.order_id);
                for (auto it = b; it != e; ++it) it->second.second.send(m);
            } else if constexpr (std::is_same_v<M, OpenOrder>) {
                std::lock_guard lock(route_mu);
                for (auto& [sid, tx] : order_streams) tx.send(m);
                open_orders.deliver(m);
            } else if constexpr (std::is_same_v<M, OpenOrderEnd>) {
                OpenOrdersUpdate end = OpenOrderEnd{};
                end_snapshot(open_orders, true, &end);
            } else if constexpr (std::is_same_v<M, ExecutionData> || std::is_same_v<M, CommissionReport>) {
                std::lock_guard lock(route_mu);
                for (auto& [sid, tx] : order_streams) tx.send(m);
            } else if constexpr (std::is_same_v<M, Position>) {
                std::lock_guard lock(route_mu);
                positions.deliver(PositionUpdate(std::move(m)));
            } else if constexpr (std::is_same_v<M, PositionEnd>) {
                PositionUpdate end = PositionEnd{};
                end_snapshot(positions, true, &end);
            } else if constexpr (std::is_same_v<M, AccountSummaryItem>) {
                std::lock_guard lock(route_mu);
                if (auto it = account_summaries.find(m.req_id); it != account_summaries.end()) it->second.send(m);
            } else if constexpr (std::is_same_v<M, AccountSummaryEnd>) {
                std::lock_guard lock(route_mu);
                if (auto it = account_summaries.find(m.req_id); it != account_summaries.end()) it->second.send(m);
            } else if constexpr (std::is_same_v<M, PnL>) {
                std::lock_guard lock(route_mu);
                if (auto it = pnls.find(m.req_id); it != pnls.end()) it->second.send(m);
            } else if constexpr (std::is_same_v<M, SymbolSamples>) {
                std::lock_guard lock(route_mu);
                if (auto it = symbol_searches.find(m.req_id); it != symbol_searches.end()) {
                    it->second.send(std::move(m));
                    symbol_searches.erase(it);
                }
            } else if constexpr (std::is_same_v<M, ContractDetails>) {
                std::lock_guard lock(route_mu);
                if (auto it = contract_requests.find(m.req_id); it != contract_requests.end())
                    it->second.send(std::move(m));
            } else if constexpr (std::is_same_v<M, ContractDataEnd>) {
                std::lock_guard lock(route_mu);
                if (auto it = contract_requests.find(m.req_id); it != contract_requests.end()) {
                    it->second.send(m);
                    contract_requests.erase(it);
                }
            } else {
                // ExecutionDataEnd, message kinds this client does not read
            }
        },
        std::move(in));
}

// ================================================================ connect

namespace {

// " (TWS error <code>: <text>)" for the last notice of a failed handshake.
std::string notice_text(const std::optional<ErrorNotice>& notice) {
    if (!notice) return {};
    return " (TWS error " + std::to_string(notice->code) + ": " + escape_text(notice->message) + ")";
}

std::string handshake_closed_text(const std::optional<ErrorNotice>& notice) {
    return "failed to fill whole buffer: TWS closed the connection during the handshake" + notice_text(notice);
}

std::string seconds_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

// Where "host:port" points (the brackets of an IPv6 host dropped).
struct Endpoint {
    std::string host;
    std::string port;
};

TwsResult<Endpoint> endpoint_of(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon + 1 >= address.size())
        return unexpected(Error{"invalid address \"" + escape_text(address) + "\" (expected host:port)"});
    Endpoint endpoint{address.substr(0, colon), address.substr(colon + 1)};
    std::string& host = endpoint.host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return endpoint;
}

// One connection's handshake, phase by phase, within one bound from its
// start: the socket and the opening bytes, the server version, START_API,
// then the managed accounts and the next valid id. The server's answers are
// taken one frame at a time, so that what TWS sent after the last of them
// stays unread, as bytes, for the reader.
class Handshake {
public:
    Handshake(ClientCore& core, std::chrono::milliseconds bound)
        : core_(core), bound_(bound), deadline_(std::chrono::steady_clock::now() + bound) {}

    // The TCP connect and the client's opening bytes.
    TwsResult<void> open(const Endpoint& endpoint) {
        if (auto r = core_.stream.connect(endpoint.host, endpoint.port, bound_); !r)
            return unexpected(Error{std::move(r).error()});
        if (auto r = core_.stream.write_all(handshake_bytes()); !r) return unexpected(Error{std::move(r).error()});
        return {};
    }

    // The server's version (refused outside the client's range) and
    // connection time; the connection counts as open from here on.
    TwsResult<void> read_server_info() {
        auto first = next_frame("the server version");
        if (!first) return unexpected(std::move(first).error());
        auto info = decode_server_info(split_fields(*first));
        if (!info) return unexpected(Error{"handshake failed: " + info.error().message});
        if (info->server_version < kMinClientVersion || info->server_version > kMaxClientVersion)
            return unexpected(
                Error{"handshake failed: unsupported server version " + std::to_string(info->server_version)});
        core_.server_version = info->server_version;
        core_.connection_time = info->connection_time;
        core_.connected.store(true);
        return {};
    }

    TwsResult<void> start_api() { return core_.send(encode_start_api(core_.server_version, core_.client_id)); }

    // Reads until both the managed accounts and the next valid id have come.
    // Messages that cannot be decoded are passed over.
    TwsResult<void> read_accounts_and_next_id() {
        while (!have_accounts_ || !have_id_) {
            auto frame = next_frame(!have_accounts_ ? "the managed accounts" : "the next valid order id");
            if (!frame) return unexpected(std::move(frame).error());
            if (auto msg = decode_payload(*frame, core_.server_version)) take(*msg);
        }
        return {};
    }

    // The bytes read past the last answer.
    std::string unread() && { return std::move(buffer_); }

private:
    // One answer while the accounts and the next id are awaited.
    void take(const Incoming& msg) {
        if (const auto* a = std::get_if<ManagedAccounts>(&msg)) {
            core_.accounts = a->accounts;
            ++core_.accounts_generation;
            have_accounts_ = true;
        } else if (const auto* id = std::get_if<NextValidId>(&msg)) {
            core_.next_order_id = id->order_id;
            have_id_ = true;
        } else if (const auto* n = std::get_if<ErrorNotice>(&msg)) {
            // TWS's word on its link to IB counts from the first message on,
            // as it does once the reader runs.
            core_.note_upstream(*n);
            if (!is_warning_code(n->code)) last_notice_ = *n;
        }
    }

    // The payload of the next frame, read as it is needed.
    TwsResult<std::string> next_frame(const char* waiting_for) {
        std::vector<std::string> frame;
        for (;;) {
            if (!take_frames(buffer_, frame, 1))
                return unexpected(Error{"handshake failed: message length beyond the protocol's limit"});
            if (!frame.empty()) return std::move(frame.front());
            if (auto r = read_more(waiting_for); !r) return unexpected(std::move(r).error());
        }
    }

    // Appends what the socket gives within the time left of the bound.
    TwsResult<void> read_more(const char* waiting_for) {
        const auto wait = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     deadline_ - std::chrono::steady_clock::now()));
        if (wait.count() == 0) return unexpected(timed_out(waiting_for));
        char chunk[16 * 1024];
        std::string error;
        const long n = core_.stream.read_some(chunk, sizeof chunk, wait, error);
        if (n == -2) return unexpected(timed_out(waiting_for));
        if (n < 0) return unexpected(Error{"handshake failed: " + error + notice_text(last_notice_)});
        if (n == 0) return unexpected(Error{handshake_closed_text(last_notice_)});
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return {};
    }

    Error timed_out(const char* waiting_for) const {
        return Error{"handshake timed out after " + seconds_text(bound_) + " waiting for " + waiting_for};
    }

    ClientCore& core_;
    const std::chrono::milliseconds bound_;
    const std::chrono::steady_clock::time_point deadline_;
    std::string buffer_;                      // read, not yet taken as a frame
    std::optional<ErrorNotice> last_notice_;  // the last notice that was not a warning
    bool have_accounts_ = false;
    bool have_id_ = false;
};

TwsResult<void> run_handshake(Handshake& handshake, const Endpoint& endpoint) {
    if (auto r = handshake.open(endpoint); !r) return r;
    if (auto r = handshake.read_server_info(); !r) return r;
    if (auto r = handshake.start_api(); !r) return r;
    return handshake.read_accounts_and_next_id();
}

}  // namespace

TwsResult<std::shared_ptr<Client>> Client::connect(const std::string& address, int client_id, ConnectOptions options) {
    auto endpoint = endpoint_of(address);
    if (!endpoint) return unexpected(std::move(endpoint).error());
    auto core = std::make_shared<ClientCore>();
    core->client_id = client_id;
    Handshake handshake(*core, options.handshake_timeout);
    if (auto r = run_handshake(handshake, *endpoint); !r) return unexpected(std::move(r).error());
    // Bytes already read past the handshake belong to the reader.
    core->leftover = std::move(handshake).unread();
    core->start_reader();
    return std::shared_ptr<Client>(new Client(std::move(core)));
}

Client::Client(std::shared_ptr<ClientCore> core) : core_(std::move(core)) {}

Client::~Client() { core_->shut(); }

void Client::close() { core_->shut(); }

int Client::server_version() const { return core_->server_version; }
std::string Client::connection_time() const { return core_->connection_time; }
int Client::client_id() const { return core_->client_id; }
bool Client::is_connected() const { return core_->connected.load(); }

std::vector<std::string> Client::managed_accounts() const {
    std::lock_guard lock(core_->route_mu);
    return core_->accounts;
}

TwsResult<std::vector<std::string>> Client::request_managed_accounts(std::chrono::milliseconds timeout) {
    unsigned long generation;
    {
        std::lock_guard lock(core_->route_mu);
        generation = core_->accounts_generation;
    }
    if (auto r = core_->send(encode_req_managed_accts()); !r) return unexpected(r.error());
    std::unique_lock lock(core_->route_mu);
    bool answered = core_->accounts_cv.wait_for(
        lock, timeout, [&] { return core_->accounts_generation != generation || !core_->connected.load(); });
    if (core_->accounts_generation != generation) return core_->accounts;
    if (!answered)
        return unexpected(Error{"no answer to the managed-accounts request within " + seconds_text(timeout)});
    return unexpected(Error{"the connection to TWS closed before the managed accounts arrived"});
}

TwsResult<int> Client::take_next_order_id() { return core_->take_order_id(); }

std::chrono::milliseconds Client::unanswered_for() const {
    const auto since = core_->awaiting_since.load();
    if (since == 0) return std::chrono::milliseconds(0);
    const auto waited = std::chrono::steady_clock::now().time_since_epoch() -
                        std::chrono::steady_clock::duration(since);
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(waited));
}

int Client::upstream_lost() const { return core_->upstream_code.load(); }

namespace {

std::string refusal(int server_version, int needed, const char* what) {
    return version_refusal(server_version, needed, what);
}

// A channel whose answers the reader routes under `id` in the core's map
// `routes`. Releasing the subscription drops the route; with `cancel`, a
// route that was still open on a live connection is also cancelled at TWS.
template <class T>
Subscription<T> routed_subscription(const std::shared_ptr<ClientCore>& core,
                                    std::map<int, Sender<T>> ClientCore::*routes, int id,
                                    Fields (*cancel)(int) = nullptr) {
    auto [tx, rx] = make_channel<T>();
    {
        std::lock_guard lock(core->route_mu);
        ((*core).*routes).emplace(id, std::move(tx));
    }
    std::weak_ptr<ClientCore> weak = core;
    return Subscription<T>(std::move(rx), [weak, routes, id, cancel] {
        auto c = weak.lock();
        if (!c) return;
        bool was_open;
        {
            std::lock_guard lock(c->route_mu);
            was_open = ((*c).*routes).erase(id) > 0;
        }
        if (cancel && was_open && c->connected.load()) (void)c->send(cancel(id));
    });
}

// Opens the route of a request, then sends it. A request that cannot be sent
// loses its route at once, so that no cancel follows a request never sent.
template <class T>
TwsResult<Subscription<T>> routed_request(const std::shared_ptr<ClientCore>& core,
                                          std::map<int, Sender<T>> ClientCore::*routes, int id, const Fields& request,
                                          Fields (*cancel)(int) = nullptr) {
    auto sub = routed_subscription(core, routes, id, cancel);
    if (auto r = core->send(request); !r) {
        std::lock_guard lock(core->route_mu);
        ((*core).*routes).erase(id);
        return unexpected(r.error());
    }
    return sub;
}

}  // namespace

TwsResult<Subscription<AccountSummaryUpdate>> Client::subscribe_account_summary(const std::string& group,
                                                                                const std::string& tags) {
    if (auto why = refusal(core_->server_version, gate::kAccountSummary, "account summaries"); !why.empty())
        return unexpected(Error{why});
    auto req_id = core_->take_request_id();
    if (!req_id) return unexpected(req_id.error());
    return routed_request(core_, &ClientCore::account_summaries, *req_id,
                          encode_req_account_summary(*req_id, group, tags), encode_cancel_account_summary);
}

namespace {

template <class T>
TwsResult<Subscription<T>> snapshot_request(const std::shared_ptr<ClientCore>& core,
                                            SnapshotQueue<T> ClientCore::*queue, const Fields& request,
                                            const Fields* cancel) {
    if (!core->connected.load()) return unexpected(Error{"not connected to TWS (the connection is closed)"});
    int sub_id = core->next_sub_id.fetch_add(1);
    auto [tx, rx] = make_channel<T>();
    bool send_request = false;
    bool send_cancel_first = false;
    std::vector<std::pair<int, Sender<T>>> abandoned;
    {
        std::lock_guard lock(core->route_mu);
        auto& q = (*core).*queue;
        auto now = std::chrono::steady_clock::now();
        if (q.lost(now)) {
            // Give up on the request in flight.
            abandoned = std::move(q.waiting);
            q.waiting.clear();
            q.waiting = std::move(q.pending);
            q.pending.clear();
            q.in_flight = false;
            send_cancel_first = cancel != nullptr;
        }
        if (!q.in_flight) {
            q.sent(now);
            q.waiting.emplace_back(sub_id, std::move(tx));
            send_request = true;
        } else {
            q.pending.emplace_back(sub_id, std::move(tx));
        }
    }
    abandoned.clear();
    std::weak_ptr<ClientCore> weak = core;
    // A subscriber that leaves a request lost behind it (it gave up before
    // any answer) sends the request of those queued for the next one, who
    // would otherwise wait behind it to no end.
    std::optional<Fields> cancel_fields;
    if (cancel) cancel_fields = *cancel;
    auto on_release = [weak, sub_id, queue, request, cancel_fields] {
        auto c = weak.lock();
        if (!c) return;
        bool resend = false;
        {
            std::lock_guard lock(c->route_mu);
            auto& q = (*c).*queue;
            q.remove(sub_id);
            const auto now = std::chrono::steady_clock::now();
            if (q.lost(now) && !q.pending.empty()) {
                q.waiting = std::move(q.pending);
                q.pending.clear();
                q.sent(now);
                resend = true;
            }
        }
        if (!resend) return;
        if (cancel_fields) (void)c->send(*cancel_fields);
        if (!c->send(request)) c->end_snapshot((*c).*queue, false);
    };
    if (send_cancel_first) (void)core->send(*cancel);
    if (send_request) {
        if (auto r = core->send(request); !r) {
            core->end_snapshot((*core).*queue, false);
            return unexpected(r.error());
        }
    }
    return Subscription<T>(std::move(rx), on_release);
}

}  // namespace

TwsResult<Subscription<PositionUpdate>> Client::request_positions() {
    if (auto why = refusal(core_->server_version, gate::kPositions, "position requests"); !why.empty())
        return unexpected(Error{why});
    static const Fields cancel = encode_cancel_positions();
    return snapshot_request(core_, &ClientCore::positions, encode_req_positions(), &cancel);
}

TwsResult<Subscription<OpenOrdersUpdate>> Client::request_all_open_orders() {
    return snapshot_request(core_, &ClientCore::open_orders, encode_req_all_open_orders(), nullptr);
}

TwsResult<Subscription<OrderUpdate>> Client::subscribe_order_updates() {
    if (!core_->connected.load()) return unexpected(Error{"not connected to TWS (the connection is closed)"});
    return routed_subscription(core_, &ClientCore::order_streams, core_->next_sub_id.fetch_add(1));
}

TwsResult<void> Client::place_order(int order_id, const Contract& contract, const Order& order) {
    return core_->send(encode_place_order(core_->server_version, order_id, contract, order));
}

TwsResult<Subscription<CancelUpdate>> Client::cancel_order(int order_id, const std::string& manual_cancel_time) {
    if (!manual_cancel_time.empty()) {
        if (auto why = refusal(core_->server_version, gate::kManualOrderTime, "a manual order cancel time");
            !why.empty())
            return unexpected(Error{why});
    }
    if (!core_->connected.load()) return unexpected(Error{"not connected to TWS (the connection is closed)"});
    int sub_id = core_->next_sub_id.fetch_add(1);
    auto [tx, rx] = make_channel<CancelUpdate>();
    {
        std::lock_guard lock(core_->route_mu);
        core_->cancels.emplace(order_id, std::make_pair(sub_id, std::move(tx)));
    }
    std::weak_ptr<ClientCore> weak = core_;
    auto on_release = [weak, order_id, sub_id] {
        if (auto c = weak.lock()) {
            std::lock_guard lock(c->route_mu);
            auto [b, e] = c->cancels.equal_range(order_id);
            for (auto it = b; it != e; ++it) {
                if (it->second.first == sub_id) {
                    c->cancels.erase(it);
                    break;
                }
            }
        }
    };
    Subscription<CancelUpdate> sub(std::move(rx), on_release);
    if (auto r = core_->send(encode_cancel_order(core_->server_version, order_id, manual_cancel_time)); !r)
        return unexpected(r.error());
    return sub;
}

TwsResult<Subscription<PnlUpdate>> Client::subscribe_pnl(const std::string& account, const std::string& model_code) {
    if (auto why = refusal(core_->server_version, gate::kPnl, "P&L requests"); !why.empty())
        return unexpected(Error{why});
    auto req_id = core_->take_request_id();
    if (!req_id) return unexpected(req_id.error());
    return routed_request(core_, &ClientCore::pnls, *req_id, encode_req_pnl(*req_id, account, model_code),
                          encode_cancel_pnl);
}

TwsResult<Subscription<SymbolSearchUpdate>> Client::request_matching_symbols(const std::string& pattern) {
    if (auto why = refusal(core_->server_version, gate::kMatchingSymbols, "matching-symbol requests"); !why.empty())
        return unexpected(Error{why});
    auto req_id = core_->take_request_id();
    if (!req_id) return unexpected(req_id.error());
    return routed_request(core_, &ClientCore::symbol_searches, *req_id, encode_req_matching_symbols(*req_id, pattern));
}

TwsResult<Subscription<ContractDataUpdate>> Client::request_contract_details(const Contract& contract) {
    if (!contract.issuer_id.empty()) {
        if (auto why = refusal(core_->server_version, gate::kBondIssuerId, "an issuer id in contract requests");
            !why.empty())
            return unexpected(Error{why});
    }
    auto req_id = core_->take_request_id();
    if (!req_id) return unexpected(req_id.error());
    return routed_request(core_, &ClientCore::contract_requests, *req_id,
                          encode_req_contract_data(core_->server_version, *req_id, contract));
}

}  // namespace vossmark::ibkr::tws
