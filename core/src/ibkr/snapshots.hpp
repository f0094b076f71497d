#pragma once
// One-shot snapshots taken from TWS through the client: positions of one
// account, every open order, and the account figures of one account. Every
// wait is bounded.
//
// A positions or open-orders snapshot that cannot be requested, or that does
// not come to its end marker (the bound passes, the connection ends, an
// answer cannot be read), is a failure, reported with an "[ibkr]" line and
// returned with its reason: what arrived before is not the whole list, and
// an empty list would empty the screen's table as if there were nothing.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ibkr/timings.hpp"
#include "ibkr/tws/client.hpp"
#include "model/records.hpp"
#include "model/result.hpp"

namespace vossmark::ibkr {

inline constexpr std::chrono::milliseconds kSnapshotBound = IbkrTimings{}.snapshot;

template <class T>
using Snapshot = Result<std::vector<T>, std::string>;

// The non-zero positions of `account` (exact match), in TWS's order.
Snapshot<Position> fetch_positions(const std::shared_ptr<tws::Client>& client, const std::string& account,
                                   std::chrono::milliseconds bound = kSnapshotBound);

// Every open order TWS reports, in arrival order, each combined with the
// latest status received before it. With `reported`, each open order as TWS
// sent it is also appended there.
Snapshot<Order> fetch_open_orders(const std::shared_ptr<tws::Client>& client,
                                  std::chrono::milliseconds bound = kSnapshotBound,
                                  std::vector<tws::OpenOrder>* reported = nullptr);

// The figures of `account` from one account-summary exchange (group "All"),
// or none when nothing numeric arrived for it. When the exchange failed (not
// requested, refused, cut short, or not ended within the bound) and `failure`
// is given, it receives the reason.
std::optional<AccountMetrics> fetch_account_metrics(const std::shared_ptr<tws::Client>& client,
                                                    const std::string& account,
                                                    std::chrono::milliseconds bound = kSnapshotBound,
                                                    std::string* failure = nullptr);

// The reason of a snapshot that did not come to its end within `bound`.
std::string no_answer_within(std::chrono::milliseconds bound);

}  // namespace vossmark::ibkr
