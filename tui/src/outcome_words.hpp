#pragma once
// The words the status line says of a request the broker answered but
// reports the outcome of only later: an account switch ("Switching to
// 2002"), a cancel ("Cancelling 501"), a close ("Closing AAPL"). Where they
// still stand, they give way to the outcome once the broker reports it
// ("Switched to 2002", "Order 501 cancelled", "Position AAPL closed"), so
// that they are never the last word; once kOutcomeWait has passed without
// it, to what the broker still shows ("Switch to 2002 not made: the broker
// kept 1001 — press a to try again", "Order 501 not cancelled yet: the
// broker reports it WORKING"), which give way in turn should the outcome
// come later.

#include <chrono>
#include <string>

#include "app.hpp"
#include "session.hpp"

namespace vossmark::tui {

// How long the broker's report of the outcome is waited for before what it
// still shows is said.
inline constexpr std::chrono::seconds kOutcomeWait{5};

// Remembers the status line's words, said just now of the request: what
// `subject` names (the account switched to, the cancelled order's key, the
// closed position's position_id), `label` naming it in the words to come.
void await_outcome(App& app, AwaitedOutcome::Kind kind, std::string subject, std::string label);

// After the events of a frame: the words of the request, where the status
// line still says them, give way to its outcome when the broker reported it
// (the account current, the order final, the position gone or flat), else
// after kOutcomeWait to what the broker still shows. Words replaced by other
// words, or another account on screen, end the wait.
void follow_awaited_outcome(App& app);

}  // namespace vossmark::tui
