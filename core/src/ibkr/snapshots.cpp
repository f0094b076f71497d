// Positions, open orders and account figures, each one bounded exchange.

#include "ibkr/snapshots.hpp"

#include <map>
#include <string_view>
#include <type_traits>
#include <variant>

#include "diag.hpp"
#include "ibkr/mapping.hpp"

namespace vossmark::ibkr {

namespace {

using Clock = std::chrono::steady_clock;

// Time left until the deadline (zero once it has passed).
std::chrono::milliseconds left_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

template <class>
inline constexpr bool kAlwaysFalse = false;

// Reads the answers of one subscription, each handed to `on_update(update,
// done)`, until it sets `done` (the end of the answer), the stream closes or
// `bound` passes; the last is reported as "<what> timed out".
template <class Sub, class OnUpdate>
void read_answers(Sub& sub, std::chrono::milliseconds bound, std::string_view what, OnUpdate&& on_update) {
    const auto deadline = Clock::now() + bound;
    for (bool done = false; !done;) {
        const auto left = left_until(deadline);
        auto answer = left.count() > 0 ? sub.recv_for(left) : sub.try_recv();
        if (answer.status == RecvStatus::Disconnected) break;
        if (answer.status == RecvStatus::Empty) {
            if (Clock::now() < deadline) continue;
            diag("[ibkr] {} timed out after {} ms", what, bound.count());
            break;
        }
        std::visit([&](auto& update) { on_update(update, done); }, *answer.value);
    }
}

}  // namespace

std::vector<Position> fetch_positions(const std::shared_ptr<tws::Client>& client, const std::string& account,
                                      std::chrono::milliseconds bound) {
    auto request = client->request_positions();
    if (!request) {
        diag("[ibkr] failed to fetch positions: {}", request.error().message);
        return {};
    }
    auto sub = std::move(*request);
    std::vector<Position> positions;
    read_answers(sub, bound, "positions snapshot", [&](auto& update, bool& done) {
        using T = std::decay_t<decltype(update)>;
        if constexpr (std::is_same_v<T, tws::Position>) {
            if (update.account != account) return;
            if (update.position && *update.position == 0.0) return;
            positions.push_back(position_from_ibkr(update));
        } else if constexpr (std::is_same_v<T, tws::PositionEnd>) {
            done = true;
        } else if constexpr (std::is_same_v<T, tws::ErrorNotice>) {
            if (!tws::is_warning_code(update.code)) done = true;
        } else {
            static_assert(kAlwaysFalse<T>);
        }
    });
    sub.release();
    return positions;
}

std::vector<Order> fetch_open_orders(const std::shared_ptr<tws::Client>& client, std::chrono::milliseconds bound) {
    auto request = client->request_all_open_orders();
    if (!request) {
        diag("[ibkr] failed to fetch open orders: {}", request.error().message);
        return {};
    }
    auto sub = std::move(*request);
    std::vector<Order> orders;
    std::map<int, tws::OrderStatus> statuses;
    read_answers(sub, bound, "open orders snapshot", [&](auto& update, bool& done) {
        using T = std::decay_t<decltype(update)>;
        if constexpr (std::is_same_v<T, tws::OrderStatus>) {
            statuses[update.order_id] = update;
        } else if constexpr (std::is_same_v<T, tws::OpenOrder>) {
            auto it = statuses.find(update.order_id);
            orders.push_back(order_from_ibkr(update, it == statuses.end() ? nullptr : &it->second));
        } else if constexpr (std::is_same_v<T, tws::OpenOrderEnd>) {
            done = true;
        } else if constexpr (std::is_same_v<T, tws::ErrorNotice>) {
            // Notices that come with the answer are dropped.
        } else {
            static_assert(kAlwaysFalse<T>);
        }
    });
    sub.release();
    return orders;
}

std::optional<AccountMetrics> fetch_account_metrics(const std::shared_ptr<tws::Client>& client,
                                                    const std::string& account, std::chrono::milliseconds bound) {
    auto request = client->subscribe_account_summary("All", account_summary_tags());
    if (!request) return std::nullopt;
    auto sub = std::move(*request);
    SummaryTable table;
    read_answers(sub, bound, "account summary", [&](auto& update, bool& done) {
        using T = std::decay_t<decltype(update)>;
        if constexpr (std::is_same_v<T, tws::AccountSummaryItem>) {
            add_summary_item(table, account, update);
        } else if constexpr (std::is_same_v<T, tws::AccountSummaryEnd>) {
            done = true;
        } else if constexpr (std::is_same_v<T, tws::ErrorNotice>) {
            if (!tws::is_warning_code(update.code)) done = true;
        } else {
            static_assert(kAlwaysFalse<T>);
        }
    });
    // Releasing the subscription cancels the summary at TWS.
    sub.release();
    return metrics_from_summary(table);
}

}  // namespace vossmark::ibkr
