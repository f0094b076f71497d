// One large push message, from its WebSocket text to the state the screen
// shows: frame → messages → events → BrokerState::apply, diagnostics off.
//
// BM_InstrumentsMessage/n: an INSTRUMENTS message of n instruments with
//   distinct symbols, applied to an empty state. The fitted complexity
//   ("BigO") must be linear.
// BM_OrdersMessage/n: an ORDERS message of n minimal orders ({"orderId":…}),
//   applied to a state whose account is current. Besides the time, the
//   counters give the largest heap in use while the message is handled
//   (peak_heap, the message's own text excluded) and that peak per byte of
//   the message (peak_per_byte): the goal is a small multiple. A message of
//   more minimal orders than its decoded budget holds is dropped whole
//   (orders_kept 0); its cost is then its JSON tree.
//
// The heap is counted by replacing the global operator new and delete.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "diagnostics/diag.hpp"
#include "dxtrade/frame.hpp"
#include "dxtrade/push_events.hpp"
#include "model/state.hpp"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t live = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {}
    return p;
}

void counted_free(void* p) {
    if (p == nullptr) return;
    g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace vossmark;

// "<UTF-16 length>|<envelope>" (ASCII text: bytes are code units).
std::string framed(const std::string& envelope) { return std::to_string(envelope.size()) + "|" + envelope; }

std::string instruments_frame(std::int64_t n) {
    std::string body = "[";
    for (std::int64_t i = 0; i < n; ++i) {
        if (i) body += ",";
        body += R"({"id":)" + std::to_string(1000 + i) + R"(,"symbol":"S)" + std::to_string(i) +
                R"(","type":"STOCK","currency":"USD","precision":2,"lotSize":1})";
    }
    body += "]";
    return framed(R"({"type":"INSTRUMENTS","body":)" + body + "}");
}

std::string orders_frame(std::int64_t n) {
    std::string body = "[";
    for (std::int64_t i = 0; i < n; ++i) {
        if (i) body += ",";
        body += R"({"orderId":")" + std::to_string(1000000 + i) + R"("})";
    }
    body += "]";
    return framed(R"({"type":"ORDERS","accountId":"A1","body":)" + body + "}");
}

BrokerState state_with_account() {
    BrokerState s = BrokerState::make();
    Account a;
    a.id = "A1";
    s.apply(AccountsEvent{{a}, a});
    return s;
}

// Frame → events → state; returns how many entries the state took.
template <class Count>
std::size_t apply_frame(const std::string& frame, BrokerState& state, Count count) {
    dxtrade::FrameStream stream;
    std::vector<dxtrade::FrameNote> notes;
    for (auto& m : stream.parse(frame).messages)
        for (auto& e : dxtrade::ws_message_to_events(std::move(m), {notes})) state.apply(std::move(e));
    return count(state);
}

void BM_InstrumentsMessage(benchmark::State& bench) {
    diag_force_debug(false);
    const std::string frame = instruments_frame(bench.range(0));
    for (auto _ : bench) {
        BrokerState state = BrokerState::make();
        const auto n = apply_frame(frame, state, [](const BrokerState& s) { return s.instruments.size(); });
        if (n != static_cast<std::size_t>(bench.range(0))) bench.SkipWithError("not every instrument was kept");
        benchmark::DoNotOptimize(state);
    }
    bench.SetComplexityN(bench.range(0));
    diag_force_debug(std::nullopt);
}
BENCHMARK(BM_InstrumentsMessage)->RangeMultiplier(2)->Range(7500, 60000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_OrdersMessage(benchmark::State& bench) {
    diag_force_debug(false);
    const std::string frame = orders_frame(bench.range(0));
    std::size_t peak = 0;
    std::size_t kept = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        BrokerState state = state_with_account();
        const std::size_t base = g_live.load();
        g_peak.store(base);
        bench.ResumeTiming();
        kept = apply_frame(frame, state, [](const BrokerState& s) { return s.orders.size(); });
        benchmark::DoNotOptimize(state);
        peak = std::max(peak, g_peak.load() - base);
    }
    bench.counters["orders_kept"] = static_cast<double>(kept);
    bench.counters["message_bytes"] = static_cast<double>(frame.size());
    bench.counters["peak_heap"] = static_cast<double>(peak);
    bench.counters["peak_per_byte"] = static_cast<double>(peak) / static_cast<double>(frame.size());
    bench.SetComplexityN(bench.range(0));
    diag_force_debug(std::nullopt);
}
BENCHMARK(BM_OrdersMessage)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 20)
    ->Arg(1000000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
