#pragma once
// The interface of a connected broker, the one-shot starter of its event
// stream, and the outcome of one connect.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "model/channel.hpp"
#include "model/errors.hpp"
#include "model/events.hpp"
#include "model/order_request.hpp"
#include "model/records.hpp"
#include "model/send_result.hpp"
#include "model/state.hpp"

namespace vossmark {

// Every operation runs on its caller's thread and blocks it until it returns.
// Implementations guard their own mutable state.
class Broker {
public:
    virtual ~Broker() = default;

    // The three sends say what became of them (SendResult): taken (an order
    // with the id the broker gave, when it gave one), refused by the broker,
    // never sent, or unknown (it may have been carried out). An order that
    // order_refusal refuses is never sent, with the rule's text.
    virtual SendResult place_order(const OrderRequest& request) = 0;
    virtual SendResult cancel_order(const std::string& account_id, const std::string& order_id) = 0;
    virtual SendResult close_position(const std::string& position_code, const std::string& symbol) = 0;
    virtual BrokerResult<std::vector<SymbolMatch>> search_symbols(const std::string& text) = 0;
    virtual BrokerResult<Instrument> get_instrument(const std::string& symbol) = 0;
    virtual BrokerResult<void> switch_account(const std::string& account_id) = 0;
    virtual BrokerResult<void> subscribe_quotes(const std::vector<std::string>& symbols) = 0;
    virtual BrokerResult<void> subscribe_depth(const std::vector<std::string>& add,
                                               const std::vector<std::string>& remove) = 0;
    virtual BrokerResult<void> subscribe_time_and_sales(const std::vector<std::string>& add,
                                                        const std::vector<std::string>& remove) = 0;
    virtual BrokerResult<std::vector<Position>> get_positions() = 0;
    virtual BrokerResult<std::vector<Order>> get_orders() = 0;
    // False for a back end whose get_positions and get_orders cannot list
    // (they answer with empty lists, the push channel being where positions
    // and orders come from): a refresh then keeps what is on screen.
    virtual bool lists_positions_and_orders() const { return true; }
    // False for a back end that gives this terminal no quotes (its
    // subscribe_quotes does nothing): no quote will ever come, and asking
    // again cannot help.
    virtual bool gives_quotes() const { return true; }
    virtual std::string broker_name() const = 0;
    virtual BrokerResult<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) = 0;
    virtual BrokerResult<void> short_locate_issue(const std::string& symbol, std::int64_t quantity) = 0;
    virtual BrokerResult<void> short_locate_accept(const std::string& locate_id) = 0;
    virtual BrokerResult<void> short_locate_decline(const std::string& locate_id) = 0;
    virtual void disconnect() = 0;

    // A connection that is open but does not serve (its peer answers nothing,
    // or reports that it lost its own upstream): a short text such as "TWS not
    // answering"; empty while all answers. The screen asks once per frame, so
    // it never blocks.
    virtual std::string link_warning() const { return {}; }

    // True once the server has answered a request as it answers one without a
    // session (DXtrade: a 401, its login page, a redirect to it): the session
    // is over, and a new connect must log in again. The screen asks once per
    // frame and after each key, so it never blocks.
    virtual bool session_expired() const { return false; }

    // The account id that the next order, cancel or close names at the
    // broker, as the back end holds it now (the empty text when it would send
    // an empty id); none when the back end names no account of its own.
    virtual std::optional<std::string> order_account() const { return std::nullopt; }
};

// The shared, reference-counted handle. Releasing the last reference releases
// the implementation's resources; it does not call disconnect.
using BrokerHandle = std::shared_ptr<Broker>;

// What start_event_stream hands back: the receiving end of the new broker-event
// channel and the started thread (the caller detaches it; it is never joined).
struct EventStream {
    Receiver<BrokerEvent> events;
    std::thread thread;
};

// One-shot: start_event_stream takes what the starter holds (the caller then
// releases the starter). Releasing an unstarted starter releases what it holds.
class EventStreamStarter {
public:
    virtual ~EventStreamStarter() = default;
    virtual BrokerResult<EventStream> start_event_stream() = 0;
};

// Starts the stream and consumes the starter in every outcome.
inline BrokerResult<EventStream> start_event_stream(std::unique_ptr<EventStreamStarter> starter) {
    auto result = starter->start_event_stream();
    starter.reset();
    return result;
}

// The account a log-in again asked for and could not reach, and why, as
// the status line says it after "{id} not reached: " ("the server refused
// the switch (HTTP 403)", "TWS does not manage it").
struct AccountNotReached {
    std::string id;
    std::string reason;
    bool operator==(const AccountNotReached&) const = default;
};

struct Connected {
    BrokerState state;
    BrokerHandle broker;
    std::unique_ptr<EventStreamStarter> starter;
    // What the connect could not load, as the status line names it after
    // "Connected to {}" (for example "positions, orders not loaded: timed
    // out"); empty when everything loaded.
    std::string not_loaded = {};
    // Every ORDERS event the connect applied to `state`, in arrival order:
    // the initial synchronisation's, the drain's, the open-order snapshot's
    // (not those of a push channel the connect closed for another account).
    // The state keeps only the last list; the screen merges each into its
    // orders table and gives each to the order log, as it does later events.
    std::vector<OrdersEvent> orders = {};
    // What the status line adds after that about where the connect took
    // something from ("credentials read from the configuration file: no
    // credential store on this machine"); empty for the usual sources.
    std::string note = {};
    // The account on screen a log-in again asked for (AccountConfig::on_screen)
    // when the connect could not reach it and went on with the configured one.
    std::optional<AccountNotReached> not_reached = {};
};

// connected (state, handle, starter) or failed (error).
using ConnectResult = std::variant<Connected, BrokerError>;

}  // namespace vossmark
