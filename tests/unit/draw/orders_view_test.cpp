// The rows of the orders table: order keys, newest first with the order
// first seen later going first among equal times, the merge into orders_seen
// with its rule against updates that go backwards, the FIFO closing P&L and
// the cell texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "draw_fixture.hpp"
#include "ibkr/mapping.hpp"
#include "orders_view.hpp"
#include "screen_text.hpp"

namespace vossmark::tui {
namespace {

using testing::make_order;
using testing::OrderFields;

TEST(OrderKey, ChainIdWinsEvenWhenEmpty) {
    struct Case {
        std::optional<std::string> chain, id, expected;
    };
    const Case cases[] = {
        {"C1", "O1", "C1"},
        {std::nullopt, "O1", "O1"},
        {"", "O1", std::nullopt},  // an empty chain id is not replaced by the order id
        {std::nullopt, "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Order o = make_order({.chain_id = c.chain, .order_id = c.id});
        EXPECT_EQ(order_key(o), c.expected) << c.chain.value_or("<none>") << "/" << c.id.value_or("<none>");
    }
}

TEST(FinalStatus, ExactTexts) {
    for (const char* s : {"FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED"})
        EXPECT_TRUE(is_final_status(std::string_view(s))) << s;
    for (const char* s : {"filled", "WORKING", "PARTIALLY_FILLED", "", "FILLED "})
        EXPECT_FALSE(is_final_status(std::string_view(s))) << s;
    EXPECT_FALSE(is_final_status(std::optional<std::string>{}));
}

TEST(SortedOrders, NewestFirstUntimedLast) {
    App app;
    testing::add_seen(app, make_order({.order_id = "b", .time = "2024-06-03T10:00:00Z"}));
    testing::add_seen(app, make_order({.order_id = "z"}));  // no time text
    testing::add_seen(app, make_order({.order_id = "a", .time = "2024-06-03T10:00:00Z"}));
    testing::add_seen(app, make_order({.order_id = "c", .time = "2024-06-03T11:00:00Z"}));
    testing::add_seen(app, make_order({.order_id = "d"}));
    Order issue_only = make_order({.order_id = "e"});
    issue_only.issue_time = "2024-06-03T10:30:00Z";
    testing::add_seen(app, issue_only);
    // A transaction time wins over the issue time.
    Order both = make_order({.order_id = "f", .time = "2024-06-03T09:00:00Z"});
    both.issue_time = "2024-06-03T23:00:00Z";
    testing::add_seen(app, both);
    // A prefix sorts before the longer text.
    testing::add_seen(app, make_order({.order_id = "g", .time = "2024-06-03"}));

    std::vector<std::string> keys;
    for (const Order& o : sorted_orders(app.session.view.orders_seen)) keys.push_back(*o.order_id);
    EXPECT_EQ(keys, (std::vector<std::string>{"c", "e", "a", "b", "f", "g", "d", "z"}));

    // The pointer view used by the drawing gives the same list.
    std::vector<std::string> ref_keys;
    for (const Order* o : sorted_order_refs(app.session.view.orders_seen)) ref_keys.push_back(*o->order_id);
    EXPECT_EQ(ref_keys, keys);
}

// Among orders of equal (or no) time text the one first seen later goes
// first, whatever their keys say as text (IBKR orders carry no time); an
// update keeps the place of the order it replaces.
TEST(SortedOrders, AmongEqualTimesTheOrderFirstSeenLaterGoesFirst) {
    App app;
    for (const char* id : {"50", "100", "2000000"}) {
        app.session.broker_state.orders = {make_order({.order_id = id, .status = "WORKING"})};
        merge_state_orders(app.session);
    }
    const auto keys = [&] {
        std::vector<std::string> out;
        for (const Order* o : sorted_order_refs(app.session.view.orders_seen)) out.push_back(*o->order_id);
        return out;
    };
    EXPECT_EQ(keys(), (std::vector<std::string>{"2000000", "100", "50"}));

    // 50 filled: replaced in place, still the oldest.
    app.session.broker_state.orders = {make_order({.order_id = "50", .status = "FILLED"})};
    merge_state_orders(app.session);
    EXPECT_EQ(keys(), (std::vector<std::string>{"2000000", "100", "50"}));
    EXPECT_EQ(app.session.view.orders_seen.at("50").status, "FILLED");

    // One list: its later entries were seen later. A timed order still sorts
    // by its time, above the untimed ones.
    app.session.broker_state.orders = {make_order({.order_id = "7"}), make_order({.order_id = "8"}),
                                       make_order({.order_id = "1", .time = "2024-06-03T10:00:00Z"})};
    merge_state_orders(app.session);
    EXPECT_EQ(keys(), (std::vector<std::string>{"1", "8", "7", "2000000", "100", "50"}));

    // After the rows are forgotten (another account, a new connection) an
    // order seen again counts as new.
    app.session.view = AccountView{};
    for (const char* id : {"2000000", "50"}) {
        app.session.broker_state.orders = {make_order({.order_id = id})};
        merge_state_orders(app.session);
    }
    EXPECT_EQ(keys(), (std::vector<std::string>{"50", "2000000"}));
}

TEST(SortedOrders, Comparators) {
    Order early = make_order({.order_id = "1", .time = "2024-06-03T10:00:00Z"});
    Order late = make_order({.order_id = "2", .time = "2024-06-03T11:00:00Z"});
    Order none = make_order({.order_id = "3"});
    EXPECT_TRUE(cmp_orders_newest_first(late, early));
    EXPECT_FALSE(cmp_orders_newest_first(early, late));
    EXPECT_FALSE(cmp_orders_newest_first(early, early));
    EXPECT_TRUE(cmp_orders_newest_first(early, none));
    EXPECT_TRUE(cmp_orders_oldest_first(none, early));
    EXPECT_TRUE(cmp_orders_oldest_first(early, late));
    EXPECT_FALSE(cmp_orders_oldest_first(late, late));
}

TEST(RebuildOrderRows, MergesReplacesAndNeverRemoves) {
    App app;
    app.session.broker_state.orders = {
        make_order({.chain_id = "C1", .order_id = "O1", .status = "WORKING"}),
        make_order({.chain_id = "", .order_id = "O2", .status = "WORKING"}),  // no key: skipped
        make_order({.order_id = "O3", .status = "WORKING"}),
    };
    merge_state_orders(app.session);
    ASSERT_EQ(app.session.view.orders_seen.size(), 2u);
    EXPECT_TRUE(app.session.view.orders_seen.count("C1"));
    EXPECT_TRUE(app.session.view.orders_seen.count("O3"));

    // A later list holding only an update of C1: C1 replaced, O3 kept.
    app.session.broker_state.orders = {make_order({.chain_id = "C1", .order_id = "O9", .status = "FILLED"})};
    merge_state_orders(app.session);
    ASSERT_EQ(app.session.view.orders_seen.size(), 2u);
    EXPECT_EQ(app.session.view.orders_seen.at("C1").status, "FILLED");
    EXPECT_EQ(app.session.view.orders_seen.at("C1").order_id, "O9");
    EXPECT_EQ(app.session.view.orders_seen.at("O3").status, "WORKING");
}

// An update never takes an order backwards: a lower version than the one
// held, or (where versions are missing) a working status after a final one.
// A status the broker marks not final (finalStatus false: IBKR's Inactive,
// shown REJECTED) is not final.
TEST(BackwardUpdate, KeptOrReplaced) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> held_version;
        std::optional<std::string> held_status;
        std::optional<std::int64_t> in_version;
        std::optional<std::string> in_status;
        bool kept;
        std::optional<bool> held_final = std::nullopt;
        std::optional<bool> in_final = std::nullopt;
    };
    const Case cases[] = {
        {"older version", 2, "FILLED", 1, "WORKING", true},
        {"older version, even when working", 3, "WORKING", 2, "WORKING", true},
        {"newer version", 1, "WORKING", 2, "FILLED", false},
        {"newer version reopens a final order", 2, "FILLED", 3, "WORKING", false},
        {"same version (a reason added)", 2, "REJECTED", 2, "REJECTED", false},
        {"no versions: working after filled", std::nullopt, "FILLED", std::nullopt, "WORKING", true},
        {"no versions: pending after cancelled", std::nullopt, "CANCELLED", std::nullopt, "PENDING", true},
        {"no versions: no status after rejected", std::nullopt, "REJECTED", std::nullopt, std::nullopt, true},
        {"one version missing: working after filled", 2, "FILLED", std::nullopt, "WORKING", true},
        {"no versions: filled after working", std::nullopt, "WORKING", std::nullopt, "FILLED", false},
        {"no versions: cancelled after filled", std::nullopt, "FILLED", std::nullopt, "CANCELLED", false},
        {"no versions: working after working", std::nullopt, "PENDING", std::nullopt, "WORKING", false},
        {"no versions: working after a rejection not final", std::nullopt, "REJECTED", std::nullopt, "WORKING", false,
         false},
        {"no versions: filled after a rejection not final", std::nullopt, "REJECTED", std::nullopt, "FILLED", false,
         false, true},
        {"no versions: a rejection not final after filled", std::nullopt, "FILLED", std::nullopt, "REJECTED", true,
         true, false},
        {"no versions: a rejection not final after a final one", std::nullopt, "REJECTED", std::nullopt, "REJECTED",
         true, true, false},
        {"no versions: working after a final rejection", std::nullopt, "REJECTED", std::nullopt, "WORKING", true, true,
         false},
        {"no versions: marked final, the status decides", std::nullopt, "WORKING", std::nullopt, "PENDING", false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Order held = make_order({.order_id = "501", .status = c.held_status});
        held.version = c.held_version;
        held.final_status = c.held_final;
        Order incoming = make_order({.order_id = "501", .status = c.in_status});
        incoming.version = c.in_version;
        incoming.final_status = c.in_final;
        EXPECT_EQ(backward_update(held, incoming).has_value(), c.kept);
    }
    Order held = make_order({.order_id = "501", .status = "FILLED"});
    held.version = 2;
    Order incoming = make_order({.order_id = "501", .status = "WORKING"});
    incoming.version = 1;
    EXPECT_EQ(backward_update(held, incoming), "version 1 is older than the held version 2");
    held.version.reset();
    EXPECT_EQ(backward_update(held, incoming), "status WORKING after the final status FILLED");
}

// The statuses TWS sends one order in turn, as the order stream shows them
// (IBKR orders carry no version): the row ends at what TWS did last, except
// that an order that is over is not taken back to working. Inactive (shown
// REJECTED) is not over.
TEST(BackwardUpdate, TwsStatusSequences) {
    struct Case {
        std::vector<const char*> statuses;
        const char* shown;
    };
    const Case cases[] = {
        {{"Inactive", "PreSubmitted"}, "PENDING"},
        {{"Inactive", "Submitted"}, "WORKING"},
        {{"Inactive", "Inactive"}, "REJECTED"},
        {{"Inactive", "PendingCancel", "Cancelled"}, "CANCELLED"},
        {{"PendingSubmit", "ApiPending", "Submitted", "Filled", "Submitted"}, "FILLED"},
        {{"Submitted", "PendingCancel", "Submitted"}, "WORKING"},  // the cancel did not take
        {{"Cancelled", "Submitted"}, "CANCELLED"},
        {{"ApiCancelled", "Cancelled", "Cancelled"}, "CANCELLED"},
        {{"Filled", "Inactive"}, "FILLED"},
        {{"Cancelled", "Filled"}, "FILLED"},  // a fill that came before the cancel took
        {{"Filled", "Cancelled"}, "FILLED"},  // a replay, a proxy: TWS never cancels a filled order
        // ApiCancelled: a cancel asked for and not confirmed; TWS may still work and fill the order
        {{"ApiCancelled", "PreSubmitted"}, "PENDING"},
        {{"ApiCancelled", "Submitted"}, "WORKING"},
        {{"ApiCancelled", "PreSubmitted", "Filled"}, "FILLED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.statuses));
        ibkr::tws::OpenOrder open;
        open.order_id = 7;
        open.contract.symbol = "AAPL";
        OrdersSeen seen;
        for (const char* text : c.statuses) {
            ibkr::tws::OrderStatus status;
            status.order_id = 7;
            status.status = text;
            merge_order_rows(seen, {ibkr::order_from_ibkr(open, &status)});
        }
        ASSERT_EQ(seen.count("7"), 1u);
        EXPECT_EQ(seen.at("7").status, c.shown);
    }
}

// A fill is never taken back: once the row has fills, a later status that
// reports fewer (a replay, a proxy, a reconnect, an open-orders answer read
// without its status) keeps the filled and remaining quantities and the
// average price, and a FILLED row stays FILLED. A real TWS's Cancelled of a
// partly filled order carries its fill, and a higher count is taken.
TEST(OrderRows, AFillIsNeverTakenBack) {
    struct Step {
        const char* status;  // none: the open order without a status
        double filled = 0;
        double average = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* shown;
        std::optional<double> filled, remaining, average;
    };
    const Case cases[] = {
        {"filled, then cancelled with nothing filled", {{"Filled", 3, 10}, {"Cancelled"}}, "FILLED", 3, 0, 10},
        {"filled, then the open order alone", {{"Filled", 3, 10}, {nullptr}}, "FILLED", 3, 0, 10},
        {"partly filled, then cancelled with the fill",
         {{"Submitted", 1, 10}, {"Cancelled", 1, 10}},
         "CANCELLED",
         1,
         2,
         10},
        {"partly filled, then cancelled with nothing filled",
         {{"Submitted", 1, 10}, {"Cancelled"}},
         "CANCELLED",
         1,
         2,
         10},
        {"two filled, then one", {{"Submitted", 2, 10}, {"Submitted", 1, 9}}, "WORKING", 2, 1, 10},
        {"one filled, then two", {{"Submitted", 1, 9}, {"Submitted", 2, 10}}, "WORKING", 2, 1, 10},
        {"cancelled with one filled, then filled", {{"Cancelled", 1, 10}, {"Filled", 3, 10.5}}, "FILLED", 3, 0, 10.5},
        {"api-cancelled, pending, filled", {{"ApiCancelled"}, {"PreSubmitted"}, {"Filled", 3, 10}}, "FILLED", 3, 0, 10},
        {"nothing filled, then cancelled", {{"Submitted"}, {"Cancelled"}}, "CANCELLED", 0, 3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ibkr::tws::OpenOrder open;
        open.order_id = 7;
        open.contract.symbol = "AAPL";
        open.order.total_quantity = 3;
        open.order_state.status = "Submitted";
        OrdersSeen seen;
        for (const Step& step : c.steps) {
            if (!step.status) {
                merge_order_rows(seen, {ibkr::order_from_ibkr(open, nullptr)});
                continue;
            }
            ibkr::tws::OrderStatus status;
            status.order_id = 7;
            status.status = step.status;
            status.filled = step.filled;
            status.remaining = 3 - step.filled;
            status.avg_fill_price = step.average;
            merge_order_rows(seen, {ibkr::order_from_ibkr(open, &status)});
        }
        ASSERT_EQ(seen.count("7"), 1u);
        const Order& row = seen.at("7");
        EXPECT_EQ(row.status, c.shown);
        EXPECT_EQ(row.filled_quantity, c.filled);
        EXPECT_EQ(row.remaining_quantity, c.remaining);
        EXPECT_EQ(row.average_price, c.average);
    }
}

// Opening fills 5 @ 100 then 10 @ 102; closings are matched first in, first out.
std::vector<Order> fifo_orders() {
    return {
        make_order({.order_id = "open1",
                    .instrument = "AAPL",
                    .side = "BUY",
                    .status = "FILLED",
                    .time = "2024-06-03T10:00:00Z",
                    .average_price = 100,
                    .filled = 5,
                    .effect = "OPENING"}),
        make_order({.order_id = "open2",
                    .instrument = "AAPL",
                    .side = "BUY",
                    .status = "FILLED",
                    .time = "2024-06-03T10:01:00Z",
                    .average_price = 102,
                    .filled = 10,
                    .effect = "OPENING"}),
        make_order({.order_id = "close1",
                    .instrument = "AAPL",
                    .side = "SELL",
                    .status = "FILLED",
                    .time = "2024-06-03T10:02:00Z",
                    .average_price = 105,
                    .filled = 10,
                    .effect = "CLOSING"}),
        // Takes the 5 @ 102 left over, then finds the queue empty.
        make_order({.order_id = "close2",
                    .instrument = "AAPL",
                    .side = "SELL",
                    .status = "FILLED",
                    .time = "2024-06-03T10:03:00Z",
                    .average_price = 101,
                    .filled = -8,
                    .effect = "CLOSING"}),
        // Instrument's lots used up completely: +0.
        make_order({.order_id = "close3",
                    .instrument = "AAPL",
                    .side = "SELL",
                    .status = "FILLED",
                    .time = "2024-06-03T10:04:00Z",
                    .average_price = 101,
                    .filled = 3,
                    .effect = "CLOSING"}),
        // Short side: a closing BUY of 5 @ 104 against a lot at 100.
        make_order({.order_id = "sopen",
                    .instrument = "MSFT",
                    .side = "SELL",
                    .status = "FILLED",
                    .time = "2024-06-03T09:00:00Z",
                    .average_price = 100,
                    .filled = 5,
                    .effect = "OPENING"}),
        make_order({.order_id = "sclose",
                    .instrument = "MSFT",
                    .side = "BUY",
                    .status = "FILLED",
                    .time = "2024-06-03T11:00:00Z",
                    .average_price = 104,
                    .filled = 5,
                    .effect = "CLOSING"}),
        // No opening lot for this instrument ever: no entry.
        make_order({.order_id = "orphan",
                    .instrument = "TSLA",
                    .side = "SELL",
                    .status = "FILLED",
                    .time = "2024-06-03T10:05:00Z",
                    .average_price = 200,
                    .filled = 1,
                    .effect = "CLOSING"}),
        // Not final, no fill, no average price: never matched and consume nothing.
        make_order({.order_id = "working",
                    .instrument = "MSFT",
                    .side = "BUY",
                    .status = "WORKING",
                    .time = "2024-06-03T08:00:00Z",
                    .average_price = 90,
                    .filled = 5,
                    .effect = "CLOSING"}),
        make_order({.order_id = "unfilled",
                    .instrument = "MSFT",
                    .side = "BUY",
                    .status = "CANCELLED",
                    .time = "2024-06-03T08:01:00Z",
                    .average_price = 90,
                    .filled = 0,
                    .effect = "CLOSING"}),
        // Opening orders that do not give a lot.
        make_order({.order_id = "nan",
                    .instrument = "TSLA",
                    .side = "BUY",
                    .status = "FILLED",
                    .time = "2024-06-03T08:02:00Z",
                    .average_price = 90,
                    .filled = std::numeric_limits<double>::quiet_NaN(),
                    .effect = "OPENING"}),
        make_order({.order_id = "openworking",
                    .instrument = "TSLA",
                    .side = "BUY",
                    .status = "WORKING",
                    .time = "2024-06-03T08:03:00Z",
                    .average_price = 90,
                    .filled = 3,
                    .effect = "OPENING"}),
    };
}

TEST(ClosingPnl, FifoLotsAcrossClosingOrders) {
    App app;
    for (const Order& o : fifo_orders()) testing::add_seen(app, o);
    const ClosingPnl pnl = closing_pnl(sorted_orders(app.session.view.orders_seen));

    ASSERT_TRUE(pnl.count("close1"));
    EXPECT_DOUBLE_EQ(pnl.at("close1"), 40.0);  // (105-100)*5 + (105-102)*5
    ASSERT_TRUE(pnl.count("close2"));
    EXPECT_DOUBLE_EQ(pnl.at("close2"), -5.0);  // (101-102)*5, 3 unmatched
    ASSERT_TRUE(pnl.count("close3"));
    EXPECT_DOUBLE_EQ(pnl.at("close3"), 0.0);
    ASSERT_TRUE(pnl.count("sclose"));
    EXPECT_DOUBLE_EQ(pnl.at("sclose"), -20.0);  // (100-104)*5
    for (const char* key : {"orphan", "working", "unfilled", "open1", "open2", "sopen", "nan", "openworking"})
        EXPECT_FALSE(pnl.count(key)) << key;
    EXPECT_EQ(pnl.size(), 4u);
}

TEST(ClosingPnl, ClosingMatchesLaterOpeningFill) {
    // All lots are collected before matching: a closing order older than the
    // opening fill is still matched against it.
    std::vector<Order> newest_first = {
        make_order({.order_id = "open",
                    .instrument = "X",
                    .status = "FILLED",
                    .time = "2024-06-03T12:00:00Z",
                    .average_price = 10,
                    .filled = 2,
                    .effect = "OPENING"}),
        make_order({.order_id = "close",
                    .instrument = "X",
                    .side = "SELL",
                    .status = "FILLED",
                    .time = "2024-06-03T11:00:00Z",
                    .average_price = 12,
                    .filled = 2,
                    .effect = "CLOSING"}),
    };
    const ClosingPnl pnl = closing_pnl(newest_first);
    ASSERT_TRUE(pnl.count("close"));
    EXPECT_DOUBLE_EQ(pnl.at("close"), 4.0);
}

TEST(ClosingPnl, EqualTimesMatchInTheTableTieOrder) {
    // Two closings at the same time share one lot of 5: the one first in the
    // table's tie order (k1, seen later) takes it.
    App app;
    testing::add_seen(app, make_order({.order_id = "k0",
                                       .instrument = "X",
                                       .status = "FILLED",
                                       .time = "2024-06-03T09:00:00Z",
                                       .average_price = 10,
                                       .filled = 5,
                                       .effect = "OPENING"}));
    for (const char* key : {"k2", "k1"})
        testing::add_seen(app, make_order({.order_id = key,
                                           .instrument = "X",
                                           .side = "SELL",
                                           .status = "FILLED",
                                           .time = "2024-06-03T10:00:00Z",
                                           .average_price = 11,
                                           .filled = 5,
                                           .effect = "CLOSING"}));
    const ClosingPnl pnl = closing_pnl(sorted_orders(app.session.view.orders_seen));
    EXPECT_DOUBLE_EQ(pnl.at("k1"), 5.0);
    EXPECT_DOUBLE_EQ(pnl.at("k2"), 0.0);
}

TEST(ClosingPnl, InputOrderOfEqualTimesDecides) {
    // Any list is sorted stably oldest first, so among equal times the given
    // order decides, whether or not the list came newest first.
    auto open = make_order({.order_id = "k0",
                            .instrument = "X",
                            .status = "FILLED",
                            .time = "2024-06-03T09:00:00Z",
                            .average_price = 10,
                            .filled = 5,
                            .effect = "OPENING"});
    auto close_a = make_order({.order_id = "k2",
                               .instrument = "X",
                               .side = "SELL",
                               .status = "FILLED",
                               .time = "2024-06-03T10:00:00Z",
                               .average_price = 11,
                               .filled = 5,
                               .effect = "CLOSING"});
    auto close_b = close_a;
    close_b.order_id = "k1";

    const ClosingPnl newest_first = closing_pnl(std::vector<Order>{close_a, close_b, open});
    EXPECT_DOUBLE_EQ(newest_first.at("k2"), 5.0);
    EXPECT_DOUBLE_EQ(newest_first.at("k1"), 0.0);
    const ClosingPnl unsorted = closing_pnl(std::vector<Order>{open, close_b, close_a});
    EXPECT_DOUBLE_EQ(unsorted.at("k1"), 5.0);
    EXPECT_DOUBLE_EQ(unsorted.at("k2"), 0.0);

    // The FIFO case in scrambled order gives the same figures as newest first.
    std::vector<Order> scrambled = fifo_orders();
    std::vector<Order> sorted = scrambled;
    std::stable_sort(sorted.begin(), sorted.end(), cmp_orders_newest_first);
    EXPECT_EQ(closing_pnl(scrambled), closing_pnl(sorted));
}

TEST(CellTexts, PnlAndValueCells) {
    struct Case {
        std::optional<double> value;
        const char* text;
        ui::Color color;
    };
    const Case cases[] = {
        {std::nullopt, "--", ui::Color::DarkGray},
        {0.0, "0.00", ui::Color::Green},
        {1234.567, "1234.567", ui::Color::Green},
        {-0.004, "-0.004", ui::Color::Red},  // as held, not rounded to cents
        {-20.0, "-20.00", ui::Color::Red},
        {std::numeric_limits<double>::quiet_NaN(), "--", ui::Color::DarkGray},
        {1.7976931348623157e308, "--", ui::Color::DarkGray},  // TWS's unset number
    };
    for (const Case& c : cases) {
        PnlCell cell = pnl_cell(c.value);
        EXPECT_EQ(cell.text, c.text);
        EXPECT_EQ(cell.color, c.color) << c.text;
        EXPECT_EQ(value_cell(c.value), c.text);
    }
    EXPECT_EQ(decimal_text(2.26, 1), "2.26");
    EXPECT_EQ(decimal_text(-3.0, 1), "-3.0");
    EXPECT_EQ(decimal_text(std::numeric_limits<double>::infinity(), 2), "--");
}

}  // namespace
}  // namespace vossmark::tui
