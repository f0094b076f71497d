#pragma once
// The one bounded read of a TWS request's answers. Snapshots, the symbol
// search, the contract look-up and the cancel wait all read their
// subscription through it, so that none of them waits past its bound.

#include <chrono>
#include <optional>
#include <variant>

#include "model/channel.hpp"

namespace vossmark::ibkr {

// How the reading of one request's answers ended: at the answer that
// completes it, at one that refuses it, at the end of the subscription (the
// connection or the request ended) or at the bound.
enum class AnswerEnd { Complete, Refused, Closed, TimedOut };

// Reads the answers of `sub` (a tws::Subscription of a variant), handing each
// to `on_answer(answer, end)` as its own alternative, until `on_answer` sets
// `end`, the subscription ends or `bound` passes. An answer already queued
// when the bound passes is still taken.
template <class Sub, class OnAnswer>
AnswerEnd read_answers(Sub& sub, std::chrono::milliseconds bound, OnAnswer&& on_answer) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    for (std::optional<AnswerEnd> end; !end;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto answer = left.count() > 0 ? sub.recv_for(left) : sub.try_recv();
        if (answer.status == RecvStatus::Disconnected) return AnswerEnd::Closed;
        if (answer.status == RecvStatus::Empty) {
            if (Clock::now() < deadline) continue;
            return AnswerEnd::TimedOut;
        }
        std::visit([&](auto& value) { on_answer(value, end); }, *answer.value);
        if (end) return *end;
    }
    return AnswerEnd::Complete;
}

}  // namespace vossmark::ibkr
