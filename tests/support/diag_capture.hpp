#pragma once
// Test support: collects the diagnostic lines while it lives, from any
// thread (the lines are kept under a lock), with the debug lines forced on or
// off when asked, and puts the writer and the debug switch back after. A
// fixture holds one as a member; a test that needs one for a part holds one
// in a scope. Captures nest (on the test's own thread): while an inner one
// lives the lines are its own, and when it ends the outer one collects again
// with its own debug switch.
//
// It reads as a list of the lines so far: size, [i], front, back, == a vector
// of lines and clear work as on the vector, each under the lock (an element
// comes back as a copy); lines() is the whole list at once.

#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/diag.hpp"

namespace vossmark_test {

class DiagCapture {
public:
    explicit DiagCapture(std::optional<bool> force_debug = std::nullopt)
        : forced_debug_(force_debug), outer_(std::exchange(innermost(), this)) {
        collect();
        if (force_debug) vossmark::diag_force_debug(*force_debug);
    }
    ~DiagCapture() {
        innermost() = outer_;
        if (forced_debug_) vossmark::diag_force_debug(outer_ ? outer_->forced_debug_ : std::nullopt);
        if (outer_) outer_->collect();
        else vossmark::diag_set_sink({});
    }
    DiagCapture(const DiagCapture&) = delete;
    DiagCapture& operator=(const DiagCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    // The lines so far, which are then forgotten.
    std::vector<std::string> take() {
        std::lock_guard lock(mu_);
        return std::exchange(lines_, {});
    }
    void clear() { take(); }

    std::size_t size() const {
        std::lock_guard lock(mu_);
        return lines_.size();
    }
    bool empty() const { return size() == 0; }
    std::string at(std::size_t i) const {
        std::lock_guard lock(mu_);
        return lines_.at(i);
    }
    std::string operator[](std::size_t i) const { return at(i); }
    std::string front() const { return at(0); }
    std::string back() const {
        std::lock_guard lock(mu_);
        return lines_.at(lines_.size() - 1);
    }

    // How many lines are `line`.
    int count(const std::string& line) const {
        int n = 0;
        for (auto& l : lines())
            if (l == line) ++n;
        return n;
    }
    // The first line that starts with `prefix`.
    std::optional<std::string> starting(const std::string& prefix) const {
        for (auto& l : lines())
            if (l.rfind(prefix, 0) == 0) return l;
        return std::nullopt;
    }
    bool has_prefix(const std::string& prefix) const { return starting(prefix).has_value(); }

    friend bool operator==(const DiagCapture& capture, const std::vector<std::string>& lines) {
        return capture.lines() == lines;
    }
    // A failed comparison shows the lines.
    friend void PrintTo(const DiagCapture& capture, std::ostream* os) {
        *os << ::testing::PrintToString(capture.lines());
    }

private:
    // The capture that collects now, if any.
    static DiagCapture*& innermost() {
        static DiagCapture* current = nullptr;
        return current;
    }
    void collect() {
        vossmark::diag_set_sink([this](std::string_view l) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(l);
        });
    }

    const std::optional<bool> forced_debug_;
    DiagCapture* const outer_;
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

}  // namespace vossmark_test
