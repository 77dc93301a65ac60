// The board's session of the SNTP test on a LAN segment (lan_time_test.sh
// puts the servers next to the board): the start-up date, the time set by
// hand, a synchronisation with a time zone, the last server first, and the
// same after a reboot. The board's clock is read with boardclock; the
// kernel's clock must not move.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "opcall_cli.h"
#include "sntp.h"
#include "test_util.h"
#include "wire_client.h"

namespace {

using testutil::shell;

const long long kServerStart = std::atoll(testutil::env("LANTEST_SNTP_START").c_str());

bool waitFor(const std::function<bool()> &cond, int ms) {
    return testutil::waitFor(cond, ms, std::chrono::milliseconds(100));
}

long long boardSeconds() { return std::atoll(shell("boardclock -s").c_str()); }
std::string boardText() { return shell("boardclock"); }
long long kernelSeconds() { return static_cast<long long>(std::time(nullptr)); }
int boots() { return testutil::countOf(testutil::boardLog(), "firmware started"); }

// Without a LAN module the bridge is built here, as the device's LAN set-up would.
void lanUp() {
    if (waitFor([] { return testutil::contains(shell("ip -4 -o addr show br0 2>/dev/null"), "inet "); }, 5000)) return;
    shell("ip link add br0 type bridge 2>/dev/null; ip link set eth0 master br0; ip link set eth0 up; "
          "ip addr add 192.168.0.254/24 dev br0; ip link set br0 up");
}

SNTP_CFG cfg(int tz, const char *n1, const char *n2) {
    SNTP_CFG c{};
    c.tZone = tz;
    std::strncpy(c.ntp1, n1, sizeof c.ntp1 - 1);
    std::strncpy(c.ntp2, n2, sizeof c.ntp2 - 1);
    return c;
}

// The clock after a synchronisation: the server's time plus eight hours.
void expectServerTimePlusEightHours() {
    const long long expect = kServerStart + 8 * 3600;
    const long long now = boardSeconds();
    EXPECT_GE(now, expect) << boardText();
    EXPECT_LE(now, expect + 300) << boardText();
}

TEST(LanTime, StartDateManualTimeSynchronisationAndReboot) {
    ASSERT_GT(kServerStart, 0) << "LANTEST_SNTP_START";
    const long long kernelBefore = kernelSeconds();
    ASSERT_TRUE(waitFor([] { return wire::accepting(); }, 60000));
    lanUp();

    // No battery-backed clock: 1 January of the firmware's build year.
    const std::string start = boardText();
    EXPECT_EQ(start.substr(4, 6), "-01-01") << start;
    EXPECT_GE(std::atoi(start.c_str()), 2021) << start;

    // The time set by hand, and a year the clock does not take.
    SNTP_TIME t{};
    t.year = 2031, t.mon = 2, t.mday = 3, t.hour = 4, t.min = 5, t.sec = 6;
    opcli::Call r = opcli::call("ucl_opfun_setSntpTime", t);
    EXPECT_EQ(r.result, 0) << r.text;
    EXPECT_EQ(opcli::record<int32_t>(r), 0);
    EXPECT_EQ(boardText().substr(0, 17), "2031-02-03 04:05:");
    bool ok = false;
    const SNTP_TIME back = opcli::record<SNTP_TIME>(opcli::call("ucl_opfun_getSntpTime"), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back.year, 2031);
    EXPECT_EQ(back.mon, 2);
    EXPECT_EQ(back.hour, 4);
    t.year = 2038;
    EXPECT_EQ(opcli::record<int32_t>(opcli::call("ucl_opfun_setSntpTime", t)), SNTP_ERR_YEAR);
    EXPECT_EQ(boardText().substr(0, 10), "2031-02-03");
    // The log's time stamps come from the same clock.
    const std::string logs = shell("opcall ucl_opfun_GetSyslogData >/dev/null; cat /mnt/board/console.log");
    EXPECT_TRUE(testutil::contains(logs, "2031-02-03 04:0")) << "no record of the board's time in the log export";

    // ntp1 stays silent, ntp2 answers: the clock takes ntp2's time with the zone.
    EXPECT_EQ(opcli::call("ucl_opfun_setSntpCfg", cfg(480, "192.168.0.11", "192.168.0.12")).result, 0);
    EXPECT_EQ(opcli::record<uint32_t>(opcli::call("ucl_opfun_getSntpSyncStatus")), 0u);
    r = opcli::call("ucl_opfun_syncSntp");
    EXPECT_EQ(r.result, 0) << r.text;
    EXPECT_EQ(opcli::record<int32_t>(opcli::call("ucl_opfun_chkSntpStatus")), SNTP_STATUS_OK);
    EXPECT_EQ(opcli::record<uint32_t>(opcli::call("ucl_opfun_getSntpSyncStatus")), 1u);
    expectServerTimePlusEightHours();
    const SNTP_CFG c = opcli::record<SNTP_CFG>(opcli::call("ucl_opfun_getSntpCfg"));
    EXPECT_EQ(c.lastServer, inet_addr("192.168.0.12"));
    EXPECT_EQ(c.tZone, 480);
    // The periodic attempts (every 2 s here) ask ntp2 first; the script counts the requests.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    shell("boardlog lantime: periodic attempts done");

    // After a reboot: the settings are kept and the clock, back at its start date, is set again.
    const int before = boots();
    shell("board-reboot");
    ASSERT_TRUE(waitFor([&] { return boots() > before; }, 60000));
    ASSERT_TRUE(waitFor([] { return wire::accepting(); }, 60000));
    lanUp();
    const SNTP_CFG kept = opcli::record<SNTP_CFG>(opcli::call("ucl_opfun_getSntpCfg"));
    EXPECT_STREQ(kept.ntp1, "192.168.0.11");
    EXPECT_STREQ(kept.ntp2, "192.168.0.12");
    EXPECT_EQ(kept.tZone, 480);
    EXPECT_TRUE(waitFor([] { return opcli::record<uint32_t>(opcli::call("ucl_opfun_getSntpSyncStatus")) == 1; }, 20000));
    expectServerTimePlusEightHours();

    // The kernel's clock was never the board's to change.
    EXPECT_LE(std::llabs(kernelSeconds() - kernelBefore), 600);
    EXPECT_NE(shell("date +%Y"), "2031\n");
}

}  // namespace
