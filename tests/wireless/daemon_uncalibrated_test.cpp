// hubcfgd on a board whose radios were never calibrated: it stays in factory
// calibration mode (PHY set-up, arping loop towards the calibration server),
// starts no radio and no service, and serves requests once the server
// answered. The board runs hubcfgd as its firmware; this test is its session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "test_util.h"
#include "wire_client.h"

namespace {

using testutil::contains;
using testutil::slurp;

std::string console() { return slurp(testutil::boardStatePath("console.log")); }

bool waitFor(const std::function<bool()> &cond, int ms) {
    return testutil::waitFor(cond, ms, std::chrono::milliseconds(100));
}

TEST(DaemonUncalibrated, FactoryModeUntilTheServerAnswers) {
    ASSERT_TRUE(waitFor([] { return testutil::countOf(console(), "bLanConnected = 1") >= 2; }, 60000)) << console();
    const std::string out = console();
    EXPECT_TRUE(contains(out, "DUT hadn't calibrated.")) << out;
    const std::string log = testutil::boardLog();
    EXPECT_TRUE(contains(log, "switch phyreg w 0 0 1140")) << log;
    EXPECT_TRUE(contains(log, "switch phyreg w 1 0 1140")) << log;
    EXPECT_TRUE(contains(log, "arping -I br0 -c 1 ")) << log;
    EXPECT_FALSE(wire::accepting());  // start-up waits for the calibration server

    ASSERT_EQ(std::system("mkdir -p /run/board && touch /run/board/cal-server"), 0);
    ASSERT_TRUE(waitFor([] { return contains(console(), "bLanConnected = 0"); }, 30000)) << console();
    ASSERT_TRUE(waitFor([] { return wire::accepting(); }, 60000)) << console();
    const std::string after = console();
    EXPECT_FALSE(contains(after, "--------------- HTTPD -------------")) << after;  // no services
    EXPECT_EQ(slurp("/run/calls/iwpriv"), "");                                     // no radio started
}

}  // namespace
