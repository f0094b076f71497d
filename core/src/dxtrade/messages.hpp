#pragma once
// Typed DXtrade push messages and the decoding of one envelope into one.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dxtrade/wire.hpp"
#include "model/events.hpp"
#include "model/records.hpp"

namespace vossmark::dxtrade {

// One decoded push message: 18 variants, in this order.
struct WsMessage {
    struct Accounts {  // ACCOUNTS
        std::optional<DxTradeAccount> current;
        std::vector<DxTradeAccount> available;
        bool operator==(const Accounts&) const = default;
    };
    struct AccountSwitched {  // ACCOUNT_SWITCHED
        std::string account_id;
        bool operator==(const AccountSwitched&) const = default;
    };
    struct Metrics {  // ACCOUNT_METRICS
        AccountMetrics metrics;
        std::string account;
        bool operator==(const Metrics&) const = default;
    };
    struct Orders {  // ORDERS
        std::string account;
        std::vector<Order> orders;
        bool operator==(const Orders&) const = default;
    };
    struct Positions {  // POSITIONS
        std::string account;
        std::vector<Position> positions;
        bool operator==(const Positions&) const = default;
    };
    struct Instruments {  // INSTRUMENTS
        std::vector<Instrument> instruments;
        bool operator==(const Instruments&) const = default;
    };
    struct Quotes {  // QUOTE
        std::vector<Quote> quotes;
        bool operator==(const Quotes&) const = default;
    };
    struct Trades {  // TRADE
        std::vector<Quote> quotes;
        bool operator==(const Trades&) const = default;
    };
    struct Summary {  // SUMMARY (always empty)
        std::vector<Quote> quotes;
        bool operator==(const Summary&) const = default;
    };
    struct ShortLocateDestinations {  // SHORT_LOCATE_DESTINATIONS
        std::vector<std::string> destinations;
        bool operator==(const ShortLocateDestinations&) const = default;
    };
    struct ShortLocateUpdate {  // SHORT_LOCATE_UPDATE, _QUOTE, _STATUS, _REQUEST
        ShortLocateRequest request;
        bool operator==(const ShortLocateUpdate&) const = default;
    };
    struct ShortLocateOrders {  // SHORT_LOCATE_ORDER
        std::vector<ShortLocateRequest> requests;
        bool operator==(const ShortLocateOrders&) const = default;
    };
    struct DefaultRoutes {  // CMEG_DEFAULT_BROKERAGE_ROUTING
        RouteMap routes;
        bool operator==(const DefaultRoutes&) const = default;
    };
    struct UserSettings {  // USER_SETTINGS
        SettingsMap settings;
        bool operator==(const UserSettings&) const = default;
    };
    struct Ladder {  // LADDER
        std::vector<LadderBookWire> books;
        bool operator==(const Ladder&) const = default;
    };
    struct TimeAndSale {  // TIME_AND_SALE
        std::vector<TimeAndSaleSymbolWire> symbols;
        bool operator==(const TimeAndSale&) const = default;
    };
    struct OrderRejected {  // MESSAGE with a rejected order
        std::string order_code;
        std::string symbol;
        std::string reason;
        bool operator==(const OrderRejected&) const = default;
    };
    struct Unhandled {  // anything else; the envelope's type and body unchanged
        std::string type;
        Json body;
        bool operator==(const Unhandled&) const = default;
    };

    using Variant = std::variant<Accounts, AccountSwitched, Metrics, Orders, Positions, Instruments, Quotes, Trades,
                                 Summary, ShortLocateDestinations, ShortLocateUpdate, ShortLocateOrders, DefaultRoutes,
                                 UserSettings, Ladder, TimeAndSale, OrderRejected, Unhandled>;
    Variant value;

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    template <class T>
    T* get_if() {
        return std::get_if<T>(&value);
    }

    bool operator==(const WsMessage&) const = default;
};

// One "[ws]" diagnostic line about a push frame or a message in it, for the
// caller to write: either a line written only while debugging is on, or one
// written always.
struct FrameNote {
    bool debug_only = false;
    std::string line;
    bool operator==(const FrameNote&) const = default;
};

// Where decoding puts its "[ws]" lines instead of writing them: appended to
// `notes` in the order they arise, the debug-only ones only when `debug` is
// set (otherwise they are not even formatted).
struct NoteSink {
    std::vector<FrameNote>& notes;
    bool debug = false;

    template <class... Args>
    void always(fmt::format_string<Args...> f, Args&&... args) const {
        notes.push_back({false, fmt::format(f, std::forward<Args>(args)...)});
    }
    template <class... Args>
    void debug_only(fmt::format_string<Args...> f, Args&&... args) const {
        if (debug) notes.push_back({true, fmt::format(f, std::forward<Args>(args)...)});
    }
};

// "Accounts", "AccountSwitched", ... "Unhandled" (for diagnostics and tests).
const char* ws_message_name(const WsMessage& message);

// The memory the records decoded from one push message may take: this many
// times the bytes of its text, and at least kMinDecodedBudget. A list body
// (ORDERS, POSITIONS, INSTRUMENTS, quotes, short locates, ladders, time and
// sales) of more entries than fit is not decoded.
inline constexpr std::size_t kDecodedPerTextByte = 8;
inline constexpr std::size_t kMinDecodedBudget = 16 * 1024 * 1024;

// How many records of `record_size` bytes fit the budget of a message of
// `text_bytes` bytes.
std::size_t max_push_entries(std::size_t text_bytes, std::size_t record_size);

// Consumes one envelope and returns exactly one message; never fails (what
// cannot be decoded becomes Unhandled with the type and body unchanged).
// Writes nothing: the decoding's "[ws]" lines go to `notes`. `text_bytes` is
// the length of the envelope's text, which sets the message's budget; a list
// body beyond it becomes Unhandled with an always-written note.
WsMessage decode_ws_envelope(WsEnvelope envelope, std::size_t text_bytes, const NoteSink& notes);

// Fills the absent fields of pushed orders, in list order: account (from a
// non-empty account text), instrument (first key of an `instruments`
// object), side (from the quantity's sign), tif (from timeInForce), issueTime
// (from createdTime) and transactionTime (from lastFillTime, else
// modifiedTime). A field that holds a value is never changed.
void post_fill_orders(std::vector<Order>& orders, const std::string& account);

// "%Y-%m-%dT%H:%M:%SZ" of an instant given as whole seconds and nanoseconds
// since the epoch; the empty text when it cannot be represented.
std::string format_utc_timestamp(std::int64_t seconds, std::uint32_t nanoseconds);

// The same for epoch milliseconds (m / 1000 and (m mod 1000) * 1e6).
std::string format_utc_epoch_ms(std::int64_t milliseconds);

// The current UTC time in that form.
std::string current_utc_timestamp();

}  // namespace vossmark::dxtrade
