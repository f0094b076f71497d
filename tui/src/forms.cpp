#include "forms.hpp"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "number_text.hpp"
#include "ui/buffer.hpp"

namespace vossmark::tui {

void reset_order_form(OrderEntryForm& form) { form = OrderEntryForm{}; }

ConfigForm config_form_from(const Config& config, const std::shared_ptr<CredentialStore>& store) {
    ConfigForm form;
    if (auto credentials = read_credentials(store)) {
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

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

std::string trim_field(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool found = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (!is_white_space(ui::next_code_point(text, pos))) {
            if (!found) begin = start;
            found = true;
            end = pos;
        }
    }
    if (!found) return std::string();
    return std::string(text.substr(begin, end - begin));
}

std::optional<double> parse_field_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const char* first = text.data();
    const char* last = first + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return value;
}

bool has_valid_port(std::string_view address) { return gateway_port_is_valid(address); }

std::optional<std::int32_t> parse_client_id(std::string_view text) { return parse_signed<std::int32_t>(text); }

}  // namespace vossmark::tui
