#pragma once
// The data of the two dialogs that have a record of their own: the order-entry
// form and the configuration form, each changed only by its dialog's owner
// (order_dialog, config_dialog). (The Switch Account dialog works on the
// broker state's accounts and App::account_index, through switch_dialog.)

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/credentials.hpp"
#include "model/order_request.hpp"
#include "settings/config.hpp"

namespace vossmark::tui {

// The order-entry form's fields; also the Tab order.
enum class OrderField : std::uint8_t {
    Symbol = 0,
    Quantity = 1,
    Price = 2,
    Side = 3,
    OrderType = 4,
    TimeInForce = 5,
};

struct OrderEntryForm {
    std::string symbol;    // as typed
    std::string quantity;  // as typed; a send reads it by the one decimal rule
    std::string price;     // as typed; the limit price
    std::string message;   // validation texts and the send result
    OrderSide side = OrderSide::Buy;
    OrderKind kind = OrderKind::Limit;
    TimeInForce time_in_force = TimeInForce::Day;
    OrderField focused = OrderField::Symbol;
    // The trader has changed the price text: it is no longer filled from the
    // quote. price_symbol is the symbol the price text was last filled for.
    bool price_edited = false;
    std::string price_symbol;
    // The orders this form sent since it was opened, by the id the broker
    // gave them: a rejection of one of them is said in the dialog too.
    std::set<std::string> sent_order_ids;

    bool operator==(const OrderEntryForm&) const = default;
};

// An empty order form (all texts empty, first values, symbol field focused).
void reset_order_form(OrderEntryForm& form);

// The configuration form's fields.
enum class ConfigField : std::uint8_t {
    BrokerType = 0,
    BaseUrl = 1,
    Username = 2,
    Password = 3,
    GatewayAddress = 4,
    ClientId = 5,
    AccountId = 6,
    AllowLive = 7,
    DebugLog = 8,
};

struct ConfigForm {
    std::string base_url;
    std::string username;
    std::string password;
    std::string gateway_address;
    std::string client_id;  // as typed; a save reads it as a signed 32-bit decimal
    std::string account_id;
    std::string debug_log;
    std::string message;  // the dialog's own message line
    BrokerType broker_type = BrokerType::Dxtrade;
    bool allow_live = false;
    ConfigField focused = ConfigField::BrokerType;

    bool operator==(const ConfigForm&) const = default;
};

// Whether the configuration's user name and password serve this run in place
// of the credential store's: the store refused them at start-up
// (broker.store_refusal) and the configuration holds both.
bool credentials_refused_by_store(const Config& config);

// Why the configuration file holds the user name and password, as the status
// line says it: "the credential store refused them", else "no credential
// store on this machine".
std::string_view credentials_in_file_reason(const Config& config);

// Builds the configuration form from the configuration and the credential
// store (a store that cannot be read leaves user name and password empty;
// they are the configuration's, kept from the file, without any store and
// when the store refused them).
ConfigForm config_form_from(const Config& config, const std::shared_ptr<CredentialStore>& store);

// ---- The fields' texts as typed and pasted -----------------------------------
// A number field keeps what the trader typed or pasted, every character:
// a text that is no number is not turned into another ("1,5" never becomes
// 15). The field is drawn marked, and Enter sends nothing while it is
// (order_field_marked, config_field_marked), saying why.

// Removes the last character (one whole UTF-8 sequence).
void pop_char(std::string& text);
// Appends one character, UTF-8 encoded.
void push_char(std::string& text, char32_t ch);

// Pasted text as a text field takes it: no line breaks and no control
// characters; a byte that is not UTF-8 becomes U+FFFD.
std::u32string pasted_chars(std::string_view text);

// Pasted text as a number field takes it: the line break a copied line ends
// with, and any control character at either end, is not part of it; one
// inside it stays, so that the text is no number rather than another one
// ("10\r0" is not 100).
std::u32string pasted_number_chars(std::string_view text);

// Appends the characters to the field's text.
void append_chars(std::string& field, std::u32string_view chars);

// ---- The fields' texts as a send or a save reads them ----------------------

// The text without Unicode White_Space at either end (trim_white_space): what
// a user may paste or type around a value is not part of it.
std::string trim_field(std::string_view text);

// A signed 32-bit decimal number (optional leading '+' or '-', then digits);
// absent when empty, a lone sign, not a number, or out of range.
std::optional<std::int32_t> parse_client_id(std::string_view text);

// ---- What the fields show of their texts ----------------------------------------
// A field shows at most its room of its text, in screen columns (the focused
// field's cursor comes after them); a text wider than that is drawn cut, the
// cut marked (dialog_draw). A number field whose text is cut is marked and
// sends or saves nothing (number_text_refusal, client_id_refusal): no value
// leaves that the screen did not show. The rooms fit the order dialog's row
// on the least screen (60 columns) as on a wide one.
inline constexpr int kQuantityRoom = 10;
inline constexpr int kPriceRoom = 14;
inline constexpr int kConfigFieldRoom = 42;  // every text field of the configuration dialog

// The field's text as it is drawn: without white space at its end (the
// cursor follows its last character).
std::string field_text_drawn(std::string_view text);
// The columns the field's text takes on the screen (field_text_drawn, with
// control characters escaped and invisible format characters left out, as
// the Buffer draws them).
int field_text_width(std::string_view text);

// Why a number field's text (as typed; read trimmed) is no number a send can
// take, as the dialog says it, naming the field by `label`: not a plain
// decimal (an optional sign, digits and one point, parse_decimal without an
// exponent) — "Quantity: 1,5 is not a number — use a point: 1.5", "Quantity:
// 1e3 is not a number — write it without an exponent: 1000" — a number the
// screen would show as another (decimal_text: 0.000000001 would be shown 0),
// or a text wider than the field's `room`, which the field cannot show whole
// ("Quantity is longer than its field shows (10 characters) — shorten it").
// Absent for an empty text (the send's own message says what is missing)
// and for a number; a number may still be refused for its value (zero,
// negative).
std::optional<std::string> number_text_refusal(std::string_view label, std::string_view text, int room);

// Why the configuration dialog's client id text (as typed; read trimmed) is
// not saved: not a signed 32-bit decimal ("Client id must be a number from
// -2147483648 to 2147483647"), or wider than its field shows. Absent for an
// empty text (no client id) and for a number.
std::optional<std::string> client_id_refusal(std::string_view text);

// The field Tab moves the order dialog's focus to from `field` (Shift+Tab,
// `backwards`): the fields in their order, the last followed by the first.
OrderField next_order_field(OrderField field, bool backwards);

// The kind the order dialog's Type toggle goes to from `kind`: LIMIT and
// MARKET in turn.
OrderKind next_order_kind(OrderKind kind);

// The kinds the order dialog offers, in the order the toggle goes through
// them from LIMIT: the options drawn.
std::vector<OrderKind> offered_order_kinds();

// The field is drawn marked, and Enter sends or saves nothing, while its
// text is not empty and no number it can take: the quantity, the price of
// a LIMIT order (a MARKET order sends no price), the client id.
bool order_field_marked(const OrderEntryForm& form, OrderField field);
bool config_field_marked(const ConfigForm& form, ConfigField field);

}  // namespace vossmark::tui
