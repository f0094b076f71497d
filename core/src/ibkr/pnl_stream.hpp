#pragma once
// The IBKR P&L thread: one ACCOUNT_METRICS event per P&L update of the
// account on screen (the update's P&L with the account's fresh figures). The
// position-polling thread starts the first one with the connect's
// subscription; each account switch starts one for the new account.

#include <chrono>
#include <memory>

#include "ibkr/ibkr_broker.hpp"
#include "ibkr/tws/client.hpp"
#include "model/channel.hpp"
#include "model/events.hpp"

namespace vossmark::ibkr {

using PnlUpdates = tws::Subscription<tws::PnlUpdate>;

// The thread body: reads the updates until the subscription ends, the client
// slot is empty, a send fails or the account on screen is another one.
void pnl_stream_thread(Sender<BrokerEvent> events, PnlUpdates updates, std::shared_ptr<IbkrBroker> broker);

// The longest pause before the P&L request is made again.
inline constexpr std::chrono::milliseconds kLongestPnlRetry{60'000};
// The pause after `pause` before the next try of the P&L request: twice as
// long, up to kLongestPnlRetry.
std::chrono::milliseconds next_pnl_retry(std::chrono::milliseconds pause);

// Starts a P&L thread (unnamed, not joined) with a copy of the sending end;
// a thread that cannot be started is said on an "[ibkr]" line.
void start_pnl_stream(const Sender<BrokerEvent>& events, PnlUpdates updates, std::shared_ptr<IbkrBroker> broker);

}  // namespace vossmark::ibkr
