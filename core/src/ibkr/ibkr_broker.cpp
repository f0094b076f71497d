// The Broker operations of the IBKR back end.

#include "ibkr/ibkr_broker.hpp"

#include <type_traits>
#include <variant>

#include "diagnostics/diag.hpp"
#include "ibkr/answers.hpp"
#include "ibkr/mapping.hpp"
#include "ibkr/snapshots.hpp"
#include "text/text.hpp"

namespace vossmark::ibkr {

IbkrBroker::IbkrBroker(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client, std::string current_account,
                       IbkrTimings timings)
    : shutdown_(std::move(shutdown)),
      client_(std::move(client)),
      current_account_(std::move(current_account)),
      timings_(timings) {
    auto [tx, rx] = make_channel<std::string>();
    switches_tx_ = std::move(tx);
    switches_rx_ = std::move(rx);
}

Receiver<std::string> IbkrBroker::take_account_switches() {
    std::lock_guard lock(switches_mu_);
    return std::move(switches_rx_);
}

Result<std::vector<Order>, std::string> IbkrBroker::open_orders_of(const std::shared_ptr<tws::Client>& client,
                                                                   const std::string& account) const {
    std::vector<tws::OpenOrder> reported;
    auto orders = fetch_open_orders(client, timings_.snapshot, &reported);
    known_.add_all(reported);
    if (!orders) return orders;
    return orders_of_account(std::move(*orders), account);
}

BrokerResult<std::shared_ptr<tws::Client>> IbkrBroker::get_client() const {
    std::shared_ptr<tws::Client> copy;
    {
        std::lock_guard lock(client_mu_);
        copy = client_;
    }
    if (!copy) return unexpected(BrokerError::connection("IBKR client disconnected"));
    return copy;
}

bool IbkrBroker::connection_lost() const {
    // After disconnect the slot is empty: a connection the user closed is
    // never taken for a lost one.
    if (!loss_reported_.load()) {
        auto client = get_client();
        if (!client || (*client)->is_connected()) return false;
    }
    if (!loss_reported_.exchange(true)) diag("[ibkr] the connection to TWS ended; the IBKR workers stop");
    return true;
}

std::string IbkrBroker::current_account() const {
    std::shared_lock lock(account_mu_);
    return current_account_;
}

// The one place where TWS's answers to the sends become outcomes. An order
// is placed once its request is written; everything refused before that was
// never sent. TWS reports the order later, on the order stream, so its text
// says it was sent, not that TWS took it; written while TWS has lost IB or
// is not answering, it says that too: its row comes only when TWS reports it.
// A cancel waits for TWS's word.
SendResult IbkrBroker::place_order(const OrderRequest& request) {
    // TWS would read a nonsense number as something else (or refuse it later
    // with a text the trader never sees): it is refused here, before anything is sent.
    if (auto refusal = order_refusal(request)) return SendResult::not_sent(std::move(*refusal));
    // The stop price, position effect and instrument id have no part in a
    // TWS stock order of the types placed here.
    const tws::Contract contract = tws::stock_contract(request.symbol);
    tws::Order order;
    // TWS's actions and times in force are the request's own wire texts.
    order.action = side_text(request.side);
    switch (request.kind) {
        case OrderKind::Market: order.order_type = "MKT"; break;
        case OrderKind::Limit:
            order.order_type = "LMT";
            order.lmt_price = request.limit_price;
            break;
    }
    order.total_quantity = request.quantity;
    order.tif = time_in_force_text(request.time_in_force);
    order.account = current_account();

    auto client = get_client();
    if (!client) return SendResult::not_sent(client.error().message);
    const auto id = (*client)->take_next_order_id();
    if (!id) return SendResult::not_sent("Failed to place order: " + escape_text(id.error().message));
    const int order_id = *id;
    order.order_id = order_id;
    // Known before it is sent: TWS's answer may come at once.
    known_.add(tws::OpenOrder{order_id, contract, order, {}});
    const std::string_view note = sent_order_note(**client);
    auto sent = (*client)->place_order(order_id, contract, order);
    if (!sent) {
        known_.remove(order_id);
        return SendResult::not_sent("Failed to place order: " + escape_text(sent.error().message));
    }
    return SendResult::accepted_unreported(fmt::format("Order {} sent{}", order_id, note), std::to_string(order_id));
}

std::string_view IbkrBroker::sent_order_note(const tws::Client& client) const {
    if (client.upstream_lost() != 0)
        return " — TWS has lost its connection to IB; it holds the order until the connection is back";
    if (not_answering(client)) return " — TWS has not acknowledged it (not answering)";
    return {};
}

SendResult IbkrBroker::cancel_order(const std::string& /*account_id*/, const std::string& order_id) {
    const auto id = parse_order_id(order_id);
    if (!id) return SendResult::not_sent("Invalid order ID: " + escape_text(order_id));
    auto client = get_client();
    if (!client) return SendResult::not_sent(client.error().message);
    auto request = (*client)->cancel_order(*id, "");
    if (!request) return SendResult::not_sent("Failed to cancel order: " + escape_text(request.error().message));
    auto responses = std::move(*request);

    // The wait ends at a cancelled status (or TWS's "order cancelled" notice,
    // code 202), at a notice that refuses the cancel, at the end of the
    // response stream (the connection ended: no confirmation), or at the
    // bound; it never blocks the screen for longer. Other notices addressed to
    // the order (warnings such as 399) come before the outcome and keep it waiting.
    std::string refusal;
    const auto end = read_answers(responses, timings_.cancel_wait, [&](auto& r, std::optional<AnswerEnd>& answer_end) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, tws::OrderStatus>) {
            if (r.status == "Cancelled" || r.status == "ApiCancelled") answer_end = AnswerEnd::Complete;
        } else {
            if (r.code == tws::kOrderCancelledCode) {
                answer_end = AnswerEnd::Complete;
            } else if (tws::is_cancel_refusal_code(r.code)) {
                answer_end = AnswerEnd::Refused;
                refusal = r.message;
            }
        }
    });
    responses.release();
    return cancel_result(end, *id, refusal, timings_.cancel_wait);
}

SendResult cancel_result(AnswerEnd end, int order_id, std::string_view refusal, std::chrono::milliseconds bound) {
    switch (end) {
        case AnswerEnd::Complete: return SendResult::accepted(fmt::format("Order {} cancelled", order_id));
        case AnswerEnd::Refused: return SendResult::refused("Failed to cancel order: " + escape_text(refusal));
        // Sent, and not confirmed either way: TWS may have cancelled the order.
        case AnswerEnd::Closed:
            return SendResult::unknown(
                fmt::format("the connection to TWS ended before TWS confirmed the cancel of order {}", order_id));
        case AnswerEnd::TimedOut: break;
    }
    return SendResult::unknown(
        fmt::format("TWS did not confirm the cancel of order {} within {} ms", order_id, bound.count()));
}

SendResult IbkrBroker::close_position(const std::string& /*position_code*/, const std::string& symbol) {
    return SendResult::not_sent("Use close_symbol_position for " + escape_text(symbol) + " instead");
}

// The screen follows through the position poller: ACCOUNT_SWITCHED, then the
// new account's positions, open orders and figures, and the P&L stream moves.
BrokerResult<void> IbkrBroker::switch_account(const std::string& account_id) {
    {
        std::unique_lock lock(account_mu_);
        current_account_ = account_id;
    }
    (void)switches_tx_.send(account_id);
    return {};
}

namespace {
BrokerResult<void> nothing_to_do() { return {}; }
BrokerResult<void> short_locate_unsupported() { return unexpected(BrokerError::http("Short locate not supported")); }
}  // namespace

BrokerResult<void> IbkrBroker::subscribe_quotes(const std::vector<std::string>&) { return nothing_to_do(); }
BrokerResult<void> IbkrBroker::subscribe_depth(const std::vector<std::string>&, const std::vector<std::string>&) {
    return nothing_to_do();
}
BrokerResult<void> IbkrBroker::subscribe_time_and_sales(const std::vector<std::string>&,
                                                        const std::vector<std::string>&) {
    return nothing_to_do();
}
BrokerResult<void> IbkrBroker::request_order_history(std::int64_t, std::int64_t) { return nothing_to_do(); }
BrokerResult<void> IbkrBroker::short_locate_issue(const std::string&, std::int64_t) {
    return short_locate_unsupported();
}
BrokerResult<void> IbkrBroker::short_locate_accept(const std::string&) { return short_locate_unsupported(); }
BrokerResult<void> IbkrBroker::short_locate_decline(const std::string&) { return short_locate_unsupported(); }

// A refresh that gets no whole snapshot fails: an empty list would empty the table.
BrokerResult<std::vector<Position>> IbkrBroker::get_positions() {
    auto client = get_client();
    if (!client) return unexpected(std::move(client).error());
    auto positions = fetch_positions(*client, current_account(), timings_.snapshot);
    if (!positions) return unexpected(BrokerError::connection("Failed to fetch positions: " + positions.error()));
    return std::move(*positions);
}

BrokerResult<std::vector<Order>> IbkrBroker::get_orders() {
    auto client = get_client();
    if (!client) return unexpected(std::move(client).error());
    auto orders = open_orders_of(*client, current_account());
    if (!orders) return unexpected(BrokerError::connection("Failed to fetch open orders: " + orders.error()));
    set_orders_unloaded(false);  // the refresh shows them
    return std::move(*orders);
}

std::string IbkrBroker::broker_name() const { return "ibkr"; }

bool IbkrBroker::not_answering(const tws::Client& client) const {
    return client.unanswered_for() >= timings_.no_answer;
}

std::string IbkrBroker::link_warning() const {
    auto client = get_client();
    if (!client) return {};
    if ((*client)->upstream_lost() != 0) return "TWS lost its connection to IB";
    if (not_answering(**client)) return "TWS not answering";
    return {};
}

void IbkrBroker::disconnect() {
    diag("[ibkr] disconnect: setting shutdown flag");
    shutdown_->store(true);
    std::shared_ptr<tws::Client> taken;
    {
        std::lock_guard lock(client_mu_);
        taken = std::move(client_);
        client_.reset();
    }
    // The handle is released outside the lock: closing the connection joins
    // the client's reader, which must not wait on our mutex.
    if (taken) {
        taken.reset();
        debug_diag("[ibkr] disconnect: client dropped, subscriptions will unblock");
    } else {
        diag("[ibkr] disconnect: client already gone");
    }
}

// Orders carry this account (place_order sets it on every order).
std::optional<std::string> IbkrBroker::order_account() const { return current_account(); }

}  // namespace vossmark::ibkr
