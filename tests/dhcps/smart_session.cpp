// Board side of the smart DHCP test on a LAN segment (the host side is
// smart_lan_test.sh): the module's smart DHCP thread runs in this program
// with the test's LAN (fake_lan) on a bridge with the board's eth0, with
// busybox's client and server behind /sbin/udhcpc and /usr/sbin/udhcpd. The
// two sides meet through files in the board's state directory: "board-STEP"
// when the board is ready, "host-STEP" when the LAN hosts are done. At the
// end the client obtains the board's own address from the other server.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "dhcps.h"
#include "dhcps_lan.h"
#include "fake_lan.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "test_util.h"
#include "wlan.h"

namespace {

using testutil::contains;
using testutil::slurp;

DHCPS_STORE g_store;

std::string state(const std::string &f) { return testutil::boardStatePath(f); }
void mark(const std::string &step) { testutil::shell("touch " + state("board-" + step)); }
bool waitHost(const std::string &step) {
    return testutil::waitFor([&] { return access(state("host-" + step).c_str(), F_OK) == 0; }, 90000,
                             std::chrono::milliseconds(100));
}

int serverPid() {
    const int pid = std::atoi(slurp(DHCPS_PID_FILE).c_str());
    return pid > 0 && kill(pid, 0) == 0 ? pid : 0;
}
bool clientRunning() { return contains(testutil::shell("ps"), "/sbin/udhcpc"); }

// The bridge with the board's port on addr/prefix.
void bridge(const std::string &addr) {
    testutil::shell("ip link show br0 >/dev/null 2>&1 || ip link add br0 type bridge; ip link set eth0 master br0; "
                    "ip addr flush dev br0; ip addr add " + addr + " dev br0; ip link set eth0 up; ip link set br0 up");
}

TEST(SmartDhcp, ServesWhileNoOtherServerAnswersAndStopsWhenOneDoes) {
    ASSERT_EQ(readOxConfig(), 0);
    ASSERT_EQ(ucl_initMemPool(), 0);
    wlanSetFitMode(0);
    ucDhcps_setBuffer(&g_store);
    ASSERT_EQ(ucDhcps_loadDefault(), 0);
    ASSERT_EQ(ucDhcps_execute(), 0);

    bridge("192.168.0.254/24");
    fakelan::set("192.168.0.254", "255.255.255.0");
    fakelan::cfg.smartDhcpsEnable = 1;
    fakelan::cfg.smartDhcpsLanType = 0;  // the device keeps its address; the client only probes
    ASSERT_LT(smartDhcpsPeriodMs(), 1000) << "HUB_SMART_DHCPS_MSEC";
    ASSERT_EQ(smart_dhcps_start(), 0);

    // No other server: the probe runs and the device serves.
    ASSERT_TRUE(testutil::waitFor([] { return serverPid() != 0; }, 20000)) << slurp(DHCPS_CONF_FILE);
    EXPECT_TRUE(testutil::waitFor(clientRunning, 5000));
    EXPECT_EQ(dhcpsSmartServerRunning(), 1);
    const std::string conf = slurp(DHCPS_CONF_FILE);
    EXPECT_TRUE(contains(conf, "start\t192.168.0.100\nend\t192.168.0.199\n")) << conf;
    DHCPS_CFG cfg;
    ASSERT_EQ(ucGetDhcpsCfg(&cfg), 0);
    EXPECT_EQ(cfg.bDhcps, 1u);
    mark("serving");
    ASSERT_TRUE(waitHost("leased"));

    // The LAN moves to 10.0.0.1/24: the pool follows and the server restarts on it.
    const int before = serverPid();
    bridge("10.0.0.1/24");
    fakelan::set("10.0.0.1", "255.255.255.0");
    fakelan::cfg.smartDhcpsEnable = 1;
    ASSERT_EQ(dhcpsLanChanged(ip4("10.0.0.1"), ip4("255.255.255.0")), 0);
    EXPECT_TRUE(contains(slurp(DHCPS_CONF_FILE), "start\t10.0.0.100\nend\t10.0.0.199\n")) << slurp(DHCPS_CONF_FILE);
    EXPECT_TRUE(testutil::waitFor([&] { return serverPid() != 0 && serverPid() != before; }, 5000));
    mark("moved");
    ASSERT_TRUE(waitHost("other-server"));

    // Another server answers: the probe notes it, and the device stops serving and probing.
    EXPECT_TRUE(testutil::waitFor([] { return access(SMART_DHCPS_RET_FILE, F_OK) == 0; }, 40000));
    EXPECT_TRUE(testutil::waitFor([] { return serverPid() == 0 && access(DHCPS_PID_FILE, F_OK) != 0; }, 10000));
    EXPECT_TRUE(testutil::waitFor([] { return !clientRunning(); }, 10000));
    ASSERT_EQ(ucGetDhcpsCfg(&cfg), 0);
    EXPECT_EQ(cfg.bDhcps, 0u);
    EXPECT_EQ(dhcpsSmartServerRunning(), 0);
    mark("stopped");
    ASSERT_TRUE(waitHost("done"));

    // Obtaining the address by DHCP: the client takes the other server's lease onto the bridge
    // and the device does not serve.
    fakelan::cfg.smartDhcpsLanType = 1;
    EXPECT_TRUE(testutil::waitFor(clientRunning, 10000));
    const std::regex leased("inet 10\\.0\\.0\\.(2[0-9]|30)/24");
    EXPECT_TRUE(testutil::waitFor(
        [&] { return std::regex_search(testutil::shell("ip -4 addr show dev br0"), leased); }, 30000))
        << testutil::shell("ip -4 addr show dev br0");
    EXPECT_EQ(serverPid(), 0);

    // Smart DHCP off: the client stops and the result file goes.
    fakelan::cfg.smartDhcpsEnable = 0;
    EXPECT_TRUE(testutil::waitFor([] { return !clientRunning(); }, 5000));
    EXPECT_TRUE(testutil::waitFor([] { return access(SMART_DHCPS_RET_FILE, F_OK) != 0; }, 5000));
}

}  // namespace
