// The push channel's cost for one ORDERS frame of 1000 orders: frame →
// messages → events, against a bare nlohmann parse of the same bytes. The
// goal is at most 1.5 times the bare parse; the ratio is printed at the end.
// Hostile frames and a message held over many WebSocket messages must split
// in time linear in their size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/frame.hpp"
#include "dxtrade/push_events.hpp"
#include "support/bench_times.hpp"

namespace {

using vossmark::Json;

std::string order_json(int i) {
    const std::string n = std::to_string(i);
    return R"({"account":"ACC-1","orderId":)" + std::to_string(100000 + i) + R"(,"orderCode":"OC-)" + n +
           R"(","version":3,"clientOrderId":"gwt-uid-1234-6ba7b810-9dad-11d1-80b4-00c04fd430c8","actionCode":"NEW",)"
           R"("legCount":1,"type":"LIMIT","status":"WORKING","finalStatus":false,"timeInForce":"DAY",)"
           R"("legs":[{"instrument":"AAPL","positionEffect":"OPENING","price":187.25,"legRatio":1.0,"quantity":100,)"
           R"("filledQuantity":40,"remainingQuantity":60,"averagePrice":187.2}],)"
           R"("orderChainId":)" +
           std::to_string(900000 + i) + R"(,"quantity":)" + std::to_string(i % 2 ? 100 : -100) +
           R"(,"limitPrice":187.25,"averagePrice":187.2,"filledQuantity":40,"remainingQuantity":60,)"
           R"("instruments":{"AAPL":{"symbol":"AAPL","type":"STOCK"}},)"
           R"("createdTime":1700000000123,"modifiedTime":1700000100456,"lastFillTime":1700000050789})";
}

// "<UTF-16 length>|<envelope>" (the text is ASCII, so bytes are code units).
const std::string& orders_frame() {
    static const std::string frame = [] {
        std::string body = "[";
        for (int i = 0; i < 1000; ++i) {
            if (i) body += ",";
            body += order_json(i);
        }
        body += "]";
        std::string envelope = R"({"type":"ORDERS","accountId":"ACC-1","body":)" + body + "}";
        return std::to_string(envelope.size()) + "|" + envelope;
    }();
    return frame;
}

std::string_view envelope_text() {
    std::string_view f = orders_frame();
    return f.substr(f.find('|') + 1);
}

void BM_BareParse(benchmark::State& state) {
    const std::string_view text = envelope_text();
    for (auto _ : state) {
        Json v = Json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

// The envelope alone (our reader with its repeated-key check), for locating
// where the time goes.
void BM_EnvelopeOnly(benchmark::State& state) {
    const std::string_view text = envelope_text();
    for (auto _ : state) {
        auto env = vossmark::dxtrade::deserialize_ws_envelope(text);
        benchmark::DoNotOptimize(env);
    }
}
BENCHMARK(BM_EnvelopeOnly)->Unit(benchmark::kMillisecond);

// An envelope with very many top-level keys: the repeated-key check must
// stay linear in the number of keys (n is the key count).
void BM_EnvelopeManyKeys(benchmark::State& state) {
    std::string text = R"({"type":"X")";
    for (std::int64_t i = 0; i < state.range(0); ++i) text += ",\"k" + std::to_string(i) + "\":1";
    text += "}";
    for (auto _ : state) {
        auto env = vossmark::dxtrade::deserialize_ws_envelope(text);
        if (!env) state.SkipWithError("the envelope did not decode");
        benchmark::DoNotOptimize(env);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EnvelopeManyKeys)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

void BM_FrameToEvents(benchmark::State& state) {
    const std::string& frame = orders_frame();
    std::size_t orders = 0;
    for (auto _ : state) {
        auto parsed = vossmark::dxtrade::parse_ws_frame(frame);
        std::vector<vossmark::dxtrade::FrameNote> notes;
        for (auto& m : parsed.messages) {
            auto events = vossmark::dxtrade::ws_message_to_events(std::move(m), {notes});
            orders = std::get<vossmark::OrdersEvent>(events.at(0)).orders.size();
            benchmark::DoNotOptimize(events);
        }
    }
    if (orders != 1000) state.SkipWithError("the frame did not give 1000 orders");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_FrameToEvents)->Unit(benchmark::kMillisecond);

// Frames made to cost the splitter, of n bytes: length prefixes beyond the
// longest message (never a length), lengths within it that run past the
// frame, and lengths that miss their text. Splitting any frame must cost
// O(its length): the fitted complexity is printed as "BigO".
std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

void BM_HostileFrame(benchmark::State& state, std::string_view unit) {
    const std::string frame = repeated(unit, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto parts = vossmark::dxtrade::split_ws_frame(frame);
        benchmark::DoNotOptimize(parts);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK_CAPTURE(BM_HostileFrame, lengths_beyond_the_bound, std::string_view("99999999|"))
    ->RangeMultiplier(2)
    ->Range(1 << 20, 8 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileFrame, lengths_past_the_frame, std::string_view("9999999|"))
    ->RangeMultiplier(2)
    ->Range(1 << 20, 8 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileFrame, lengths_that_miss, std::string_view("5|abcdef|"))
    ->RangeMultiplier(2)
    ->Range(1 << 20, 8 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// A message announced at almost the bound and sent in 1 KiB WebSocket
// messages (n bytes in all): each piece costs its own length, not what is
// already held.
void BM_HeldMessageInPieces(benchmark::State& state) {
    const std::string start = "60000000|";
    const std::string piece(1024, 'a');
    const auto pieces = static_cast<std::size_t>(state.range(0)) / piece.size();
    for (auto _ : state) {
        vossmark::dxtrade::FrameStream stream;
        auto first = stream.split(start);
        benchmark::DoNotOptimize(first);
        for (std::size_t i = 0; i < pieces; ++i) {
            auto parts = stream.split(piece);
            benchmark::DoNotOptimize(parts);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pieces * piece.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HeldMessageInPieces)
    ->RangeMultiplier(2)
    ->Range(1 << 20, 8 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const auto times = vossmark::test::run_benchmarks_keeping_times(argc, argv);
    if (!times) return 1;
    if (const auto ratio = vossmark::test::bench_ratio(*times, "BM_FrameToEvents", "BM_BareParse"))
        std::printf("frame -> events / bare parse: %.2fx (goal <= 1.50x)\n", *ratio);
    return 0;
}
