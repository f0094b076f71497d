/*
 * Turns the status line's words about a switch, cancel or close request into that request's
 * outcome. await_outcome keeps one AwaitedOutcome in the link, holding the words just said, the
 * account and a deadline. follow_awaited_outcome runs after each frame's events and ends the wait
 * if those words were replaced or, for a cancel or close, if another account is current. Otherwise
 * it asks the request kind's words function. A done text replaces the words and ends the wait.
 * Past the deadline, a still text replaces them once and becomes the awaited words, so a later
 * outcome can still take its place.
 */
#include "outcome_words.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "orders_view.hpp"
#include "selection.hpp"
#include "text/text.hpp"

namespace vossmark::tui {

namespace {

using Clock = std::chrono::steady_clock;

// "Order 501 cancelled", "Order 501 filled before the cancel", … : what a
// final status says of an order a cancel was sent for.
std::string cancel_outcome(const std::string& label, const Order& order) {
    const std::string status = order.status.value_or("");
    const char* what = nullptr;
    // Both spellings count, as in is_final_status.
    if (status == "CANCELLED" || status == "CANCELED") what = "cancelled";
    else if (status == "FILLED" || status == "COMPLETED") what = "filled before the cancel";
    else if (status == "REJECTED") what = "rejected";
    else if (status == "EXPIRED") what = "expired";
    if (what) return fmt::format("Order {} {}", label, what);
    return fmt::format("Order {} ended {}", label, escape_text(status));
}

// A position of the account on screen that is still open under the id.
bool still_open(const BrokerState& state, const std::string& id) {
    for (const Position& position : state.positions) {
        if (position_id(position) != id) continue;
        // A position without a quantity counts as open; only an exact zero is flat. Any open
        // position under the id keeps it open.
        if (!position.quantity || *position.quantity != 0.0) return true;
    }
    return false;
}

// Both fields absent means nothing is said this frame.
struct Said {
    std::optional<std::string> done;   // the outcome: the wait ends
    std::optional<std::string> still;  // what the broker still shows, once the wait is over
};

Said switch_words(const App& app, const AwaitedOutcome& awaited, bool late) {
    const std::optional<std::string> current = app.session.broker_state.current_account_id();
    // An absent current account never equals the subject, so it is never taken for the switch.
    if (current == awaited.subject) return {fmt::format("Switched to {}", awaited.label), std::nullopt};
    if (!late) return {};
    const std::string kept = current ? fmt::format("the broker kept {}", escape_text(*current))
                                     : std::string("the broker shows no current account");
    return {std::nullopt, fmt::format("Switch to {} not made: {} \u2014 press a to try again", awaited.label, kept)};
}

Said cancel_words(const App& app, const AwaitedOutcome& awaited, bool late) {
    const OrdersSeen& seen = app.session.view.orders_seen;
    auto it = seen.find(awaited.subject);
    // A final row is the outcome whether or not the deadline has passed.
    if (it != seen.end() && is_final_order(it->second)) return {cancel_outcome(awaited.label, it->second), {}};
    if (!late) return {};
    if (it == seen.end())
        return {std::nullopt, fmt::format("Order {} not cancelled yet: the broker does not report it", awaited.label)};
    // A CANCELLED row that is not over (TWS's ApiCancelled): the cancel was
    // asked for and not confirmed, and the order may still fill.
    if (it->second.status == "CANCELLED")
        return {std::nullopt,
                fmt::format("Order {} not cancelled yet: cancel requested, not confirmed", awaited.label)};
    // Any other unfinished status is named as reported; an absent one reads "without a status".
    return {std::nullopt, fmt::format("Order {} not cancelled yet: the broker reports it {}", awaited.label,
                                      escape_text(it->second.status.value_or("without a status")))};
}

Said close_words(const App& app, const AwaitedOutcome& awaited, bool late) {
    if (!still_open(app.session.broker_state, awaited.subject))
        return {fmt::format("Position {} closed", awaited.label), std::nullopt};
    if (!late) return {};
    return {std::nullopt, fmt::format("Position {} not closed yet: the broker still reports it", awaited.label)};
}

}  // namespace

void await_outcome(App& app, AwaitedOutcome::Kind kind, std::string subject, std::string label) {
    // Without a link there is no slot to keep the wait in, so nothing is awaited.
    if (!app.session.link) return;
    // Call this only after the status line says the request's words, since they are captured here;
    // the account lets a later frame tell that another account is on screen.
    app.session.link->awaited = AwaitedOutcome{.kind = kind,
                                               .subject = std::move(subject),
                                               .label = std::move(label),
                                               .account = app.session.broker_state.current_account_id(),
                                               .words = app.status_message,
                                               .deadline = Clock::now() + kOutcomeWait};
}

void follow_awaited_outcome(App& app) {
    if (!app.session.link || !app.session.link->awaited) return;
    std::optional<AwaitedOutcome>& slot = app.session.link->awaited;
    AwaitedOutcome& awaited = *slot;
    // A switch is exempt because its whole outcome is that the current account changes.
    const bool other_account = awaited.kind != AwaitedOutcome::Kind::Switch &&
                               app.session.broker_state.current_account_id() != awaited.account;
    if (!status_says(app, awaited.words) || other_account) {
        slot.reset();
        return;
    }
    // True only on the first frame past the deadline; once awaited.late is set it stays false, so
    // the still text is said once.
    const bool late = !awaited.late && Clock::now() >= awaited.deadline;
    Said said;
    switch (awaited.kind) {
        case AwaitedOutcome::Kind::Switch: said = switch_words(app, awaited, late); break;
        case AwaitedOutcome::Kind::Cancel: said = cancel_words(app, awaited, late); break;
        case AwaitedOutcome::Kind::Close: said = close_words(app, awaited, late); break;
    }
    if (said.done) {
        replace_status_words(app, awaited.words, std::move(*said.done));
        slot.reset();
    } else if (said.still) {
        replace_status_words(app, awaited.words, *said.still);
        // Keeping the replaced text as the awaited words lets status_says keep matching, so a
        // later outcome still replaces them.
        awaited.words = std::move(*said.still);
        awaited.late = true;
    }
}

}  // namespace vossmark::tui
