/*
 * Holds the non-template parts of the runner. Running raises and lowers a thread-local nesting
 * counter around broker calls. announce writes the progress text to the dialog and status line
 * before the installed runner draws. said_before and put_back save and restore those two messages
 * for passing requests.
 */
#include "request_runner.hpp"

#include <fmt/format.h>

#include "order_dialog.hpp"

namespace vossmark::tui {

namespace {

// How deep the runner's calls on this thread are nested (a refresh's quote
// subscription runs inside the refresh).
thread_local int running_depth = 0;

}  // namespace

std::string during_text(const BlockingRequest& request) {
    switch (request.kind) {
        case RequestKind::Send: return "while sending";
        case RequestKind::Refresh: return "while refreshing";
        case RequestKind::Switch: return "while switching accounts";
        case RequestKind::QuoteSubscription: return fmt::format("while subscribing to {} quotes", request.symbol);
    }
    // Reached only by a value outside the listed kinds, such as a RequestKind cast from 7.
    return "while sending";
}

bool request_running() { return running_depth > 0; }

void disconnect_released(Link& link) {
    // The disconnect counts as the runner's call, so request_running is true throughout it.
    const request_detail::Running running;
    link.broker->disconnect();
}

namespace request_detail {

Running::Running() { ++running_depth; }
Running::~Running() { --running_depth; }

void announce(App& app, std::string progress, const BlockingRequest& request) {
    // The dialog gets the text first, because the next line moves it out of progress.
    say_progress_in_order_dialog(app, progress);
    app.status_message = std::move(progress);
    // With no runner installed, the messages change but nothing is drawn.
    if (app.request_runner != nullptr) app.request_runner->before_request(request);
}

SaidBefore said_before(const App& app) { return {app.status_message, app.order_form.message}; }

void put_back(App& app, SaidBefore said) {
    app.status_message = std::move(said.status);
    put_back_order_dialog_message(app, std::move(said.dialog_message));
}

}  // namespace request_detail

}  // namespace vossmark::tui
