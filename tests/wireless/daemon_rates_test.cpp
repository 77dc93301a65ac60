// Rate sets, band steering and the fit AP management settings on the
// simulated board: hubcfgd is the firmware, this test the board's session.
// Each setting goes through opcall; its effect is checked in the driver's
// state (wifidrv show), the dat file and the stored configuration, also
// after a reboot.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "apmgmt.h"
#include "bandsteer.h"
#include "board_ops.h"
#include "rateset.h"

namespace {

using namespace boardops;
using testutil::slurp;

bool dual() { return testutil::env("BOARD_PRODUCT") == "ap-dual"; }
int radios() { return dual() ? 2 : 1; }
std::string radioIf(int radio) { return radio == 0 ? "ra0" : "rai0"; }

// The driver's value of a radio key settles to want (commands run in the
// daemon's command worker).
bool driverSays(int radio, const std::string &key, const std::string &want) {
    return waitFor([&] { return driverValue(radioIf(radio), key) == want; }, 15000);
}

// The iwpriv calls of the current boot (the calls file starts empty at boot).
std::vector<std::string> calls() {
    const std::string all = slurp("/run/calls/iwpriv");
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        out.push_back(all.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}
int firstCall(const std::vector<std::string> &v, const std::string &line) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == line) return static_cast<int>(i);
    return -1;
}
size_t callsWith(const std::string &part) {
    size_t n = 0;
    for (const std::string &c : calls())
        if (c.find(part) != std::string::npos) ++n;
    return n;
}

template <typename T>
bool same(const T &a, const T &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

RateSetPhy phy(std::initializer_list<uint8_t> basic, std::initializer_list<uint8_t> supported) {
    RateSetPhy p{};
    p.nfixedrates = static_cast<uint8_t>(basic.size());
    p.nextendrates = static_cast<uint8_t>(supported.size());
    int i = 0;
    for (uint8_t r : basic) p.rates[i++] = r;
    i = RATESET_LIST_LEN - static_cast<int>(supported.size());
    for (uint8_t r : supported) p.rates[i++] = r;
    return p;
}

int32_t setRates(int32_t radio, const RateSetCfg &c) {
    unsigned char in[RATESET_IO_LEN] = {};
    std::memcpy(in, &radio, sizeof radio);
    std::memcpy(in + RATESET_IO_CFG_OFFSET, &c, sizeof c);
    const Call r = opcall("rateSet_setCfg", hex(in, sizeof in));
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.out.size(), static_cast<size_t>(RATESET_SET_OUT_LEN)) << r.text;
    int32_t result = -100;
    if (r.out.size() == RATESET_SET_OUT_LEN) std::memcpy(&result, r.out.data() + 4, sizeof result);
    return result;
}

RateSetCfg storedRates() {
    const Call r = opcall("rateSet_getCfg");
    EXPECT_EQ(r.out.size(), static_cast<size_t>(RATESET_IO_LEN)) << r.text;
    RateSetCfg c{};
    if (r.out.size() == RATESET_IO_LEN) std::memcpy(&c, r.out.data() + RATESET_IO_CFG_OFFSET, sizeof c);
    return c;
}

BandSteeringCfg storedSteering() { return record<BandSteeringCfg>(opcall("GetBandSteering")); }

// Band steering reaches a radio when its first VAP comes up: after the
// VAP's kvScanEnable=0 and before its kvScanEnable=1, never before.
void expectSteeringAtFirstVap(int radio, const BandSteeringCfg &s) {
    const std::string n = radioIf(radio);
    SCOPED_TRACE(n);
    EXPECT_TRUE(driverSays(radio, "BndStrgMaxFail", std::to_string(s.bandSteermaxFail))) << show(n);
    EXPECT_EQ(driverValue(n, "BndStrgEnable"), std::to_string(s.bandSteerEnable));
    EXPECT_EQ(driverValue(n, "BndStrgThreshold"), std::to_string(s.bandSteerthreshold));
    EXPECT_EQ(driverValue(n, "BndStrgDiffThreshold"), std::to_string(s.bandSteerdiffThreshold));
    EXPECT_EQ(driverValue(n, "BndStrgCheckTime"), "2000");
    const auto v = calls();
    const int scanOff = firstCall(v, n + " set kvScanEnable=0");
    const int steer = firstCall(v, n + " set BndStrgEnable=" + std::to_string(s.bandSteerEnable));
    const int scanOn = firstCall(v, n + " set kvScanEnable=1");
    EXPECT_GE(scanOff, 0);
    EXPECT_GT(steer, scanOff);
    EXPECT_GT(scanOn, steer);
}

}  // namespace

TEST(RatesFat, RateSetsBandSteeringAndTimeouts) {
    ensureBridge();
    // At start every radio's first VAP took the default band steering.
    const BandSteeringCfg defaults = {0, 20, 4, 10};
    EXPECT_TRUE(same(defaults, storedSteering()));
    for (int r = 0; r < radios(); ++r) expectSteeringAtFirstVap(r, defaults);

    // Band steering to every radio; the same record again sends nothing.
    const BandSteeringCfg steer = {1, 35, 6, 12};
    Call c = opcallWith("SetBandSteering", steer);
    ASSERT_EQ(c.status, 0) << c.text;
    EXPECT_EQ(record<int32_t>(c), 0);
    for (int r = 0; r < radios(); ++r) {
        EXPECT_TRUE(driverSays(r, "BndStrgMaxFail", "12")) << show(radioIf(r));
        EXPECT_EQ(driverValue(radioIf(r), "BndStrgEnable"), "1");
        EXPECT_EQ(driverValue(radioIf(r), "BndStrgThreshold"), "35");
        EXPECT_EQ(datValue(r, "BndStrgThreshold"), "<none>");
    }
    const size_t steerCalls = callsWith("BndStrg");
    EXPECT_EQ(record<int32_t>(opcallWith("SetBandSteering", steer)), 0);
    const BandSteeringCfg twoOn = {2, 35, 6, 12};
    EXPECT_EQ(record<int32_t>(opcallWith("SetBandSteering", twoOn)), -1);
    EXPECT_EQ(callsWith("BndStrg"), steerCalls);
    EXPECT_TRUE(same(steer, storedSteering()));

    // Rate sets: radio 0 runs b/g/n (mode 4): the g set's masks, the n set's
    // MCS count, the b set's multicast rate; the driver and the dat file.
    RateSetCfg rates{};
    rates.rate11g = phy({2, 4, 11, 22}, {});
    rates.rate11n = phy({0, 7}, {});
    rates.rate11b = phy({2, 11}, {});
    ASSERT_EQ(setRates(0, rates), 0) << console();
    EXPECT_TRUE(driverSays(0, "McastMcs", "2")) << show("ra0");  // the last command
    EXPECT_EQ(driverValue("ra0", "BasicRate"), "15");
    EXPECT_EQ(driverValue("ra0", "SupportedRate"), "256");
    EXPECT_EQ(driverValue("ra0", "HtBasicMcs"), "8");
    EXPECT_EQ(driverValue("ra0", "McastPhyMode"), "1");
    EXPECT_EQ(driverValue("ra0", "WirelessMode"), "9");
    EXPECT_TRUE(waitFor([] { return datValue(0, "WirelessMode") == "9" && datValue(0, "HtBasicMcs") == "8"; }, 15000));
    EXPECT_EQ(datValue(0, "BasicRate"), "15");
    EXPECT_EQ(datValue(0, "SupportedRate"), "256");
    EXPECT_EQ(datValue(0, "McastMcs"), "<none>");

    // The same record again: not even the mode is sent.
    const size_t modeCalls = callsWith("WirelessMode");
    EXPECT_EQ(setRates(0, rates), 0);
    // A record with a rate outside the table, one for a radio the product
    // lacks: refused whole.
    RateSetCfg bad = rates;
    bad.rate11g = phy({2, 3}, {});
    EXPECT_EQ(setRates(0, bad), -1);
    RateSetCfg other = rates;
    other.rate11g = phy({2}, {});
    EXPECT_EQ(setRates(radios(), other), -1);
    EXPECT_EQ(callsWith("WirelessMode"), modeCalls);
    EXPECT_TRUE(same(rates, storedRates()));
    EXPECT_EQ(driverValue("ra0", "BasicRate"), "15");

    if (dual()) {
        // The 5 GHz radio runs 802.11ac (mode 8): the VHT map 0 goes out as 0xFFEA.
        RateSetCfg ac = rates;
        ac.rate11a = phy({12, 24}, {108});
        ASSERT_EQ(setRates(1, ac), 0) << console();
        EXPECT_TRUE(driverSays(1, "McastMcs", "2")) << show("rai0");
        EXPECT_EQ(driverValue("rai0", "McastPhyMode"), "2");
        EXPECT_EQ(driverValue("rai0", "VhtBasicMcs"), "65514");
        EXPECT_EQ(driverValue("rai0", "BasicRate"), "80");
        EXPECT_EQ(driverValue("rai0", "SupportedRate"), "2048");
        EXPECT_EQ(driverValue("rai0", "HtBasicMcs"), "8");
        EXPECT_EQ(driverValue("rai0", "WirelessMode"), "14");
        EXPECT_TRUE(waitFor([] { return datValue(1, "VhtBasicMcs") == "65514"; }, 15000));
        rates = ac;
    }

    // Fit AP management settings: the timeouts to every radio, the flag to one.
    const FitMgmtTimeout t = {30, 0, 300};
    c = opcallWith("SetFitMgmtTimeout", t);
    EXPECT_EQ(c.status, 0) << c.text;
    for (int r = 0; r < radios(); ++r) {
        EXPECT_TRUE(driverSays(r, "StaIdleTimeout", "300")) << show(radioIf(r));
        EXPECT_EQ(driverValue(radioIf(r), "StationKeepAlive"), "30");
        EXPECT_EQ(driverValue(radioIf(r), "nullRetryLimit"), "2");
        EXPECT_TRUE(waitFor([&] { return datValue(r, "StaIdleTimeout") == "300"; }, 15000));
        EXPECT_EQ(datValue(r, "StationKeepAlive"), "30");
    }
    const FitFlagReq flag = {radios() - 1, 1};
    c = opcallWith("SetFitFlag", flag);
    EXPECT_EQ(c.status, 0) << c.text;
    EXPECT_TRUE(driverSays(radios() - 1, "FitFlag", "1"));
    const FitFlagReq noRadio = {radios(), 1};
    EXPECT_NE(opcallWith("SetFitFlag", noRadio).status, 0);

    // After a reboot: the records are kept; band steering reaches each radio
    // with its first VAP; the timeouts are not sent at start.
    reboot();
    EXPECT_TRUE(same(rates, storedRates()));
    EXPECT_TRUE(same(steer, storedSteering()));
    for (int r = 0; r < radios(); ++r) expectSteeringAtFirstVap(r, steer);
    EXPECT_EQ(callsWith("StationKeepAlive"), 0u);
    EXPECT_EQ(driverValue("ra0", "StationKeepAlive"), "<none>");
}

// In controller mode the radio's initialisation re-applies the stored rate
// set after the radio's own settings, on every boot.
TEST(RatesFit, ReappliedAtRadioStart) {
    ensureBridge();
    RateSetCfg rates{};
    rates.rate11g = phy({2, 4, 11, 22}, {48});
    rates.rate11n = phy({1}, {});
    ASSERT_EQ(setRates(0, rates), 0) << console();
    EXPECT_TRUE(driverSays(0, "HtBasicMcs", "2")) << show("ra0");
    EXPECT_EQ(driverValue("ra0", "SupportedRate"), "256");
    const FitMgmtTimeout t = {30, 0, 300};
    EXPECT_EQ(opcallWith("SetFitMgmtTimeout", t).status, 0);
    reboot();
    EXPECT_TRUE(driverSays(0, "HtBasicMcs", "2")) << show("ra0");
    EXPECT_EQ(driverValue("ra0", "BasicRate"), "15");
    EXPECT_EQ(driverValue("ra0", "SupportedRate"), "256");
    const auto v = calls();
    const int mode = firstCall(v, "ra0 set WirelessMode=9");
    const int basic = firstCall(v, "ra0 set BasicRate=15");
    EXPECT_GE(mode, 0);
    EXPECT_GT(basic, mode);
    EXPECT_EQ(callsWith("StationKeepAlive"), 0u);
    if (dual()) {
        // The 5 GHz radio takes the same record by its own mode: no g set there.
        EXPECT_TRUE(driverSays(1, "VhtBasicMcs", "65514")) << show("rai0");
        EXPECT_EQ(driverValue("rai0", "HtBasicMcs"), "2");
        EXPECT_EQ(driverValue("rai0", "BasicRate"), "<none>");
    }
}
