// Hotkeys: key texts, the Shift rule, the four actions and their texts.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "app_fakes.hpp"
#include "debug_log.hpp"
#include "hotkeys.hpp"
#include "keys.hpp"
#include "screen_loop.hpp"
#include "selection.hpp"

namespace vossmark::tui {
namespace {

using namespace testing;
using ui::Key;
using ui::KeyModifiers;

// Each row presses a key with the given modifiers against one binding text. The rule shown here: a
// binding naming Shift also fires without Shift when the character already implies it (! or
// upper-case C). A binding that does not name Shift never fires when Shift is reported, except an
// upper-case letter. Shift is refused outright on keys whose character Shift would change, such as
// digits, Space and letters under Ctrl.
TEST(HotkeyMatching, KeyTextsAndTheShiftRule) {
    // One-letter aliases keep the table rows short; modifiers combine with |, as in A | S.
    const KeyModifiers S = KeyModifiers::SHIFT, A = KeyModifiers::ALT, C = KeyModifiers::CTRL, N = kNone;
    struct Case {
        std::string text;
        ui::KeyCode code;
        KeyModifiers mods;
        bool matches;
    };
    const Case cases[] = {
        {"Shift+!", ch(U'!'), N, true},
        {"Shift+!", ch(U'!'), S, true},
        {"Alt+1", ch(U'1'), A, true},
        {"Alt+1", ch(U'1'), A | S, false},  // only a binding naming Shift may drop it
        {"1", ch(U'1'), S, false},
        // A name of Shift with a key whose character Shift changes is refused:
        // it never fires on the plain key (a terminal sends Shift+1 as !).
        {"Shift+1", ch(U'1'), N, false},
        {"Shift+1", ch(U'!'), N, false},
        {"Alt+Shift+2", ch(U'2'), A, false},
        {"Shift+Space", ch(U' '), N, false},
        {"Ctrl+Shift+b", ch(U'b'), C, false},
        {"Shift+@", ch(U'@'), N, true},
        {"Shift+C", ch(U'C'), S, true},
        {"Shift+C", ch(U'C'), N, true},
        {"Shift+C", ch(U'c'), N, false},
        {"C", ch(U'C'), S, true},        // a terminal reports an upper-case letter with Shift
        {"shift+C", ch(U'C'), S, true},  // modifier names in any case
        {"alt+1", ch(U'1'), A, true},
        {"alt+1", ch(U'1'), N, false},
        {"Meta+1", ch(U'1'), N, false},  // refused: never the bare 1
        {"Option+1", ch(U'1'), N, false},
        {"ctrl+z", ch(U'z'), N, false},
        {"ctrl+z", ch(U'z'), C, true},
        {"Ctrl+Alt+x", ch(U'x'), C | A, true},
        {"Ctrl+Alt+x", ch(U'x'), C, false},
        {"Ctrl+A", ch(U'a'), C, true},               // the byte 0x01, as the key decoding reports it
        {"Ctrl+@", ch(U' '), C, true},               // the byte 0x00
        {"Ctrl+?", named(Key::Backspace), N, true},  // the byte 0x7F
        {"a+", ch(U'+'), N, false},                  // empty last part
        {"é", ch(U'é'), N, false},                   // not ASCII: refused
        {"Space", ch(U' '), N, true},
        {"Shift+Enter", named(Key::Enter), S, true},
        {"Up", named(Key::Up), N, true},
        {"enter", named(Key::Enter), N, true},
        {"F5", ui::KeyCode::function(5), N, true},
        {"F5", ui::KeyCode::function(5), C, false},
        {"Ctrl+F5", ui::KeyCode::function(5), C, true},
        {"Shift+F5", ui::KeyCode::function(5), S, true},   // a terminal reports Shift with a function key:
        {"Shift+F5", ui::KeyCode::function(5), N, false},  // never the bare F5
        {"Ctrl+Shift+F5", ui::KeyCode::function(5), C, false},
    };
    // Streaming the binding text makes a failing row name itself, since the table has no other
    // label.
    for (const auto& c : cases) {
        EXPECT_EQ(hotkey_matches(c.text, c.code, c.mods), c.matches) << c.text;
    }
}

// What a terminal sends for a key reaches the binding named for it: each
// name is bound alone, and the bytes of its key are decoded and pressed.
TEST(HotkeyMatching, TheBytesOfANamedKeyFireItsBinding) {
    // Each name is bound alone and fed the raw terminal bytes for its key, so the decoding and the
    // matching are checked together rather than against hand-built key codes.
    struct Case {
        std::string name;
        std::string bytes;
    };
    const Case cases[] = {
        {"F1", "\x1bOP"},
        {"F1", "\x1b[11~"},
        {"F5", "\x1b[15~"},
        {"f12", "\x1b[24~"},
        {"Shift+F3", "\x1b[1;2R"},
        {"Ctrl+A", "\x01"},
        {"ctrl+a", "\x01"},
        {"Ctrl+@", std::string(1, '\0')},
        {"Ctrl+?", "\x7f"},
        {"Ctrl+Backspace", "\x08"},
        {"Ctrl+]", "\x1d"},
        {"alt+1",
         "\x1b"
         "1"},
        {"X", "X"},
        {"Shift+!", "!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every byte string must decode to exactly one key event; a split or merged sequence fails
        // the size check before matching is tried.
        const std::vector<ui::KeyEvent> keys = ui::decode_keys(c.bytes);
        ASSERT_EQ(keys.size(), 1u);
        // On a miss, key_name shows what the decoder produced, which tells a decoding fault apart
        // from a matching fault.
        EXPECT_TRUE(hotkey_matches(c.name, keys[0].code, keys[0].modifiers)) << ui::key_name(keys[0]);
    }
}

// The fixture gives each test a temp debug log, a connected app on a fake broker, key 1 bound to
// buy 2, and a quote for the active symbol XYZ.
class Hotkeys : public ::testing::Test {
protected:
    void SetUp() override {
        // The log lives in the test's temp dir, so debug_text returns only the lines this test
        // wrote.
        open_debug_log((dir_.path() / "debug.log").string());
        // The app talks to broker_, whose placed, closes and calls lists record what each key
        // press sent.
        app_ = connected_app(broker_);
        app_.running_config.hotkeys = {
            {"1", "limit_buy", 2, std::nullopt},
        };
        // The quote's figures are bid 10.0, ask 10.1 and last 10.05, as the tests bear out: buys
        // go at 10.10 and plain sells at 10.00.
        app_.session.broker_state.quotes["XYZ"] = make_quote("XYZ", 10.0, 10.1, 10.05);
        app_.active_symbol = "XYZ";
    }
    std::string debug_text() { return read_file(dir_.path() / "debug.log"); }

    TempDir dir_;
    std::shared_ptr<FakeBroker> broker_ = std::make_shared<FakeBroker>();
    App app_;
};

// Key 1 is bound twice here, and the press yields a Buy. So the first binding for a key wins and
// the later limit_sell ×9 never fires.
TEST_F(Hotkeys, LimitBuyAndSell) {
    app_.running_config.hotkeys = {{"1", "limit_buy", 2, std::nullopt},
                                   {"2", "limit_sell", std::nullopt, 0.05},
                                   {"1", "limit_sell", 9, std::nullopt}};
    // limit_buy takes the ask, 10.1, with no offset, and sends the binding's quantity 2.
    handle_normal_key(app_, ch(U'1'), kNone);
    EXPECT_EQ(app_.status_message, "Buy XYZ ×2 @ 10.10 → ok");
    // limit_sell with no quantity sends 1. Its price is the bid plus the offset: 10.0 + 0.05 =
    // 10.05, hence the floating-point comparison below.
    handle_normal_key(app_, ch(U'2'), kNone);
    EXPECT_EQ(app_.status_message, "Sell XYZ ×1 @ 10.05 → ok");
    ASSERT_EQ(broker_->placed.size(), 2u);
    EXPECT_EQ(broker_->placed[0].side, OrderSide::Buy);
    EXPECT_EQ(broker_->placed[0].limit_price, 10.1);
    EXPECT_EQ(broker_->placed[0].quantity, 2.0);
    EXPECT_EQ(broker_->placed[1].side, OrderSide::Sell);
    EXPECT_DOUBLE_EQ(*broker_->placed[1].limit_price, 10.05);
    EXPECT_EQ(broker_->placed[1].kind, OrderKind::Limit);
    EXPECT_EQ(broker_->placed[1].time_in_force, TimeInForce::Day);
    // Each sent order writes one debug line, using x for the quantity and two decimals for the
    // price.
    EXPECT_EQ(debug_text(), "hotkey limit_buy XYZ x2 @ 10.10\nhotkey limit_sell XYZ x1 @ 10.05\n");

    // Once the broker refuses, the status becomes the side word plus "error:" and the broker's
    // text, in place of the ok line.
    broker_->place_result = SendResult::refused("HTTP error: HTTP 400 from u: rejected");
    handle_normal_key(app_, ch(U'1'), kNone);
    EXPECT_EQ(app_.status_message, "Buy error: HTTP error: HTTP 400 from u: rejected");
    EXPECT_EQ(broker_->placed.size(), 3u);  // the debug line and the call happen before the failure
    handle_normal_key(app_, ch(U'2'), kNone);
    EXPECT_EQ(app_.status_message, "Sell error: HTTP error: HTTP 400 from u: rejected");
}

// A function key bound in the file fires when pressed: the bytes a terminal
// sends for F5 place the binding's order.
TEST_F(Hotkeys, AFunctionKeyPlacesItsOrder) {
    // A single binding replaces the fixture's; F5 sells 3 at the bid, 10.00.
    app_.running_config.hotkeys = {{"F5", "limit_sell", 3, std::nullopt}};
    // dispatch_key is the general entry point for decoded keys, so this covers the path from raw
    // bytes to order, not only handle_normal_key.
    for (const ui::KeyEvent& key : ui::decode_keys("\x1b[15~")) dispatch_key(app_, key);
    ASSERT_EQ(broker_->placed.size(), 1u) << app_.status_message;
    EXPECT_EQ(broker_->placed[0].side, OrderSide::Sell);
    EXPECT_EQ(broker_->placed[0].quantity, 3.0);
    EXPECT_EQ(app_.status_message, "Sell XYZ ×3 @ 10.00 → ok");
}

// Quantity must be finite and above zero, and the offset finite. Each bad value is named in the
// status, using nan/inf/-inf and plain integers such as 0 and -2.
TEST_F(Hotkeys, NonsenseQuantitiesAndOffsetsAreRefusedAtTheKeyPress) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string action;
        std::optional<double> quantity, offset;
        std::string expected;
    };
    const Case cases[] = {
        {"limit_buy", nan, std::nullopt, "Hotkey 1 refused: quantity nan is not a number above 0"},
        {"limit_buy", inf, std::nullopt, "Hotkey 1 refused: quantity inf is not a number above 0"},
        {"limit_sell", 0.0, std::nullopt, "Hotkey 1 refused: quantity 0 is not a number above 0"},
        {"limit_sell", -2.0, std::nullopt, "Hotkey 1 refused: quantity -2 is not a number above 0"},
        {"limit_sell", -inf, std::nullopt, "Hotkey 1 refused: quantity -inf is not a number above 0"},
        {"limit_buy", 1.0, nan, "Hotkey 1 refused: price offset nan is not a finite number"},
        {"limit_sell", 1.0, -inf, "Hotkey 1 refused: price offset -inf is not a finite number"},
    };
    for (const auto& c : cases) {
        // Each row rebinds key 1 alone with its action, quantity and offset.
        app_.running_config.hotkeys = {{"1", c.action, c.quantity, c.offset}};
        handle_normal_key(app_, ch(U'1'), kNone);
        EXPECT_EQ(app_.status_message, c.expected);
    }
    // calls being empty means no broker method ran at all, not just that no order was placed.
    EXPECT_TRUE(broker_->calls.empty());
    // Refusals at the key press write no debug line.
    EXPECT_EQ(debug_text(), "");
}

// These checks run in order. With no active symbol, even the unknown action 9 reports the missing
// symbol. With a symbol, 9 reports the unknown action before any quote check, and 1 reports the
// missing quote.
TEST_F(Hotkeys, NoActiveSymbolNoQuoteAndUnknownAction) {
    app_.running_config.hotkeys = {{"1", "limit_buy", 1, std::nullopt}, {"9", "explode", 1, std::nullopt}};
    app_.active_symbol.reset();
    handle_normal_key(app_, ch(U'9'), kNone);
    EXPECT_EQ(app_.status_message, "No active symbol — navigate to a position or order first");
    app_.active_symbol = "NOQ";
    handle_normal_key(app_, ch(U'1'), kNone);
    EXPECT_EQ(app_.status_message, "No quote for NOQ — press r");
    handle_normal_key(app_, ch(U'9'), kNone);
    EXPECT_EQ(app_.status_message, "Unknown hotkey action: explode");
    // The quote has no bid or ask, only last 4.0, and that price is used for the buy.
    app_.session.broker_state.quotes["NOQ"] = make_quote("NOQ", std::nullopt, std::nullopt, 4.0);
    handle_normal_key(app_, ch(U'1'), kNone);
    EXPECT_EQ(app_.status_message, "Buy NOQ ×1 @ 4.00 → ok");  // the last price serves both sides
    EXPECT_EQ(broker_->placed.size(), 1u);
}

// Half the position is closed against its sign: a long sells at the bid and a short buys at the
// ask. Half of 1 rounds up to 1, so a one-lot position is not left open.
TEST_F(Hotkeys, CloseHalfQuantities) {
    struct Case {
        std::optional<double> quantity;
        OrderSide side;
        double sent;
        std::string status_qty;
        std::string debug_qty;
    };
    const Case cases[] = {
        {5, OrderSide::Sell, 2.5, "2.5", "2.5"},   {-3, OrderSide::Buy, 1.5, "1.5", "1.5"},
        {1, OrderSide::Sell, 1, "1", "1"},         {-1, OrderSide::Buy, 1, "1", "1"},
        {-400, OrderSide::Buy, 200, "200", "200"},
    };
    // The binding's quantity 7 and offset 1.0 are ignored by close_half. The half comes from the
    // position, and the price has no offset.
    app_.running_config.hotkeys = {{"h", "close_half", 7, 1.0}};
    for (const auto& c : cases) {
        // A fresh fake broker per row means placed holds only that row's order.
        auto broker = std::make_shared<FakeBroker>();
        app_.session.link->broker = broker;
        // The other symbol's position of 100 checks that the half is taken from the active
        // symbol's position only.
        app_.session.broker_state.positions = {make_position("OTHER", 100), make_position("XYZ", c.quantity)};
        handle_normal_key(app_, ch(U'h'), kNone);
        ASSERT_EQ(broker->placed.size(), 1u);
        EXPECT_EQ(broker->placed[0].side, c.side);
        EXPECT_EQ(broker->placed[0].quantity, c.sent);
        const double price = c.side == OrderSide::Buy ? 10.1 : 10.0;  // no offset for close_half
        EXPECT_EQ(broker->placed[0].limit_price, price);
        EXPECT_EQ(app_.status_message, fmt::format("Close ½ XYZ ×{} @ {:.2f} → ok", c.status_qty, price));  // as sent
        EXPECT_NE(debug_text().find(fmt::format("hotkey close_half XYZ x{} @ {:.2f}\n", c.debug_qty, price)),
                  std::string::npos);
    }
    broker_->place_result = SendResult::refused("HTTP error: HTTP 400 from u: rejected");
    // The fixture's broker, now set to refuse, is reinstalled so the failure text can be checked.
    app_.session.link->broker = broker_;
    handle_normal_key(app_, ch(U'h'), kNone);
    EXPECT_EQ(app_.status_message, "Close ½ error: HTTP error: HTTP 400 from u: rejected");
    // With no positions left, close_half reports no open position rather than sending anything.
    app_.session.broker_state.positions.clear();
    handle_normal_key(app_, ch(U'h'), kNone);
    EXPECT_EQ(app_.status_message, "No open position in XYZ");
}

// A hotkey order is never sent at a limit price of zero or below, nor at the
// quote of an empty book (a side quoted at zero or below), whatever the
// offset: the status says what the price would have been and from what.
TEST_F(Hotkeys, NoOrderAtALimitPriceOfZeroOrBelow) {
    // The refusal text shows the would-be price and the quote side it came from. For example,
    // limit_buy with offset -0.05 on ask 0.03 gives -0.02. A side quoted at zero or below is
    // refused even when the offset would lift the price above zero, as bid 0.00 + 0.05 shows.
    const double nan = std::nan("");
    const std::optional<double> none;
    struct Case {
        const char* action;
        std::optional<double> position;  // close_half: the position's quantity
        std::optional<double> offset;
        Quote quote;
        std::optional<double> sent;  // the limit price sent; none: nothing is sent
        std::string status;          // when nothing is sent
    };
    const Case cases[] = {
        {"limit_sell", none, 0.05, make_quote("XYZ", 0.0, 10.1, none), none,
         "No order: the limit price would be 0.05 (bid 0.00)"},
        {"limit_sell", none, 0.05, make_quote("XYZ", -1.0, 10.1, none), none,
         "No order: the limit price would be -0.95 (bid -1.00)"},
        {"limit_buy", none, none, make_quote("XYZ", 10.0, 0.0, none), none,
         "No order: the limit price would be 0.00 (ask 0.00)"},
        {"limit_buy", none, -0.05, make_quote("XYZ", 0.01, 0.03, none), none,
         "No order: the limit price would be -0.02 (ask 0.03)"},
        {"limit_buy", none, -0.05, make_quote("XYZ", none, none, 0.05), none,
         "No order: the limit price would be 0.00 (last 0.05)"},
        {"limit_buy", none, none, make_quote("XYZ", none, none, -2.0), none,
         "No order: the limit price would be -2.00 (last -2.00)"},
        {"limit_buy", none, none, make_quote("XYZ", 10.0, nan, 10.05), none, "No quote for XYZ — press r"},
        {"limit_sell", none, none, make_quote("XYZ", nan, 10.1, none), none, "No quote for XYZ — press r"},
        {"close_half", 10, none, make_quote("XYZ", 0.0, 10.1, none), none,
         "No order: the limit price would be 0.00 (bid 0.00)"},
        {"close_half", -4, none, make_quote("XYZ", 10.0, -1.0, none), none,
         "No order: the limit price would be -1.00 (ask -1.00)"},
        {"close_half", 10, none, make_quote("XYZ", nan, 10.1, none), none, "No quote for XYZ — press r"},
        // Prices above zero still go out.
        {"limit_sell", none, -0.05, make_quote("XYZ", 0.06, 0.07, none), 0.06 - 0.05, ""},
        {"limit_buy", none, none, make_quote("XYZ", none, none, 0.01), 0.01, ""},
        {"close_half", -4, none, make_quote("XYZ", 0.0, 0.02, none), 0.02, ""},
    };
    // The trace label is the expected status, or the action for rows that do send.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.empty() ? c.action : c.status);
        auto broker = std::make_shared<FakeBroker>();
        app_.session.link->broker = broker;
        app_.running_config.hotkeys = {{"1", c.action, 1, c.offset}};
        // Every row has a position, 10 unless the row gives one, so close_half always finds
        // something to close and limit rows are unaffected.
        app_.session.broker_state.positions = {make_position("XYZ", c.position.value_or(10))};
        app_.session.broker_state.quotes["XYZ"] = c.quote;
        // The status is cleared so a stale text from the previous row cannot satisfy the check.
        app_.status_message.clear();
        handle_normal_key(app_, ch(U'1'), kNone);
        if (!c.sent) {
            EXPECT_TRUE(broker->calls.empty());
            EXPECT_EQ(app_.status_message, c.status);
            continue;
        }
        ASSERT_EQ(broker->placed.size(), 1u);
        EXPECT_DOUBLE_EQ(*broker->placed[0].limit_price, *c.sent);
    }
    // No debug line ever shows a price at or below zero, so the log is written only after the
    // price check passes.
    EXPECT_EQ(debug_text().find("@ -"), std::string::npos) << debug_text();
    EXPECT_EQ(debug_text().find("@ 0.00\n"), std::string::npos) << debug_text();
}

// A close or close half of a position with no open quantity (0, absent, not a
// number) sends nothing; any other quantity is closed, half of 1 or 2 being 1.
TEST_F(Hotkeys, ClosingAPositionWithNoOpenQuantitySendsNothing) {
    // Zero, -0.0, absent and NaN quantities count as no open quantity. close_half on 2 sends 1 and
    // on -3 buys 1.5; close_position always closes the whole position.
    const double nan = std::nan("");
    struct Case {
        const char* action;
        std::optional<double> quantity;
        std::string sent;  // "SELL 1" (an order) or "close"; empty: nothing is sent
    };
    const Case cases[] = {
        {"close_half", 0.0, ""},           {"close_half", std::nullopt, ""}, {"close_half", nan, ""},
        {"close_half", -0.0, ""},          {"close_half", 1.0, "SELL 1"},    {"close_half", 2.0, "SELL 1"},
        {"close_half", -3.0, "BUY 1.5"},   {"close_position", 0.0, ""},      {"close_position", std::nullopt, ""},
        {"close_position", nan, ""},       {"close_position", 1.0, "close"}, {"close_position", 2.0, "close"},
        {"close_position", -3.0, "close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.action, c.quantity ? fmt::format("{}", *c.quantity) : "absent"));
        auto broker = std::make_shared<FakeBroker>();
        app_.session.link->broker = broker;
        app_.running_config.hotkeys = {{"1", c.action, std::nullopt, std::nullopt}};
        // The position is given the uid P-1, which close_position passes to the broker along with
        // the symbol.
        app_.session.broker_state.positions = {make_position("XYZ", c.quantity, std::string("P-1"))};
        app_.status_message.clear();
        handle_normal_key(app_, ch(U'1'), kNone);
        if (c.sent.empty()) {
            EXPECT_TRUE(broker->calls.empty());
            EXPECT_EQ(app_.status_message, "No open quantity in XYZ");
        } else if (c.sent == "close") {
            ASSERT_EQ(broker->closes.size(), 1u);
            EXPECT_EQ(broker->closes[0], (std::pair<std::string, std::string>{"P-1", "XYZ"}));
        } else {
            ASSERT_EQ(broker->placed.size(), 1u);
            const OrderRequest& order = broker->placed[0];
            // side_text and quantity_debug_text render the order the same way as the expected
            // strings, such as "BUY 1.5".
            EXPECT_EQ(fmt::format("{} {}", side_text(order.side), quantity_debug_text(order.quantity)), c.sent);
        }
    }
}

// The first position, made with std::nullopt, is passed over, and the keyed XYZ position is
// closed.
TEST_F(Hotkeys, ClosePosition) {
    app_.running_config.hotkeys = {{"p", "close_position", std::nullopt, std::nullopt}};
    Position keyed = make_position("XYZ");
    // With no uid, the close uses the second part of the position key, CODE.
    keyed.position_key = PositionKey{std::string("1"), std::string("CODE")};
    app_.session.broker_state.positions = {make_position(std::nullopt), keyed};
    handle_normal_key(app_, ch(U'p'), kNone);
    EXPECT_EQ(app_.status_message, "Closing XYZ");
    ASSERT_EQ(broker_->closes.size(), 1u);
    EXPECT_EQ(broker_->closes[0], (std::pair<std::string, std::string>{"CODE", "XYZ"}));
    EXPECT_EQ(debug_text(), "hotkey close_position XYZ\n");
    // With both a uid and a key set, the uid is what the broker receives.
    Position both = make_position("XYZ", 10, std::string("UID-1"));
    both.position_key = PositionKey{std::string("1"), std::string("CODE")};
    app_.session.broker_state.positions = {both};
    handle_normal_key(app_, ch(U'p'), kNone);
    EXPECT_EQ(broker_->closes.back(), (std::pair<std::string, std::string>{"UID-1", "XYZ"}));  // the uid wins
    // A not-sent result shows as "Close error:" plus the broker's text.
    broker_->close_result = SendResult::not_sent("Use close_symbol_position for XYZ instead");
    handle_normal_key(app_, ch(U'p'), kNone);
    EXPECT_EQ(app_.status_message, "Close error: Use close_symbol_position for XYZ instead");
}

// On a broker that gives this terminal no quotes (IBKR), r can never bring
// one: the limit hotkeys say so, never "press r", and send nothing.
TEST_F(Hotkeys, ABrokerWithoutQuotesSaysSoAndNeverPressR) {
    // With the broker reporting no quotes and no quote cached, all three quote-priced actions give
    // the same broker-specific text and send nothing.
    broker_->quotes = false;
    app_.session.link->broker_type = BrokerType::Ibkr;
    app_.session.broker_state.quotes.clear();
    app_.session.broker_state.positions = {make_position("XYZ", 10)};
    app_.running_config.hotkeys = {{"1", "limit_buy", 1, std::nullopt},
                                   {"2", "limit_sell", 1, 0.05},
                                   {"3", "close_half", std::nullopt, std::nullopt}};
    // close_half needs a quote too, since its limit price comes from the bid or ask.
    for (char32_t key : {U'1', U'2', U'3'}) {
        app_.status_message.clear();
        handle_normal_key(app_, ch(key), kNone);
        EXPECT_EQ(app_.status_message, "No quotes from IBKR in this terminal: limit hotkeys need a quote");
    }
    EXPECT_TRUE(broker_->placed.empty());
}

TEST_F(Hotkeys, NothingWithoutABroker) {
    app_.running_config.hotkeys = {{"1", "limit_buy", 1, std::nullopt}};
    // With no link and a connection in progress, the key press leaves the status untouched and
    // sends nothing.
    app_.session.link.reset();
    app_.session.connecting.emplace();
    app_.status_message = "Connecting to dxTrade…";
    handle_normal_key(app_, ch(U'1'), kNone);
    EXPECT_EQ(app_.status_message, "Connecting to dxTrade…");
    EXPECT_TRUE(broker_->placed.empty());
}

// The figures of a hotkey's status text are the ones sent: the quantity and
// the price as held, never truncated or rounded to cents; an unset or absurd
// quote is no price to send at.
TEST_F(Hotkeys, StatusTextsShowTheFiguresSent) {
    // Prices print with two decimals at least, and more only when the value holds them: 0.0035 and
    // 12.125 keep their digits, while 10.0 shows as 10.00.
    struct Case {
        const char* action;
        std::optional<double> quantity;
        Quote quote;
        std::string status;  // empty: nothing is sent
    };
    // This equals std::numeric_limits<double>::max(); as an ask or a last price it counts as no
    // quote.
    const double unset = 1.7976931348623157e308;  // TWS's unset number
    const Case cases[] = {
        {"limit_sell", 2.5, make_quote("XYZ", 10.0, 10.1, std::nullopt), "Sell XYZ ×2.5 @ 10.00 → ok"},
        {"limit_buy", 0.001, make_quote("XYZ", 10.0, 10.1, std::nullopt), "Buy XYZ ×0.001 @ 10.10 → ok"},
        {"limit_buy", 100, make_quote("XYZ", 0.0031, 0.0035, std::nullopt), "Buy XYZ ×100 @ 0.0035 → ok"},
        {"limit_sell", 3, make_quote("XYZ", 12.125, 12.25, std::nullopt), "Sell XYZ ×3 @ 12.125 → ok"},
        {"limit_buy", 1, make_quote("XYZ", std::nullopt, unset, std::nullopt), ""},
        {"limit_buy", 1, make_quote("XYZ", std::nullopt, std::nullopt, unset), ""},
    };
    // A fresh broker per row keeps placed to that row's single order.
    for (const Case& c : cases) {
        auto broker = std::make_shared<FakeBroker>();
        app_.session.link->broker = broker;
        app_.running_config.hotkeys = {{"1", c.action, c.quantity, std::nullopt}};
        app_.session.broker_state.quotes["XYZ"] = c.quote;
        handle_normal_key(app_, ch(U'1'), kNone);
        if (c.status.empty()) {
            EXPECT_TRUE(broker->placed.empty()) << c.action;
            EXPECT_EQ(app_.status_message, "No quote for XYZ — press r");
            continue;
        }
        ASSERT_EQ(broker->placed.size(), 1u) << c.status;
        EXPECT_EQ(broker->placed[0].quantity, *c.quantity);
        EXPECT_EQ(app_.status_message, c.status);
    }
    // The debug line keeps the sent price's full digits as well, not just the status text.
    EXPECT_NE(debug_text().find("hotkey limit_buy XYZ x100 @ 0.0035\n"), std::string::npos) << debug_text();
}

// Quantities print without a trailing decimal point or zeros, and a large whole number such as
// 1e21 prints in full, never in exponent form.
TEST(HotkeyNumbers, DebugQuantityForm) {
    EXPECT_EQ(quantity_debug_text(1), "1");
    EXPECT_EQ(quantity_debug_text(2.5), "2.5");
    EXPECT_EQ(quantity_debug_text(0.1), "0.1");
    EXPECT_EQ(quantity_debug_text(1e21), "1000000000000000000000");
}

}  // namespace
}  // namespace vossmark::tui
