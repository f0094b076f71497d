// Pure translations of the IBKR adapter.

#include "ibkr/mapping.hpp"

#include <cmath>

#include <fmt/format.h>

#include "model/number_text.hpp"
#include "text/text.hpp"

namespace vossmark::ibkr {

// The texts are compared exactly and are case-sensitive. Three pending states all become PENDING,
// and any other text is upper-cased, so "Unknown" becomes "UNKNOWN".
std::string map_ibkr_status(std::string_view status) {
    if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted") return "PENDING";
    if (status == "Submitted") return "WORKING";
    if (status == "Filled") return "FILLED";
    if (status == "Cancelled" || status == "ApiCancelled") return "CANCELLED";
    if (status == "Inactive") return "REJECTED";
    return to_upper_text(status);
}

bool is_final_ibkr_status(std::string_view status) { return status == "Filled" || status == "Cancelled"; }

// The comparison is exact, unlike has_limit_price: "lmt" or "STP  LMT" come back unchanged.
std::string map_ibkr_order_type(std::string_view order_type) {
    if (order_type == "MKT") return "MARKET";
    if (order_type == "LMT") return "LIMIT";
    if (order_type == "STP") return "STOP";
    if (order_type == "STP LMT") return "STOP_LIMIT";
    return std::string(order_type);
}

namespace {

// The order type as compared: ASCII letters in upper case, white space left out.
std::string order_type_key(std::string_view order_type) {
    std::string key;
    key.reserve(order_type.size());
    // Only the six ASCII blank characters are dropped and only a–z is upper-cased. Every other
    // byte is kept, so "rel + mkt" gives "REL+MKT".
    for (char c : order_type) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') continue;
        key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return key;
}

}  // namespace

bool has_limit_price(std::string_view order_type) {
    // The types without a limit price, as order_type_key writes them.
    static constexpr std::string_view kWithoutLimit[] = {
        "MKT", "MKTPRT", "MOC",     "MKTCLS",  "STP",      "STPPRT",  "TRAIL",
        "MIT", "PEGMKT", "SNAPMKT", "SNAPMID", "SNAPPRIM", "REL+MKT",
    };
    // For example, "stp lmt" becomes "STPLMT", which is not in the list, so the result is true. An
    // empty type also gives true.
    const std::string key = order_type_key(order_type);
    for (std::string_view without : kWithoutLimit)
        if (key == without) return false;
    return true;
}

std::string map_ibkr_tif(std::string_view tif) {
    // The match is exact, so "gtc" or an empty text becomes "DAY".
    if (tif == "GTC" || tif == "IOC" || tif == "GTD") return std::string(tif);
    return "DAY";
}

Order order_from_ibkr(const tws::OpenOrder& open_order, const tws::OrderStatus* status) {
    Order o;
    // The same id text serves as both the order id and the chain id.
    const std::string id = std::to_string(open_order.order_id);
    o.account = open_order.order.account;
    o.order_id = id;
    o.order_chain_id = id;
    o.instrument = open_order.contract.symbol;
    o.type = map_ibkr_order_type(open_order.order.order_type);
    // Any action other than exactly "BUY", an empty one included, counts as SELL.
    o.side = open_order.order.action == "BUY" ? "BUY" : "SELL";
    const std::string tif = map_ibkr_tif(open_order.order.tif);
    o.tif = tif;
    o.time_in_force = tif;
    // An absent total quantity becomes 0.0.
    o.quantity = open_order.order.total_quantity.value_or(0.0);
    // TWS reports a limit price for every order, 0 when it has none; only
    // the types that may carry one show it, and 0 is none.
    const std::optional<double>& limit = open_order.order.lmt_price;
    // An LMT order with lmt_price 0.0 gets no limit price. An MKT order with 150.0 also gets none.
    if (has_limit_price(open_order.order.order_type) && limit && *limit != 0.0) o.limit_price = limit;
    // Status and finality are both derived from the same text, so they cannot disagree. The status
    // message's text is preferred over the open order's own state.
    const std::string& status_text = status ? status->status : open_order.order_state.status;
    o.status = map_ibkr_status(status_text);
    o.final_status = is_final_ibkr_status(status_text);
    // Fill figures come only from a status message. An average fill price of 0 or below is left as
    // none.
    if (status) {
        o.filled_quantity = status->filled;
        o.remaining_quantity = status->remaining;
        if (status->avg_fill_price && *status->avg_fill_price > 0) o.average_price = status->avg_fill_price;
    }
    return o;
}

std::optional<std::string> unreadable_status(const tws::OpenOrder& open_order, const tws::OrderStatus& status) {
    // An absent value passes. The fields are checked in this order, so only the first negative one
    // is named.
    auto negative = [](const std::optional<double>& value) { return value && *value < 0.0; };
    if (negative(status.filled))
        return fmt::format("ORDER_STATUS: the filled quantity is negative: {}", *status.filled);
    if (negative(status.remaining))
        return fmt::format("ORDER_STATUS: the remaining quantity is negative: {}", *status.remaining);
    // Only a combo ("BAG") may carry a negative average fill price.
    if (negative(status.avg_fill_price) && open_order.contract.sec_type != "BAG")
        return fmt::format("ORDER_STATUS: the average fill price is negative: {}", *status.avg_fill_price);
    return std::nullopt;
}

std::optional<std::string> notice_reason(std::string_view notice_text, std::string_view lead) {
    // substr clamps when the text is shorter than the lead, so a short text simply fails the
    // comparison and is returned whole.
    if (notice_text.substr(0, lead.size()) != lead) {
        if (notice_text.empty()) return std::nullopt;
        return std::string(notice_text);
    }
    std::string_view reason = notice_text.substr(lead.size());
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = reason.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return std::nullopt;
    // Because a non-blank character was found, find_last_not_of cannot be npos here. For example,
    // the lead followed by "  margin \n" gives "margin".
    reason = reason.substr(first, reason.find_last_not_of(kBlanks) - first + 1);
    return std::string(reason);
}

std::vector<Order> orders_of_account(std::vector<Order> orders, const std::string& account) {
    // Only orders whose account is set, non-empty and different are removed. erase_if keeps the
    // order of the rest.
    std::erase_if(orders, [&](const Order& o) { return o.account && !o.account->empty() && *o.account != account; });
    return orders;
}

std::optional<std::int32_t> parse_order_id(std::string_view text) { return parse_signed<std::int32_t>(text); }

Account account_from_ibkr_id(const std::string& id) {
    Account a;
    a.id = id;
    a.account_code = id;
    a.currency = "USD";
    // The length is checked before indexing, and "DU" is matched case-sensitively, so "du123" is
    // not paper money.
    a.paper_money = id.size() >= 2 && id[0] == 'D' && id[1] == 'U';
    return a;
}

Position position_from_ibkr(const tws::Position& p) {
    Position out;
    const std::string con_id = std::to_string(p.contract.con_id);
    // For example, account "U1" with con_id 265598 gives the uid "U1-265598".
    out.uid = p.account + "-" + con_id;
    out.account_id = p.account;
    out.position_key = PositionKey{con_id, p.contract.symbol};
    out.quantity = p.position;
    // The cost is set only when a position is present. A position of -10 at an average cost of
    // 50.5 gives a cost of 505.0.
    if (p.position) out.cost = std::fabs(*p.position) * p.avg_cost;
    out.cost_basis = p.avg_cost;
    out.symbol = p.contract.symbol;
    return out;
}

const std::string& account_summary_tags() {
    static const std::string tags =
        "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,EquityWithLoanValue,"
        "PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,SMA,InitMarginReq,MaintMarginReq,"
        "AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,"
        "FullExcessLiquidity,LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,"
        "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,"
        "$LEDGER:ALL";
    return tags;
}

void add_summary_item(SummaryTable& table, const std::string& account, const tws::AccountSummaryItem& item) {
    // Items for other accounts are ignored. A value that does not parse is dropped and leaves any
    // earlier number under that tag.
    if (item.account != account) return;
    if (auto value = parse_decimal(item.value)) table[item.tag] = *value;
}

std::optional<AccountMetrics> metrics_from_summary(const SummaryTable& table) {
    // An empty table yields no figures at all rather than a set of all-absent ones.
    if (table.empty()) return std::nullopt;
    auto get = [&](const char* tag) -> std::optional<double> {
        auto it = table.find(tag);
        if (it == table.end()) return std::nullopt;
        return it->second;
    };
    AccountMetrics m;
    m.available_funds = get("AvailableFunds");
    m.open_pl = get("UnrealizedPnL");
    m.equity = get("EquityWithLoanValue");
    m.initial_margin = get("InitMarginReq");
    m.maintenance_margin = get("MaintMarginReq");
    m.net_liquidation = get("NetLiquidation");
    m.cash_without_loan = get("TotalCashValue");
    m.stock_buying_power = get("BuyingPower");
    m.day_closed_pl = get("RealizedPnL");
    return m;
}

// Without figures the seven account fields stay unset. The P&L fields always come from the update.
AccountMetrics metrics_from_pnl(const std::optional<AccountMetrics>& figures, const tws::PnL& pnl) {
    AccountMetrics m;
    if (figures) {
        m.available_funds = figures->available_funds;
        m.equity = figures->equity;
        m.initial_margin = figures->initial_margin;
        m.maintenance_margin = figures->maintenance_margin;
        m.net_liquidation = figures->net_liquidation;
        m.cash_without_loan = figures->cash_without_loan;
        m.stock_buying_power = figures->stock_buying_power;
    }
    m.open_pl = pnl.unrealized_pnl;
    // An absent realized P&L shows as 0.0, while the unrealized and daily values stay absent when
    // missing.
    m.day_closed_pl = pnl.realized_pnl.value_or(0.0);
    m.day_net_pl = pnl.daily_pnl;
    return m;
}

std::string security_type_name(std::string_view code) {
    static const std::pair<const char*, const char*> names[] = {
        {"STK", "Stock"},      {"OPT", "Option"},      {"FUT", "Future"},    {"IND", "Index"}, {"FOP", "FuturesOption"},
        {"CASH", "ForexPair"}, {"BAG", "Spread"},      {"WAR", "Warrant"},   {"BOND", "Bond"}, {"CMDTY", "Commodity"},
        {"NEWS", "News"},      {"FUND", "MutualFund"}, {"CRYPTO", "Crypto"}, {"CFD", "CFD"},
    };
    // The table is scanned linearly with exact, case-sensitive matches, so "stk" gives
    // Other("stk").
    for (const auto& [c, name] : names)
        if (code == c) return name;
    return fmt::format("Other(\"{}\")", code);
}

SymbolMatch symbol_match_from(const tws::ContractDescription& description) {
    const tws::Contract& c = description.contract;
    SymbolMatch m;
    m.id = std::to_string(c.con_id);
    m.name = c.symbol;
    if (!c.description.empty()) m.description = c.description;
    m.type = security_type_name(c.sec_type);
    // The answer carries no exchange: the contract's default, SMART.
    m.exchange = fmt::format("Exchange(\"{}\")", c.exchange.empty() ? std::string("SMART") : c.exchange);
    return m;
}

Instrument instrument_from_details(const tws::ContractDetails& details) {
    const tws::Contract& c = details.contract;
    Instrument in;
    in.id = std::to_string(c.con_id);
    in.symbol = c.symbol;
    // When the contract has no description, the long name from the details is used.
    in.description = c.description.empty() ? details.long_name : c.description;
    in.type = security_type_name(c.sec_type);
    in.currency = c.currency;
    // An absent tick, or one of 0 or below, leaves the increment unset. A multiplier text that is
    // not a decimal leaves the multiplier unset.
    if (details.min_tick && *details.min_tick > 0) in.price_increment = details.min_tick;
    if (auto multiplier = parse_decimal(c.multiplier)) in.multiplier = *multiplier;
    if (!details.trading_hours_segments.empty()) {
        std::string hours;
        // The segments are joined with "; ", so segments "A" and "B" give "A; B".
        for (std::size_t i = 0; i < details.trading_hours_segments.size(); ++i) {
            if (i) hours += "; ";
            hours += details.trading_hours_segments[i];
        }
        in.trading_hours = hours;
    }
    return in;
}

}  // namespace vossmark::ibkr
