#pragma once
// The IBKR connect: one blocking run on the connection thread that connects to
// TWS / IB Gateway with the next client id of the process, chooses the account,
// applies the live-account guard, takes the initial snapshots, opens the
// order-update and P&L subscriptions and hands out the broker and its starter.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ibkr/timings.hpp"
#include "model/broker.hpp"
#include "settings/config.hpp"

namespace vossmark::ibkr {

// Connect attempts made so far in this process (never reset, never rolled back).
extern std::atomic<std::int32_t> client_id_counter;

// Takes the next attempt number and returns the client id of the attempt:
// (base, else 2001) + that number, in 32-bit arithmetic.
std::int32_t next_client_id(std::optional<std::int32_t> base);

// The text appended to a failed connect's error, chosen from the socket
// layer's text in the error (empty when nothing matches).
const char* connect_hint(const std::string& error_text);

// What a connect's snapshots did not load, grouped by reason in the order
// met: "positions, orders not loaded: timed out; account figures not loaded:
// <reason>". A reason that is the snapshot bound passing reads "timed out".
class NotLoaded {
public:
    explicit NotLoaded(std::chrono::milliseconds bound);
    void add(std::string what, const std::string& reason);
    std::string text() const;

private:
    std::chrono::milliseconds bound_;
    std::vector<std::pair<std::string, std::string>> groups_;  // names, reason
};

ConnectResult connect_ibkr(Config config);
ConnectResult connect_ibkr(Config config, const IbkrTimings& timings);

}  // namespace vossmark::ibkr
