// Cost of decoding an ORDERS push body, compared with reading its JSON text.
//
// BM_ParseOrdersText: the JSON reader turning the body's bytes into a value tree.
// BM_DecodeOrders:    deserialize_orders turning that tree into a list of Order.
// The goal: decoding costs at most half of reading the text.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "model/records_json.hpp"

namespace {

using vossmark::Json;

// A DXtrade-shaped ORDERS body: every written field, legs, the instrument map,
// epoch-millisecond times, and members the decoder skips (executions, links).
std::string make_orders_body(int count) {
    // Symbols cycle with i % 8, so orders 0 and 8 share a symbol, and each order's "instruments"
    // map holds only its own symbol.
    static const char* const kSymbols[] = {"AAPL", "MSFT", "NVDA", "TSLA", "AMZN", "META", "GOOGL", "SPY"};
    // Statuses cycle with i % 5; "finalStatus" is false only for WORKING and PARTIALLY_FILLED, and
    // a REJECTED order also carries a "rejectReason".
    static const char* const kStatuses[] = {"WORKING", "FILLED", "CANCELLED", "REJECTED", "PARTIALLY_FILLED"};
    std::string out = "[";
    // t steps by 1731 before each use, so order 0 gets createdTime 1702300001854, modifiedTime t +
    // 900 and, when filled, lastFillTime t + 850.
    std::int64_t t = 1702300000123;
    for (int i = 0; i < count; ++i) {
        const std::string sym = kSymbols[i % 8];
        const std::string status = kStatuses[i % 5];
        // Order 0 and every third order after it sell, and their quantities are written negative
        // in both the leg and the order.
        const bool buy = i % 3 != 0;
        // Every fourth order, starting with order 0, is a market order and gets no "limitPrice"
        // member at all.
        const bool limit = i % 4 != 0;
        const std::int64_t id = 48213371 + i;
        // The price repeats every 997 orders; for example, i = 5 gives 100 + 5 * 0.25 = 101.25.
        const double price = 100.0 + (i % 997) * 0.25;
        const int qty = 10 * (1 + i % 20);
        // For example, i = 6 is FILLED with qty 70, so filled is 70 and remaining is 0; i = 4 is
        // PARTIALLY_FILLED with qty 50, so filled is 25.
        const int filled = status == "FILLED" ? qty : status == "PARTIALLY_FILLED" ? qty / 2 : 0;
        t += 1731;
        if (i) out += ",";
        // The "executions" array holds one entry only when something filled; "links" and
        // "cashTransactions" are always empty.
        out += "{\"account\":\"default:DEMO5531\",\"version\":" + std::to_string(1 + i % 4) +
               ",\"orderId\":" + std::to_string(id) + ",\"orderCode\":\"32A4B7:" + std::to_string(id) +
               "\",\"clientOrderId\":\"web-" + std::to_string(t) + "-" + std::to_string(i) + "\",\"actionCode\":\"" +
               (i % 7 == 0 ? "MODIFY" : "NEW") + "\",\"legCount\":1,\"type\":\"" + (limit ? "LIMIT" : "MARKET") +
               "\",\"instrument\":\"" + sym + "\",\"status\":\"" + status +
               "\",\"finalStatus\":" + (status == "WORKING" || status == "PARTIALLY_FILLED" ? "false" : "true") +
               ",\"legs\":[{\"instrument\":\"" + sym + "\",\"positionEffect\":\"" +
               (i % 5 == 1 ? "CLOSING" : "OPENING") + "\",\"positionCode\":\"" + std::to_string(id - 7) +
               "\",\"price\":" + vossmark::double_number_text(price) +
               ",\"legRatio\":1,\"quantity\":" + std::to_string(buy ? qty : -qty) +
               ",\"filledQuantity\":" + std::to_string(filled) +
               ",\"remainingQuantity\":" + std::to_string(qty - filled) +
               ",\"averagePrice\":" + (filled ? vossmark::double_number_text(price - 0.01) : "0") + "}]" +
               ",\"side\":\"" + (buy ? "BUY" : "SELL") + "\",\"tif\":\"GTC\",\"timeInForce\":\"GTC\"" +
               ",\"issueTime\":\"2023-12-11T13:06:40Z\",\"transactionTime\":\"2023-12-11T13:07:12Z\"" +
               ",\"orderChainId\":" + std::to_string(id) + ",\"quantity\":" + std::to_string(buy ? qty : -qty) +
               (limit ? ",\"limitPrice\":" + vossmark::double_number_text(price) : std::string()) +
               ",\"averagePrice\":" + (filled ? vossmark::double_number_text(price - 0.01) : "0") +
               ",\"filledQuantity\":" + std::to_string(filled) +
               ",\"remainingQuantity\":" + std::to_string(qty - filled) +
               (status == "REJECTED" ? ",\"rejectReason\":\"Not enough buying power\"" : "") + ",\"instruments\":{\"" +
               sym + "\":{\"id\":" + std::to_string(1400 + i % 8) + ",\"symbol\":\"" + sym +
               "\",\"type\":\"STOCK\",\"currency\":\"USD\",\"precision\":2" + ",\"lotSize\":1,\"multiplier\":1}}" +
               ",\"createdTime\":" + std::to_string(t) + ",\"modifiedTime\":" + std::to_string(t + 900) +
               (filled ? ",\"lastFillTime\":" + std::to_string(t + 850) : std::string()) + ",\"executions\":[" +
               (filled ? "{\"executionCode\":\"E" + std::to_string(id) +
                             "\",\"price\":" + vossmark::double_number_text(price - 0.01) +
                             ",\"quantity\":" + std::to_string(filled) + ",\"time\":" + std::to_string(t + 850) + "}"
                       : std::string()) +
               "],\"links\":[],\"cashTransactions\":[]}";
    }
    out += "]";
    return out;
}

const std::string& body() {
    // The body is built once, on the first call, and both benchmarks share it, so building it is
    // never timed.
    static const std::string b = make_orders_body(1000);
    return b;
}

void BM_ParseOrdersText(benchmark::State& state) {
    const std::string& text = body();
    for (auto _ : state) {
        // Each iteration parses the whole text again, and SetBytesProcessed turns that into a
        // throughput in bytes.
        Json value = Json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseOrdersText)->Unit(benchmark::kMicrosecond);

void BM_DecodeOrders(benchmark::State& state) {
    // The parse happens before the loop, so only deserialize_orders is timed, which makes the
    // result comparable to BM_ParseOrdersText against the half-cost goal.
    const Json value = Json::parse(body());
    for (auto _ : state) {
        auto orders = vossmark::deserialize_orders(value);
        // A decode failure or any count other than 1000 marks the run as an error.
        if (!orders || orders->size() != 1000) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(orders);
    }
    // This counts 1000 orders per iteration, so the report shows orders decoded per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_DecodeOrders)->Unit(benchmark::kMicrosecond);

}  // namespace

// The stock main prints each result separately, so the ratio to the goal is read from the two
// outputs.
BENCHMARK_MAIN();
