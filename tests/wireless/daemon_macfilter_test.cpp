// MAC filters on the simulated board: hubcfgd is the firmware, this test the
// board's session. Standalone: entries and the policy through opcall reach
// the driver's access list and the dat file, decide which stations may
// associate, and come back after a reboot. Controller mode: the controller's
// lists through opcall, long lists through the address script run for real.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board_ops.h"
#include "macfilter.h"

namespace {

using namespace boardops;
using testutil::slurp;

using Mac = std::array<uint8_t, 6>;

Mac mac(unsigned a, unsigned b) { return {0x02, 0x5A, 0x00, 0x00, static_cast<uint8_t>(a), static_cast<uint8_t>(b)}; }
std::string text(const Mac &m) {
    char b[18];
    std::snprintf(b, sizeof b, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}
std::string joined(const std::vector<Mac> &macs, size_t from = 0, size_t to = SIZE_MAX) {
    std::string s;
    for (size_t i = from; i < macs.size() && i < to; ++i) s += (s.empty() ? "" : ";") + text(macs[i]);
    return s;
}

int32_t change(const char *op, const void *in, size_t size) {
    const Call c = opcall(op, hex(in, size));
    EXPECT_EQ(c.status, 0) << c.text;
    int32_t r = -99;
    if (c.out.size() == sizeof r) std::memcpy(&r, c.out.data(), sizeof r);
    return r;
}

MacFilterItem entry(const Mac &m, int apIdx, const char *comment) {
    MacFilterItem it{};
    it.enable = 1;
    it.apIdx = apIdx;
    std::memcpy(it.mac, m.data(), 6);
    std::snprintf(it.comment, sizeof it.comment, "%s", comment);
    return it;
}

int32_t add(const MacFilterItem &it) { return change("AddMacFilterItem", &it, sizeof it); }

int associate(const std::string &vap, const Mac &m) { return board::run({"wifidrv", "station", "add", vap, text(m)}).status; }
bool associated(const std::string &vap, const Mac &m) {
    return testutil::contains(board::run({"wifidrv", "stations", vap}).out, text(m) + " ");
}

// The access list and policy of a VAP in the driver and in the dat file
// (whose list the controller's lists leave empty).
void expectAcl(const std::string &vap, int apIdx, const std::string &policy, const std::string &list,
               bool datList = true) {
    SCOPED_TRACE(vap);
    EXPECT_TRUE(waitFor([&] {
        return driverValue(vap, "AccessPolicy") == policy && driverValue(vap, "AccessControlList") == list;
    }, 15000)) << show(vap);
    const int radio = vap.rfind("rai", 0) == 0 ? 1 : 0;
    EXPECT_TRUE(waitFor([&] {
        return datValue(radio, "AccessPolicy" + std::to_string(apIdx)) == policy &&
               datValue(radio, "AccessControlList" + std::to_string(apIdx)) == (datList ? list : "");
    }, 15000)) << slurp(datPath(radio));
}

TEST(MacFilterFat, ListAndPolicyDecideWhoAssociatesAcrossReboots) {
    awaitBoot(1, 0);
    ASSERT_TRUE(waitFor([] { return !driverValue("ra0", "SSID").empty(); }, 30000)) << show("ra0");
    const Mac a = mac(0, 1), b = mac(0, 2), c = mac(0, 3);

    // Two entries for ra0, one for a VAP without an SSID; then the filter on
    // for apIdx 0 only: only the listed stations may associate.
    ASSERT_EQ(add(entry(a, 0, "desk")), 0);
    ASSERT_EQ(add(entry(b, 0, "lab; reboot")), 0);
    ASSERT_EQ(add(entry(c, 5, "")), 0);
    EXPECT_EQ(add(entry(a, 0, "again")), MACFILTER_ERR_EXIST);
    const MacFilterGlobal allow{0, 1, 1, 0x1};
    ASSERT_EQ(opcall("SetMacFilterGlobal", hex(&allow, sizeof allow)).status, 0);
    expectAcl("ra0", 0, "1", joined({a, b}));
    EXPECT_EQ(datValue(0, "AccessControlList5"), text(c));

    {
        EXPECT_EQ(associate("ra0", a), 0);
        EXPECT_NE(associate("ra0", c), 0);
        EXPECT_FALSE(associated("ra0", c));
        // Refusing the listed stations instead drops the one associated.
        const MacFilterGlobal deny{0, 1, 0, 0x1};
        ASSERT_EQ(opcall("SetMacFilterGlobal", hex(&deny, sizeof deny)).status, 0);
        expectAcl("ra0", 0, "2", joined({a, b}));
        EXPECT_TRUE(waitFor([&] { return !associated("ra0", a); }, 15000));
        EXPECT_EQ(associate("ra0", c), 0);
        EXPECT_NE(associate("ra0", b), 0);
        ASSERT_EQ(opcall("SetMacFilterGlobal", hex(&allow, sizeof allow)).status, 0);
        expectAcl("ra0", 0, "1", joined({a, b}));
    }

    // The stored entries and policy come back with the firmware.
    reboot();
    expectAcl("ra0", 0, "1", joined({a, b}));
    const MacFilterRequest req{0, 0};
    const MacFilterTable t = record<MacFilterTable>(opcall("GetMacFilterTable", hex(&req, sizeof req)));
    EXPECT_EQ(t.count, 3);
    EXPECT_EQ(t.keyMark, 3);
    const MacFilterRequest second{0, 1};
    const MacFilterItem got = record<MacFilterItem>(opcall("GetMacFilterItemByIndex", hex(&second, sizeof second)));
    EXPECT_STREQ(got.comment, "lab; reboot");
    EXPECT_EQ(got.key, 2);

    // A delete waits for the next refresh.
    const MacFilterRequest del{0, 1};
    ASSERT_EQ(opcall("DelMacFilterItem", hex(&del, sizeof del)).status, 0);
    EXPECT_EQ(driverValue("ra0", "AccessControlList"), joined({a, b}));
    EXPECT_EQ(change("RefreshMacFilterItem", &req, sizeof req), 0);
    expectAcl("ra0", 0, "1", joined({b}));
}

// The controller's lists; the default SSIDs of fit mode both carry VLAN 1.
FitMacFilterCfg fitRequest(int vlanOrApIdx, const std::vector<Mac> &macs) {
    FitMacFilterCfg c{};
    c.apIdx = static_cast<int16_t>(vlanOrApIdx);
    c.macNum = static_cast<uint16_t>(macs.size());
    for (size_t i = 0; i < macs.size(); ++i) std::memcpy(c.macFilterGrid[i], macs[i].data(), 6);
    return c;
}

size_t countLines(const std::string &all, const std::string &prefix) {
    size_t n = 0, pos = 0;
    while ((pos = all.find("\n" + prefix, pos)) != std::string::npos) {
        ++n;
        ++pos;
    }
    return n;
}

TEST(MacFilterFit, ControllerListsReachTheDriverThroughTheScript) {
    awaitBoot(1, 0);
    ASSERT_TRUE(waitFor([] { return !driverValue("ra1", "SSID").empty(); }, 30000)) << show("ra1");
    std::vector<Mac> macs;
    for (unsigned i = 0; i < 120; ++i) macs.push_back(mac(1, i));

    const size_t mark = slurp("/run/calls/iwpriv").size();
    FitMacFilterCfg req = fitRequest(1, macs);
    ASSERT_EQ(change("fit_ClearAndAddMacfilterItem", &req, sizeof req), 0) << console();
    expectAcl("ra0", 0, "1", joined(macs), false);
    expectAcl("ra1", 1, "1", joined(macs), false);
    // Three driver commands of 50, 50 and 20 addresses per VAP; the script is gone.
    const std::string calls = "\n" + slurp("/run/calls/iwpriv").substr(mark);
    EXPECT_EQ(countLines(calls, "ra0 set ACLAddEntry="), 3u);
    EXPECT_NE(calls.find("\nra0 set ACLAddEntry=" + joined(macs, 100) + "\n"), std::string::npos) << calls;
    struct stat st{};
    EXPECT_NE(lstat("/tmp/ra0ACLAddEntry.sh", &st), 0);

    // Twenty leave; then apIdx 1 admits nobody.
    std::vector<Mac> gone(macs.begin(), macs.begin() + 20);
    req = fitRequest(1, gone);
    ASSERT_EQ(change("fit_DelOnlyMacFilterItem", &req, sizeof req), 0);
    expectAcl("ra0", 0, "1", joined(macs, 20), false);
    FitMacFilterCfg deny = fitRequest(1, {});
    deny.macNum = MACFILTERFIT_DENY_ALL;
    ASSERT_EQ(change("fit_AddMacfilterByApIdx", &deny, sizeof deny), 0);
    expectAcl("ra1", 1, "1", "", false);
    req = fitRequest(1, {});
    req.macNum = MACFILTERFIT_MAC_MAX + 1;
    EXPECT_EQ(change("fit_AddOnlyMacFilterItem", &req, sizeof req), -1);

    // The stored list of apIdx 0 is pushed again when the VAPs come up.
    reboot();
    expectAcl("ra0", 0, "1", joined(macs, 20), false);
}

}  // namespace
