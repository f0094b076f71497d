#pragma once
// Test support: collects the diagnostic lines while it lives, from any
// thread (the lines are kept under a lock), and puts the writer back after.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/diag.hpp"

namespace vossmark_test {

class DiagCapture {
public:
    DiagCapture() {
        vossmark::diag_set_sink([this](std::string_view l) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(l);
        });
    }
    ~DiagCapture() { vossmark::diag_set_sink({}); }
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
    int count(const std::string& line) const {
        int n = 0;
        for (auto& l : lines())
            if (l == line) ++n;
        return n;
    }
    bool has_prefix(const std::string& prefix) const {
        for (auto& l : lines())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

}  // namespace vossmark_test
