#pragma once
// The records of the TWS API messages this client reads and sends: notices,
// contracts, orders and their states, executions, positions, account summary
// items, P&L, contract details, symbol samples and the end markers.
//
// Quantities that the protocol sends as decimal texts are read into doubles;
// the protocol's "unset" values (2147483647, 9223372036854775807,
// 1.7976931348623157E308 and the empty text) are read as absent.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vossmark::ibkr::tws {

// ---------------------------------------------------------------- notices

// An ERR_MSG notice. `id` is the request id or order id it is addressed to,
// -1 for a notice about the connection as a whole.
struct ErrorNotice {
    int id = -1;
    int code = 0;
    std::string message;
    std::string advanced_order_reject_json;  // servers of version 166 and later
    // Fields past those this client reads (newer servers append some, such
    // as an error time): passed over, the notice read all the same.
    std::size_t unread_fields = 0;
    bool operator==(const ErrorNotice&) const = default;
};

// True for the codes TWS uses for informational notices (farm status and the
// like), which do not end the request they are addressed to.
bool is_warning_code(int code);

// True for the codes with which TWS refuses a cancel: the order cannot be
// cancelled (136), is not known (10147), cannot be cancelled in its state
// (10148), or is not open (161).
bool is_cancel_refusal_code(int code);

// True for the codes with which TWS refuses an order itself (201 "Order
// rejected", 203, 321 and the like, listed in one table). Every other notice
// addressed to an order (a refused cancel, warnings such as 399 or 10349, a
// refused modification) but the cancel notice leaves it as it is.
bool refuses_order(int code);

// TWS's notice that it cancelled an order ("Order Canceled - reason:…"): it
// confirms a cancel, and TWS also sends it alone for an order it cancelled
// itself, with no status after it.
inline constexpr int kOrderCancelledCode = 202;

// ---------------------------------------------------------------- records

struct Contract {
    int con_id = 0;
    std::string symbol;
    std::string sec_type;  // "STK", "OPT", ...
    std::string last_trade_date_or_contract_month;
    std::optional<double> strike;
    std::string right;
    std::string multiplier;  // as sent (a decimal text, may be empty)
    std::string exchange;
    std::string primary_exchange;
    std::string currency;
    std::string local_symbol;
    std::string trading_class;
    std::string description;  // symbol samples of servers of version 176 and later
    std::string issuer_id;    // likewise
    bool operator==(const Contract&) const = default;
};

// A US stock: security type "STK", exchange "SMART", currency "USD".
Contract stock_contract(const std::string& symbol);

// The order fields this client sends and reads back. Everything not listed
// keeps the protocol's default (unset) when sent.
struct Order {
    int order_id = 0;
    int client_id = 0;
    long long perm_id = 0;
    std::string action;  // "BUY", "SELL", "SSHORT", "SLONG"
    std::optional<double> total_quantity;
    std::string order_type;  // "MKT", "LMT", "STP", "STP LMT", ...
    std::optional<double> lmt_price;
    std::optional<double> aux_price;
    std::string tif;  // "DAY", "GTC", "IOC", ...
    std::string oca_group;
    std::string account;
    std::string open_close;
    int origin = 0;
    std::string order_ref;
    bool transmit = true;
    int parent_id = 0;
    bool outside_rth = false;
    bool hidden = false;
    std::string good_after_time;
    std::string good_till_date;
    std::string model_code;
    std::optional<double> cash_qty;
    bool operator==(const Order&) const = default;
};

struct OrderState {
    std::string status;
    std::optional<double> commission;
    std::optional<double> min_commission;
    std::optional<double> max_commission;
    std::string commission_currency;
    std::string warning_text;
    std::string completed_time;
    std::string completed_status;
    bool operator==(const OrderState&) const = default;
};

// OPEN_ORDER.
struct OpenOrder {
    int order_id = 0;
    Contract contract;
    Order order;
    OrderState order_state;
    bool operator==(const OpenOrder&) const = default;
};

// ORDER_STATUS.
struct OrderStatus {
    int order_id = 0;
    std::string status;
    std::optional<double> filled;
    std::optional<double> remaining;
    std::optional<double> avg_fill_price;
    long long perm_id = 0;
    int parent_id = 0;
    std::optional<double> last_fill_price;
    int client_id = 0;
    std::string why_held;
    std::optional<double> mkt_cap_price;
    bool operator==(const OrderStatus&) const = default;
};

// A message about an order that could not be read (its fields do not match
// the message's layout at the server version): the order's id, and which
// message it was and why it could not be read (outside text, not escaped).
struct UnreadOrderMessage {
    int order_id = 0;
    std::string why;
    bool operator==(const UnreadOrderMessage&) const = default;
};

struct Execution {
    int order_id = 0;
    std::string exec_id;
    std::string time;
    std::string acct_number;
    std::string exchange;
    std::string side;
    std::optional<double> shares;
    std::optional<double> price;
    long long perm_id = 0;
    int client_id = 0;
    int liquidation = 0;
    std::optional<double> cum_qty;
    std::optional<double> avg_price;
    std::string order_ref;
    std::string model_code;
    int last_liquidity = 0;
    bool operator==(const Execution&) const = default;
};

// EXECUTION_DATA.
struct ExecutionData {
    int req_id = -1;
    Contract contract;
    Execution execution;
    bool operator==(const ExecutionData&) const = default;
};

// COMMISSION_REPORT.
struct CommissionReport {
    std::string exec_id;
    std::optional<double> commission;
    std::string currency;
    std::optional<double> realized_pnl;
    std::optional<double> yield;
    int yield_redemption_date = 0;
    bool operator==(const CommissionReport&) const = default;
};

// CONTRACT_DATA.
struct ContractDetails {
    int req_id = -1;
    Contract contract;
    std::string market_name;
    std::optional<double> min_tick;
    std::string order_types;
    std::string valid_exchanges;
    int price_magnifier = 0;
    int under_con_id = 0;
    std::string long_name;
    std::string contract_month;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string time_zone_id;
    std::string trading_hours;  // as sent
    std::string liquid_hours;
    std::vector<std::string> trading_hours_segments;  // trading_hours split at ';', empty parts left out
    std::string stock_type;
    std::optional<double> min_size;
    std::optional<double> size_increment;
    std::optional<double> suggested_size_increment;
    bool operator==(const ContractDetails&) const = default;
};

// One entry of SYMBOL_SAMPLES.
struct ContractDescription {
    Contract contract;  // con_id, symbol, sec_type, primary_exchange, currency, description, issuer_id
    std::vector<std::string> derivative_sec_types;
    bool operator==(const ContractDescription&) const = default;
};

// POSITION.
struct Position {
    std::string account;
    Contract contract;
    std::optional<double> position;  // absent when sent unset
    double avg_cost = 0.0;           // 0 for messages older than version 3
    bool operator==(const Position&) const = default;
};

// ACCOUNT_SUMMARY.
struct AccountSummaryItem {
    int req_id = 0;
    std::string account;
    std::string tag;
    std::string value;
    std::string currency;
    bool operator==(const AccountSummaryItem&) const = default;
};

// PNL. The unrealized P&L is sent by servers of version 129 and later, the
// realized P&L by servers of version 135 and later.
struct PnL {
    int req_id = 0;
    std::optional<double> daily_pnl;
    std::optional<double> unrealized_pnl;
    std::optional<double> realized_pnl;
    bool operator==(const PnL&) const = default;
};

// End markers.
struct PositionEnd {
    bool operator==(const PositionEnd&) const = default;
};
struct OpenOrderEnd {
    bool operator==(const OpenOrderEnd&) const = default;
};
struct AccountSummaryEnd {
    int req_id = 0;
    bool operator==(const AccountSummaryEnd&) const = default;
};
struct ContractDataEnd {
    int req_id = 0;
    bool operator==(const ContractDataEnd&) const = default;
};
struct SymbolSamples {
    int req_id = 0;
    std::vector<ContractDescription> descriptions;
    bool operator==(const SymbolSamples&) const = default;
};

}  // namespace vossmark::ibkr::tws
