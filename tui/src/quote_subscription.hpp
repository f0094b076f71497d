#pragma once
// The quote subscription of one symbol on the connection held, and what the
// status line says when the broker fails it: for the connect that brings a
// connection, the symbol keys, the order dialog and the refresh key alike.

#include <optional>
#include <string>

#include "app.hpp"

namespace vossmark::tui {

// Subscribes the symbol's quotes while a broker is held. When the broker
// fails it, what the status line says ("No quotes for AAPL: {why}"), also
// written to the debug log; nothing when subscribed or no broker is held.
[[nodiscard]] std::optional<std::string> quote_subscription_failure(App& app, const std::string& symbol);

// quote_subscription_failure, its text (if any) put on the status line.
void subscribe_quote(App& app, const std::string& symbol);

}  // namespace vossmark::tui
