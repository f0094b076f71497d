#include "quote_subscription.hpp"

#include <fmt/format.h>

#include <utility>

#include "debug_log.hpp"
#include "order_dialog.hpp"
#include "screen_text.hpp"

namespace vossmark::tui {

std::optional<std::string> quote_subscription_failure(App& app, const std::string& symbol) {
    if (!app.session.link) return std::nullopt;
    BrokerHandle broker = app.session.link->broker;
    auto subscribed = broker->subscribe_quotes({symbol});
    if (subscribed) {
        if (app.session.link) app.session.link->quote_symbols.insert(symbol);
        return std::nullopt;
    }
    std::string text = fmt::format("No quotes for {}: {}", symbol, failure_text(subscribed.error()));
    write_debug_line(text);
    return text;
}

std::optional<std::string> shown_quote_subscription_failure(App& app, const std::string& symbol) {
    if (!app.session.link || !app.session.link->broker->gives_quotes()) return quote_subscription_failure(app, symbol);
    std::optional<std::string> failed;
    show_passing_progress(app, fmt::format("Subscribing to {} quotes …", symbol),
                          {.quote_subscription = true, .during = fmt::format("while subscribing to {} quotes", symbol)},
                          [&] { failed = quote_subscription_failure(app, symbol); });
    return failed;
}

void subscribe_quote(App& app, const std::string& symbol) {
    // Quotes this connection subscribed and holds need no new subscription,
    // which would only hold up the keys typed next.
    const std::optional<Link>& link = app.session.link;
    if (link && link->quote_symbols.count(symbol) && app.session.broker_state.quotes.count(symbol)) return;
    if (auto failed = shown_quote_subscription_failure(app, symbol)) app.status_message = std::move(*failed);
}

}  // namespace vossmark::tui
