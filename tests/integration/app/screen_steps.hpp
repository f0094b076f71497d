#pragma once
// Test support for the App's integration tests: the screen loop's steps
// before drawing (the connect outcome, the events, the link's state), run
// until a condition holds, within a bound.

#include <chrono>
#include <functional>
#include <thread>

#include "app.hpp"
#include "screen_loop.hpp"

namespace vossmark::tui {

// Runs update_before_drawing until `done` holds (true), or 20 s have passed
// (false).
inline bool loop_until(App& app, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        update_before_drawing(app);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace vossmark::tui
