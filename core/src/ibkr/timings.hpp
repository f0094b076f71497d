#pragma once
// The bounds of every wait the IBKR adapter makes on TWS, and the position
// poller's step. Production uses the defaults; tests shorten them.

#include <chrono>

namespace vossmark::ibkr {

struct IbkrTimings {
    // TCP connect and the handshake (server version, managed accounts, next id).
    std::chrono::milliseconds handshake{10'000};
    // REQ_MANAGED_ACCTS after the handshake.
    std::chrono::milliseconds managed_accounts{10'000};
    // Positions, open orders and account figures: the whole answer up to its end marker.
    std::chrono::milliseconds snapshot{10'000};
    // Symbol search and contract details.
    std::chrono::milliseconds lookup{10'000};
    // The wait of cancel_order for TWS to confirm (or refuse) a cancel.
    std::chrono::milliseconds cancel_wait{5'000};
    // One step of the position poller; a poll follows ten steps.
    std::chrono::milliseconds poll_step{1'000};
    // A request that TWS answers, left without any message from TWS for this
    // long, shows TWS as not answering. With a poll every ten steps, a TWS
    // that falls silent is shown within 25 s.
    std::chrono::milliseconds no_answer{15'000};
    // The first pause before the P&L request is made again after TWS ended it
    // with a notice; each further refusal doubles it, up to a minute.
    std::chrono::milliseconds pnl_retry{1'000};
};

}  // namespace vossmark::ibkr
