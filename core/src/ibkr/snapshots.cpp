// Positions, open orders and account figures, each one bounded exchange.

#include "ibkr/snapshots.hpp"

#include <map>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "diagnostics/diag.hpp"
#include "ibkr/answers.hpp"
#include "ibkr/mapping.hpp"
#include "text/text.hpp"

namespace vossmark::ibkr {

namespace {

// Dependent false value: the static_assert in a callback's last branch fires only when that branch
// is instantiated for an update type the callback does not handle.
template <class>
[[maybe_unused]] inline constexpr bool kAlwaysFalse = false;

// read_answers, with the line "[ibkr] <what> timed out after <bound> ms" when
// the bound passes.
template <class Sub, class OnUpdate>
AnswerEnd read_snapshot_answers(Sub& sub, std::chrono::milliseconds bound, std::string_view what,
                                OnUpdate&& on_update) {
    // The callback receives each update together with the answer's end state, and sets that state
    // when an end marker or a refusal arrives.
    const auto end = read_answers(sub, bound, std::forward<OnUpdate>(on_update));
    // With the default bound of 10'000 ms and what = "positions snapshot", this writes "[ibkr]
    // positions snapshot timed out after 10000 ms".
    if (end == AnswerEnd::TimedOut) diag("[ibkr] {} timed out after {} ms", what, bound.count());
    return end;
}

// Takes one snapshot: sends the request, hands each answer to `on_update`
// and returns the list it built, or the reason the snapshot failed (written
// as "[ibkr] failed to fetch <what>: <reason>", the timed-out line apart,
// which read_snapshot_answers writes).
template <class T, class Request, class OnUpdate>
Snapshot<T> take_snapshot(const std::shared_ptr<tws::Client>& client, std::chrono::milliseconds bound,
                          std::string_view what, Request&& request, OnUpdate&& on_update) {
    // A request that cannot be made gets no bounded wait: its escaped error message is both logged
    // and returned.
    auto sub = request();
    if (!sub) {
        const std::string why = escape_text(sub.error().message);
        diag("[ibkr] failed to fetch {}: {}", what, why);
        return unexpected(why);
    }
    std::vector<T> list;
    std::string refusal;
    const auto end = read_snapshot_answers(*sub, bound, fmt::format("{} snapshot", what),
                                           [&](auto& update, auto& answer_end) {
                                               using U = std::decay_t<decltype(update)>;
                                               // Error notices are handled here for every snapshot,
                                               // so each caller's on_update sees only its own data
                                               // and end-marker types.
                                               if constexpr (std::is_same_v<U, tws::ErrorNotice>) {
                                                   // Warning codes leave the snapshot running; any
                                                   // other notice ends it as Refused, with the escaped
                                                   // notice text as the reason.
                                                   if (tws::is_warning_code(update.code)) return;
                                                   refusal = escape_text(update.message);
                                                   answer_end = AnswerEnd::Refused;
                                               } else {
                                                   // on_update appends to `list` and sets Complete on
                                                   // its end marker, so the list is returned only once
                                                   // that marker has been seen.
                                                   on_update(update, list, answer_end);
                                               }
                                           });
    // Released on every outcome, Complete included, so that this subscriber leaves the client's
    // queue for the request.
    sub->release();
    switch (end) {
        // A list that is empty here means TWS sent the end marker with nothing before it, not that
        // the exchange failed.
        case AnswerEnd::Complete: return list;
        // Returns before the shared line below, because read_snapshot_answers has already written
        // the timed-out line.
        case AnswerEnd::TimedOut: return unexpected(no_answer_within(bound));
        case AnswerEnd::Refused: break;
        case AnswerEnd::Closed:
            // The client ends a snapshot early when the connection ends or
            // when one of its answers cannot be read.
            refusal = client->is_connected() ? "TWS sent an answer that could not be read"
                                             : "the connection to TWS ended before the end of the answer";
            break;
    }
    // Reached for Refused and Closed only, with `refusal` set by the notice or by the Closed case
    // above.
    diag("[ibkr] failed to fetch {}: {}", what, refusal);
    return unexpected(std::move(refusal));
}

}  // namespace

// For example, a bound of 10'000 ms gives "no complete answer from TWS within 10000 ms".
std::string no_answer_within(std::chrono::milliseconds bound) {
    return fmt::format("no complete answer from TWS within {} ms", bound.count());
}

Snapshot<Position> fetch_positions(const std::shared_ptr<tws::Client>& client, const std::string& account,
                                   std::chrono::milliseconds bound) {
    return take_snapshot<Position>(
        client, bound, "positions", [&] { return client->request_positions(); },
        [&](auto& update, std::vector<Position>& positions, std::optional<AnswerEnd>& end) {
            using T = std::decay_t<decltype(update)>;
            if constexpr (std::is_same_v<T, tws::Position>) {
                // Positions of other accounts in the same answer are skipped without being
                // counted.
                if (update.account != account) return;
                // Only a position given explicitly as 0.0 is dropped; a position with no value is
                // still kept.
                if (update.position && *update.position == 0.0) return;
                positions.push_back(position_from_ibkr(update));
            } else if constexpr (std::is_same_v<T, tws::PositionEnd>) {
                end = AnswerEnd::Complete;
            } else {
                static_assert(kAlwaysFalse<T>);
            }
        });
}

Snapshot<Order> fetch_open_orders(const std::shared_ptr<tws::Client>& client, std::chrono::milliseconds bound,
                                  std::vector<tws::OpenOrder>* reported) {
    // Shared by every callback of this one snapshot: a later status for the same order id replaces
    // the earlier one. A status arriving after its open order is stored but not applied to an
    // order already pushed.
    std::map<int, tws::OrderStatus> statuses;
    return take_snapshot<Order>(
        client, bound, "open orders", [&] { return client->request_all_open_orders(); },
        [&](auto& update, std::vector<Order>& orders, std::optional<AnswerEnd>& end) {
            using T = std::decay_t<decltype(update)>;
            if constexpr (std::is_same_v<T, tws::OrderStatus>) {
                statuses[update.order_id] = update;
            } else if constexpr (std::is_same_v<T, tws::OpenOrder>) {
                auto it = statuses.find(update.order_id);
                const tws::OrderStatus* status = it == statuses.end() ? nullptr : &it->second;
                // A status no order can have (a negative fill) is not read:
                // the order as TWS reports it otherwise, marked.
                std::optional<std::string> why = status ? unreadable_status(update, *status) : std::nullopt;
                // When the status cannot be read, the order is built as if no status had arrived,
                // and it is then marked below.
                Order order = order_from_ibkr(update, why ? nullptr : status);
                if (why) {
                    const std::string detail = escape_text(*why);
                    diag("[ibkr] a TWS message about order {} could not be read: {}", update.order_id, detail);
                    // The marker keeps the notice and the escaped detail, so the screen can show
                    // that this order may not be as TWS holds it.
                    order.unread_update = UnreadUpdate{std::string(kUnreadOrderNotice), detail};
                }
                orders.push_back(std::move(order));
                // Filled even for orders whose status could not be read, and in the same order as
                // `orders`.
                if (reported) reported->push_back(update);
            } else if constexpr (std::is_same_v<T, tws::OpenOrderEnd>) {
                end = AnswerEnd::Complete;
            } else {
                static_assert(kAlwaysFalse<T>);
            }
        });
}

std::optional<AccountMetrics> fetch_account_metrics(const std::shared_ptr<tws::Client>& client,
                                                    const std::string& account, std::chrono::milliseconds bound,
                                                    std::string* failure) {
    // Unlike positions and open orders, the summary has its own request id, so this exchange is
    // routed by id rather than queued.
    auto request = client->subscribe_account_summary("All", account_summary_tags());
    if (!request) {
        if (failure) *failure = escape_text(request.error().message);
        return std::nullopt;
    }
    auto sub = std::move(*request);
    SummaryTable table;
    std::string refusal;
    const auto end = read_snapshot_answers(sub, bound, "account summary",
                                           [&](auto& update, std::optional<AnswerEnd>& answer_end) {
                                               using T = std::decay_t<decltype(update)>;
                                               if constexpr (std::is_same_v<T, tws::AccountSummaryItem>) {
                                                   // Each item is passed together with `account`, so
                                                   // the table is built for that account.
                                                   add_summary_item(table, account, update);
                                               } else if constexpr (std::is_same_v<T, tws::AccountSummaryEnd>) {
                                                   answer_end = AnswerEnd::Complete;
                                               } else if constexpr (std::is_same_v<T, tws::ErrorNotice>) {
                                                   if (tws::is_warning_code(update.code)) return;
                                                   refusal = escape_text(update.message);
                                                   answer_end = AnswerEnd::Refused;
                                               } else {
                                                   static_assert(kAlwaysFalse<T>);
                                               }
                                           });
    // Releasing the subscription cancels the summary at TWS.
    sub.release();
    // On Complete, `*failure` is left as the caller set it.
    if (failure) {
        if (end == AnswerEnd::TimedOut) *failure = no_answer_within(bound);
        if (end == AnswerEnd::Refused) *failure = std::move(refusal);
        // The Closed reason here does not distinguish an unreadable answer from a lost connection,
        // as take_snapshot does.
        if (end == AnswerEnd::Closed) *failure = "the connection to TWS ended before the end of the answer";
    }
    // Runs on every outcome after a successful request, so a summary cut short can still yield
    // figures from the items that arrived, alongside a failure reason.
    return metrics_from_summary(table);
}

}  // namespace vossmark::ibkr
