// The fake TWS gateway against an independent TWS API client: @stoqey/ib
// 1.6.10 connects at server versions 176, 135, 134 and 128, asks for every
// answer the gateway serves and must decode each of them without a missing
// or left-over field (tests/peers/tws/check-stoqey.js).

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/wait.h>

TEST(GatewayVsStoqey, EveryAnswerDecodesWithoutMissingOrLeftoverFields) {
    std::string cmd = "node " VOSSMARK_PEERS_DIR "/tws/check-stoqey.js --versions 176,135,134,128 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    std::array<char, 4096> buf;
    while (auto n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
}
