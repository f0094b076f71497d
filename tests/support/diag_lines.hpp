#pragma once
// Test support: a fixture that collects the diagnostic lines of each test in
// `lines`, with debug lines forced on (ForceDebug true) or off for the test
// and the writer put back afterwards. For single-threaded tests: the lines
// are collected without a lock.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diag.hpp"

namespace vossmark_test {

template <bool ForceDebug>
class DiagLinesTest : public ::testing::Test {
protected:
    std::vector<std::string> lines;

    void SetUp() override {
        vossmark::diag_set_sink([this](std::string_view l) { lines.emplace_back(l); });
        vossmark::diag_force_debug(ForceDebug);
    }
    void TearDown() override {
        vossmark::diag_force_debug(std::nullopt);
        vossmark::diag_set_sink({});
    }
};

}  // namespace vossmark_test
