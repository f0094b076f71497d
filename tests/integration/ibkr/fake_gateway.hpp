#pragma once
// Test support for the IBKR integration tests: the fake TWS gateway
// (tests/peers/tws/gateway.js) started on an ephemeral port and stopped by its
// process id, a capture of the diagnostic lines, and waiting helpers.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "broker.hpp"
#include "config.hpp"
#include "diag.hpp"
#include "events.hpp"
#include "ibkr/connect.hpp"
#include "ibkr/ibkr_broker.hpp"
#include "ibkr/timings.hpp"

namespace ibkrtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FakeGateway {
public:
    // Starts `node gateway.js` with the arguments and a record file of every
    // message it receives.
    explicit FakeGateway(std::vector<std::string> args = {}) {
        char templ[] = "/tmp/vossmark-tws-record-XXXXXX";
        const int fd = mkstemp(templ);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        ::close(fd);
        record_ = templ;
        std::vector<std::string> argv = {"node", std::string(VOSSMARK_PEERS_DIR) + "/tws/gateway.js", "--record",
                                         record_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> cargv;
            for (auto& a : argv) cargv.push_back(a.data());
            cargv.push_back(nullptr);
            execvp("node", cargv.data());
            _exit(127);
        }
        ::close(out[1]);
        out_fd_ = out[0];
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (line.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{out_fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[64];
            const ssize_t n = read(out_fd_, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        if (line.find('\n') == std::string::npos) {
            stop();
            throw std::runtime_error("the fake TWS gateway did not report its port");
        }
        port_ = std::stoi(line);
    }
    ~FakeGateway() {
        stop();
        std::error_code ec;
        fs::remove(record_, ec);
    }
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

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

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_fd_ >= 0) {
            ::close(out_fd_);
            out_fd_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int port_ = 0;
    fs::path record_;
};

// Collects the diagnostic lines while it lives.
class DiagCapture {
public:
    DiagCapture() {
        vossmark::diag_set_sink([this](std::string_view l) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(l);
        });
    }
    ~DiagCapture() { vossmark::diag_set_sink({}); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    int count(const std::string& line) const {
        int n = 0;
        for (auto& l : lines())
            if (l == line) ++n;
        return n;
    }
    bool has_prefix(const std::string& prefix) const {
        for (auto& l : lines())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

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
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
