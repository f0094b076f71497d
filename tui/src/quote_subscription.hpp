#pragma once
// The quote subscription of one symbol on the connection held, and what the
// status line says when the broker fails it: for the connect that brings a
// connection, the symbol keys, the order dialog and the refresh key alike.

#include <optional>
#include <string>

#include "app.hpp"
#include "model/broker.hpp"

namespace vossmark::tui {

// Subscribes the symbol's quotes with the broker the request runner hands
// over (a subscription the broker takes is remembered on the link:
// Link::quote_symbols). When the broker fails it, what the status line says
// ("No quotes for AAPL: {why}"), also written to the debug log; nothing when
// subscribed.
[[nodiscard]] std::optional<std::string> quote_subscription_failure(App& app, Broker& broker,
                                                                    const std::string& symbol);

// quote_subscription_failure as a request that blocks the screen, for the
// subscriptions the screen loop makes of itself (a change of the active
// symbol, a new connection): "Subscribing to AAPL quotes …" is drawn first
// and the keys typed until it returns that act are dropped (run_request,
// "… while subscribing to AAPL quotes"), so that no key acts on a screen the
// trader has not seen; those that only move a highlight or type into the
// dialog drawn are applied after it. Afterwards the status
// line (and the order dialog's message) say again what they said before. A
// broker that gives no quotes subscribes nothing that could block: nothing
// is shown for it. Nothing while no broker is held.
[[nodiscard]] std::optional<std::string> shown_quote_subscription_failure(App& app, const std::string& symbol);

// shown_quote_subscription_failure for the subscriptions a key asks for (b
// and s opening the order dialog, Tab leaving its symbol field): the dialog
// is drawn with the progress line first and the keys typed meanwhile that
// act are dropped, so that no Enter sends from a dialog the trader has not
// seen. Its failure text (if any) is put on the status line. A symbol whose
// quotes this connection subscribed and holds is not subscribed again.
void subscribe_quote(App& app, const std::string& symbol);

}  // namespace vossmark::tui
