#pragma once
// The one check every order, cancel, close and hotkey passes before it is
// sent: the broker's session must not be known expired, the account the
// broker will name must be the account the screen shows, that account must
// still be one the server lists, and while live trading is not allowed its
// latest paper flag must be true. Otherwise nothing is sent and the text says
// why, naming the accounts.

#include <optional>
#include <string>

#include "app.hpp"
#include "model/state.hpp"

namespace vossmark::tui {

// Why nothing may be sent now, or none when sending is fine. `named` is the
// account the back end's requests will name (Broker::order_account): none
// when the back end names no account of its own, the empty text when it
// would send an empty account id.
std::optional<std::string> send_refusal(const BrokerState& state, const std::optional<std::string>& named,
                                        bool allow_live);

// The same for the App: first its link's session (kSessionExpiredNotSent
// while it is known expired), then its broker's named account, the state on
// screen and running_config's allow_live. None also when no broker is held
// (the callers ask refuse_unconnected, session.hpp, first).
std::optional<std::string> send_refusal(const App& app);

// The call of every send site: true when nothing may be sent, the reason then
// written into `message` (the status line, or the order dialog's message).
bool refuse_send(const App& app, std::string& message);

}  // namespace vossmark::tui
