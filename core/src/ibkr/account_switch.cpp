// Following an IBKR account switch on the position-polling thread.

#include "ibkr/account_switch.hpp"

#include <thread>

#include "diagnostics/diag.hpp"
#include "ibkr/pnl_stream.hpp"
#include "ibkr/snapshots.hpp"
#include "text/text.hpp"

namespace vossmark::ibkr {

AccountFollower::AccountFollower(Sender<BrokerEvent> events, std::shared_ptr<IbkrBroker> broker,
                                 std::function<void()> stop_pnl)
    : events_(std::move(events)),
      broker_(std::move(broker)),
      stop_pnl_(std::move(stop_pnl)),
      switches_(broker_->take_account_switches()),
      shown_(broker_->current_account()) {}

bool AccountFollower::wait(std::chrono::milliseconds step) {
    auto next = switches_.recv_for(step);
    if (next.status == RecvStatus::Disconnected) {
        std::this_thread::sleep_for(step);
        return true;
    }
    if (next.status != RecvStatus::Message) return true;
    // Switches made back to back: the last one counts.
    while (switches_.try_recv().status == RecvStatus::Message) {}
    const std::string account = broker_->current_account();
    if (account == shown_) return true;
    return follow(account);
}

bool AccountFollower::follow(const std::string& account) {
    shown_ = account;
    if (!events_.send(AccountSwitchedEvent{account})) return false;
    auto client = broker_->get_client();
    if (!client) return true;  // disconnected: the poller ends at its next poll
    const auto bound = broker_->timings().snapshot;
    // A snapshot that fails has said so on its line and sends nothing.
    if (auto positions = fetch_positions(*client, account, bound)) {
        if (!events_.send(PositionsEvent{account, std::move(*positions)})) return false;
    }
    if (auto orders = broker_->open_orders_of(*client, account)) {
        if (!events_.send(OrdersEvent{account, std::move(*orders)})) return false;
    }
    if (auto figures = fetch_account_metrics(*client, account, bound)) {
        if (!events_.send(AccountMetricsEvent{std::move(*figures), account})) return false;
    }
    // The P&L subscription belongs to one account: the old one's stream ends,
    // one for the new account starts.
    stop_pnl_();
    stop_pnl_ = [] {};
    auto pnl = (*client)->subscribe_pnl(account, "");
    if (!pnl) {
        diag("[ibkr] P&L stream of account {} not started: {}", escape_text(account), escape_text(pnl.error().message));
        return true;
    }
    stop_pnl_ = pnl->stopper();
    start_pnl_stream(events_, std::move(*pnl), broker_);
    return true;
}

}  // namespace vossmark::ibkr
