// Decoding of the DXtrade push wire records, the envelope and the suggest
// answer. Errors carry the JSON reader's texts ("missing field `x`",
// "invalid type: string \"1\", expected i64", "duplicate field `x`").

#include "dxtrade/wire.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <unordered_set>
#include <utility>

#include "model/json_fields.hpp"
#include "text/text.hpp"

namespace vossmark::dxtrade {

namespace {

using Object = Json::object_t;

using json_fields::fail_missing;
using json_fields::fail_type;
using json_fields::read_any;
using json_fields::read_bool;
using json_fields::read_list;
using json_fields::read_number;
using json_fields::read_text;
using json_fields::read_text_map;

// Wraps json_fields::read_i64 as one plain function with the (value, out, err) shape, so integer
// fields can pass it by name as a reader to optional_field, required_field and read_list.
bool read_int(const Json& v, std::int64_t& out, DecodeError& err) { return json_fields::read_i64(v, out, err); }

// Reads a JSON array of strings by running read_text on each element; read_list decides how a
// non-array or a bad element is reported.
bool read_text_list(const Json& v, std::vector<std::string>& out, DecodeError& err) {
    return read_list(v, out, read_text, err);
}

// ---- members ---------------------------------------------------------------

const Object* as_record(const Json& v, std::string_view name, DecodeError& err) {
    // get_ptr yields null for every non-object (array, string, number, null), so this one check
    // covers each wrong shape, and the message names the record, e.g. "struct QuoteWire". Callers
    // test the returned pointer with `o &&` and so stop before reading any field.
    const auto* obj = v.get_ptr<const Json::object_t*>();
    if (obj == nullptr) fail_type(err, v, fmt::format("struct {}", name));
    return obj;
}

// Returns a pointer into `o` rather than a copy, valid only while `o` lives unchanged; nullptr
// means the key is absent, which callers keep apart from a key present with null.
const Json* member(const Object& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

// Optional: missing or null leaves the field absent.
template <class T, class Read>
bool optional_field(const Object& o, const char* key, std::optional<T>& out, Read read, DecodeError& err) {
    // An absent key returns true and leaves `out` as run built it (empty optional); a present key,
    // null included, goes to read_nullable.
    const Json* v = member(o, key);
    if (v == nullptr) return true;
    return json_fields::read_nullable(*v, out, read, err);
}

// Required: missing fails; null is a type error of the reader.
template <class T, class Read>
bool required_field(const Object& o, const char* key, T& out, Read read, DecodeError& err) {
    // fail_missing's result is returned as the failure, so a missing key stops the whole && chain
    // of the caller with "missing field `key`".
    const Json* v = member(o, key);
    if (v == nullptr) return fail_missing(err, key);
    return read(*v, out, err);
}

// Defaulted: missing keeps the default; null is a type error of the reader.
template <class T, class Read>
bool defaulted_field(const Object& o, const char* key, T& out, Read read, DecodeError& err) {
    // Same as required_field except that a missing key succeeds; the default then comes from the
    // struct's member initializer, because run starts from T{} (e.g. LadderExchangeWire::size
    // stays 0).
    const Json* v = member(o, key);
    if (v == nullptr) return true;
    return read(*v, out, err);
}

// Every public Json decoder goes through here: T{} gives defaulted fields their initial values,
// and on failure the partly filled `out` is dropped and only the error returned, so no partial
// record or list escapes.
template <class T, class F>
DecodeResult<T> run(F f) {
    T out{};
    DecodeError err;
    if (!f(out, err)) return unexpected(std::move(err));
    return out;
}

// ---- records -----------------------------------------------------------------

bool read_account(const Json& v, DxTradeAccount& a, DecodeError& err) {
    // The && chain stops at the first failing field, so `err` holds only that error and later keys
    // are never read; the order of fields decides which error is reported when several are bad.
    // `id` is required but read_any keeps any value, null included.
    const Object* o = as_record(v, "DxTradeAccount", err);
    return o && required_field(*o, "id", a.id, read_any, err) &&
           optional_field(*o, "accountCode", a.account_code, read_text, err) &&
           optional_field(*o, "paperMoney", a.paper_money, read_bool, err) &&
           optional_field(*o, "cashType", a.cash_type, read_text, err) &&
           optional_field(*o, "tradeAssetTypes", a.trade_asset_types, read_text_list, err) &&
           optional_field(*o, "currency", a.currency, read_text, err);
}

// A missing or null currentAccount leaves it absent; a missing availableAccounts keeps the empty
// vector, while a null one fails.
bool read_accounts_body(const Json& v, AccountsBody& b, DecodeError& err) {
    const Object* o = as_record(v, "AccountsBody", err);
    // Binds read_account into a list reader of the (value, out, err) shape that defaulted_field
    // expects.
    auto list = [](const Json& e, std::vector<DxTradeAccount>& out, DecodeError& er) {
        return read_list(e, out, read_account, er);
    };
    return o && optional_field(*o, "currentAccount", b.current_account, read_account, err) &&
           defaulted_field(*o, "availableAccounts", b.available_accounts, list, err);
}

// Delegates to deserialize_account_metrics, whose success value is itself optional, and moves its
// error into `err` unchanged so its text passes straight through.
bool read_metrics(const Json& v, AccountMetrics& out, DecodeError& err) {
    auto r = deserialize_account_metrics(v);
    if (!r) {
        err = std::move(r).error();
        return false;
    }
    // Null is handled by the optional member before this reader runs.
    if (r->has_value()) out = std::move(**r);
    return true;
}

// Every quote key is optional; `date` must be an integer while the prices take any JSON number.
bool read_quote(const Json& v, QuoteWire& q, DecodeError& err) {
    const Object* o = as_record(v, "QuoteWire", err);
    return o && optional_field(*o, "symbol", q.symbol, read_text, err) &&
           optional_field(*o, "bid", q.bid, read_number, err) && optional_field(*o, "ask", q.ask, read_number, err) &&
           optional_field(*o, "markPrice", q.mark_price, read_number, err) &&
           optional_field(*o, "date", q.date, read_int, err);
}

// Every trade key is optional; volume, quantity, time and lastDirection go through the integer
// reader, so 1.0 there fails.
bool read_trade(const Json& v, TradeWire& t, DecodeError& err) {
    const Object* o = as_record(v, "TradeWire", err);
    return o && optional_field(*o, "symbol", t.symbol, read_text, err) &&
           optional_field(*o, "last", t.last, read_number, err) &&
           optional_field(*o, "volume", t.volume, read_int, err) &&
           optional_field(*o, "quantity", t.quantity, read_int, err) &&
           optional_field(*o, "time", t.time, read_int, err) &&
           optional_field(*o, "lastDirection", t.last_direction, read_int, err);
}

// Every summary key is optional; openInterest and quantity are integers, the day prices any
// number.
bool read_summary(const Json& v, SummaryWire& s, DecodeError& err) {
    const Object* o = as_record(v, "SummaryWire", err);
    return o && optional_field(*o, "symbol", s.symbol, read_text, err) &&
           optional_field(*o, "dayHigh", s.day_high, read_number, err) &&
           optional_field(*o, "dayLow", s.day_low, read_number, err) &&
           optional_field(*o, "dayOpen", s.day_open, read_number, err) &&
           optional_field(*o, "dayClosePrice", s.day_close_price, read_number, err) &&
           optional_field(*o, "prevDayClose", s.prev_day_close, read_number, err) &&
           optional_field(*o, "openInterest", s.open_interest, read_int, err) &&
           optional_field(*o, "quantity", s.quantity, read_int, err);
}

// Only orderId is required; the other keys fall back to "" or 0, but a null in any of them fails.
// rejectReason is the one key here where null is taken as absent.
bool read_short_locate_order(const Json& v, ShortLocateOrderWire& w, DecodeError& err) {
    const Object* o = as_record(v, "ShortLocateOrderWire", err);
    return o && required_field(*o, "orderId", w.order_id, read_int, err) &&
           defaulted_field(*o, "accountId", w.account_id, read_text, err) &&
           defaulted_field(*o, "accountCode", w.account_code, read_text, err) &&
           defaulted_field(*o, "createdTime", w.created_time, read_int, err) &&
           defaulted_field(*o, "state", w.state, read_text, err) &&
           defaulted_field(*o, "symbol", w.symbol, read_text, err) &&
           defaulted_field(*o, "requestedQuantity", w.requested_quantity, read_int, err) &&
           defaulted_field(*o, "offerQuantity", w.offer_quantity, read_int, err) &&
           defaulted_field(*o, "filledQuantity", w.filled_quantity, read_int, err) &&
           defaulted_field(*o, "offerPrice", w.offer_price, read_number, err) &&
           defaulted_field(*o, "fillPrice", w.fill_price, read_number, err) &&
           defaulted_field(*o, "totalPrice", w.total_price, read_number, err) &&
           defaulted_field(*o, "provider", w.provider, read_text, err) &&
           defaulted_field(*o, "expiresIn", w.expires_in, read_int, err) &&
           optional_field(*o, "rejectReason", w.reject_reason, read_text, err);
}

// Each key is optional, so an empty object decodes to a body with every field absent.
bool read_short_locate_update(const Json& v, ShortLocateUpdateBody& b, DecodeError& err) {
    const Object* o = as_record(v, "ShortLocateUpdateBody", err);
    return o && optional_field(*o, "id", b.id, read_text, err) &&
           optional_field(*o, "requestId", b.request_id, read_text, err) &&
           optional_field(*o, "symbol", b.symbol, read_text, err) &&
           optional_field(*o, "requestedQuantity", b.requested_quantity, read_int, err) &&
           optional_field(*o, "quantity", b.quantity, read_int, err) &&
           optional_field(*o, "destination", b.destination, read_text, err) &&
           optional_field(*o, "status", b.status, read_text, err) &&
           optional_field(*o, "availableQuantity", b.available_quantity, read_int, err) &&
           optional_field(*o, "rate", b.rate, read_number, err) &&
           optional_field(*o, "ratePerShare", b.rate_per_share, read_number, err) &&
           optional_field(*o, "totalCost", b.total_cost, read_number, err) &&
           optional_field(*o, "expiresAt", b.expires_at, read_text, err) &&
           optional_field(*o, "expirationTime", b.expiration_time, read_int, err) &&
           optional_field(*o, "createdTime", b.created_time, read_int, err) &&
           optional_field(*o, "message", b.message, read_text, err);
}

// A two-level map: each outer key maps to an object of text to text. `out` is cleared first so
// entries from an earlier value do not survive.
bool read_route_map(const Json& v, RouteMap& out, DecodeError& err) {
    const auto* obj = v.get_ptr<const Json::object_t*>();
    // fail_type's result serves as this reader's failure; an array or a string here gives the "a
    // map" type error.
    if (obj == nullptr) return fail_type(err, v, "a map");
    out.clear();
    for (const auto& [k, inner] : *obj) {
        std::unordered_map<std::string, std::string> routes;
        // The first inner value that is not a text map stops the loop; the routes already placed
        // in `out` are discarded by run.
        if (!read_text_map(inner, routes, err)) return false;
        out.emplace(k, std::move(routes));
    }
    return true;
}

// Both keys are required, so a book without modelFilter fails the whole LADDER list.
bool read_ladder_symbol(const Json& v, LadderSymbolWire& s, DecodeError& err) {
    const Object* o = as_record(v, "LadderSymbolWire", err);
    return o && required_field(*o, "symbol", s.symbol, read_text, err) &&
           required_field(*o, "modelFilter", s.model_filter, read_text, err);
}

// exchangeCode is required; a missing size stays 0.
bool read_ladder_exchange(const Json& v, LadderExchangeWire& x, DecodeError& err) {
    const Object* o = as_record(v, "LadderExchangeWire", err);
    return o && required_field(*o, "exchangeCode", x.exchange_code, read_text, err) &&
           defaulted_field(*o, "size", x.size, read_int, err);
}

bool read_ladder_exchanges(const Json& v, std::vector<LadderExchangeWire>& out, DecodeError& err) {
    return read_list(v, out, read_ladder_exchange, err);
}

// price and size are required; a missing marketMakerTOs leaves an empty list.
bool read_ladder_level(const Json& v, LadderLevelWire& l, DecodeError& err) {
    const Object* o = as_record(v, "LadderLevelWire", err);
    return o && required_field(*o, "price", l.price, read_number, err) &&
           required_field(*o, "size", l.size, read_int, err) &&
           defaulted_field(*o, "marketMakerTOs", l.market_maker_tos, read_ladder_exchanges, err);
}

bool read_ladder_levels(const Json& v, std::vector<LadderLevelWire>& out, DecodeError& err) {
    return read_list(v, out, read_ladder_level, err);
}

// orderBookSymbol must be a nested record with its own required keys; bids and asks default to
// empty.
bool read_ladder_book(const Json& v, LadderBookWire& b, DecodeError& err) {
    const Object* o = as_record(v, "LadderBookWire", err);
    return o && required_field(*o, "orderBookSymbol", b.order_book_symbol, read_ladder_symbol, err) &&
           defaulted_field(*o, "bids", b.bids, read_ladder_levels, err) &&
           defaulted_field(*o, "asks", b.asks, read_ladder_levels, err);
}

// time, price and size are required; exchangeCode and type may be missing or null. Keys are
// checked in this order, so with time and size both missing the error names `time`.
bool read_tas_entry(const Json& v, TimeAndSaleEntryWire& e, DecodeError& err) {
    const Object* o = as_record(v, "TimeAndSaleEntryWire", err);
    return o && required_field(*o, "time", e.time, read_int, err) &&
           optional_field(*o, "exchangeCode", e.exchange_code, read_text, err) &&
           required_field(*o, "price", e.price, read_number, err) &&
           required_field(*o, "size", e.size, read_int, err) && optional_field(*o, "type", e.type, read_text, err);
}

bool read_tas_entries(const Json& v, std::vector<TimeAndSaleEntryWire>& out, DecodeError& err) {
    return read_list(v, out, read_tas_entry, err);
}

// symbol is required; a missing entry list stays empty.
bool read_tas_symbol(const Json& v, TimeAndSaleSymbolWire& s, DecodeError& err) {
    const Object* o = as_record(v, "TimeAndSaleSymbolWire", err);
    return o && required_field(*o, "symbol", s.symbol, read_text, err) &&
           defaulted_field(*o, "list", s.list, read_tas_entries, err);
}

// Every key is optional; id passes through read_any, so any JSON value is kept, with null or
// missing leaving it absent.
bool read_suggest(const Json& v, DxTradeSuggest& s, DecodeError& err) {
    const Object* o = as_record(v, "DxTradeSuggest", err);
    return o && optional_field(*o, "id", s.id, read_any, err) && optional_field(*o, "name", s.name, read_text, err) &&
           optional_field(*o, "description", s.description, read_text, err) &&
           optional_field(*o, "type", s.type, read_text, err) &&
           optional_field(*o, "exchange", s.exchange, read_text, err) &&
           optional_field(*o, "tickSize", s.tick_size, read_number, err);
}

// A missing suggests keeps an empty list.
bool read_root(const Json& v, MultiAssetRoot& r, DecodeError& err) {
    const Object* o = as_record(v, "MultiAssetRoot", err);
    auto list = [](const Json& e, std::vector<DxTradeSuggest>& out, DecodeError& er) {
        return read_list(e, out, read_suggest, er);
    };
    return o && defaulted_field(*o, "suggests", r.suggests, list, err);
}

// A missing root leaves a response with no suggestions.
bool read_suggest_response(const Json& v, MultiAssetSuggestResponse& r, DecodeError& err) {
    const Object* o = as_record(v, "MultiAssetSuggestResponse", err);
    return o && defaulted_field(*o, "root", r.root, read_root, err);
}

// ---- reading straight from text ----------------------------------------------

// Where the objects of a document are records whose repeated keys fail.
enum class Role : std::uint8_t {
    Free,         // a value taken as received: repeated keys keep the last value
    Envelope,     // the push envelope
    Response,     // the suggest answer
    Root,         // its `root`
    SuggestList,  // `root.suggests`
    Suggest,      // one suggestion
};

// Gives the role of a value below a container. Response with key "root" gives Root, Root with
// "suggests" gives SuggestList, any element of a SuggestList gives Suggest; everything else,
// including every child of Envelope and Suggest, is Free, so only those named objects check
// repeated keys.
Role child_role(Role parent, std::string_view key) {
    switch (parent) {
        case Role::Response: return key == "root" ? Role::Root : Role::Free;
        case Role::Root: return key == "suggests" ? Role::SuggestList : Role::Free;
        // Array frames call this with an empty key, so each element of `root.suggests` becomes a
        // Suggest.
        case Role::SuggestList: return Role::Suggest;
        default: return Role::Free;
    }
}

// Builds the value tree through nlohmann's own DOM builder while watching the
// keys of record objects for repetitions.
class CheckingSax {
public:
    // The false argument turns off the DOM builder's exceptions on errors, so failures come back
    // as false from sax_parse instead of throwing.
    CheckingSax(Json& root, Role top) : dom_(root, false), top_(top) {}

    // Scalars go straight to the builder; they open no frame since they can hold no keys.
    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }

    // Depth is checked before the frame is pushed: with max_json_depth 512 the outermost object
    // sees size 0, level 512 sees 511 and is accepted, level 513 sees 512 and is refused.
    bool start_object(std::size_t n) {
        if (!enter()) return false;
        // new_role reads the parent frame's child role, so it must run before push_back adds the
        // new frame.
        frames_.push_back(Frame{new_role(), Role::Free, {}});
        return dom_.start_object(n);
    }
    // Free frames skip both the set and the child update, so every value below a Free object is
    // Free too.
    bool key(Json::string_t& k) {
        Frame& f = frames_.back();
        if (f.role != Role::Free) {
            // A hash set: an object with very many keys must not take
            // quadratic time to check.
            if (!f.keys.insert(k).second) {
                // Returning false stops sax_parse at once; parse_checked then reports this message
                // instead of a syntax error.
                error_ = fmt::format("duplicate field `{}`", escape_text(k));
                return false;
            }
            // Set on every key so the object or array that follows this key opens with the right
            // role.
            f.child = child_role(f.role, k);
        }
        return dom_.key(k);
    }
    // Each end matches an earlier start, so popping keeps frames_ equal to the current nesting.
    bool end_object() {
        frames_.pop_back();
        return dom_.end_object();
    }
    // An array's child role is fixed once for all its elements; arrays never get key() calls, so
    // their key set stays empty.
    bool start_array(std::size_t n) {
        if (!enter()) return false;
        Role role = new_role();
        frames_.push_back(Frame{role, child_role(role, {}), {}});
        return dom_.start_array(n);
    }
    bool end_array() {
        frames_.pop_back();
        return dom_.end_array();
    }
    // Keeps the first recorded message, so a duplicate-key or depth error set earlier is not
    // overwritten.
    bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& ex) {
        if (error_.empty()) error_ = ex.what();
        return dom_.parse_error(pos, token, ex);
    }

    const std::string& error() const { return error_; }

private:
    struct Frame {
        Role role;
        Role child;  // role of the value under the last key, or of every element
        std::unordered_set<std::string> keys;
    };

    // The outermost value takes the role given to the parser; any other takes the role its parent
    // frame assigned.
    Role new_role() const { return frames_.empty() ? top_ : frames_.back().child; }

    // Refuses a value nested deeper than max_json_depth before it is built:
    // copying, writing or comparing such a tree recurses once per level and
    // would exhaust the stack.
    bool enter() {
        // Below the limit the container is built; at the limit the message is set and false halts
        // parsing before the builder allocates.
        if (frames_.size() < max_json_depth) return true;
        error_ = "recursion limit exceeded";
        return false;
    }

    // The standard builder writes into the caller's Json; this class only adds the key and depth
    // checks around it.
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    Role top_;
    std::vector<Frame> frames_;
    std::string error_;
};

// Parses `text` as one JSON document (white space around it allowed).
bool parse_checked(std::string_view text, Role top, Json& out, DecodeError& err) {
    // With strict true the whole text must be one value, so trailing non-space text fails; false
    // leaves comments rejected.
    CheckingSax sax(out, top);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        err.message = e.what();
        return false;
    }
    if (!ok) {
        // The fallback covers a failed parse that recorded no message of its own.
        err.message = sax.error().empty() ? "invalid JSON" : sax.error();
        return false;
    }
    return true;
}

}  // namespace

// ---- public ----------------------------------------------------------------------

DecodeResult<WsEnvelope> deserialize_ws_envelope(std::string_view text) {
    // Only the envelope object itself checks repeated keys: its children are Free, so a body with
    // a repeated key keeps the last value.
    Json root;
    DecodeError err;
    if (!parse_checked(text, Role::Envelope, root, err)) return unexpected(std::move(err));
    auto* obj = root.get_ptr<Json::object_t*>();
    if (obj == nullptr) {
        fail_type(err, root, "struct WsEnvelope");
        return unexpected(std::move(err));
    }
    WsEnvelope env;
    auto type = obj->find("type");
    if (type == obj->end()) {
        fail_missing(err, "type");
        return unexpected(std::move(err));
    }
    // The type must be a JSON string; "type": 5 fails with a type error.
    auto* type_text = type->second.get_ptr<Json::string_t*>();
    if (type_text == nullptr) {
        fail_type(err, type->second, "a string");
        return unexpected(std::move(err));
    }
    // Moving out of the parsed tree avoids copying a large body; the tree is discarded on return.
    env.type = std::move(*type_text);
    // A missing accountId or body leaves the member null; keys other than these three are ignored.
    if (auto it = obj->find("accountId"); it != obj->end()) env.account_id = std::move(it->second);
    if (auto it = obj->find("body"); it != obj->end()) env.body = std::move(it->second);
    return env;
}

// The decoders taking a Json value work on an already parsed tree, so a repeated key there was
// resolved before they run and is never reported.
DecodeResult<DxTradeAccount> deserialize_dxtrade_account(const Json& value) {
    return run<DxTradeAccount>([&](auto& out, auto& err) { return read_account(value, out, err); });
}

DecodeResult<AccountsBody> deserialize_accounts_body(const Json& value) {
    return run<AccountsBody>([&](auto& out, auto& err) { return read_accounts_body(value, out, err); });
}

// A missing or null allMetrics leaves all_metrics absent; anything else goes to read_metrics.
DecodeResult<AccountMetricsBody> deserialize_account_metrics_body(const Json& value) {
    return run<AccountMetricsBody>([&](AccountMetricsBody& out, DecodeError& err) {
        const Object* o = as_record(value, "AccountMetricsBody", err);
        return o && optional_field(*o, "allMetrics", out.all_metrics, read_metrics, err);
    });
}

DecodeResult<std::vector<QuoteWire>> deserialize_quote_wires(const Json& value) {
    return run<std::vector<QuoteWire>>([&](auto& out, auto& err) { return read_list(value, out, read_quote, err); });
}

DecodeResult<std::vector<TradeWire>> deserialize_trade_wires(const Json& value) {
    return run<std::vector<TradeWire>>([&](auto& out, auto& err) { return read_list(value, out, read_trade, err); });
}

DecodeResult<std::vector<SummaryWire>> deserialize_summary_wires(const Json& value) {
    return run<std::vector<SummaryWire>>(
        [&](auto& out, auto& err) { return read_list(value, out, read_summary, err); });
}

// A missing destinationCodes leaves an empty list; null fails.
DecodeResult<ShortLocateDestinationsBody> deserialize_short_locate_destinations_body(const Json& value) {
    return run<ShortLocateDestinationsBody>([&](ShortLocateDestinationsBody& out, DecodeError& err) {
        const Object* o = as_record(value, "ShortLocateDestinationsBody", err);
        return o && defaulted_field(*o, "destinationCodes", out.destination_codes, read_text_list, err);
    });
}

DecodeResult<std::vector<ShortLocateOrderWire>> deserialize_short_locate_order_wires(const Json& value) {
    return run<std::vector<ShortLocateOrderWire>>(
        [&](auto& out, auto& err) { return read_list(value, out, read_short_locate_order, err); });
}

DecodeResult<ShortLocateUpdateBody> deserialize_short_locate_update_body(const Json& value) {
    return run<ShortLocateUpdateBody>([&](auto& out, auto& err) { return read_short_locate_update(value, out, err); });
}

// defaultRoutes is required, and its inner maps must hold only strings.
DecodeResult<DefaultRoutesBody> deserialize_default_routes_body(const Json& value) {
    return run<DefaultRoutesBody>([&](DefaultRoutesBody& out, DecodeError& err) {
        const Object* o = as_record(value, "DefaultRoutesBody", err);
        return o && required_field(*o, "defaultRoutes", out.default_routes, read_route_map, err);
    });
}

// A missing settings key fails; the lambda turns read_text_map into a reader of the SettingsMap
// type required_field expects.
DecodeResult<UserSettingsBody> deserialize_user_settings_body(const Json& value) {
    return run<UserSettingsBody>([&](UserSettingsBody& out, DecodeError& err) {
        const Object* o = as_record(value, "UserSettingsBody", err);
        auto read = [](const Json& v, SettingsMap& m, DecodeError& e) { return read_text_map(v, m, e); };
        return o && required_field(*o, "settings", out.settings, read, err);
    });
}

DecodeResult<LadderSymbolWire> deserialize_ladder_symbol(const Json& value) {
    return run<LadderSymbolWire>([&](auto& out, auto& err) { return read_ladder_symbol(value, out, err); });
}

DecodeResult<std::vector<LadderExchangeWire>> deserialize_ladder_exchanges(const Json& value) {
    return run<std::vector<LadderExchangeWire>>(
        [&](auto& out, auto& err) { return read_ladder_exchanges(value, out, err); });
}

DecodeResult<std::vector<LadderLevelWire>> deserialize_ladder_levels(const Json& value) {
    return run<std::vector<LadderLevelWire>>([&](auto& out, auto& err) { return read_ladder_levels(value, out, err); });
}

DecodeResult<std::vector<LadderBookWire>> deserialize_ladder_books(const Json& value) {
    return run<std::vector<LadderBookWire>>(
        [&](auto& out, auto& err) { return read_list(value, out, read_ladder_book, err); });
}

DecodeResult<std::vector<TimeAndSaleEntryWire>> deserialize_time_and_sale_entries(const Json& value) {
    return run<std::vector<TimeAndSaleEntryWire>>(
        [&](auto& out, auto& err) { return read_tas_entries(value, out, err); });
}

DecodeResult<std::vector<TimeAndSaleSymbolWire>> deserialize_time_and_sale_symbols(const Json& value) {
    return run<std::vector<TimeAndSaleSymbolWire>>(
        [&](auto& out, auto& err) { return read_list(value, out, read_tas_symbol, err); });
}

// Two stages: parse_checked with Role::Response rejects a key repeated in the response, its root
// or any one suggestion, then the usual readers check shapes and types on the tree.
DecodeResult<MultiAssetSuggestResponse> deserialize_suggest_response(std::string_view text) {
    Json root;
    DecodeError err;
    if (!parse_checked(text, Role::Response, root, err)) return unexpected(std::move(err));
    return run<MultiAssetSuggestResponse>([&](auto& out, auto& e) { return read_suggest_response(root, out, e); });
}

// null and discarded give an empty string; a string gives its contents without quotes; numbers go
// to json_number_text. true gives "true", and {"a":1} gives its compact form {"a":1}.
std::string value_to_string(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: return {};
        case Json::value_t::string: return *value.get_ptr<const Json::string_t*>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return json_number_text(value);
        // Compact dump; the replace handler turns invalid UTF-8 into the replacement character
        // instead of throwing.
        default: return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace vossmark::dxtrade
