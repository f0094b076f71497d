// Symbol search and contract lookup at TWS.

#include <optional>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "ibkr/answers.hpp"
#include "ibkr/ibkr_broker.hpp"
#include "ibkr/mapping.hpp"
#include "text/text.hpp"

namespace vossmark::ibkr {

// Gets the client, asks TWS for matching symbols and reads the answers within timings_.lookup.
// Connection failure, a refusal notice and a timeout each become a connection error with a "Symbol
// search failed" text. A stream that closes without an answer gives an empty list instead.
BrokerResult<std::vector<SymbolMatch>> IbkrBroker::search_symbols(const std::string& text) {
    auto client = get_client();
    if (!client) return unexpected(std::move(client).error());
    auto request = (*client)->request_matching_symbols(text);
    if (!request)
        return unexpected(BrokerError::connection("Symbol search failed: " + escape_text(request.error().message)));
    auto sub = std::move(*request);
    std::vector<SymbolMatch> matches;
    std::string refusal;
    const auto end = read_answers(sub, timings_.lookup, [&](auto& answer, std::optional<AnswerEnd>& answer_end) {
        using T = std::decay_t<decltype(answer)>;
        // A single SymbolSamples answer carries every match, so one such answer completes the
        // search; the reserve sizes the list for it.
        if constexpr (std::is_same_v<T, tws::SymbolSamples>) {
            matches.reserve(answer.descriptions.size());
            for (const auto& d : answer.descriptions) matches.push_back(symbol_match_from(d));
            answer_end = AnswerEnd::Complete;
        } else {
            // Warning codes are informational, so they neither refuse the search nor end it. Only
            // a non-warning notice's text is kept as the refusal.
            if (tws::is_warning_code(answer.code)) return;
            refusal = answer.message;
            answer_end = AnswerEnd::Refused;
        }
    });
    switch (end) {
        case AnswerEnd::Complete: return matches;
        case AnswerEnd::Refused:
            return unexpected(BrokerError::connection("Symbol search failed: " + escape_text(refusal)));
        // Closed is the one ending that gives no matches rather than an error.
        case AnswerEnd::Closed: return std::vector<SymbolMatch>{};
        case AnswerEnd::TimedOut: break;
    }
    // Only TimedOut reaches here. With a lookup timing of 5000 ms, for example, the text ends
    // "within 5000 ms".
    return unexpected(BrokerError::connection(
        fmt::format("Symbol search failed: no answer from TWS within {} ms", timings_.lookup.count())));
}

// Asks TWS for the details of the symbol as a stock contract and gathers the ContractDetails
// answers until the end marker or a non-warning notice.
BrokerResult<Instrument> IbkrBroker::get_instrument(const std::string& symbol) {
    auto client = get_client();
    if (!client) return unexpected(std::move(client).error());
    auto request = (*client)->request_contract_details(tws::stock_contract(symbol));
    if (!request)
        return unexpected(BrokerError::connection("Contract details failed: " + escape_text(request.error().message)));
    auto sub = std::move(*request);
    std::vector<tws::ContractDetails> details;
    std::string failure;
    const auto end = read_answers(sub, timings_.lookup, [&](auto& answer, std::optional<AnswerEnd>& answer_end) {
        using T = std::decay_t<decltype(answer)>;
        if constexpr (std::is_same_v<T, tws::ContractDetails>) {
            // Every matching contract is collected; the end comes as a separate ContractDataEnd.
            details.push_back(std::move(answer));
        } else if constexpr (std::is_same_v<T, tws::ContractDataEnd>) {
            answer_end = AnswerEnd::Complete;
        } else {
            if (tws::is_warning_code(answer.code)) return;
            failure = answer.message;
            answer_end = AnswerEnd::Refused;
        }
    });
    // The checks run in this order: timeout, then refusal, then no details. Complete and Closed
    // both fall through to whatever details were gathered.
    if (end == AnswerEnd::TimedOut)
        return unexpected(BrokerError::connection(
            fmt::format("Contract details failed: no answer from TWS within {} ms", timings_.lookup.count())));
    if (end == AnswerEnd::Refused)
        return unexpected(BrokerError::connection("Contract details failed: " + escape_text(failure)));
    // The end marker, or the end of the answers.
    if (details.empty()) return unexpected(BrokerError::connection("No contract found for " + escape_text(symbol)));
    // When several contracts match, only the first one received is used.
    return instrument_from_details(details.front());
}

}  // namespace vossmark::ibkr
