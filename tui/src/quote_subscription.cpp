/*
 * Subscribes one symbol's quotes and turns a broker refusal into status-line text. subscribe_quote
 * skips a symbol already subscribed and held; otherwise shown_quote_subscription_failure picks the
 * request. For a broker that gives no quotes it runs an unshown request; otherwise it runs a
 * passing request, whose status and dialog messages are put back afterwards. Both paths end in
 * quote_subscription_failure, which records each accepted symbol in the link's quote_symbols so
 * that later calls can skip it.
 */
#include "quote_subscription.hpp"

#include <fmt/format.h>

#include <utility>

#include "debug_log.hpp"
#include "request_runner.hpp"
#include "screen_text.hpp"

namespace vossmark::tui {

std::optional<std::string> quote_subscription_failure(App& app, Broker& broker, const std::string& symbol) {
    auto subscribed = broker.subscribe_quotes({symbol});
    if (subscribed) {
        // The symbol is recorded only while a link is still held.
        if (app.session.link) app.session.link->quote_symbols.insert(symbol);
        return std::nullopt;
    }
    std::string text = fmt::format("No quotes for {}: {}", symbol, failure_text(subscribed.error()));
    write_debug_line(text);
    return text;
}

std::optional<std::string> shown_quote_subscription_failure(App& app, const std::string& symbol) {
    if (!app.session.link) return std::nullopt;
    const auto subscribe = [&](Broker& broker) { return quote_subscription_failure(app, broker, symbol); };
    // A broker without quotes gets no progress line and no dropped keys.
    if (!broker_view(*app.session.link).gives_quotes()) return run_unshown_request(app, subscribe);
    return run_passing_request(app, fmt::format("Subscribing to {} quotes …", symbol),
                               {.kind = RequestKind::QuoteSubscription, .symbol = symbol}, subscribe);
}

void subscribe_quote(App& app, const std::string& symbol) {
    // Quotes this connection subscribed and holds need no new subscription,
    // which would only hold up the keys typed next.
    const std::optional<Link>& link = app.session.link;
    // Both tests must hold: a symbol subscribed on this link whose first quote has not yet reached
    // broker_state is subscribed again.
    if (link && link->quote_symbols.count(symbol) && app.session.broker_state.quotes.count(symbol)) return;
    if (auto failed = shown_quote_subscription_failure(app, symbol)) app.status_message = std::move(*failed);
}

}  // namespace vossmark::tui
