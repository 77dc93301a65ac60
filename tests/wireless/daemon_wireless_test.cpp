// hubcfgd's wireless start-up and radio operations on the simulated board:
// hubcfgd is the board's firmware (started again after every reboot) and this
// test is the board's session. Radio changes go through opcall; the stored
// record, the dat file and the simulated driver's state are checked, also
// after a reboot, and refused input changes none of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "opcall_cli.h"
#include "proc_util.h"
#include "radio.h"
#include "region.h"
#include "test_util.h"
#include "wire_client.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testutil::contains;
using testutil::slurp;

std::string console() { return slurp(testutil::boardStatePath("console.log")); }
int boots() { return testutil::countOf(testutil::boardLog(), "firmware started"); }

bool waitFor(const std::function<bool()> &cond, int ms) {
    return testutil::waitFor(cond, ms, std::chrono::milliseconds(100));
}

std::string hex(const void *p, size_t n) { return opcli::hex(p, n); }

struct Call {
    int status;
    int result = -100;  // the op's result code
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

RadioCfg getRadio(int32_t radio) { return record<RadioCfg>(opcall("GetRadioCfg", hex(&radio, 4))); }

int32_t setRadio(const RadioCfg &c) {
    const Call r = opcall("SetRadioCfg", hex(&c, sizeof c));
    EXPECT_EQ(r.status, 0) << r.text;
    return record<int32_t>(r);
}

std::string vap(int radio) { return radio == 0 ? "ra0" : "rai0"; }
std::string datPath(int radio) { return radio == 0 ? "/tmp/wireless/mt0/mt0.dat" : "/tmp/wireless/mt1/mt1.dat"; }

// KEY=VALUE of a text, "<none>" when absent.
std::string valueOf(const std::string &text, const std::string &key) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        if (text.compare(pos, key.size() + 1, key + "=") == 0) return text.substr(pos + key.size() + 1, end - pos - key.size() - 1);
        pos = end + 1;
    }
    return "<none>";
}
std::string datValue(int radio, const std::string &key) { return valueOf(slurp(datPath(radio)), key); }
std::string driverValue(int radio, const std::string &key) {
    return valueOf(board::run({"wifidrv", "show", vap(radio)}).out, key);
}

// Radio 1's record names itself only on a two-radio product.
int radioNum() {
    const int32_t one = 1;
    const Call c = opcall("GetRadioCfg", hex(&one, 4));
    return c.out.size() == sizeof(RadioCfg) && c.out[0] == 1 ? 2 : 1;
}

// A channel of the radio's region other than the current one: index and number.
std::pair<int, int> otherChannel(int radio, const RadioCfg &c) {
    const RegionOpIn mode{radio, c.region};
    EXPECT_EQ(opcall("GetMode", hex(&mode, 8)).result, 0);
    const RegionOpIn width{radio, 0};
    const ChannelList l = record<ChannelList>(opcall("GetChannel", hex(&width, 8)));
    for (int i = l.count; i >= 1; --i)
        if (l.entries[i].allowed != 0 && l.entries[i].chanIndex != c.channel)
            return {l.entries[i].chanIndex, std::atoi(l.entries[i].name)};
    return {0, 0};
}

class DaemonWireless : public ::testing::Test {
protected:
    std::string awaitBoot(int n, size_t from) {
        EXPECT_TRUE(waitFor([&] { return boots() >= n; }, 60000)) << testutil::boardLog();
        EXPECT_TRUE(waitFor([] { return wire::accepting(); }, 90000)) << console().substr(from);
        return console().substr(from);
    }
};

TEST_F(DaemonWireless, StartUpChangeRebootAndRefusals) {
    std::string out = awaitBoot(1, 0);
    EXPECT_TRUE(contains(out, "wlan starts here")) << out;
    EXPECT_FALSE(contains(out, "DUT hadn't calibrated")) << out;
    EXPECT_TRUE(contains(out, "--------------- HTTPD -------------")) << out;  // services started
    const int radios = radioNum();
    ASSERT_GE(radios, 1);
    for (int r = 0; r < radios; ++r) {
        EXPECT_NE(datValue(r, "MacAddress"), "<none>") << r;
        EXPECT_EQ(datValue(r, "BandSteering"), "0") << r;
    }
    EXPECT_TRUE(contains(testutil::boardLog(), "bndstrg -d 1"));

    // One change per radio: channel, beacon and power.
    std::vector<RadioCfg> changed;
    std::vector<int> channels;
    for (int r = 0; r < radios; ++r) {
        RadioCfg c = getRadio(r);
        ASSERT_EQ(c.radioID, r);
        const std::pair<int, int> pick = otherChannel(r, c);
        const int index = pick.first;
        const int channel = pick.second;
        ASSERT_GT(index, 0) << "radio " << r << " has no channel to move to";
        c.channel = index;
        c.beacon = 200 + r;
        c.power = 7;
        EXPECT_EQ(setRadio(c), 0) << console();
        EXPECT_TRUE(waitFor([&] { return datValue(r, "Channel") == std::to_string(channel); }, 15000))
            << slurp(datPath(r));
        EXPECT_TRUE(waitFor([&] { return driverValue(r, "Channel") == std::to_string(channel); }, 15000))
            << board::run({"wifidrv", "show", vap(r)}).out;
        // The commands run one after the other in the command worker.
        EXPECT_TRUE(waitFor([&] { return datValue(r, "BeaconPeriod") == std::to_string(200 + r); }, 15000))
            << slurp(datPath(r));
        EXPECT_TRUE(waitFor([&] { return driverValue(r, "TxPower") == "70"; }, 15000));
        EXPECT_EQ(datValue(r, "TxPower"), "70");
        const RadioCfg stored = getRadio(r);
        EXPECT_EQ(std::memcmp(&stored, &c, sizeof c), 0);
        changed.push_back(c);
        channels.push_back(channel);
    }
    const int32_t chRadio = 0;
    EXPECT_EQ(record<int32_t>(opcall("getCurrentChannel", hex(&chRadio, 4))), std::stoi(driverValue(0, "Channel")));

    // Refused input changes neither the stored record, nor the dat file, nor the driver.
    const std::string dat0 = slurp(datPath(0));
    const std::string drv0 = board::run({"wifidrv", "show", "ra0"}).out;
    auto edited = [&](std::function<void(RadioCfg &)> f) {
        RadioCfg c = changed[0];
        f(c);
        return c;
    };
    struct Case {
        const char *what;
        RadioCfg rec;
        int32_t want;
    } cases[] = {
        {"radio past RADIO_NUM", edited([&](RadioCfg &c) { c.radioID = radios; }), -1},
        {"beacon 10", edited([](RadioCfg &c) { c.beacon = 10; }), -1},
        {"width 9", edited([](RadioCfg &c) { c.chwidth = 9; }), -1},
        {"channel index 200", edited([](RadioCfg &c) { c.channel = 200; }), -1},
        {"mode of the other band", edited([](RadioCfg &c) { c.mode = c.freqtype == 0 ? 7 : 4; }), -1},
        {"dtim 0", edited([](RadioCfg &c) { c.dtim = 0; }), -1},
    };
    for (const auto &c : cases) EXPECT_EQ(setRadio(c.rec), c.want) << c.what;
    const Call shortRec = opcall("SetRadioCfg", std::string(2 * 84, '0'));
    EXPECT_NE(shortRec.result, 0) << shortRec.text;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const RadioCfg stored0 = getRadio(0);
    EXPECT_EQ(std::memcmp(&stored0, &changed[0], sizeof stored0), 0);
    EXPECT_EQ(slurp(datPath(0)), dat0);
    EXPECT_EQ(board::run({"wifidrv", "show", "ra0"}).out, drv0);

    // Region operations.
    EXPECT_EQ(record<uint16_t>(opcall("GetRegionCode")), changed[0].region);

    // After a reboot: the stored records, the dat file lines and the driver again.
    const size_t mark = console().size();
    ASSERT_EQ(std::system("board-reboot"), 0);
    out = awaitBoot(2, mark);
    EXPECT_TRUE(contains(out, "wlan starts here")) << out;
    for (int r = 0; r < radios; ++r) {
        const RadioCfg stored = getRadio(r);
        EXPECT_EQ(std::memcmp(&stored, &changed[r], sizeof stored), 0) << r;
        EXPECT_TRUE(waitFor([&] { return driverValue(r, "BeaconPeriod") == std::to_string(200 + r); }, 15000))
            << board::run({"wifidrv", "show", vap(r)}).out;
        EXPECT_EQ(datValue(r, "BeaconPeriod"), std::to_string(200 + r));
        EXPECT_EQ(driverValue(r, "TxPower"), "70");
        EXPECT_EQ(datValue(r, "Channel"), std::to_string(channels[r])) << r;
        EXPECT_EQ(driverValue(r, "Channel"), std::to_string(channels[r])) << r;
    }
}

}  // namespace
