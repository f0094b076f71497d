#pragma once
// The trading records: orders and their legs, positions, instruments, account
// figures, accounts, quotes, symbol matches and short-locate requests.
// Every field is optional unless noted; absent differs from empty and zero.
// Field order is declaration order: the order of the JSON array form.
//
// This header needs only the declaration of the JSON value tree; its JSON
// forms (decoding, number texts of JSON values) are in records_json.hpp.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.hpp"

namespace vossmark {

// The JSON value tree: objects keep their members in ascending byte order of
// the keys and keep the later of two equal keys.
using Json = nlohmann::json;

// A JSON value kept whole in a record field (an order's instruments, a
// position's take-profit and stop-loss). The tree is held behind a pointer so
// that the records need only Json's declaration; compare and read it where
// records_json.hpp is included.
class JsonValue {
public:
    JsonValue();  // null
    JsonValue(const Json& value);
    JsonValue(Json&& value);
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    // The value; null after the value was moved away.
    const Json& json() const;

    bool operator==(const JsonValue& other) const;
    bool operator==(const Json& other) const;

private:
    std::unique_ptr<Json> value_;
};

// A decoding error with its whole text, such as
// "invalid type: string \"3\", expected i64". What was met is named
// "null", "boolean `true`", "integer `5`", "floating point `1.5`" (number
// text), "string \"x\"", "sequence" or "map"; integer fields expect "i64",
// small-integer fields "i32", strict numbers "f64".
struct DecodeError {
    std::string message;
    bool operator==(const DecodeError&) const = default;
};

template <class T>
using DecodeResult = Result<T, DecodeError>;

struct OrderLeg {
    std::optional<std::string> instrument;
    std::optional<std::string> position_effect;  // positionEffect
    std::optional<double> price;
    std::optional<double> leg_ratio;  // legRatio
    std::optional<double> quantity;
    std::optional<double> filled_quantity;     // filledQuantity
    std::optional<double> remaining_quantity;  // remainingQuantity
    std::optional<double> average_price;       // averagePrice
    bool operator==(const OrderLeg&) const = default;
};

// A back end's word that the broker's latest message about an order could
// not be read, so that what the order's record shows may be out of date:
// `notice`, what the screen says of it after "Order {id}: ", and `detail`,
// which message it was and why it could not be read (escaped).
struct UnreadUpdate {
    std::string notice;
    std::string detail;
    bool operator==(const UnreadUpdate&) const = default;
};

struct Order {
    std::optional<std::string> account;
    std::optional<std::string> order_id;    // orderId (id text)
    std::optional<std::string> order_code;  // orderCode
    std::optional<std::int64_t> version;
    std::optional<std::string> client_order_id;  // clientOrderId
    std::optional<std::string> action_code;      // actionCode
    std::optional<std::int64_t> leg_count;       // legCount
    std::optional<std::string> type;
    std::optional<std::string> instrument;
    std::optional<std::string> status;
    std::optional<bool> final_status;  // finalStatus
    std::optional<std::string> side;
    std::optional<std::string> tif;
    std::optional<std::vector<OrderLeg>> legs;
    std::optional<std::string> issue_time;        // issueTime
    std::optional<std::string> transaction_time;  // transactionTime
    std::optional<std::string> order_chain_id;    // orderChainId (id text)
    std::optional<double> quantity;
    std::optional<double> limit_price;           // limitPrice
    std::optional<double> average_price;         // averagePrice
    std::optional<double> filled_quantity;       // filledQuantity
    std::optional<double> remaining_quantity;    // remainingQuantity
    std::optional<std::string> reject_reason;    // rejectReason
    std::optional<std::string> time_in_force;    // timeInForce
    std::optional<JsonValue> instruments;        // not written by order_to_json
    std::optional<std::int64_t> created_time;    // createdTime, epoch ms
    std::optional<std::int64_t> modified_time;   // modifiedTime, epoch ms
    std::optional<std::int64_t> last_fill_time;  // lastFillTime, epoch ms
    // Set by the back end, never part of the JSON form: this record is the
    // last state read before a message about the order that could not be.
    std::optional<UnreadUpdate> unread_update;
    bool operator==(const Order&) const = default;
};

struct PositionKey {
    std::optional<std::string> instrument_id;  // instrumentId (id text)
    std::optional<std::string> position_code;  // positionCode
    bool operator==(const PositionKey&) const = default;
};

struct Position {
    std::optional<std::string> uid;
    std::optional<std::string> account_id;    // accountId
    std::optional<PositionKey> position_key;  // positionKey
    std::optional<double> quantity;
    std::optional<double> cost;
    std::optional<double> cost_basis;   // costBasis
    std::optional<double> open_cost;    // openCost
    std::optional<double> margin_rate;  // marginRate
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> modified_time;  // modifiedTime
    std::optional<std::string> user_login;      // userLogin
    std::optional<JsonValue> take_profit;       // takeProfit
    std::optional<JsonValue> stop_loss;         // stopLoss
    std::optional<std::string> symbol;
    bool operator==(const Position&) const = default;
};

using TextMap = std::map<std::string, std::string>;

struct Instrument {
    std::optional<std::string> id;  // id text
    std::optional<std::string> symbol;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> subtype;
    std::optional<std::string> currency;
    std::optional<std::int32_t> currency_precision;  // currencyPrecision
    std::optional<std::int32_t> precision;
    std::optional<double> pips_size;                 // pipsSize
    std::optional<double> quantity_increment;        // quantityIncrement
    std::optional<std::int32_t> quantity_precision;  // quantityPrecision
    std::optional<double> price_increment;           // priceIncrement
    std::optional<double> lot_size;                  // lotSize
    std::optional<double> multiplier;
    std::optional<bool> open;
    std::optional<std::string> trading_hours;  // tradingHours
    std::optional<TextMap> additional_fields;  // additionalFields
    bool operator==(const Instrument&) const = default;
};

struct AccountMetrics {
    std::optional<double> available_funds;  // availableFunds
    std::optional<double> open_pl;          // openPl
    std::optional<double> equity;
    std::optional<double> initial_margin;      // initialMargin
    std::optional<double> maintenance_margin;  // maintenanceMargin
    std::optional<double> net_liquidation;     // netLiquidation
    std::optional<double> cash_without_loan;   // cashWithoutLoan
    std::optional<double> stock_buying_power;  // stockBuyingPower
    std::optional<double> settled_funds;       // settledFunds
    std::optional<double> day_closed_pl;       // dayClosedPl
    std::optional<double> day_net_pl;          // dayNetPl
    std::optional<double> day_open_pl;         // dayOpenPl
    bool operator==(const AccountMetrics&) const = default;
};

struct Account {
    std::string id;                                             // always present
    std::optional<std::string> account_code;                    // accountCode
    std::optional<std::string> cash_type;                       // cashType
    std::optional<std::vector<std::string>> trade_asset_types;  // tradeAssetTypes
    std::optional<std::string> currency;
    std::optional<bool> paper_money;  // paperMoney; absent counts as live
    bool operator==(const Account&) const = default;
};

// Whether orders may be sent on an account whose paperMoney flag is
// `paper_money`: a paper account always, a live one (or one without the flag)
// only with allow_live. The one rule of the connects, the account switch and
// the check before every send.
constexpr bool may_trade(std::optional<bool> paper_money, bool allow_live) {
    return allow_live || paper_money == std::optional<bool>(true);
}

struct Quote {
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> last;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> volume;
    std::string symbol;  // always present
    bool operator==(const Quote&) const = default;
};

struct SymbolMatch {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> exchange;
    std::optional<double> tick_size;  // tickSize
    bool operator==(const SymbolMatch&) const = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

// "Pending", "Quoted", "Accepted", "Declined", "Expired", "Failed".
const char* short_locate_status_text(ShortLocateStatus status);

struct ShortLocateRequest {
    std::string id;
    std::string symbol;
    std::string destination;
    std::string created_at;                 // createdAt, "%Y-%m-%dT%H:%M:%SZ"
    std::optional<std::string> expires_at;  // expiresAt
    std::int64_t offered_quantity = 0;      // offeredQuantity
    double rate = 0.0;
    double total_cost = 0.0;              // totalCost
    std::int64_t requested_quantity = 0;  // requestedQuantity
    ShortLocateStatus status = ShortLocateStatus::Pending;
    bool operator==(const ShortLocateRequest&) const = default;
};

// The number text of a double, by the rule json_number_text (records_json.hpp)
// states for a JSON number; "null" for a value that is not finite.
std::string double_number_text(double value);

// "%Y-%m-%dT%H:%M:%SZ" of epoch milliseconds; empty text when the instant
// cannot be represented (negative sub-second remainder, year out of range).
std::string format_epoch_ms(std::int64_t milliseconds);

// The compact JSON text of an order: its 24 written members, nulls included.
std::string order_to_json(const Order& order);

// The text of a JSON string literal (quotes and escapes) as order_to_json writes it.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vossmark
