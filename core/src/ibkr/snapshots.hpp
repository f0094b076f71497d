#pragma once
// One-shot snapshots taken from TWS through the client: positions of one
// account, every open order, and the account figures of one account. None of
// them fails: a request that cannot be made is reported on standard error and
// gives an empty result; every wait is bounded.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ibkr/timings.hpp"
#include "ibkr/tws/client.hpp"
#include "records.hpp"

namespace vossmark::ibkr {

inline constexpr std::chrono::milliseconds kSnapshotBound = IbkrTimings{}.snapshot;

// The non-zero positions of `account` (exact match), in TWS's order.
std::vector<Position> fetch_positions(const std::shared_ptr<tws::Client>& client, const std::string& account,
                                      std::chrono::milliseconds bound = kSnapshotBound);

// Every open order TWS reports, in arrival order, each combined with the
// latest status received before it.
std::vector<Order> fetch_open_orders(const std::shared_ptr<tws::Client>& client,
                                     std::chrono::milliseconds bound = kSnapshotBound);

// The figures of `account` from one account-summary exchange (group "All"),
// or none when nothing numeric arrived for it.
std::optional<AccountMetrics> fetch_account_metrics(const std::shared_ptr<tws::Client>& client,
                                                    const std::string& account,
                                                    std::chrono::milliseconds bound = kSnapshotBound);

}  // namespace vossmark::ibkr
