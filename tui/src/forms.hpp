#pragma once
// The data of the two dialogs that have a record of their own: the order-entry
// form and the configuration form. (The Switch Account dialog works on the
// broker state's accounts and App::account_index.)

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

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
    std::string quantity;  // digits and points only
    std::string price;     // digits and points only; the limit price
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
    std::string client_id;  // decimal; only digits may be typed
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

// ---- The fields' texts as a send or a save reads them ----------------------

// The text without Unicode White_Space at either end (trim_white_space): what
// a user may paste or type around a value is not part of it.
std::string trim_field(std::string_view text);

// A signed 32-bit decimal number (optional leading '+' or '-', then digits);
// absent when empty, a lone sign, not a number, or out of range.
std::optional<std::int32_t> parse_client_id(std::string_view text);

}  // namespace vossmark::tui
