// The board's session of the ping watchdog test on a LAN segment
// (lan_pwdog_test.sh puts a host at 192.168.0.20 next to the board;
// nobody answers at 192.168.0.21). Pings every second, 300 ms time-out.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "opcall_cli.h"
#include "pwdog.h"
#include "test_util.h"
#include "wire_client.h"

namespace {

using testutil::shell;

bool waitFor(const std::function<bool()> &cond, int ms) {
    return testutil::waitFor(cond, ms, std::chrono::milliseconds(50));
}

std::string console() { return testutil::slurp(testutil::boardStatePath("console.log")); }
int boots() { return testutil::countOf(testutil::boardLog(), "firmware started"); }
int pings(const std::string &target) { return testutil::countOf(console(), "ping " + target + " timeout"); }

void lanUp() {
    if (waitFor([] { return testutil::contains(shell("ip -4 -o addr show br0 2>/dev/null"), "inet "); }, 5000)) return;
    shell("ip link add br0 type bridge 2>/dev/null; ip link set eth0 master br0; ip link set eth0 up; "
          "ip addr add 192.168.0.254/24 dev br0; ip link set br0 up");
}

void boot() {
    ASSERT_TRUE(waitFor([] { return wire::accepting(); }, 60000));
    lanUp();
}

int setPwdog(uint32_t enable, const char *target, uint32_t count) {
    PWDOG_CFG c{};
    c.enable = enable;
    c.dstIP = inet_addr(target);
    c.interval = 1;
    c.delay = 5;  // at start only: a board rebooted with a dead target pings it after 5 s
    c.count = count;
    return opcli::call("ucl_opfun_SetPwdog", c).result;
}

// Waits until n more pings of target were made than at the start.
bool waitPings(const std::string &target, int from, int n) {
    return waitFor([&] { return pings(target) >= from + n; }, 15000);
}

TEST(LanPwdog, RebootsAfterExactlyCountFailuresInARowOnly) {
    boot();
    const int boot0 = boots();

    // An answering host: no reboot.
    ASSERT_EQ(setPwdog(1, "192.168.0.20", 3), 0);
    int live = pings("192.168.0.20");
    ASSERT_TRUE(waitPings("192.168.0.20", live, 3)) << console();

    // Two (or, when the switch comes a tick late, three) failures, a success, again ...:
    // with a limit of 4 the count never reaches it.
    for (int round = 0; round < 3; ++round) {
        const int dead = pings("192.168.0.21");
        ASSERT_EQ(setPwdog(1, "192.168.0.21", 4), 0);
        ASSERT_TRUE(waitPings("192.168.0.21", dead, 2));
        live = pings("192.168.0.20");
        ASSERT_EQ(setPwdog(1, "192.168.0.20", 4), 0);
        ASSERT_TRUE(waitPings("192.168.0.20", live, 1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(boots(), boot0) << "rebooted although a ping succeeded between failures";
    EXPECT_FALSE(testutil::contains(console(), "@@@@set feed dog stop"));

    // Three failures in a row: the monitor stops the feed and the board reboots.
    const int dead = pings("192.168.0.21");
    shell("boardlog lanpwdog: target down");
    ASSERT_EQ(setPwdog(1, "192.168.0.21", 3), 0);
    ASSERT_TRUE(waitFor([&] { return boots() > boot0; }, 30000)) << console();
    const std::string before = testutil::boardLog();
    EXPECT_EQ(pings("192.168.0.21") - dead, 3) << "pings of the dead target before the reboot";
    EXPECT_TRUE(testutil::contains(before, "watchdog")) << before;
    shell("boardlog lanpwdog: rebooted");

    // After the reboot the settings are kept.
    boot();
    const PWDOG_CFG kept = opcli::record<PWDOG_CFG>(opcli::call("ucl_opfun_GetPwdog"));
    EXPECT_EQ(kept.enable, 1u);
    EXPECT_EQ(kept.dstIP, inet_addr("192.168.0.21"));
    EXPECT_EQ(kept.count, 3u);
    // An answering target before it reboots again.
    ASSERT_EQ(setPwdog(1, "192.168.0.20", 3), 0);
    shell("boardlog lanpwdog: done");
}

}  // namespace
