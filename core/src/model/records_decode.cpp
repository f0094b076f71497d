// Decoding of the trading records from the JSON value tree.
//
// Each record has an object form (members matched by name, byte for byte,
// unknown names skipped) and an array form (fields in declaration order).
// Errors carry the JSON reader's texts: "invalid type: {found}, expected
// {expectation}", "invalid value: ..." and "invalid length {n}, expected ...".
//
// Decoding is on the hot path of every ORDERS push message, so member keys
// are matched without building strings and values are read in place.

#include <array>
#include <cstdint>
#include <cstring>

#include "model/json_fields.hpp"
#include "model/records_detail.hpp"
#include "model/records_json.hpp"

namespace vossmark {

namespace {

// ---- member-name matching ------------------------------------------------

// Names grouped by length: a key is compared only with the names of its
// length, so each lookup is a few memcmp calls at most.
template <std::size_t N>
class FieldTable {
    // Each name owns one bit of a 32-bit mask, so a table holds at most 32 names. The order table,
    // the largest, holds 28.
    static_assert(N <= 32);

public:
    // Sets bit i in the mask for the length of name i. For example, "tif" is index 12 of the order
    // names, so masks_[3] gets bit 12. Names of kMaxLen bytes or more get no bit and can never be
    // found.
    constexpr explicit FieldTable(const std::array<std::string_view, N>& names) : names_(names) {
        for (std::size_t i = 0; i < N; ++i) {
            if (names[i].size() < kMaxLen) masks_[names[i].size()] |= std::uint32_t{1} << i;
        }
    }

    // Returns the 1-based index of the matching name, or 0 for an unknown key. Only names of the
    // key's length are compared, so memcmp over key.size() bytes is enough. Trace for "type" in
    // kOrderFields: masks_[4] holds bits 7 (type), 11 (side) and 13 (legs). The lowest bit, 7,
    // matches first, so lookup returns 8.
    int lookup(std::string_view key) const {
        if (key.size() >= kMaxLen) return 0;
        std::uint32_t mask = masks_[key.size()];
        while (mask != 0) {
            // mask is nonzero inside the loop, which __builtin_ctz needs. The lowest set bit is
            // tried first, so names are tried in table order.
            const int i = __builtin_ctz(mask);
            const auto& name = names_[static_cast<std::size_t>(i)];
            if (std::memcmp(name.data(), key.data(), key.size()) == 0) return i + 1;
            // Clears the lowest set bit, so the loop ends once every name of this length has been
            // tried.
            mask &= mask - 1;
        }
        return 0;
    }

private:
    // Also sizes masks_, which is indexed by name length 0 to 31.
    static constexpr std::size_t kMaxLen = 32;
    std::array<std::string_view, N> names_;
    std::array<std::uint32_t, kMaxLen> masks_{};
};

// The position of each name, plus one, is the case number in order_field and the element index of
// the array form. Reordering or renaming a name means changing both to match.
constexpr FieldTable<28> kOrderFields({
    "account",
    "orderId",
    "orderCode",
    "version",
    "clientOrderId",
    "actionCode",
    "legCount",
    "type",
    "instrument",
    "status",
    "finalStatus",
    "side",
    "tif",
    "legs",
    "issueTime",
    "transactionTime",
    "orderChainId",
    "quantity",
    "limitPrice",
    "averagePrice",
    "filledQuantity",
    "remainingQuantity",
    "rejectReason",
    "timeInForce",
    "instruments",
    "createdTime",
    "modifiedTime",
    "lastFillTime",
});

// Position i+1 must match the case numbers in leg_field.
constexpr FieldTable<8> kOrderLegFields({
    "instrument",
    "positionEffect",
    "price",
    "legRatio",
    "quantity",
    "filledQuantity",
    "remainingQuantity",
    "averagePrice",
});

// Position i+1 must match the case numbers in position_field.
constexpr FieldTable<14> kPositionFields({
    "uid",
    "accountId",
    "positionKey",
    "quantity",
    "cost",
    "costBasis",
    "openCost",
    "marginRate",
    "time",
    "modifiedTime",
    "userLogin",
    "takeProfit",
    "stopLoss",
    "symbol",
});

// Instrument field indices also drive the bit set of the text reader, which detects duplicate
// fields. Index 17 is the highest bit used there.
constexpr FieldTable<17> kInstrumentFields({
    "id",
    "symbol",
    "description",
    "type",
    "subtype",
    "currency",
    "currencyPrecision",
    "precision",
    "pipsSize",
    "quantityIncrement",
    "quantityPrecision",
    "priceIncrement",
    "lotSize",
    "multiplier",
    "open",
    "tradingHours",
    "additionalFields",
});

constexpr FieldTable<2> kPositionKeyFields({"instrumentId", "positionCode"});

constexpr FieldTable<12> kAccountMetricsFields({
    "availableFunds",
    "openPl",
    "equity",
    "initialMargin",
    "maintenanceMargin",
    "netLiquidation",
    "cashWithoutLoan",
    "stockBuyingPower",
    "settledFunds",
    "dayClosedPl",
    "dayNetPl",
    "dayOpenPl",
});

using json_fields::fail_length;
using json_fields::fail_type;

// ---- field kinds -----------------------------------------------------------
// Each field may be null (left absent); the id and lenient-number fields take
// any value.

bool dec_text(const Json& v, std::optional<std::string>& out, DecodeError& err) {
    return json_fields::read_nullable(v, out, json_fields::read_text, err);
}

// A string is copied as is. Any other value is replaced by whatever string_or_number gives, so
// this kind never reports an error and takes no err.
bool dec_id(const Json& v, std::optional<std::string>& out) {
    if (const auto* s = v.get_ptr<const Json::string_t*>()) out.emplace(*s);
    else out = string_or_number(v);
    return true;
}

bool dec_i64(const Json& v, std::optional<std::int64_t>& out, DecodeError& err) {
    return json_fields::read_nullable(v, out, json_fields::read_i64, err);
}

bool dec_i32(const Json& v, std::optional<std::int32_t>& out, DecodeError& err) {
    return json_fields::read_nullable(v, out, json_fields::read_i32, err);
}

bool dec_bool(const Json& v, std::optional<bool>& out, DecodeError& err) {
    return json_fields::read_nullable(v, out, json_fields::read_bool, err);
}

// Overwrites out with the result of lenient_number. Like dec_id, it never fails.
bool dec_lenient(const Json& v, std::optional<double>& out) {
    out = lenient_number(v);
    return true;
}

// The strict counterpart of dec_lenient. A value read_number refuses makes the whole record fail
// with an "expected f64" text.
bool dec_strict(const Json& v, std::optional<double>& out, DecodeError& err) {
    return json_fields::read_nullable(v, out, json_fields::read_number, err);
}

// Null leaves out as it was. Any other value, of any type, is kept whole.
bool dec_value(const Json& v, std::optional<JsonValue>& out) {
    if (!v.is_null()) out.emplace(v);
    return true;
}

bool dec_text_map(const Json& v, std::optional<TextMap>& out, DecodeError& err) {
    return json_fields::read_nullable(v, out, json_fields::read_text_map<TextMap>, err);
}

// ---- records ---------------------------------------------------------------

// The object or array form of one record; `field(out, index, value, err)`
// decodes field `index` (1-based).
template <std::size_t N, class T, class FieldFn>
bool decode_record(const Json& v, T& out, const FieldTable<N>& table, std::string_view struct_name, FieldFn field,
                   DecodeError& err) {
    // Keys that lookup does not know (index 0) are skipped without being read.
    if (const auto* obj = v.get_ptr<const Json::object_t*>()) {
        // The tree holds members in ascending key order, so the first error
        // is the one of the first malformed member in that order.
        for (const auto& [key, member] : *obj) {
            const int index = table.lookup(key);
            if (index != 0 && !field(out, index, member, err)) return false;
        }
        return true;
    }
    if (const auto* arr = v.get_ptr<const Json::array_t*>()) {
        // An array shorter than N leaves its trailing fields absent. One longer than N still has
        // its first N elements decoded before the length error, so an element error comes first.
        // For example, 30 elements for an Order decode fields 1 to 28, then fail with length 30.
        const std::size_t n = arr->size() < N ? arr->size() : N;
        for (std::size_t i = 0; i < n; ++i) {
            if (!field(out, static_cast<int>(i) + 1, (*arr)[i], err)) return false;
        }
        if (arr->size() > N) return fail_length(err, arr->size());
        return true;
    }
    // Neither object nor array: a type error naming struct_name as what was expected.
    return fail_type(err, v, struct_name);
}

// Case numbers follow kOrderLegFields. The default case is never taken for indices the table
// gives.
bool leg_field(OrderLeg& o, int index, const Json& v, DecodeError& err) {
    switch (index) {
        case 1: return dec_text(v, o.instrument, err);
        case 2: return dec_text(v, o.position_effect, err);
        case 3: return dec_lenient(v, o.price);
        case 4: return dec_lenient(v, o.leg_ratio);
        case 5: return dec_lenient(v, o.quantity);
        case 6: return dec_lenient(v, o.filled_quantity);
        case 7: return dec_lenient(v, o.remaining_quantity);
        case 8: return dec_lenient(v, o.average_price);
        default: return true;
    }
}

bool decode_leg(const Json& v, OrderLeg& out, DecodeError& err) {
    return decode_record(v, out, kOrderLegFields, "struct OrderLeg", leg_field, err);
}

// Null leaves the legs absent. Otherwise each element goes through decode_leg in the object or
// array form, and the first bad leg fails the list.
bool dec_legs(const Json& v, std::optional<std::vector<OrderLeg>>& out, DecodeError& err) {
    return json_fields::read_nullable(
        v, out,
        [](const Json& list, std::vector<OrderLeg>& legs, DecodeError& e) {
            return json_fields::read_list(list, legs, decode_leg, e);
        },
        err);
}

// In an order, ids and all prices and quantities are lenient. Version, leg count and the
// epoch-millisecond times are strict integers that can fail.
bool order_field(Order& o, int index, const Json& v, DecodeError& err) {
    switch (index) {
        case 1: return dec_text(v, o.account, err);
        case 2: return dec_id(v, o.order_id);
        case 3: return dec_text(v, o.order_code, err);
        case 4: return dec_i64(v, o.version, err);
        case 5: return dec_text(v, o.client_order_id, err);
        case 6: return dec_text(v, o.action_code, err);
        case 7: return dec_i64(v, o.leg_count, err);
        case 8: return dec_text(v, o.type, err);
        case 9: return dec_text(v, o.instrument, err);
        case 10: return dec_text(v, o.status, err);
        case 11: return dec_bool(v, o.final_status, err);
        case 12: return dec_text(v, o.side, err);
        case 13: return dec_text(v, o.tif, err);
        case 14: return dec_legs(v, o.legs, err);
        case 15: return dec_text(v, o.issue_time, err);
        case 16: return dec_text(v, o.transaction_time, err);
        case 17: return dec_id(v, o.order_chain_id);
        case 18: return dec_lenient(v, o.quantity);
        case 19: return dec_lenient(v, o.limit_price);
        case 20: return dec_lenient(v, o.average_price);
        case 21: return dec_lenient(v, o.filled_quantity);
        case 22: return dec_lenient(v, o.remaining_quantity);
        case 23: return dec_text(v, o.reject_reason, err);
        case 24: return dec_text(v, o.time_in_force, err);
        case 25: return dec_value(v, o.instruments);
        case 26: return dec_i64(v, o.created_time, err);
        case 27: return dec_i64(v, o.modified_time, err);
        case 28: return dec_i64(v, o.last_fill_time, err);
        default: return true;
    }
}

// On failure, out keeps the fields decoded before the bad one.
bool decode_order_into(const Json& v, Order& out, DecodeError& err) {
    return decode_record(v, out, kOrderFields, "struct Order", order_field, err);
}

bool position_key_field(PositionKey& k, int index, const Json& v, DecodeError& err) {
    switch (index) {
        case 1: return dec_id(v, k.instrument_id);
        case 2: return dec_text(v, k.position_code, err);
        default: return true;
    }
}

// Decodes into a local copy, so a failed key leaves out unchanged and a null leaves it absent.
bool dec_position_key(const Json& v, std::optional<PositionKey>& out, DecodeError& err) {
    if (v.is_null()) return true;
    PositionKey key;
    if (!decode_record(v, key, kPositionKeyFields, "struct PositionKey", position_key_field, err)) return false;
    out = std::move(key);
    return true;
}

// Unlike Order, a Position's quantities and costs are strict numbers that can fail decoding.
bool position_field(Position& p, int index, const Json& v, DecodeError& err) {
    switch (index) {
        case 1: return dec_text(v, p.uid, err);
        case 2: return dec_text(v, p.account_id, err);
        case 3: return dec_position_key(v, p.position_key, err);
        case 4: return dec_strict(v, p.quantity, err);
        case 5: return dec_strict(v, p.cost, err);
        case 6: return dec_strict(v, p.cost_basis, err);
        case 7: return dec_strict(v, p.open_cost, err);
        case 8: return dec_strict(v, p.margin_rate, err);
        case 9: return dec_i64(v, p.time, err);
        case 10: return dec_i64(v, p.modified_time, err);
        case 11: return dec_text(v, p.user_login, err);
        case 12: return dec_value(v, p.take_profit);
        case 13: return dec_value(v, p.stop_loss);
        case 14: return dec_text(v, p.symbol, err);
        default: return true;
    }
}

bool metrics_field(AccountMetrics& m, int index, const Json& v, DecodeError& err) {
    switch (index) {
        case 1: return dec_strict(v, m.available_funds, err);
        case 2: return dec_strict(v, m.open_pl, err);
        case 3: return dec_strict(v, m.equity, err);
        case 4: return dec_strict(v, m.initial_margin, err);
        case 5: return dec_strict(v, m.maintenance_margin, err);
        case 6: return dec_strict(v, m.net_liquidation, err);
        case 7: return dec_strict(v, m.cash_without_loan, err);
        case 8: return dec_strict(v, m.stock_buying_power, err);
        case 9: return dec_strict(v, m.settled_funds, err);
        case 10: return dec_strict(v, m.day_closed_pl, err);
        case 11: return dec_strict(v, m.day_net_pl, err);
        case 12: return dec_strict(v, m.day_open_pl, err);
        default: return true;
    }
}

}  // namespace

namespace records_detail {

// Exposed so that the text reader can decode one member at a time with the same rules as the tree
// decoder.
bool decode_instrument_field(Instrument& i, int index, const Json& v, DecodeError& err) {
    switch (index) {
        case 1: return dec_id(v, i.id);
        case 2: return dec_text(v, i.symbol, err);
        case 3: return dec_text(v, i.description, err);
        case 4: return dec_text(v, i.type, err);
        case 5: return dec_text(v, i.subtype, err);
        case 6: return dec_text(v, i.currency, err);
        case 7: return dec_i32(v, i.currency_precision, err);
        case 8: return dec_i32(v, i.precision, err);
        case 9: return dec_strict(v, i.pips_size, err);
        case 10: return dec_strict(v, i.quantity_increment, err);
        case 11: return dec_i32(v, i.quantity_precision, err);
        case 12: return dec_strict(v, i.price_increment, err);
        case 13: return dec_strict(v, i.lot_size, err);
        case 14: return dec_strict(v, i.multiplier, err);
        case 15: return dec_bool(v, i.open, err);
        case 16: return dec_text(v, i.trading_hours, err);
        case 17: return dec_text_map(v, i.additional_fields, err);
        default: return true;
    }
}

}  // namespace records_detail

// ---- public interface --------------------------------------------------------

int order_field_index(std::string_view key) { return kOrderFields.lookup(key); }
// These expose the table lookups: a 1-based field index, or 0 for an unknown key or one of 32
// bytes or more.
int order_leg_field_index(std::string_view key) { return kOrderLegFields.lookup(key); }
int position_field_index(std::string_view key) { return kPositionFields.lookup(key); }
int instrument_field_index(std::string_view key) { return kInstrumentFields.lookup(key); }
int position_key_field_index(std::string_view key) { return kPositionKeyFields.lookup(key); }
int account_metrics_field_index(std::string_view key) { return kAccountMetricsFields.lookup(key); }

// The top value must be an array, or the error names "a sequence" as expected. Each element is
// decoded into a default Order placed at the end of the vector. The first bad element ends the
// call, and its position is not part of the error.
DecodeResult<std::vector<Order>> deserialize_orders(const Json& value) {
    DecodeError err;
    const auto* arr = value.get_ptr<const Json::array_t*>();
    if (!arr) {
        fail_type(err, value, "a sequence");
        return unexpected(std::move(err));
    }
    std::vector<Order> orders;
    orders.reserve(arr->size());
    for (const auto& element : *arr) {
        if (!decode_order_into(element, orders.emplace_back(), err)) return unexpected(std::move(err));
    }
    return orders;
}

// Accepts the object or the array form. Null or any other type is a type error naming struct
// Order.
DecodeResult<Order> deserialize_order(const Json& value) {
    Order order;
    DecodeError err;
    if (!decode_order_into(value, order, err)) return unexpected(std::move(err));
    return order;
}

// Null is a success with absent legs, not an error.
DecodeResult<std::optional<std::vector<OrderLeg>>> deserialize_order_legs(const Json& value) {
    std::optional<std::vector<OrderLeg>> legs;
    DecodeError err;
    if (!dec_legs(value, legs, err)) return unexpected(std::move(err));
    return legs;
}

DecodeResult<Position> deserialize_position(const Json& value) {
    Position position;
    DecodeError err;
    if (!decode_record(value, position, kPositionFields, "struct Position", position_field, err))
        return unexpected(std::move(err));
    return position;
}

// From a value tree, a duplicated key has already collapsed to its later value, so no duplicate
// error can occur here, unlike in deserialize_instrument_text.
DecodeResult<Instrument> deserialize_instrument(const Json& value) {
    Instrument instrument;
    DecodeError err;
    if (!decode_record(value, instrument, kInstrumentFields, "struct Instrument",
                       records_detail::decode_instrument_field, err))
        return unexpected(std::move(err));
    return instrument;
}

// Null gives an absent key. Any other non-object, non-array value is a type error naming struct
// PositionKey.
DecodeResult<std::optional<PositionKey>> deserialize_position_key(const Json& value) {
    std::optional<PositionKey> key;
    DecodeError err;
    if (!dec_position_key(value, key, err)) return unexpected(std::move(err));
    return key;
}

// Null is checked here first, because decode_record would report it as a type error.
DecodeResult<std::optional<AccountMetrics>> deserialize_account_metrics(const Json& value) {
    if (value.is_null()) return std::optional<AccountMetrics>{};
    AccountMetrics metrics;
    DecodeError err;
    if (!decode_record(value, metrics, kAccountMetricsFields, "struct AccountMetrics", metrics_field, err))
        return unexpected(std::move(err));
    return std::optional<AccountMetrics>(std::move(metrics));
}

}  // namespace vossmark
