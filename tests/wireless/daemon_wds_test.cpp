// The WDS client on the simulated board: hubcfgd is the firmware, this test
// the board's session. A neighbouring access point is placed in the air
// around the board; the client is switched on through opcall and links up to
// it, the radio's other SSIDs go down meanwhile, the client interface joins
// br0, the device status reports the link; all of it again after a reboot,
// and the SSIDs back once the client is off. Hostile upstream SSIDs and keys
// arrive byte for byte in the driver and the dat file, or are refused whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board_ops.h"
#include "hostile_texts.h"
#include "mssid.h"
#include "wds.h"

namespace {

using namespace boardops;
using testutil::contains;
using testutil::slurp;

const std::string kUpstreamBssid = "00:11:22:33:44:55";
const std::string kUpstreamSsid = "Upstream Net";
const std::string kUpstreamKey = "up'stream key";

bool isUp(const std::string &name) {
    const std::string flags = slurp("/sys/class/net/" + name + "/flags");
    return !flags.empty() && (std::stoul(flags, nullptr, 16) & 1u) != 0;
}

bool inBridge(const std::string &name) {
    return contains(board::run({"ip", "-o", "link", "show", name}).out, " master br0 ");
}

WdsCfg getCfg(int32_t radio) { return record<WdsCfg>(opcallWith("GetWdsCfg", radio)); }

int32_t setCfg(const WdsCfg &c) {
    const Call call = opcallWith("SetWdsCfg", c);
    EXPECT_EQ(call.status, 0) << call.text;
    return record<int32_t>(call);
}

// The device status's WDS state of a radio (0 off, 1 connected, 2 not connected).
uint32_t wdsState(int radio) {
    const Call c = opcall("GetStatusInfo");
    uint32_t v = 99;
    if (c.out.size() >= 76) std::memcpy(&v, c.out.data() + 60 + 4 * radio, sizeof v);
    return v;
}

MssidItem ssidItem(const char *ssid) {
    MssidItem it{};
    it.radioIdx = 0;
    it.enable = 1;
    std::snprintf(it.ssid, sizeof it.ssid, "%s", ssid);
    it.vlan = 1;
    it.ssidBc = 1;
    it.limitType = 1;
    it.sec.wepKeySlt = 1;
    return it;
}

// The client of radio 0 to the upstream, WPA2 with the pre-shared key.
WdsCfg upstream(int radio = 0) {
    WdsCfg c = getCfg(radio);
    c.enable = 1;
    std::snprintf(c.ssid, sizeof c.ssid, "%s", kUpstreamSsid.c_str());
    std::snprintf(c.bssid, sizeof c.bssid, "%s", kUpstreamBssid.c_str());
    c.sec.secMode = SEC_MODE_WPA_PSK;
    c.sec.pskEnc = SEC_ENC_AES;
    std::snprintf(c.sec.pskPwd, sizeof c.sec.pskPwd, "%s", kUpstreamKey.c_str());
    return c;
}

// The upstream access point in the air around the board, on channel 6.
int addUpstream() {
    return board::run({"wifidrv", "air", "add", "--bssid", kUpstreamBssid, "--ssid", kUpstreamSsid, "--channel", "6",
                       "--security", "WPA2PSK/AES", "--key", kUpstreamKey})
        .status;
}

bool linked(const std::string &client) { return driverValue(client, "ApCliStatus") == "1"; }

// While the client of radio 0 is on: ra0 and apcli0 up in br0, ra1 and ra2 down.
void expectOnlyFirstSsidAndClient() {
    EXPECT_TRUE(waitFor([] { return !isUp("ra1") && !isUp("ra2") && !inBridge("ra1") && !inBridge("ra2"); }, 15000))
        << board::run({"ip", "-o", "link"}).out;
    EXPECT_TRUE(waitFor([] { return isUp("apcli0") && inBridge("apcli0"); }, 15000));
    EXPECT_TRUE(isUp("ra0"));
    EXPECT_TRUE(inBridge("ra0"));
    EXPECT_EQ(driverValue("ra1", "SSID"), "");
    EXPECT_EQ(driverValue("ra2", "SSID"), "");
}

void expectAllSsidsBack() {
    for (const char *v : {"ra0", "ra1", "ra2"}) {
        SCOPED_TRACE(v);
        EXPECT_TRUE(waitFor([&] { return isUp(v) && inBridge(v) && !driverValue(v, "SSID").empty(); }, 15000)) << show(v);
    }
    EXPECT_TRUE(waitFor([] { return !isUp("apcli0") && !inBridge("apcli0"); }, 15000));
}

TEST(DaemonWds, ClientLinksUpKeepsOnlyTheFirstSsidAndSurvivesReboot) {
    ensureBridge();
    // Defaults: off, upstream named after the company, any BSSID.
    for (int r = 0; r < 2; ++r) {
        const WdsCfg c = getCfg(r);
        EXPECT_EQ(c.radioID, r);
        EXPECT_EQ(c.enable, 0);
        EXPECT_STREQ(c.ssid, "ORVANIX");
        EXPECT_STREQ(c.bssid, "00-00-00-00-00-01");
        EXPECT_EQ(c.channel, r == 0 ? 1u : 36u);
        EXPECT_EQ(wdsState(r), 0u);
    }
    // The BSSID of the first SSID's VAP.
    const Call mac = opcallWith("GetFirstVapMac", int32_t{0});
    ASSERT_EQ(mac.out.size(), 18u) << mac.text;
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac.out[0], mac.out[1], mac.out[2], mac.out[3],
                  mac.out[4], mac.out[5]);
    EXPECT_EQ(text, driverValue("ra0", "BSSID"));

    // Three SSIDs on radio 0.
    for (const char *s : {"Second", "Third"}) {
        const Call c = opcallWith("AddMssidItem", ssidItem(s));
        ASSERT_EQ(record<int32_t>(c), 0) << c.text;
    }
    EXPECT_TRUE(waitFor([] { return isUp("ra1") && isUp("ra2"); }, 15000));

    // The upstream in the air; the client comes on and links up.
    ASSERT_EQ(addUpstream(), 0);
    ASSERT_EQ(setCfg(upstream()), 0) << console();
    EXPECT_TRUE(waitFor([] { return linked("apcli0"); }, 15000)) << show("apcli0");
    EXPECT_EQ(driverValue("apcli0", "ApCliSsid"), kUpstreamSsid);
    EXPECT_EQ(driverValue("apcli0", "ApCliWPAPSK"), kUpstreamKey);
    EXPECT_EQ(datValue(0, "ApCliSsid"), kUpstreamSsid);
    EXPECT_EQ(datValue(0, "ApCliWPAPSK"), kUpstreamKey);
    EXPECT_EQ(datValue(0, "ApCliEnable"), "1");
    EXPECT_EQ(datValue(0, "ApCliAuthMode"), "WPAPSKWPA2PSK");
    EXPECT_EQ(datValue(0, "ApCliEncrypType"), "AES");
    expectOnlyFirstSsidAndClient();
    EXPECT_EQ(getCfg(0).enable, 1);
    EXPECT_EQ(wdsState(0), 1u);
    EXPECT_EQ(wdsState(1), 0u);

    // The other radio's client cannot come on meanwhile.
    EXPECT_EQ(setCfg(upstream(1)), -1);
    EXPECT_EQ(getCfg(1).enable, 0);
    EXPECT_EQ(driverValue("apclii0", "ApCliEnable"), "0");

    // A wrong key: on, but not connected; a BSSID with dashes reaches the
    // driver with colons.
    WdsCfg wrong = upstream();
    std::strcpy(wrong.sec.pskPwd, "not the key");
    ASSERT_EQ(setCfg(wrong), 0);
    EXPECT_TRUE(waitFor([] { return !linked("apcli0"); }, 15000));
    EXPECT_EQ(wdsState(0), 2u);
    WdsCfg dashes = upstream();
    std::strcpy(dashes.bssid, "00-11-22-33-44-55");
    ASSERT_EQ(setCfg(dashes), 0);
    EXPECT_TRUE(waitFor([] { return linked("apcli0"); }, 15000)) << show("apcli0");
    EXPECT_EQ(driverValue("apcli0", "ApCliBssid"), kUpstreamBssid);
    EXPECT_EQ(datValue(0, "ApCliBssid"), kUpstreamBssid);
    EXPECT_STREQ(getCfg(0).bssid, "00-11-22-33-44-55");
    // Malformed BSSIDs are refused, nothing changes.
    for (const char *bad : {"00:11-22:33-44:55", "00-11-22-33-44", "01-00-5E-00-00-01", "00-11-22-33-44-5G"}) {
        SCOPED_TRACE(bad);
        WdsCfg b = dashes;
        std::strcpy(b.bssid, bad);
        EXPECT_EQ(setCfg(b), -1);
        EXPECT_STREQ(getCfg(0).bssid, "00-11-22-33-44-55");
    }
    // The upstream leaves the air: the link goes down.
    ASSERT_EQ(board::run({"wifidrv", "air", "del", "--bssid", kUpstreamBssid}).status, 0);
    EXPECT_TRUE(waitFor([] { return !linked("apcli0"); }, 15000));
    ASSERT_EQ(addUpstream(), 0);
    EXPECT_TRUE(waitFor([] { return linked("apcli0"); }, 15000));

    // After a reboot the client comes on again at start-up and links up to
    // the upstream, which stayed in the air (the neighbour did not reboot);
    // a station associated with the board is gone.
    ASSERT_EQ(board::run({"wifidrv", "station", "add", "ra0", "02:cc:00:00:00:01"}).status, 0);
    ASSERT_EQ(board::run({"wifidrv", "stations", "ra0"}).out, "02:CC:00:00:00:01 rssi=-50\n");
    reboot();
    EXPECT_EQ(board::run({"wifidrv", "stations", "ra0"}).out, "");
    EXPECT_EQ(getCfg(0).enable, 1);
    EXPECT_TRUE(waitFor(
        [] { return driverValue("apcli0", "ApCliEnable") == "1" && driverValue("apcli0", "ApCliSsid") == kUpstreamSsid; },
        30000))
        << show("apcli0");
    EXPECT_TRUE(contains(board::run({"wifidrv", "air", "list"}).out, kUpstreamBssid + " channel=6 "));
    EXPECT_TRUE(waitFor([] { return linked("apcli0"); }, 15000)) << show("apcli0");
    expectOnlyFirstSsidAndClient();
    EXPECT_EQ(wdsState(0), 1u);

    // Off: the client leaves the bridge, every SSID comes back, the driver's
    // client stops.
    WdsCfg off = getCfg(0);
    off.enable = 0;
    ASSERT_EQ(setCfg(off), 0);
    expectAllSsidsBack();
    EXPECT_TRUE(waitFor([] { return !linked("apcli0") && driverValue("apcli0", "ApCliEnable") == "0"; }, 15000));
    EXPECT_EQ(wdsState(0), 0u);

    // Now radio 1 may; off again afterwards.
    ASSERT_EQ(setCfg(upstream(1)), 0);
    EXPECT_TRUE(waitFor([] { return isUp("apclii0") && inBridge("apclii0"); }, 15000));
    EXPECT_EQ(wdsState(1), 2u) << "the upstream is on a 2.4 GHz channel";
    off = getCfg(1);
    off.enable = 0;
    ASSERT_EQ(setCfg(off), 0);
    EXPECT_TRUE(waitFor([] { return !isUp("apclii0"); }, 15000));
}

// A text shaped for what the driver takes in the field, so that only the
// daemon's handling can spoil it.
std::string forSsid(std::string t) { return t.substr(0, 32); }
std::string forPsk(std::string t) {
    if (t.size() == 64 && t.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) return t;
    t = t.substr(0, 63);
    while (t.size() < 8) t += '#';
    return t;
}

TEST(DaemonWds, HostileUpstreamTextsArriveByteForByteOrAreRefusedWhole) {
    ensureBridge();
    std::remove(hostile::kCanary);
    WdsCfg cur = upstream();
    ASSERT_EQ(setCfg(cur), 0);
    for (const auto &h : hostile::texts()) {
        SCOPED_TRACE(h.name);
        const std::string text = hostile::cPart(h.value);
        const std::string ssid = forSsid(text), key = forPsk(text);
        WdsCfg c = cur;
        std::memset(c.ssid, 0, sizeof c.ssid);
        std::memcpy(c.ssid, ssid.data(), ssid.size());
        std::memset(c.sec.pskPwd, 0, sizeof c.sec.pskPwd);
        std::memcpy(c.sec.pskPwd, key.data(), key.size());
        const int32_t rc = setCfg(c);
        if ((ssid + key).find_first_of("\r\n") != std::string::npos) {
            EXPECT_EQ(rc, -1);
            const WdsCfg stored = getCfg(0);
            EXPECT_EQ(std::memcmp(&stored, &cur, sizeof stored), 0) << "nothing stored";
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_TRUE(waitFor(
            [&] {
                return driverValue("apcli0", "ApCliSsid") == ssid && driverValue("apcli0", "ApCliWPAPSK") == key &&
                       datValue(0, "ApCliSsid") == ssid && datValue(0, "ApCliWPAPSK") == key;
            },
            15000))
            << "driver: " << driverValue("apcli0", "ApCliSsid") << "\ndat: " << datValue(0, "ApCliSsid");
        cur = getCfg(0);
        EXPECT_EQ(std::string(cur.ssid), ssid);
        EXPECT_EQ(std::string(cur.sec.pskPwd), key);
    }
    EXPECT_FALSE(exists(hostile::kCanary)) << "a text ran as a command";
    WdsCfg off = getCfg(0);
    off.enable = 0;
    ASSERT_EQ(setCfg(off), 0);
}

}  // namespace
