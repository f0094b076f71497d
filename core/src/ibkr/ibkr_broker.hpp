#pragma once
// IbkrBroker: the IBKR implementation of Broker, shared by the screen loop's
// handle and the three worker threads.
//
// Locks: the `client` slot's mutex is held only to copy or take out the
// client handle, the read-write lock of `current_account` only to copy or
// replace the text; no TWS request is made while either is held and no two
// are held together.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/answers.hpp"
#include "ibkr/known_orders.hpp"
#include "ibkr/timings.hpp"
#include "ibkr/tws/client.hpp"
#include "model/broker.hpp"
#include "model/channel.hpp"
#include "model/result.hpp"

namespace vossmark::ibkr {

using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

class IbkrBroker final : public Broker {
public:
    IbkrBroker(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client, std::string current_account,
               IbkrTimings timings = {});

    // The client handle, or ConnectionError "IBKR client disconnected" once the slot is empty.
    BrokerResult<std::shared_ptr<tws::Client>> get_client() const;
    // A copy of the current account id.
    std::string current_account() const;
    const ShutdownFlag& shutdown() const { return shutdown_; }
    // True once the connection to TWS has ended without the user's disconnect
    // (TWS or IB Gateway closed, was killed, or the network went): the
    // workers then end, so that the event channel reports it. The first
    // caller that sees it writes the "[ibkr]" line.
    bool connection_lost() const;
    KnownOrders& known_orders() const { return known_; }
    // The open orders of `account` from one snapshot; every open order TWS
    // reports in it is kept among the known orders.
    Result<std::vector<Order>, std::string> open_orders_of(const std::shared_ptr<tws::Client>& client,
                                                           const std::string& account) const;
    // The account switches made since the last call (each the id switched
    // to), for the position poller, which follows them; taken once.
    Receiver<std::string> take_account_switches();
    const IbkrTimings& timings() const { return timings_; }

    SendResult place_order(const OrderRequest& request) override;
    SendResult cancel_order(const std::string& account_id, const std::string& order_id) override;
    SendResult close_position(const std::string& position_code, const std::string& symbol) override;
    BrokerResult<std::vector<SymbolMatch>> search_symbols(const std::string& text) override;
    BrokerResult<Instrument> get_instrument(const std::string& symbol) override;
    BrokerResult<void> switch_account(const std::string& account_id) override;
    BrokerResult<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
    // No TWS market data is asked for: this terminal has no quotes from IBKR.
    bool gives_quotes() const override { return false; }
    BrokerResult<void> subscribe_depth(const std::vector<std::string>& add,
                                       const std::vector<std::string>& remove) override;
    BrokerResult<void> subscribe_time_and_sales(const std::vector<std::string>& add,
                                                const std::vector<std::string>& remove) override;
    BrokerResult<std::vector<Position>> get_positions() override;
    BrokerResult<std::vector<Order>> get_orders() override;
    std::string broker_name() const override;
    BrokerResult<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
    BrokerResult<void> short_locate_issue(const std::string& symbol, std::int64_t quantity) override;
    BrokerResult<void> short_locate_accept(const std::string& locate_id) override;
    BrokerResult<void> short_locate_decline(const std::string& locate_id) override;
    void disconnect() override;
    // "TWS lost its connection to IB" after TWS's notice 1100 or 2110 until
    // 1101 or 1102; else "TWS not answering" once a request has waited
    // `no_answer` without any message from TWS; else empty.
    std::string link_warning() const override;

    // Whether the open orders are still to be loaded (the connect's snapshot
    // failed): the position poller then loads them too, until one succeeds.
    bool orders_unloaded() const { return orders_unloaded_.load(); }
    void set_orders_unloaded(bool unloaded) { orders_unloaded_.store(unloaded); }
    std::optional<std::string> order_account() const override;

private:
    // A request TWS answers has waited `no_answer` without any message from TWS.
    bool not_answering(const tws::Client& client) const;
    // What the text of an order sent now adds to "Order {id} sent": that TWS
    // has lost IB (it holds the order until the connection is back), or that
    // it is not answering; else nothing.
    std::string_view sent_order_note(const tws::Client& client) const;

    ShutdownFlag shutdown_;
    mutable std::mutex client_mu_;
    std::shared_ptr<tws::Client> client_;
    mutable std::shared_mutex account_mu_;
    std::string current_account_;
    IbkrTimings timings_;
    mutable std::atomic<bool> loss_reported_{false};
    mutable KnownOrders known_;
    Sender<std::string> switches_tx_;
    std::mutex switches_mu_;
    Receiver<std::string> switches_rx_;
    std::atomic<bool> orders_unloaded_{false};
};

// What a cancel's wait for TWS ended in, as the send's outcome: confirmed
// (a cancelled status, or notice 202): Accepted "Order {id} cancelled";
// refused by a notice: Refused with TWS's text; the connection ended or
// `bound` passed first: Unknown, as TWS may have cancelled the order.
SendResult cancel_result(AnswerEnd end, int order_id, std::string_view refusal, std::chrono::milliseconds bound);

}  // namespace vossmark::ibkr
