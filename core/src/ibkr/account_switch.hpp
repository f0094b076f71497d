#pragma once
// The screen follows an IBKR account switch. TWS says nothing when the
// account orders go to changes, so the position-polling thread, which takes
// every switch_account as it is made, tells the screen as a DXtrade switch
// does: ACCOUNT_SWITCHED, then the new account's positions, open orders and
// figures; and it moves the P&L stream to the new account.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ibkr/ibkr_broker.hpp"
#include "model/channel.hpp"
#include "model/events.hpp"

namespace vossmark::ibkr {

class AccountFollower {
public:
    // `stop_pnl` ends the P&L stream of the account on screen (the connect's).
    AccountFollower(Sender<BrokerEvent> events, std::shared_ptr<IbkrBroker> broker, std::function<void()> stop_pnl);

    // Waits up to `step` for a switch and follows it when one came. False
    // when an event could not be sent (the screen's receiver is gone).
    bool wait(std::chrono::milliseconds step);

private:
    bool follow(const std::string& account);

    Sender<BrokerEvent> events_;
    std::shared_ptr<IbkrBroker> broker_;
    std::function<void()> stop_pnl_;
    Receiver<std::string> switches_;
    std::string shown_;  // the account the screen was last told of
};

}  // namespace vossmark::ibkr
