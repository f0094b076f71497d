#pragma once
// Pure translations between the TWS API client's records and the system's
// records: orders, statuses, accounts, positions, account figures, P&L,
// symbol matches and instruments. No input or output, no state, no failure.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/tws/wire_records.hpp"
#include "model/records.hpp"

namespace vossmark::ibkr {

// --- orders -----------------------------------------------------------------

// IBKR order-status text → the system's status text ("Submitted" → "WORKING",
// …); unknown texts upper-cased.
std::string map_ibkr_status(std::string_view status);

// "MKT" → "MARKET", "LMT" → "LIMIT", "STP" → "STOP", "STP LMT" → "STOP_LIMIT",
// anything else unchanged.
std::string map_ibkr_order_type(std::string_view order_type);

// Whether orders of the IBKR order type may carry a limit price: every type
// but those that have none, the market, stop, market-on-close and trailing
// stop orders and their kind ("MKT", "MKT PRT", "MOC", "MKTCLS", "STP",
// "STP PRT", "TRAIL", "MIT", "PEG MKT", "SNAP MKT", "SNAP MID", "SNAP PRIM",
// "REL + MKT"), compared in any letter case and with white space ignored.
// TWS may write a price for those that is no limit (a market order's 0).
bool has_limit_price(std::string_view order_type);

// "GTC", "IOC", "GTD" kept; everything else "DAY".
std::string map_ibkr_tif(std::string_view tif);

// Whether TWS is done with an order in this status: Filled and Cancelled.
// Inactive is not, though it shows as REJECTED: TWS also holds orders
// Inactive that it works later (outside trading hours, after a warning such
// as 399); only a refusal notice makes that rejection final. Nor is
// ApiCancelled, though it shows as CANCELLED: a cancel asked for that TWS
// has not confirmed, after which it may still work and fill the order; its
// Cancelled (or cancel notice) ends it.
bool is_final_ibkr_status(std::string_view status);

// One Order from one open order, with the latest order status of the same id
// when one is known. Its finalStatus says whether TWS is done with it
// (is_final_ibkr_status of the status it shows); its limitPrice is the open
// order's for an order type that may carry one (has_limit_price), unless it
// is TWS's unset value (0; the unset maximum the client reads absent).
Order order_from_ibkr(const tws::OpenOrder& open_order, const tws::OrderStatus* status);

// Why an order status cannot be read as the order's: a negative filled or
// remaining quantity, or a negative average fill price of an order that is
// not a combo ("BAG", whose net price may be a credit). The text names the
// message and the field ("ORDER_STATUS: the filled quantity is negative:
// -3"); none when the status can be the order's.
std::optional<std::string> unreadable_status(const tws::OpenOrder& open_order, const tws::OrderStatus& status);

// What the screen says of an order after a message about it that could not
// be read: TWS may have filled, cancelled or refused it meanwhile.
inline constexpr std::string_view kUnreadOrderNotice =
    "TWS sent an update this terminal could not read — check the order in TWS";

// The leads of TWS's texts refusing an order and cancelling one.
inline constexpr std::string_view kRefusalLead = "Order rejected - reason:";
inline constexpr std::string_view kCancelLead = "Order Canceled - reason:";

// The reason a notice gives: TWS's text after its lead, trimmed of blanks,
// when it has that lead (none when nothing follows it); else the whole text
// (none when it is empty).
std::optional<std::string> notice_reason(std::string_view notice_text, std::string_view lead);

// The orders of `account`, in their order; an order without an account
// counts as the account's.
std::vector<Order> orders_of_account(std::vector<Order> orders, const std::string& account);

// The order id of a cancel: an optional single sign and one or more ASCII
// digits, within 32 bits; anything else is invalid (nullopt).
std::optional<std::int32_t> parse_order_id(std::string_view text);

// --- accounts and positions ---------------------------------------------------

// id/accountCode = the id, currency "USD", paperMoney = the id begins with "DU".
Account account_from_ibkr_id(const std::string& id);

// uid "account-conId", positionKey (conId text, symbol), quantity, cost
// |position| × average cost, costBasis, symbol.
Position position_from_ibkr(const tws::Position& position);

// --- account figures ----------------------------------------------------------

// The 30 tags of the account-summary request, joined by ",".
const std::string& account_summary_tags();

// Tag → number of one account-summary exchange (the last number per tag wins).
using SummaryTable = std::map<std::string, double>;

// Stores the answer's value under its tag when it is for `account` (compared
// exactly) and its value is a decimal number (parse_decimal); otherwise
// leaves the table.
void add_summary_item(SummaryTable& table, const std::string& account, const tws::AccountSummaryItem& item);

// The figures of a filled table; none when the table is empty.
std::optional<AccountMetrics> metrics_from_summary(const SummaryTable& table);

// The figures of one P&L update: seven from the fresh account figures, openPl
// the unrealized P&L, dayClosedPl the realized P&L or 0.0, dayNetPl the daily
// P&L, settledFunds and dayOpenPl absent.
AccountMetrics metrics_from_pnl(const std::optional<AccountMetrics>& figures, const tws::PnL& pnl);

// --- symbol search and contract lookup ----------------------------------------

// "STK" → "Stock", … ; any other code c → Other("c").
std::string security_type_name(std::string_view code);

SymbolMatch symbol_match_from(const tws::ContractDescription& description);
Instrument instrument_from_details(const tws::ContractDetails& details);

}  // namespace vossmark::ibkr
