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
};

}  // namespace vossmark::ibkr
