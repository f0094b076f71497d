#pragma once
// Test support: a call that must end within a bound, where a hang is the
// fault. The call runs on a thread of its own. When the bound passes first,
// the test fails there and then, and `release` (something that makes the call
// end, such as stopping the peer it waits on) runs before the call is waited
// for: a hang fails the test in seconds instead of at the runner's timeout.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <utility>

namespace vossmark_test {

template <class Call>
auto ends_within(std::chrono::seconds bound, Call call, const std::function<void()>& release) {
    auto running = std::async(std::launch::async, std::move(call));
    if (running.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "still running after " << bound.count() << " s";
        release();
    }
    return running.get();
}

}  // namespace vossmark_test
