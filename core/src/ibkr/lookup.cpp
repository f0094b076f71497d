// Symbol search and contract lookup at TWS.

#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "ibkr/ibkr_broker.hpp"
#include "ibkr/mapping.hpp"
#include "text.hpp"

namespace vossmark::ibkr {

namespace {
using Clock = std::chrono::steady_clock;
}

BrokerResult<std::vector<SymbolMatch>> IbkrBroker::search_symbols(const std::string& text) {
    auto client = get_client();
    if (!client) return unexpected(std::move(client).error());
    auto request = (*client)->request_matching_symbols(text);
    if (!request)
        return unexpected(BrokerError::config("Symbol search failed: " + escape_text(request.error().message)));
    auto sub = std::move(*request);
    const auto deadline = Clock::now() + timings_.lookup;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return unexpected(BrokerError::config(
                fmt::format("Symbol search failed: no answer from TWS within {} ms", timings_.lookup.count())));
        auto answer = sub.recv_for(left);
        if (answer.status == RecvStatus::Disconnected) return std::vector<SymbolMatch>{};
        if (answer.status == RecvStatus::Empty) continue;
        if (auto* samples = std::get_if<tws::SymbolSamples>(&*answer.value)) {
            std::vector<SymbolMatch> matches;
            matches.reserve(samples->descriptions.size());
            for (const auto& d : samples->descriptions) matches.push_back(symbol_match_from(d));
            return matches;
        }
        const auto& notice = std::get<tws::ErrorNotice>(*answer.value);
        if (tws::is_warning_code(notice.code)) continue;
        return unexpected(BrokerError::config("Symbol search failed: " + escape_text(notice.message)));
    }
}

BrokerResult<Instrument> IbkrBroker::get_instrument(const std::string& symbol) {
    auto client = get_client();
    if (!client) return unexpected(std::move(client).error());
    auto request = (*client)->request_contract_details(tws::stock_contract(symbol));
    if (!request)
        return unexpected(BrokerError::config("Contract details failed: " + escape_text(request.error().message)));
    auto sub = std::move(*request);
    std::vector<tws::ContractDetails> details;
    const auto deadline = Clock::now() + timings_.lookup;
    for (bool done = false; !done;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return unexpected(BrokerError::config(
                fmt::format("Contract details failed: no answer from TWS within {} ms", timings_.lookup.count())));
        auto answer = sub.recv_for(left);
        if (answer.status == RecvStatus::Disconnected) break;
        if (answer.status == RecvStatus::Empty) continue;
        std::optional<std::string> failure;
        std::visit(
            [&](auto& r) {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, tws::ContractDetails>) {
                    details.push_back(std::move(r));
                } else if constexpr (std::is_same_v<T, tws::ContractDataEnd>) {
                    done = true;
                } else {
                    if (!tws::is_warning_code(r.code)) failure = r.message;
                }
            },
            *answer.value);
        if (failure) return unexpected(BrokerError::config("Contract details failed: " + escape_text(*failure)));
    }
    if (details.empty()) return unexpected(BrokerError::config("No contract found for " + escape_text(symbol)));
    return instrument_from_details(details.front());
}

}  // namespace vossmark::ibkr
