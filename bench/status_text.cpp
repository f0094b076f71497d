// Cost of a status text against its size.
//
// BM_DrawWithStatus/N: one frame of the whole screen (200x60) while the
// status line holds an N-byte text (an answer body or an error text as
// large as a server may send). Goal: the same cost for every N — a frame
// reads only the head of the text.
// BM_OneLine/N: the one-line form of an N-byte text (what a key that shows an
// answer pays once). Goal: the same cost for every N.

#include <benchmark/benchmark.h>

#include <string>

#include "app.hpp"
#include "draw.hpp"
#include "screen_text.hpp"

namespace {

using vossmark::tui::App;

void BM_DrawWithStatus(benchmark::State& state) {
    App app;
    app.status_message = std::string(static_cast<std::size_t>(state.range(0)), 'x');
    vossmark::tui::ui::Buffer buf(vossmark::tui::ui::Rect{0, 0, 200, 60});
    for (auto _ : state) {
        vossmark::tui::draw(buf, buf.area(), app);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_DrawWithStatus)->Arg(100)->Arg(1 << 20)->Arg(50 << 20);

void BM_OneLine(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), 'y');
    for (auto _ : state) benchmark::DoNotOptimize(vossmark::tui::one_line(text));
}
BENCHMARK(BM_OneLine)->Arg(100)->Arg(1 << 20)->Arg(50 << 20);

}  // namespace

BENCHMARK_MAIN();
