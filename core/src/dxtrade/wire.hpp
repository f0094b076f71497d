#pragma once
// DXtrade push wire records: the JSON shapes the server sends on the push
// channel (and in the instrument-suggest answer), exactly as received.
//
// Shared decoding rules:
// - keys match exactly; undeclared keys are ignored whatever their value;
// - required keys fail with "missing field `{}`" when missing; optional keys
//   take a missing key or null as absent; defaulted keys take a missing key as
//   their default and fail on null like on any other wrong type;
// - value types are strict: text is a JSON string, an integer a JSON number
//   written without fraction or exponent that fits a signed 64-bit integer,
//   a number any JSON number; nothing converts between text and numbers;
// - one bad field anywhere fails the whole body: no partial record or list.
// Push bodies arrive as parsed values (a repeated key keeps its last value);
// the envelope and the suggest answer are read straight from text, where a
// key given twice in one of their objects fails with "duplicate field `{}`".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/events.hpp"
#include "model/records_json.hpp"

namespace vossmark::dxtrade {

using vossmark::DecodeError;
using vossmark::DecodeResult;
using vossmark::Json;

// One push message as the server frames it.
struct WsEnvelope {
    std::string type;  // type, required text
    Json account_id;   // accountId, any value; null when missing
    Json body;         // body, any value; null when missing
    bool operator==(const WsEnvelope&) const = default;
};

struct DxTradeAccount {
    Json id;                                                    // required, any value (null accepted)
    std::optional<std::string> account_code;                    // accountCode
    std::optional<bool> paper_money;                            // paperMoney
    std::optional<std::string> cash_type;                       // cashType
    std::optional<std::vector<std::string>> trade_asset_types;  // tradeAssetTypes
    std::optional<std::string> currency;
    bool operator==(const DxTradeAccount&) const = default;
};

struct AccountsBody {                                // ACCOUNTS
    std::optional<DxTradeAccount> current_account;   // currentAccount
    std::vector<DxTradeAccount> available_accounts;  // availableAccounts, default []
    bool operator==(const AccountsBody&) const = default;
};

struct AccountMetricsBody {                     // ACCOUNT_METRICS
    std::optional<AccountMetrics> all_metrics;  // allMetrics
    bool operator==(const AccountMetricsBody&) const = default;
};

struct QuoteWire {  // QUOTE element
    std::optional<std::string> symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> mark_price;  // markPrice
    std::optional<std::int64_t> date;
    bool operator==(const QuoteWire&) const = default;
};

struct TradeWire {  // TRADE element
    std::optional<std::string> symbol;
    std::optional<double> last;
    std::optional<std::int64_t> volume;
    std::optional<std::int64_t> quantity;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> last_direction;  // lastDirection
    bool operator==(const TradeWire&) const = default;
};

struct SummaryWire {  // SUMMARY element
    std::optional<std::string> symbol;
    std::optional<double> day_high;             // dayHigh
    std::optional<double> day_low;              // dayLow
    std::optional<double> day_open;             // dayOpen
    std::optional<double> day_close_price;      // dayClosePrice
    std::optional<double> prev_day_close;       // prevDayClose
    std::optional<std::int64_t> open_interest;  // openInterest
    std::optional<std::int64_t> quantity;
    bool operator==(const SummaryWire&) const = default;
};

struct ShortLocateDestinationsBody {             // SHORT_LOCATE_DESTINATIONS
    std::vector<std::string> destination_codes;  // destinationCodes, default []
    bool operator==(const ShortLocateDestinationsBody&) const = default;
};

struct ShortLocateOrderWire {       // SHORT_LOCATE_ORDER element
    std::int64_t order_id = 0;      // orderId, required
    std::string account_id;         // accountId
    std::string account_code;       // accountCode
    std::int64_t created_time = 0;  // createdTime
    std::string state;
    std::string symbol;
    std::int64_t requested_quantity = 0;  // requestedQuantity
    std::int64_t offer_quantity = 0;      // offerQuantity
    std::int64_t filled_quantity = 0;     // filledQuantity
    double offer_price = 0.0;             // offerPrice
    double fill_price = 0.0;              // fillPrice
    double total_price = 0.0;             // totalPrice
    std::string provider;
    std::int64_t expires_in = 0;               // expiresIn
    std::optional<std::string> reject_reason;  // rejectReason
    bool operator==(const ShortLocateOrderWire&) const = default;
};

struct ShortLocateUpdateBody {  // SHORT_LOCATE_UPDATE/_QUOTE/_STATUS/_REQUEST
    std::optional<std::string> id;
    std::optional<std::string> request_id;  // requestId
    std::optional<std::string> symbol;
    std::optional<std::int64_t> requested_quantity;  // requestedQuantity
    std::optional<std::int64_t> quantity;
    std::optional<std::string> destination;
    std::optional<std::string> status;
    std::optional<std::int64_t> available_quantity;  // availableQuantity
    std::optional<double> rate;
    std::optional<double> rate_per_share;         // ratePerShare
    std::optional<double> total_cost;             // totalCost
    std::optional<std::string> expires_at;        // expiresAt
    std::optional<std::int64_t> expiration_time;  // expirationTime
    std::optional<std::int64_t> created_time;     // createdTime
    std::optional<std::string> message;
    bool operator==(const ShortLocateUpdateBody&) const = default;
};

struct DefaultRoutesBody {    // CMEG_DEFAULT_BROKERAGE_ROUTING
    RouteMap default_routes;  // defaultRoutes, required
    bool operator==(const DefaultRoutesBody&) const = default;
};

struct UserSettingsBody {  // USER_SETTINGS
    SettingsMap settings;  // required
    bool operator==(const UserSettingsBody&) const = default;
};

struct LadderSymbolWire {
    std::string symbol;        // required
    std::string model_filter;  // modelFilter, required
    bool operator==(const LadderSymbolWire&) const = default;
};

struct LadderExchangeWire {
    std::string exchange_code;  // exchangeCode, required
    std::int64_t size = 0;      // default 0
    bool operator==(const LadderExchangeWire&) const = default;
};

struct LadderLevelWire {
    double price = 0.0;                                // required
    std::int64_t size = 0;                             // required
    std::vector<LadderExchangeWire> market_maker_tos;  // marketMakerTOs, default []
    bool operator==(const LadderLevelWire&) const = default;
};

struct LadderBookWire {                  // LADDER element
    LadderSymbolWire order_book_symbol;  // orderBookSymbol, required
    std::vector<LadderLevelWire> bids;   // default []
    std::vector<LadderLevelWire> asks;   // default []
    bool operator==(const LadderBookWire&) const = default;
};

struct TimeAndSaleEntryWire {
    std::int64_t time = 0;                     // required
    std::optional<std::string> exchange_code;  // exchangeCode
    double price = 0.0;                        // required
    std::int64_t size = 0;                     // required
    std::optional<std::string> type;
    bool operator==(const TimeAndSaleEntryWire&) const = default;
};

struct TimeAndSaleSymbolWire {               // TIME_AND_SALE element
    std::string symbol;                      // required
    std::vector<TimeAndSaleEntryWire> list;  // default []
    bool operator==(const TimeAndSaleSymbolWire&) const = default;
};

struct DxTradeSuggest {
    std::optional<Json> id;  // any value; null or missing: none
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> exchange;
    std::optional<double> tick_size;  // tickSize
    bool operator==(const DxTradeSuggest&) const = default;
};

struct MultiAssetRoot {
    std::vector<DxTradeSuggest> suggests;  // default []
    bool operator==(const MultiAssetRoot&) const = default;
};

struct MultiAssetSuggestResponse {
    MultiAssetRoot root;  // default: no suggestions
    bool operator==(const MultiAssetSuggestResponse&) const = default;
};

// --- decoders ------------------------------------------------------------

// The deepest nesting of arrays and objects accepted in a text read by the
// two text decoders below (the outermost object counts as level 1); deeper
// input fails with "recursion limit exceeded" before any value is built.
inline constexpr std::size_t max_json_depth = 512;

// Straight from the text of one frame part: the whole text must be one JSON
// object (white space around it allowed); a key given twice in it fails.
DecodeResult<WsEnvelope> deserialize_ws_envelope(std::string_view text);

DecodeResult<DxTradeAccount> deserialize_dxtrade_account(const Json& value);
DecodeResult<AccountsBody> deserialize_accounts_body(const Json& value);
DecodeResult<AccountMetricsBody> deserialize_account_metrics_body(const Json& value);
DecodeResult<std::vector<QuoteWire>> deserialize_quote_wires(const Json& value);
DecodeResult<std::vector<TradeWire>> deserialize_trade_wires(const Json& value);
DecodeResult<std::vector<SummaryWire>> deserialize_summary_wires(const Json& value);
DecodeResult<ShortLocateDestinationsBody> deserialize_short_locate_destinations_body(const Json& value);
DecodeResult<std::vector<ShortLocateOrderWire>> deserialize_short_locate_order_wires(const Json& value);
DecodeResult<ShortLocateUpdateBody> deserialize_short_locate_update_body(const Json& value);
DecodeResult<DefaultRoutesBody> deserialize_default_routes_body(const Json& value);
DecodeResult<UserSettingsBody> deserialize_user_settings_body(const Json& value);
DecodeResult<LadderSymbolWire> deserialize_ladder_symbol(const Json& value);
DecodeResult<std::vector<LadderExchangeWire>> deserialize_ladder_exchanges(const Json& value);
DecodeResult<std::vector<LadderLevelWire>> deserialize_ladder_levels(const Json& value);
DecodeResult<std::vector<LadderBookWire>> deserialize_ladder_books(const Json& value);
DecodeResult<std::vector<TimeAndSaleEntryWire>> deserialize_time_and_sale_entries(const Json& value);
DecodeResult<std::vector<TimeAndSaleSymbolWire>> deserialize_time_and_sale_symbols(const Json& value);

// Straight from the answer text of the suggest request; a key given twice in
// the response, its root or one suggestion fails.
DecodeResult<MultiAssetSuggestResponse> deserialize_suggest_response(std::string_view text);

// The text of a JSON value that stands for an id: null → "", a string as is,
// an integer as its digits, another number in its shortest round-trip form
// with a fraction or exponent ("1.5", "2.0"), anything else as compact JSON.
std::string value_to_string(const Json& value);

}  // namespace vossmark::dxtrade
