// The fake DXtrade server's push channel, checked with an independent
// Atmosphere client (atmosphere.js 2.3.2): handshake, tracking id, length-
// prefixed messages received whole and in order, client pushes answered.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

TEST(DxtradeFakeServer, AtmosphereClientReceivesItsMessagesIntact) {
    std::string cmd = std::string("timeout 60 node ") + VOSSMARK_PEERS_DIR + "/dxtrade/atmosphere_check.js";
    int rc = std::system(cmd.c_str());
    ASSERT_NE(rc, -1);
    EXPECT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0) << "the Atmosphere client check failed (see its FAIL lines above)";
}
