// Cost of decoding one OPEN_ORDER message (server version 176) with our TWS
// decoder: splitting the payload into fields and decoding them into an
// OpenOrder record. The message is the fake gateway's OPEN_ORDER for a
// resting limit order (bench/data/tws_open_order_v176.bin, one frame).
// tests/peers/tws/bench-stoqey.js decodes the same bytes with @stoqey/ib;
// the goal: ours at least as fast per message.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "ibkr/tws/protocol.hpp"

namespace {

namespace tws = vossmark::ibkr::tws;

std::string load_payload() {
    std::ifstream in(VOSSMARK_SOURCE_DIR "/bench/data/tws_open_order_v176.bin", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string bytes = std::move(text).str();
    std::vector<std::string> frames;
    if (!tws::take_frames(bytes, frames) || frames.size() != 1) throw std::runtime_error("bad OPEN_ORDER fixture");
    return frames[0];
}

void BM_DecodeOpenOrder(benchmark::State& state) {
    const std::string payload = load_payload();
    auto check = tws::decode_payload(payload, 176);
    if (!check || !std::holds_alternative<tws::OpenOrder>(*check)) {
        state.SkipWithError("fixture does not decode as OPEN_ORDER");
        return;
    }
    for (auto _ : state) {
        auto r = tws::decode_payload(payload, 176);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(BM_DecodeOpenOrder);

// The same with the frame taken from a byte stream first, as the reader does.
void BM_FrameAndDecodeOpenOrder(benchmark::State& state) {
    std::ifstream in(VOSSMARK_SOURCE_DIR "/bench/data/tws_open_order_v176.bin", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string bytes = std::move(text).str();
    std::vector<std::string> frames;
    for (auto _ : state) {
        std::string buffer = bytes;
        frames.clear();
        tws::take_frames(buffer, frames);
        auto r = tws::decode_payload(frames[0], 176);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameAndDecodeOpenOrder);

}  // namespace

BENCHMARK_MAIN();
