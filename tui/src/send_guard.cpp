#include "send_guard.hpp"

#include <fmt/format.h>

#include "text/text.hpp"

namespace vossmark::tui {

namespace {

constexpr const char* kChoose = " \u2014 press a to choose";

std::string named_text(const std::string& named) {
    return named.empty() ? std::string("no account") : escape_text(named);
}

}  // namespace

std::optional<std::string> send_refusal(const BrokerState& state, const std::optional<std::string>& named,
                                        bool allow_live) {
    const std::optional<Account>& shown = state.current_account;
    if (!shown) {
        if (named && !named->empty()) {
            return fmt::format("Not sent: no account is current, orders would name {}{}", named_text(*named), kChoose);
        }
        return fmt::format("Not sent: no account is current{}", kChoose);
    }
    const std::string shown_id = escape_text(shown->id);
    if (named && *named != shown->id) {
        return fmt::format("Not sent: the server reports account {} as current, orders would name {}{}", shown_id,
                           named_text(*named), kChoose);
    }
    // The latest account list decides: an account it no longer holds is not
    // traded, and its entry's paper flag counts as much as the current one's.
    const Account* listed = nullptr;
    for (const Account& account : state.accounts) {
        if (account.id == shown->id) {
            listed = &account;
            break;
        }
    }
    if (!state.accounts.empty() && listed == nullptr) {
        return fmt::format("Not sent: account {} is no longer among the accounts of the login{}", shown_id, kChoose);
    }
    const bool may = may_trade(shown->paper_money, allow_live) &&
                     (listed == nullptr || may_trade(listed->paper_money, allow_live));
    if (!may) return fmt::format("Not sent: {} is a live account (enable allow_live to trade live)", shown_id);
    return std::nullopt;
}

std::optional<std::string> send_refusal(const App& app) {
    if (!app.session.link) return std::nullopt;
    // A session the server no longer knows carries no order: it would meet
    // the login page, or a server that may act on it all the same.
    const Link& link = *app.session.link;
    if (link.session_expired || broker_view(link).session_expired()) return std::string(kSessionExpiredNotSent);
    return send_refusal(app.session.broker_state, broker_view(link).order_account(),
                        app.running_config.account.allow_live);
}

bool refuse_send(const App& app, std::string& message) {
    auto refusal = send_refusal(app);
    if (!refusal) return false;
    message = std::move(*refusal);
    return true;
}

}  // namespace vossmark::tui
