#pragma once
// DXtrade push messages to broker events (the core's BrokerEvent header
// comes with it).

#include <cstddef>
#include <optional>
#include <vector>

#include "dxtrade/messages.hpp"
#include "dxtrade/wire.hpp"
#include "model/events.hpp"

namespace vossmark::dxtrade {

// Consumes one message and returns its events in order (possibly none).
// Writes nothing: an Unhandled message, which gives no events, leaves the
// debug note "[ws] Unhandled message type={} body={:.200}" in `notes`.
std::vector<BrokerEvent> ws_message_to_events(WsMessage message, const NoteSink& notes);

// Field by field; the id through value_to_string.
Account account_from_dxtrade(DxTradeAccount account);

// Starting at books[next], finds the next book whose model filter is exactly
// "ORDER", advances `next` past it and returns its DEPTH_UPDATE; nullopt (with
// `next` at the end) when no further book is selected.
std::optional<DepthUpdateEvent> order_book_event(std::vector<LadderBookWire>& books, std::size_t& next);

}  // namespace vossmark::dxtrade
