// Decoding of one push envelope into one typed message.

#include "dxtrade/messages.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "text/text.hpp"

namespace vossmark::dxtrade {

namespace {

using Unhandled = WsMessage::Unhandled;

// A body as compact JSON text, made safe for a diagnostic line.
std::string line_json(const Json& v) { return escape_text(v.dump(-1, ' ', false, Json::error_handler_t::replace)); }

// Decodes every element of an array body with `decode`; the first failing
// element fails the whole list.
template <class T, class Decode>
DecodeResult<std::vector<T>> decode_list(const Json& body, Decode decode) {
    const auto* arr = body.get_ptr<const Json::array_t*>();
    // Any body that is not an array (an object, a string, a number, null) fails here. The message
    // names what was found, in the form "invalid type: <found>, expected a sequence".
    if (arr == nullptr)
        return unexpected(DecodeError{"invalid type: " + json_found_text(body) + ", expected a sequence"});
    std::vector<T> out;
    // The caller has already checked the entry count against max_push_entries for every list type
    // that goes through here, so this reservation is bounded by the size of the message text.
    out.reserve(arr->size());
    for (const Json& e : *arr) {
        auto r = decode(e);
        // The first element that fails ends the whole list, and the elements already decoded are
        // discarded. For example, [good, bad, good] yields only the second element's error.
        if (!r) return unexpected(std::move(r).error());
        out.push_back(std::move(*r));
    }
    return out;
}

// The text of member `key` of `holder` when `holder` is an object holding it
// as a JSON string; otherwise the empty text.
std::string member_text(const Json& holder, const char* key) {
    // A holder that is not an object, a missing key and a value that is not a string (42, null, an
    // array) all give the empty text. Callers therefore cannot tell an absent member from an empty
    // one.
    const auto* obj = holder.get_ptr<const Json::object_t*>();
    if (obj == nullptr) return {};
    auto it = obj->find(key);
    if (it == obj->end()) return {};
    const auto* s = it->second.get_ptr<const Json::string_t*>();
    return s ? *s : std::string{};
}

// The raw body of a message of `type`, as a debug note.
void raw_body_note(const NoteSink& notes, std::string_view type, const Json& body) {
    // Checking notes.debug first means the body is dumped and escaped only when debug notes are
    // on. Without the check, line_json would run on every message, because arguments are evaluated
    // before the call.
    if (notes.debug) notes.debug_only("[ws] {} raw body: {}", type, line_json(body));
}

// A body that did not decode: the reason is noted for debugging and the
// message is passed on unhandled. `what` names the body in the note.
WsMessage not_decoded(std::string_view what, const DecodeError& error, std::string type, Json body,
                      const NoteSink& notes) {
    // The decode failure is only noted for debugging. The message still goes on with its original
    // type and body, so the caller sees it as Unhandled rather than losing it.
    notes.debug_only("[ws] Failed to parse {}: {}", what, escape_text(error.message));
    return {Unhandled{std::move(type), std::move(body)}};
}

// ---- per type ----------------------------------------------------------------

WsMessage decode_accounts(std::string type, Json body, const NoteSink& notes) {
    auto r = deserialize_accounts_body(body);
    if (!r) return not_decoded("ACCOUNTS body", r.error(), std::move(type), std::move(body), notes);
    return {WsMessage::Accounts{std::move(r->current_account), std::move(r->available_accounts)}};
}

// This decoder never fails. A body without a string "accountId" still yields AccountSwitched, with
// an empty id.
WsMessage decode_account_switched(const Json& body, const NoteSink& notes) {
    std::string id = member_text(body, "accountId");
    notes.debug_only("[ws] ACCOUNT_SWITCHED to {}", escape_text(id));
    return {WsMessage::AccountSwitched{std::move(id)}};
}

WsMessage decode_metrics(std::string type, Json body, std::string account, const NoteSink& notes) {
    auto r = deserialize_account_metrics_body(body);
    if (!r) return not_decoded("ACCOUNT_METRICS body", r.error(), std::move(type), std::move(body), notes);
    // A body that decodes but carries no all_metrics becomes Unhandled, and no note is written for
    // it.
    if (!r->all_metrics) return {Unhandled{std::move(type), std::move(body)}};
    return {WsMessage::Metrics{std::move(*r->all_metrics), std::move(account)}};
}

WsMessage decode_orders(std::string type, Json body, std::string account, const NoteSink& notes) {
    // The raw body is noted before decoding, so a body that then fails to decode still shows in
    // the debug log.
    raw_body_note(notes, type, body);
    auto r = deserialize_orders(body);
    if (!r) return not_decoded("ORDERS body", r.error(), std::move(type), std::move(body), notes);
    // Fields the server left out are filled in before the message is built, using the envelope's
    // account for orders that name none.
    post_fill_orders(*r, account);
    return {WsMessage::Orders{std::move(account), std::move(*r)}};
}

WsMessage decode_positions(std::string type, Json body, std::string account, const NoteSink& notes) {
    raw_body_note(notes, type, body);
    // Positions are decoded one by one, so a single malformed position makes the whole POSITIONS
    // message Unhandled.
    auto r = decode_list<Position>(body, [](const Json& e) { return deserialize_position(e); });
    if (!r) return not_decoded("POSITIONS body", r.error(), std::move(type), std::move(body), notes);
    return {WsMessage::Positions{std::move(account), std::move(*r)}};
}

WsMessage decode_instruments(std::string type, Json body, const NoteSink& notes) {
    auto r = decode_list<Instrument>(body, [](const Json& e) { return deserialize_instrument(e); });
    if (!r) return not_decoded("INSTRUMENTS body", r.error(), std::move(type), std::move(body), notes);
    return {WsMessage::Instruments{std::move(*r)}};
}

WsMessage decode_quotes(std::string type, Json body, const NoteSink& notes) {
    auto r = deserialize_quote_wires(body);
    if (!r) return not_decoded("QUOTE body", r.error(), std::move(type), std::move(body), notes);
    std::vector<Quote> quotes;
    for (auto& w : *r) {
        // Entries without a symbol are skipped without a note. A body whose entries all lack one
        // gives a Quotes message with an empty list.
        if (!w.symbol) continue;
        Quote q;
        q.symbol = std::move(*w.symbol);
        q.bid = w.bid;
        q.ask = w.ask;
        // The wire's mark price becomes the quote's last price, and its date becomes the quote's
        // time. Bid and ask are copied as they are.
        q.last = w.mark_price;
        q.time = w.date;
        quotes.push_back(std::move(q));
    }
    return {WsMessage::Quotes{std::move(quotes)}};
}

WsMessage decode_trades(std::string type, Json body, const NoteSink& notes) {
    auto r = deserialize_trade_wires(body);
    if (!r) return not_decoded("TRADE body", r.error(), std::move(type), std::move(body), notes);
    std::vector<Quote> quotes;
    for (auto& w : *r) {
        // As for quotes, entries without a symbol are dropped. Only last, time and volume are set,
        // and the other fields of Quote keep their defaults.
        if (!w.symbol) continue;
        Quote q;
        q.symbol = std::move(*w.symbol);
        q.last = w.last;
        q.time = w.time;
        q.volume = w.volume;
        quotes.push_back(std::move(q));
    }
    return {WsMessage::Trades{std::move(quotes)}};
}

WsMessage decode_summary(std::string type, Json body, const NoteSink& notes) {
    // The body is decoded only to check that it is well formed, and its contents are then
    // discarded. A malformed body becomes Unhandled rather than an empty Summary.
    auto r = deserialize_summary_wires(body);
    if (!r) return not_decoded("SUMMARY body", r.error(), std::move(type), std::move(body), notes);
    // Day summaries carry no price the terminal shows.
    return {WsMessage::Summary{}};
}

WsMessage decode_destinations(std::string type, Json body, const NoteSink& notes) {
    auto r = deserialize_short_locate_destinations_body(body);
    if (!r) return not_decoded("SHORT_LOCATE_DESTINATIONS body", r.error(), std::move(type), std::move(body), notes);
    return {WsMessage::ShortLocateDestinations{std::move(r->destination_codes)}};
}

// Both LOCATE_OFFER_ACCEPTED and LOCATE_FILLED map to Accepted. Any state not listed, the empty
// text included, falls back to Pending.
ShortLocateStatus order_state_status(const std::string& state) {
    if (state == "PRICE_INQUIRED") return ShortLocateStatus::Pending;
    if (state == "LOCATE_OFFER_RECEIVED") return ShortLocateStatus::Quoted;
    if (state == "LOCATE_OFFER_ACCEPTED") return ShortLocateStatus::Accepted;
    if (state == "LOCATE_FILLED") return ShortLocateStatus::Accepted;
    if (state == "REJECTED") return ShortLocateStatus::Failed;
    if (state == "EXPIRED") return ShortLocateStatus::Expired;
    return ShortLocateStatus::Pending;
}

WsMessage decode_short_locate_orders(std::string type, Json body, const NoteSink& notes) {
    raw_body_note(notes, type, body);
    auto r = deserialize_short_locate_order_wires(body);
    if (!r) return not_decoded("SHORT_LOCATE_ORDER body", r.error(), std::move(type), std::move(body), notes);
    std::vector<ShortLocateRequest> requests;
    requests.reserve(r->size());
    for (auto& w : *r) {
        ShortLocateRequest q;
        // The numeric order id becomes the request's text id. For example, 12345 becomes "12345".
        q.id = std::to_string(w.order_id);
        q.symbol = std::move(w.symbol);
        q.destination = std::move(w.provider);
        // A created time of zero or below is replaced by the time of decoding, so created_at
        // always holds a text.
        q.created_at = w.created_time <= 0 ? current_utc_timestamp() : format_utc_epoch_ms(w.created_time);
        // The offer fields are set only once an offer quantity above zero has arrived. With
        // offer_quantity 0, the expiry, offered quantity, rate and total cost keep
        // ShortLocateRequest's defaults.
        if (w.offer_quantity > 0) {
            // expires_in is formatted as an instant in epoch milliseconds. A value of zero or
            // below gives an empty expiry rather than the epoch.
            q.expires_at = w.expires_in <= 0 ? std::string{} : format_utc_epoch_ms(w.expires_in);
            q.offered_quantity = w.offer_quantity;
            q.rate = w.offer_price;
            q.total_cost = w.total_price;
        }
        q.requested_quantity = w.requested_quantity;
        q.status = order_state_status(w.state);
        requests.push_back(std::move(q));
    }
    return {WsMessage::ShortLocateOrders{std::move(requests)}};
}

ShortLocateStatus update_status(const std::optional<std::string>& status) {
    // An update without a status counts as Pending, as does any spelling not listed below.
    if (!status) return ShortLocateStatus::Pending;
    const std::string& s = *status;
    if (s == "PENDING" || s == "SUBMITTED" || s == "PROCESSING") return ShortLocateStatus::Pending;
    if (s == "QUOTED" || s == "OFFER" || s == "AVAILABLE") return ShortLocateStatus::Quoted;
    if (s == "ACCEPTED" || s == "FILLED" || s == "CONFIRMED") return ShortLocateStatus::Accepted;
    if (s == "DECLINED" || s == "REJECTED_BY_USER") return ShortLocateStatus::Declined;
    if (s == "EXPIRED" || s == "TIMEOUT") return ShortLocateStatus::Expired;
    if (s == "FAILED" || s == "REJECTED" || s == "ERROR") return ShortLocateStatus::Failed;
    return ShortLocateStatus::Pending;
}

WsMessage decode_short_locate_update(std::string type, Json body, const NoteSink& notes) {
    raw_body_note(notes, type, body);
    auto r = deserialize_short_locate_update_body(body);
    if (!r) {
        // A failed parse is noted under the message's own type, which can be any of the four
        // short-locate types the dispatcher sends here.
        notes.debug_only("[ws] Failed to parse {} body: {}", type, escape_text(r.error().message));
        return {Unhandled{std::move(type), std::move(body)}};
    }
    ShortLocateUpdateBody& b = *r;
    // "id" is preferred over "request_id". When neither is present, the update cannot be matched
    // to a request and is passed on unhandled.
    std::optional<std::string> id = b.id ? std::move(b.id) : std::move(b.request_id);
    if (!id) {
        notes.debug_only("[ws] Failed to convert {} body to ShortLocateRequest", type);
        return {Unhandled{std::move(type), std::move(body)}};
    }
    ShortLocateRequest q;
    q.id = std::move(*id);
    q.symbol = b.symbol.value_or(std::string{});
    q.destination = b.destination.value_or(std::string{});
    // The requested quantity is taken from requested_quantity if present, else from quantity, else
    // it is 0.
    q.requested_quantity = b.requested_quantity ? *b.requested_quantity : b.quantity ? *b.quantity : 0;
    q.status = update_status(b.status);
    // Offer fields are filled as soon as any of the available quantity, rate or rate per share is
    // present. For example, with requested 100, rate 0.05 and no available quantity, the offer is
    // 100 shares at 0.05 with a total cost of 100 × 0.05 = 5.0.
    if (b.available_quantity || b.rate || b.rate_per_share) {
        // rate_per_share wins over rate. When only an available quantity came, the price is 0.0,
        // and so is the computed total unless total_cost was sent.
        const double price = b.rate_per_share ? *b.rate_per_share : b.rate ? *b.rate : 0.0;
        const std::int64_t quantity = b.available_quantity ? *b.available_quantity : q.requested_quantity;
        q.rate = price;
        q.offered_quantity = quantity;
        q.total_cost = b.total_cost ? *b.total_cost : static_cast<double>(quantity) * price;
        // A text expiry is kept as sent. Otherwise expiration_time is formatted as epoch
        // milliseconds, and without either the expiry is set to the empty text.
        if (b.expires_at) q.expires_at = std::move(*b.expires_at);
        else if (b.expiration_time) q.expires_at = format_utc_epoch_ms(*b.expiration_time);
        else q.expires_at = std::string{};
    }
    // Without a created time, the request is stamped with the current time.
    q.created_at = b.created_time ? format_utc_epoch_ms(*b.created_time) : current_utc_timestamp();
    return {WsMessage::ShortLocateUpdate{std::move(q)}};
}

// {"outer": {"inner": "route"}, ...}
std::string routes_debug_form(const RouteMap& routes) {
    // This builds text only for a debug note. Every key and route is quoted by
    // append_debug_quoted, and entries appear in the RouteMap's iteration order. For example,
    // {"A": {"B": "C"}}.
    std::string out = "{";
    bool first = true;
    for (const auto& [k, inner] : routes) {
        if (!first) out += ", ";
        first = false;
        append_debug_quoted(out, k);
        out += ": {";
        bool first_inner = true;
        for (const auto& [ik, iv] : inner) {
            if (!first_inner) out += ", ";
            first_inner = false;
            append_debug_quoted(out, ik);
            out += ": ";
            append_debug_quoted(out, iv);
        }
        out += "}";
    }
    out += "}";
    return out;
}

WsMessage decode_default_routes(std::string type, Json body, const NoteSink& notes) {
    auto r = deserialize_default_routes_body(body);
    if (!r) return not_decoded("CMEG_DEFAULT_BROKERAGE_ROUTING", r.error(), std::move(type), std::move(body), notes);
    // The guard keeps the route text from being built when debug notes are off.
    if (notes.debug) notes.debug_only("[ws] DEFAULT_ROUTES: {}", routes_debug_form(r->default_routes));
    return {WsMessage::DefaultRoutes{std::move(r->default_routes)}};
}

WsMessage decode_user_settings(std::string type, Json body, const NoteSink& notes) {
    auto r = deserialize_user_settings_body(body);
    if (!r) return not_decoded("USER_SETTINGS", r.error(), std::move(type), std::move(body), notes);
    // Only the number of settings is noted, not their keys or values.
    notes.debug_only("[ws] USER_SETTINGS: {} keys", r->settings.size());
    return {WsMessage::UserSettings{std::move(r->settings)}};
}

WsMessage decode_ladder(std::string type, Json body, const NoteSink& notes) {
    auto r = deserialize_ladder_books(body);
    if (!r) return not_decoded("LADDER body", r.error(), std::move(type), std::move(body), notes);
    return {WsMessage::Ladder{std::move(*r)}};
}

WsMessage decode_time_and_sale(std::string type, Json body, const NoteSink& notes) {
    auto r = deserialize_time_and_sale_symbols(body);
    if (!r) return not_decoded("TIME_AND_SALE body", r.error(), std::move(type), std::move(body), notes);
    return {WsMessage::TimeAndSale{std::move(*r)}};
}

WsMessage decode_message(std::string type, Json body, const NoteSink& notes) {
    const auto* items = body.get_ptr<const Json::array_t*>();
    // A MESSAGE body that is not an array is passed on unhandled.
    if (items == nullptr) return {Unhandled{std::move(type), std::move(body)}};
    for (const Json& item : *items) {
        // Only a TRADE_LOG item whose parametersTO object has orderStatus "REJECTED" can become a
        // rejection. Items of every other kind are skipped.
        if (member_text(item, "messageCategory") != "TRADE_LOG") continue;
        const auto* obj = item.get_ptr<const Json::object_t*>();
        if (obj == nullptr) continue;
        auto parameters_field = obj->find("parametersTO");
        if (parameters_field == obj->end()) continue;
        const Json& parameters = parameters_field->second;
        if (member_text(parameters, "orderStatus") != "REJECTED") continue;
        std::string reason = member_text(parameters, "rejectReason");
        std::string symbol = member_text(parameters, "symbol");
        std::string code;
        if (const auto* members = parameters.get_ptr<const Json::object_t*>()) {
            auto order_key = members->find("orderKey");
            auto order_code = members->find("orderCode");
            // orderKey is preferred over orderCode. Each is taken only when it is a JSON string,
            // and otherwise the code stays empty.
            if (order_key != members->end() && order_key->second.is_string()) {
                code = order_key->second.get<std::string>();
            } else if (order_code != members->end() && order_code->second.is_string()) {
                code = order_code->second.get<std::string>();
            }
        }
        // A rejection without a reason is skipped, and the scan goes on to the next item.
        if (reason.empty()) continue;
        // This note is written whether or not debug is on. Only the first qualifying item becomes
        // the message, and any later ones in the same body are ignored.
        notes.always("[ws] ORDER REJECTED: symbol={} reason={}", escape_text(symbol), escape_text(reason));
        return {WsMessage::OrderRejected{std::move(code), std::move(symbol), std::move(reason)}};
    }
    return {Unhandled{std::move(type), std::move(body)}};
}

// The size of the record one entry of a list body of `type` becomes; 0 for
// a type whose body is not such a list.
std::size_t list_record_size(std::string_view type) {
    // These sizes feed the entry bound in decode_ws_envelope. QUOTE, TRADE and SUMMARY entries are
    // all weighed as a Quote.
    if (type == "ORDERS") return sizeof(Order);
    if (type == "POSITIONS") return sizeof(Position);
    if (type == "INSTRUMENTS") return sizeof(Instrument);
    if (type == "QUOTE" || type == "TRADE" || type == "SUMMARY") return sizeof(Quote);
    if (type == "SHORT_LOCATE_ORDER") return sizeof(ShortLocateRequest);
    if (type == "LADDER") return sizeof(LadderBookWire);
    if (type == "TIME_AND_SALE") return sizeof(TimeAndSaleSymbolWire);
    // A type that returns 0 here is not subject to the entry bound at all.
    return 0;
}

}  // namespace

// The name is found by the variant's index, so this list must follow the order of
// WsMessage::Variant's alternatives.
const char* ws_message_name(const WsMessage& message) {
    static constexpr const char* names[] = {"Accounts",
                                            "AccountSwitched",
                                            "Metrics",
                                            "Orders",
                                            "Positions",
                                            "Instruments",
                                            "Quotes",
                                            "Trades",
                                            "Summary",
                                            "ShortLocateDestinations",
                                            "ShortLocateUpdate",
                                            "ShortLocateOrders",
                                            "DefaultRoutes",
                                            "UserSettings",
                                            "Ladder",
                                            "TimeAndSale",
                                            "OrderRejected",
                                            "Unhandled"};
    // This assertion checks only that the counts match: an alternative added without a name fails
    // to compile, but a reordering does not.
    static_assert(std::size(names) == std::variant_size_v<WsMessage::Variant>);
    return names[message.value.index()];
}

std::size_t max_push_entries(std::size_t text_bytes, std::size_t record_size) {
    // The budget for decoded records grows with the size of the text and never falls below
    // kMinDecodedBudget.
    const std::size_t budget = std::max(kMinDecodedBudget, text_bytes * kDecodedPerTextByte);
    // A record size of 0 is treated as 1, so the division cannot be by zero. For example, a budget
    // of 1,000,000 bytes and records of 200 bytes allow 5,000 entries.
    return budget / std::max<std::size_t>(record_size, 1);
}

WsMessage decode_ws_envelope(WsEnvelope envelope, std::size_t text_bytes, const NoteSink& notes) {
    // The account is read from the envelope before the envelope's fields are moved out below.
    std::string account = value_to_string(envelope.account_id);
    std::string type = std::move(envelope.type);
    Json body = std::move(envelope.body);

    // Oversized lists are refused before any decoder runs, so their records are never built. The
    // body is still kept and passed on as Unhandled, with a note that is written even without
    // debug.
    if (const auto* list = body.get_ptr<const Json::array_t*>()) {
        const std::size_t record_size = list_record_size(type);
        const std::size_t most = max_push_entries(text_bytes, record_size);
        if (record_size != 0 && list->size() > most) {
            notes.always("[ws] Dropped {} message: {} entries in {} bytes, more than the {} it may carry", type,
                         list->size(), text_bytes, most);
            return {Unhandled{std::move(type), std::move(body)}};
        }
    }

    if (type == "ACCOUNTS") return decode_accounts(std::move(type), std::move(body), notes);
    // ACCOUNT_SWITCHED is the only decoder that reads the body in place instead of taking it over.
    if (type == "ACCOUNT_SWITCHED") return decode_account_switched(body, notes);
    if (type == "ACCOUNT_METRICS") return decode_metrics(std::move(type), std::move(body), std::move(account), notes);
    if (type == "ORDERS") return decode_orders(std::move(type), std::move(body), std::move(account), notes);
    if (type == "POSITIONS") return decode_positions(std::move(type), std::move(body), std::move(account), notes);
    if (type == "QUOTE") return decode_quotes(std::move(type), std::move(body), notes);
    if (type == "TRADE") return decode_trades(std::move(type), std::move(body), notes);
    if (type == "SUMMARY") return decode_summary(std::move(type), std::move(body), notes);
    if (type == "SHORT_LOCATE_DESTINATIONS") return decode_destinations(std::move(type), std::move(body), notes);
    if (type == "SHORT_LOCATE_ORDER") return decode_short_locate_orders(std::move(type), std::move(body), notes);
    // These four short-locate type names share one decoder, which records the actual type in its
    // notes.
    if (type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" || type == "SHORT_LOCATE_STATUS" ||
        type == "SHORT_LOCATE_REQUEST")
        return decode_short_locate_update(std::move(type), std::move(body), notes);
    if (type == "INSTRUMENTS") return decode_instruments(std::move(type), std::move(body), notes);
    if (type == "CMEG_DEFAULT_BROKERAGE_ROUTING") return decode_default_routes(std::move(type), std::move(body), notes);
    if (type == "USER_SETTINGS") return decode_user_settings(std::move(type), std::move(body), notes);
    if (type == "LADDER") return decode_ladder(std::move(type), std::move(body), notes);
    if (type == "TIME_AND_SALE") return decode_time_and_sale(std::move(type), std::move(body), notes);
    if (type == "MESSAGE") return decode_message(std::move(type), std::move(body), notes);
    // An unknown type, or a known one spelt in a different case, is passed on unhandled.
    return {Unhandled{std::move(type), std::move(body)}};
}

void post_fill_orders(std::vector<Order>& orders, const std::string& account) {
    for (Order& o : orders) {
        // Only fields that are absent are filled. An order's own account is kept, and an empty
        // envelope account fills nothing.
        if (!o.account && !account.empty()) o.account = account;
        if (!o.instrument && o.instruments) {
            // The instrument is taken as the first key of a non-empty instruments object, in that
            // object's iteration order.
            if (const auto* obj = o.instruments->json().get_ptr<const Json::object_t*>(); obj && !obj->empty())
                o.instrument = obj->begin()->first;
        }
        // The side comes from the sign of the quantity: -3 gives "SELL", and both 0 and 5 give
        // "BUY".
        if (!o.side && o.quantity) o.side = *o.quantity >= 0 ? "BUY" : "SELL";
        if (!o.tif) o.tif = o.time_in_force;
        if (!o.issue_time && o.created_time) o.issue_time = format_epoch_ms(*o.created_time);
        // last_fill_time is preferred over modified_time for the transaction time.
        if (!o.transaction_time && (o.last_fill_time || o.modified_time))
            o.transaction_time = format_epoch_ms(o.last_fill_time ? *o.last_fill_time : *o.modified_time);
    }
}

std::string format_utc_timestamp(std::int64_t seconds, std::uint32_t nanoseconds) {
    // Nanoseconds of one second or more make the input invalid, and it gets no text.
    if (nanoseconds >= 1'000'000'000u) return {};
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
    // The ±INT64_MAX/1000 bound keeps seconds * 1000 from overflowing. The text is built from
    // whole seconds, so a valid nanosecond part only decides whether text is produced at all.
    if (seconds > limit || seconds < -limit) return {};
    return format_epoch_ms(seconds * 1000);
}

std::string format_utc_epoch_ms(std::int64_t milliseconds) {
    // C++ division truncates toward zero. So -1500 gives a remainder of -500 and no text, while
    // -2000 gives a remainder of 0 and is formatted as -2 seconds.
    const std::int64_t rem = milliseconds % 1000;
    // A negative remainder is no valid sub-second part: such an instant gets no text.
    if (rem < 0) return {};
    return format_utc_timestamp(milliseconds / 1000, static_cast<std::uint32_t>(rem) * 1'000'000u);
}

std::string current_utc_timestamp() {
    // Sub-second precision is dropped: the stamp holds whole seconds of the system clock, with the
    // nanosecond part 0.
    const auto now = std::chrono::system_clock::now();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return format_utc_timestamp(secs, 0);
}

}  // namespace vossmark::dxtrade
