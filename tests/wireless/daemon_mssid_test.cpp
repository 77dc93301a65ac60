// hubcfgd's SSIDs on the simulated board: the default SSIDs of the product
// and mode are VAPs in the bridge with their SSID in the driver; SSIDs added,
// edited and deleted through opcall follow; refused items change nothing;
// the stored table survives a reboot. The board runs in standalone mode
// (MssidFat) or starts in controller mode (MssidFit, BOARD_MODE=fit).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mssid.h"
#include "opcall_cli.h"
#include "proc_util.h"
#include "ssidapp.h"
#include "test_util.h"
#include "wire_client.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testutil::contains;
using testutil::slurp;

std::string console() { return slurp(testutil::boardStatePath("console.log")); }
int boots() { return testutil::countOf(testutil::boardLog(), "firmware started"); }

bool waitFor(const std::function<bool()> &cond, int ms = 15000) {
    return testutil::waitFor(cond, ms, std::chrono::milliseconds(100));
}

std::string hex(const void *p, size_t n) { return opcli::hex(p, n); }

struct Call {
    int status;
    int result = -100;
    Bytes out;
    std::string text;
};

// opcall NAME [-x HEX]: status, result code and the output record from its hex dump.
Call opcall(const std::string &op, const std::string &inHex = "") {
    opcli::Call c = opcli::call(op, inHex);
    return Call{c.status, c.result, std::move(c.out), std::move(c.text)};
}

template <typename T>
T record(const Call &c) {
    T v{};
    EXPECT_EQ(c.out.size(), sizeof v) << c.text;
    std::memcpy(&v, c.out.data(), std::min(sizeof v, c.out.size()));
    return v;
}

template <typename T>
std::string hexOf(const T &v) {
    return hex(&v, sizeof v);
}

MssidRequest request(int radio, int value) {
    MssidRequest r{};
    r.radioIdx = radio;
    r.arg.value = value;
    return r;
}

MssidTable table(int radio) { return record<MssidTable>(opcall("GetMssidTable", hexOf(request(radio, 0)))); }
MssidItem itemAt(int radio, int pos) {
    return record<MssidItem>(opcall("GetMssidItemByIndex", hexOf(request(radio, pos))));
}
std::vector<MssidItem> items(int radio) {
    std::vector<MssidItem> v;
    const int n = table(radio).count;
    for (int i = 0; i < n; ++i) v.push_back(itemAt(radio, i));
    return v;
}
int32_t change(const char *op, const MssidItem &it) { return record<int32_t>(opcall(op, hexOf(it))); }

std::string vapName(int radio, int apIdx) { return (radio == 0 ? "ra" : "rai") + std::to_string(apIdx); }

// KEY=VALUE of a text, "<none>" when absent.
std::string valueOf(const std::string &text, const std::string &key) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        if (text.compare(pos, key.size() + 1, key + "=") == 0)
            return text.substr(pos + key.size() + 1, end - pos - key.size() - 1);
        pos = end + 1;
    }
    return "<none>";
}
std::string driver(int radio, int apIdx, const std::string &key) {
    return valueOf(board::run({"wifidrv", "show", vapName(radio, apIdx)}).out, key);
}
std::string datValue(int radio, const std::string &key) {
    return valueOf(slurp(radio == 0 ? "/tmp/wireless/mt0/mt0.dat" : "/tmp/wireless/mt1/mt1.dat"), key);
}

// The VAP is up and, once the LAN bridge exists, a port of it. (The bridge
// is the LAN's: before the LAN configuration builds it, VAPs come up alone.)
bool inBridge(const std::string &dev) {
    const std::string link = board::run({"ip", "-o", "link", "show", "dev", dev}).out;
    if (!contains(link, ",UP>") && !contains(link, ",UP,")) return false;
    if (board::run({"ip", "link", "show", "dev", "br0"}).status != 0) return true;
    return contains(link, "master br0");
}

int radioNum() {
    return std::atoi(valueOf(slurp("/etc/product_info/config.ox"), "RADIO_NUM").c_str());
}

MssidItem pskItem(int radio, const char *ssid, const char *psk) {
    MssidItem it{};
    it.radioIdx = radio;
    it.enable = 1;
    it.vlan = 1;
    it.ssidBc = 1;
    it.limitType = 1;
    it.sec.secMode = SEC_MODE_WPA_PSK;
    it.sec.pskVer = SEC_WPA_VER_WPA2;
    it.sec.pskEnc = SEC_ENC_AES;
    it.sec.pskKeyPeriod = 3600;
    it.sec.wepKeySlt = 1;
    std::snprintf(it.ssid, sizeof it.ssid, "%s", ssid);
    std::snprintf(it.sec.pskPwd, sizeof it.sec.pskPwd, "%s", psk);
    return it;
}

std::string awaitBoot(int n, size_t from) {
    EXPECT_TRUE(waitFor([&] { return boots() >= n; }, 60000)) << testutil::boardLog();
    EXPECT_TRUE(waitFor([] { return wire::accepting(); }, 90000)) << console().substr(from);
    return console().substr(from);
}

TEST(MssidFat, DefaultsChangesAndReboot) {
    awaitBoot(1, 0);
    const int radios = radioNum();
    ASSERT_GE(radios, 1);

    // The product's default SSIDs: one per radio, named after the company,
    // band and MAC, up in br0 with their SSID in the driver.
    for (int r = 0; r < radios; ++r) {
        SCOPED_TRACE(r);
        const auto v = items(r);
        ASSERT_EQ(v.size(), 1u);
        const std::string ssid = v[0].ssid;
        EXPECT_EQ(ssid.rfind(r == 0 ? "ORVANIX_2.4G_" : "ORVANIX_5G_", 0), 0u) << ssid;
        EXPECT_EQ(ssid.size(), std::string(r == 0 ? "ORVANIX_2.4G_" : "ORVANIX_5G_").size() + 4);
        EXPECT_TRUE(waitFor([&] { return driver(r, 0, "SSID") == ssid; })) << board::run({"wifidrv", "show", vapName(r, 0)}).out;
        EXPECT_TRUE(waitFor([&] { return inBridge(vapName(r, 0)); })) << board::run({"ip", "-o", "link"}).out;
        EXPECT_TRUE(waitFor([&] { return datValue(r, "SSID1") == ssid; })) << datValue(r, "SSID1");
    }

    // Add a WPA2 SSID to the last radio: key 2, apIdx 1, a VAP in br0.
    const int r = radios - 1;
    const std::string lobby = vapName(r, 1);
    ASSERT_EQ(change("AddMssidItem", pskItem(r, "Lobby", "lobby-pass-1")), 0) << console();
    MssidItem stored = itemAt(r, 1);
    EXPECT_STREQ(stored.ssid, "Lobby");
    EXPECT_EQ(stored.key, 2);
    EXPECT_EQ(stored.apIdx, 1);
    EXPECT_TRUE(waitFor([&] { return driver(r, 1, "SSID") == "Lobby"; })) << board::run({"wifidrv", "show", lobby}).out;
    EXPECT_TRUE(waitFor([&] { return inBridge(lobby); }));
    // The security follows the VAP creation.
    EXPECT_TRUE(waitFor([&] { return driver(r, 1, "AuthMode") == "WPA2PSK"; }))
        << board::run({"wifidrv", "show", lobby}).out;
    EXPECT_TRUE(waitFor([&] { return driver(r, 1, "WPAPSK") == "lobby-pass-1"; }));

    // Refused: the same SSID text, VLAN 4095, TKIP on an n-only radio is the
    // radio's business (not set here). Nothing changes.
    const auto before = items(r);
    EXPECT_EQ(change("AddMssidItem", pskItem(r, "Lobby", "other-pass")), 1001);
    MssidItem badVlan = pskItem(r, "Vlan", "vlan-pass-1");
    badVlan.vlan = 4095;
    EXPECT_EQ(change("AddMssidItem", badVlan), 31001);
    MssidItem newline = pskItem(r, "Two\nLines", "line-pass-1");
    EXPECT_EQ(change("AddMssidItem", newline), MSSID_ERR_TEXT);
    const auto after = items(r);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(std::memcmp(&after[i], &before[i], sizeof after[i]), 0);

    // Edit by key: a new SSID text reaches the driver and the dat file.
    stored = itemAt(r, 1);
    std::strcpy(stored.ssid, "Lobby 2");
    EXPECT_EQ(change("EditMssidItemByKey", stored), 0);
    EXPECT_TRUE(waitFor([&] { return driver(r, 1, "SSID") == "Lobby 2"; }));
    EXPECT_TRUE(waitFor([&] { return datValue(r, "SSID2") == "Lobby 2"; })) << datValue(r, "SSID2");
    EXPECT_TRUE(inBridge(lobby));

    // A third SSID, then deleted by key: its VAP leaves the bridge.
    ASSERT_EQ(change("AddMssidItem", pskItem(r, "Temp", "temp-pass-1")), 0);
    const std::string temp = vapName(r, 2);
    EXPECT_TRUE(waitFor([&] { return inBridge(temp); }));
    MssidRequest del = request(r, 1);
    del.keys[0] = 3;
    EXPECT_EQ(opcall("DelMssidItemByKey", hexOf(del)).status, 0);
    EXPECT_TRUE(waitFor([&] { return !inBridge(temp); })) << board::run({"ip", "-o", "link"}).out;
    EXPECT_TRUE(waitFor([&] { return driver(r, 2, "SSID").empty(); }));
    EXPECT_EQ(table(r).count, 2);
    EXPECT_EQ(table(r).keyMark, 3);

    // After a reboot: the stored table, and the VAPs with their SSIDs again.
    const auto kept = items(r);
    const size_t mark = console().size();
    ASSERT_EQ(std::system("board-reboot"), 0);
    awaitBoot(2, mark);
    const auto back = items(r);
    ASSERT_EQ(back.size(), kept.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(std::memcmp(&back[i], &kept[i], sizeof back[i]), 0) << i;
    EXPECT_EQ(table(r).keyMark, 3);
    EXPECT_TRUE(waitFor([&] { return driver(r, 1, "SSID") == "Lobby 2"; }))
        << board::run({"wifidrv", "show", lobby}).out;
    EXPECT_TRUE(waitFor([&] { return inBridge(lobby); }));
    EXPECT_TRUE(waitFor([&] { return driver(r, 1, "WPAPSK") == "lobby-pass-1"; }));
    EXPECT_FALSE(inBridge(temp));
}

TEST(MssidFit, ControllerDefaults) {
    const std::string out = awaitBoot(1, 0);
    const int radios = radioNum();
    for (int r = 0; r < radios; ++r) {
        SCOPED_TRACE(r);
        const auto v = items(r);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_STREQ(v[0].ssid, r == 0 ? "Office_2.4GHz" : "Office_5GHz");
        EXPECT_EQ(v[0].sec.secMode, SEC_MODE_WPA_PSK);
        EXPECT_STREQ(v[0].sec.pskPwd, "40962718");
        EXPECT_STREQ(v[1].ssid, r == 0 ? "Guest_2.4GHz" : "Guest_5GHz");
        EXPECT_EQ(v[1].isGuestNet, 1);
        EXPECT_EQ(table(r).keyMark, 2);
        EXPECT_TRUE(waitFor([&] { return driver(r, 0, "SSID") == v[0].ssid; }))
            << board::run({"wifidrv", "show", vapName(r, 0)}).out << console();
        EXPECT_TRUE(waitFor([&] { return driver(r, 1, "SSID") == v[1].ssid; }));
        EXPECT_TRUE(waitFor([&] { return driver(r, 0, "WPAPSK") == "40962718"; }));
    }
    // The controller names key and VAP index.
    MssidItem it = pskItem(0, "Controller", "ctrl-pass-1");
    it.key = 40;
    it.apIdx = 3;
    ASSERT_EQ(change("AddMssidItem", it), 0);
    const MssidItem stored = itemAt(0, 2);
    EXPECT_EQ(stored.key, 40);
    EXPECT_EQ(stored.apIdx, 3);
    EXPECT_TRUE(waitFor([&] { return driver(0, 3, "SSID") == "Controller"; }));
}

}  // namespace
