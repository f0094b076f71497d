// DXtrade push messages to broker events.

#include "dxtrade/push_events.hpp"

#include <fmt/format.h>

#include <utility>

#include "text/text.hpp"
#include "text/utf8.hpp"

namespace vossmark::dxtrade {

namespace {

// QUOTE, TRADE and SUMMARY all end here: each quote becomes its own PriceUpdateEvent, so an empty
// list yields no event.
void push_quotes(std::vector<BrokerEvent>& events, std::vector<Quote>&& quotes) {
    events.reserve(quotes.size());
    for (auto& q : quotes) events.emplace_back(PriceUpdateEvent{std::move(q)});
}

// The level keeps its price and size; each market maker's exchange code and size becomes one
// DepthExchange, in list order.
DepthLevel depth_level(LadderLevelWire&& level) {
    DepthLevel out;
    out.price = level.price;
    out.size = level.size;
    out.exchanges.reserve(level.market_maker_tos.size());
    for (auto& x : level.market_maker_tos) out.exchanges.push_back(DepthExchange{std::move(x.exchange_code), x.size});
    return out;
}

// Visitor for ws_message_to_events: each overload consumes one variant alternative by rvalue and
// appends zero or more events to the shared list.
struct ToEvents {
    std::vector<BrokerEvent>& events;
    const NoteSink& notes;

    // Available accounts keep their order; current is set only when the message carries one.
    void operator()(WsMessage::Accounts&& m) {
        AccountsEvent e;
        e.accounts.reserve(m.available.size());
        for (auto& a : m.available) e.accounts.push_back(account_from_dxtrade(std::move(a)));
        if (m.current) e.current = account_from_dxtrade(std::move(*m.current));
        events.emplace_back(std::move(e));
    }
    void operator()(WsMessage::AccountSwitched&& m) {
        events.emplace_back(AccountSwitchedEvent{std::move(m.account_id)});
    }
    void operator()(WsMessage::Metrics&& m) {
        events.emplace_back(AccountMetricsEvent{std::move(m.metrics), std::move(m.account)});
    }
    void operator()(WsMessage::Orders&& m) {
        events.emplace_back(OrdersEvent{std::move(m.account), std::move(m.orders)});
    }
    void operator()(WsMessage::Positions&& m) {
        events.emplace_back(PositionsEvent{std::move(m.account), std::move(m.positions)});
    }
    void operator()(WsMessage::Instruments&& m) { events.emplace_back(InstrumentsEvent{std::move(m.instruments)}); }
    void operator()(WsMessage::Quotes&& m) { push_quotes(events, std::move(m.quotes)); }
    void operator()(WsMessage::Trades&& m) { push_quotes(events, std::move(m.quotes)); }
    void operator()(WsMessage::Summary&& m) { push_quotes(events, std::move(m.quotes)); }
    void operator()(WsMessage::ShortLocateDestinations&& m) {
        events.emplace_back(ShortLocateDestinationsEvent{std::move(m.destinations)});
    }
    void operator()(WsMessage::ShortLocateUpdate&& m) {
        events.emplace_back(ShortLocateUpdateEvent{std::move(m.request)});
    }
    void operator()(WsMessage::ShortLocateOrders&& m) {
        // The reserve is exact because ws_message_to_events hands in an empty list.
        events.reserve(m.requests.size());
        for (auto& r : m.requests) events.emplace_back(ShortLocateUpdateEvent{std::move(r)});
    }
    void operator()(WsMessage::DefaultRoutes&& m) { events.emplace_back(DefaultRoutesEvent{std::move(m.routes)}); }
    void operator()(WsMessage::UserSettings&& m) { events.emplace_back(UserSettingsEvent{std::move(m.settings)}); }
    void operator()(WsMessage::Ladder&& m) {
        // Each call advances next past every book it examines, so the loop ends after the last
        // book; books without the ORDER filter yield nothing.
        std::size_t next = 0;
        while (auto e = order_book_event(m.books, next)) events.emplace_back(std::move(*e));
    }
    void operator()(WsMessage::TimeAndSale&& m) {
        for (auto& s : m.symbols) {
            for (auto& entry : s.list) {
                TimeAndSaleUpdateEvent e;
                // The symbol is copied, not moved, because every entry of that symbol's list needs
                // it; an absent exchange code becomes the empty text.
                e.symbol = s.symbol;
                e.exchange_code = entry.exchange_code ? std::move(*entry.exchange_code) : std::string{};
                e.time = entry.time;
                e.price = entry.price;
                e.size = entry.size;
                events.emplace_back(std::move(e));
            }
        }
    }
    void operator()(WsMessage::OrderRejected&& m) {
        events.emplace_back(OrderRejectionEvent{std::move(m.order_code), std::move(m.symbol), std::move(m.reason)});
    }
    void operator()(WsMessage::Unhandled&& m) {
        // Without debug the body is never dumped or formatted, and an unhandled message yields no
        // event either way.
        if (!notes.debug) return;
        // Written with U+FFFD for what is not UTF-8, so no character is cut.
        const std::string body = m.body.dump(-1, ' ', false, Json::error_handler_t::replace);
        // The type and at most the first 200 code points of the dumped body are escaped before
        // they go into the note.
        notes.debug_only("[ws] Unhandled message type={} body={}", escape_text(m.type),
                         escape_text(first_code_points(body, 200)));
    }
};

}  // namespace

std::vector<BrokerEvent> ws_message_to_events(WsMessage message, const NoteSink& notes) {
    std::vector<BrokerEvent> events;
    // Exactly one ToEvents overload runs, chosen by the variant's current alternative, and it may
    // add any number of events.
    std::visit([&](auto&& m) { ToEvents{events, notes}(std::move(m)); }, std::move(message.value));
    return events;
}

Account account_from_dxtrade(DxTradeAccount account) {
    Account out;
    // Only the id is converted, through value_to_string; the other fields are moved or copied as
    // they are.
    out.id = value_to_string(account.id);
    out.account_code = std::move(account.account_code);
    out.cash_type = std::move(account.cash_type);
    out.trade_asset_types = std::move(account.trade_asset_types);
    out.currency = std::move(account.currency);
    out.paper_money = account.paper_money;
    return out;
}

// Resumable scan: returns the first ORDER book at or after next, moving its data out. Example:
// filters [ORDER, X, ORDER] give book 0 (next 1), then book 2 (next 3), then nullopt.
std::optional<DepthUpdateEvent> order_book_event(std::vector<LadderBookWire>& books, std::size_t& next) {
    while (next < books.size()) {
        LadderBookWire& book = books[next++];
        if (book.order_book_symbol.model_filter != "ORDER") continue;
        DepthUpdateEvent e;
        e.symbol = std::move(book.order_book_symbol.symbol);
        e.bids.reserve(book.bids.size());
        for (auto& l : book.bids) e.bids.push_back(depth_level(std::move(l)));
        e.asks.reserve(book.asks.size());
        for (auto& l : book.asks) e.asks.push_back(depth_level(std::move(l)));
        return e;
    }
    return std::nullopt;
}

}  // namespace vossmark::dxtrade
