// The P&L thread: an ACCOUNT_METRICS event per P&L update of the account on
// screen, and the request made again when TWS ends it with a notice.

#include "ibkr/pnl_stream.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "diagnostics/diag.hpp"
#include "ibkr/mapping.hpp"
#include "ibkr/snapshots.hpp"
#include "text/text.hpp"

namespace vossmark::ibkr {

namespace {

// What the P&L subscription holds once the updates waiting are read: the
// latest update (earlier ones are superseded), the notice that ended the
// request, and whether the stream has ended.
struct PnlBacklog {
    std::optional<tws::PnL> latest;
    std::optional<tws::ErrorNotice> ending;
    bool closed = false;
};

void take_pnl(PnlBacklog& backlog, tws::PnlUpdate update) {
    if (auto* pnl = std::get_if<tws::PnL>(&update)) {
        backlog.latest = std::move(*pnl);
    } else if (auto& notice = std::get<tws::ErrorNotice>(update); !tws::is_warning_code(notice.code)) {
        backlog.ending = std::move(notice);
    }
}

// Reads every update already waiting, without blocking.
void drain_pnl(PnlUpdates& updates, PnlBacklog& backlog) {
    while (!backlog.ending && !backlog.closed) {
        auto next = updates.try_recv();
        if (next.status == RecvStatus::Empty) return;
        if (next.status == RecvStatus::Disconnected) {
            backlog.closed = true;
            return;
        }
        take_pnl(backlog, std::move(*next.value));
    }
}

// After TWS ended the P&L request with a notice: waits `pause` (in short
// steps, ending early on disconnect) and makes the request again, doubling
// the pause after each refusal to send (next_pnl_retry). False when the
// client is gone.
bool resubscribe_pnl(PnlUpdates& updates, const IbkrBroker& broker, const std::string& account,
                     std::chrono::milliseconds& pause) {
    constexpr std::chrono::milliseconds kStep{100};
    while (true) {
        for (auto waited = std::chrono::milliseconds(0); waited < pause; waited += kStep) {
            if (broker.shutdown()->load() || !broker.get_client()) return false;
            std::this_thread::sleep_for(std::min(kStep, pause - waited));
        }
        auto client = broker.get_client();
        if (!client || broker.shutdown()->load()) return false;
        pause = next_pnl_retry(pause);
        auto again = (*client)->subscribe_pnl(account, "");
        if (again) {
            updates = std::move(*again);
            return true;
        }
        if (!(*client)->is_connected()) return false;
        diag("[ibkr] the P&L request could not be made again: {}; next try in {} ms",
             escape_text(again.error().message), pause.count());
    }
}

}  // namespace

std::chrono::milliseconds next_pnl_retry(std::chrono::milliseconds pause) {
    return std::min(pause * 2, kLongestPnlRetry);
}

void pnl_stream_thread(Sender<BrokerEvent> events, PnlUpdates updates, std::shared_ptr<IbkrBroker> broker) {
    std::string account = broker->current_account();
    // The figures of the last account summary that was read: a summary that
    // fails or times out (its line says so) leaves them on screen instead of
    // blanking the account's figures.
    std::optional<AccountMetrics> last_figures;
    std::chrono::milliseconds retry_pause = broker->timings().pnl_retry;
    while (true) {
        auto next = updates.recv();
        if (next.status != RecvStatus::Message) {  // the stream ended with the connection
            (void)broker->connection_lost();
            break;
        }
        // Only the latest update is shown: those that came while the last
        // account summary was read are superseded.
        PnlBacklog backlog;
        take_pnl(backlog, std::move(*next.value));
        drain_pnl(updates, backlog);
        // After an account switch the stream of the new account shows the
        // figures (the switch stops the request this thread started with, but
        // not one it made again).
        if (broker->current_account() != account) break;
        if (backlog.latest) {
            auto client = broker->get_client();
            if (!client) break;
            if (auto fresh = fetch_account_metrics(*client, account, broker->timings().snapshot))
                last_figures = std::move(fresh);
            drain_pnl(updates, backlog);  // updates that came during the summary
            const bool sent = events.send(
                AccountMetricsEvent{metrics_from_pnl(last_figures, *backlog.latest), account});
            client->reset();
            if (!sent) break;
            retry_pause = broker->timings().pnl_retry;
        }
        if (backlog.ending) {
            // TWS ended the request; the figures must not freeze while the
            // connection stays up, so the request is made again.
            diag("[ibkr] TWS ended the P&L request with notice {}: {}; requesting P&L again in {} ms",
                 backlog.ending->code, escape_text(backlog.ending->message), retry_pause.count());
            updates.release();
            if (!resubscribe_pnl(updates, *broker, account, retry_pause)) break;
            if (broker->current_account() != account) break;  // switched meanwhile
            continue;
        }
        if (backlog.closed) {
            (void)broker->connection_lost();
            break;
        }
    }
    account.clear();
    updates.release();
    debug_diag("[ibkr] P&L stream thread exited");
    broker.reset();
    events.release();
}

void start_pnl_stream(const Sender<BrokerEvent>& events, PnlUpdates updates, std::shared_ptr<IbkrBroker> broker) {
    try {
        std::thread(pnl_stream_thread, events, std::move(updates), std::move(broker)).detach();
    } catch (const std::system_error& e) {
        diag("[ibkr] failed to start the P&L stream thread: {}", e.what());
    }
}

}  // namespace vossmark::ibkr
