#pragma once
// Test support for the DXtrade integration tests: a throw-away CA and server
// certificate made with `openssl`, and the fake DXtrade server
// (tests/peers/dxtrade/server.js) started on an ephemeral port and stopped by
// its process id.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dxtrade/auth.hpp"
#include "dxtrade/connect.hpp"
#include "dxtrade/http.hpp"
#include "support/node_peer.hpp"
#include "support/temp_dir.hpp"

namespace dxtest {

namespace fs = std::filesystem;

inline void run_or_throw(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

// A CA and a server certificate for localhost / 127.0.0.1, made at test time,
// and one of the same CA for another host name only (other.example).
struct TestPki {
    fs::path dir;
    fs::path ca_cert, server_cert, server_key;
    fs::path other_host_cert, other_host_key;

    static const TestPki& get() {
        static const vossmark_test::TempDir folder("pki");
        static TestPki pki = make(folder.path());
        return pki;
    }

private:
    static TestPki make(const fs::path& dir) {
        TestPki p;
        p.dir = dir;
        p.ca_cert = p.dir / "ca.pem";
        p.server_cert = p.dir / "server.pem";
        p.server_key = p.dir / "server.key";
        p.other_host_cert = p.dir / "other.pem";
        p.other_host_key = p.dir / "other.key";
        const std::string d = p.dir.string();
        run_or_throw("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
                     "/ca.key -out " + d +
                     "/ca.pem -days 2 -subj '/CN=Vossmark Test CA' "
                     "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        issue(d, "server", "localhost", "DNS:localhost,IP:127.0.0.1");
        issue(d, "other", "other.example", "DNS:other.example");
        return p;
    }

    // <name>.pem and <name>.key in `d`: a server certificate of the CA for
    // the names `alt_names`.
    static void issue(const std::string& d, const std::string& name, const std::string& common_name,
                      const std::string& alt_names) {
        run_or_throw("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "/" + name +
                     ".key -out " + d + "/" + name + ".csr -subj '/CN=" + common_name + "'");
        {
            FILE* f = std::fopen((d + "/" + name + ".cnf").c_str(), "w");
            std::fputs(("subjectAltName=" + alt_names +
                        "\nbasicConstraints=CA:FALSE\n"
                        "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
                           .c_str(),
                       f);
            std::fclose(f);
        }
        run_or_throw("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
                     "/ca.key -CAcreateserial -out " + d + "/" + name + ".pem -days 2 -extfile " + d + "/" + name +
                     ".cnf");
    }
};

// Makes our clients trust the test CA (in addition to the system roots).
inline void trust_test_ca() { setenv("SSL_CERT_FILE", TestPki::get().ca_cert.c_str(), 1); }

class FakeServer {
public:
    // Starts `node server.js` with the arguments; with `tls`, over HTTPS/WSS
    // with the test certificate.
    explicit FakeServer(std::vector<std::string> args, bool tls = false)
        : tls_(tls),
          peer_("dxtrade/server.js", with_tls(std::move(args), tls), "fake DXtrade server"),
          port_(peer_.port()) {}

    ~FakeServer() { stop(); }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }
    std::string base() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }

    // Everything the fake recorded, in order.
    nlohmann::json records() const {
        vossmark::dxtrade::HttpAgent agent;
        auto answer = agent.send({vossmark::dxtrade::HttpMethod::Get, base() + "/__test/requests", {}, std::nullopt});
        if (!answer) throw std::runtime_error("cannot read the fake's records");
        return nlohmann::json::parse(answer->body);
    }

    // The recorded entries of one kind ("rest", "page", "login", "ws-open",
    // "ws-message", ...), optionally only those of one path.
    std::vector<nlohmann::json> records_of(const std::string& kind, const std::string& path = {}) const {
        std::vector<nlohmann::json> out;
        for (auto& r : records()) {
            if (r.value("kind", "") != kind) continue;
            if (!path.empty() && r.value("path", "") != path) continue;
            out.push_back(r);
        }
        return out;
    }

    // Sends one envelope text on every open push channel.
    void push(const std::string& envelope) const {
        vossmark::dxtrade::HttpAgent agent;
        (void)agent.send({vossmark::dxtrade::HttpMethod::Post, base() + "/__test/push", {}, envelope});
    }

    // The server moves its sessions to the account on its own (see server.js).
    void server_switch(const std::string& account_id) const {
        vossmark::dxtrade::HttpAgent agent;
        auto answer = agent.send({vossmark::dxtrade::HttpMethod::Post,
                                  base() + "/__test/server-switch?accountId=" + account_id,
                                  {},
                                  std::nullopt});
        if (!answer) throw std::runtime_error("cannot move the fake's sessions");
    }

    // Merges the object into the fake's test controls (see server.js).
    void control(const nlohmann::json& changes) const {
        vossmark::dxtrade::HttpAgent agent;
        auto answer = agent.send({vossmark::dxtrade::HttpMethod::Post, base() + "/__test/control", {}, changes.dump()});
        if (!answer) throw std::runtime_error("cannot set the fake's controls");
    }

    void stop() { peer_.stop(); }

private:
    // The arguments of server.js, with the test certificate first when over TLS.
    static std::vector<std::string> with_tls(std::vector<std::string> args, bool tls) {
        if (!tls) return args;
        const auto& pki = TestPki::get();
        trust_test_ca();
        std::vector<std::string> all = {"--tls", pki.server_cert.string(), pki.server_key.string()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    bool tls_ = false;
    vossmark_test::NodePeer peer_;
    int port_ = 0;
};

// Connect options for tests: injected credentials and short waits.
inline vossmark::dxtrade::ConnectOptions fast_options(std::string user = "trader", std::string password = "secret") {
    vossmark::dxtrade::ConnectOptions o;
    o.credentials = [user, password]() -> vossmark::BrokerResult<vossmark::dxtrade::Credentials> {
        return vossmark::dxtrade::Credentials{user, password};
    };
    o.http.exchange_timeout = std::chrono::milliseconds(5000);
    o.http.connect_timeout = std::chrono::milliseconds(5000);
    o.push.sync_read_timeout = std::chrono::milliseconds(500);
    o.push.main_window = std::chrono::milliseconds(3000);
    o.push.settle_window = std::chrono::milliseconds(400);
    o.push.reader_timeout = std::chrono::milliseconds(300);
    o.push.client.handshake_timeout = std::chrono::milliseconds(3000);
    o.switch_pause = std::chrono::milliseconds(100);
    o.drain_window = std::chrono::milliseconds(400);
    o.drain_read_timeout = std::chrono::milliseconds(100);
    o.settings_pause = std::chrono::milliseconds(50);
    return o;
}

inline vossmark::Config config_for(const std::string& base, std::optional<std::string> account = std::nullopt,
                                   bool allow_live = false) {
    vossmark::Config c;
    c.broker.base_url = base;
    c.account.id = std::move(account);
    c.account.allow_live = allow_live;
    return c;
}

}  // namespace dxtest
