#pragma once
// Test support for the Node test peers in tests/peers: `node <script> <args>`
// started with its standard output on a pipe, the first line it writes (the
// port it listens on, 127.0.0.1) awaited for a bounded time, and the process
// stopped by its id when the object goes away. The pipe stays open while the
// peer runs, so nothing it writes later meets a closed reader.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace vossmark_test {

class NodePeer {
public:
    // `script` is relative to tests/peers; `name` names the peer in the error
    // thrown when it reports no port within `bound`. The bound is generous:
    // only a failing start waits that long, and a loaded machine (sanitizer
    // builds side by side) can take seconds to start node.
    NodePeer(const std::string& script, std::vector<std::string> args, const std::string& name,
             std::chrono::milliseconds bound = std::chrono::seconds(60)) {
        std::vector<std::string> argv = {"node", std::string(VOSSMARK_PEERS_DIR) + "/" + script};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        // posix_spawnp rather than fork + exec: the tests' processes have other
        // threads (readers of earlier connections), and a forked child that
        // allocates before exec can deadlock on a lock one of them held.
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            ::close(out[0]);
            ::close(out[1]);
            throw std::runtime_error("cannot start node");
        }
        ::close(out[1]);
        out_fd_ = out[0];
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{out_fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[64];
            const ssize_t n = ::read(out_fd_, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        if (line.find('\n') == std::string::npos) {
            stop();
            throw std::runtime_error("the " + name + " did not report its port");
        }
        port_ = std::stoi(line);
    }
    ~NodePeer() { stop(); }
    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Ends the peer (SIGTERM, then waits for it); safe to call again.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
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
};

}  // namespace vossmark_test
