// The configuration store on the simulated board: the real partition manager
// over the board's flash, the product's identity, the mode switch and the
// shell, with the test modules in a test registry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "nvram.h"
#include "productinfo.h"
#include "store_testkit.h"
#include "test_util.h"

using namespace storekit;

namespace {

using testutil::captured;
using testutil::slurp;
bool has(const std::string &s, const std::string &t) { return testutil::contains(s, t); }

std::vector<unsigned char> storedBlob() {
    std::vector<unsigned char> b(0x30000);
    const int n = nm_api_readPtnFromNvram("rootfs_data", b.data(), static_cast<int>(b.size()));
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
}

const NM_PTN_ENTRY &partition() { return *nm_lib_ptnNameToEntry(nm_getRuntimeTable(), "rootfs_data"); }

int monitorStarts = 0;
int countMonitor() {
    ++monitorStarts;
    return 0;
}

class BoardStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(readOxConfig(), 0);
        ASSERT_EQ(nm_init(), 0);
    }
    void SetUp() override {
        usrconf_resetForTest();
        usrconf_resetEnv();
        usrconf_env()->startMonitor = countMonitor;  // the monitor has its own board test
        gammaNoteLen() = 60;
        gammaBulk().clear();
        ASSERT_EQ(buildStandardRegistry(), 0);
        ASSERT_EQ(std::system("boardgpio mode fat >/dev/null"), 0);
    }
    void TearDown() override {
        usrconf_resetForTest();
        usrconf_resetEnv();
        ucl_dispatcher_setHooks(nullptr);
        ucl_op_reset();
    }
    std::string start() {
        usrconf_resetForTest();
        int rc = -2;
        std::string out = captured([&] { rc = usrconf_init(0); });
        EXPECT_EQ(rc, 0) << out;
        return out;
    }
    // An empty partition, as on a new device: neither copy holds a blob.
    void eraseConfig() {
        ASSERT_EQ(nm_api_writePtnToNvram("rootfs_data", nullptr, 0), 0);
        ASSERT_EQ(nm_api_writePtnToNvramOffset("rootfs_data", nullptr, 0, USRCONF_COPY_OFFSET), 0);
    }
};

TEST_F(BoardStore, StartSaveRestartOnTheBoardFlash) {
    eraseConfig();
    std::string out = start();
    EXPECT_TRUE(has(out, "file_len too short")) << out;
    EXPECT_TRUE(has(out, "load factory setting done.")) << out;
    EXPECT_EQ(monitorStarts, 1);
    EXPECT_EQ(slurp("/tmp/device-info"), "OAP320:1.0\r\n");

    Decoded d = decodeBlob(storedBlob());
    ASSERT_TRUE(d.ok);
    EXPECT_STREQ(d.info.product, sysInfo_getProductString());
    EXPECT_EQ(d.info.fwVersion, sysInfo_getVersionNumber());
    EXPECT_EQ(d.info.fwRelease, sysInfo_getReleaseNumber());
    EXPECT_NE(d.info.fwVersion, 0u);
    EXPECT_EQ(d.info.factoryState, 1);
    EXPECT_TRUE(has(d.fit, "\"note\":\"managed\""));

    // A save also writes the formatted document when /tmp/config.json exists.
    { std::ofstream("/tmp/config.json") << "old"; }
    setGammaValue(31337);
    alpha()->level = 7;
    out = captured([] { EXPECT_EQ(usrconf_saveIfChanged(), 0); });
    EXPECT_TRUE(has(out, "after compress, config size is=")) << out;
    const std::string pretty = slurp("/tmp/config.json");
    EXPECT_TRUE(has(pretty, "\"value\":\t31337")) << pretty;
    EXPECT_TRUE(has(pretty, "\n")) << pretty;
    unlink("/tmp/config.json");

    out = start();
    EXPECT_FALSE(has(out, "load factory setting")) << out;
    EXPECT_EQ(gammaValue(), 31337u);
    EXPECT_EQ(alpha()->level, 7u);

    // The stored blob as the backup takes it, and a flag bit.
    std::vector<unsigned char> backup(0x20000);
    const int n = usrconf_getConfigBlob(backup.data(), static_cast<int>(backup.size()));
    backup.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(backup, storedBlob());
    EXPECT_EQ(usrconf_setFlagBit(5, 1), 0);
    d = decodeBlob(storedBlob());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.info.flags, 0x10u);
}

TEST_F(BoardStore, TheModeSwitchSelectsTheDocument) {
    eraseConfig();
    ASSERT_EQ(std::system("boardgpio mode fit >/dev/null"), 0);
    start();
    EXPECT_EQ(gammaValue(), 200u);
    setGammaValue(201);
    captured([] { _usrconf_save(); });
    ASSERT_EQ(std::system("boardgpio mode fat >/dev/null"), 0);
    start();
    EXPECT_EQ(gammaValue(), 100u);
    ASSERT_EQ(std::system("boardgpio mode fit >/dev/null"), 0);
    start();
    EXPECT_EQ(gammaValue(), 201u);
}

// A power cut while the first copy is written: the flash keeps the first k
// bytes of the frame and the old bytes behind them. The second copy holds the
// configuration; without it (flash of older firmware) the factory load runs.
TEST_F(BoardStore, TornFirstCopyOnFlashStartsFromTheSecondCopy) {
    eraseConfig();
    start();
    setGammaValue(1);
    captured([] { _usrconf_save(); });
    const uint32_t base = partition().base;
    const int oldLen = static_cast<int>(storedBlob().size()) + 8;
    std::vector<unsigned char> oldFrame(static_cast<size_t>(oldLen));
    ASSERT_EQ(nm_api_readFromNvram(base, oldFrame.data(), oldLen), oldLen);
    setGammaValue(2);
    captured([] { _usrconf_save(); });
    const std::vector<unsigned char> saved = storedBlob();
    const int len = static_cast<int>(saved.size()) + 8;
    std::vector<unsigned char> newFrame(static_cast<size_t>(len));
    ASSERT_EQ(nm_api_readFromNvram(base, newFrame.data(), len), len);
    // The last byte in which the frames differ: a cut just before it leaves
    // the new blob one byte short of whole.
    int lastDiff = 8;
    for (int i = 8; i < len && i < oldLen; ++i)
        if (oldFrame[static_cast<size_t>(i)] != newFrame[static_cast<size_t>(i)]) lastDiff = i;
    std::vector<unsigned char> secondFrame(static_cast<size_t>(len) + USRCONF_COPY_HEAD_LEN);
    ASSERT_EQ(nm_api_readFromNvram(base + USRCONF_COPY_OFFSET, secondFrame.data(), static_cast<int>(secondFrame.size())),
              static_cast<int>(secondFrame.size()));

    for (const bool withSecond : {true, false}) {
        for (int cut : {9, 100, 144, len / 2, lastDiff}) {
            SCOPED_TRACE(std::to_string(cut) + (withSecond ? " with the second copy" : " first copy only"));
            ASSERT_EQ(nm_api_writeToNvram(base, oldFrame.data(), oldLen), oldLen);
            ASSERT_EQ(nm_api_writeToNvram(base, newFrame.data(), cut), cut);
            if (withSecond)
                ASSERT_EQ(nm_api_writeToNvram(base + USRCONF_COPY_OFFSET, secondFrame.data(),
                                              static_cast<int>(secondFrame.size())),
                          static_cast<int>(secondFrame.size()));
            else
                ASSERT_EQ(nm_api_writePtnToNvramOffset("rootfs_data", nullptr, 0, USRCONF_COPY_OFFSET), 0);
            const std::string out = start();
            EXPECT_TRUE(has(out, "md5 verify error") || has(out, "fails md5 verify")) << out;
            if (withSecond) {
                EXPECT_TRUE(has(out, "loading the second copy")) << out;
                EXPECT_FALSE(has(out, "load factory setting")) << out;
                EXPECT_EQ(gammaValue(), 2u);
                EXPECT_EQ(storedBlob(), saved);  // the first copy is whole again
            } else {
                EXPECT_TRUE(has(out, "load factory setting done.")) << out;
                EXPECT_EQ(gammaValue(), 100u);
                EXPECT_TRUE(decodeBlob(storedBlob()).ok);
            }
        }
    }
}

}  // namespace
