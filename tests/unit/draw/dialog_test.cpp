// The three dialogs drawn over the screen: placement, rows, toggles, field
// values, masking and clipping on small consoles.

#include <gtest/gtest.h>

#include <algorithm>

#include "dialog_draw.hpp"
#include "dialogs.hpp"
#include "draw_fixture.hpp"

namespace vossmark::tui {
namespace {

using testing::cells;
using testing::find_in_row;
using testing::find_row;
using testing::render;
using testing::rtrim;
using testing::st;
using testing::style_at;
using ui::Color;
using ui::Rect;

// The inside of a dialog's row y between its borders, trailing blanks removed.
std::string inside(const ui::Buffer& buf, const Rect& dialog, int row) {
    return rtrim(cells(buf, dialog.x + 1, dialog.y + 1 + row, dialog.width - 2));
}

TEST(CenteredRect, CentresAndClamps) {
    struct Case {
        int w, h;
        Rect area;
        Rect expected;
    };
    const Case cases[] = {
        {56, 8, {0, 0, 60, 24}, {2, 8, 56, 8}},   {50, 7, {0, 0, 51, 8}, {0, 0, 50, 7}},  // odd remainders round down
        {66, 16, {0, 0, 40, 10}, {0, 0, 40, 10}},  // larger than the area: clamped, at its edge
        {10, 4, {5, 3, 20, 10}, {10, 6, 10, 4}},   // offset area
        {0, 0, {0, 0, 20, 10}, {10, 5, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(centered_rect(c.w, c.h, c.area), c.expected);
}

TEST(OrderEntryDialog, NarrowConsolePlacementAndRows) {
    App app;
    app.mode = AppMode::OrderEntry;
    app.order_form.symbol = "AAPL";
    app.order_form.quantity = "10";
    app.order_form.focused = OrderField::Quantity;
    const ui::Buffer buf = render(app, 60, 24);

    const Rect dialog{2, 8, 56, 8};
    EXPECT_EQ(cells(buf, 2, 8, 14), "┌ Order Entry ");
    EXPECT_EQ(cells(buf, 57, 8, 1), "┐");
    EXPECT_EQ(cells(buf, 2, 15, 1), "└");
    EXPECT_EQ(style_at(buf, 2, 8), st(Color::Cyan));
    EXPECT_EQ(style_at(buf, 4, 8), st(Color::Cyan));  // title in the border's colour
    EXPECT_EQ(cells(buf, 0, 9, 1), "│");              // the screen's border stays visible beside it

    EXPECT_EQ(inside(buf, dialog, 0), "  AAPL  no quote yet");
    EXPECT_EQ(style_at(buf, dialog.x + 3, dialog.y + 1), st(Color::Cyan, std::nullopt, true));
    EXPECT_EQ(style_at(buf, dialog.x + 9, dialog.y + 1), st(Color::Gray));
    EXPECT_EQ(inside(buf, dialog, 1), "");
    // Quantity focused: "10▌" Black on White bold; on the least screen the
    // labels close up and the symbol is padded to its room of 9, in White, so
    // that every field shows its whole room.
    EXPECT_EQ(inside(buf, dialog, 2), " Symbol AAPL      Qty 10▌ Price");
    const int row2 = dialog.y + 3;
    const int symbol_col = find_in_row(buf, row2, "AAPL");
    EXPECT_EQ(style_at(buf, symbol_col, row2), st(Color::White));
    EXPECT_EQ(style_at(buf, symbol_col + 8, row2), st(Color::White));  // padding carries the style
    const int qty_col = find_in_row(buf, row2, "10▌");
    EXPECT_EQ(style_at(buf, qty_col, row2), st(Color::Black, Color::White, true));
    EXPECT_EQ(style_at(buf, qty_col + 2, row2), st(Color::Black, Color::White, true));
    EXPECT_EQ(style_at(buf, qty_col + 3, row2), st(Color::Gray));  // no padding when focused
    // Too narrow for the whole toggle row: it closes up, without SEND, so
    // that every option shows whole.
    EXPECT_EQ(inside(buf, dialog, 3), " Side BUY | SELL  Type LIMIT | MARKET  TIF DAY | GTC");
    EXPECT_EQ(inside(buf, dialog, 4), "  Tab:next field   ←→ Space:toggle   Enter:send   Esc:");
    EXPECT_EQ(inside(buf, dialog, 5), "");
}

// A number field whose text is no number is drawn marked, White on Red,
// focused or not, padding included; a MARKET order's price is not marked.
TEST(OrderEntryDialog, ANumberFieldThatIsNoNumberIsMarked) {
    App app;
    app.mode = AppMode::OrderEntry;
    app.order_form.symbol = "AAPL";
    app.order_form.quantity = "1,5";
    app.order_form.price = "150,25";
    app.order_form.focused = OrderField::Price;
    const ui::Style marked = st(Color::White, Color::Red, true);
    const ui::Buffer buf = render(app, 100, 24);
    const int row = find_row(buf, "Qty 1,5");
    ASSERT_GE(row, 0);
    const int qty = find_in_row(buf, row, "1,5");
    EXPECT_EQ(style_at(buf, qty, row), marked);
    EXPECT_EQ(style_at(buf, qty + 7, row), marked);  // its padding too
    const int price = find_in_row(buf, row, "150,25▌");
    EXPECT_EQ(style_at(buf, price, row), marked);
    EXPECT_EQ(style_at(buf, price + 6, row), marked);

    app.order_form.kind = OrderKind::Market;
    const ui::Buffer market = render(app, 100, 24);
    EXPECT_EQ(style_at(market, price, row), st(Color::Black, Color::White, true));
    EXPECT_EQ(style_at(market, qty, row), marked);
}

// A field shows at most its room of its text: a longer text is drawn cut,
// the cut marked "…" (focused, the end where the cursor is shown), and a
// number field so cut is marked as one Enter does not send. The rooms hold at
// the least screen, 60 columns, as on a wide one: a price of 12 characters
// is drawn whole there.
TEST(OrderEntryDialog, AFieldLongerThanItsRoomIsDrawnCutAndMarked) {
    const ui::Style marked = st(Color::White, Color::Red, true);
    const std::string zeros50(50, '0');
    for (const int width : {60, 120}) {
        SCOPED_TRACE(width);
        App app;
        app.mode = AppMode::OrderEntry;
        app.order_form.symbol = "AAPL";
        app.order_form.quantity = "10";
        app.order_form.price = "149.12345678";
        app.order_form.focused = OrderField::Symbol;
        const Rect dialog = centered_rect(std::min(86, width - 4), 8, Rect{0, 0, width, 24});
        const ui::Buffer whole = render(app, width, 24);
        const std::string row = inside(whole, dialog, 2);
        EXPECT_NE(row.find("Price 149.12345678"), std::string::npos) << row;
        EXPECT_EQ(row.find("…"), std::string::npos) << row;
        const int y = dialog.y + 3;
        EXPECT_EQ(style_at(whole, find_in_row(whole, y, "149.12345678"), y), st(Color::White));

        app.order_form.quantity = std::string(70, '0') + "1";
        app.order_form.price = "1.5" + zeros50 + "e2";
        const ui::Buffer cut = render(app, width, 24);
        const std::string cut_row = inside(cut, dialog, 2);
        EXPECT_NE(cut_row.find("Qty 000000000… "), std::string::npos) << cut_row;  // the 1 is not shown
        EXPECT_NE(cut_row.find("Price 1.50000000000…"), std::string::npos) << cut_row;
        EXPECT_EQ(style_at(cut, find_in_row(cut, y, "000000000…"), y), marked);
        EXPECT_EQ(style_at(cut, find_in_row(cut, y, "1.50000000000…") + 13, y), marked);  // the mark too

        app.order_form.focused = OrderField::Price;  // focused: the end, where the cursor is
        const ui::Buffer end = render(app, width, 24);
        const std::string end_row = inside(end, dialog, 2);
        EXPECT_NE(end_row.find("Price …00000000000e2▌"), std::string::npos) << end_row;
        EXPECT_EQ(style_at(end, find_in_row(end, y, "…00000000000e2▌"), y), marked);

        app.order_form.symbol = "VERYLONGSYMBOL";  // a text field: cut and marked, not refused
        app.order_form.focused = OrderField::Quantity;
        app.order_form.quantity = "1";
        const ui::Buffer symbol = render(app, width, 24);
        const std::string symbol_row = inside(symbol, dialog, 2);
        EXPECT_NE(symbol_row.find(width == 60 ? "Symbol VERYLONG… " : "Symbol VERYLONGSYM… "), std::string::npos)
            << symbol_row;
        EXPECT_EQ(style_at(symbol, find_in_row(symbol, y, "VERYLONG"), y), st(Color::White));
    }
}

TEST(OrderEntryDialog, QuoteRowAndPrompt) {
    App app;
    app.mode = AppMode::OrderEntry;
    const Rect dialog = centered_rect(86, 8, Rect{0, 0, 120, 30});
    {
        const ui::Buffer buf = render(app, 120, 30);
        EXPECT_EQ(inside(buf, dialog, 0), "  type a symbol, then Tab to Qty");
        EXPECT_EQ(style_at(buf, dialog.x + 3, dialog.y + 1), st(Color::Gray));
        // Symbol focused and empty: just the bar.
        EXPECT_EQ(inside(buf, dialog, 2), "  Symbol ▌   Qty            Price");
    }
    Quote q;
    q.symbol = "AAPL";
    q.ask = 10.1;
    q.last = 10;
    app.session.broker_state.quotes["AAPL"] = q;
    app.order_form.symbol = "AAPL  ";  // trailing blanks go when focused
    app.order_form.message = "Sent: 42";
    const ui::Buffer buf = render(app, 120, 30);
    EXPECT_EQ(inside(buf, dialog, 0), "  AAPL    no quote yet");  // looked up exactly as typed
    {  // none will come from a broker that gives this terminal no quotes
        struct NoQuotes : testing::IdleBroker {
            bool gives_quotes() const override { return false; }
        };
        App ibkr;
        ibkr.mode = AppMode::OrderEntry;
        ibkr.order_form.symbol = "AAPL";
        ibkr.session.link = Link{.broker = std::make_shared<NoQuotes>(), .broker_type = BrokerType::Ibkr};
        EXPECT_EQ(inside(render(ibkr, 120, 30), dialog, 0), "  AAPL  no quotes from IBKR in this terminal");
    }
    EXPECT_EQ(inside(buf, dialog, 2), "  Symbol AAPL▌   Qty            Price");
    EXPECT_EQ(inside(buf, dialog, 4), "  Sent: 42");
    EXPECT_EQ(style_at(buf, dialog.x + 3, dialog.y + 5), st(Color::White, std::nullopt, true));

    app.order_form.symbol = "AAPL";
    app.order_form.focused = OrderField::Price;
    const ui::Buffer quoted = render(app, 120, 30);
    EXPECT_EQ(inside(quoted, dialog, 0), "  AAPL  Ask 10.10  Last 10.00");
    EXPECT_EQ(style_at(quoted, find_in_row(quoted, dialog.y + 1, "Ask"), dialog.y + 1), st(Color::Gray));
    EXPECT_EQ(style_at(quoted, find_in_row(quoted, dialog.y + 1, "10.10"), dialog.y + 1),
              st(Color::Red, std::nullopt, true));
    EXPECT_EQ(inside(quoted, dialog, 2), "  Symbol AAPL           Qty            Price ▌");
}

TEST(OrderEntryDialog, ToggleStyles) {
    App app;
    app.mode = AppMode::OrderEntry;
    app.order_form.side = OrderSide::Sell;
    app.order_form.kind = OrderKind::Market;
    app.order_form.time_in_force = TimeInForce::Gtc;
    const Rect dialog = centered_rect(86, 8, Rect{0, 0, 120, 30});
    const int y = dialog.y + 4;

    struct Case {
        OrderField focus;
        ui::Style buy, limit, day;
    };
    const ui::Style white = st(Color::White), gray = st(Color::Gray);
    const Case cases[] = {
        {OrderField::Side, white, gray, gray},
        {OrderField::OrderType, gray, white, gray},
        {OrderField::TimeInForce, gray, gray, white},
        {OrderField::Symbol, gray, gray, gray},
    };
    for (const Case& c : cases) {
        app.order_form.focused = c.focus;
        const ui::Buffer buf = render(app, 120, 30);
        EXPECT_EQ(inside(buf, dialog, 3), "  Side  BUY | SELL     Type  LIMIT | MARKET     TIF  DAY | GTC      SEND");
        EXPECT_EQ(style_at(buf, find_in_row(buf, y, " SELL ") + 1, y), st(Color::Black, Color::Red, true));
        EXPECT_EQ(style_at(buf, find_in_row(buf, y, " MARKET ") + 1, y), st(Color::Black, Color::Yellow, true));
        EXPECT_EQ(style_at(buf, find_in_row(buf, y, " GTC ") + 1, y), st(Color::Black, Color::Blue, true));
        EXPECT_EQ(style_at(buf, find_in_row(buf, y, " BUY ") + 1, y), c.buy);
        EXPECT_EQ(style_at(buf, find_in_row(buf, y, " LIMIT ") + 1, y), c.limit);
        EXPECT_EQ(style_at(buf, find_in_row(buf, y, " DAY ") + 1, y), c.day);
        EXPECT_EQ(style_at(buf, find_in_row(buf, y, "|"), y), gray);
        EXPECT_EQ(style_at(buf, find_in_row(buf, y, " SEND ") + 1, y), st(Color::Black, Color::Cyan, true));
    }
    app.order_form.side = OrderSide::Buy;
    const ui::Buffer buf = render(app, 120, 30);
    EXPECT_EQ(style_at(buf, find_in_row(buf, y, " BUY ") + 1, y), st(Color::Black, Color::Green, true));
}

// On every width from the least screen up, the toggle row is either the
// closed-up one without SEND or the whole one with SEND drawn whole in its
// colours: SEND is never cut at the dialog's edge.
TEST(OrderEntryDialog, SendIsDrawnWholeOrNotAtAll) {
    App app;
    app.mode = AppMode::OrderEntry;
    app.order_form.symbol = "AAPL";
    const std::string closed_up = " Side BUY | SELL  Type LIMIT | MARKET  TIF DAY | GTC";
    const std::string whole = "  Side  BUY | SELL     Type  LIMIT | MARKET     TIF  DAY | GTC      SEND";
    int with_send = 0;
    for (int width = 60; width <= 120; ++width) {
        SCOPED_TRACE(width);
        const ui::Buffer buf = render(app, width, 24);
        const Rect dialog = centered_rect(std::min(86, width - 4), 8, Rect{0, 0, width, 24});
        const std::string row = inside(buf, dialog, 3);
        if (row == closed_up) continue;
        ASSERT_EQ(row, whole);
        ++with_send;
        const int y = dialog.y + 4;
        const int send = find_in_row(buf, y, " SEND ");
        ASSERT_GE(send, 0);
        EXPECT_LT(send + 5, dialog.right() - 1);  // the blank after SEND inside the border
        for (int x = send; x < send + 6; ++x) EXPECT_EQ(style_at(buf, x, y), st(Color::Black, Color::Cyan, true)) << x;
    }
    EXPECT_EQ(with_send, 120 - 79 + 1);  // from 79 columns, where the whole row fits
}

TEST(SwitchAccountDialog, RowsMarksAndHighlight) {
    App app;
    app.mode = AppMode::SwitchAccount;
    app.session.broker_state.accounts = {testing::account("A1", "CODE1", true),
                                         testing::account("A2", std::nullopt, false),
                                         testing::account("A3", "C3", std::nullopt)};
    app.session.broker_state.current_account = app.session.broker_state.accounts[1];
    app.account_index = 0;
    const ui::Buffer buf = render(app, 120, 30);

    const Rect dialog = centered_rect(50, 7, Rect{0, 0, 120, 30});
    EXPECT_EQ(cells(buf, dialog.x, dialog.y, 17), "┌ Switch Account ");
    EXPECT_EQ(cells(buf, dialog.x, dialog.bottom() - 1, 1), "└");
    EXPECT_EQ(inside(buf, dialog, 0), "  A1 · CODE1 · PAPER");
    EXPECT_EQ(inside(buf, dialog, 1), "● A2 · A2 · LIVE");
    EXPECT_EQ(inside(buf, dialog, 2), "  A3 · C3 · LIVE");
    EXPECT_EQ(inside(buf, dialog, 3), "");
    EXPECT_EQ(inside(buf, dialog, 4), " ↑↓:select  Enter:switch  Esc:cancel");
    EXPECT_EQ(style_at(buf, dialog.x + 1, dialog.y + 5), st(Color::Gray));

    EXPECT_EQ(style_at(buf, dialog.x + 3, dialog.y + 1), st(Color::Black, Color::Cyan, true));
    EXPECT_EQ(style_at(buf, dialog.x + 3, dialog.y + 2), st(Color::White, std::nullopt, true));
    EXPECT_EQ(style_at(buf, dialog.x + 3, dialog.y + 3), st(Color::White));

    app.account_index = 1;  // the highlight wins over the current account's style
    const ui::Buffer moved = render(app, 120, 30);
    EXPECT_EQ(style_at(moved, dialog.x + 3, dialog.y + 2), st(Color::Black, Color::Cyan, true));
    EXPECT_EQ(style_at(moved, dialog.x + 3, dialog.y + 1), st(Color::White));
}

TEST(SwitchAccountDialog, ThirtyAccountsOnTwentyRows) {
    App app;
    app.mode = AppMode::SwitchAccount;
    for (int i = 0; i < 30; ++i)
        app.session.broker_state.accounts.push_back(testing::account("ACC" + std::to_string(i), std::nullopt, true));
    app.account_index = 20;
    const ui::Buffer buf = render(app, 80, 20);

    const Rect dialog{15, 0, 50, 20};
    EXPECT_EQ(cells(buf, dialog.x, 0, 17), "┌ Switch Account ");
    EXPECT_EQ(cells(buf, dialog.x, 19, 1), "└");
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(inside(buf, dialog, i), "  ACC" + std::to_string(i) + " · ACC" + std::to_string(i) + " · PAPER");
        EXPECT_EQ(style_at(buf, dialog.x + 3, dialog.y + 1 + i), st(Color::White)) << i;  // index 20: no highlight
    }
    EXPECT_EQ(inside(buf, dialog, 17), " ↑↓:select  Enter:switch  Esc:cancel");
    EXPECT_EQ(find_row(buf, "ACC17"), -1);
}

TEST(ConfigurationDialog, DxtradeRowsMaskedPassword) {
    App app;
    app.mode = AppMode::Configuration;
    app.config_form.base_url = "https://demo.example";
    app.config_form.username = "trader";
    app.config_form.password = "héllo";  // 5 characters, 6 bytes
    app.config_form.account_id = "ACC1";
    app.config_form.focused = ConfigField::Username;
    const ui::Buffer buf = render(app, 120, 30);
    const Rect dialog = centered_rect(66, 16, Rect{0, 0, 120, 30});

    EXPECT_EQ(cells(buf, dialog.x, dialog.y, 16), "┌ Configuration ");
    const std::vector<std::string> expected = {
        "",
        "  Broker     dxTrade  |  IBKR    ←→/Space:toggle",
        "",
        "  URL       https://demo.example",
        "  Username  trader▌",
        "  Password  ******",
        "",
        "  Account   ACC1" + std::string(38, ' ') + "  optional",
        "  Allow live No   |  Yes",
        "  Debug log " + std::string(42, ' ') + "  empty =",  // cut at the inner edge
        "",
        "  Tab:next field   Enter:save   Esc:cancel",
        "",
        "",
    };
    for (int i = 0; i < static_cast<int>(expected.size()); ++i)
        EXPECT_EQ(inside(buf, dialog, i), expected[static_cast<std::size_t>(i)]) << "row " << i;
    EXPECT_EQ(find_row(buf, "héllo"), -1);

    const int broker_row = dialog.y + 2;
    EXPECT_EQ(style_at(buf, find_in_row(buf, broker_row, " dxTrade ") + 1, broker_row),
              st(Color::Black, Color::Cyan, true));
    EXPECT_EQ(style_at(buf, find_in_row(buf, broker_row, " IBKR ") + 1, broker_row), st(Color::DarkGray));
    EXPECT_EQ(style_at(buf, find_in_row(buf, broker_row, "|"), broker_row), st(Color::DarkGray));
    const int user_row = dialog.y + 5;
    EXPECT_EQ(style_at(buf, find_in_row(buf, user_row, "trader▌"), user_row), st(Color::Black, Color::White, true));
    const int url_row = dialog.y + 4;
    EXPECT_EQ(style_at(buf, find_in_row(buf, url_row, "https"), url_row), st(Color::White));
    const int live_row = dialog.y + 9;
    EXPECT_EQ(style_at(buf, find_in_row(buf, live_row, " No  ") + 1, live_row), st(Color::Black, Color::Cyan, true));
    EXPECT_EQ(style_at(buf, find_in_row(buf, live_row, " Yes ") + 1, live_row), st(Color::DarkGray));
}

TEST(ConfigurationDialog, IbkrRowsTogglesAndMessage) {
    App app;
    app.mode = AppMode::Configuration;
    app.config_form.broker_type = BrokerType::Ibkr;
    app.config_form.gateway_address = "127.0.0.1:4002";
    app.config_form.client_id = "7";
    app.config_form.password = "secret";
    app.config_form.allow_live = true;
    app.config_form.focused = ConfigField::AllowLive;
    app.config_form.message = "Gateway address is required";
    const ui::Buffer buf = render(app, 120, 30);
    const Rect dialog = centered_rect(66, 16, Rect{0, 0, 120, 30});

    EXPECT_EQ(inside(buf, dialog, 3), "  Gateway   127.0.0.1:4002");
    EXPECT_EQ(inside(buf, dialog, 4), "  Client ID 7");
    EXPECT_EQ(inside(buf, dialog, 5), "");
    EXPECT_EQ(find_row(buf, "******"), -1);
    EXPECT_EQ(inside(buf, dialog, 11), "  Gateway address is required");
    EXPECT_EQ(style_at(buf, dialog.x + 3, dialog.y + 12), st(Color::White, std::nullopt, true));

    const int broker_row = dialog.y + 2;
    EXPECT_EQ(style_at(buf, find_in_row(buf, broker_row, " IBKR ") + 1, broker_row),
              st(Color::Black, Color::Cyan, true));
    EXPECT_EQ(style_at(buf, find_in_row(buf, broker_row, " dxTrade ") + 1, broker_row), st(Color::DarkGray));
    const int live_row = dialog.y + 9;
    EXPECT_EQ(style_at(buf, find_in_row(buf, live_row, " Yes ") + 1, live_row), st(Color::Black, Color::Cyan, true));
    EXPECT_EQ(style_at(buf, find_in_row(buf, live_row, " No  ") + 1, live_row), st(Color::White));  // focused row

    // The other broker type at once: URL, user name and the masked password.
    app.config_form.broker_type = BrokerType::Dxtrade;
    app.config_form.focused = ConfigField::BrokerType;
    const ui::Buffer dx = render(app, 120, 30);
    EXPECT_EQ(inside(dx, dialog, 5), "  Password  ******");
    EXPECT_EQ(style_at(dx, find_in_row(dx, broker_row, " IBKR ") + 1, broker_row), st(Color::White));
}

// A configuration field longer than its 42 columns is drawn cut and marked;
// focused, its end shows. A client id so cut is marked as one Enter does
// not save.
TEST(ConfigurationDialog, AFieldLongerThanItsRoomIsDrawnCutAndMarked) {
    App app;
    app.mode = AppMode::Configuration;
    const std::string url = "https://trade.example.com/a/rather/long/path/to/the/api/";
    app.config_form.base_url = url;
    app.config_form.focused = ConfigField::Username;
    const Rect dialog = centered_rect(66, 16, Rect{0, 0, 120, 30});
    EXPECT_EQ(inside(render(app, 120, 30), dialog, 3), "  URL       " + url.substr(0, 41) + "…");
    app.config_form.focused = ConfigField::BaseUrl;
    EXPECT_EQ(inside(render(app, 120, 30), dialog, 3), "  URL       …" + url.substr(url.size() - 41) + "▌");

    app.config_form.broker_type = BrokerType::Ibkr;
    app.config_form.client_id = std::string(2999, '0') + "5";
    app.config_form.focused = ConfigField::AccountId;
    const ui::Buffer buf = render(app, 60, 24);
    const Rect narrow = centered_rect(66, 16, Rect{0, 0, 60, 24});
    EXPECT_EQ(inside(buf, narrow, 4), "  Client ID " + std::string(41, '0') + "…");
    EXPECT_EQ(style_at(buf, narrow.x + 13, narrow.y + 5), st(Color::White, Color::Red, true));
}

TEST(ConfigurationDialog, TenRowConsoleShowsFirstEightLines) {
    App app;
    app.mode = AppMode::Configuration;
    app.config_form.base_url = "u";
    const ui::Buffer buf = render(app, 100, 10);
    const Rect dialog{17, 0, 66, 10};
    EXPECT_EQ(cells(buf, dialog.x, 0, 16), "┌ Configuration ");
    EXPECT_EQ(cells(buf, dialog.x, 9, 1), "└");
    EXPECT_EQ(inside(buf, dialog, 1), "  Broker     dxTrade  |  IBKR    ←→/Space:toggle");
    EXPECT_EQ(inside(buf, dialog, 7), "  Account   " + std::string(42, ' ') + "  optional");
    EXPECT_EQ(find_row(buf, "Allow live"), -1);
}

// A save failure names a path and the system's reason, a refused order the
// broker's reason: the message is wrapped inside the dialog, which grows to
// hold it, so that all of it can be read.
TEST(Dialogs, ALongMessageIsWrappedInsideTheDialog) {
    const std::string message =
        "Save error: Failed to write /home/trader/.config/vossmark/"
        "a-folder-with-a-rather-long-name/config.toml: Permission denied (os error 13)";
    auto without_blanks = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        return text;
    };
    struct Case {
        AppMode mode;
        const char* title;
        const char* last_row;  // a row that must stay in view
    };
    const Case dialogs[] = {{AppMode::Configuration, "┌ Configuration", "Debug log"},
                            {AppMode::OrderEntry, "┌ Order Entry", "Side"}};
    for (const auto& [mode, title, last_row] : dialogs) {
        for (const int width : {120, 60, 40}) {
            SCOPED_TRACE(std::string(title) + " " + std::to_string(width));
            App app;
            app.mode = mode;
            app.config_form.base_url = "u";
            app.config_form.message = message;
            app.order_form.message = message;
            const ui::Buffer buf = render(app, width, 30);
            const int top = find_row(buf, title);
            ASSERT_GE(top, 0);
            const int left = find_in_row(buf, top, title);
            int bottom = top + 1;
            while (bottom < 30 && cells(buf, left, bottom, 1) != "└") ++bottom;
            ASSERT_LT(bottom, 30);
            int right = left + 1;
            while (right < width && cells(buf, right, top, 1) != "┐") ++right;
            const int first = find_row(buf, "Save error:");
            ASSERT_GT(first, top);
            const int inner_width = right - left - 1;
            std::string shown;
            for (int y = first; y < bottom; ++y) shown += cells(buf, left + 1, y, inner_width);
            EXPECT_EQ(without_blanks(shown), without_blanks(message));
            // Nothing else of the dialog is lost for it.
            EXPECT_GE(find_row(buf, last_row), 0);
        }
    }
}

TEST(ConfigFieldText, FocusedAndPadded) {
    ConfigForm form;
    form.focused = ConfigField::AccountId;
    FieldText focused = config_field_text(form, "abc", ConfigField::AccountId);
    EXPECT_EQ(focused.text, "abc▌");
    EXPECT_EQ(focused.style, ui::fg_on(Color::Black, Color::White).with_bold());
    FieldText other = config_field_text(form, "é", ConfigField::DebugLog);
    EXPECT_EQ(other.text, "é" + std::string(41, ' '));  // padded by characters, not bytes
    EXPECT_EQ(other.style, ui::fg(Color::White));
    // Longer than the field's 42 columns: cut, the cut marked.
    EXPECT_EQ(config_field_text(form, std::string(50, 'x'), ConfigField::BaseUrl).text, std::string(41, 'x') + "…");
    // A client id that is no whole number is marked.
    form.client_id = "4,002";
    EXPECT_EQ(config_field_text(form, form.client_id, ConfigField::ClientId).style,
              ui::fg_on(Color::White, Color::Red).with_bold());
    form.focused = ConfigField::ClientId;
    EXPECT_EQ(config_field_text(form, form.client_id, ConfigField::ClientId).style,
              ui::fg_on(Color::White, Color::Red).with_bold());
}

TEST(Dialogs, NormalModePaintsNone) {
    App app;
    ui::Buffer plain(Rect{0, 0, 100, 30});
    draw(plain, plain.area(), app);
    ui::Buffer again(Rect{0, 0, 100, 30});
    draw_open_dialog(again, again.area(), app);
    EXPECT_EQ(again.rows(), ui::Buffer(Rect{0, 0, 100, 30}).rows());
    EXPECT_EQ(find_row(plain, "Configuration"), -1);
}

}  // namespace
}  // namespace vossmark::tui
