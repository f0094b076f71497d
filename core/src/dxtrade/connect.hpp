#pragma once
// connect_dxtrade: the whole DXtrade connect, from a Config to a
// ConnectResult (initial state, the DxTradeClient as Broker, the unstarted
// push channel as EventStreamStarter).

#include <chrono>
#include <string>

#include "dxtrade/auth.hpp"
#include "dxtrade/client.hpp"
#include "dxtrade/http.hpp"
#include "dxtrade/push.hpp"
#include "model/broker.hpp"
#include "settings/config.hpp"

namespace vossmark::dxtrade {

// The connect's sources and waits. The waits default to the production
// values; tests shorten them. The credentials come from the caller (the
// program reads its App's credential store, credentials_from_store); without
// a source the login fails as without a credential store.
struct ConnectOptions {
    CredentialSource credentials;
    HttpAgentOptions http;
    PushOptions push;
    std::chrono::milliseconds switch_pause{2000};               // sleep after the account switch
    std::chrono::milliseconds drain_window{2000};               // drain of the push channel after the switch
    std::chrono::milliseconds drain_read_timeout{500};          // receive timeout during the drain
    std::chrono::milliseconds settings_pause{500};              // sleep after a settings write on the push channel
    std::chrono::milliseconds precheck_bound = kPrecheckBound;  // the order pre-check's wait (DxTradeClient)
};

// Signs in, opens and synchronises the push channel, switches to the
// configured account, guards live accounts and ensures a default stock route.
ConnectResult connect_dxtrade(Config config, const ConnectOptions& options);

// The base URL with every trailing "/" removed.
std::string trim_base_url(std::string url);

// {"body":{"settings":{…}},"type":"SAVE_USER_SETTINGS"}
std::string user_settings_message(const std::string& name, const std::string& value);

}  // namespace vossmark::dxtrade
