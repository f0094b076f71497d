#pragma once
// Test support for the IBKR integration tests: the fake TWS gateway
// (tests/peers/tws/gateway.js) started on an ephemeral port and stopped by its
// process id, a capture of the diagnostic lines, and waiting helpers.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/diag.hpp"
#include "ibkr/connect.hpp"
#include "ibkr/ibkr_broker.hpp"
#include "ibkr/timings.hpp"
#include "model/broker.hpp"
#include "model/events.hpp"
#include "settings/config.hpp"
#include "support/diag_capture.hpp"
#include "support/node_peer.hpp"
#include "support/temp_dir.hpp"

namespace ibkrtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The gateway's accounts unless a test names others: a paper and a live one.
inline constexpr const char* kPaper = "DU1234567";
inline constexpr const char* kLive = "U7654321";

class FakeGateway {
public:
    // Starts `node gateway.js` with the arguments and a record file of every
    // message it receives, in a folder of its own below the temporary folder
    // (removed with the gateway).
    explicit FakeGateway(std::vector<std::string> args = {})
        : dir_("tws-record"),
          record_(dir_ / "received.jsonl"),
          peer_("tws/gateway.js", with_record(record_, std::move(args)), "fake TWS gateway") {}
    ~FakeGateway() { stop(); }
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    int port() const { return peer_.port(); }
    std::string address() const { return peer_.address(); }

    // The messages the gateway received, in order: the fields of each.
    std::vector<std::vector<std::string>> received() const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(record_);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_discarded()) continue;
            std::vector<std::string> fields;
            for (auto& f : j["fields"]) fields.push_back(f.is_string() ? f.get<std::string>() : f.dump());
            out.push_back(std::move(fields));
        }
        return out;
    }
    // The received messages with this message id.
    std::vector<std::vector<std::string>> received(int msg_id) const {
        std::vector<std::vector<std::string>> out;
        for (auto& m : received())
            if (!m.empty() && m[0] == std::to_string(msg_id)) out.push_back(m);
        return out;
    }

    void stop() { peer_.stop(); }

private:
    static std::vector<std::string> with_record(const fs::path& record, std::vector<std::string> args) {
        std::vector<std::string> all = {"--record", record.string()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    vossmark_test::TempDir dir_;
    fs::path record_;
    vossmark_test::NodePeer peer_;
};

// Collects the diagnostic lines while it lives.
using vossmark_test::DiagCapture;

inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

inline vossmark::Config config_for(const FakeGateway& gw, std::optional<std::string> account = std::nullopt,
                                   bool allow_live = false) {
    vossmark::Config c;
    c.broker.broker_type = vossmark::BrokerType::Ibkr;
    c.broker.gateway_address = gw.address();
    c.account.id = std::move(account);
    c.account.allow_live = allow_live;
    return c;
}

// Short bounds for tests; the poll step stays at its production value unless a
// test changes it.
inline vossmark::ibkr::IbkrTimings test_timings() {
    vossmark::ibkr::IbkrTimings t;
    t.handshake = 3s;
    t.managed_accounts = 3s;
    t.snapshot = 3s;
    t.lookup = 3s;
    t.cancel_wait = 2s;
    return t;
}

// The broker events of one started stream, read on demand.
class Events {
public:
    explicit Events(vossmark::Receiver<vossmark::BrokerEvent> rx) : rx_(std::move(rx)) {}

    // Reads events until one satisfies `pred` (returned) or the bound passes.
    std::optional<vossmark::BrokerEvent> wait(const std::function<bool(const vossmark::BrokerEvent&)>& pred,
                                              std::chrono::milliseconds bound = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto r = rx_.recv_for(left);
            if (r.status == vossmark::RecvStatus::Disconnected) return std::nullopt;
            if (r.status != vossmark::RecvStatus::Message) continue;
            seen_.push_back(*r.value);
            if (pred(*r.value)) return std::move(*r.value);
        }
    }
    template <class E>
    std::optional<E> wait_for_kind(std::chrono::milliseconds bound = 5s,
                                   const std::function<bool(const E&)>& pred = nullptr) {
        auto ev = wait(
            [&](const vossmark::BrokerEvent& e) {
                auto* p = std::get_if<E>(&e);
                return p && (!pred || pred(*p));
            },
            bound);
        if (!ev) return std::nullopt;
        return std::get<E>(std::move(*ev));
    }
    // Reads events (into seen()) until every sender is gone; false when the
    // bound passes first.
    bool wait_disconnected(std::chrono::milliseconds bound) {
        return !wait([](const vossmark::BrokerEvent&) { return false; }, bound) &&
               rx_.try_recv().status == vossmark::RecvStatus::Disconnected;
    }
    // Reads every event already waiting (into seen()).
    void drain() {
        for (auto r = rx_.try_recv(); r.status == vossmark::RecvStatus::Message; r = rx_.try_recv())
            seen_.push_back(std::move(*r.value));
    }
    // Every event read so far.
    const std::vector<vossmark::BrokerEvent>& seen() const { return seen_; }
    vossmark::Receiver<vossmark::BrokerEvent>& receiver() { return rx_; }

private:
    vossmark::Receiver<vossmark::BrokerEvent> rx_;
    std::vector<vossmark::BrokerEvent> seen_;
};

// A connected IBKR back end with its workers started.
struct Session {
    std::shared_ptr<vossmark::ibkr::IbkrBroker> broker;
    vossmark::BrokerState state;
    std::optional<Events> events;

    static Session open(const vossmark::Config& config, const vossmark::ibkr::IbkrTimings& timings) {
        auto r = vossmark::ibkr::connect_ibkr(config, timings);
        if (!std::holds_alternative<vossmark::Connected>(r))
            throw std::runtime_error("connect failed: " + std::get<vossmark::BrokerError>(r).message);
        auto& c = std::get<vossmark::Connected>(r);
        Session s;
        s.broker = std::static_pointer_cast<vossmark::ibkr::IbkrBroker>(c.broker);
        s.state = std::move(c.state);
        auto stream = vossmark::start_event_stream(std::move(c.starter));
        if (!stream) throw std::runtime_error("stream failed");
        stream->thread.detach();
        s.events.emplace(std::move(stream->events));
        return s;
    }
};

}  // namespace ibkrtest
