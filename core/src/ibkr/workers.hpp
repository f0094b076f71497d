#pragma once
// The IBKR background workers: the position-polling thread (a POSITIONS event
// every ten seconds), which starts the order-stream thread (one ORDERS event
// per changed order) and the P&L thread (ibkr/pnl_stream.hpp), and follows the
// account switches (ibkr/account_switch.hpp). All three send on one
// broker-event channel; none is named or joined.

#include <cstddef>
#include <map>
#include <memory>

#include "ibkr/ibkr_broker.hpp"
#include "ibkr/pnl_stream.hpp"
#include "ibkr/tws/client.hpp"
#include "model/broker.hpp"
#include "model/channel.hpp"
#include "model/events.hpp"
#include "model/records.hpp"

namespace vossmark::ibkr {

using OrderUpdates = tws::Subscription<tws::OrderUpdate>;

// The one-shot starter a connect returns: holds the two subscriptions until
// the workers start (discarding it unstarted releases them).
class IbkrStreamStarter final : public EventStreamStarter {
public:
    IbkrStreamStarter(OrderUpdates order_updates, PnlUpdates pnl_updates, std::shared_ptr<IbkrBroker> broker,
                      ShutdownFlag shutdown);
    BrokerResult<EventStream> start_event_stream() override;

private:
    friend BrokerResult<EventStream> start_ibkr_workers(IbkrStreamStarter& starter);
    OrderUpdates order_updates_;
    PnlUpdates pnl_updates_;
    std::shared_ptr<IbkrBroker> broker_;
    ShutdownFlag shutdown_;
};

// Creates the broker-event channel and starts the position-polling thread with
// everything the starter holds. Fails only when the thread cannot be started.
BrokerResult<EventStream> start_ibkr_workers(IbkrStreamStarter& starter);

// What the order stream last showed of each order that is not over,
// without the mark of a message that could not be read: what such a message
// shows again, marked. An order over (finalStatus true) is dropped: such a
// message leaves it as it is, so nothing shows its last state again, and a
// long connection holds only its live orders here.
class LastShown {
public:
    // Notes the order as shown last under its id.
    void note(int order_id, const Order& order) {
        if (order.final_status == true) {
            orders_.erase(order_id);
            return;
        }
        Order& last = orders_[order_id] = order;
        last.unread_update.reset();
    }
    const Order* find(int order_id) const {
        auto it = orders_.find(order_id);
        return it == orders_.end() ? nullptr : &it->second;
    }
    // How many orders it holds.
    std::size_t size() const { return orders_.size(); }

private:
    std::map<int, Order> orders_;
};

// The order stream: polls the order-update subscription (100 ms pause when
// nothing waits) until the stop flag is set or a send fails.
void run_order_stream(OrderUpdates updates, const std::shared_ptr<IbkrBroker>& broker,
                      const Sender<BrokerEvent>& events, const ShutdownFlag& shutdown);

// Thread bodies.
void order_stream_thread(Sender<BrokerEvent> events, OrderUpdates updates, std::shared_ptr<IbkrBroker> broker,
                         ShutdownFlag shutdown);
void position_polling_thread(Sender<BrokerEvent> events, OrderUpdates order_updates, PnlUpdates pnl_updates,
                             std::shared_ptr<IbkrBroker> broker, ShutdownFlag shutdown);

}  // namespace vossmark::ibkr
