// The cost of reading a large REST answer: a JSON array of small objects
// (about 85 bytes each), one of whose texts holds a "<", from 1 MiB to
// 64 MiB (the bound on an answer), through
// - BM_PlainParse: nlohmann's plain parse, the yardstick;
// - BM_ParseAnswerJson: parse_answer_json (the depth guard, lone surrogates);
// - BM_IsWebPage: telling a web page from data (the "<" makes it read the
//   body as JSON);
// - BM_OrderAnswer: what an order's answer goes through once it came
//   (send_result_of: the web-page check, the refusal form, the order id).
// The goal: parse_answer_json within 1.5 times the plain parse at 5.5 MiB,
// and every one of them linear in the size; the ratios are printed at the
// end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dxtrade/client.hpp"
#include "dxtrade/http.hpp"
#include "support/bench_times.hpp"

namespace {

using namespace vossmark::dxtrade;

// An answer of about `bytes` bytes: an array of small objects, the text of
// the middle one holding a "<".
const std::string& answer_of(std::size_t bytes) {
    static std::map<std::size_t, std::string> made;
    auto& text = made[bytes];
    if (!text.empty()) return text;
    text = "[";
    for (int i = 0; text.size() < bytes; ++i) {
        if (i) text += ',';
        text += R"({"orderId":")" + std::to_string(100000 + i) + R"(","symbol":"AAPL","quantity":)" +
                std::to_string(i % 500) + R"(,"price":187.25,"note":"limit )" +
                (text.size() > bytes / 2 && text.size() < bytes / 2 + 200 ? "< bid" : "at bid") + R"("})";
    }
    text += ']';
    return text;
}

std::size_t size_of(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)) << 10; }

void finish(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.SetComplexityN(static_cast<std::int64_t>(bytes));
}

HttpResponse response_of(const std::string& body) {
    HttpResponse r;
    r.status = 200;
    r.url = "https://h/api/orders/single";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

void BM_PlainParse(benchmark::State& state) {
    const std::string& text = answer_of(size_of(state));
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    finish(state, text.size());
}

void BM_ParseAnswerJson(benchmark::State& state) {
    const std::string& text = answer_of(size_of(state));
    for (auto _ : state) {
        auto value = parse_answer_json(text);
        if (!value) state.SkipWithError("not read as JSON");
        benchmark::DoNotOptimize(value);
    }
    finish(state, text.size());
}

void BM_IsWebPage(benchmark::State& state) {
    const HttpResponse answer = response_of(answer_of(size_of(state)));
    for (auto _ : state) {
        const bool page = is_web_page(answer);
        if (page) state.SkipWithError("taken for a web page");
        benchmark::DoNotOptimize(page);
    }
    finish(state, answer.body.size());
}

void BM_OrderAnswer(benchmark::State& state) {
    const HttpResult answer = response_of(answer_of(size_of(state)));
    for (auto _ : state) {
        auto outcome = send_result_of(answer, /*places_order=*/true);
        if (outcome.outcome != vossmark::SendOutcome::Accepted) state.SkipWithError("not taken as accepted");
        benchmark::DoNotOptimize(outcome);
    }
    finish(state, answer->body.size());
}

// Sizes in KiB: 1, 4, 5.5, 16 and 64 MiB (64 MiB less a little: the bound).
void sizes(benchmark::internal::Benchmark* b) {
    for (long kib : {1024L, 4096L, 5632L, 16384L, 65535L}) b->Arg(kib);
    b->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PlainParse)->Apply(sizes);
BENCHMARK(BM_ParseAnswerJson)->Apply(sizes);
BENCHMARK(BM_IsWebPage)->Apply(sizes);
BENCHMARK(BM_OrderAnswer)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
    const auto times = vossmark::test::run_benchmarks_keeping_times(argc, argv);
    if (!times) return 1;
    for (const char* ours : {"BM_ParseAnswerJson", "BM_IsWebPage", "BM_OrderAnswer"}) {
        for (const char* size : {"1024", "5632", "65535"}) {
            const auto ratio = vossmark::test::bench_ratio(*times, std::string(ours) + "/" + size,
                                                           std::string("BM_PlainParse/") + size);
            if (!ratio) continue;
            std::printf("%s / plain parse at %s KiB: %.2fx%s\n", ours, size, *ratio,
                        std::string(ours) == "BM_ParseAnswerJson" ? " (goal <= 1.50x)" : "");
        }
    }
    return 0;
}
