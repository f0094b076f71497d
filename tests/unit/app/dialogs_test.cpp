// The three dialogs' keys: typing, toggles, focus order, sending an order,
// switching accounts and saving the configuration.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app_fakes.hpp"
#include "config_dialog.hpp"
#include "credentials/credentials.hpp"
#include "debug_log.hpp"
#include "dialogs.hpp"
#include "keys.hpp"
#include "screen_loop.hpp"

namespace vossmark::tui {
namespace {

using namespace testing;
using ui::Key;

void type(App& app, std::string_view text) {
    for (char c : text) order_dialog().key(app, ch(static_cast<unsigned char>(c)), kNone);
}

// The price follows the symbol's quote until the trader edits it; from then
// on it is the trader's own: emptied it stays empty, and what is typed is
// what is sent.
TEST(OrderEntry, PriceFollowsTheQuoteOnlyUntilTheTraderEditsIt) {
    // The broker is shared: the app reaches it through connected_app, and the test reads back what
    // it was asked to place or subscribe.
    auto broker = std::make_shared<FakeBroker>();
    App app = connected_app(broker);
    app.mode = AppMode::OrderEntry;
    // On the default side the price fills from the quote's second value, so 5.5 shows as "5.50".
    // The Sell form below takes the first value instead.
    app.session.broker_state.quotes["A"] = make_quote("A", 5.0, 5.5, std::nullopt);
    app.session.broker_state.quotes["AB"] = make_quote("AB", 9.0, 9.5, std::nullopt);
    // A lower-case 'a' still finds the quote keyed "A": letters typed into the symbol field are
    // stored upper-cased, as the "AB" expected next shows.
    order_dialog().key(app, ch(U'a'), kNone);
    EXPECT_EQ(app.order_form.price, "5.50");
    order_dialog().key(app, ch(U'b'), kNone);
    EXPECT_EQ(app.order_form.symbol, "AB");
    // The price was never edited, so it moves on to AB's 9.5 instead of keeping A's 5.50.
    EXPECT_EQ(app.order_form.price, "9.50");  // A's price is not AB's

    // An empty Sell form takes the bid; a sub-cent quote keeps its decimals.
    App sell = connected_app(broker);
    sell.mode = AppMode::OrderEntry;
    sell.order_form.side = OrderSide::Sell;
    sell.session.broker_state.quotes["AAPL"] = make_quote("AAPL", 10.0, 10.1, 10.05);
    sell.session.broker_state.quotes["PENNY"] = make_quote("PENNY", 0.0523, 0.0531, std::nullopt);
    // On the Sell side the quote (10.0, 10.1) gives 10.00, its first value shown with two
    // decimals.
    type(sell, "aapl");
    EXPECT_EQ(sell.order_form.price, "10.00");
    // Four Backspaces clear the four letters of AAPL. These edits are in the symbol field, so the
    // price still counts as unedited and follows the next symbol.
    for (int i = 0; i < 4; ++i) order_dialog().key(sell, named(Key::Backspace), kNone);
    type(sell, "penny");
    // 0.0523 keeps all four decimals; formatting it with two, as 10.00 was, would have sent 0.05.
    EXPECT_EQ(sell.order_form.price, "0.0523");

    // Changing the side leaves the price alone.
    app.order_form.focused = OrderField::Side;
    // Space on the Side toggle flips Buy to Sell. AB's first value is 9.0, yet the price stays
    // 9.50 because a side change does not re-read the quote.
    order_dialog().key(app, ch(U' '), kNone);
    EXPECT_EQ(app.order_form.side, OrderSide::Sell);
    EXPECT_EQ(app.order_form.price, "9.50");

    // Backspace that empties the price leaves it empty; the typed price is
    // the one sent, also after the symbol changes.
    app.order_form.focused = OrderField::Price;
    // Four Backspaces remove all of "9.50". The emptied field is now the trader's own, so it is
    // not refilled with 9.50.
    for (int i = 0; i < 4; ++i) order_dialog().key(app, named(Key::Backspace), kNone);
    EXPECT_EQ(app.order_form.price, "");
    type(app, "95");
    EXPECT_EQ(app.order_form.price, "95");
    app.order_form.focused = OrderField::Symbol;
    // Dropping the B leaves symbol A, whose quote would give 5.50; the price stays at the typed
    // 95.
    order_dialog().key(app, named(Key::Backspace), kNone);
    EXPECT_EQ(app.order_form.symbol, "A");
    EXPECT_EQ(app.order_form.price, "95");
    // Quantity is set directly because Enter refuses an empty quantity.
    app.order_form.quantity = "1";
    order_dialog().key(app, named(Key::Enter), kNone);
    // If nothing was placed, the form's message is streamed to show why Enter refused.
    ASSERT_EQ(broker->placed.size(), 1u) << app.order_form.message;
    // The typed text "95" is what reaches the broker, not any quote value.
    EXPECT_EQ(broker->placed[0].limit_price, 95.0);
}

// Starts from an unconnected App, whose focus begins on the symbol field (the first typed
// character lands there).
TEST(OrderEntry, FieldsTakeOnlyTheirCharacters) {
    App app;
    app.mode = AppMode::OrderEntry;
    type(app, " ");
    // é is sent as a single character key. In UTF-8 it takes two bytes, which is why type() is not
    // used here.
    order_dialog().key(app, ch(U'é'), kNone);
    type(app, "1");
    // The symbol takes a blank, a non-ASCII letter and a digit. é stays lower-case in the field;
    // upper-casing beyond ASCII shows only in the sent symbol.
    EXPECT_EQ(app.order_form.symbol, " é1");
    order_dialog().key(app, named(Key::Backspace), kNone);
    // The second Backspace removes both bytes of é together, so no stray half character is left.
    order_dialog().key(app, named(Key::Backspace), kNone);  // one whole character
    EXPECT_EQ(app.order_form.symbol, " ");
    app.order_form.focused = OrderField::Quantity;
    // Letters, a second sign and points all go into the quantity.
    type(app, "1a.5-");
    EXPECT_EQ(app.order_form.quantity, "1a.5-");  // kept as typed, and marked
    // The field is marked at once, but the message stays empty until Enter tries to send.
    EXPECT_TRUE(order_field_marked(app.order_form, OrderField::Quantity));
    EXPECT_EQ(app.order_form.message, "");
    app.order_form.focused = OrderField::OrderType;
    // 'x' on the order-type toggle changes nothing; only the arrow key flips the default Limit
    // kind to Market.
    type(app, "x");
    order_dialog().key(app, named(Key::Right), kNone);
    EXPECT_EQ(app.order_form.kind, OrderKind::Market);
    app.order_form.focused = OrderField::Symbol;
    // Left with focus on the symbol field does not reach the order-type toggle.
    order_dialog().key(app, named(Key::Left), kNone);  // no toggle under the symbol field
    EXPECT_EQ(app.order_form.kind, OrderKind::Market);
}

// A character pressed with Ctrl or Alt is not the character: no dialog types
// it into a field or takes it as one of its keys (q, j, k, a toggling space).
TEST(Dialogs, CharactersWithCtrlOrAltAreNeitherTypedNorDialogKeys) {
    // Short aliases keep each row of the case table on one line.
    const ui::KeyModifiers A = ui::KeyModifiers::ALT, C = ui::KeyModifiers::CTRL;
    struct Case {
        const char* name;
        AppMode mode;
        // One number serves both forms. It is cast to OrderField and to ConfigField, and only the
        // cast matching the case's mode matters. The names show the mapping: in the order form 0
        // is the symbol, 1 the quantity, 2 the price, 3 the side and 4 the order type; in the
        // configuration form 0 is the broker type, 1 the URL, 5 the client id and 7 allow live.
        int field;  // OrderField or ConfigField
        ui::KeyCode key;
        ui::KeyModifiers mods;
    };
    const Case cases[] = {
        {"Ctrl+a into the symbol", AppMode::OrderEntry, 0, ch(U'a'), C},
        {"Alt+b into the symbol", AppMode::OrderEntry, 0, ch(U'b'), A},
        {"Alt+1 into the quantity", AppMode::OrderEntry, 1, ch(U'1'), A},
        {"Ctrl+4 into the price", AppMode::OrderEntry, 2, ch(U'4'), C},
        {"Ctrl+Space on the side", AppMode::OrderEntry, 3, ch(U' '), C},
        {"Alt+Space on the order type", AppMode::OrderEntry, 4, ch(U' '), A},
        {"Alt+q in Switch Account", AppMode::SwitchAccount, 0, ch(U'q'), A},
        {"Ctrl+j in Switch Account", AppMode::SwitchAccount, 0, ch(U'j'), C},
        {"Alt+k in Switch Account", AppMode::SwitchAccount, 0, ch(U'k'), A},
        {"Alt+x into the URL", AppMode::Configuration, 1, ch(U'x'), A},
        {"Ctrl+5 into the client id", AppMode::Configuration, 5, ch(U'5'), C},
        {"Ctrl+Space on the broker type", AppMode::Configuration, 0, ch(U' '), C},
        {"Alt+Space on allow live", AppMode::Configuration, 7, ch(U' '), A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto broker = std::make_shared<FakeBroker>();
        App app = connected_app(broker);
        // Two accounts with the second selected, so a j, k or Enter taken as a dialog key would
        // show up as a moved index, a switch call or a changed mode.
        app.session.broker_state.accounts = {make_account("A", true), make_account("B", true)};
        app.account_index = 1;
        app.mode = c.mode;
        // Both forms get a focus because the mode decides which form the key reaches.
        app.order_form.focused = static_cast<OrderField>(c.field);
        app.config_form.focused = static_cast<ConfigField>(c.field);
        const OrderEntryForm order_before = app.order_form;
        const ConfigForm config_before = app.config_form;
        // dispatch_key returns true only when the key quits (see the Ctrl+C test below). False
        // here means the modified character did not end the program.
        EXPECT_FALSE(dispatch_key(app, ui::KeyEvent{c.key, c.mods}));
        // Whole forms are compared, so any changed field, toggle, focus or message fails the case.
        EXPECT_EQ(app.order_form, order_before);
        EXPECT_EQ(app.config_form, config_before);
        EXPECT_EQ(app.account_index, 1u);
        EXPECT_EQ(app.mode, c.mode);
        // Any subscribe, place or switch would leave an entry in calls.
        EXPECT_TRUE(broker->calls.empty());
    }
}

// Ctrl+C leaves the terminal the way q does in the main screen, whatever
// dialog is open; nothing of the dialog is typed or sent.
TEST(Dialogs, CtrlCQuitsFromEveryDialog) {
    // The main screen and all three dialogs are checked, so Ctrl+C must be caught before any
    // mode's own key handling.
    for (AppMode mode : {AppMode::Normal, AppMode::OrderEntry, AppMode::SwitchAccount, AppMode::Configuration}) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto broker = std::make_shared<FakeBroker>();
        App app = connected_app(broker);
        app.mode = mode;
        // The form is filled so that it could be sent. A Ctrl+C read as Enter would place an
        // order; read as 'c', it would change a field.
        app.order_form.symbol = "AAPL";
        app.order_form.quantity = "1";
        app.order_form.price = "10";
        const OrderEntryForm before = app.order_form;
        // True is the quit answer in every mode, the same that q gives on the main screen.
        EXPECT_TRUE(dispatch_key(app, ui::KeyEvent{ch(U'c'), ui::KeyModifiers::CTRL}));
        EXPECT_EQ(app.order_form, before);
        EXPECT_TRUE(broker->calls.empty());
    }
}

// A typed number is read whole, whether typed key by key or pasted: a plain
// decimal (a sign, digits and one point), never an exponent. The field keeps
// every character; a text that is no number (or one the screen would show as
// another, or one longer than the field shows) marks its field, is named with
// what it is, and sends nothing; a number is sent as it reads (a '+' is a
// sign). "1,5" must never become 15, nor "150,25" 15025, nor "1e3" 1000 shares
// that the field never showed.
TEST(OrderEntry, TypedNumbersAreReadWholeOrNothingIsSent) {
    // An empty message means the order must be sent. The two sent values are checked only then.
    struct Case {
        std::string quantity, price;
        std::string message;  // empty: sent
        double sent_quantity = 0, sent_price = 0;
    };
    // Fifty zeros make a price text far longer than the field's 14 characters.
    const std::string zeros50(50, '0');
    // The expected refusals are built from this suffix, with ": <plain number>" appended when the
    // screen can show the plain number.
    const std::string no_exponent = " is not a number — write it without an exponent";
    const std::string long_quantity = "Quantity is longer than its field shows (10 characters) — shorten it";
    const std::string long_price = "Price is longer than its field shows (14 characters) — shorten it";
    // Each row is quantity, price, then the expected refusal or the sent values. Some rows show
    // the order of checks. The 16-digit price is named "too large" rather than too long, and the
    // 56-character exponent price is named for its exponent, with 150 offered. So magnitude and
    // exponent are judged before length.
    const Case cases[] = {
        {"1,5", "150", "Quantity: 1,5 is not a number — use a point: 1.5"},
        {"1", "150,25", "Price: 150,25 is not a number — use a point: 150.25"},
        {"0x10", "150", "Quantity: 0x10 is not a number"},
        {"0.000000001", "150", "Quantity: 0.000000001 has more decimals than the screen shows (at most 8)"},
        {"1,000", "150",
         "Quantity: 1,000 is not a number — a point for decimals (1.000), no commas for thousands (1000)"},
        {"1", "1,000.50", "Price: 1,000.50 is not a number — no commas for thousands: 1000.50"},
        {"1.5.", "150", "Quantity: 1.5. is not a number"},
        {"- 1", "150", "Quantity: - 1 is not a number"},
        {"1", "1000000000000000", "Price: 1000000000000000 is too large (below 1000000000000000)"},
        // An exponent is no plain decimal: refused, with the plain number when
        // the screen can show it.
        {"1e3", "150", "Quantity: 1e3" + no_exponent + ": 1000"},
        {"1", "150e0", "Price: 150e0" + no_exponent + ": 150"},
        {"2e1", "1", "Quantity: 2e1" + no_exponent + ": 20"},
        {"1", "1E-2", "Price: 1E-2" + no_exponent + ": 0.01"},
        {"1", "1.5" + zeros50 + "e2", "Price: 1.5" + zeros50 + "e2" + no_exponent + ": 150"},
        {"1e-320", "150", "Quantity: 1e-320" + no_exponent},
        {"1", "1e20", "Price: 1e20" + no_exponent},
        {"1", "1e309", "Price: 1e309" + no_exponent},
        {"1e999", "1", "Quantity: 1e999" + no_exponent},
        // A text longer than its field shows is not sent: the field would
        // show zeros, or a price cut short.
        {std::string(70, '0') + "1", "150", long_quantity},
        {"1", "123456.12345678", long_price},
        {"1", " 12345.12345678", long_price},                              // a blank before it takes room too
        {"12345678.5", "12345.12345678", "", 12345678.5, 12345.12345678},  // each fills its field
        {"1.5", "150.25", "", 1.5, 150.25},
        {"+5", "150.25", "", 5, 150.25},
        {" 2 ", ".5", "", 2, 0.5},  // white space at the ends is no part of a number
        {"+5", "+1.5", "", 5, 1.5},
        {"5.", "0.01", "", 5, 0.01},
        // The words other writers use for the doubles that are no number.
        {"inf", "1", "Quantity: inf is not a number"},
        {"Infinity", "1", "Quantity: Infinity is not a number"},
        {"nan", "1", "Quantity: nan is not a number"},
        {"1", "inf", "Price: inf is not a number"},
    };
    // Every case runs twice, key by key and as one paste, and both paths must leave the same field
    // text and the same verdict.
    for (const bool paste : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE((paste ? "pasted " : "typed ") + c.quantity + " / " + c.price);
            auto broker = std::make_shared<FakeBroker>();
            App app = connected_app(broker);
            app.mode = AppMode::OrderEntry;
            app.order_form.symbol = "AAPL";
            app.order_form.focused = OrderField::Quantity;
            // Focus starts on the quantity. Tab after the first text moves to the price, and Tab
            // after the price leaves it, as a trader would.
            for (const std::string* text : {&c.quantity, &c.price}) {
                if (paste) handle_paste(app, *text);
                else type(app, *text);
                order_dialog().key(app, named(Key::Tab), kNone);
            }
            // The fields keep the text exactly as entered, blanks and refused characters included;
            // only the sent value is read from it.
            EXPECT_EQ(app.order_form.quantity, c.quantity);
            EXPECT_EQ(app.order_form.price, c.price);
            // A field is marked exactly when the case expects a refusal. Marking is decided while
            // editing, before Enter.
            const bool marked = order_field_marked(app.order_form, OrderField::Quantity) ||
                                order_field_marked(app.order_form, OrderField::Price);
            EXPECT_EQ(marked, !c.message.empty());
            // Enter either fills the message with the refusal or places one order.
            order_dialog().key(app, named(Key::Enter), kNone);
            if (!c.message.empty()) {
                EXPECT_EQ(app.order_form.message, c.message);
                EXPECT_TRUE(broker->placed.empty());
                continue;
            }
            ASSERT_EQ(broker->placed.size(), 1u) << app.order_form.message;
            EXPECT_EQ(broker->placed[0].quantity, c.sent_quantity);
            EXPECT_EQ(broker->placed[0].limit_price, c.sent_price);
        }
    }
}

// A hint for a number written with commas names a number only where the
// commas (and points) read one way whole: a decimal comma, after points that
// group thousands ("1.000,50" is 1000.50, never 1.00050), or commas that group
// thousands before a decimal point ("1,000.50"). "1,000" reads both ways and
// names both; a text that reads neither way ("1,5.3") names none, so no hint
// offers a number with its point moved.
TEST(NumberFields, ACommaHintNamesOnlyWholeReadings) {
    // hint is the part after the common "Price: <text> is not a number" prefix; an empty hint
    // means no number is offered.
    struct Case {
        const char* text;
        std::string hint;  // after "Price: {text} is not a number"
    };
    // "1,000" is the one row that names two readings, 1.000 and 1000. "1.000,50" is read as
    // 1000.50, never 1.00050. The rows with an empty hint mix separators in ways that fit neither
    // reading.
    const Case cases[] = {
        {"1,5", " — use a point: 1.5"},
        {"150,25", " — use a point: 150.25"},
        {"-1,5", " — use a point: -1.5"},
        {"1,00", " — use a point: 1.00"},
        {"1,000", " — a point for decimals (1.000), no commas for thousands (1000)"},
        {"1,000,000", " — no commas for thousands: 1000000"},
        {"1,000.50", " — no commas for thousands: 1000.50"},
        {"1,000,000.5", " — no commas for thousands: 1000000.5"},
        {"1.000,50", " — use a point for decimals and no points for thousands: 1000.50"},
        {"1.000.000,5", " — use a point for decimals and no points for thousands: 1000000.5"},
        {"1,5.3", ""},
        {"1.5,3", ""},
        {"1,5,3", ""},
        {"1.00,50", ""},
        {"1000,000.5", ""},
        {"1,5e3", ""},
        {",", ""},
    };
    // number_text_refusal is called directly with the price field's room. Every text here is
    // shorter than that room, so only the comma hint can differ.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(number_text_refusal("Price", c.text, kPriceRoom),
                  std::string("Price: ") + c.text + " is not a number" + c.hint);
    }
}

// A refusal shows the character it refused: control characters and the
// invisible format characters (zero-width space, direction marks, byte-order
// mark, soft hyphen, word joiner) are written as escapes, as escape_text
// writes control characters, never left out as the screen leaves them out.
TEST(NumberFields, ARefusalShowsTheInvisibleCharacterItRefused) {
    // pasted is what arrives in the quantity field; message is the refusal Enter must show.
    struct Case {
        std::string pasted;
        std::string message;
    };
    const Case cases[] = {
        {"\u200b5", "Quantity: \\u{200b}5 is not a number"},
        {"\u200e5", "Quantity: \\u{200e}5 is not a number"},
        {"5\u200f", "Quantity: 5\\u{200f} is not a number"},
        {"\ufeff5", "Quantity: \\u{feff}5 is not a number"},
        {"1\u00ad000", "Quantity: 1\\u{ad}000 is not a number"},
        {"1\u2060,5", "Quantity: 1\\u{2060},5 is not a number"},
        {"15\x1b[201~", "Quantity: 15\\u{1b}[201~ is not a number"},
        {"5\u0301", "Quantity: 5\u0301 is not a number"},  // a visible mark stays as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto broker = std::make_shared<FakeBroker>();
        App app = connected_app(broker);
        app.mode = AppMode::OrderEntry;
        app.order_form.symbol = "AAPL";
        // A valid price is set first so the refusal Enter reports is the quantity's.
        app.order_form.price = "10";
        app.order_form.focused = OrderField::Quantity;
        // The paste goes through the same path as a real one. The field is marked at once, and the
        // text with the escape is named only on Enter.
        handle_paste(app, c.pasted);
        EXPECT_TRUE(order_field_marked(app.order_form, OrderField::Quantity));
        order_dialog().key(app, named(Key::Enter), kNone);
        EXPECT_EQ(app.order_form.message, c.message);
        EXPECT_TRUE(broker->placed.empty());
    }
}

// A paste is text for the focused field, never Enter or a key: a text field
// drops line breaks and control characters; a number field keeps the
// pasted text whole (but the line break a copied line ends with), marked
// when it is no number, so that "10\r0" is not 100 nor "-1" 1.
TEST(Paste, GoesIntoTheFocusedTextFieldOnly) {
    // before is the field's text ahead of the paste, so each case also shows that pasted text is
    // appended and not put in place of it.
    struct Case {
        const char* name;
        AppMode mode;
        int field;  // OrderField or ConfigField, by mode
        std::string pasted;
        std::string before;  // the field's text before
        std::string after;
        bool marked;
    };
    // The rows show what is dropped and where. Line breaks go at either end of a number ("\r\n5"
    // gives 5), but the "\r" inside "10\r0" is kept and marks the field. A symbol loses tabs,
    // escapes and DEL and is upper-cased. A password loses the line separator and keeps its blank.
    // The client id keeps a sign after digits and is marked.
    const Case cases[] = {
        {"price with a line break inside", AppMode::OrderEntry, 2, "10\r0\r", "", "10\r0", true},
        {"price after its text", AppMode::OrderEntry, 2, "5\n", "1.", "1.5", false},
        {"quantity after a line break", AppMode::OrderEntry, 1, "\r\n5", "", "5", false},
        {"price with a comma", AppMode::OrderEntry, 2, "1,5", "", "1,5", true},
        {"second point", AppMode::OrderEntry, 2, "5.1", "1.", "1.5.1", true},
        {"negative quantity", AppMode::OrderEntry, 1, "-1", "", "-1", false},  // a number; the send refuses it
        {"exponent after digits", AppMode::OrderEntry, 1, "1e3", "2", "21e3", true},
        {"symbol upper-cased", AppMode::OrderEntry, 0, "aa\tpl\r\n", "", "AAPL", false},
        {"escape bytes dropped", AppMode::OrderEntry, 0, "\x1b[Am\x7f\u0085s", "", "[AMS", false},
        {"base url", AppMode::Configuration, 1, "https://dx.example/\r\n", "", "https://dx.example/", false},
        {"password with a line separator", AppMode::Configuration, 3, "p w\u2028d", "x", "xp wd", false},
        {"client id digits", AppMode::Configuration, 5, "4002\n", "", "4002", false},
        {"client id sign", AppMode::Configuration, 5, "-7", "1", "1-7", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto broker = std::make_shared<FakeBroker>();
        App app = connected_app(broker);
        app.mode = c.mode;
        // Points at the string the focused field edits, so one check serves both forms. Only the
        // fields these cases use are mapped: 0, 1 and 2 in the order form; 1, 3 and otherwise the
        // client id in the configuration form.
        std::string* field = nullptr;
        std::string* message = nullptr;
        if (c.mode == AppMode::OrderEntry) {
            app.order_form.focused = static_cast<OrderField>(c.field);
            field = c.field == 0   ? &app.order_form.symbol
                    : c.field == 1 ? &app.order_form.quantity
                                   : &app.order_form.price;
            message = &app.order_form.message;
        } else {
            app.config_form.focused = static_cast<ConfigField>(c.field);
            field = c.field == 1   ? &app.config_form.base_url
                    : c.field == 3 ? &app.config_form.password
                                   : &app.config_form.client_id;
            message = &app.config_form.message;
        }
        *field = c.before;
        handle_paste(app, c.pasted);
        EXPECT_EQ(*field, c.after);
        // A paste never sets a message: neither the line breaks nor the refused characters act as
        // Enter.
        EXPECT_EQ(*message, "");
        // The marked check goes to the form of the case's mode, with the same field index cast to
        // that form's enum.
        EXPECT_EQ(c.mode == AppMode::OrderEntry
                      ? order_field_marked(app.order_form, static_cast<OrderField>(c.field))
                      : config_field_marked(app.config_form, static_cast<ConfigField>(c.field)),
                  c.marked);
        // A pasted Esc or line break must not close or leave the dialog.
        EXPECT_EQ(app.mode, c.mode);
        EXPECT_TRUE(broker->placed.empty());
    }
}

TEST(Paste, OutsideATextFieldDoesNothing) {
    auto broker = std::make_shared<FakeBroker>();
    // Every character in this text would act in some mode if taken as a key: q quits, "\r" is
    // Enter, b and s open the order dialog, x toggles, and the escape byte is Esc.
    const std::string pasted = "q\rbsx\r\x1b";
    for (const AppMode mode : {AppMode::Normal, AppMode::SwitchAccount, AppMode::OrderEntry, AppMode::Configuration}) {
        SCOPED_TRACE(static_cast<int>(mode));
        App app = connected_app(broker);
        // One account is enough for Enter in Switch Account to have something to switch to.
        app.session.broker_state.accounts = {Account{}};
        app.mode = mode;
        // Both forms focus a toggle, which takes no text, so a paste in either dialog has no field
        // to go into.
        app.order_form.focused = OrderField::Side;         // a toggle
        app.config_form.focused = ConfigField::AllowLive;  // a toggle
        const OrderEntryForm order_form = app.order_form;
        const ConfigForm config_form = app.config_form;
        handle_paste(app, pasted);
        EXPECT_EQ(app.mode, mode);
        EXPECT_EQ(app.order_form, order_form);
        EXPECT_EQ(app.config_form, config_form);
        EXPECT_EQ(app.account_index, 0u);
        // No status message: nothing tried to quit, open, switch or send.
        EXPECT_TRUE(app.status_message.empty());
    }
    // One broker serves all four modes, so a single check at the end covers each of them.
    EXPECT_TRUE(broker->calls.empty());
}

// Leaving the symbol field subscribes the typed symbol upper-cased; entering it does not.
TEST(OrderEntry, TabCyclesAndSubscribesTheTypedSymbol) {
    auto broker = std::make_shared<FakeBroker>();
    App app = connected_app(broker);
    app.mode = AppMode::OrderEntry;
    type(app, "msft");
    order_dialog().key(app, named(Key::Tab), kNone);
    EXPECT_EQ(app.order_form.focused, OrderField::Quantity);
    // Tab from the symbol asks for quotes on the text as stored, MSFT.
    EXPECT_EQ(broker->subscriptions, std::vector<std::vector<std::string>>{{"MSFT"}});
    // Shift+Tab arrives as BackTab with the SHIFT modifier, as a terminal reports it.
    order_dialog().key(app, named(Key::BackTab), ui::KeyModifiers::SHIFT);
    EXPECT_EQ(app.order_form.focused, OrderField::Symbol);
    order_dialog().key(app, named(Key::BackTab), ui::KeyModifiers::SHIFT);
    // BackTab from the first field wraps to the last one, TimeInForce.
    EXPECT_EQ(app.order_form.focused, OrderField::TimeInForce);
    // Two subscriptions: the first Tab and the second BackTab each left the symbol field, while
    // the first BackTab only entered it.
    EXPECT_EQ(broker->subscriptions.size(), 2u);  // only leaving the symbol field subscribes
    order_dialog().key(app, named(Key::Tab), kNone);
    // Tab from the last field wraps forward to the symbol again.
    EXPECT_EQ(app.order_form.focused, OrderField::Symbol);
}

// A symbol whose quotes the broker refuses is said on the status line, where
// the order dialog opens on it (b, s) and where Tab leaves the symbol field;
// the dialog stays open for the order.
TEST(OrderEntry, RefusedQuotesOfTheDialogsSymbolAreSaid) {
    // act brings the dialog onto MSFT in one of the three ways; focused is where the focus must be
    // afterwards.
    struct Case {
        const char* name;
        std::function<void(App&)> act;
        OrderField focused;  // after it
    };
    // b and s run from the main screen on the active symbol and open the dialog with the quantity
    // focused. The third way types the symbol and tabs out of it.
    const Case cases[] = {
        {"b on the active symbol", [](App& app) { handle_normal_key(app, ch(U'b'), kNone); }, OrderField::Quantity},
        {"s on the active symbol", [](App& app) { handle_normal_key(app, ch(U's'), kNone); }, OrderField::Quantity},
        {"Tab out of the typed symbol",
         [](App& app) {
             // type() always goes to the order dialog, so the mode is set first to match.
             app.mode = AppMode::OrderEntry;
             type(app, "msft");
             order_dialog().key(app, named(Key::Tab), kNone);
         },
         OrderField::Quantity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto broker = std::make_shared<FakeBroker>();
        // Every subscription in this case is refused with an HTTP error.
        broker->subscribe_result = unexpected(BrokerError::http("HTTP 503 from u: busy"));
        App app = connected_app(broker);
        // The active symbol is what b and s open the dialog on; the typed case reaches MSFT by its
        // own keys.
        app.active_symbol = "MSFT";
        c.act(app);
        EXPECT_EQ(broker->subscriptions, std::vector<std::vector<std::string>>{{"MSFT"}});
        // The error is shown with its kind ("HTTP error: ") after "No quotes for" and the symbol.
        EXPECT_EQ(app.status_message, "No quotes for MSFT: HTTP error: HTTP 503 from u: busy");
        // The refusal only reaches the status line; the dialog stays open on the expected field.
        EXPECT_EQ(app.mode, AppMode::OrderEntry);
        EXPECT_EQ(app.order_form.focused, c.focused);
    }
}

TEST(OrderEntry, ValidationMessages) {
    struct Case {
        bool connected;
        std::string symbol, quantity, price;
        OrderKind kind;
        std::string expected;
    };
    // The rows show the order of checks: "Not connected" comes before any field is read, even with
    // valid fields. "0" and "-2" are numbers but not valid quantities, while "." is no number at
    // all. A Market order ignores the price text, even an empty or comma-written one. ".5" and
    // ".25" are taken as 0.5 and 0.25.
    const Case cases[] = {
        {false, "A", "1", "1", OrderKind::Limit, "Not connected"},
        {true, "  ", "1", "1", OrderKind::Limit, "Enter symbol"},
        {true, "\u00a0\u3000", "1", "1", OrderKind::Limit, "Enter symbol"},  // Unicode white space
        {true, "A", "0", "1", OrderKind::Limit, "Enter valid quantity"},
        {true, "A", ".", "1", OrderKind::Limit, "Quantity: . is not a number"},
        {true, "A", "-2", "1", OrderKind::Limit, "Enter valid quantity"},
        {true, "A", "", "1", OrderKind::Limit, "Enter valid quantity"},
        {true, "A", "1", "", OrderKind::Limit, "Enter valid price"},
        {true, "A", "1", "0.0", OrderKind::Limit, "Enter valid price"},
        {true, "A", "1.", "", OrderKind::Market, "Sent: ok"},
        {true, "A", "1", "150,25", OrderKind::Market, "Sent: ok"},  // a MARKET order sends no price
        {true, "A", ".5", ".25", OrderKind::Limit, "Sent: ok"},
    };
    for (const auto& c : cases) {
        auto broker = std::make_shared<FakeBroker>();
        // An unconnected App never reaches the broker made here, so placed stays empty for the
        // first row.
        App app = c.connected ? connected_app(broker) : App{};
        app.mode = AppMode::OrderEntry;
        app.order_form.symbol = c.symbol;
        app.order_form.quantity = c.quantity;
        app.order_form.price = c.price;
        app.order_form.kind = c.kind;
        order_dialog().key(app, named(Key::Enter), kNone);
        EXPECT_EQ(app.order_form.message, c.expected) << c.symbol << "/" << c.quantity << "/" << c.price;
        EXPECT_EQ(app.mode, AppMode::OrderEntry);
        // Exactly one order is placed when the message is "Sent: ok", and none otherwise.
        EXPECT_EQ(broker->placed.size(), c.expected == "Sent: ok" ? 1u : 0u);
    }
}

TEST(OrderEntry, EnterTwicePlacesTwoOrdersWithTheFormsValues) {
    auto broker = std::make_shared<FakeBroker>();
    App app = connected_app(broker);
    app.mode = AppMode::OrderEntry;
    // The symbol has blanks and lower case; the sent symbol must be AAPL.
    app.order_form.symbol = " aapl ";
    app.order_form.quantity = "3";
    app.order_form.price = "101.5";
    app.order_form.side = OrderSide::Sell;
    app.order_form.time_in_force = TimeInForce::Gtc;
    order_dialog().key(app, named(Key::Enter), kNone);
    // The second Enter places a second, identical order: a send does not clear or lock the form.
    order_dialog().key(app, named(Key::Enter), kNone);
    ASSERT_EQ(broker->placed.size(), 2u);
    for (const auto& o : broker->placed) {
        EXPECT_EQ(o.symbol, "AAPL");
        EXPECT_EQ(o.side, OrderSide::Sell);
        // Limit is the form's default kind here, Opening is always the position effect of this
        // dialog, and no stop price or instrument id is sent.
        EXPECT_EQ(o.kind, OrderKind::Limit);
        EXPECT_EQ(o.quantity, 3.0);
        EXPECT_EQ(o.limit_price, 101.5);
        EXPECT_EQ(o.time_in_force, TimeInForce::Gtc);
        EXPECT_EQ(o.position_effect, PositionEffect::Opening);
        EXPECT_FALSE(o.stop_price || o.instrument_id);
    }
    // From here on the broker refuses the order with this text.
    broker->place_result = SendResult::refused("HTTP error: HTTP 400 from x: bad");
    order_dialog().key(app, named(Key::Enter), kNone);
    // The refusal text appears after "Error: ".
    EXPECT_EQ(app.order_form.message, "Error: HTTP error: HTTP 400 from x: bad");
    order_dialog().key(app, named(Key::Esc), kNone);
    EXPECT_EQ(app.mode, AppMode::Normal);
    // Esc closes the dialog but keeps the raw untrimmed symbol, so reopening shows what was typed.
    EXPECT_EQ(app.order_form.symbol, " aapl ");  // closing keeps the form
}

TEST(OrderEntry, TheSentSymbolIsUpperCasedBeyondAscii) {
    // Upper-casing follows Unicode and can lengthen the text: "straße" becomes "STRASSE".
    // Characters with no case, such as the last two of the first row, stay. Invalid and overlong
    // byte sequences pass through byte for byte, so the 'b' after them is still upper-cased.
    const std::pair<std::string, std::string> cases[] = {
        {" aapl \u00e9\u65e5\u672c", "AAPL \u00c9\u65e5\u672c"},
        {"stra\u00dfe", "STRASSE"},
        {"\u03c9mega \u0444", "\u03a9MEGA \u0424"},
        {"a\xff\xc3", "A\xff\xc3"},  // bytes that are not UTF-8 stay as they are
        {"\xc1\xa1"
         "b",
         "\xc1\xa1"
         "B"},  // an overlong 'a' is not a letter
    };
    for (const auto& [typed, sent] : cases) {
        auto broker = std::make_shared<FakeBroker>();
        App app = connected_app(broker);
        app.mode = AppMode::OrderEntry;
        app.order_form.symbol = typed;
        app.order_form.quantity = "1";
        // Market kind, so no price is needed for the send.
        app.order_form.kind = OrderKind::Market;
        order_dialog().key(app, named(Key::Enter), kNone);
        ASSERT_EQ(broker->placed.size(), 1u) << app.order_form.message;
        EXPECT_EQ(broker->placed[0].symbol, sent) << typed;
    }
}

TEST(SwitchAccount, LiveAccountIsBlockedUnlessAllowed) {
    struct Case {
        bool allow_live;
        std::optional<bool> paper;
        bool switched;
    };
    // Each row is allow_live, the second account's paper flag, and whether the switch happens. An
    // account whose paper flag is unknown (nullopt) is blocked like a live one unless allow_live
    // is set.
    const Case cases[] = {{false, false, false},
                          {false, std::nullopt, false},
                          {false, true, true},
                          {true, false, true}};
    for (const auto& c : cases) {
        auto broker = std::make_shared<FakeBroker>();
        App app = connected_app(broker);
        app.mode = AppMode::SwitchAccount;
        app.running_config.account.allow_live = c.allow_live;
        // make_account takes an id and the paper flag; P1 is paper and L1 takes the case's flag.
        app.session.broker_state.accounts = {make_account("P1", true), make_account("L1", c.paper)};
        app.account_index = 1;
        // A seen order from the old account, so a real switch can be seen clearing it.
        app.session.view.orders_seen["x"] = make_order("x", "A");
        switch_dialog().key(app, named(Key::Enter), kNone);
        if (c.switched) {
            EXPECT_EQ(broker->switches, std::vector<std::string>{"L1"});
            EXPECT_EQ(app.status_message, "Switching to L1");
            EXPECT_EQ(app.mode, AppMode::Normal);
            EXPECT_TRUE(app.session.view.orders_seen.empty());
            // A switch asks the broker for the new account's order history once.
            EXPECT_EQ(broker->history_requests.size(), 1u);
        } else {
            EXPECT_TRUE(broker->switches.empty());
            EXPECT_EQ(app.status_message, "Blocked: L1 is a live account (enable allow_live to trade live)");
            // A blocked switch keeps the dialog open so another account can be chosen.
            EXPECT_EQ(app.mode, AppMode::SwitchAccount);
        }
    }
}

TEST(SwitchAccount, NavigationWrapsAndFailureCloses) {
    auto broker = std::make_shared<FakeBroker>();
    App app = connected_app(broker);
    // BrokerState::make() has no accounts, so j and Enter have nothing to move to or switch to.
    app.session.broker_state = BrokerState::make();  // no accounts yet
    app.mode = AppMode::SwitchAccount;
    switch_dialog().key(app, ch(U'j'), kNone);  // no accounts: nothing
    switch_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(app.account_index, 0u);
    EXPECT_EQ(app.mode, AppMode::SwitchAccount);
    app.session.broker_state.accounts = {make_account("A", true), make_account("B", true), make_account("C", true)};
    // k from index 0 wraps to the last account, 2 of three.
    switch_dialog().key(app, ch(U'k'), kNone);
    EXPECT_EQ(app.account_index, 2u);
    // Down from the last wraps back to 0.
    switch_dialog().key(app, named(Key::Down), kNone);
    EXPECT_EQ(app.account_index, 0u);
    // A configuration error is shown without a kind prefix, unlike the HTTP error in the next
    // test.
    broker->switch_result = unexpected(BrokerError::config("nope"));
    switch_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(app.status_message, "Switch error: nope");
    // A failed switch still closes the dialog.
    EXPECT_EQ(app.mode, AppMode::Normal);
}

TEST(SwitchAccount, ARefusedSwitchIsShownAndKeepsTheOldAccount) {
    auto broker = std::make_shared<FakeBroker>();
    App app = connected_app(broker);
    app.mode = AppMode::SwitchAccount;
    app.session.broker_state.accounts = {make_account("A", true), make_account("B", true)};
    // A is the current account and B the selected one, so a failure must leave A in place.
    app.session.broker_state.current_account = app.session.broker_state.accounts[0];
    app.session.view.orders_seen["1"] = make_order("1", "AAPL", "WORKING");
    app.account_index = 1;
    // The refusal text names the account the broker refused.
    broker->switch_result = unexpected(BrokerError::http("switch_account got 500 for account B: No such account"));
    switch_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(broker->switches, std::vector<std::string>{"B"});
    EXPECT_EQ(app.status_message, "Switch error: HTTP error: switch_account got 500 for account B: No such account");
    EXPECT_EQ(app.session.broker_state.current_account_id(), "A");
    EXPECT_EQ(app.session.view.orders_seen.size(), 1u);  // the old account's orders stay on screen
    // No history request: the old account's view is kept whole.
    EXPECT_TRUE(broker->history_requests.empty());
    EXPECT_EQ(app.mode, AppMode::Normal);
}

TEST(ConfigDialog, TabOrderFollowsTheBrokerType) {
    // The focus order as field indices. Indices 1 to 3 belong only to the Dxtrade form and 4 and 5
    // only to the Ibkr form; the others are shared.
    const std::vector<int> dxtrade = {0, 1, 2, 3, 6, 7, 8};
    const std::vector<int> ibkr = {0, 4, 5, 6, 7, 8};
    // Each broker type starts with focus on field 0, the broker type toggle.
    for (const auto& [type, cycle] : {std::pair{BrokerType::Dxtrade, dxtrade}, std::pair{BrokerType::Ibkr, ibkr}}) {
        App app;
        app.mode = AppMode::Configuration;
        app.config_form.broker_type = type;
        for (std::size_t i = 0; i < cycle.size(); ++i) {
            EXPECT_EQ(static_cast<int>(app.config_form.focused), cycle[i]);
            // Seeding the message before each Tab shows that moving the focus clears it.
            app.config_form.message = "old";
            config_dialog().key(app, named(Key::Tab), kNone);
            EXPECT_EQ(app.config_form.message, "");
        }
        EXPECT_EQ(app.config_form.focused, ConfigField::BrokerType);
        // i-- > 0 walks i from size-1 down to 0: the first BackTab from the broker type wraps to
        // the last field, and the last step lands back on field 0.
        for (std::size_t i = cycle.size(); i-- > 0;) {
            config_dialog().key(app, named(Key::BackTab), ui::KeyModifiers::SHIFT);
            EXPECT_EQ(static_cast<int>(app.config_form.focused), cycle[i]);
        }
    }
    // Fields of the other broker type, reached before a toggle, step back into the cycle.
    EXPECT_EQ(next_config_field(ConfigField::GatewayAddress, BrokerType::Dxtrade), ConfigField::AccountId);
    EXPECT_EQ(previous_config_field(ConfigField::Password, BrokerType::Ibkr), ConfigField::Username);
}

TEST(ConfigDialog, TypingAndToggles) {
    App app;
    app.mode = AppMode::Configuration;
    // The broker type is a toggle, so 'x' changes nothing. The space then flips the default
    // Dxtrade to Ibkr.
    config_dialog().key(app, ch(U'x'), kNone);  // broker type takes no characters
    config_dialog().key(app, ch(U' '), kNone);
    EXPECT_EQ(app.config_form.broker_type, BrokerType::Ibkr);
    config_dialog().key(app, named(Key::Tab), kNone);
    // In the Ibkr cycle two Tabs from the broker type reach the client id (0, then 4, then 5).
    config_dialog().key(app, named(Key::Tab), kNone);  // client id
    for (char32_t c : {U'1', U'a', U' ', U'-', U'2'}) config_dialog().key(app, ch(c), kNone);
    // The client id keeps letters, blanks and signs, and is marked instead of being read as 12 or
    // -2.
    EXPECT_EQ(app.config_form.client_id, "1a -2");  // kept as typed, never read as 12
    EXPECT_TRUE(config_field_marked(app.config_form, ConfigField::ClientId));
    // A gateway address is given so the save gets past it and reaches the client id check.
    app.config_form.gateway_address = "gw:4002";
    config_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(app.config_form.message, "Client id must be a number from -2147483648 to 2147483647");
    EXPECT_EQ(app.mode, AppMode::Configuration);
    // The refused save leaves the running client id unset.
    EXPECT_EQ(app.running_config.broker.client_id, std::nullopt);
    app.config_form.focused = ConfigField::AccountId;
    // The account id takes the blank between characters.
    for (char32_t c : {U'a', U' ', U'b'}) config_dialog().key(app, ch(c), kNone);
    EXPECT_EQ(app.config_form.account_id, "a b");
    app.config_form.focused = ConfigField::AllowLive;
    // Left flips allow live from its default false.
    config_dialog().key(app, named(Key::Left), kNone);
    EXPECT_TRUE(app.config_form.allow_live);
}

// Each test gets its own credential store and temporary directory. dir_ is declared before
// appdata_, so it is built first and its path exists when APPDATA is pointed at it. The default
// save path then lands under dir_/vossmark/config.toml, where the tests read the written file.
class ConfigSave : public ::testing::Test {
protected:
    // An App whose credential store is the test's own.
    App app_with_store() {
        App app;
        // The app and the test share one store, so the test can read what the save put there.
        app.services.credential_store = store_;
        return app;
    }

    std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
    TempDir dir_;
    ScopedEnv appdata_{"APPDATA", dir_.path().string()};
};

TEST_F(ConfigSave, DxtradeSaveStoresCredentialsAndWritesTheDefaultPath) {
    App app = app_with_store();
    app.running_config.broker.broker_type = BrokerType::Ibkr;
    app.running_config.broker.gateway_address = "1.2.3.4:4002";
    app.running_config.broker.client_id = 5;
    // The form is built from an Ibkr running configuration and then turned to Dxtrade, so the save
    // must drop the gateway address and client id.
    app.config_form = config_form_from(app.running_config, store_);
    app.config_form.broker_type = BrokerType::Dxtrade;
    app.config_form.base_url = "  https://dx.example  ";
    app.config_form.username = " user";
    app.config_form.password = "pw ";
    // An account id of blanks only is saved as no id.
    app.config_form.account_id = "  ";
    app.mode = AppMode::Configuration;
    config_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(app.config_form.message, "");
    EXPECT_EQ(app.mode, AppMode::Normal);
    EXPECT_EQ(app.status_message, "Config saved");
    // The URL is trimmed, but the user name and password below are stored exactly as typed, blanks
    // included.
    EXPECT_EQ(app.running_config.broker.base_url, "https://dx.example");
    EXPECT_FALSE(app.running_config.broker.gateway_address);
    EXPECT_FALSE(app.running_config.broker.client_id);
    EXPECT_FALSE(app.running_config.account.id);
    // The credentials go to the store; the written file is read back for the URL only.
    auto creds = load_credentials(store_);
    ASSERT_TRUE(creds);
    EXPECT_EQ(*creds, (std::pair<std::string, std::string>{" user", "pw "}));
    auto written = load_config(dir_.path() / "vossmark" / "config.toml");
    ASSERT_TRUE(written) << display_broker_error(written.error());
    EXPECT_EQ(written->broker.base_url, "https://dx.example");

    // While connected the text asks for a reconnect; Esc then Esc again rebuilds the form.
    app.session.link = Link{.broker = std::make_shared<FakeBroker>()};
    // Esc on the main screen opens the configuration dialog and rebuilds the form from the running
    // configuration and the store. The user name comes back untrimmed and the URL as saved.
    handle_normal_key(app, named(Key::Esc), kNone);
    EXPECT_EQ(app.config_form.username, " user");
    EXPECT_EQ(app.config_form.base_url, "https://dx.example");
    config_dialog().key(app, named(Key::Enter), kNone);
    // Saving while connected adds the reconnect hint.
    EXPECT_EQ(app.status_message, "Config saved — reconnect to apply");
}

TEST_F(ConfigSave, AnUnchangedSaveKeepsTheStoredPasswordAndTheClientId) {
    // The store already holds credentials; the running configuration has none.
    ASSERT_TRUE(save_credentials(store_, "trader", "s3cret"));
    App app = app_with_store();
    app.running_config.broker.base_url = "https://dx.example";
    // The rebuilt form reads the password from the store, so saving it unchanged writes the same
    // pair back.
    handle_normal_key(app, named(Key::Esc), kNone);
    config_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(app.status_message, "Config saved");
    auto creds = load_credentials(store_);
    ASSERT_TRUE(creds);
    EXPECT_EQ(*creds, (std::pair<std::string, std::string>{"trader", "s3cret"}));

    app.running_config.broker.broker_type = BrokerType::Ibkr;
    app.running_config.broker.gateway_address = "127.0.0.1:4002";
    app.running_config.broker.client_id = 7;
    // Esc rebuilds the form from the Ibkr running configuration, client id 7 included.
    handle_normal_key(app, named(Key::Esc), kNone);
    config_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(app.running_config.broker.client_id, 7);
    auto written = load_config(dir_.path() / "vossmark" / "config.toml");
    ASSERT_TRUE(written) << display_broker_error(written.error());
    // The unchanged client id is in the written file too, not only in memory.
    EXPECT_EQ(written->broker.client_id, 7);
}

TEST_F(ConfigSave, IbkrSaveReadsTheClientIdAsSigned32Bit) {
    struct Case {
        std::string text;
        std::optional<std::int32_t> expected;
    };
    // "" means no client id, and a leading '+' is a sign. Both ends of the signed 32-bit range are
    // taken.
    const Case cases[] = {{"17", 17},
                          {"", std::nullopt},
                          {"+9", 9},
                          {"-2147483648", INT32_MIN},
                          {"2147483647", INT32_MAX}};
    for (const auto& c : cases) {
        App app = app_with_store();
        app.config_form.broker_type = BrokerType::Ibkr;
        app.config_form.gateway_address = "gw:1";
        app.config_form.client_id = c.text;
        // An old URL that an Ibkr save must clear.
        app.running_config.broker.base_url = "https://old";
        app.mode = AppMode::Configuration;
        config_dialog().key(app, named(Key::Enter), kNone);
        EXPECT_EQ(app.mode, AppMode::Normal) << app.config_form.message;
        EXPECT_EQ(app.running_config.broker.client_id, c.expected) << c.text;
        EXPECT_EQ(app.running_config.broker.base_url, "");
        EXPECT_EQ(app.running_config.broker.broker_type, BrokerType::Ibkr);
    }
}

// A port TWS cannot listen on, or a client id TWS cannot take, is refused
// with the form's message: nothing changes and nothing is written.
TEST_F(ConfigSave, IbkrSaveRefusesPortsAndClientIdsOutOfRange) {
    // The two refusals the cases expect, kept whole so each row names only which one.
    const std::string port = "Gateway port must be a number from 1 to 65535";
    const std::string client = "Client id must be a number from -2147483648 to 2147483647";
    struct Case {
        std::string gateway;
        std::string client_id;
        std::string message;  // empty: saved
    };
    // Ports 0, 65536 and larger, empty, missing, signed or with letters are refused. Client ids
    // just outside the signed 32-bit range, or only a sign, are refused too. 2999 zeros and a 5
    // make 3000 characters, over the 42 the field shows; 41 zeros and a 5 make 42 and are saved as
    // 5. A bracketed IPv6 host with a port is taken.
    const Case cases[] = {
        {"gw:4379750", "", port},
        {"gw:65536", "", port},
        {"gw:0", "", port},
        {"gw:", "", port},
        {"gw", "", port},
        {"gw:40a2", "", port},
        {"gw:-1", "", port},
        {"gw:1", "99999999999999999999", client},
        {"gw:1", "2147483648", client},
        {"gw:1", "-2147483649", client},
        {"gw:1", "-", client},
        {"gw:1", std::string(2999, '0') + "5", "Client id is longer than its field shows (42 characters) — shorten it"},
        {"gw:1", std::string(41, '0') + "5", ""},  // shown whole: saved as 5
        {"gw:65535", "1", ""},
        {"[::1]:4002", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gateway + " / " + c.client_id);
        // Removes any file an earlier row wrote, so each refused row can show that nothing was
        // written.
        std::filesystem::remove_all(dir_.path() / "vossmark");
        App app = app_with_store();
        const Config before = app.running_config;
        app.mode = AppMode::Configuration;
        app.config_form.broker_type = BrokerType::Ibkr;
        app.config_form.gateway_address = c.gateway;
        app.config_form.client_id = c.client_id;
        config_dialog().key(app, named(Key::Enter), kNone);
        EXPECT_EQ(app.config_form.message, c.message);
        if (c.message.empty()) {
            EXPECT_EQ(app.mode, AppMode::Normal);
            // The gateway address is saved as typed.
            EXPECT_EQ(app.running_config.broker.gateway_address, c.gateway);
        } else {
            EXPECT_EQ(app.mode, AppMode::Configuration);
            // A refused save leaves the whole running configuration as it was.
            EXPECT_EQ(app.running_config, before);
            EXPECT_FALSE(std::filesystem::exists(dir_.path() / "vossmark" / "config.toml"));
        }
    }
}

TEST_F(ConfigSave, TextsAreTrimmedOfUnicodeWhiteSpace) {
    App app = app_with_store();
    app.mode = AppMode::Configuration;
    app.config_form.broker_type = BrokerType::Ibkr;
    // No-break, em and other Unicode spaces around the address are trimmed: "gw:1" is saved.
    app.config_form.gateway_address = "\u00a0gw:1\u2003";
    // Texts of Unicode white space only count as empty, so no account id and no debug log are
    // saved.
    app.config_form.account_id = "\u3000\u202f";
    app.config_form.debug_log = "\u2028";
    config_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(app.mode, AppMode::Normal) << app.config_form.message;
    EXPECT_EQ(app.running_config.broker.gateway_address, "gw:1");
    EXPECT_FALSE(app.running_config.account.id);
    EXPECT_FALSE(app.running_config.tui.debug_log);

    // The first save closed the dialog, so it is reopened before the next one.
    app.mode = AppMode::Configuration;
    // A no-break space alone counts as no gateway address.
    app.config_form.gateway_address = "\u00a0";
    config_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(app.config_form.message, "Gateway address is required");
    app.config_form.broker_type = BrokerType::Dxtrade;
    app.config_form.base_url = "\u205f\u00a0";
    config_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(app.config_form.message, "URL is required");
}

TEST_F(ConfigSave, RequiredFieldsAndRefusingStoreChangeNothing) {
    App app = app_with_store();
    app.mode = AppMode::Configuration;
    const Config before = app.running_config;
    app.config_form.broker_type = BrokerType::Ibkr;
    // An empty Ibkr form needs the gateway address first.
    config_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(app.config_form.message, "Gateway address is required");
    app.config_form.broker_type = BrokerType::Dxtrade;
    config_dialog().key(app, named(Key::Enter), kNone);
    // Switched to Dxtrade, the same empty form needs the URL.
    EXPECT_EQ(app.config_form.message, "URL is required");

    // The store refuses every save, so the credentials cannot be kept.
    app.services.credential_store = std::make_shared<RefusingStore>();
    app.config_form.base_url = "https://x";
    app.config_form.account_id = "ACC";
    config_dialog().key(app, named(Key::Enter), kNone);
    // rfind(prefix, 0) == 0 checks only the start of the message; the rest is the store's own
    // text.
    EXPECT_EQ(app.config_form.message.rfind("Keyring error: Failed to save username to keyring", 0), 0u)
        << app.config_form.message;
    // The store's refusal comes before any change: running configuration, mode and file all stay
    // as they were.
    EXPECT_EQ(app.running_config, before);
    EXPECT_EQ(app.mode, AppMode::Configuration);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "vossmark" / "config.toml"));
}

// No credential store on this machine: the dialog's save keeps the user name
// and password in the configuration file, readable by its owner only, and
// says so; later saves (an IBKR one too) keep them there.
TEST_F(ConfigSave, WithoutACredentialStoreTheCredentialsGoIntoTheFileOwnerOnly) {
    namespace fs = std::filesystem;
    const fs::path config = dir_.path() / "vossmark" / "config.toml";
    // A file that already exists and is readable by group and others, to show that the save
    // narrows it.
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "[broker]\nbase_url = \"https://old\"\n";
    fs::permissions(config,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    App app;
    // A store that cannot be reached leads the save to keep the credentials in the file.
    app.services.credential_store = std::make_shared<UnreachableStore>();
    app.mode = AppMode::Configuration;
    app.config_form.base_url = "https://dx.example";
    app.config_form.username = "trader";
    app.config_form.password = "s3cret";
    config_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(app.mode, AppMode::Normal) << app.config_form.message;
    EXPECT_EQ(app.status_message,
              "Config saved — credentials in the configuration file, readable by you only: no credential store on "
              "this machine");
    EXPECT_EQ(app.running_config.broker.username, "trader");
    EXPECT_EQ(app.running_config.broker.password, "s3cret");
    // Masking with perms::all keeps only the permission bits; the file is left readable and
    // writable by its owner alone.
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto written = load_config(config);
    ASSERT_TRUE(written) << display_broker_error(written.error());
    EXPECT_EQ(written->broker.username, "trader");
    EXPECT_EQ(written->broker.password, "s3cret");
    // With the store unreachable, the rebuilt form takes the password from the running
    // configuration.
    EXPECT_EQ(config_form_from(app.running_config, app.services.credential_store).password, "s3cret");

    app.mode = AppMode::Configuration;
    app.config_form.broker_type = BrokerType::Ibkr;
    app.config_form.gateway_address = "127.0.0.1:4002";
    // An Ibkr save does not use the credentials but still keeps them in the file, owner only.
    config_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(app.mode, AppMode::Normal) << app.config_form.message;
    written = load_config(config);
    ASSERT_TRUE(written) << display_broker_error(written.error());
    EXPECT_EQ(written->broker.broker_type, BrokerType::Ibkr);
    EXPECT_EQ(written->broker.username, "trader");
    EXPECT_EQ(written->broker.password, "s3cret");
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Credentials the store refused at start-up: a save that does not reach the
// store (an IBKR one) keeps them in the file, owner only, and says why they
// are there; a DXtrade save the store now takes moves them into it and out of
// the file.
TEST_F(ConfigSave, CredentialsTheStoreRefusedStayInTheFileUntilItTakesThem) {
    namespace fs = std::filesystem;
    // No file exists beforehand; the save creates it.
    const fs::path config = dir_.path() / "vossmark" / "config.toml";
    App app = app_with_store();
    app.running_config.broker.base_url = "https://dx.example";
    app.running_config.broker.username = "trader";
    app.running_config.broker.password = "s3cret";
    // The refusal the store gave at start-up, kept in the running configuration, tells the save
    // why the credentials are in the file.
    app.running_config.broker.store_refusal = "Failed to save username to keyring: Platform secure storage failure: x";
    // The form takes the credentials from the running configuration, not from the empty store.
    app.config_form = config_form_from(app.running_config, app.services.credential_store);
    EXPECT_EQ(app.config_form.username, "trader");
    EXPECT_EQ(app.config_form.password, "s3cret");

    app.mode = AppMode::Configuration;
    app.config_form.broker_type = BrokerType::Ibkr;
    app.config_form.gateway_address = "127.0.0.1:4002";
    config_dialog().key(app, named(Key::Enter), kNone);
    // The status line gives the reason: the store refused them.
    EXPECT_EQ(app.status_message,
              "Config saved — credentials in the configuration file, readable by you only: the credential store "
              "refused them")
        << app.config_form.message;
    auto written = load_config(config);
    ASSERT_TRUE(written) << display_broker_error(written.error());
    EXPECT_EQ(written->broker.username, "trader");
    EXPECT_EQ(written->broker.password, "s3cret");
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The Ibkr save did not reach the store at all.
    EXPECT_EQ(store_->size(), 0u);

    app.mode = AppMode::Configuration;
    app.config_form.broker_type = BrokerType::Dxtrade;
    app.config_form.base_url = "https://dx.example";
    // A Dxtrade save hands the credentials to the store, which now takes them.
    config_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(app.status_message, "Config saved") << app.config_form.message;
    auto stored = load_credentials(store_);
    ASSERT_TRUE(stored) << display_broker_error(stored.error());
    EXPECT_EQ(*stored, (std::pair<std::string, std::string>{"trader", "s3cret"}));
    // Once stored, they leave the running configuration together with the old refusal.
    EXPECT_FALSE(app.running_config.broker.username || app.running_config.broker.password ||
                 app.running_config.broker.store_refusal);
    written = load_config(config);
    ASSERT_TRUE(written) << display_broker_error(written.error());
    // The rewritten file no longer holds them.
    EXPECT_FALSE(written->broker.username || written->broker.password);
}

// A save opens the debug log it names at once, and the rewritten file keeps
// the permission bits the user gave it.
TEST_F(ConfigSave, ASaveOpensTheDebugLogAndKeepsThePermissionBits) {
    namespace fs = std::filesystem;
    const fs::path config = dir_.path() / "vossmark" / "config.toml";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "[broker]\nbase_url = \"https://old\"\n";
    // A file readable by group, to show that a save without credentials keeps those bits.
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    const fs::path log = dir_.path() / "saved-debug.log";
    App app = app_with_store();
    app.mode = AppMode::Configuration;
    app.config_form.base_url = "https://new";
    app.config_form.debug_log = log.string();
    config_dialog().key(app, named(Key::Enter), kNone);
    ASSERT_EQ(app.status_message, "Config saved") << app.config_form.message;
    // The debug log is process-wide, so this line goes to the log the save opened.
    write_debug_line("after the save");
    EXPECT_EQ(read_file(log), "after the save\n");
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Points the process-wide log at another file so later tests do not append to this one.
    open_debug_log((dir_.path() / "elsewhere.log").string());  // later tests do not write here
}

// A debug log path that names a named pipe: the rest is saved, the pipe is
// not opened (nothing waits for a reader), and the status line says why.
TEST_F(ConfigSave, ADebugLogOnANamedPipeIsRefusedAndTheStatusSaysWhy) {
    const std::filesystem::path kept = dir_.path() / "kept-debug.log";
    // open_debug_log gives no value on success. A working log is opened first, so it can be seen
    // that the refused pipe does not replace it.
    ASSERT_EQ(open_debug_log(kept.string()), std::nullopt);
    const std::filesystem::path fifo = dir_.path() / "debug.fifo";
    // A real named pipe; opening it to write could wait for a reader.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    App app = app_with_store();
    app.mode = AppMode::Configuration;
    app.config_form.base_url = "https://new";
    app.config_form.debug_log = fifo.string();
    config_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(app.mode, AppMode::Normal) << app.config_form.message;
    // The refusal is added to "Config saved", so the rest of the save still happened.
    EXPECT_EQ(app.status_message, "Config saved — Debug log not opened: " + fifo.string() + " is a named pipe");
    // The path is saved anyway; only opening it was refused.
    EXPECT_EQ(app.running_config.tui.debug_log, fifo.string());
    write_debug_line("still here");
    // Writes still go to the log opened before the save.
    EXPECT_EQ(read_file(kept), "still here\n");
    open_debug_log((dir_.path() / "elsewhere.log").string());  // later tests do not write here
}

// The dialog writes no file the next start would refuse: an input wait above
// a second, kept in the running configuration, stops the save.
TEST_F(ConfigSave, AnInputWaitTheLoaderRefusesIsNotSaved) {
    App app = app_with_store();
    app.mode = AppMode::Configuration;
    // 5000 ms, above the 1000 the serializer takes, set in the running configuration where the
    // dialog does not edit it.
    app.running_config.tui.refresh_ms = 5000;
    app.config_form.base_url = "https://new";
    config_dialog().key(app, named(Key::Enter), kNone);
    EXPECT_EQ(app.config_form.message,
              "Save error: Failed to serialize config: tui.refresh_ms must be at most 1000 (milliseconds), found 5000");
    EXPECT_EQ(app.mode, AppMode::Configuration);
    // Nothing is written, so the next start has no file to refuse.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "vossmark" / "config.toml"));
}

TEST_F(ConfigSave, FailedWriteKeepsTheEditsAndTheDialogOpen) {
    // A file where the directory should be makes the write fail.
    std::ofstream(dir_.path() / "vossmark") << "not a directory";
    App app = app_with_store();
    app.mode = AppMode::Configuration;
    app.config_form.base_url = "https://new";
    app.config_form.account_id = "ACC";
    app.config_form.allow_live = true;
    config_dialog().key(app, named(Key::Enter), kNone);
    // One prefix: the kind of the error is not said a second time.
    EXPECT_EQ(app.config_form.message.rfind("Save error: Failed to create config directory ", 0), 0u)
        << app.config_form.message;
    EXPECT_EQ(app.mode, AppMode::Configuration);
    // Unlike the refusals before the write, the running configuration has already taken the edits
    // even though the file could not be written.
    EXPECT_EQ(app.running_config.broker.base_url, "https://new");
    EXPECT_EQ(app.running_config.account.id, "ACC");
    EXPECT_TRUE(app.running_config.account.allow_live);
}

}  // namespace
}  // namespace vossmark::tui
