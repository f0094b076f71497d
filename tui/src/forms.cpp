#include "forms.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "model/number_text.hpp"
#include "screen_text.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"
#include "ui/buffer.hpp"

namespace vossmark::tui {

void reset_order_form(OrderEntryForm& form) { form = OrderEntryForm{}; }

bool credentials_refused_by_store(const Config& config) {
    return config.broker.store_refusal && config.broker.username && config.broker.password;
}

std::string_view credentials_in_file_reason(const Config& config) {
    return config.broker.store_refusal ? "the credential store refused them" : "no credential store on this machine";
}

ConfigForm config_form_from(const Config& config, const std::shared_ptr<CredentialStore>& store) {
    ConfigForm form;
    if (credentials_refused_by_store(config)) {
        form.username = *config.broker.username;
        form.password = *config.broker.password;
    } else if (auto credentials = read_credentials(store)) {
        form.username = credentials->first;
        form.password = credentials->second;
    } else if (credentials.error().store_unreachable) {
        // No credential store: the configuration file holds them.
        form.username = config.broker.username.value_or("");
        form.password = config.broker.password.value_or("");
    }
    form.base_url = config.broker.base_url;
    form.gateway_address = config.broker.gateway_address.value_or("");
    form.client_id = config.broker.client_id ? fmt::format("{}", *config.broker.client_id) : std::string();
    form.account_id = config.account.id.value_or("");
    form.debug_log = config.tui.debug_log.value_or("");
    form.broker_type = config.broker.broker_type;
    form.allow_live = config.account.allow_live;
    form.message.clear();
    form.focused = ConfigField::BrokerType;
    return form;
}

void pop_char(std::string& text) {
    if (text.empty()) return;
    text.erase(code_point_start(text, text.size() - 1));
}

void push_char(std::string& text, char32_t ch) { ui::append_utf8(text, ch); }

namespace {

// A line break or another control character (C0, DEL, C1, the line and
// paragraph separators).
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

}  // namespace

std::u32string pasted_chars(std::string_view text) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = ui::next_code_point(text, pos);
        if (!is_control(cp)) out.push_back(cp);
    }
    return out;
}

std::u32string pasted_number_chars(std::string_view text) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(ui::next_code_point(text, pos));
    std::size_t first = 0, end = out.size();
    while (first < end && is_control(out[first])) ++first;
    while (end > first && is_control(out[end - 1])) --end;
    return out.substr(first, end - first);
}

void append_chars(std::string& field, std::u32string_view chars) {
    for (char32_t ch : chars) push_char(field, ch);
}

std::string trim_field(std::string_view text) { return std::string(trim_white_space(text)); }

std::optional<std::int32_t> parse_client_id(std::string_view text) { return parse_signed<std::int32_t>(text); }

namespace {

bool is_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digits of a whole number written with `separator` between groups of
// three after a first group of one to three ("1,000,000", "1.000"), or of
// one written without it ("1000"); none for any other text and for no digits.
std::optional<std::string> ungrouped(std::string_view whole, char separator) {
    std::string digits;
    std::size_t group = 0;
    bool first = true;
    for (const char c : whole) {
        if (c >= '0' && c <= '9') {
            digits += c;
            ++group;
            continue;
        }
        if (c != separator || (first ? group == 0 || group > 3 : group != 3)) return std::nullopt;
        first = false;
        group = 0;
    }
    if (digits.empty() || (!first && group != 3)) return std::nullopt;
    return digits;
}

// What a text with commas reads as, named only where its separators read one
// way whole, so that no hint offers a number with its point moved:
// - a decimal comma: one comma, digits after it, and before it digits that
//   points may group in thousands ("1,5" is 1.5, "1.000,50" 1000.50);
// - commas grouping thousands, before a decimal point if any ("1,000.50").
// "1,000" reads both ways and names both; "1,5.3" or "1.5,3" reads neither
// way and names none.
std::string comma_hint(std::string_view text) {
    std::string sign;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        sign = text.front();
        text.remove_prefix(1);
    }
    std::optional<std::string> decimal_comma;
    bool grouped_by_points = false;
    if (const std::size_t comma = text.find(','); comma == text.rfind(',')) {
        const std::string_view before = text.substr(0, comma), after = text.substr(comma + 1);
        const std::optional<std::string> whole = before.empty() ? std::optional<std::string>("")
                                                                : ungrouped(before, '.');
        if (whole && is_digits(after) && !(whole->empty() && after.empty())) {
            decimal_comma = sign + *whole + "." + std::string(after);
            grouped_by_points = before.find('.') != std::string_view::npos;
        }
    }
    std::optional<std::string> thousands_commas;
    const std::size_t point = text.find('.');
    const std::string_view whole_part = text.substr(0, point);
    if (whole_part.find(',') != std::string_view::npos) {
        const std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
        if (auto digits = ungrouped(whole_part, ','); digits && is_digits(fraction))
            thousands_commas = sign + *digits + (point == std::string_view::npos ? "" : "." + std::string(fraction));
    }
    if (decimal_comma && thousands_commas)
        return fmt::format(" — a point for decimals ({}), no commas for thousands ({})", *decimal_comma,
                           *thousands_commas);
    if (decimal_comma && grouped_by_points)
        return fmt::format(" — use a point for decimals and no points for thousands: {}", *decimal_comma);
    if (decimal_comma) return fmt::format(" — use a point: {}", *decimal_comma);
    if (thousands_commas) return fmt::format(" — no commas for thousands: {}", *thousands_commas);
    return {};
}

// A plain decimal text ("1" and 400 zeros) whose number lies beyond the
// range of a double, which the decimal rule therefore does not read.
bool beyond_a_double(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc::result_out_of_range && end == text.data() + text.size();
}

// Where the exponent of a number written with one begins ('e' or 'E' after
// a plain decimal, then an optional sign and digits: "1e3", "1.5E-2"), or
// npos for any other text.
std::size_t exponent_at(std::string_view text) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const std::size_t e = text.find_first_of("eE");
    if (e == std::string_view::npos) return e;
    std::string_view mantissa = text.substr(0, e), exponent = text.substr(e + 1);
    if (!mantissa.empty() && (mantissa.front() == '+' || mantissa.front() == '-')) mantissa.remove_prefix(1);
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) exponent.remove_prefix(1);
    std::size_t digits = 0, points = 0;
    for (const char c : mantissa) {
        if (is_digit(c)) ++digits;
        else if (c == '.') ++points;
        else return std::string_view::npos;
    }
    if (digits == 0 || points > 1 || exponent.empty()) return std::string_view::npos;
    for (const char c : exponent)
        if (!is_digit(c)) return std::string_view::npos;
    return e;
}

}  // namespace

std::string field_text_drawn(std::string_view text) {
    std::size_t pos = 0, keep = 0;
    while (pos < text.size()) {
        const char32_t cp = ui::next_code_point(text, pos);
        if (!is_white_space(cp)) keep = pos;
    }
    return std::string(text.substr(0, keep));
}

int field_text_width(std::string_view text) { return ui::text_width(field_text_drawn(text)); }

namespace {

// "{label} is longer than its field shows ({room} characters) — shorten it"
// when the text is wider than the field's room.
std::optional<std::string> cut_refusal(std::string_view label, std::string_view text, int room) {
    if (field_text_width(text) <= room) return std::nullopt;
    return fmt::format("{} is longer than its field shows ({} characters) — shorten it", label, room);
}

}  // namespace

std::optional<std::string> number_text_refusal(std::string_view label, std::string_view typed, int room) {
    const std::string text = trim_field(typed);
    if (text.empty()) return std::nullopt;
    const std::string shown = quoted_text(text);
    if (const std::size_t e = exponent_at(text); e != std::string_view::npos) {
        // A number written with an exponent: the field shows digits that are
        // not its value ("1e3" is 1000). Its plain form, when the screen can
        // show it as itself, is the way forward.
        const std::optional<double> value = parse_decimal(text);
        const bool plain = value && shows_as_itself(*value) && std::fabs(*value) < kAbsurdMagnitude;
        return fmt::format("{}: {} is not a number — write it without an exponent{}", label, shown,
                           plain ? ": " + decimal_text(*value, 0) : std::string());
    }
    const std::optional<double> value = parse_decimal(text);
    if (!value) {
        if (beyond_a_double(text)) return fmt::format("{}: {} is out of range", label, shown);
        const std::string hint = text.find(',') != std::string::npos ? comma_hint(text) : std::string();
        return fmt::format("{}: {} is not a number{}", label, shown, hint);
    }
    if (!shows_as_itself(*value)) {
        if (!(std::fabs(*value) < kAbsurdMagnitude))
            return fmt::format("{}: {} is too large (below {:.0f})", label, shown, kAbsurdMagnitude);
        return fmt::format("{}: {} has more decimals than the screen shows (at most {})", label, shown,
                           kMaxShownDecimals);
    }
    return cut_refusal(label, typed, room);
}

std::optional<std::string> client_id_refusal(std::string_view typed) {
    const std::string text = trim_field(typed);
    if (text.empty()) return std::nullopt;
    if (!parse_client_id(text)) return std::string("Client id must be a number from -2147483648 to 2147483647");
    return cut_refusal("Client id", typed, kConfigFieldRoom);
}

// Switches without a default: a new field or kind is a compiler warning
// until its place in the ring is set.

OrderField next_order_field(OrderField field, bool backwards) {
    switch (field) {
        case OrderField::Symbol: return backwards ? OrderField::TimeInForce : OrderField::Quantity;
        case OrderField::Quantity: return backwards ? OrderField::Symbol : OrderField::Price;
        case OrderField::Price: return backwards ? OrderField::Quantity : OrderField::Side;
        case OrderField::Side: return backwards ? OrderField::Price : OrderField::OrderType;
        case OrderField::OrderType: return backwards ? OrderField::Side : OrderField::TimeInForce;
        case OrderField::TimeInForce: return backwards ? OrderField::OrderType : OrderField::Symbol;
    }
    return OrderField::Symbol;
}

OrderKind next_order_kind(OrderKind kind) {
    switch (kind) {
        case OrderKind::Limit: return OrderKind::Market;
        case OrderKind::Market: return OrderKind::Limit;
    }
    return OrderKind::Limit;
}

std::vector<OrderKind> offered_order_kinds() {
    std::vector<OrderKind> kinds{OrderKind::Limit};
    for (OrderKind kind = next_order_kind(OrderKind::Limit); std::find(kinds.begin(), kinds.end(), kind) == kinds.end();
         kind = next_order_kind(kind))
        kinds.push_back(kind);
    return kinds;
}

bool order_field_marked(const OrderEntryForm& form, OrderField field) {
    switch (field) {
        case OrderField::Quantity: return number_text_refusal("Quantity", form.quantity, kQuantityRoom).has_value();
        case OrderField::Price:
            return needs_limit_price(form.kind) && number_text_refusal("Price", form.price, kPriceRoom).has_value();
        default: return false;
    }
}

bool config_field_marked(const ConfigForm& form, ConfigField field) {
    return field == ConfigField::ClientId && client_id_refusal(form.client_id).has_value();
}

}  // namespace vossmark::tui
