// Fixture of the wireless unit tests: a product, the radio table in a buffer
// of the test, the dat and region files below a directory of the test, a
// recording command service and an SSID source the test controls.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fake_cmd.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "radio.h"
#include "region.h"
#include "test_util.h"
#include "wlan.h"

namespace wltest {

// Two radios (2.4 GHz on radio 0, 5 GHz with 802.11ac on radio 1), four VAPs.
inline const char kDualProduct[] =
    "DEFAULT_BRIDGE_NAME=br0\nDEFAULT_REGION_CODE=841\nRADIO_NUM=2\nRADIO_MAX_STA=128\n"
    "MSSID_NUM_PER_RADIO=4\nRADIO_DEVIDX=0,1\nRADIO_SPT_FREQ_MODE=3,4\nRADIO_SPT_FREQ_BAND=1,30\n"
    "RADIO_DFT_FREQ_TYPE=0,1\nRADIO_TXPOWER=20,23\nRADIO_MAX_TXPOWER=23,26\n";

// Region files: 841 and 392 on both bands, 156 only on 2.4 GHz.
inline const char kRegion2[] =
    "US:841\n"
    "1,2412,30000,0,0,20,0 2,2417,30000,0,0,20,0 3,2422,30000,0,0,20,0 4,2427,30000,0,0,20,0\n"
    "5,2432,70000,0,0,20,0 6,2437,70000,0,0,20,0 7,2442,70000,0,0,20,0 8,2447,70000,0,0,20,0\n"
    "9,2452,50000,0,0,20,0 10,2457,50000,0,0,20,0 11,2462,50000,0,0,22,0\n"
    "JP:392\n"
    "1,2412,10000,0,0,18,0 14,2484,10000,0,0,16,0\n"
    "CN:156\n"
    "1,2412,30000,0,0,20,0 13,2472,50000,0,0,20,0\n";
inline const char kRegion5[] =
    "US:841\n"
    "36,5180,830100,2,0,23,0 40,5200,830100,2,0,23,0 44,5210,830100,2,0,23,0 48,5240,830100,2,0,23,0\n"
    "100,5500,830100,8,0,24,0 149,5745,30000,10,0,30,0 165,5825,10000,10,0,30,0\n"
    "JP:392\n"
    "36,5180,810000,2,0,20,0 40,5200,810000,2,0,20,0\n";

inline void writeFile(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}


// What the test's SSID source answers.
struct SsidSetup {
    WlanSsidView view[2];
    int startCalls = 0;
};
inline SsidSetup &ssid() {
    static SsidSetup s;
    return s;
}
inline int viewOf(int radio, WlanSsidView *out) {
    *out = ssid().view[radio == 0 ? 0 : 1];
    return 0;
}
inline int startVaps(int) {
    ++ssid().startCalls;
    return 0;
}
inline int nothing(int) { return 0; }
inline const WlanSsidSource kSource = {viewOf, startVaps, nothing, nothing, nothing};

inline WlanSsidView oneSsid() {
    WlanSsidView v{};
    v.ssidEnabled = 1;
    v.count = 1;
    v.items[0] = WlanSsidItem{0, 1, 0, 0};
    return v;
}

class Wireless : public ::testing::Test {
protected:
    void SetUp() override {
        ucl_initMemPool();
        ASSERT_EQ(readOxConfigText(kDualProduct, sizeof kDualProduct - 1), 0);
        char tmpl[] = "/tmp/wltestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        for (const char *d : {"/tmp", "/tmp/wireless", "/tmp/wireless/mt0", "/tmp/wireless/mt1", "/etc",
                              "/etc/reg_domain", "/etc/wireless", "/etc/wireless/mt0", "/etc/wireless/mt1"})
            mkdir((root_ + d).c_str(), 0755);
        writeFile(root_ + "/etc/reg_domain/REG_DOMAIN2", kRegion2);
        writeFile(root_ + "/etc/reg_domain/REG_DOMAIN5", kRegion5);
        wlanSetRootDir(root_.c_str());
        fakecmd::reset();
        ssid().view[0] = oneSsid();
        ssid().view[1] = oneSsid();
        ssid().startCalls = 0;
        wlanSetSsidSource(&kSource);
        wlanSetFitMode(0);
        wlanSetDriverBackend(&wlanIoctlBackend);  // the device's, also on a board with the simulated driver
        wlanVapTableClear();
        table_.assign(2, RadioCfg{});
        ucRadioCfg_setBuffer(table_.data());
        ucRadioCfg_loadDefault();
        writeDat(0, "Default\nChannel=1\nHT_BW=1;1;1;1\n");
        writeDat(1, "Default\nChannel=36\nHT_BW=1;1;1;1\n");
        swInitRegionInfo();
    }
    void TearDown() override {
        wlanSetSsidSource(nullptr);
        wlanSetDriverBackend(nullptr);
        wlanSetRootDir(nullptr);
        ucRadioCfg_setBuffer(nullptr);
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    std::string datPath(int radio) const { return wlanDatPath(radio); }
    void writeDat(int radio, const std::string &text) { writeFile(datPath(radio), text); }
    std::string dat(int radio) const { return testutil::slurp(datPath(radio)); }
    // The value of key in the dat file, "<none>" when absent.
    std::string datValue(int radio, const char *key) const {
        char buf[WLAN_DAT_LINE_MAX + 1];
        return wlanReadDatValue(key, radio, buf, sizeof buf) == 0 ? std::string(buf) : std::string("<none>");
    }

    std::string root_;
    std::vector<RadioCfg> table_;
};

}  // namespace wltest
