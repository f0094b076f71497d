#pragma once
// Starts the fake TWS gateway (tests/peers/tws/gateway.js) on 127.0.0.1 with
// an ephemeral port for one test and stops it by its process id.
//
//   FakeGateway gw({"--server-version", "135", "--record", path});
//   auto client = Client::connect(gw.address(), 7);

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vossmark::testing_tws {

class FakeGateway {
public:
    explicit FakeGateway(std::vector<std::string> args = {}) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<std::string> all{"node", VOSSMARK_PEERS_DIR "/tws/gateway.js"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("node", argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(out[0]);
        if (line.empty()) {
            stop();
            throw std::runtime_error("the fake TWS gateway did not report its port");
        }
        port_ = std::stoi(line);
    }
    ~FakeGateway() { stop(); }
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// The lines of a --record file: one JSON object per message received.
inline std::vector<std::string> recorded_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace vossmark::testing_tws
