#pragma once
// For a benchmark executable that prints ratios after its runs: runs the
// benchmarks named on the command line with the console's report, keeping
// each run's time per iteration by the benchmark's name.

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vossmark::test {

// Times per iteration (adjusted real time, in the benchmark's unit) by name:
// "BM_PlainParse/1024".
using BenchTimes = std::map<std::string, double>;

// Runs the benchmarks as benchmark's own main does and returns their times;
// none when the command line holds arguments it does not know (said on
// standard error).
inline std::optional<BenchTimes> run_benchmarks_keeping_times(int& argc, char** argv) {
    class TimesReporter : public benchmark::ConsoleReporter {
    public:
        BenchTimes times;
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const auto& r : runs)
                if (r.iterations > 0 && r.run_type == Run::RT_Iteration)
                    times[r.benchmark_name()] = r.GetAdjustedRealTime();
            ConsoleReporter::ReportRuns(runs);
        }
    };
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return std::nullopt;
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return std::move(reporter.times);
}

// `ours` time over `base` time, when both ran.
inline std::optional<double> bench_ratio(const BenchTimes& times, const std::string& ours, const std::string& base) {
    const auto o = times.find(ours);
    const auto b = times.find(base);
    if (o == times.end() || b == times.end() || b->second <= 0) return std::nullopt;
    return o->second / b->second;
}

}  // namespace vossmark::test
