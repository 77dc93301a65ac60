// Stations, site survey and neighbour lists on the simulated board: hubcfgd
// is the firmware (neighbour rounds every 300 ms), this test the board's
// session. Stations and access points around the board are made with
// wifidrv; the operations are called through opcall and their effect is
// checked in the driver's state.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board_ops.h"
#include "mssid.h"
#include "radio.h"
#include "sta.h"

namespace {

using namespace boardops;
using testutil::contains;

bool dual() { return testutil::env("BOARD_PRODUCT") == "ap-dual"; }
std::string vap(int radio, int apIdx) { return (radio == 0 ? "ra" : "rai") + std::to_string(apIdx); }

bool exists(const std::string &path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

void awaitBoot(int n) {
    ASSERT_TRUE(waitFor([&] { return boots() >= n; }, 60000)) << testutil::boardLog();
    ASSERT_TRUE(waitFor([] { return wire::accepting(); }, 90000)) << console();
}

MssidItem firstItem(int radio) {
    MssidRequest r{};
    r.radioIdx = radio;
    return record<MssidItem>(opcallWith("GetMssidItemByIndex", r));
}

StaTable staTable(int radio, int apIdx) {
    const StaTableRequest req{radio, apIdx};
    const Call c = opcallWith("GetStaTable", req);
    EXPECT_EQ(c.status, 0) << c.text;
    return record<StaTable>(c);
}

int run(const std::vector<std::string> &argv) {
    const auto r = board::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status;
}

TEST(DaemonSta, StationsSurveyAndNeighbours) {
    awaitBoot(1);
    if (!exists("/sys/class/net/br0")) {
        // The VAPs join the LAN bridge at start: give the daemon one.
        ASSERT_EQ(board::sh("ip link add br0 type bridge && ip link set br0 up").status, 0);
        const int n = boots();
        ASSERT_EQ(std::system("board-reboot"), 0);
        awaitBoot(n + 1);
    }
    const MssidItem a = firstItem(0);
    const std::string va = vap(0, a.apIdx);
    ASSERT_NE(a.ssid[0], '\0');
    ASSERT_TRUE(waitFor([&] { return driverValue(va, "SSID") == a.ssid; }, 15000)) << show(va);

    // ---- stations: associated through the driver, listed with their SSID,
    // kicked off through the operation.
    run({"wifidrv", "station", "add", va, "02:11:22:33:44:55", "rssi", "-60"});
    run({"wifidrv", "station", "add", va, "02:11:22:33:44:66", "rssi", "-40"});
    for (int apIdx : {-1, static_cast<int>(a.apIdx)}) {
        SCOPED_TRACE(apIdx);
        const StaTable t = staTable(0, apIdx);
        ASSERT_EQ(t.count, 2);
        EXPECT_STREQ(t.sta[0].mac, "02-11-22-33-44-55");
        EXPECT_STREQ(t.sta[0].ssid, a.ssid);
        EXPECT_EQ(t.sta[0].apIdx, a.apIdx);
        EXPECT_EQ(t.sta[0].radio, 0);
        EXPECT_EQ(t.sta[0].signal, -60);
        EXPECT_STREQ(t.sta[0].signalText, "35");
        EXPECT_EQ(t.sta[0].vlan, a.vlan);
        EXPECT_EQ(t.sta[0].valueA, 54u);
        EXPECT_STREQ(t.sta[1].mac, "02-11-22-33-44-66");
        EXPECT_EQ(t.sta[1].signal, -40);
    }
    if (dual()) {
        EXPECT_EQ(staTable(1, -1).count, 0);  // a VAP without stations
    }
    StaKickRequest kick{};
    kick.radio = 0;
    kick.count = 1;
    std::snprintf(kick.mac[0], STA_MAC_TEXT, "02-11-22-33-44-55");
    const Call k = opcallWith("KickSta", kick);
    EXPECT_EQ(k.status, 0) << k.text;
    EXPECT_EQ(board::run({"wifidrv", "stations", va}).out, "02:11:22:33:44:66 rssi=-40\n");
    const StaTable after = staTable(0, -1);
    ASSERT_EQ(after.count, 1);
    EXPECT_STREQ(after.sta[0].mac, "02-11-22-33-44-66");

    // ---- neighbours: every VAP gets the access points with its SSID, the
    // 5 GHz one too although the 2.4 GHz radio reports it, strongest first.
    run({"wifidrv", "air", "add", "--bssid", "02:aa:00:00:00:01", "--ssid", a.ssid, "--channel", "6", "--signal", "-50"});
    run({"wifidrv", "air", "add", "--bssid", "02:aa:00:00:00:02", "--ssid", a.ssid, "--channel", "149", "--signal",
         "-40", "--security", "WPA2PSK/AES"});
    run({"wifidrv", "air", "add", "--bssid", "02:aa:00:00:00:03", "--ssid", "Elsewhere", "--channel", "1"});
    EXPECT_TRUE(waitFor([&] { return driverValue(va, "Neighbors") == "02:AA:00:00:00:02,02:AA:00:00:00:01"; }, 10000))
        << show(va);
    if (dual()) {
        const MssidItem b = firstItem(1);
        const std::string vb = vap(1, b.apIdx);
        run({"wifidrv", "air", "add", "--bssid", "02:aa:00:00:00:04", "--ssid", b.ssid, "--channel", "36"});
        EXPECT_TRUE(waitFor([&] { return driverValue(vb, "Neighbors") == "02:AA:00:00:00:04"; }, 10000)) << show(vb);
        EXPECT_EQ(driverValue(va, "Neighbors"), "02:AA:00:00:00:02,02:AA:00:00:00:01");
    }
    // The neighbour module's two operations do nothing and succeed.
    for (const char *op : {"0x001F0001", "0x001F0002"}) {
        const Call c = opcall(op, "00");
        EXPECT_EQ(c.status, 0) << c.text;
        EXPECT_EQ(c.result, 0) << c.text;
        EXPECT_TRUE(c.out.empty()) << c.text;
    }
    // Printed on the console while the marker file exists.
    ASSERT_EQ(board::sh("touch /tmp/showApNeighbor").status, 0);
    const std::string line = "\tSSID=" + std::string(a.ssid) + "\n";
    EXPECT_TRUE(waitFor([&] { return contains(console(), line); }, 10000)) << console();
    EXPECT_TRUE(contains(console(), "ssid=" + std::string(a.ssid) + "\tBssid=02:AA:00:00:00:02\tChannel=149\tRssi=-40\n"));
    std::remove("/tmp/showApNeighbor");

    // ---- site survey: only with the radio's WDS client on.
    const int32_t radio = 0;
    Call s = opcallWith("GetSearch", radio);
    const Call wds = opcallWith("GetWdsCfg", radio);
    if (wds.status != 0 || wds.out.size() != 440) {
        EXPECT_NE(s.result, 0) << s.text;
        EXPECT_TRUE(contains(console(), ": client VAP isn't available.\r\n"));
        std::printf("no WDS client in this build: survey checked refused only\n");
        return;
    }
    Bytes rec = wds.out;
    const int32_t on = 1;
    std::memcpy(rec.data() + 4, &on, 4);
    std::memset(rec.data() + 8, 0, 33);
    std::memcpy(rec.data() + 8, "Elsewhere", 9);
    const Call set = opcall("SetWdsCfg", hex(rec.data(), rec.size()));
    ASSERT_EQ(set.status, 0) << set.text;
    // The client's start ends with a survey of its own.
    ASSERT_TRUE(waitFor([] { return contains(testutil::slurp("/run/calls/iwpriv"), "apcli0 set SiteSurvey=\n"); }, 15000));
    // Each survey answers with the last one taken and starts the next: an
    // access point that appears in between shows one survey later.
    s = opcallWith("GetSearch", radio);
    ASSERT_EQ(s.status, 0) << s.text;
    run({"wifidrv", "air", "add", "--bssid", "02:aa:00:00:00:05", "--ssid", "Late", "--channel", "11", "--security",
         "WPA1PSKWPA2PSK/TKIPAES"});
    s = opcallWith("GetSearch", radio);
    SurveyResult r = record<SurveyResult>(s);
    ASSERT_EQ(r.count, 2) << s.text;  // the 2.4 GHz ones
    EXPECT_STREQ(r.entry[0].ssid, a.ssid);
    EXPECT_EQ(r.entry[0].number, 1);
    EXPECT_EQ(r.entry[0].channel, 6);
    EXPECT_EQ(r.entry[0].signal, -50);
    EXPECT_EQ(r.entry[0].bssid[5], 1);
    EXPECT_STREQ(r.entry[1].ssid, "Elsewhere");
    EXPECT_EQ(r.entry[1].security, SURVEY_SEC_OPEN);
    RadioCfg cfg = record<RadioCfg>(opcallWith("GetRadioCfg", radio));
    EXPECT_EQ(r.region, cfg.region);
    EXPECT_EQ(r.mode, cfg.mode);
    EXPECT_EQ(r.chwidth, cfg.chwidth);
    r = record<SurveyResult>(opcallWith("GetSearch", radio));
    ASSERT_EQ(r.count, 3);
    EXPECT_STREQ(r.entry[2].ssid, "Late");
    EXPECT_EQ(r.entry[2].security, SURVEY_SEC_WPA1WPA2);
    EXPECT_EQ(r.entry[2].psk, 1);
}

}  // namespace
