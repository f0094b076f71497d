#include "forms.hpp"

#include <fmt/format.h>

#include "model/number_text.hpp"
#include "text/text.hpp"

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

std::string trim_field(std::string_view text) { return std::string(trim_white_space(text)); }

std::optional<std::int32_t> parse_client_id(std::string_view text) { return parse_signed<std::int32_t>(text); }

}  // namespace vossmark::tui
