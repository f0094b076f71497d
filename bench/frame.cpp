// One frame of the main screen with 10,000 orders seen: layout, the
// newest-first order, the closing P&L and both tables drawn into a 200×60
// Buffer. Also the parts on their own and the copying sorted_orders.
//
// BM_IdleIteration100k: what the screen loop does each frame while nothing
// arrives, with 100,000 orders held by the state and seen in the table: the
// state refresh (connect outcome, events, selections, active symbol) and the
// frame drawn into a Buffer.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "app.hpp"
#include "draw.hpp"
#include "orders_view.hpp"
#include "screen_loop.hpp"
#include "ui/buffer.hpp"

namespace {

using namespace vossmark;
using namespace vossmark::tui;

// Orders of 40 instruments over one trading day: fills that open, fills that
// close, working and cancelled orders, each with legs and the usual texts.
void fill_orders(App& app, int count) {
    for (int i = 0; i < count; ++i) {
        Order o;
        o.account = "ACC1";
        o.order_id = fmt::format("{}", 500000 + i);
        o.order_chain_id = fmt::format("{}", 900000 + i);
        o.order_code = fmt::format("WEB-{}", i);
        o.instrument = fmt::format("SYM{}", i % 40);
        o.type = (i % 5 == 0) ? "MARKET" : "LIMIT";
        o.side = (i % 2 == 0) ? "BUY" : "SELL";
        o.tif = "DAY";
        o.time_in_force = "DAY";
        const int secs = 9 * 3600 + 30 * 60 + (i * 7) % (6 * 3600);
        o.transaction_time = fmt::format("2024-06-03T{:02}:{:02}:{:02}Z", secs / 3600, secs / 60 % 60, secs % 60);
        o.issue_time = o.transaction_time;
        o.quantity = 10.0 + i % 7;
        o.limit_price = 100.0 + (i % 13) * 0.25;
        const bool working = i % 10 == 9;
        o.status = working ? "WORKING" : (i % 10 == 8 ? "CANCELLED" : "FILLED");
        o.final_status = !working;
        if (!working) {
            o.filled_quantity = o.quantity;
            o.average_price = *o.limit_price + 0.01;
        }
        OrderLeg leg;
        leg.instrument = o.instrument;
        leg.position_effect = (i / 2) % 2 == 0 ? "OPENING" : "CLOSING";
        leg.quantity = o.quantity;
        o.legs = std::vector<OrderLeg>{leg};
        app.session.view.orders_seen.emplace(*o.order_chain_id, std::move(o));
    }
}

// An App with `count` orders seen and 20 positions, the middle order
// selected; with `in_state` the broker state holds the orders too, as after a
// push of them all.
App make_app(int count, bool in_state) {
    App a;
    fill_orders(a, count);
    if (in_state)
        for (const auto& [key, order] : a.session.view.orders_seen) a.session.broker_state.orders.push_back(order);
    for (int i = 0; i < 20; ++i) {
        Position p;
        p.symbol = fmt::format("SYM{}", i);
        p.quantity = i - 10;
        p.cost = 1000.0 + i;
        p.cost_basis = 1000.0 + i;
        a.session.broker_state.positions.push_back(p);
    }
    a.active_symbol = "SYM3";
    a.focus = Focus::Orders;
    a.session.view.orders_table.selected = static_cast<std::size_t>(count / 2);
    return a;
}

App& bench_app() {
    static App app = make_app(10000, false);
    return app;
}

void BM_Frame(benchmark::State& state) {
    App& app = bench_app();
    ui::Buffer buf(ui::Rect{0, 0, 200, 60});
    for (auto _ : state) {
        buf.reset();
        draw(buf, buf.area(), app);
        benchmark::DoNotOptimize(buf.content().data());
    }
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond);

void BM_SortedOrderRefs(benchmark::State& state) {
    App& app = bench_app();
    for (auto _ : state) benchmark::DoNotOptimize(sorted_order_refs(app.session.view.orders_seen));
}
BENCHMARK(BM_SortedOrderRefs)->Unit(benchmark::kMillisecond);

void BM_ClosingPnl(benchmark::State& state) {
    App& app = bench_app();
    const auto refs = sorted_order_refs(app.session.view.orders_seen);
    for (auto _ : state) benchmark::DoNotOptimize(closing_pnl(refs));
}
BENCHMARK(BM_ClosingPnl)->Unit(benchmark::kMillisecond);

// The copying form.
void BM_SortedOrdersCopy(benchmark::State& state) {
    App& app = bench_app();
    for (auto _ : state) benchmark::DoNotOptimize(sorted_orders(app.session.view.orders_seen));
}
BENCHMARK(BM_SortedOrdersCopy)->Unit(benchmark::kMillisecond);

App& idle_app() {
    static App app = make_app(100000, true);
    return app;
}

void BM_IdleIteration100k(benchmark::State& state) {
    App& app = idle_app();
    ui::Buffer buf(ui::Rect{0, 0, 200, 60});
    // The first frame builds the rows once; the idle frames after it are measured.
    update_before_drawing(app);
    draw(buf, buf.area(), app);
    for (auto _ : state) {
        update_before_drawing(app);
        buf.reset();
        draw(buf, buf.area(), app);
        benchmark::DoNotOptimize(buf.content().data());
    }
}
BENCHMARK(BM_IdleIteration100k)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
