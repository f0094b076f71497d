// The broker-state cache: per-event rules, held-back lists, and the "[state]"
// diagnostic lines with their quoting.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/diag.hpp"
#include "model/state.hpp"
#include "support/diag_capture.hpp"

namespace vossmark {
namespace {

// Exercises BrokerState::apply with each kind of broker event and checks the cache fields it
// leaves behind and the exact diagnostic lines it returns. The builders below make minimal records
// with only the fields a test needs, and order_ids flattens an order list so it can be compared as
// strings. Each test starts from the fixture's fresh BrokerState::make(), and many first move it
// to a state where A is current by applying an ACCOUNTS event. Lines reach the capture only
// through apply_and_write, which passes debug_enabled() to apply and hands the returned lines to
// diag_lines. Tests clear the capture after setup so only the lines of the step under test are
// compared.
Account account(const std::string& id, std::optional<bool> paper = true) {
    Account a;
    a.id = id;
    a.paper_money = paper;
    return a;
}

Order order(const std::string& id) {
    Order o;
    o.order_id = id;
    return o;
}

// Gives the position a key only when an instrument id is passed, so position(std::nullopt) has no
// position_key at all; the key's second part is always left empty.
Position position(std::optional<std::string> instrument_id, std::optional<std::string> symbol = std::nullopt) {
    Position p;
    if (instrument_id) p.position_key = PositionKey{instrument_id, std::nullopt};
    p.symbol = std::move(symbol);
    return p;
}

// Both parts are optional so tests can build instruments that lack an id, a symbol, or both.
Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol) {
    Instrument i;
    i.id = std::move(id);
    i.symbol = std::move(symbol);
    return i;
}

// Every other figure keeps its default, which the lines print as None.
AccountMetrics metrics_with_equity(double equity) {
    AccountMetrics m;
    m.equity = equity;
    return m;
}

std::vector<std::string> order_ids(const std::vector<Order>& orders) {
    std::vector<std::string> ids;
    for (const auto& o : orders) ids.push_back(o.order_id.value_or("<none>"));
    return ids;
}

using Ids = std::vector<std::string>;

// Applies the event as the back ends and the screen loop do: the lines it
// returns while debugging is on go to the diagnostics writer.
void apply_and_write(BrokerState& s, BrokerEvent event) { diag_lines(s.apply(std::move(event), debug_enabled())); }

// Captures diagnostic lines with diagnostics forced on.
class StateTest : public ::testing::Test {
protected:
    // Constructed with true so debug_enabled() is on. Tests that need the writer silent call
    // diag_force_debug(false) themselves.
    vossmark_test::DiagCapture lines{true};

    // A state whose current account is A among A and B.
    static BrokerState with_current_a() {
        BrokerState s = BrokerState::make();
        // A is the current account among A and B. The event's own lines also reach the capture,
        // which is why callers clear it afterwards.
        apply_and_write(s, AccountsEvent{{account("A"), account("B")}, account("A")});
        return s;
    }

    // gtest builds a new fixture for each test, so every test begins with this untouched state.
    BrokerState state = BrokerState::make();
};

TEST_F(StateTest, NewStateHasInitialValues) {
    EXPECT_EQ(state.status, "Disconnected");
    EXPECT_FALSE(state.metrics);
    EXPECT_FALSE(state.current_account);
    EXPECT_TRUE(state.orders.empty());
    EXPECT_FALSE(state.current_account_id());
    // While no account is current, any id counts as the current account.
    EXPECT_TRUE(state.is_current_account("anything"));
}

// Lists that arrive before any account is current are held under their account id. A second list
// for the same id replaces the first, so A ends up holding orders 2 and 3, not 1.
TEST_F(StateTest, HeldListsAreAppliedForTheNewCurrentAccount) {
    apply_and_write(state, InstrumentsEvent{{instrument("4711", "AAPL")}});
    apply_and_write(state, OrdersEvent{"A", {order("1")}});
    apply_and_write(state, OrdersEvent{"A", {order("2"), order("3")}});  // replaces the held list
    apply_and_write(state, OrdersEvent{"B", {order("9")}});
    apply_and_write(state, PositionsEvent{"A", {position("4711")}});
    // Nothing has reached the current lists yet, even though instrument 4711 is already known.
    EXPECT_TRUE(state.orders.empty());
    // A held list is not filled before it is applied.
    ASSERT_EQ(state.pending_positions.at("A").size(), 1u);
    EXPECT_FALSE(state.pending_positions.at("A")[0].symbol);

    lines.clear();
    // Making A current moves A's held lists into the current lists and drops B's held orders.
    apply_and_write(state, AccountsEvent{{account("A"), account("B")}, account("A")});
    EXPECT_EQ(order_ids(state.orders), (Ids{"2", "3"}));
    ASSERT_EQ(state.positions.size(), 1u);
    // Filled from instrument 4711 only now, when the held list is applied.
    EXPECT_EQ(state.positions[0].symbol, "AAPL");
    EXPECT_TRUE(state.pending_orders.empty());
    EXPECT_TRUE(state.pending_positions.empty());
    // The order of the lines is fixed: the ACCOUNTS summary, the account-change line with
    // metrics_cached=false because A has no recorded figures, then positions before orders, even
    // though the orders arrived first.
    EXPECT_EQ(lines, (Ids{
                         "[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=2",
                         "[state] Account changed \u2014 metrics_cached=false",
                         "[state] Applying 1 buffered positions for account A",
                         "[state] Applying 2 buffered orders for account A",
                     }));
}

// The cache writes nothing itself: its lines come back to the caller, and
// only when asked for.
TEST_F(StateTest, LinesAreReturnedToTheCallerNotWritten) {
    // Calling apply directly with true returns the lines, but nothing passes them to diag_lines,
    // so the capture stays empty.
    const Ids returned = state.apply(AccountsEvent{{account("A")}, account("A")}, true);
    EXPECT_EQ(returned, (Ids{"[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=1",
                             "[state] Account changed \u2014 metrics_cached=false"}));
    // With false, apply returns no lines, even for a switch event that logs two lines when asked.
    EXPECT_TRUE(state.apply(AccountSwitchedEvent{"A"}, false).empty());
    EXPECT_TRUE(lines.empty());
}

TEST_F(StateTest, HeldListsOfOtherAccountsAreDiscarded) {
    apply_and_write(state, OrdersEvent{"A", {order("1")}});
    // A's orders were held, but B becomes current, so they never reach the current list and the
    // held map ends empty.
    apply_and_write(state, AccountsEvent{{account("A"), account("B")}, account("B")});
    EXPECT_TRUE(state.orders.empty());
    EXPECT_TRUE(state.pending_orders.empty());
    // Held lists are dropped also when the event names no current account.
    BrokerState s = BrokerState::make();
    apply_and_write(s, PositionsEvent{"A", {position("1")}});
    apply_and_write(s, AccountsEvent{{account("A")}, std::nullopt});
    EXPECT_TRUE(s.pending_positions.empty());
    EXPECT_TRUE(s.positions.empty());
}

// Which ORDERS / POSITIONS events reach the current lists, are held, or are dropped.
TEST_F(StateTest, ListRoutingByAccount) {
    // a_current picks the starting state, event_account is the id the ORDERS and POSITIONS events
    // carry, and applied/held give the expected outcome for both lists.
    struct Case {
        bool a_current;
        std::string event_account;
        bool applied;
        bool held;
    };
    const Case cases[] = {
        {false, "", true, false},                              // no account current, no id: applied at once
        {false, "A", false, true},                             // held for A
        {true, "", true, false},                               // empty id: the current account
        {true, "A", true, false},  {true, "B", false, false},  // another account: dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event_account + (c.a_current ? " with A current" : " without current"));
        BrokerState s = c.a_current ? with_current_a() : BrokerState::make();
        // The "old" entries let a kept list be told apart from a replaced one.
        s.orders = {order("old")};
        s.positions = {position("old", "OLD")};
        apply_and_write(s, OrdersEvent{c.event_account, {order("new")}});
        apply_and_write(s, PositionsEvent{c.event_account, {position("x", "NEW")}});
        EXPECT_EQ(order_ids(s.orders), c.applied ? Ids{"new"} : Ids{"old"});
        ASSERT_EQ(s.positions.size(), 1u);
        EXPECT_EQ(s.positions[0].symbol, c.applied ? "NEW" : "OLD");
        // Counted under the event's own id, including "", so the check also shows that nothing is
        // ever held under the empty id.
        EXPECT_EQ(s.pending_orders.count(c.event_account), c.held ? 1u : 0u);
        EXPECT_EQ(s.pending_positions.count(c.event_account), c.held ? 1u : 0u);
    }
}

TEST_F(StateTest, OrdersEventReplacesTheWholeList) {
    state = with_current_a();
    apply_and_write(state, OrdersEvent{"A", {order("1"), order("2")}});
    // An empty id targets the current account, so "3" replaces the list ["1", "2"] rather than
    // being appended to it.
    apply_and_write(state, OrdersEvent{"", {order("3")}});
    EXPECT_EQ(order_ids(state.orders), (Ids{"3"}));
}

// An ACCOUNTS event that names the already current id replaces the account record and the accounts
// list. It keeps the orders, positions and figures, and writes only the summary line.
TEST_F(StateTest, AccountsRepeatingTheCurrentIdKeepsListsAndFigures) {
    state = with_current_a();
    apply_and_write(state, AccountMetricsEvent{metrics_with_equity(5.0), "A"});
    apply_and_write(state, OrdersEvent{"A", {order("1")}});
    apply_and_write(state, PositionsEvent{"A", {position("1", "X")}});
    state.pending_orders["C"] = {order("held")};  // held lists are emptied whatever happens
    state.pending_positions["C"] = {position("held")};

    // Differs from the stored A in paper_money and currency, so the equality check below shows
    // that the record was replaced.
    Account replaced = account("A", false);
    replaced.currency = "USD";
    lines.clear();
    apply_and_write(state, AccountsEvent{{account("A")}, replaced});
    EXPECT_EQ(state.current_account, replaced);
    EXPECT_EQ(state.accounts.size(), 1u);
    EXPECT_EQ(order_ids(state.orders), (Ids{"1"}));
    EXPECT_EQ(state.positions.size(), 1u);
    ASSERT_TRUE(state.metrics);
    EXPECT_EQ(state.metrics->equity, 5.0);
    EXPECT_TRUE(state.pending_orders.empty());
    EXPECT_TRUE(state.pending_positions.empty());
    // No "Account changed" line follows, because the id did not change.
    EXPECT_EQ(lines, (Ids{"[state] ACCOUNTS: old_current=Some(\"A\") new_current=Some(\"A\") available=1"}));
}

TEST_F(StateTest, AccountsWithoutCurrentClearsTheAccount) {
    state = with_current_a();
    apply_and_write(state, AccountMetricsEvent{metrics_with_equity(5.0), "A"});
    apply_and_write(state, OrdersEvent{"A", {order("1")}});
    // Naming no current account clears the account, its figures and its orders together.
    apply_and_write(state, AccountsEvent{{account("A")}, std::nullopt});
    EXPECT_FALSE(state.current_account);
    EXPECT_FALSE(state.metrics);
    EXPECT_TRUE(state.orders.empty());
}

TEST_F(StateTest, AccountChangeTakesRecordedFigures) {
    state = with_current_a();
    apply_and_write(state, AccountMetricsEvent{metrics_with_equity(1.0), "A"});
    // Figures for an account that is not current are only stored in metrics_by_account.
    apply_and_write(state, AccountMetricsEvent{metrics_with_equity(2.0), "B"});
    ASSERT_TRUE(state.metrics);
    EXPECT_EQ(state.metrics->equity, 1.0);  // B's figures are only recorded
    EXPECT_EQ(state.metrics_by_account.at("B").equity, 2.0);

    apply_and_write(state, PositionsEvent{"A", {position("1", "A-ONLY")}});
    lines.clear();
    // The switch to B through ACCOUNTS shows B's recorded equity 2.0 and empties the positions
    // that belonged to A.
    apply_and_write(state, AccountsEvent{{account("A"), account("B")}, account("B")});
    ASSERT_TRUE(state.metrics);
    EXPECT_EQ(state.metrics->equity, 2.0);
    EXPECT_TRUE(state.positions.empty());  // A's positions are not shown as B's
    // Index 1 is the account-change line, which follows the summary; metrics_cached=true because B
    // has an entry.
    EXPECT_EQ(lines.at(1), "[state] Account changed \u2014 metrics_cached=true");
}

TEST_F(StateTest, MetricsWithoutCurrentAccountBecomeCurrentFigures) {
    // With no current account, every metrics event becomes the shown figures, and it is also
    // stored under its id when that id is non-empty.
    apply_and_write(state, AccountMetricsEvent{metrics_with_equity(3.0), "Z"});
    ASSERT_TRUE(state.metrics);
    EXPECT_EQ(state.metrics->equity, 3.0);
    EXPECT_EQ(state.metrics_by_account.count("Z"), 1u);
    // An empty id is never recorded per account.
    apply_and_write(state, AccountMetricsEvent{metrics_with_equity(4.0), ""});
    // The empty id still replaces the shown figures (3.0 becomes 4.0), but the per-account map
    // keeps only Z.
    EXPECT_EQ(state.metrics->equity, 4.0);
    EXPECT_EQ(state.metrics_by_account.size(), 1u);
}

TEST_F(StateTest, AccountSwitched) {
    state = with_current_a();
    apply_and_write(state, OrdersEvent{"A", {order("1")}});
    apply_and_write(state, AccountMetricsEvent{metrics_with_equity(2.0), "B"});
    // A's recorded figures are removed so that the switches to A below find no entry.
    state.metrics_by_account.erase("A");

    // To the current account with nothing recorded: figures absent, lists kept.
    lines.clear();
    // Switching to the current account clears the shown figures when none are recorded, yet keeps
    // its lists; the second line reports same=true.
    apply_and_write(state, AccountSwitchedEvent{"A"});
    EXPECT_FALSE(state.metrics);
    EXPECT_EQ(order_ids(state.orders), (Ids{"1"}));
    EXPECT_EQ(lines, (Ids{"[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=A",
                          "[state] Switched to account A, same=true, metrics_cached=false"}));

    // To an unknown id: nothing changes.
    lines.clear();
    // An id that is not in the accounts list leaves the account and the lists as they were, and
    // adds a not-found line.
    apply_and_write(state, AccountSwitchedEvent{"Q"});
    EXPECT_EQ(state.current_account_id(), "A");
    EXPECT_EQ(order_ids(state.orders), (Ids{"1"}));
    EXPECT_EQ(lines, (Ids{"[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=Q",
                          "[state] ACCOUNT_SWITCHED: account Q not found in accounts list"}));

    // To another listed account: lists emptied, its recorded figures shown.
    lines.clear();
    // B is listed, so its recorded equity 2.0 becomes the shown figures and A's orders are
    // emptied.
    apply_and_write(state, AccountSwitchedEvent{"B"});
    EXPECT_EQ(state.current_account_id(), "B");
    EXPECT_TRUE(state.orders.empty());
    ASSERT_TRUE(state.metrics);
    EXPECT_EQ(state.metrics->equity, 2.0);
    EXPECT_EQ(lines.back(), "[state] Switched to account B, same=false, metrics_cached=true");

    // To another account with no recorded figures: B's equity and buying
    // power are not shown as A's.
    AccountMetrics b_figures = metrics_with_equity(2.0);
    b_figures.stock_buying_power = 8.0;
    apply_and_write(state, AccountMetricsEvent{b_figures, "B"});
    // Erased again so the switch to A finds no entry, whatever earlier steps had stored under A.
    state.metrics_by_account.erase("A");
    apply_and_write(state, AccountSwitchedEvent{"A"});
    EXPECT_EQ(state.current_account_id(), "A");
    EXPECT_FALSE(state.metrics);
}

TEST_F(StateTest, MissingPositionSymbolsAreFilledFromInstruments) {
    // The id-less instrument can match no position, the two 4711 entries keep separate slots
    // because their symbols differ, and 99 has an id but no symbol.
    apply_and_write(state, InstrumentsEvent{{instrument(std::nullopt, "NOID"), instrument("4711", "MSFT"),
                                             instrument("4711", "SECOND"), instrument("99", std::nullopt)}});
    // With no current account and an empty id, the list is applied at once and filled from the
    // instruments.
    apply_and_write(state, PositionsEvent{"",
                                          {position("4711"), position("4711", "KEEP"), position("5"), position("99"),
                                           position(std::nullopt)}});
    ASSERT_EQ(state.positions.size(), 5u);
    EXPECT_EQ(state.positions[0].symbol, "MSFT");  // the first matching instrument
    EXPECT_EQ(state.positions[1].symbol, "KEEP");  // a symbol is kept
    EXPECT_FALSE(state.positions[2].symbol);       // no such instrument
    EXPECT_FALSE(state.positions[3].symbol);       // the instrument has no symbol
    EXPECT_FALSE(state.positions[4].symbol);       // no position key
}

// A price update overwrites only the fields it carries; the fields it leaves absent keep their
// earlier values.
TEST_F(StateTest, PriceUpdateMergesFields) {
    Quote first;
    first.symbol = "AAPL";
    first.bid = 1.0;
    first.ask = 2.0;
    first.volume = 10;
    apply_and_write(state, PriceUpdateEvent{first});
    Quote last_only;
    last_only.symbol = "AAPL";
    last_only.last = 1.5;
    // last_only carries only last, so bid, ask and volume survive from first.
    apply_and_write(state, PriceUpdateEvent{last_only});
    const Quote& q = state.quotes.at("AAPL");
    EXPECT_EQ(q.symbol, "AAPL");
    EXPECT_EQ(q.bid, 1.0);
    EXPECT_EQ(q.ask, 2.0);
    EXPECT_EQ(q.last, 1.5);
    EXPECT_EQ(q.volume, 10);

    // A copy of first, which never had last, so the stored 1.5 must survive this update.
    Quote no_last = first;
    no_last.bid = 1.1;
    no_last.ask = 2.1;
    no_last.volume = 20;
    apply_and_write(state, PriceUpdateEvent{no_last});
    const Quote& r = state.quotes.at("AAPL");
    EXPECT_EQ(r.bid, 1.1);
    EXPECT_EQ(r.ask, 2.1);
    EXPECT_EQ(r.volume, 20);
    EXPECT_EQ(r.last, 1.5);

    // A symbol not seen before starts a new quote that holds only the fields given.
    last_only.symbol = "MSFT";
    apply_and_write(state, PriceUpdateEvent{last_only});
    const Quote& m = state.quotes.at("MSFT");
    EXPECT_EQ(m.symbol, "MSFT");
    EXPECT_FALSE(m.bid);
    EXPECT_FALSE(m.ask);
    EXPECT_EQ(m.last, 1.5);
}

TEST_F(StateTest, InstrumentsAreMergedBySymbol) {
    Instrument a = instrument("1", std::nullopt);
    Instrument b = instrument("2", std::nullopt);
    apply_and_write(state, InstrumentsEvent{{instrument("10", "X"), a, b}});
    // After this event the list is [X with id 11, id 3]: X keeps its slot while its id changes,
    // and of the symbol-less entries only the one from the later event remains.
    apply_and_write(state, InstrumentsEvent{{instrument("3", std::nullopt), instrument("11", "X")}});
    ASSERT_EQ(state.instruments.size(), 2u);
    EXPECT_EQ(state.instruments[0].id, "11");  // replaced in place
    EXPECT_EQ(state.instruments[1].id, "3");   // the later symbol-less one
}

// Merging by symbol and id goes through lookup tables; these must follow the
// lists through replacements that change an instrument's id, through copies
// of the state, and through a list put in place whole (as the connect carries
// short locates over).
TEST_F(StateTest, MergesFollowTheListsThroughReplacementsAndCopies) {
    // Diagnostics are off here, so only the lists are compared.
    diag_force_debug(false);
    // Applies a positions list built from the given ids and returns each resulting symbol, or "-"
    // where none was filled in.
    auto symbols_for = [](BrokerState& s, const std::vector<std::string>& ids) {
        std::vector<Position> ps;
        for (const auto& id : ids) ps.push_back(position(id));
        apply_and_write(s, PositionsEvent{"", ps});
        Ids out;
        for (const auto& p : s.positions) out.push_back(p.symbol.value_or("-"));
        return out;
    };
    apply_and_write(state, InstrumentsEvent{{instrument("1", "A"), instrument("2", "B")}});
    EXPECT_EQ(symbols_for(state, {"1", "2"}), (Ids{"A", "B"}));
    apply_and_write(state, InstrumentsEvent{{instrument("3", "A")}});  // A's id changes in place
    // A now has id 3 in the same slot, so id 1 no longer resolves to anything.
    EXPECT_EQ(symbols_for(state, {"1", "3"}), (Ids{"-", "A"}));
    apply_and_write(state, InstrumentsEvent{{instrument("3", "C")}});  // a later one with the same id
    // C shares id 3 with A, and lookup by id takes the first match, which is A.
    EXPECT_EQ(symbols_for(state, {"3"}), (Ids{"A"}));
    // The copy must carry its own tables. In the copy A moves to id 9, so id 3 now finds C and id
    // 5 finds the new D, while the original still maps 3 to A and knows neither 9 nor 5. The copy
    // ends as [A 9, B 2, C 3, D 5] against the original's three entries.
    BrokerState copy = state;
    apply_and_write(copy, InstrumentsEvent{{instrument("9", "A"), instrument("5", "D")}});
    EXPECT_EQ(symbols_for(copy, {"3", "9", "5"}), (Ids{"C", "A", "D"}));
    EXPECT_EQ(symbols_for(state, {"3", "9", "5"}), (Ids{"A", "-", "-"}));
    ASSERT_EQ(copy.instruments.size(), 4u);
    EXPECT_EQ(copy.instruments[0].id, "9");
    ASSERT_EQ(state.instruments.size(), 3u);

    ShortLocateRequest r{"7", "AAPL", "D", "t", std::nullopt, 0, 0.0, 0.0, 100, ShortLocateStatus::Pending};
    apply_and_write(state, ShortLocateUpdateEvent{r});
    std::vector<ShortLocateRequest> carried{r, r};
    carried[0].id = "8";
    carried[1].id = "9";
    // The list is replaced by plain assignment, dropping entry 7 and bypassing apply; later
    // updates must still find entries by id in the new list.
    state.short_locates = std::move(carried);
    r.id = "9";
    r.status = ShortLocateStatus::Quoted;
    apply_and_write(state, ShortLocateUpdateEvent{r});
    r.id = "7";
    apply_and_write(state, ShortLocateUpdateEvent{r});
    Ids ids;
    for (const auto& l : state.short_locates) ids.push_back(l.id);
    // 9 is updated where it stands, at index 1, and 7 is appended at the end because it is no
    // longer in the list.
    EXPECT_EQ(ids, (Ids{"8", "9", "7"}));
    EXPECT_EQ(state.short_locates[1].status, ShortLocateStatus::Quoted);
}

TEST_F(StateTest, ShortLocatesAreReplacedInPlace) {
    ShortLocateRequest r1{"1", "AAPL", "D", "t", std::nullopt, 0, 0.0, 0.0, 100, ShortLocateStatus::Pending};
    ShortLocateRequest r2 = r1;
    r2.id = "2";
    apply_and_write(state, ShortLocateUpdateEvent{r1});
    apply_and_write(state, ShortLocateUpdateEvent{r2});
    r1.status = ShortLocateStatus::Quoted;
    lines.clear();
    // An update whose id is already known replaces that entry in its slot, so the order of the
    // list stays [1, 2].
    apply_and_write(state, ShortLocateUpdateEvent{r1});
    ASSERT_EQ(state.short_locates.size(), 2u);
    EXPECT_EQ(state.short_locates[0].id, "1");
    EXPECT_EQ(state.short_locates[0].status, ShortLocateStatus::Quoted);
    EXPECT_EQ(lines, (Ids{"[state] SHORT_LOCATE_UPDATE: id=1 symbol=AAPL status=Quoted"}));
}

TEST_F(StateTest, OrderRejectionMarksEveryMatchingOrder) {
    auto make_orders = [] {
        std::vector<Order> os(5);
        os[0].order_id = "7";
        os[1].order_id = "7";  // same id again
        os[2].order_code = "C7";
        // The comma joins two assignments into one statement.
        os[3].instrument = "AAPL", os[3].status = "REJECTED";
        os[4].instrument = "AAPL", os[4].status = "rejected";  // case differs
        return os;
    };
    struct Case {
        std::string code, symbol;
        std::vector<bool> marked;
    };
    // A code marks orders whose order_id or order_code equals it, including both orders with id 7.
    // A symbol marks only orders with that instrument whose status is exactly "REJECTED", so the
    // lower-case one is left alone. With both given, the marks add up, and with neither, nothing
    // is marked.
    const Case cases[] = {
        {"7", "", {true, true, false, false, false}},     {"C7", "", {false, false, true, false, false}},
        {"", "AAPL", {false, false, false, true, false}}, {"", "", {false, false, false, false, false}},
        {"7", "AAPL", {true, true, false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("code=" + c.code + " symbol=" + c.symbol);
        BrokerState s = BrokerState::make();
        s.orders = make_orders();
        // Order 0 starts with an earlier reason, which a matching rejection overwrites.
        s.orders[0].reject_reason = "earlier";
        apply_and_write(s, OrderRejectionEvent{c.code, c.symbol, "no funds"});
        for (std::size_t i = 0; i < c.marked.size(); ++i) {
            if (c.marked[i]) {
                EXPECT_EQ(s.orders[i].reject_reason, "no funds") << i;
            } else {
                EXPECT_NE(s.orders[i].reject_reason, "no funds") << i;
            }
        }
    }
}

TEST_F(StateTest, HasStockRoute) {
    struct Case {
        bool a_current;
        std::string key;
        bool expected;
    };
    // True only when a settings key equals "DEFAULT_ORDER_ROUTE_" followed by the current account
    // id and " STOCK", with the case matching in both parts. With no current account it is false.
    // The value is empty in every case, so the key alone decides here.
    const Case cases[] = {
        {true, "DEFAULT_ORDER_ROUTE_A STOCK", true},   {true, "DEFAULT_ORDER_ROUTE_B STOCK", false},
        {true, "default_order_route_A STOCK", false},  {true, "DEFAULT_ORDER_ROUTE_A stock", false},
        {false, "DEFAULT_ORDER_ROUTE_A STOCK", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        BrokerState s = c.a_current ? with_current_a() : BrokerState::make();
        apply_and_write(s, UserSettingsEvent{{{c.key, ""}}});
        EXPECT_EQ(s.has_stock_route(), c.expected);
    }
}

TEST_F(StateTest, IgnoredEventsChangeNothingAndWriteNothing) {
    state = with_current_a();
    lines.clear();
    // Depth, time-and-sale and heartbeat events produce no lines and add no quote.
    apply_and_write(state, DepthUpdateEvent{"AAPL", {DepthLevel{1.0, 2, {}}}, {}});
    apply_and_write(state, TimeAndSaleUpdateEvent{"AAPL", "Q", 1, 1.0, 1});
    apply_and_write(state, HeartbeatEvent{});
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(state.quotes.empty());
}

TEST_F(StateTest, NothingIsWrittenWithDiagnosticsOff) {
    // With debugging off, apply_and_write passes false to apply, so none of these events reaches
    // the capture, not even the switch to an unknown account that logs when debugging is on.
    diag_force_debug(false);
    Quote q;
    q.symbol = "AAPL";
    apply_and_write(state, AccountsEvent{{account("A")}, account("A")});
    apply_and_write(state, PriceUpdateEvent{q});
    apply_and_write(state, AccountMetricsEvent{metrics_with_equity(1.0), "A"});
    apply_and_write(state, InstrumentsEvent{{instrument("1", "X")}});
    apply_and_write(state, AccountSwitchedEvent{"nope"});
    apply_and_write(state, UserSettingsEvent{{{"k", "v"}}});
    EXPECT_TRUE(lines.empty());
}

// --- The debugging form in the lines ------------------------------------

TEST_F(StateTest, NumbersInShortestRoundTripForm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* text;
    };
    // Whole values keep a trailing ".0". An exponent appears below 1e-4 (0.0001 stays plain,
    // 0.00009999 does not) and from 1e16 up (1e15 and 9999999999999998 stay plain). Exponents have
    // no plus sign or padding, and NaN and the infinities have fixed spellings.
    const Case cases[] = {
        {100.0, "100.0"},
        {0.25, "0.25"},
        {-3.5, "-3.5"},
        {0.0, "0.0"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {0.00009999, "9.999e-5"},
        {1.5e-5, "1.5e-5"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {-1.2345678901234567e20, "-1.2345678901234567e20"},
        {123456.789, "123456.789"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {nan, "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : cases) {
        lines.clear();
        Quote q;
        q.symbol = "S";
        q.bid = c.value;
        // Only bid is set, so ask and last print as None and the bid alone varies between cases.
        apply_and_write(state, PriceUpdateEvent{q});
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], fmt::format("[state] PRICE_UPDATE symbol=S bid=Some({}) ask=None last=None", c.text))
            << c.text;
    }
}

TEST_F(StateTest, TextsInQuotedForm) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {std::string("\0\t\r\n", 4), R"("\0\t\r\n")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"\xC2\x85", R"("\u{85}")"},                                   // a C1 control character
        {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},  // printable text unchanged
        {"'", R"("'")"},
        {"\xFF", "\"\xEF\xBF\xBD\""},  // not UTF-8: the replacement character
    };
    for (const auto& c : cases) {
        lines.clear();
        BrokerState s = with_current_a();
        // Clears the lines that with_current_a wrote while building the state.
        lines.clear();
        // The text goes in as the account id; it never equals "A", so every case prints
        // matches=false.
        apply_and_write(s, AccountMetricsEvent{AccountMetrics{}, c.text});
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "[state] ACCOUNT_METRICS accountId=" + c.quoted + " current=Some(\"A\") matches=false");
    }
}

TEST_F(StateTest, LinesOfTheOtherEvents) {
    state = with_current_a();
    AccountMetrics m;
    m.equity = 1000.0;
    m.stock_buying_power = 2500.5;
    m.day_closed_pl = -3.25;

    Instrument with_fields = instrument("1", "AAPL");
    // Given with b before a, but the line prints the keys in order, a then b, with the inner quote
    // escaped.
    with_fields.additional_fields = TextMap{{"b", "x\"y"}, {"a", "1"}};

    Quote q;
    q.symbol = "AAPL";
    q.ask = 2.0;
    q.last = 1e-7;

    lines.clear();
    // An empty account id counts as the current account (matches=true) and adds a line of the
    // values; the absent open P/L prints as None.
    apply_and_write(state, AccountMetricsEvent{m, ""});
    apply_and_write(state, InstrumentsEvent{{with_fields, instrument("2", std::nullopt)}});
    apply_and_write(state, PriceUpdateEvent{q});
    // Printed as a list of quoted texts, so the tab shows as \t.
    apply_and_write(state, ShortLocateDestinationsEvent{{"LOCATE", "tab\there"}});
    apply_and_write(state, ShortLocateDestinationsEvent{{}});
    // Rejection fields are printed unquoted, so the quotes in the reason stay bare.
    apply_and_write(state, OrderRejectionEvent{"", "AAPL", "Not enough \"funds\""});
    apply_and_write(state, DefaultRoutesEvent{{{"A", {{"STOCK", "SMART"}}}}});
    apply_and_write(state, DefaultRoutesEvent{{}});
    apply_and_write(state, UserSettingsEvent{{{"k1", "v"}, {"k2", "w"}}});
    EXPECT_EQ(lines,
              (Ids{
                  "[state] ACCOUNT_METRICS accountId=\"\" current=Some(\"A\") matches=true",
                  "[state] Metrics values: equity=Some(1000.0) bp=Some(2500.5) openPl=None dayRpl=Some(-3.25)",
                  "[state] INSTRUMENT sym=Some(\"AAPL\") additionalFields=Some({\"a\": \"1\", \"b\": \"x\\\"y\"})",
                  "[state] INSTRUMENT sym=None additionalFields=None",
                  "[state] PRICE_UPDATE symbol=AAPL bid=None ask=Some(2.0) last=Some(1e-7)",
                  "[state] SHORT_LOCATE_DESTINATIONS: [\"LOCATE\", \"tab\\there\"]",
                  "[state] SHORT_LOCATE_DESTINATIONS: []",
                  "[state] ORDER_REJECTION: code= symbol=AAPL reason=Not enough \"funds\"",
                  "[state] DEFAULT_ROUTES: {\"A\": {\"STOCK\": \"SMART\"}}",
                  "[state] DEFAULT_ROUTES: {}",
                  "[state] USER_SETTINGS: 2 keys",
              }));
    // The empty destinations and routes events replace the earlier ones, so both end empty, while
    // the settings keep both keys.
    EXPECT_EQ(state.short_locate_destinations.size(), 0u);
    EXPECT_EQ(state.default_routes.size(), 0u);
    EXPECT_EQ(state.user_settings.size(), 2u);
}

// Server texts written unquoted ("{}") in the lines of the cache: a forged
// line break, escape sequences and C1 bytes stay inside one line, escaped.
TEST_F(StateTest, UnquotedServerTextsCannotBreakOrDriveTheLine) {
    // Mixes a line break, escape bytes, a BEL byte and a two-byte C1 character; shown is the
    // one-line form each unquoted field must take.
    const std::string forged = "X\n[ws] forged\x1b]0;title\x07\x1b[2J\xC2\x9b";
    const std::string shown = R"(X\n[ws] forged\u{1b}]0;title\u{7}\u{1b}[2J\u{9b})";
    Quote q;
    q.symbol = forged;
    // Only the id and symbol carry the text; the status prints as Pending.
    ShortLocateRequest r{forged, forged, "D", "t", std::nullopt, 0, 0.0, 0.0, 100, ShortLocateStatus::Pending};
    state = with_current_a();
    lines.clear();
    apply_and_write(state, PriceUpdateEvent{q});
    apply_and_write(state, OrderRejectionEvent{forged, forged, forged});
    apply_and_write(state, ShortLocateUpdateEvent{r});
    // The unknown id shows up escaped in both the switch line and the not-found line.
    apply_and_write(state, AccountSwitchedEvent{forged});
    EXPECT_EQ(lines, (Ids{
                         "[state] PRICE_UPDATE symbol=" + shown + " bid=None ask=None last=None",
                         "[state] ORDER_REJECTION: code=" + shown + " symbol=" + shown + " reason=" + shown,
                         "[state] SHORT_LOCATE_UPDATE: id=" + shown + " symbol=" + shown + " status=Pending",
                         "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=" + shown,
                         "[state] ACCOUNT_SWITCHED: account " + shown + " not found in accounts list",
                     }));
}

}  // namespace
}  // namespace vossmark
