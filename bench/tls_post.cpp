// The client's cost of an order POST over TLS on loopback, to the fake
// DXtrade server (node, another process: its work is not counted in CPU):
// - BM_TlsPostOnItsOwnConnection: one agent, each POST on a new connection
//   of its own (as every request but a GET goes): TCP and TLS handshake,
//   the peer's certificate verified, the answer read;
// - BM_TlsPostOfANewAgent: the first POST of a new agent, which loads the
//   trust store.
// CPU is this thread's; the goal is that the trust store is loaded once per
// agent, not once per connection.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "dxtrade/http.hpp"
#include "integration/dxtrade/fake_server.hpp"

namespace {

using namespace vossmark::dxtrade;

const std::string kPayload =
    R"({"accountId":"P-1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
    R"("limitPrice":187.25,"orderSide":"BUY","orderType":"LIMIT","quantity":100,)"
    R"("requestId":"gwt-uid-1234-6ba7b810-9dad-11d1-80b4-00c04fd430c8","timeInForce":"DAY"})";

dxtest::FakeServer& server() {
    static dxtest::FakeServer tls({}, /*tls=*/true);
    return tls;
}

HttpRequest order_post() {
    return HttpRequest{HttpMethod::Post,
                       server().base() + "/__test/echo",
                       {{"Content-Type", "application/json; charset=UTF-8"}, {"Accept", "*/*"}},
                       kPayload};
}

void BM_TlsPostOnItsOwnConnection(benchmark::State& state) {
    const HttpRequest request = order_post();
    HttpAgent agent;
    if (!agent.send(request)) state.SkipWithError("the first POST failed");
    for (auto _ : state) {
        auto answer = agent.send(request);
        if (!answer) state.SkipWithError(answer.error().description.c_str());
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_TlsPostOnItsOwnConnection)->Unit(benchmark::kMillisecond);

void BM_TlsPostOfANewAgent(benchmark::State& state) {
    const HttpRequest request = order_post();
    for (auto _ : state) {
        HttpAgent agent;
        auto answer = agent.send(request);
        if (!answer) state.SkipWithError(answer.error().description.c_str());
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_TlsPostOfANewAgent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
