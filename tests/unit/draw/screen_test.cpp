// The main screen rendered into a Buffer of a fixed size: header, figures,
// quote and hotkey line, the two tables and the status line.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli.hpp"
#include "draw_fixture.hpp"

namespace vossmark::tui {
namespace {

using testing::cells;
using testing::find_in_row;
using testing::find_row;
using testing::make_order;
using testing::render;
using testing::rtrim;
using testing::st;
using testing::style_at;

// The first bytes of a row, as many as `expected` has.
std::string head(const std::string& row, std::string_view expected) { return row.substr(0, expected.size()); }
using ui::Color;

// The first of the texts that the row does not hold in this order along it;
// empty when it holds them all.
std::string first_missing(const std::string& row, const std::vector<std::string>& texts) {
    // `at` is the byte offset where the next search starts. It moves past each match, so the texts
    // must appear in order and must not overlap. Example: row "IDX SELL 1.0" with {"IDX", "1.0"}
    // finds "IDX" at 0 (at becomes 3) and "1.0" at 9, so the result is "". Reversed to {"1.0",
    // "IDX"}, the search sets at to 12 and then finds no "IDX" after it, so the result is "IDX".
    std::size_t at = 0;
    for (const std::string& text : texts) {
        const std::size_t found = row.find(text, at);
        if (found == std::string::npos) return text;
        at = found + text.size();
    }
    // An empty list of texts also returns "", so a case with no expected texts always passes.
    return "";
}

// Most tests draw at 120×30, and the row constants below hold only for this height. Tests drawing
// at other heights take the status row as height − 1 instead.
constexpr int W = 120;
constexpr int H = 30;
// Rows of a 120×30 screen: header 0, figures box 1-4, quote line 5,
// positions block 6-14 (header row 7, first row 8), orders block 15-28
// (header row 16, first row 17), status line 29.
constexpr int kQuoteRow = 5;
constexpr int kPositionsTitle = 6;
constexpr int kFirstPosition = 8;
constexpr int kOrdersTitle = 15;
// The orders block runs from its title at 15 to its bottom border at 28, so rows 17 to 27 hold
// orders. That is the 11 visible rows that SelectionScrollsIntoView relies on.
constexpr int kFirstOrder = 17;
constexpr int kStatusRow = 29;

// Each case sets up a fresh App. The case then checks row 0 as a whole, the label cell's style and
// the style of the state badge.
TEST(Header, LabelAccountAndBadge) {
    // `setup` is a captureless lambda turned into a function pointer. `text` is the expected row
    // 0, compared after trailing blanks are trimmed on both sides. `badge` is the expected style
    // of the state word.
    struct Case {
        const char* name;
        void (*setup)(App&);
        const char* text;
        ui::Style badge;
        // Defaults to true, so only the cases whose header has no account segment set it to false;
        // for those the White check on the account text is skipped.
        bool has_account = true;
    };
    // Red marks a disconnected or expired session, green a working connection, and yellow a
    // connection still forming or carrying a warning.
    const ui::Style red_badge = st(Color::White, Color::Red, true);
    const ui::Style green_badge = st(Color::Black, Color::Green, true);
    const ui::Style yellow_badge = st(Color::Black, Color::Yellow, true);
    const Case cases[] = {
        {"idle dxtrade", [](App&) {}, " dxTrade   press c to connect   DISCONNECTED ", red_badge},
        {"idle ibkr", [](App& a) { a.running_config.broker.broker_type = BrokerType::Ibkr; },
         " IBKR   press c to connect   DISCONNECTED ", red_badge},
        {"connecting", [](App& a) { a.session.connecting.emplace(); }, " dxTrade   press c to connect   CONNECTING… ",
         yellow_badge},
        {"connected, no account yet", [](App& a) { testing::connect(a, "ibkr"); }, " ibkr    CONNECTED ", green_badge,
         false},
        {"one paper account",
         [](App& a) {
             // A connected link takes its label from the name passed to connect, written in
             // lowercase here. The idle label instead comes from the configured broker type, as
             // the first two cases show.
             testing::connect(a);
             a.session.broker_state.accounts = {testing::account("1", "DEMO1", true)};
             a.session.broker_state.current_account = a.session.broker_state.accounts[0];
         },
         " dxtrade   DEMO1  PAPER   CONNECTED ", green_badge},
        {"two accounts, no code, flag absent",
         [](App& a) {
             testing::connect(a);
             // The first account has no code and no paper flag, so the header shows its id, "A7".
             // The absent flag reads as LIVE. With two accounts, the switch hint follows.
             a.session.broker_state.accounts = {testing::account("A7", std::nullopt, std::nullopt),
                                                testing::account("A8", "X", true)};
             a.session.broker_state.current_account = a.session.broker_state.accounts[0];
         },
         " dxtrade   A7  LIVE  (2 accounts — a:switch)   CONNECTED ", green_badge},
        {"connected, the broker not answering",
         [](App& a) {
             testing::connect(a, "ibkr");
             // The link's warning turns the badge yellow and follows CONNECTED after a dash. There
             // is no account yet, so there is no account text to check.
             a.session.link->warning = "TWS not answering";
         },
         " ibkr    CONNECTED — TWS not answering ", yellow_badge, false},
        {"connected, the session expired",
         [](App& a) {
             testing::connect(a);
             a.session.broker_state.accounts = {testing::account("1", "DEMO1", true)};
             a.session.broker_state.current_account = a.session.broker_state.accounts[0];
             // This warning is set only to show that an expired session hides it: the badge reads
             // SESSION EXPIRED in red, and no warning text appears.
             a.session.link->warning = "a warning besides";
             a.session.link->session_expired = true;
         },
         " dxtrade   DEMO1  PAPER   SESSION EXPIRED ", red_badge},
        {"a warning left after disconnect is not shown",
         [](App& a) {
             testing::connect(a, "ibkr");
             a.session.link->warning = "TWS not answering";
             // The warning lives on the link, so resetting the link drops it, and the header goes
             // back to the idle text.
             a.session.link.reset();
         },
         " dxTrade   press c to connect   DISCONNECTED ", red_badge},
        {"state left by a failed stream start",
         [](App& a) {
             // Accounts left behind without a link still show in the header. The badge stays
             // DISCONNECTED, and the connect hint gives way to the account.
             a.session.broker_state.accounts = {testing::account("1", "D", false)};
             a.session.broker_state.current_account = a.session.broker_state.accounts[0];
         },
         " dxTrade   D  LIVE   DISCONNECTED ", red_badge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        // The setup runs on an App that is new for each case, so no state passes from one case to
        // the next.
        c.setup(app);
        const ui::Buffer buf = render(app, W, H);
        EXPECT_EQ(rtrim(buf.row_text(0)), rtrim(c.text));
        // Cell 0 is the leading blank of the label segment. The whole label is black on cyan and
        // bold.
        EXPECT_EQ(style_at(buf, 0, 0), st(Color::Black, Color::Cyan, true));
        // The account text is White; the two blanks before the badge have no style.
        if (c.has_account) {
            // Takes the column just after the first double blank in row 0, which sits inside the
            // account segment, and expects a White foreground there.
            EXPECT_EQ(buf.at(find_in_row(buf, 0, "  ") + 1, 0).fg, Color::White);
        }
        const std::string text = c.text;
        // The badge word comes from the expected text. DISCONNECTED is tested before the CONNECTED
        // fallback, because "DISCONNECTED" contains "CONNECTED". The leading blank is part of the
        // search, so " CONNECTED" does not match inside "DISCONNECTED".
        const int badge_col = find_in_row(buf, 0,
                                          text.find("CONNECTING") != std::string::npos        ? " CONNECTING"
                                          : text.find("DISCONNECTED") != std::string::npos    ? " DISCONNECTED"
                                          : text.find("SESSION EXPIRED") != std::string::npos ? " SESSION EXPIRED"
                                                                                              : " CONNECTED");
        // If the badge text is not found, the column is -1. The assert stops this case before it
        // can read column -2.
        ASSERT_GE(badge_col, 0);
        EXPECT_EQ(style_at(buf, badge_col, 0), c.badge);
        // The cell before the badge's leading blank has no style, so the badge padding starts
        // exactly at badge_col.
        EXPECT_EQ(style_at(buf, badge_col - 1, 0), st(Color::Reset));
    }
}

// A fresh App has no metrics, so each figure shows "--". Absent P&L figures are DarkGray, and the
// other dashes are White; all of them are bold.
TEST(Figures, AbsentFiguresShowDashes) {
    App app;
    const ui::Buffer buf = render(app, W, H);
    EXPECT_EQ(head(buf.row_text(2), "│  Equity --     BP --     Open P&L --"),
              "│  Equity --     BP --     Open P&L --");
    EXPECT_EQ(head(buf.row_text(3), "│  Day RPL --     Margin --"), "│  Day RPL --     Margin --");
    // Column 0 of row 1 is the corner of the figures box. Column 3 of row 2 is the "E" of the
    // Equity label.
    EXPECT_EQ(style_at(buf, 0, 1), st(Color::Gray));  // border
    EXPECT_EQ(style_at(buf, 3, 2), st(Color::Gray));  // label
    // Each offset is the length of the label plus its blank ("Equity " is 7, "BP " is 3), so it
    // lands on the first dash of the figure.
    EXPECT_EQ(style_at(buf, find_in_row(buf, 2, "Equity --") + 7, 2), st(Color::White, std::nullopt, true));
    EXPECT_EQ(style_at(buf, find_in_row(buf, 2, "BP --") + 3, 2), st(Color::White, std::nullopt, true));
    EXPECT_EQ(style_at(buf, find_in_row(buf, 2, "P&L --") + 4, 2), st(Color::DarkGray, std::nullopt, true));
    EXPECT_EQ(style_at(buf, find_in_row(buf, 3, "RPL --") + 4, 3), st(Color::DarkGray, std::nullopt, true));
    EXPECT_EQ(style_at(buf, find_in_row(buf, 3, "Margin --") + 7, 3), st(Color::White, std::nullopt, true));
}

// Shows figures with two decimals at least: 25000.5 becomes "25000.50" and 100000 becomes
// "100000.00", while -12.345 keeps its three decimals. A negative P&L is red; a zero P&L is green,
// like a positive one.
TEST(Figures, ValuesAndPnlColours) {
    App app;
    AccountMetrics m;
    m.equity = 25000.5;
    m.stock_buying_power = 100000;
    m.open_pl = -12.345;
    m.day_closed_pl = 0;
    m.initial_margin = 1234.5;
    app.session.broker_state.metrics = m;
    const ui::Buffer buf = render(app, W, H);
    EXPECT_EQ(head(buf.row_text(2), "│  Equity 25000.50     BP 100000.00     Open P&L -12.345"),
              "│  Equity 25000.50     BP 100000.00     Open P&L -12.345");
    EXPECT_EQ(head(buf.row_text(3), "│  Day RPL 0.00     Margin 1234.50"), "│  Day RPL 0.00     Margin 1234.50");
    EXPECT_EQ(style_at(buf, find_in_row(buf, 2, "-12.345"), 2), st(Color::Red, std::nullopt, true));
    EXPECT_EQ(style_at(buf, find_in_row(buf, 3, "0.00"), 3), st(Color::Green, std::nullopt, true));
}

// Every figure is the one held: quantities and prices keep their decimals
// (at least two for prices), an unset or absurd number shows "--", and a
// number cut by a narrow column or line ends in "…".
TEST(Screen, FiguresAreShownAsHeldAndCutOnesAreMarked) {
    // An unset figure from the broker must show "--", not this huge number.
    const double unset = 1.7976931348623157e308;  // TWS's unset number
    App app;
    AccountMetrics m;
    m.equity = 17025.0;
    // 0.0035 keeps its four decimals and is not rounded to "0.00", so a penny price still reads
    // right.
    m.stock_buying_power = 0.0035;
    m.open_pl = unset;
    m.initial_margin = unset;
    app.session.broker_state.metrics = m;
    Position p;
    p.symbol = "PENNY";
    p.quantity = 2.5;
    p.cost = 0.0035;
    p.cost_basis = unset;
    app.session.broker_state.positions = {p};
    // This order has no time text, so it sorts after the timed order 2 and shows on the second
    // order row.
    testing::add_seen(app, make_order({.order_id = "1",
                                       .instrument = "PENNY",
                                       .side = "BUY",
                                       .status = "WORKING",
                                       .quantity = 0.001,
                                       .average_price = 17025.125,
                                       .limit_price = 0.0035}));
    // The only order with a time text, so it takes the first order row.
    testing::add_seen(app, make_order({.order_id = "2",
                                       .instrument = "IDX",
                                       .side = "SELL",
                                       .status = "WORKING",
                                       .time = "2020-01-01T00:00:00Z",
                                       .quantity = 1,
                                       .limit_price = 17025.0}));

    struct Case {
        int width;
        int row;
        std::vector<std::string> shown;  // in this order along the row
    };
    // Prices show at least two decimals ("17025.00") and quantities at least one ("1.0"). Longer
    // decimals stay as held: 0.001, 0.0035 and 17025.125.
    const Case cases[] = {
        {W, 2, {"Equity 17025.00", "BP 0.0035", "Open P&L --"}},
        {W, 3, {"Margin --"}},
        {W, kFirstPosition, {"PENNY", "2.5", "0.0035", "--"}},
        {W, kFirstOrder, {"IDX", "SELL", "1.0", "17025.00"}},
        {W, kFirstOrder + 1, {"PENNY", "BUY", "0.001", "0.0035", "17025.125"}},
        // 60 columns: the columns that must be read take the room they need.
        {60, kFirstOrder, {"IDX", "SELL", "1.0", "17025.00", "WORKING"}},
    };
    for (const Case& c : cases) {
        // Each case draws the whole screen again at its own width. On failure, the width, the row
        // and the row's text go into the message.
        const std::string row = render(app, c.width, H).row_text(c.row);
        EXPECT_EQ(first_missing(row, c.shown), "") << c.width << " columns, row " << c.row << "\n" << row;
    }

    // On the narrowest screen drawn, a figures line longer than its box is
    // cut inside a figure, the cut marked.
    m.open_pl = -123456.12345678;
    app.session.broker_state.metrics = m;
    // The least width is 60 columns; the too-small test shows 60 fits and 59 does not.
    const std::string row = render(app, kLeastScreenWidth, H).row_text(2);
    EXPECT_NE(row.find("Equity 17025.00     BP 0.0035     Open P&L -123456.1234…│"), std::string::npos) << row;
}

// With no active symbol, the quote line holds only this hint, drawn DarkGray from column 2.
TEST(QuoteLine, NoActiveSymbolShowsHintOnly) {
    App app;
    const ui::Buffer buf = render(app, W, H);
    EXPECT_EQ(rtrim(buf.row_text(kQuoteRow)),
              "  navigate to a position or order — that symbol becomes active for hotkeys");
    EXPECT_EQ(style_at(buf, 2, kQuoteRow), st(Color::DarkGray));
}

TEST(QuoteLine, QuoteFieldsAndHotkeys) {
    App app;
    app.active_symbol = "AAPL";
    app.running_config.hotkeys = {
        {"Ctrl+Shift+B", "limit_buy", 2.9, std::nullopt},    {"Ctrl+Shift+B", "limit_buy", std::nullopt, std::nullopt},
        {"Ctrl+Shift+B", "foo", std::nullopt, std::nullopt}, {"Shift+Alt+1", "limit_sell", -1.7, std::nullopt},
        {"Shift+X", "close_half", 5, std::nullopt},          {"x", "close_position", std::nullopt, std::nullopt},
    };
    // After the quote part, a DarkGray "│" starts the hotkey labels, each separated from the next
    // by two unstyled blanks. The labels follow the binding order, duplicates included.
    const std::string hotkeys = "│  C-S-B:buy×2.9  C-S-B:buy×1  C-S-B:foo  S-M-1:sell×-1.7  S-X:½close  x:close";

    {  // no quote
        // At 160 columns the whole hotkey line fits, so nothing is left out.
        const ui::Buffer buf = render(app, 160, H);
        EXPECT_EQ(rtrim(buf.row_text(kQuoteRow)), "  AAPL  no quote  " + hotkeys);
        // The active symbol at column 2 is White and bold; "no quote" is DarkGray.
        EXPECT_EQ(style_at(buf, 2, kQuoteRow), st(Color::White, std::nullopt, true));
        EXPECT_EQ(style_at(buf, find_in_row(buf, kQuoteRow, "no quote"), kQuoteRow), st(Color::DarkGray));
        EXPECT_EQ(style_at(buf, find_in_row(buf, kQuoteRow, "│"), kQuoteRow), st(Color::DarkGray));
        const int label = find_in_row(buf, kQuoteRow, "C-S-B:buy×1");
        EXPECT_EQ(style_at(buf, label, kQuoteRow), st(Color::Cyan));
        EXPECT_EQ(style_at(buf, label - 1, kQuoteRow), st(Color::Reset));  // separators unstyled
    }
    {  // a broker that gives this terminal no quotes says so
        // A broker saying it gives no quotes replaces "no quote" with a message that names the
        // link's broker type.
        struct NoQuotes : testing::IdleBroker {
            bool gives_quotes() const override { return false; }
        };
        app.session.link = Link{.broker = std::make_shared<NoQuotes>(), .broker_type = BrokerType::Ibkr};
        const ui::Buffer buf = render(app, 160, H);
        EXPECT_EQ(rtrim(buf.row_text(kQuoteRow)), "  AAPL  no quotes from IBKR in this terminal  " + hotkeys);
        EXPECT_EQ(style_at(buf, find_in_row(buf, kQuoteRow, "no quotes"), kQuoteRow), st(Color::DarkGray));
        // Drops the link, so the blocks below draw with the App's quotes and no link.
        app.session.link.reset();
    }
    {  // only a bid
        Quote q;
        q.symbol = "AAPL";
        q.bid = 10;
        // Quotes are kept by symbol. With only a bid set, Ask and Last are left out rather than
        // shown as dashes.
        app.session.broker_state.quotes["AAPL"] = q;
        const ui::Buffer buf = render(app, 160, H);
        EXPECT_EQ(rtrim(buf.row_text(kQuoteRow)), "  AAPL  Bid 10.00  " + hotkeys);
    }
    {  // all three, in order and colour
        Quote q;
        q.symbol = "AAPL";
        q.bid = 10;
        q.ask = 10.1;
        q.last = 10.055;
        app.session.broker_state.quotes["AAPL"] = q;
        // With no hotkeys the line ends at Last, so 120 columns are enough.
        app.running_config.hotkeys.clear();
        const ui::Buffer buf = render(app, W, H);
        // 10.1 shows as "10.10" with two decimals, and 10.055 keeps its three.
        EXPECT_EQ(rtrim(buf.row_text(kQuoteRow)), "  AAPL  Bid 10.00  Ask 10.10  Last 10.055");
        EXPECT_EQ(style_at(buf, find_in_row(buf, kQuoteRow, "Bid"), kQuoteRow), st(Color::DarkGray));
        EXPECT_EQ(style_at(buf, find_in_row(buf, kQuoteRow, "10.00"), kQuoteRow), st(Color::Green, std::nullopt, true));
        // The bid figure is green and the ask red, both bold. Last is plain White.
        EXPECT_EQ(style_at(buf, find_in_row(buf, kQuoteRow, "10.10"), kQuoteRow), st(Color::Red, std::nullopt, true));
        EXPECT_EQ(style_at(buf, find_in_row(buf, kQuoteRow, "10.055"), kQuoteRow), st(Color::White));
    }
}

// Shortens Ctrl to C, Shift to S and Alt to M, in the order the key text gives them. It maps
// limit_buy to buy, limit_sell to sell, close_half to ½close and close_position to close. An
// unknown action shows as it is, without a quantity. Trading actions without a quantity show ×1.
TEST(HotkeyLabel, ShortKeysAndActions) {
    struct Case {
        HotkeyBinding binding;
        const char* label;
    };
    const Case cases[] = {
        {{"Ctrl+Shift+B", "limit_buy", 2.9, std::nullopt}, "C-S-B:buy×2.9"},  // the quantity sent
        {{"Ctrl+Shift+B", "limit_buy", std::nullopt, std::nullopt}, "C-S-B:buy×1"},
        {{"Ctrl+Shift+B", "foo", 3, std::nullopt}, "C-S-B:foo"},
        {{"Alt+Ctrl+Shift+Up", "limit_sell", 0.5, std::nullopt}, "M-C-S-Up:sell×0.5"},
        {{"Alt+1", "limit_sell", 2.5, std::nullopt}, "M-1:sell×2.5"},
        {{"shift+c", "close_half", std::nullopt, std::nullopt}, "shift+c:½close"},  // exact case only
        {{"Shift+X", "close_position", std::nullopt, std::nullopt}, "S-X:close"},
        {{"1", "limit_buy", 1e30, std::nullopt}, "1:buy×--"},  // no quantity anyone means
    };
    // hotkey_label is called directly, with no screen drawn.
    for (const Case& c : cases) EXPECT_EQ(hotkey_label(c.binding), c.label);
}

TEST(PositionsTable, CellsStylesAndTitle) {
    App app;
    app.active_symbol = "AAPL";
    // A position with neither a symbol nor a key shows "?" as its symbol and 0.0 as its quantity.
    Position nothing;  // neither symbol nor key
    Position flat;
    flat.symbol = "MSFT";
    flat.quantity = 0;
    flat.cost = 12.5;
    Position short_pos;
    // With no symbol, the second field of the position key fills the symbol column.
    short_pos.position_key = PositionKey{std::nullopt, "CODE9"};
    short_pos.quantity = -3;
    Position active;
    active.symbol = "AAPL";
    active.quantity = 10;
    active.cost_basis = 1500.25;
    app.session.broker_state.positions = {nothing, flat, short_pos, active};

    const ui::Buffer buf = render(app, W, H);
    // With the default focus the positions table is focused: its title shows the count and the Tab
    // hint, and its border and title are Cyan.
    EXPECT_EQ(head(buf.row_text(kPositionsTitle), "┌ Positions (4) — Tab:switch ───────────"),
              "┌ Positions (4) — Tab:switch ───────────");
    EXPECT_EQ(style_at(buf, 0, kPositionsTitle), st(Color::Cyan));
    EXPECT_EQ(style_at(buf, 2, kPositionsTitle), st(Color::Cyan));  // the title takes the border's colour
    const int header = kPositionsTitle + 1;
    // Column 1 of the header row is the "S" of Symbol, yellow and bold.
    EXPECT_EQ(style_at(buf, 1, header), st(Color::Yellow, std::nullopt, true));
    for (const char* h : {"Symbol", "Qty", "Cost", "Cost Basis"}) EXPECT_GE(find_in_row(buf, header, h), 0) << h;

    const int r0 = kFirstPosition;
    // Four cells from column 0: the border, "?" and two blanks.
    EXPECT_EQ(cells(buf, 0, r0, 4), "│?  ");
    EXPECT_EQ(style_at(buf, 1, r0), st(Color::White, std::nullopt, true));
    EXPECT_GE(find_in_row(buf, r0, "0.0"), 0);  // absent quantity counts as 0
    EXPECT_EQ(find_in_row(buf, r0, "x:close"), -1);

    // The flat position's quantity 0 shows as "0.0" in green, the same as a long position.
    const int qty = find_in_row(buf, r0 + 1, "0.0");
    EXPECT_EQ(style_at(buf, qty, r0 + 1), st(Color::Green, std::nullopt, true));
    EXPECT_GE(find_in_row(buf, r0 + 1, "12.50"), 0);
    EXPECT_EQ(find_in_row(buf, r0 + 1, "x:close"), -1);  // quantity 0: nothing to close

    EXPECT_EQ(cells(buf, 0, r0 + 2, 6), "│CODE9");
    // The short quantity -3 shows as "-3.0" in red, bold.
    EXPECT_EQ(style_at(buf, find_in_row(buf, r0 + 2, "-3.0"), r0 + 2), st(Color::Red, std::nullopt, true));
    const int close = find_in_row(buf, r0 + 2, "x:close");
    ASSERT_GE(close, 0);
    EXPECT_EQ(style_at(buf, close, r0 + 2), st(Color::Gray));
    // Cost and Cost Basis are both absent. The first "--" in the row therefore sits at the start
    // of the Cost column, which is the first header "Cost" found, not "Cost Basis".
    EXPECT_EQ(find_in_row(buf, r0 + 2, "--"), find_in_row(buf, header, "Cost"));

    // The row of the active symbol has a cyan, bold symbol.
    EXPECT_EQ(style_at(buf, 1, r0 + 3), st(Color::Cyan, std::nullopt, true));  // the active symbol
    EXPECT_GE(find_in_row(buf, r0 + 3, "1500.25"), 0);

    // Focus on the orders: Gray border, short title, no "x:close".
    app.focus = Focus::Orders;
    const ui::Buffer other = render(app, W, H);
    EXPECT_EQ(head(other.row_text(kPositionsTitle), "┌ Positions (4) ────"), "┌ Positions (4) ────");
    EXPECT_EQ(style_at(other, 0, kPositionsTitle), st(Color::Gray));
    EXPECT_EQ(find_in_row(other, r0 + 2, "x:close"), -1);
}

// Highlights the whole selected row, quantity cell included, white on blue and bold. Unselected
// rows keep White bold on no background.
TEST(PositionsTable, SelectedRowHighlighted) {
    App app;
    for (int i = 0; i < 3; ++i) {
        Position p;
        p.symbol = "S" + std::to_string(i);
        p.quantity = -1;
        app.session.broker_state.positions.push_back(p);
    }
    app.session.view.positions_table.selected = 1;
    const ui::Buffer buf = render(app, W, H);
    const ui::Style selected = st(Color::White, Color::Blue, true);
    EXPECT_EQ(style_at(buf, 1, kFirstPosition + 1), selected);
    EXPECT_EQ(style_at(buf, find_in_row(buf, kFirstPosition + 1, "-1.0"), kFirstPosition + 1), selected);
    EXPECT_EQ(style_at(buf, 1, kFirstPosition), st(Color::White, std::nullopt, true));
}

// The orders are added out of time order; the table sorts them by time. Each closing fill's P&L
// takes the opening lots of its symbol in time order.
TEST(OrdersTable, RowTextsAndStyles) {
    App app;
    app.focus = Focus::Orders;
    // Finished closing SELL of 10 @ 105 against lots 5 @ 100 and 10 @ 102: +40.00.
    testing::add_seen(app, make_order({.order_id = "o1",
                                       .instrument = "AAPL",
                                       .side = "BUY",
                                       .status = "FILLED",
                                       .time = "2024-06-03T10:00:00Z",
                                       .quantity = 5,
                                       .average_price = 100,
                                       .filled = 5,
                                       .effect = "OPENING",
                                       .limit_price = 100}));
    testing::add_seen(app, make_order({.order_id = "o2",
                                       .instrument = "AAPL",
                                       .side = "BUY",
                                       .status = "FILLED",
                                       .time = "2024-06-03T10:01:00Z",
                                       .quantity = 10,
                                       .average_price = 102,
                                       .filled = 10,
                                       .effect = "OPENING"}));
    // c1 sells 10 at 105. It takes all 5 at 100, giving 5 × 5 = 25, then 5 of the 10 at 102,
    // giving 5 × 3 = 15, for +40.00. Its quantity -10 shows as "10.0".
    testing::add_seen(app, make_order({.order_id = "c1",
                                       .instrument = "AAPL",
                                       .side = "SELL",
                                       .status = "FILLED",
                                       .time = "2024-06-03T14:05:09Z",
                                       .quantity = -10,
                                       .average_price = 105,
                                       .filled = 10,
                                       .effect = "CLOSING"}));
    // A closing BUY of 5 @ 104 against a lot at 100: -20.00.
    testing::add_seen(app, make_order({.order_id = "s1",
                                       .instrument = "MSFT",
                                       .side = "SELL",
                                       .status = "FILLED",
                                       .time = "2024-06-03T09:00:00Z",
                                       .quantity = 5,
                                       .average_price = 100,
                                       .filled = 5,
                                       .effect = "OPENING"}));
    // MSFT opened by selling 5 at 100. Buying them back at 104 gives (100 − 104) × 5 = −20.00.
    testing::add_seen(app, make_order({.order_id = "s2",
                                       .instrument = "MSFT",
                                       .side = "BUY",
                                       .status = "FILLED",
                                       .time = "2024-06-03T13:00:00Z",
                                       .quantity = 5,
                                       .average_price = 104,
                                       .filled = 5,
                                       .effect = "CLOSING"}));
    // c2 takes the 5 @ 102 left; after it the lots of AAPL are used up and
    // c3 shows +0.00.
    testing::add_seen(app, make_order({.order_id = "c2",
                                       .instrument = "AAPL",
                                       .side = "SELL",
                                       .status = "FILLED",
                                       .time = "2024-06-03T14:30:00Z",
                                       .quantity = 5,
                                       .average_price = 103,
                                       .filled = 5,
                                       .effect = "CLOSING"}));
    // c2 has used up the last AAPL lot, so this closing sale of 10 at 1 has nothing to match and
    // shows +0.00.
    testing::add_seen(app, make_order({.order_id = "c3",
                                       .instrument = "AAPL",
                                       .side = "SELL",
                                       .status = "FILLED",
                                       .time = "2024-06-03T15:00:00Z",
                                       .quantity = 10,
                                       .average_price = 1,
                                       .filled = 10,
                                       .effect = "CLOSING"}));
    // Open orders: a time text of a date only, and one with nothing but a key.
    testing::add_seen(app, make_order({.order_id = "w1",
                                       .instrument = "TSLA",
                                       .side = "BUY",
                                       .status = "WORKING",
                                       .time = "2024-06-03",
                                       .quantity = 2,
                                       .limit_price = 199.5}));
    // An order with only its id set: the other texts show "?", the quantity 0.0 and the prices and
    // time "--".
    Order bare;
    bare.order_id = "zz";
    testing::add_seen(app, bare);

    const ui::Buffer buf = render(app, W, H);
    // All nine orders count in the title, finished ones included.
    EXPECT_EQ(head(buf.row_text(kOrdersTitle), "┌ Orders (9) — Tab:switch ──────────────"),
              "┌ Orders (9) — Tab:switch ──────────────");
    EXPECT_EQ(style_at(buf, 0, kOrdersTitle), st(Color::Cyan));
    const int header = kOrdersTitle + 1;
    const int col_time = find_in_row(buf, header, "Time");
    const int col_pnl = find_in_row(buf, header, "P&L");
    const int col_qty = find_in_row(buf, header, "Qty");
    const int col_status = find_in_row(buf, header, "Status");
    const int col_side = find_in_row(buf, header, "Side");
    // The column must be past 0, since column 0 is the border; a missing header would give -1.
    ASSERT_GT(col_time, 0);

    // Newest first: c3 15:00, c2 14:30, c1 14:05:09, s2 13:00, o2, o1, s1,
    // then w1 (a date sorts before every full time text), then the untimed order.
    const char* expected_symbols[] = {"AAPL", "AAPL", "AAPL", "MSFT", "AAPL", "AAPL", "MSFT", "TSLA", "?   "};
    // The first four cells of each order row from column 1. The id-only order shows "?" padded
    // with blanks.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(cells(buf, 1, kFirstOrder + i, 4), expected_symbols[i]) << i;

    const int c3 = kFirstOrder, c2 = kFirstOrder + 1, c1 = kFirstOrder + 2, s2 = kFirstOrder + 3;
    const int o2 = kFirstOrder + 4, w1 = kFirstOrder + 7, zz = kFirstOrder + 8;
    EXPECT_EQ(find_in_row(buf, c1, "14:05:09"), col_time);
    EXPECT_EQ(find_in_row(buf, c1, "+40.00"), col_pnl);
    EXPECT_EQ(find_in_row(buf, c1, "10.0"), col_qty);  // absolute quantity
    EXPECT_EQ(style_at(buf, col_pnl, c1), st(Color::Green));
    // Finished rows draw in Gray, side cell included. Finished rows have no cancel hint.
    EXPECT_EQ(style_at(buf, 1, c1), st(Color::Gray));  // finished row
    EXPECT_EQ(style_at(buf, col_side, c1), st(Color::Gray));
    EXPECT_EQ(find_in_row(buf, c1, "x:cancel"), -1);
    EXPECT_EQ(find_in_row(buf, c2, "+5.00"), col_pnl);
    EXPECT_EQ(find_in_row(buf, c3, "+0.00"), col_pnl);
    EXPECT_EQ(find_in_row(buf, s2, "-20.00"), col_pnl);
    EXPECT_EQ(style_at(buf, col_pnl, s2), st(Color::Red));
    // An opening fill has no P&L: empty cell in the row's Gray.
    EXPECT_EQ(cells(buf, col_pnl, o2, 6), "      ");
    EXPECT_EQ(style_at(buf, col_pnl, o2), st(Color::Gray));
    // The fill column shows the average price, 102.00. The limit column shows "--" because o2 has
    // no limit price.
    EXPECT_EQ(find_in_row(buf, o2, "102.00"), find_in_row(buf, header, "Fill"));
    EXPECT_EQ(find_in_row(buf, o2, "--"), find_in_row(buf, header, "Limit"));

    // A date-only time text is shown whole, starting at the Time column.
    EXPECT_EQ(find_in_row(buf, w1, "2024-06-03"), col_time);
    EXPECT_EQ(style_at(buf, 1, w1), st(Color::White));
    // A working row is White, with a green bold BUY side and a Cyan status.
    EXPECT_EQ(style_at(buf, col_side, w1), st(Color::Green, std::nullopt, true));
    EXPECT_EQ(style_at(buf, col_status, w1), st(Color::Cyan));
    EXPECT_EQ(style_at(buf, col_time, w1), st(Color::White));
    const int cancel = find_in_row(buf, w1, "x:cancel");
    // The cancel hint is drawn after the Time column on working rows only.
    ASSERT_GT(cancel, col_time);
    EXPECT_EQ(style_at(buf, cancel, w1), st(Color::Gray));

    // Nothing but a key: "?" texts, 0.0, "--" figures and time, Red side.
    EXPECT_EQ(cells(buf, 1, zz, 2), "? ");
    EXPECT_EQ(cells(buf, col_side, zz, 2), "? ");
    EXPECT_EQ(cells(buf, col_status, zz, 2), "? ");
    EXPECT_EQ(find_in_row(buf, zz, "--"), find_in_row(buf, header, "Limit"));
    EXPECT_EQ(find_in_row(buf, zz, "0.0"), col_qty);
    EXPECT_EQ(cells(buf, col_time, zz, 3), "-- ");
    // A side that is not BUY, absent included, is red and bold.
    EXPECT_EQ(style_at(buf, col_side, zz), st(Color::Red, std::nullopt, true));

    // Focus elsewhere: short title in Gray and no "x:cancel".
    app.focus = Focus::Positions;
    const ui::Buffer other = render(app, W, H);
    EXPECT_EQ(head(other.row_text(kOrdersTitle), "┌ Orders (9) ───────"), "┌ Orders (9) ───────");
    EXPECT_EQ(style_at(other, 0, kOrdersTitle), st(Color::Gray));
    EXPECT_EQ(find_in_row(other, w1, "x:cancel"), -1);
}

// Each case sets transaction_time and issue_time directly on one working order and reads the Time
// column of the first order row.
TEST(OrdersTable, TimeColumn) {
    struct Case {
        std::optional<std::string> transaction, issue;
        const char* shown;
    };
    const Case cases[] = {
        {"2024-06-03T14:05:09Z", std::nullopt, "14:05:09"},
        {std::nullopt, "2024-06-03T09:30:00Z", "09:30:00"},
        {"2024-06-03T14:05:09.123Z", std::nullopt, "14:05:09"},  // longer texts: bytes 12 to 19
        {"2024-06-03", std::nullopt, "2024-06-03"},
        {"", "2024-06-03T09:30:00Z", "--"},  // the transaction time wins, even empty
        {std::nullopt, std::nullopt, "--"},
        // A cut through é: the whole text, and its column as wide as it.
        {"2024-06-03é14:05:09Z", std::nullopt, "2024-06-03é14:05:09Z"},
    };
    for (const Case& c : cases) {
        App app;
        Order o = make_order({.order_id = "k", .status = "WORKING"});
        o.transaction_time = c.transaction;
        o.issue_time = c.issue;
        testing::add_seen(app, o);
        const ui::Buffer buf = render(app, W, H);
        const int col = find_in_row(buf, kOrdersTitle + 1, "Time");
        // 20 cells hold the widest expected text, the 20-byte string with é. rtrim drops the
        // padding of the shorter ones.
        EXPECT_EQ(rtrim(cells(buf, col, kFirstOrder, 20)), c.shown) << c.transaction.value_or("<none>");
    }
}

TEST(OrdersTable, SelectionScrollsIntoView) {
    App app;
    for (int i = 0; i < 50; ++i) {
        char time[32];
        // The minutes go from 59 down to 10, so order i is the i-th newest and lands on row i.
        std::snprintf(time, sizeof time, "2024-06-03T10:%02d:00Z", 59 - i);  // row i is order i
        testing::add_seen(app, make_order({.order_id = "k" + std::to_string(100 + i),
                                           .instrument = "S" + std::to_string(i),
                                           .side = "BUY",
                                           .status = "WORKING",
                                           .time = time}));
    }
    // The orders block has 11 visible rows on a 30-row screen.
    app.session.view.orders_table.selected = 40;
    ui::Buffer buf = render(app, W, H);
    // With 11 rows and selection 40, the offset becomes 40 − 10 = 30, so the selection is the last
    // visible row. Drawing changes the table's offset in the App.
    EXPECT_EQ(app.session.view.orders_table.offset, 30u);
    EXPECT_EQ(app.session.view.orders_table.selected, 40u);
    EXPECT_EQ(cells(buf, 1, kFirstOrder, 4), "S30 ");
    const int last = kFirstOrder + 10;
    EXPECT_EQ(cells(buf, 1, last, 4), "S40 ");
    EXPECT_EQ(style_at(buf, 1, last), st(Color::White, Color::Blue, true));
    // Unselected working rows are White on no background, not bold.
    EXPECT_EQ(style_at(buf, 1, last - 1), st(Color::White));

    // Moving up above the window scrolls back to the selection.
    app.session.view.orders_table.selected = 5;
    buf = render(app, W, H);
    // When the selection is above the window, the offset moves to the selection itself, putting it
    // on the first row.
    EXPECT_EQ(app.session.view.orders_table.offset, 5u);
    EXPECT_EQ(cells(buf, 1, kFirstOrder, 4), "S5  ");
    EXPECT_EQ(style_at(buf, 1, kFirstOrder), st(Color::White, Color::Blue, true));

    // Within the window the offset stays.
    app.session.view.orders_table.selected = 10;
    render(app, W, H);
    // Selection 10 lies within rows 5 to 15, so the offset stays at 5.
    EXPECT_EQ(app.session.view.orders_table.offset, 5u);

    // A selection past the end shows the last row selected.
    app.session.view.orders_table.selected = 99;
    buf = render(app, W, H);
    // The selection is clamped to the last order, 49, for drawing, so the offset is 49 − 10 = 39.
    // The stored selection stays 99.
    EXPECT_EQ(app.session.view.orders_table.offset, 39u);
    EXPECT_EQ(cells(buf, 1, last, 4), "S49 ");
    EXPECT_EQ(style_at(buf, 1, last), st(Color::White, Color::Blue, true));
    EXPECT_EQ(app.session.view.orders_table.selected, 99u);
}

// Each case checks the left part of the status row and the version text at its right end, followed
// by one blank. 140 columns leave room for the full connected legend and the version.
TEST(StatusLine, HelpMessageAndVersion) {
    const std::string version = "v" + version_text() + " ";
    struct Case {
        const char* name;
        void (*setup)(App&);
        std::string left;
    };
    const Case cases[] = {
        {"idle", [](App&) {}, " c:connect  Esc:config  q:quit"},
        {"connecting", [](App& a) { a.session.connecting.emplace(); }, " connecting…  q:quit"},
        {"message", [](App& a) { a.status_message = "Disconnected"; }, " Disconnected   c:connect  Esc:config  q:quit"},
        {"connected", [](App& a) { testing::connect(a); },
         " ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh  Esc:config  q:quit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        c.setup(app);
        const ui::Buffer buf = render(app, 140, H);
        const std::string row = buf.row_text(kStatusRow);
        EXPECT_EQ(row.substr(0, c.left.size()), c.left);
        EXPECT_EQ(row.substr(row.size() - version.size()), version);
        // The version starts 140 minus its length from the left, and it is DarkGray.
        EXPECT_EQ(style_at(buf, 140 - static_cast<int>(version.size()), kStatusRow), st(Color::DarkGray));
    }

    App app;
    app.status_message = "Connected to dxtrade";
    const ui::Buffer buf = render(app, W, H);
    // The status message cells are White on DarkGray; the key legend after it is Gray.
    EXPECT_EQ(style_at(buf, 0, kStatusRow), st(Color::White, Color::DarkGray));
    EXPECT_EQ(style_at(buf, find_in_row(buf, kStatusRow, "dxtrade "), kStatusRow), st(Color::White, Color::DarkGray));
    EXPECT_EQ(style_at(buf, find_in_row(buf, kStatusRow, "c:connect"), kStatusRow), st(Color::Gray));

    // On a narrow screen the help text yields whole items to the version.
    testing::connect(app);
    app.status_message.clear();
    const ui::Buffer narrow = render(app, 60, H);
    const std::string row = narrow.row_text(kStatusRow);
    EXPECT_EQ(row.substr(row.size() - version.size()), version);
    // rfind with position 0 tests whether the row starts with this item.
    EXPECT_EQ(row.rfind(" ↑↓/jk:select", 0), 0u);

    // A status text the version would cover is shown whole, without it.
    app.status_message = std::string(100, 'r') + " end of the reason";
    const std::string message_row = render(app, 120, H).row_text(kStatusRow);
    EXPECT_NE(message_row.find("r end of the reason "), std::string::npos) << message_row;
    EXPECT_EQ(message_row.find(version), std::string::npos) << message_row;
}

// A window shrunk so that only the selected row fits, then grown back: the
// table shows every row again, from the first.
// The status text takes the room it needs; the key legend shows the whole
// items that fit in what remains (none when nothing fits), never an item cut
// by the version at the right edge ("r:refresv0.9.144"), and never over the
// status text. A status text wider than the line is cut, the cut marked.
TEST(StatusLine, TheLegendYieldsWholeItemsToTheStatusTextAndTheVersion) {
    // Tries each width from 60 to 120 with no message, a short message and one long enough to be
    // cut at every width.
    const std::string version = "v" + version_text() + " ";
    const std::vector<std::string> items = {"↑↓/jk:select", "Tab:focus", "b:buy",      "s:sell", "x:close/cancel",
                                            "a:accounts",   "r:refresh", "Esc:config", "q:quit"};
    const std::string rejected = "Order 100 rejected: The contract is not available for trading.";
    const std::string reason = "Buy error: HTTP error: HTTP 400 from https://dx.example/api/orders/single: " +
                               std::string(60, 'r') + " end";
    // Every width from the least to 120: the items end at other columns at
    // each, so an item one or two columns too long meets the version at some.
    for (int width = kLeastScreenWidth; width <= 120; ++width) {
        for (const std::string& message : {std::string(), rejected, reason}) {
            SCOPED_TRACE(std::to_string(width) + " columns, " + std::to_string(message.size()) + " bytes");
            App app;
            testing::connect(app);
            app.status_message = message;
            const ui::Buffer buf = render(app, width, H);
            // The status line is the last row, H − 1.
            std::string rest = buf.row_text(H - 1);

            // A message is drawn with one blank on each side. All three messages are ASCII, so
            // bytes equal columns.
            const std::string shown = message.empty() ? "" : " " + message + " ";
            const int shown_width = static_cast<int>(shown.size());  // ASCII
            if (shown_width > width) {
                // Keeps width − 1 bytes, and the one-column "…" takes the last column.
                EXPECT_EQ(rest, shown.substr(0, static_cast<std::size_t>(width - 1)) + "…");
                continue;
            }
            ASSERT_EQ(rest.substr(0, shown.size()), shown);
            rest.erase(0, shown.size());
            // The version is drawn only when a blank column still separates it from the status
            // text.
            if (shown_width + 1 + static_cast<int>(version.size()) <= width) {
                ASSERT_EQ(rest.substr(rest.size() - version.size()), version);
                rest.erase(rest.size() - version.size());
            } else {
                EXPECT_EQ(rest.find("v0.9"), std::string::npos) << rest;
            }
            // What is left is the legend's first items, whole, then blanks.
            rest = rtrim(rest);
            std::string legend;
            bool whole = rest.empty();
            for (const std::string& item : items) {
                // Builds the legend one item at a time: one blank before the first item when there
                // is no message, two blanks after a message, and two blanks between items. `whole`
                // is set when the trimmed rest equals some prefix of whole items.
                legend += (legend.empty() ? (message.empty() ? " " : "  ") : "  ") + item;
                if (legend == rest) whole = true;
            }
            EXPECT_TRUE(whole) << "[" << rest << "]";
            if (message.empty()) {
                // Even at 60 columns with no message, the first item fits beside the version.
                EXPECT_FALSE(rest.empty());  // a legend always has room for its first items here
            }
        }
    }
}

TEST(Screen, ATableShowsAllItsRowsAgainWhenTheWindowGrows) {
    App app;
    testing::connect(app);
    Position aapl, msft;
    aapl.symbol = "AAPL";
    aapl.quantity = 5;
    msft.symbol = "MSFT";
    msft.quantity = 3;
    app.session.broker_state.positions = {aapl, msft};
    app.session.view.positions_table.selected = 1;

    // At 17 rows the positions block holds one row, so only the selected MSFT shows and AAPL is
    // scrolled out.
    const ui::Buffer small = render(app, W, 17);  // one row of positions fits
    EXPECT_EQ(head(small.row_text(kFirstPosition), "│MSFT"), "│MSFT");
    EXPECT_EQ(find_row(small, "AAPL"), -1);

    const ui::Buffer grown = render(app, W, H);
    // Back at 30 rows both positions fit, and the table starts again from AAPL.
    EXPECT_EQ(head(grown.row_text(kFirstPosition), "│AAPL"), "│AAPL");
    EXPECT_EQ(head(grown.row_text(kFirstPosition + 1), "│MSFT"), "│MSFT");
    EXPECT_EQ(style_at(grown, 1, kFirstPosition + 1), st(Color::White, Color::Blue, true));  // still selected
}

// The least screen shows the focused table's selected row (either table),
// the quote line and the status line; one column or one row less shows only
// "Terminal too small", the sizes in it.
TEST(Screen, BelowTheLeastSizeOnlyTheTooSmallNoticeIsShown) {
    App app;
    testing::connect(app);
    Position msft;
    msft.symbol = "MSFT";
    msft.quantity = 3;
    app.session.broker_state.positions = {msft};
    testing::add_seen(app, make_order({.chain_id = "7", .instrument = "AAPL", .side = "BUY", .status = "WORKING"}));
    app.session.view.positions_table.selected = 0;
    app.session.view.orders_table.selected = 0;
    app.active_symbol = "MSFT";
    app.status_message = "Disconnected";
    struct Case {
        int width, height;
        bool too_small;
    };
    // 60×16 is the least size that draws. One column or one row less shows the notice, and so does
    // 30×10. 120×30 is the usual screen.
    const Case cases[] = {{60, 16, false}, {59, 16, true}, {60, 15, true}, {30, 10, true}, {120, 30, false}};
    for (const Case& c : cases) {
        for (Focus focus : {Focus::Positions, Focus::Orders}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                         (focus == Focus::Orders ? " orders" : " positions"));
            app.focus = focus;
            const ui::Buffer buf = render(app, c.width, c.height);
            // The notice gives the current size with ×, then the least size.
            const std::string notice = fmt::format("Terminal too small: {}×{}, needs at least 60×16", c.width,
                                                   c.height);
            std::string all;
            // Joins the trimmed rows with blanks, so a notice broken across lines can still be
            // found in one text. The first 18 bytes are "Terminal too small".
            for (int y = 0; y < c.height; ++y) all += rtrim(buf.row_text(y)) + " ";
            // Drawing sets screen_too_small on the App as well as drawing the screen.
            EXPECT_EQ(app.screen_too_small, c.too_small);
            if (c.too_small) {
                // The notice alone, broken into lines where the screen is narrower.
                EXPECT_NE(all.find(notice.substr(0, 18)), std::string::npos) << all;
                EXPECT_NE(all.find("needs at least 60×16"), std::string::npos) << all;
                EXPECT_EQ(all.find("MSFT"), std::string::npos) << all;
                EXPECT_EQ(all.find("Disconnected"), std::string::npos) << all;
                continue;
            }
            EXPECT_EQ(all.find("too small"), std::string::npos) << all;
            // The focused table's selected row must be drawn even at the least size, white on blue
            // and bold.
            const int row = find_row(buf, focus == Focus::Positions ? "│MSFT" : "│AAPL");
            ASSERT_NE(row, -1) << all;
            EXPECT_EQ(style_at(buf, 1, row), st(Color::White, Color::Blue, true));  // the selected row
            EXPECT_EQ(head(buf.row_text(kQuoteRow), "  MSFT"), "  MSFT");
            // The status message stays on the last row at every size that draws.
            EXPECT_EQ(head(buf.row_text(c.height - 1), " Disconnected "), " Disconnected ");
        }
    }
}

// At the least size what a trader must read is drawn whole: the header's
// badge (and the order log's mark) before the account text, which yields;
// each order's symbol, side, quantity, limit price and status, the columns
// that yield being left out whole; the order dialog's time in force.
TEST(Screen, TheLeastScreenDrawsTheBadgePricesAndTimeInForceWhole) {
    App app;
    testing::connect(app);
    app.session.broker_state.accounts = {testing::account("1", "DEMO-ACCOUNT-000123", true),
                                         testing::account("2", "X", true)};
    app.session.broker_state.current_account = app.session.broker_state.accounts[0];
    testing::add_seen(app, make_order({.order_id = "1",
                                       .instrument = "AAPL",
                                       .side = "BUY",
                                       .status = "WORKING",
                                       .time = "2024-06-03T14:05:09Z",
                                       .quantity = 100,
                                       .average_price = 149.5,
                                       .limit_price = 149.99}));
    testing::add_seen(app, make_order({.order_id = "2",
                                       .instrument = "BRK.B",
                                       .side = "SELL",
                                       .status = "CANCELLED",
                                       .time = "2024-06-03T14:00:00Z",
                                       .quantity = 2,
                                       .limit_price = 412345.25}));
    app.focus = Focus::Orders;
    app.session.view.orders_table.selected = 0;
    constexpr int w = kLeastScreenWidth, h = kLeastScreenHeight;

    struct Case {
        const char* what;
        bool log_off;
        std::string header;  // the header row, trailing blanks removed
    };
    const Case headers[] = {
        {"connected", false, " dxtrade   DEMO-ACCOUNT-000123  PAPER   CONNECTED"},
        {"the order log off", true, " dxtrade   DEMO-ACCOUN…  PAPER   CONNECTED    ORDER LOG OFF"},
    };
    // The order log mark is set in the second case and never cleared, so it also shows in every
    // render that follows.
    for (const Case& c : headers) {
        SCOPED_TRACE(c.what);
        if (c.log_off) app.order_log_off = OrderLogFailure{"disk I/O error", {}};
        const ui::Buffer buf = render(app, w, h);
        // With the mark present, the long account code yields first and is cut with "…". The badge
        // and the mark stay whole.
        EXPECT_EQ(rtrim(buf.row_text(0)), c.header);
        const int badge = find_in_row(buf, 0, " CONNECTED ");
        EXPECT_EQ(style_at(buf, badge, 0), st(Color::Black, Color::Green, true));
        if (c.log_off) {
            // The mark's word, one past its leading blank, is White on Red and bold.
            EXPECT_EQ(style_at(buf, find_in_row(buf, 0, " ORDER LOG OFF ") + 1, 0), st(Color::White, Color::Red, true));
        }
    }
    // Where the header fits whole the mark follows the badge.
    EXPECT_EQ(rtrim(render(app, W, H).row_text(0)),
              " dxtrade   DEMO-ACCOUNT-000123  PAPER  (2 accounts — a:switch)   CONNECTED    ORDER LOG OFF");

    // The orders: every order's symbol, side, quantity, limit price and
    // status, each whole and in this order; the x:cancel hint and the time
    // left out whole, not cut.
    const ui::Buffer buf = render(app, w, h);
    std::string orders;
    // The whole screen, line by line, only to show on failure.
    for (int y = 0; y < h; ++y) orders += buf.row_text(y) + "\n";
    const std::vector<std::vector<std::string>> rows = {
        {"Symbol", "Side", "Qty", "Limit", "Status"},
        {"AAPL", "BUY", "100.0", "149.99", "WORKING"},
        {"BRK.B", "SELL", "2.0", "412345.25", "CANCELLED"},
    };
    // At the least width the Time column is left out, so Side follows Symbol directly in the
    // header.
    const int header = find_row(buf, "│Symbol Side");
    ASSERT_GE(header, 0) << orders;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string text = buf.row_text(header + static_cast<int>(i));
        EXPECT_EQ(first_missing(text, rows[i]), "") << text;
        // No cell of these rows is cut. The cancel hint and the time text ("14:0…") are both left
        // out whole.
        EXPECT_EQ(text.find("…"), std::string::npos) << text;
        EXPECT_EQ(text.find("x:c"), std::string::npos) << text;
        EXPECT_EQ(text.find("14:0"), std::string::npos) << text;
    }
    // The selected first order stays highlighted after the columns yield.
    EXPECT_EQ(style_at(buf, 1, find_row(buf, "│AAPL")), st(Color::White, Color::Blue, true));  // still selected

    // The order dialog's toggles, each option whole.
    app.mode = AppMode::OrderEntry;
    app.order_form.symbol = "AAPL";
    app.order_form.time_in_force = TimeInForce::Gtc;
    const ui::Buffer dialog = render(app, w, h);
    const int toggles = find_row(dialog, " Side ");
    ASSERT_GE(toggles, 0);
    EXPECT_NE(dialog.row_text(toggles).find(" Side BUY | SELL  Type LIMIT | MARKET  TIF DAY | GTC "), std::string::npos)
        << dialog.row_text(toggles);
    // One past the leading blank of " GTC " is the chosen option, black on blue and bold.
    EXPECT_EQ(style_at(dialog, find_in_row(dialog, toggles, " GTC ") + 1, toggles),
              st(Color::Black, Color::Blue, true));
}

// Orders whose texts are too wide at the least size for all but the columns
// the trader must read: after the x:cancel hint, the time, the P&L and the
// fill price, the type is the fifth column left out, whole; the quantity
// stays with the symbol, side, limit price and status.
TEST(Screen, AtTheLeastSizeTheOrderTypeYieldsBeforeTheQuantity) {
    App app;
    testing::connect(app);
    // Every text is wide here: a 10-byte symbol, quantity 12500000 shown as "12500000.0", limit
    // 412345.2575 with its four decimals kept, and a 14-byte status.
    testing::add_seen(app, make_order({.order_id = "1",
                                       .instrument = "BRK.B.NYSE",
                                       .side = "SELL",
                                       .status = "PENDING_CANCEL",
                                       .time = "2024-06-03T14:00:00Z",
                                       .quantity = 12500000,
                                       .average_price = 412345.25,
                                       .type = "MARKET",
                                       .limit_price = 412345.2575}));
    app.focus = Focus::Orders;
    app.session.view.orders_table.selected = 0;
    const ui::Buffer buf = render(app, kLeastScreenWidth, kLeastScreenHeight);
    // The header row is the one below the orders title. An absent title gives -1 + 1 = 0, which
    // the assert rejects.
    const int header = find_row(buf, "┌ Orders (") + 1;
    ASSERT_GE(header, 1);
    const std::vector<std::vector<std::string>> rows = {
        {"Symbol", "Side", "Qty", "Limit", "Status"},
        {"BRK.B.NYSE", "SELL", "12500000.0", "412345.2575", "PENDING_CANCEL"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string text = buf.row_text(header + static_cast<int>(i));
        EXPECT_EQ(first_missing(text, rows[i]), "") << text;
        EXPECT_EQ(text.find("…"), std::string::npos) << text;
        // The header must not hold "Type", and the order row must not hold "MARKET": the type
        // column is left out whole.
        EXPECT_EQ(text.find(i == 0 ? "Type" : "MARKET"), std::string::npos) << text;
    }
}

TEST(Screen, TinyConsoleDoesNotBreak) {
    App app;
    testing::add_seen(app, make_order({.order_id = "a", .status = "WORKING"}));
    app.session.view.orders_table.selected = 0;
    // Sizes down to an empty 0×0 buffer. The test passes if draw returns without failing, with
    // nothing else expected.
    for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {10, 3}, {5, 12}}) {
        ui::Buffer buf(ui::Rect{0, 0, w, h});
        // Draws straight into a buffer of the given area, without the render helper used
        // elsewhere.
        draw(buf, buf.area(), app);
    }
}

}  // namespace
}  // namespace vossmark::tui
