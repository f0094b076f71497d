#pragma once
// The request runner: the one way screen-thread code calls the broker. A
// request (an order, cancel, close, account switch, refresh or quote
// subscription) goes out through run_request, which says on the status line
// and in the open dialog what is under way, has the screen drawn saying so
// before the call blocks it (by the runner the screen loop installs for the
// step it runs, App::request_runner), and makes the call inside the runner
// (request_running); the screen loop handles the keys typed meanwhile by the
// request's kind when the step ends. What the broker reports of itself (its
// warning, whether its session is over, whether it gives quotes) is read
// through broker_view (session), never called.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "app.hpp"
#include "model/broker.hpp"

namespace vossmark::tui {

// What a request is, as the screen loop treats the input typed while it
// runs: a send (an order, cancel or close), a refresh and an account switch
// drop every key and paste; a quote subscription keeps those that only move a
// highlight or type into a field of the dialog drawn, up to the first that
// does more.
enum class RequestKind : std::uint8_t {
    Send = 0,
    Refresh = 1,
    Switch = 2,
    QuoteSubscription = 3,
};

struct BlockingRequest {
    RequestKind kind = RequestKind::Send;
    std::string symbol = {};  // the symbol of a quote subscription
};

// The words naming the request in the note on what was dropped: "while
// sending", "while refreshing", "while switching accounts", "while
// subscribing to AAPL quotes".
std::string during_text(const BlockingRequest& request);

// The runner of the step the screen loop runs: it draws the screen as it
// stands before a request goes out, through the terminal it holds, and
// notes which request the input typed from then on answers to.
class RequestRunner {
public:
    RequestRunner() = default;
    RequestRunner(const RequestRunner&) = delete;
    RequestRunner& operator=(const RequestRunner&) = delete;
    virtual ~RequestRunner() = default;
    virtual void before_request(const BlockingRequest& request) = 0;
};

// Whether a broker call made now is made by the runner (run_request,
// run_unshown_request) on this thread.
bool request_running();

namespace request_detail {

// Marks the calls made on this thread while it lives as the runner's.
class Running {
public:
    Running();
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

// The status line, and the order dialog's message while it is open, say
// `progress`; the installed runner draws the screen and notes the request.
void announce(App& app, std::string progress, const BlockingRequest& request);

// What announce changed, to be put back after a passing request.
struct SaidBefore {
    std::string status;
    std::string dialog_message;
};
SaidBefore said_before(const App& app);
void put_back(App& app, SaidBefore said);

}  // namespace request_detail

// Runs `call` with the link's broker as a request that blocks the screen:
// the status line (and the order dialog's message while it is open) say
// `progress` ("Sending BUY 1 AAPL @ 150.01 …"), the screen is drawn saying
// it, then the call is made; the keys typed until the step ends are handled
// as `request` says. The link must be held. Returns what `call` returns.
template <class Call>
auto run_request(App& app, std::string progress, const BlockingRequest& request, Call&& call)
    -> std::invoke_result_t<Call, Broker&> {
    BrokerHandle broker = app.session.link->broker;  // our own reference for the call
    request_detail::announce(app, std::move(progress), request);
    const request_detail::Running running;
    return std::forward<Call>(call)(*broker);
}

// run_request for a request whose outcome its caller says in its own place:
// afterwards the status line and the order dialog's message say again what
// they said before.
template <class Call>
auto run_passing_request(App& app, std::string progress, const BlockingRequest& request, Call&& call)
    -> std::invoke_result_t<Call, Broker&> {
    request_detail::SaidBefore said = request_detail::said_before(app);
    struct PutBack {
        App& app;
        request_detail::SaidBefore& said;
        ~PutBack() { request_detail::put_back(app, std::move(said)); }
    } put_back{app, said};
    return run_request(app, std::move(progress), request, std::forward<Call>(call));
}

// A call that cannot block the screen for long, made by the runner with
// nothing said or drawn and no key dropped: a broker that gives no quotes
// subscribing, the disconnect. The link must be held.
template <class Call>
auto run_unshown_request(App& app, Call&& call) -> std::invoke_result_t<Call, Broker&> {
    BrokerHandle broker = app.session.link->broker;
    const request_detail::Running running;
    return std::forward<Call>(call)(*broker);
}

// The disconnect of a link the App has let go of, made by the runner.
void disconnect_released(Link& link);

}  // namespace vossmark::tui
