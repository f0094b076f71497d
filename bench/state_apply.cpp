// Throughput of BrokerState::apply on a stream mixing quotes, one-order
// ORDERS events (as the IBKR order stream sends them) and account figures,
// with diagnostics off.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "diagnostics/diag.hpp"
#include "model/state.hpp"

namespace {

using namespace vossmark;

// Builds `count` events that cycle by i % 3 through a quote, a one-order ORDERS event for ACC-1
// and account figures. Symbols repeat every 8 events and order ids take 50 values (1000–1049), so
// later orders reuse ids the state already holds. Example: i = 4 is case 1, with symbol "AMZN" and
// order id "1004".
std::vector<BrokerEvent> make_events(std::size_t count) {
    static const char* const symbols[] = {"AAPL", "MSFT", "NVDA", "TSLA", "AMZN", "META", "GOOG", "SPY"};
    std::vector<BrokerEvent> events;
    events.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        switch (i % 3) {
            case 0: {
                Quote q;
                q.symbol = symbols[i % 8];
                // The bid steps by 0.01 through 100 values. For i = 3 the bid is 100.03, the ask
                // 100.05 and the last 100.04.
                q.bid = 100.0 + static_cast<double>(i % 100) * 0.01;
                q.ask = q.bid.value() + 0.02;
                q.last = q.bid.value() + 0.01;
                q.volume = static_cast<std::int64_t>(i);
                events.emplace_back(PriceUpdateEvent{std::move(q)});
                break;
            }
            case 1: {
                Order o;
                o.account = "ACC-1";
                o.order_id = std::to_string(1000 + i % 50);
                o.instrument = symbols[i % 8];
                o.side = "BUY";
                o.type = "LIMIT";
                o.status = "WORKING";
                o.quantity = 100.0;
                o.limit_price = 101.25;
                o.filled_quantity = 0.0;
                o.tif = "DAY";
                events.emplace_back(OrdersEvent{"ACC-1", {std::move(o)}});
                break;
            }
            default: {
                AccountMetrics m;
                m.equity = 100000.0 + static_cast<double>(i);
                m.stock_buying_power = 400000.0;
                m.open_pl = 12.5;
                m.day_closed_pl = -3.0;
                events.emplace_back(AccountMetricsEvent{std::move(m), "ACC-1"});
                break;
            }
        }
    }
    return events;
}

void BM_StateApplyMix(benchmark::State& bench) {
    diag_force_debug(false);
    constexpr std::size_t kBatch = 3000;
    // ACC-1 is given to the state through an AccountsEvent before timing starts, so every timed
    // ORDERS and account-figure event names an account the state has already seen.
    BrokerState state = BrokerState::make();
    Account a;
    a.id = "ACC-1";
    a.paper_money = true;
    state.apply(AccountsEvent{{a}, a});
    std::vector<BrokerEvent> events;
    for (auto _ : bench) {
        bench.PauseTiming();
        events = make_events(kBatch);
        bench.ResumeTiming();
        for (auto& e : events) state.apply(std::move(e));
        // ClobberMemory stops the compiler from discarding the writes into `state`.
        benchmark::ClobberMemory();
    }
    // An item is one event, so the count is iterations × 3000.
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(kBatch));
    diag_force_debug(std::nullopt);
}
BENCHMARK(BM_StateApplyMix)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
