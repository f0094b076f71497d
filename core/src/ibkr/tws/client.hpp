#pragma once
// Our own client of the TWS API socket protocol (Trader Workstation / IB Gateway).
//
// - `Client::connect` opens the socket, performs the handshake ("API\0", the
//   version range, START_API) and waits for the managed accounts and the next
//   valid order id before it reports success.
// - One reader thread per client decodes every incoming message and routes it
//   to the subscriptions that asked for it (by request id, by order id, or to
//   the snapshot / stream it belongs to). Unknown kinds are skipped.
// - Every request answers with a `Subscription<T>`: a receiving end of a
//   Channel<T> with blocking, timed and non-blocking reads. Releasing a
//   subscription sends its cancel message (where the protocol has one).
// - Releasing the last `std::shared_ptr<Client>` closes the socket; every
//   subscription then ends (its reads report RecvStatus::Disconnected once it
//   is drained).
//
// The records it hands out (ibkr/tws/wire_records.hpp) are what the messages
// carry.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ibkr/tws/wire_records.hpp"
#include "model/channel.hpp"
#include "model/result.hpp"

namespace vossmark::ibkr::tws {

// ---------------------------------------------------------------- errors

// A failure of the client itself (connect, refused or unsendable request).
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};

template <class T>
using TwsResult = Result<T, Error>;

// ---------------------------------------------------------------- answers

// What each subscription yields.
using AccountSummaryUpdate = std::variant<AccountSummaryItem, AccountSummaryEnd, ErrorNotice>;
using PositionUpdate = std::variant<Position, PositionEnd, ErrorNotice>;
using OpenOrdersUpdate = std::variant<OpenOrder, OrderStatus, OpenOrderEnd, ErrorNotice>;
// The order stream also hears of the messages about an order that could not
// be read.
using OrderUpdate =
    std::variant<OpenOrder, OrderStatus, ExecutionData, CommissionReport, ErrorNotice, UnreadOrderMessage>;
using CancelUpdate = std::variant<OrderStatus, ErrorNotice>;
using PnlUpdate = std::variant<PnL, ErrorNotice>;
using SymbolSearchUpdate = std::variant<SymbolSamples, ErrorNotice>;
using ContractDataUpdate = std::variant<ContractDetails, ContractDataEnd, ErrorNotice>;

// ---------------------------------------------------------------- subscription

// The receiving end of one request's answers. Move-only. Releasing it (or
// destroying it) stops the routing of answers to it and, where the protocol
// has one, sends the request's cancel message while the connection is open.
// Once the client has closed (or the request has ended), reads report
// RecvStatus::Disconnected after the queued answers are taken.
template <class T>
class Subscription {
public:
    Subscription() = default;
    Subscription(Receiver<T> rx, std::function<void()> on_release)
        : rx_(std::move(rx)), on_release_(std::move(on_release)) {}
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    Subscription(Subscription&& o) noexcept
        : rx_(std::move(o.rx_)), on_release_(std::exchange(o.on_release_, nullptr)) {}
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            release();
            rx_ = std::move(o.rx_);
            on_release_ = std::exchange(o.on_release_, nullptr);
        }
        return *this;
    }
    ~Subscription() { release(); }

    explicit operator bool() const { return static_cast<bool>(rx_); }

    Received<T> recv() { return rx_.recv(); }
    template <class Rep, class Period>
    Received<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        return rx_.recv_for(timeout);
    }
    Received<T> try_recv() { return rx_.try_recv(); }

    void release() {
        if (auto f = std::exchange(on_release_, nullptr)) f();
        rx_.release();
    }

    // A callable that ends the subscription from another thread, as its
    // release does at the client (the route goes, the request is cancelled at
    // TWS): its reader then sees the end once the queued answers are taken.
    // Calling it more than once, or releasing the subscription too, is harmless.
    std::function<void()> stopper() const {
        return on_release_ ? on_release_ : [] {};
    }

private:
    Receiver<T> rx_;
    std::function<void()> on_release_;
};

// ---------------------------------------------------------------- client

struct ConnectOptions {
    // Bound of the whole handshake: TCP connect, server version, managed
    // accounts and next valid id.
    std::chrono::milliseconds handshake_timeout{10'000};
};

// Bound of request_managed_accounts.
inline constexpr std::chrono::milliseconds kManagedAccountsTimeout{10'000};

class ClientCore;

class Client {
public:
    // Connects to "host:port" with the client id. The error text carries the
    // socket layer's own text ("Connection refused", "connection reset by
    // peer", "failed to fill whole buffer" when TWS closed the connection
    // during the handshake, "No connection ..." when nothing could be
    // reached) or says which bound passed.
    static TwsResult<std::shared_ptr<Client>> connect(const std::string& address, int client_id,
                                                      ConnectOptions options = {});

    ~Client();  // closes the socket, ends every subscription, joins the reader
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int server_version() const;
    std::string connection_time() const;
    int client_id() const;
    bool is_connected() const;

    // The accounts TWS announced at the handshake.
    std::vector<std::string> managed_accounts() const;
    // Sends REQ_MANAGED_ACCTS and waits (bounded) for the answer.
    TwsResult<std::vector<std::string>> request_managed_accounts(
        std::chrono::milliseconds timeout = kManagedAccountsTimeout);

    // The next order id, read and incremented in one atomic step. Order ids
    // count up from TWS's next valid id, request ids down from just below
    // 2147483647, and the two never meet, so that a notice's id names either
    // an order or a request: an id that is negative, or that would reach the
    // request ids or run past the 32-bit range, is refused (and stays so).
    TwsResult<int> take_next_order_id();

    // REQ_ACCOUNT_SUMMARY (cancel: CANCEL_ACCOUNT_SUMMARY on release). The
    // subscription keeps receiving updates after AccountSummaryEnd until it is
    // released. Refused below server version 67. An ErrorNotice addressed to a
    // request (other than a warning, see is_warning_code) ends its subscription.
    TwsResult<Subscription<AccountSummaryUpdate>> subscribe_account_summary(const std::string& group,
                                                                            const std::string& tags);
    // REQ_POSITIONS: the positions, then PositionEnd, after which the
    // subscription ends. Refused below server version 67. Overlapping
    // requests are served one after the other: each subscription receives
    // the positions of its own request and its own PositionEnd. Once a
    // snapshot has ended and no other waits, CANCEL_POSITIONS stops TWS's
    // position updates.
    TwsResult<Subscription<PositionUpdate>> request_positions();
    // REQ_ALL_OPEN_ORDERS; the subscription receives the OPEN_ORDER and
    // ORDER_STATUS answers up to its own OpenOrderEnd, then ends. Overlapping
    // requests are served one after the other. (A snapshot answer that cannot
    // be decoded ends the snapshot early, as the end of the connection does.)
    TwsResult<Subscription<OpenOrdersUpdate>> request_all_open_orders();
    // Every OPEN_ORDER, ORDER_STATUS, EXECUTION_DATA, COMMISSION_REPORT and
    // every ERR_MSG addressed to an order id, from now until release.
    TwsResult<Subscription<OrderUpdate>> subscribe_order_updates();
    // PLACE_ORDER, fire and forget.
    TwsResult<void> place_order(int order_id, const Contract& contract, const Order& order);
    // CANCEL_ORDER; the subscription receives the ORDER_STATUS and ERR_MSG
    // messages addressed to the order id.
    TwsResult<Subscription<CancelUpdate>> cancel_order(int order_id, const std::string& manual_cancel_time = "");
    // REQ_PNL (cancel: CANCEL_PNL). Refused below server version 127.
    TwsResult<Subscription<PnlUpdate>> subscribe_pnl(const std::string& account, const std::string& model_code = "");
    // REQ_MATCHING_SYMBOLS; ends after its one answer. Refused below server version 108.
    TwsResult<Subscription<SymbolSearchUpdate>> request_matching_symbols(const std::string& pattern);
    // REQ_CONTRACT_DATA; ends after CONTRACT_DATA_END.
    TwsResult<Subscription<ContractDataUpdate>> request_contract_details(const Contract& contract);

    // Closes the connection now (the destructor does it too).
    void close();

    // How long the oldest request that TWS answers (a snapshot, an order, a
    // cancel, a look-up; not the cancels of subscriptions nor REQ_PNL) has
    // waited without any message arriving since; zero when something arrived
    // after the last such request.
    std::chrono::milliseconds unanswered_for() const;
    // The code of TWS's last notice that it lost its connection to IB's
    // servers (1100, 2110), or 0 when none came or TWS said it was restored
    // (1101, 1102).
    int upstream_lost() const;

private:
    explicit Client(std::shared_ptr<ClientCore> core);
    std::shared_ptr<ClientCore> core_;
};

}  // namespace vossmark::ibkr::tws
