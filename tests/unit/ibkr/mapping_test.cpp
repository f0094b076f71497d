// The IBKR adapter's pure translations: order, status, time-in-force and
// security-type tables, orders with and without a status, cancel ids,
// accounts and the paper flag, positions, account figures and P&L figures.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ibkr/mapping.hpp"
#include "model/number_text.hpp"

namespace {

using namespace vossmark;
using namespace vossmark::ibkr;

// Table entries are matched case-sensitively, so "submitted" is not "Submitted"; anything
// unmatched is upper-cased in full Unicode, so "ß" becomes "SS" and "é" becomes "É". The empty
// string stays empty.
TEST(IbkrStatus, MapsTheTableAndUpperCasesTheRest) {
    const std::pair<const char*, const char*> cases[] = {
        {"ApiPending", "PENDING"},
        {"PendingSubmit", "PENDING"},
        {"PreSubmitted", "PENDING"},
        {"Submitted", "WORKING"},
        {"Filled", "FILLED"},
        {"Cancelled", "CANCELLED"},
        {"ApiCancelled", "CANCELLED"},
        {"Inactive", "REJECTED"},
        // not in the table: compared case-sensitively, then upper-cased
        {"submitted", "SUBMITTED"},
        {"PendingCancel", "PENDINGCANCEL"},
        {"", ""},
        {"größe", "GRÖSSE"},
        {"état", "ÉTAT"},
    };
    // The input text is streamed into the failure message so that a failing row names itself.
    for (const auto& [in, out] : cases) EXPECT_EQ(map_ibkr_status(in), out) << in;
}

// The order says whether TWS is done with it: only Filled and Cancelled
// are; Inactive (shown REJECTED) is an order TWS holds and may still work,
// and ApiCancelled (shown CANCELLED) a cancel asked for that TWS has not
// confirmed: the order may still fill. From the order status when there is
// one, else the order state.
TEST(IbkrStatus, OnlyFilledAndCancelledAreFinal) {
    // The lower-case "filled" and the empty text are not final, because finality uses the same
    // case-sensitive comparison as the status table.
    const std::pair<const char*, bool> cases[] = {
        {"Filled", true},         {"Cancelled", true},   {"ApiCancelled", false},
        {"Inactive", false},      {"Submitted", false},  {"PreSubmitted", false},
        {"PendingSubmit", false}, {"ApiPending", false}, {"PendingCancel", false},
        {"filled", false},        {"", false},
    };
    for (const auto& [text, is_final] : cases) {
        SCOPED_TRACE(text);
        // With no OrderStatus given, finality comes from order_state.status alone.
        tws::OpenOrder open;
        open.order_id = 1;
        open.order_state.status = text;
        EXPECT_EQ(order_from_ibkr(open, nullptr).final_status, is_final);
        // The OrderStatus carries the text under test, and the order state is then set to the
        // opposite finality.
        tws::OrderStatus st;
        st.order_id = 1;
        st.status = text;
        // A final case gets "Submitted" and a non-final case gets "Filled". The next expectation
        // can only pass if the OrderStatus text overrides the order state.
        open.order_state.status = is_final ? "Submitted" : "Filled";  // the order status wins
        EXPECT_EQ(order_from_ibkr(open, &st).final_status, is_final);
    }
}

// An order type outside the four known codes passes through unchanged, including lower-case and
// empty text. A time-in-force other than GTC, IOC and GTD always becomes DAY, including "gtc" and
// "".
TEST(IbkrOrderMapping, OrderTypeAndTimeInForceTables) {
    const std::pair<const char*, const char*> types[] = {
        {"MKT", "MARKET"}, {"LMT", "LIMIT"},   {"STP", "STOP"}, {"STP LMT", "STOP_LIMIT"},
        {"lmt", "lmt"},    {"TRAIL", "TRAIL"}, {"", ""},
    };
    for (const auto& [in, out] : types) EXPECT_EQ(map_ibkr_order_type(in), out) << in;
    const std::pair<const char*, const char*> tifs[] = {
        {"GTC", "GTC"}, {"IOC", "IOC"}, {"GTD", "GTD"}, {"DAY", "DAY"}, {"OPG", "DAY"},
        {"FOK", "DAY"}, {"DTC", "DAY"}, {"AUC", "DAY"}, {"gtc", "DAY"}, {"", "DAY"},
    };
    for (const auto& [in, out] : tifs) EXPECT_EQ(map_ibkr_tif(in), out) << in;
}

// Builds a 100-share AAPL order on account DU111. The default state PreSubmitted maps to PENDING,
// and an empty limit stands for TWS reporting no price.
tws::OpenOrder open_order(int id, const std::string& action, const std::string& type, const std::string& tif,
                          std::optional<double> limit, const std::string& state = "PreSubmitted") {
    tws::OpenOrder o;
    o.order_id = id;
    o.contract.symbol = "AAPL";
    o.order.action = action;
    o.order.total_quantity = 100;
    o.order.order_type = type;
    o.order.lmt_price = limit;
    o.order.tif = tif;
    o.order.account = "DU111";
    o.order_state.status = state;
    return o;
}

// Builds an OrderStatus with the given fill figures; the order id must match the open order's for
// the pair to describe one order.
tws::OrderStatus status(int id, const std::string& text, double filled, double remaining, double avg) {
    tws::OrderStatus s;
    s.order_id = id;
    s.status = text;
    s.filled = filled;
    s.remaining = remaining;
    s.avg_fill_price = avg;
    return s;
}

// Without an OrderStatus, the status comes from the order state, and the filled, remaining and
// average figures stay absent.
TEST(IbkrOrderMapping, OpenOrderWithoutStatusTakesTheOrderState) {
    const Order o = order_from_ibkr(open_order(42, "BUY", "LMT", "GTC", 150.25), nullptr);
    // The whole Order is compared, so every field not set here must come out empty or default.
    Order expected;
    expected.account = "DU111";
    // The numeric id is rendered in decimal and used both as the order id and as the chain id.
    expected.order_id = "42";
    expected.order_chain_id = "42";
    expected.instrument = "AAPL";
    expected.type = "LIMIT";
    expected.side = "BUY";
    expected.tif = "GTC";
    // The mapped time-in-force fills both tif and time_in_force.
    expected.time_in_force = "GTC";
    expected.status = "PENDING";
    expected.final_status = false;
    expected.quantity = 100;
    expected.limit_price = 150.25;
    EXPECT_EQ(o, expected);
}

// Rows cover these rules: a zero average fill price is absent while a zero filled quantity is
// present; an empty status text still overrides the order state; SSHORT and SLONG both map to
// SELL; a negative id renders with its sign.
TEST(IbkrOrderMapping, StatusFieldsSidesAndIds) {
    struct Case {
        const char* name;
        tws::OpenOrder open;
        std::optional<tws::OrderStatus> st;
        std::optional<std::string> order_id, side, tif, status;
        std::optional<double> limit, filled, remaining, average;
    };
    const Case cases[] = {
        {"filled with price", open_order(7, "SELL", "MKT", "DAY", std::nullopt), status(7, "Filled", 100, 0, 187.5),
         "7", "SELL", "DAY", "FILLED", std::nullopt, 100, 0, 187.5},
        {"zero average stays absent, zero filled present", open_order(7, "BUY", "LMT", "FOK", 10),
         status(7, "Submitted", 0, 100, 0), "7", "BUY", "DAY", "WORKING", 10, 0, 100, std::nullopt},
        {"empty status text wins over the order state", open_order(7, "BUY", "LMT", "GTD", 10, "Submitted"),
         status(7, "", 0, 100, 0), "7", "BUY", "GTD", "", 10, 0, 100, std::nullopt},
        {"short sale is a sell", open_order(-5, "SSHORT", "STP LMT", "IOC", 9), std::nullopt, "-5", "SELL", "IOC",
         "PENDING", 9, std::nullopt, std::nullopt, std::nullopt},
        {"SLONG is a sell", open_order(3, "SLONG", "STP", "OPG", std::nullopt, "Inactive"), std::nullopt, "3", "SELL",
         "DAY", "REJECTED", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // An optional status is passed as a pointer into it, or nullptr when absent.
        const Order o = order_from_ibkr(c.open, c.st ? &*c.st : nullptr);
        EXPECT_EQ(o.order_id, c.order_id) << c.name;
        EXPECT_EQ(o.order_chain_id, c.order_id) << c.name;
        EXPECT_EQ(o.side, c.side) << c.name;
        EXPECT_EQ(o.tif, c.tif) << c.name;
        EXPECT_EQ(o.time_in_force, c.tif) << c.name;
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.limit_price, c.limit) << c.name;
        EXPECT_EQ(o.filled_quantity, c.filled) << c.name;
        EXPECT_EQ(o.remaining_quantity, c.remaining) << c.name;
        EXPECT_EQ(o.average_price, c.average) << c.name;
        EXPECT_EQ(o.quantity, 100.0) << c.name;
        // Among these rows only the Filled one is final. Inactive maps to REJECTED but is not
        // final.
        EXPECT_EQ(o.final_status, c.status == "FILLED") << c.name;
        // None of these fields is ever filled by the mapping.
        EXPECT_FALSE(o.version || o.leg_count || o.order_code || o.client_order_id || o.action_code || o.legs ||
                     o.issue_time || o.transaction_time || o.reject_reason || o.instruments || o.created_time ||
                     o.modified_time || o.last_fill_time)
            << c.name;
    }
}

// Every order type that carries a limit price shows the price TWS reports;
// only the types that have none (market, stop, market-on-close, trailing
// stop and their kind, compared in any letter case and spacing) and TWS's
// unset values (0, or the unset maximum, which the client reads absent)
// show "--" in the Limit column.
TEST(IbkrOrderMapping, EveryOrderTypeWithALimitShowsIt) {
    // The reported field is the lmt_price TWS sent, and column is the decimal_text rendering with
    // two places; "--" means the price is absent.
    struct Case {
        const char* type;
        std::optional<double> reported;
        const char* column;
    };
    const Case cases[] = {
        {"LMT", 150.25, "150.25"},
        {"STP LMT", 9.0, "9.00"},
        {"LIT", 180.0, "180.00"},
        {"LOC", 99.5, "99.50"},
        {"TRAIL LIMIT", 7.0, "7.00"},
        {"TRAIL LMT", 7.5, "7.50"},
        {"REL", 101.25, "101.25"},
        {"REL + LMT", 101.0, "101.00"},
        {"LMT + MKT", 100.5, "100.50"},
        {"MIDPRICE", 42.0, "42.00"},
        {"PEG MID", 42.1, "42.10"},
        {"PASSV REL", 41.9, "41.90"},
        {"BOX TOP", 12.0, "12.00"},
        {"lmt", 150.0, "150.00"},
        {" lmt ", 150.0, "150.00"},
        {"Stp  Lmt", 9.0, "9.00"},
        {"LMT", -1.5, "-1.50"},  // a combo's credit
        // TWS's unset values
        {"LMT", std::nullopt, "--"},
        {"LMT", 0.0, "--"},
        {"REL", 0.0, "--"},
        // types without a limit price, whatever TWS wrote for them
        {"MKT", 0.0, "--"},
        {"MKT", 12.5, "--"},
        {"mkt", 12.5, "--"},
        {" MKT ", 12.5, "--"},
        {"MKT PRT", 12.5, "--"},
        {"STP", 0.0, "--"},
        {"STP", 9.0, "--"},
        {"STP PRT", 9.0, "--"},
        {"MOC", 0.0, "--"},
        {"MOC", 9.0, "--"},
        {"TRAIL", 3.0, "--"},
        {"MIT", 3.0, "--"},
        {"PEG MKT", 3.0, "--"},
        {"REL + MKT", 3.0, "--"},
    };
    // Each type is mapped both without and with an OrderStatus, so the limit price depends on
    // neither.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // This status carries a zero average, so it contributes no price that could be mistaken
        // for a limit.
        const auto st = status(1, "Submitted", 0, 100, 0);
        const Order without = order_from_ibkr(open_order(1, "BUY", c.type, "DAY", c.reported), nullptr);
        // decimal_text always shows two places, so 9.0 reads "9.00" and an absent price reads
        // "--".
        EXPECT_EQ(decimal_text(without.limit_price, 2), c.column);
        const Order with = order_from_ibkr(open_order(1, "BUY", c.type, "DAY", c.reported), &st);
        EXPECT_EQ(decimal_text(with.limit_price, 2), c.column);
    }
}

// A status whose fill no order can have is not read as the order's: a
// negative filled or remaining quantity, or a negative average price, except
// for a combo, whose net price may be a credit.
TEST(IbkrOrderMapping, AStatusWithANegativeFillCannotBeRead) {
    // unreadable_status gives the reason text for a status that cannot describe the order, or
    // nothing when the status is acceptable.
    struct Case {
        const char* name;
        const char* sec_type;
        tws::OrderStatus st;
        std::optional<std::string> why;
    };
    // In the case "-3 at -99", only the filled quantity is named, so the filled check runs before
    // the price check. A BAG may carry a negative average price but never a negative filled
    // quantity.
    const Case cases[] = {
        {"a fill", "STK", status(1, "Filled", 100, 0, 187.5), std::nullopt},
        {"nothing filled yet", "STK", status(1, "Submitted", 0, 100, 0), std::nullopt},
        {"a fill of -3 at -99", "STK", status(1, "Filled", -3, 103, -99),
         "ORDER_STATUS: the filled quantity is negative: -3"},
        {"a negative remaining quantity", "STK", status(1, "Submitted", 0, -1, 0),
         "ORDER_STATUS: the remaining quantity is negative: -1"},
        {"a negative average price", "STK", status(1, "Filled", 100, 0, -0.5),
         "ORDER_STATUS: the average fill price is negative: -0.5"},
        {"a combo's credit", "BAG", status(1, "Filled", 1, 0, -1.25), std::nullopt},
        {"a combo's negative fill", "BAG", status(1, "Filled", -1, 2, -1.25),
         "ORDER_STATUS: the filled quantity is negative: -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tws::OpenOrder open = open_order(1, "BUY", "LMT", "DAY", 10);
        // Only the security type changes between cases; BAG marks a combo.
        open.contract.sec_type = c.sec_type;
        EXPECT_EQ(unreadable_status(open, c.st), c.why);
    }
}

TEST(IbkrOrderMapping, NotANumberAverageIsAbsent) {
    // A NaN average is treated like a zero: the mapped order has no average price.
    auto st = status(1, "Filled", 1, 0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(order_from_ibkr(open_order(1, "BUY", "MKT", "DAY", std::nullopt), &st).average_price);
}

// Only an optional single sign followed by ASCII decimal digits is accepted, with leading zeros
// allowed, within the int32 range. For example, "2147483648" is one past the maximum and is
// rejected. Whitespace, hex, decimal points and non-ASCII digits are all rejected.
TEST(IbkrCancelId, ParsesOnlySignedDecimal32BitIntegers) {
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-5", -5},
        {"0", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 42", std::nullopt},
        {"42 ", std::nullopt},
        {"4 2", std::nullopt},
        {"+-4", std::nullopt},
        {"++4", std::nullopt},
        {"abc", std::nullopt},
        {"0x10", std::nullopt},
        {"4.0", std::nullopt},
        {"٤٢", std::nullopt},  // digits of another script
    };
    // The text is quoted in the failure message so that leading or trailing spaces stay visible.
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_order_id(text), expected) << '"' << text << '"';
}

// The paper flag is set only when the id begins with an upper-case "DU", which includes the bare
// "DU"; a "DU" found later in the id does not count.
TEST(IbkrAccounts, PaperFlagOnlyForUpperCaseDU) {
    const std::pair<const char*, bool> cases[] = {
        {"DU1234567", true}, {"DU", true}, {"du1234567", false}, {"Du123", false},
        {"U1234567", false}, {"D", false}, {"", false},          {"XDU1", false},
    };
    for (const auto& [id, paper] : cases) {
        // Only an id is known, so the id and account code both take it, the currency is always
        // USD, and the two asset fields stay empty.
        const Account a = account_from_ibkr_id(id);
        EXPECT_EQ(a.id, id);
        EXPECT_EQ(a.account_code, id);
        EXPECT_EQ(a.currency, "USD");
        EXPECT_FALSE(a.cash_type);
        EXPECT_FALSE(a.trade_asset_types);
        EXPECT_EQ(a.paper_money, paper) << id;
    }
}

TEST(IbkrPositions, MapsLongShortAndOldMessages) {
    tws::Position p;
    p.account = "U1";
    p.contract.con_id = 8314;
    p.contract.symbol = "IBM";
    // A negative position is a short.
    p.position = -20;
    p.avg_cost = 135.5;
    Position out = position_from_ibkr(p);
    // The uid joins the account and the contract id with a hyphen.
    EXPECT_EQ(out.uid, "U1-8314");
    EXPECT_EQ(out.account_id, "U1");
    EXPECT_EQ(out.position_key, (PositionKey{"8314", "IBM"}));
    EXPECT_EQ(out.quantity, -20.0);
    // The cost is the size of the position times the average cost: 20 × 135.5 = 2710, positive
    // even for the short. cost_basis keeps the per-unit figure.
    EXPECT_EQ(out.cost, 2710.0);
    EXPECT_EQ(out.cost_basis, 135.5);
    EXPECT_EQ(out.symbol, "IBM");
    EXPECT_FALSE(out.open_cost || out.margin_rate || out.time || out.modified_time || out.user_login ||
                 out.take_profit || out.stop_loss);

    p.position = 5;
    // A zero average cost is carried as a present 0, not as an absent figure.
    p.avg_cost = 0;  // a message older than version 3
    out = position_from_ibkr(p);
    EXPECT_EQ(out.cost, 0.0);
    EXPECT_EQ(out.cost_basis, 0.0);
}

TEST(IbkrAccountFigures, TagListIsTheThirtyTagsInOrder) {
    const std::string& tags = account_summary_tags();
    // 29 commas separate 30 tags.
    EXPECT_EQ(std::count(tags.begin(), tags.end(), ','), 29);
    // rfind with position 0 is a prefix test: the list must start with these four tags in this
    // order.
    EXPECT_EQ(tags.rfind("AccountType,NetLiquidation,TotalCashValue,SettledCash,", 0), 0u);
    // The last tags must be Leverage and then $LEDGER:ALL, which together are exactly 20
    // characters.
    EXPECT_TRUE(tags.size() > 12 && tags.substr(tags.size() - 20) == "Leverage,$LEDGER:ALL");
    // The tag list contains no spaces.
    EXPECT_EQ(tags.find(' '), std::string::npos);
}

tws::AccountSummaryItem item(const std::string& account, const std::string& tag, const std::string& value,
                             const std::string& currency = "USD") {
    // Builds one summary row for an account and tag, with the currency defaulting to USD.
    return tws::AccountSummaryItem{1, account, tag, value, currency};
}

TEST(IbkrAccountFigures, TagsFillTheirFigures) {
    struct Case {
        const char* name;
        std::vector<tws::AccountSummaryItem> items;
        std::optional<AccountMetrics> expected;
    };
    // AccountType is a word, not a number, so it adds nothing; BuyingPower fills
    // stock_buying_power.
    AccountMetrics two;
    two.net_liquidation = 100000.5;
    two.stock_buying_power = 400000;
    // Each field takes the value of its own tag. SettledCash and ExcessLiquidity map to no field,
    // so settled_funds stays empty.
    AccountMetrics all;
    all.available_funds = 1;
    all.open_pl = 2;
    all.equity = 3;
    all.initial_margin = 4;
    all.maintenance_margin = 5;
    all.net_liquidation = 6;
    all.cash_without_loan = 7;
    all.stock_buying_power = 8;
    all.day_closed_pl = 9;
    // UnrealizedPnL arrives in two currencies; the later row overwrites the earlier one whatever
    // its currency.
    AccountMetrics last_currency;
    last_currency.open_pl = -12.5;
    // The non-numeric "n/a" and the empty value leave the earlier 50 in place.
    AccountMetrics word_kept;
    word_kept.equity = 50;
    // The result is empty when the table holds no number for the account. A numeric tag that maps
    // to no field still yields default AccountMetrics.
    const Case cases[] = {
        {"two figures",
         {item("DU1", "NetLiquidation", "100000.50"), item("DU1", "BuyingPower", "400000"),
          item("DU1", "AccountType", "INDIVIDUAL")},
         two},
        {"another account gives nothing", {item("DU2", "NetLiquidation", "100000.50")}, std::nullopt},
        {"account compared exactly", {item("du1", "NetLiquidation", "1")}, std::nullopt},
        {"every mapped tag",
         {item("DU1", "AvailableFunds", "1"), item("DU1", "UnrealizedPnL", "2"),
          item("DU1", "EquityWithLoanValue", "3"), item("DU1", "InitMarginReq", "4"),
          item("DU1", "MaintMarginReq", "5"), item("DU1", "NetLiquidation", "6"), item("DU1", "TotalCashValue", "7"),
          item("DU1", "BuyingPower", "8"), item("DU1", "RealizedPnL", "9"), item("DU1", "SettledCash", "10"),
          item("DU1", "ExcessLiquidity", "11")},
         all},
        {"unmapped numeric tags still count as figures", {item("DU1", "SettledCash", "10")}, AccountMetrics{}},
        {"the currency read last wins",
         {item("DU1", "UnrealizedPnL", "4", "BASE"), item("DU1", "UnrealizedPnL", "-12.5", "EUR")},
         last_currency},
        {"words and empty texts do not disturb a number",
         {item("DU1", "EquityWithLoanValue", "50"), item("DU1", "EquityWithLoanValue", "n/a"),
          item("DU1", "EquityWithLoanValue", "")},
         word_kept},
        {"only words", {item("DU1", "AccountType", "INDIVIDUAL")}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case starts from a new table, so figures do not carry over between cases.
        SummaryTable table;
        // "DU1" is the account kept; rows for any other account, compared exactly, are dropped.
        for (const auto& i : c.items) add_summary_item(table, "DU1", i);
        EXPECT_EQ(metrics_from_summary(table), c.expected) << c.name;
    }
}

// The P&L update supplies open_pl, day_closed_pl and day_net_pl. The account figures supply only
// the fields checked below; settled_funds and day_open_pl are never carried.
TEST(IbkrPnl, FiguresFromAnUpdateAndTheAccountFigures) {
    AccountMetrics fresh;
    fresh.available_funds = 1;
    fresh.open_pl = 99;  // never used: the update's unrealized P&L decides
    fresh.equity = 3;
    fresh.initial_margin = 4;
    fresh.maintenance_margin = 5;
    fresh.net_liquidation = 6;
    fresh.cash_without_loan = 7;
    fresh.stock_buying_power = 8;
    fresh.settled_funds = 10;
    fresh.day_closed_pl = 11;
    fresh.day_open_pl = 12;

    struct Case {
        const char* name;
        std::optional<double> daily, unrealized, realized;  // what the server version carries
        std::optional<AccountMetrics> figures;
        // The expected figures: open_pl from the update's unrealized P&L, day_closed from its
        // realized P&L, and day_net from its daily P&L.
        std::optional<double> open_pl, day_closed, day_net;
    };
    // With account figures present but no realized P&L in the update, day_closed is 0.0 rather
    // than the figures' 11. A missing unrealized P&L leaves open_pl absent, not 99.
    const Case cases[] = {
        {"version 128", 5.5, std::nullopt, std::nullopt, fresh, std::nullopt, 0.0, 5.5},
        {"version 134", 5.5, -2.0, std::nullopt, fresh, -2.0, 0.0, 5.5},
        {"version 135", 5.5, -2.0, 7.25, fresh, -2.0, 7.25, 5.5},
        {"no account figures", 1.0, 2.0, 3.0, std::nullopt, 2.0, 3.0, 1.0},
    };
    for (const auto& c : cases) {
        tws::PnL pnl;
        pnl.daily_pnl = c.daily;
        pnl.unrealized_pnl = c.unrealized;
        pnl.realized_pnl = c.realized;
        const AccountMetrics m = metrics_from_pnl(c.figures, pnl);
        EXPECT_EQ(m.open_pl, c.open_pl) << c.name;
        EXPECT_EQ(m.day_closed_pl, c.day_closed) << c.name;
        EXPECT_EQ(m.day_net_pl, c.day_net) << c.name;
        EXPECT_FALSE(m.settled_funds) << c.name;
        EXPECT_FALSE(m.day_open_pl) << c.name;
        // field is a pointer to a member of AccountMetrics; the lambda reads that member from the
        // figures, or yields an empty optional when there are none.
        const auto from = [&](auto field) { return c.figures ? (*c.figures).*field : std::optional<double>{}; };
        EXPECT_EQ(m.available_funds, from(&AccountMetrics::available_funds)) << c.name;
        EXPECT_EQ(m.equity, from(&AccountMetrics::equity)) << c.name;
        EXPECT_EQ(m.initial_margin, from(&AccountMetrics::initial_margin)) << c.name;
        EXPECT_EQ(m.maintenance_margin, from(&AccountMetrics::maintenance_margin)) << c.name;
        EXPECT_EQ(m.net_liquidation, from(&AccountMetrics::net_liquidation)) << c.name;
        EXPECT_EQ(m.cash_without_loan, from(&AccountMetrics::cash_without_loan)) << c.name;
        EXPECT_EQ(m.stock_buying_power, from(&AccountMetrics::stock_buying_power)) << c.name;
    }
}

// Security type codes are matched case-sensitively; any other code is shown as Other followed by
// the quoted code, even when empty.
TEST(IbkrLookup, SecurityTypesMatchesAndInstruments) {
    const std::pair<const char*, const char*> types[] = {
        {"STK", "Stock"},         {"OPT", "Option"},      {"FUT", "Future"},         {"IND", "Index"},
        {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},  {"BAG", "Spread"},         {"WAR", "Warrant"},
        {"BOND", "Bond"},         {"CMDTY", "Commodity"}, {"NEWS", "News"},          {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"},     {"CFD", "CFD"},         {"XYZ", "Other(\"XYZ\")"}, {"stk", "Other(\"stk\")"},
        {"", "Other(\"\")"},
    };
    for (const auto& [code, name] : types) EXPECT_EQ(security_type_name(code), name) << code;

    tws::ContractDescription d;
    d.contract.con_id = 265598;
    d.contract.symbol = "AAPL";
    d.contract.sec_type = "STK";
    d.contract.primary_exchange = "NASDAQ";
    SymbolMatch m = symbol_match_from(d);
    // The exchange is SMART even though the contract's primary exchange is NASDAQ, and the
    // description stays absent until the contract has one.
    EXPECT_EQ(m, (SymbolMatch{"265598", "AAPL", std::nullopt, "Stock", "Exchange(\"SMART\")", std::nullopt}));
    d.contract.description = "APPLE INC";
    EXPECT_EQ(symbol_match_from(d).description, "APPLE INC");

    tws::ContractDetails det;
    det.contract.con_id = 265598;
    det.contract.symbol = "AAPL";
    det.contract.sec_type = "STK";
    det.contract.currency = "USD";
    det.contract.multiplier = "";
    det.long_name = "APPLE INC";
    det.min_tick = 0.01;
    det.trading_hours_segments = {"20240102:0400-20240102:2000", "20240103:CLOSED"};
    // The description comes from long_name, an empty multiplier stays absent, and the trading-hour
    // segments are joined with "; ".
    Instrument in = instrument_from_details(det);
    Instrument expected;
    expected.id = "265598";
    expected.symbol = "AAPL";
    expected.description = "APPLE INC";
    expected.type = "Stock";
    expected.currency = "USD";
    expected.price_increment = 0.01;
    expected.trading_hours = "20240102:0400-20240102:2000; 20240103:CLOSED";
    EXPECT_EQ(in, expected);

    // A zero min tick gives no price increment, and no segments give no trading hours.
    det.min_tick = 0;
    det.contract.multiplier = "100";
    det.contract.description = "Own description";
    det.trading_hours_segments.clear();
    in = instrument_from_details(det);
    EXPECT_FALSE(in.price_increment);
    EXPECT_EQ(in.multiplier, 100.0);
    // The contract's own description takes precedence over long_name.
    EXPECT_EQ(in.description, "Own description");
    EXPECT_FALSE(in.trading_hours);
    // A multiplier that does not parse as a number is absent rather than zero.
    det.contract.multiplier = "x";
    EXPECT_FALSE(instrument_from_details(det).multiplier);
}

}  // namespace
