#pragma once
// Starts the fake TWS gateway (tests/peers/tws/gateway.js) on 127.0.0.1 with
// an ephemeral port for one test and stops it by its process id.
//
//   FakeGateway gw({"--server-version", "135", "--record", path});
//   auto client = Client::connect(gw.address(), 7);

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/node_peer.hpp"

namespace vossmark::testing_tws {

class FakeGateway {
public:
    explicit FakeGateway(std::vector<std::string> args = {})
        : peer_("tws/gateway.js", std::move(args), "fake TWS gateway") {}

    int port() const { return peer_.port(); }
    std::string address() const { return peer_.address(); }

    void stop() { peer_.stop(); }

private:
    vossmark_test::NodePeer peer_;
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
