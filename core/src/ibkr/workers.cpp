// The position-polling and order-stream threads, and the starter that
// launches the IBKR workers.

#include "ibkr/workers.hpp"

#include <chrono>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>

#include "diagnostics/diag.hpp"
#include "ibkr/account_switch.hpp"
#include "ibkr/mapping.hpp"
#include "ibkr/snapshots.hpp"
#include "text/text.hpp"

namespace vossmark::ibkr {

namespace {
constexpr std::chrono::milliseconds kIdlePause{100};
}

IbkrStreamStarter::IbkrStreamStarter(OrderUpdates order_updates, PnlUpdates pnl_updates,
                                     std::shared_ptr<IbkrBroker> broker, ShutdownFlag shutdown)
    : order_updates_(std::move(order_updates)),
      pnl_updates_(std::move(pnl_updates)),
      broker_(std::move(broker)),
      shutdown_(std::move(shutdown)) {}

BrokerResult<EventStream> IbkrStreamStarter::start_event_stream() { return start_ibkr_workers(*this); }

BrokerResult<EventStream> start_ibkr_workers(IbkrStreamStarter& starter) {
    auto [tx, rx] = make_channel<BrokerEvent>();
    try {
        std::thread poller(position_polling_thread, std::move(tx), std::move(starter.order_updates_),
                           std::move(starter.pnl_updates_), std::move(starter.broker_), std::move(starter.shutdown_));
        return EventStream{std::move(rx), std::move(poller)};
    } catch (const std::system_error& e) {
        return unexpected(BrokerError::connection(std::string("Failed to start the IBKR workers: ") + e.what()));
    }
}

namespace {

// The open order of an id: the one the stream has seen, else the one the
// connection knows from placing it or from an open-orders snapshot (kept
// from now on); none for an order nobody reported.
const tws::OpenOrder* open_order_of(int order_id, const IbkrBroker& broker,
                                    std::map<int, tws::OpenOrder>& orders_by_id) {
    if (auto it = orders_by_id.find(order_id); it != orders_by_id.end()) return &it->second;
    auto known = broker.known_orders().find(order_id);
    if (!known) return nullptr;
    return &orders_by_id.emplace(order_id, std::move(*known)).first->second;
}

// What TWS's notices said of the orders, by order id, and whether the last
// state the stream showed of each was final.
struct OrderNotices {
    // The orders TWS refused, each with the reason the latest refusal named
    // (if any). TWS may report the order Inactive before or after that
    // notice: every REJECTED shown after it is final and carries the reason,
    // while an Inactive without a refusal is an order TWS holds and may still
    // work.
    std::map<int, std::optional<std::string>> refusals;
    // The orders TWS said it cancelled (notice 202), each with the reason
    // named: every CANCELLED shown after it carries it.
    std::map<int, std::optional<std::string>> cancels;
    // The orders whose last state shown was final: TWS's cancel notice does
    // not take them back to CANCELLED.
    std::set<int> over;

    // What the notices add to an order about to be shown; notes whether it
    // is over.
    void apply(int order_id, Order& order) {
        if (order.status == "REJECTED") {
            if (auto refusal = refusals.find(order_id); refusal != refusals.end()) {
                order.final_status = true;
                order.reject_reason = refusal->second;
            }
        } else if (order.status == "CANCELLED") {
            if (auto cancel = cancels.find(order_id); cancel != cancels.end()) order.reject_reason = cancel->second;
        }
        if (order.final_status == true) over.insert(order_id);
        else over.erase(order_id);
    }
};

// What a notice addressed to an order shows. A notice that refuses the order
// (TWS may answer an order with it alone, or after reporting it Inactive)
// shows it REJECTED; TWS's cancel notice, which may come with no status after
// it, shows an order of ours that is not over CANCELLED, as the Cancelled
// status would. Either is kept for the order; a later OPEN_ORDER or
// ORDER_STATUS wins. Every other notice leaves the order as it is; its line
// says what TWS said.
std::optional<Order> order_for_notice(const tws::ErrorNotice& notice, const IbkrBroker& broker,
                                      std::map<int, tws::OpenOrder>& orders_by_id,
                                      const std::map<int, tws::OrderStatus>& statuses_by_id, OrderNotices& notices) {
    const bool refusal = tws::refuses_order(notice.code);
    const tws::OpenOrder* known = nullptr;
    if (refusal || (notice.code == tws::kOrderCancelledCode && !notices.over.count(notice.id)))
        known = open_order_of(notice.id, broker, orders_by_id);
    if (!refusal && !known) {
        diag("[ibkr] TWS notice {} for order {}: {}", notice.code, notice.id, escape_text(notice.message));
        return std::nullopt;
    }
    if (refusal) notices.refusals[notice.id] = notice_reason(notice.message, kRefusalLead);
    else notices.cancels[notice.id] = notice_reason(notice.message, kCancelLead);
    if (!known) {
        diag("[ibkr] order {} rejected by TWS, code {}: {}", notice.id, notice.code, escape_text(notice.message));
        return std::nullopt;
    }
    auto st = statuses_by_id.find(notice.id);
    Order order = order_from_ibkr(*known, st == statuses_by_id.end() ? nullptr : &st->second);
    order.status = refusal ? "REJECTED" : "CANCELLED";
    order.final_status = true;
    diag("[ibkr] order {} ({}) {} by TWS, code {}: {}", notice.id, escape_text(known->contract.symbol),
         refusal ? "rejected" : "cancelled", notice.code, escape_text(notice.message));
    return order;
}

// What a message about an order that could not be read shows: the order as
// last shown (as the connection knows it, when nothing was shown of it yet),
// marked as possibly out of date. An order that is over, and one nobody
// reported, stay as they are; the line names the message and why.
std::optional<Order> order_for_unread(const tws::UnreadOrderMessage& unread, const IbkrBroker& broker,
                                      std::map<int, tws::OpenOrder>& orders_by_id, const LastShown& shown,
                                      const OrderNotices& notices) {
    const std::string why = escape_text(unread.why);
    diag("[ibkr] a TWS message about order {} could not be read: {}", unread.order_id, why);
    if (notices.over.count(unread.order_id)) return std::nullopt;
    Order order;
    if (const Order* last = shown.find(unread.order_id)) {
        order = *last;
    } else if (const tws::OpenOrder* known = open_order_of(unread.order_id, broker, orders_by_id)) {
        order = order_from_ibkr(*known, nullptr);
    } else {
        return std::nullopt;
    }
    order.unread_update = UnreadUpdate{std::string(kUnreadOrderNotice), why};
    return order;
}

}  // namespace

void run_order_stream(OrderUpdates updates, const std::shared_ptr<IbkrBroker>& broker,
                      const Sender<BrokerEvent>& events, const ShutdownFlag& shutdown) {
    std::map<int, tws::OpenOrder> orders_by_id;
    std::map<int, tws::OrderStatus> statuses_by_id;
    OrderNotices notices;
    LastShown shown;
    while (!shutdown->load()) {
        auto polled = updates.try_recv();
        if (polled.status == RecvStatus::Disconnected) {
            // The subscription ends only with the connection: nothing more
            // can come, and the stream ends with it.
            (void)broker->connection_lost();
            break;
        }
        if (polled.status != RecvStatus::Message) {
            std::this_thread::sleep_for(kIdlePause);
            continue;
        }
        const std::string account = broker->current_account();
        std::optional<Order> order;
        int order_id = 0;
        std::visit(
            [&](auto& update) {
                using T = std::decay_t<decltype(update)>;
                // A status no order can have (a negative fill) is a message
                // that could not be read, and is not kept: the status read
                // before it stays the order's.
                if constexpr (std::is_same_v<T, tws::OrderStatus>) {
                    order_id = update.order_id;
                    auto* known = open_order_of(update.order_id, *broker, orders_by_id);
                    if (auto why = known ? unreadable_status(*known, update) : std::nullopt) {
                        order = order_for_unread({order_id, *why}, *broker, orders_by_id, shown, notices);
                        return;
                    }
                    statuses_by_id[update.order_id] = update;
                    if (known) order = order_from_ibkr(*known, &update);
                } else if constexpr (std::is_same_v<T, tws::OpenOrder>) {
                    order_id = update.order_id;
                    auto& stored = orders_by_id[update.order_id] = update;
                    auto st = statuses_by_id.find(update.order_id);
                    if (st != statuses_by_id.end()) {
                        if (auto why = unreadable_status(stored, st->second)) {
                            statuses_by_id.erase(st);
                            order = order_for_unread({order_id, *why}, *broker, orders_by_id, shown, notices);
                            return;
                        }
                    }
                    order = order_from_ibkr(stored, st == statuses_by_id.end() ? nullptr : &st->second);
                } else if constexpr (std::is_same_v<T, tws::ErrorNotice>) {
                    order_id = update.id;
                    order = order_for_notice(update, *broker, orders_by_id, statuses_by_id, notices);
                } else if constexpr (std::is_same_v<T, tws::UnreadOrderMessage>) {
                    order_id = update.order_id;
                    order = order_for_unread(update, *broker, orders_by_id, shown, notices);
                }
                // Executions, commission reports and other notices send nothing.
            },
            *polled.value);
        if (!order) continue;
        notices.apply(order_id, *order);
        shown.note(order_id, *order);
        // The event names the order's own account, so that the screen never
        // shows it under another account's header.
        std::string label = order->account && !order->account->empty() ? *order->account : account;
        if (!events.send(OrdersEvent{std::move(label), {std::move(*order)}})) break;
    }
    updates.release();
}

void order_stream_thread(Sender<BrokerEvent> events, OrderUpdates updates, std::shared_ptr<IbkrBroker> broker,
                         ShutdownFlag shutdown) {
    run_order_stream(std::move(updates), broker, events, shutdown);
    diag("[ibkr] order stream thread exited");
    broker.reset();
    events.release();
    shutdown.reset();
}

void position_polling_thread(Sender<BrokerEvent> events, OrderUpdates order_updates, PnlUpdates pnl_updates,
                             std::shared_ptr<IbkrBroker> broker, ShutdownFlag shutdown) {
    try {
        std::thread(order_stream_thread, events, std::move(order_updates), broker, shutdown).detach();
    } catch (const std::system_error& e) {
        diag("[ibkr] failed to start the order stream thread: {}", e.what());
    }
    auto stop_pnl = pnl_updates.stopper();
    start_pnl_stream(events, std::move(pnl_updates), broker);
    AccountFollower follower(events, broker, std::move(stop_pnl));
    const auto step = broker->timings().poll_step;
    const auto bound = broker->timings().snapshot;
    for (bool running = true; running;) {
        for (int i = 0; i < 10; ++i) {
            if (shutdown->load() || broker->connection_lost()) {
                running = false;
                break;
            }
            if (!follower.wait(step)) {  // a step, or less when an account switch came
                running = false;
                break;
            }
        }
        if (!running) break;
        auto client = broker->get_client();
        if (!client) break;
        const std::string account = broker->current_account();
        auto positions = fetch_positions(*client, account, bound);
        // Open orders the connect could not load are loaded with the polls
        // until one succeeds.
        std::optional<Snapshot<Order>> orders;
        if (broker->orders_unloaded()) orders = broker->open_orders_of(*client, account);
        client->reset();
        if (orders && *orders) {
            broker->set_orders_unloaded(false);
            if (!events.send(OrdersEvent{account, std::move(**orders)})) break;
        }
        // A failed poll (its line is written) sends nothing: the last good
        // list stays on screen instead of an empty one.
        if (!positions) continue;
        if (!events.send(PositionsEvent{account, std::move(*positions)})) break;
    }
    diag("[ibkr] position polling thread exited");
    events.release();
    broker.reset();
    shutdown.reset();
}

}  // namespace vossmark::ibkr
