// hubcfgd keeps its configuration on the simulated board: first start on
// empty flash, a stored configuration across a reboot, the -b and -c options,
// a factory reset with the reset button and a torn blob. The board runs
// hubcfgd as its firmware (started again after every reboot); this test is
// the board's session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nvram.h"
#include "productinfo.h"
#include "store_testkit.h"
#include "test_util.h"
#include "wire_client.h"

using namespace storekit;

namespace {

using testutil::shell;
using testutil::slurp;
bool has(const std::string &s, const std::string &t) { return testutil::contains(s, t); }

bool waitFor(const std::function<bool()> &cond, int ms) {
    return testutil::waitFor(cond, ms, std::chrono::milliseconds(100));
}

using testutil::boardLog;
std::string console() { return slurp(testutil::boardStatePath("console.log")); }

int boots() {
    return testutil::countOf(boardLog(), "firmware started");
}

bool requestPortOpen() { return wire::accepting(); }

std::vector<unsigned char> storedBlob() {
    std::vector<unsigned char> b(0x30000);
    const int n = nm_api_readPtnFromNvram("rootfs_data", b.data(), static_cast<int>(b.size()));
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
}

class DaemonStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(readOxConfig(), 0);
        ASSERT_EQ(sysInfo_init(), 0);
    }
    // Waits for boot number n to have brought the request loop up; gives
    // the console output of that boot.
    std::string awaitBoot(int n, size_t consoleFrom) {
        EXPECT_TRUE(waitFor([&] { return boots() >= n; }, 60000)) << boardLog();
        EXPECT_TRUE(waitFor(requestPortOpen, 60000)) << console().substr(consoleFrom);
        return console().substr(consoleFrom);
    }
    USRCONF_INFO info() const {
        USRCONF_INFO i{};
        i.fwVersion = sysInfo_getVersionNumber();
        i.fwRelease = sysInfo_getReleaseNumber();
        std::snprintf(i.product, sizeof i.product, "%s", sysInfo_getProductString());
        i.formatVersion = USRCONF_FORMAT_VERSION;
        return i;
    }
};

TEST_F(DaemonStore, StartRebootOptionsAndFactoryReset) {
    // First start on empty flash: the factory load writes a blob.
    std::string out = awaitBoot(1, 0);
    EXPECT_TRUE(has(out, "file_len too short")) << out;
    EXPECT_TRUE(has(out, "load factory setting done.")) << out;
    Decoded d = decodeBlob(storedBlob());
    ASSERT_TRUE(d.ok);
    EXPECT_STREQ(d.info.product, sysInfo_getProductString());
    EXPECT_EQ(d.info.fwRelease, sysInfo_getReleaseNumber());
    EXPECT_EQ(d.info.factoryLoaded, 1);
    EXPECT_EQ(d.info.factoryState, 1);
    const Decoded factory = d;

    // -b writes the stored blob to /tmp/config.bin.
    out = shell("/usr/sbin/hubcfgd -b");
    EXPECT_TRUE(has(out, "backup usrcfg file /tmp/config.bin ok.")) << out;
    const std::vector<unsigned char> stored = storedBlob();
    const std::string backup = slurp("/tmp/config.bin");
    EXPECT_TRUE(has(backup, std::string(stored.begin(), stored.end())));

    // A configuration of this device, no longer the factory one, survives a reboot.
    USRCONF_INFO mine = info();
    mine.factoryState = 0;
    auto img = jsonImage("{\"TEST\":{\"standalone\":1}}", "{\"TEST\":{\"fit\":1}}");
    const auto blob = makeBlob(img.data(), img.size(), mine);
    ASSERT_EQ(nm_api_writePtnToNvram("rootfs_data", blob.data(), static_cast<int>(blob.size())),
              static_cast<int>(blob.size()));
    size_t mark = console().size();
    ASSERT_EQ(std::system("board-reboot"), 0);
    out = awaitBoot(2, mark);
    EXPECT_FALSE(has(out, "load factory setting")) << out;
    EXPECT_EQ(storedBlob(), blob);  // same firmware: loaded as it is

    // -c sets a bit of the flag word and reboots through the watchdog.
    mark = console().size();
    out = shell("/usr/sbin/hubcfgd -c 3 1");
    EXPECT_TRUE(has(out, "update successful, DUT will reboot after 2 seconds...")) << out;
    out = awaitBoot(3, mark);
    EXPECT_FALSE(has(out, "load factory setting")) << out;
    d = decodeBlob(storedBlob());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.info.flags, 0x4u);
    EXPECT_EQ(d.standalone, "{\"TEST\":{\"standalone\":1}}");
    EXPECT_EQ(d.info.factoryState, 0);

    // Holding the reset button for five seconds: factory defaults, reboot.
    mark = console().size();
    ASSERT_EQ(std::system("boardgpio hold 5 >/dev/null"), 0);
    out = awaitBoot(4, mark);
    EXPECT_TRUE(has(out, "@@@@set feed dog stop with button")) << out;
    EXPECT_TRUE(has(out, "load factory setting done.")) << out;
    d = decodeBlob(storedBlob());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.info.factoryState, 1);
    EXPECT_EQ(d.info.flags, 0x4u);  // the flag word is the device's, not the configuration's
    EXPECT_EQ(d.standalone, factory.standalone);
    EXPECT_EQ(d.fit, factory.fit);

    // The first copy torn in the middle of a write: the device starts with
    // the configuration of its second copy (the factory one written by the
    // reset) and writes the first copy again.
    const NM_PTN_ENTRY *ptn = nm_lib_ptnNameToEntry(nm_getRuntimeTable(), "rootfs_data");
    ASSERT_NE(ptn, nullptr);
    const std::vector<unsigned char> beforeCut = storedBlob();
    // Cut early: behind the torn head, flash still holds the tail of the
    // configuration written before it.
    auto frame = MemPartition::framed(blob.data(), blob.size());
    const int cut = 300;
    ASSERT_EQ(nm_api_writeToNvram(ptn->base, frame.data(), cut), cut);
    ASSERT_FALSE(decodeBlob(storedBlob()).ok);
    mark = console().size();
    ASSERT_EQ(std::system("board-reboot"), 0);
    out = awaitBoot(5, mark);
    EXPECT_TRUE(has(out, "loading the second copy")) << out;
    EXPECT_FALSE(has(out, "load factory setting")) << out;
    EXPECT_EQ(storedBlob(), beforeCut);
}

}  // namespace
