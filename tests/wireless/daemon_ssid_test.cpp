// SSIDs on the simulated board: hubcfgd is the firmware, this test the
// board's session. SSIDs are added, edited and deleted through opcall; after
// each step the VAP's network device and bridge port, the driver's state, the
// dat file and the stored configuration are checked, also after a reboot.
// Hostile texts in every user text field arrive byte for byte in the driver
// and the dat file, or are refused whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "board_ops.h"
#include "hostile_texts.h"
#include "mssid.h"
#include "ssidapp.h"

namespace {

using namespace boardops;
using testutil::contains;
using testutil::slurp;

bool dual() { return testutil::env("BOARD_PRODUCT") == "ap-dual"; }
int radios() { return dual() ? 2 : 1; }

std::string vap(int radio, int apIdx) { return (radio == 0 ? "ra" : "rai") + std::to_string(apIdx); }

bool isUp(const std::string &name) {
    const std::string flags = slurp("/sys/class/net/" + name + "/flags");
    return !flags.empty() && (std::stoul(flags, nullptr, 16) & 1u) != 0;
}

// The VAP is a port of br0, as ip and bridge tell it.
bool inBridge(const std::string &name) {
    const std::string link = board::run({"ip", "-o", "link", "show", name}).out;
    const std::string ports = board::run({"bridge", "link", "show", "dev", name}).out;
    return contains(link, " master br0 ") && contains(ports, " " + name + ":") && contains(ports, "master br0");
}

MssidRequest request(int radio, int32_t value) {
    MssidRequest r{};
    r.radioIdx = radio;
    r.arg.value = value;
    return r;
}

MssidItem itemAt(int radio, int pos) {
    return record<MssidItem>(opcallWith("GetMssidItemByIndex", request(radio, pos)));
}
MssidItem itemByKey(int radio, int key) { return record<MssidItem>(opcallWith("GetMssidItemByKey", request(radio, key))); }
MssidTable table(int radio) { return record<MssidTable>(opcallWith("GetMssidTable", request(radio, 0))); }

int32_t change(const char *op, const MssidItem &it) {
    const Call c = opcallWith(op, it);
    EXPECT_EQ(c.status, 0) << c.text;
    return record<int32_t>(c);
}

void deleteKeys(int radio, const std::vector<int> &keys) {
    MssidRequest r = request(radio, static_cast<int32_t>(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) r.keys[i] = keys[i];
    const Call c = opcallWith("DelMssidItemByKey", r);
    EXPECT_EQ(c.status, 0) << c.text;
}

MssidItem newItem(int radio, const char *ssid, int secMode) {
    MssidItem it{};
    it.radioIdx = radio;
    it.enable = 1;
    std::snprintf(it.ssid, sizeof it.ssid, "%s", ssid);
    it.vlan = 1;
    it.ssidBc = 1;
    it.limitType = 1;
    it.sec.secMode = static_cast<uint8_t>(secMode);
    it.sec.wepKeySlt = 1;
    it.sec.wepAuthType = 3;
    it.sec.wpaVer = 3;
    it.sec.wpaEnc = 1;
    it.sec.radiusPort = 1812;
    it.sec.wpaKeyPeriod = 3600;
    it.sec.pskVer = 3;
    it.sec.pskEnc = 3;
    it.sec.pskKeyPeriod = 86400;
    std::snprintf(it.sec.pskPwd, sizeof it.sec.pskPwd, "%s", "board-psk-1");
    return it;
}

// The stored item of the radio with this SSID text.
MssidItem findStored(int radio, const std::string &ssid) {
    const MssidTable t = table(radio);
    for (int i = 0; i < t.count; ++i) {
        const MssidItem it = itemAt(radio, i);
        if (std::string(it.ssid) == ssid) return it;
    }
    ADD_FAILURE() << "no stored SSID " << ssid;
    return MssidItem{};
}

// The VAP of a stored item is up in br0 with its SSID and security in the
// driver and its SSID in the dat file.
void expectVap(const MssidItem &it, const std::string &security) {
    const std::string v = vap(it.radioIdx, it.apIdx);
    SCOPED_TRACE(v);
    EXPECT_TRUE(waitFor([&] { return driverValue(v, "BssSecurity") == security && driverValue(v, "SSID") == it.ssid; },
                        15000))
        << show(v);
    EXPECT_TRUE(isUp(v));
    EXPECT_TRUE(inBridge(v)) << board::run({"bridge", "link"}).out;
    EXPECT_TRUE(waitFor([&] { return datValue(it.radioIdx, "SSID" + std::to_string(it.apIdx + 1)) == it.ssid; }, 15000));
}

void expectNoVap(int radio, int apIdx) {
    const std::string v = vap(radio, apIdx);
    SCOPED_TRACE(v);
    EXPECT_TRUE(waitFor([&] { return driverValue(v, "SSID").empty() && !isUp(v) && !inBridge(v); }, 15000)) << show(v);
    EXPECT_EQ(driverValue(v, "BssSecurity"), "<none>");
}

// A mark in the driver's calls file once the commands of earlier changes
// have run (the command worker runs them after the operation answered; the
// MAC filter, applied last, comes a little later): the file stopped growing.
size_t callsMark() {
    size_t last = SIZE_MAX;
    testutil::waitFor(
        [&] {
            const size_t now = slurp("/run/calls/iwpriv").size();
            const bool quiet = now == last;
            last = now;
            return quiet;
        },
        15000, std::chrono::milliseconds(400));
    return slurp("/run/calls/iwpriv").size();
}

// The iwpriv calls made for one interface since a mark in the calls file.
std::vector<std::string> callsSince(size_t mark, const std::string &ifname) {
    const std::string all = slurp("/run/calls/iwpriv").substr(mark);
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(pos, end - pos);
        if (line.rfind(ifname + " ", 0) == 0) out.push_back(line.substr(ifname.size() + 1));
        pos = end + 1;
    }
    return out;
}

TEST(DaemonSsid, AddEditDeleteAndReboot) {
    ensureBridge();
    // The default SSIDs are VAPs up in br0, open.
    for (int r = 0; r < radios(); ++r) {
        const MssidTable t = table(r);
        ASSERT_EQ(t.count, 1) << r;
        const MssidItem first = itemAt(r, 0);
        EXPECT_EQ(first.apIdx, 0);
        expectVap(first, "open");
        EXPECT_EQ(field(datValue(r, "AuthMode"), 0), "OPEN");
    }

    // Add a WPA2 pre-shared key SSID to radio 0: the next free apIdx.
    MssidItem psk = newItem(0, "Board PSK", SEC_MODE_WPA_PSK);
    ASSERT_EQ(change("AddMssidItem", psk), 0) << console();
    psk = findStored(0, "Board PSK");
    ASSERT_EQ(psk.apIdx, 1);
    expectVap(psk, "WPAPSKWPA2PSK AES");
    EXPECT_EQ(driverValue("ra1", "WPAPSK"), "board-psk-1");
    EXPECT_EQ(datValue(0, "WPAPSK2"), "board-psk-1");
    EXPECT_EQ(field(datValue(0, "AuthMode"), 1), "WPAPSKWPA2PSK");
    EXPECT_EQ(field(datValue(0, "EncrypType"), 1), "AES");
    EXPECT_EQ(field(datValue(0, "RekeyMethod"), 1), "TIME");
    EXPECT_EQ(change("AddMssidItem", newItem(0, "Board PSK", SEC_MODE_OPEN)), MSSID_ERR_SSID_EXIST);

    // Edit the SSID text: the VAP is rebuilt with the new text.
    MssidItem edited = psk;
    std::strcpy(edited.ssid, "Board PSK 2");
    size_t mark = callsMark();
    ASSERT_EQ(change("EditMssidItemByKey", edited), 0);
    expectVap(edited, "WPAPSKWPA2PSK AES");
    auto calls = callsSince(mark, "ra1");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "set SSID="), calls.end()) << "torn down first";

    // Edit the security: WPA/WPA2 with a RADIUS server; the 802.1X daemon restarts
    // and reads the new settings from the driver.
    edited.sec.secMode = SEC_MODE_WPA_RADIUS;
    edited.sec.radiusIp = 0x0A000005;
    std::strcpy(edited.sec.radiusPwd, "it's a \"secret\" $(x)");
    const std::string dot1x = "/run/wifidrv/dot1x.0";
    ASSERT_EQ(change("EditMssidItemByKey", edited), 0);
    expectVap(edited, "WPA1WPA2 TKIPAES radius 10.0.0.5:1812");
    EXPECT_TRUE(waitFor([&] { return valueOf(slurp(dot1x), "ra1.RADIUS_Key") == edited.sec.radiusPwd; }, 15000))
        << slurp(dot1x);
    EXPECT_EQ(valueOf(slurp(dot1x), "ra1.RADIUS_Server"), "10.0.0.5");
    EXPECT_EQ(valueOf(slurp(dot1x), "ra1.SSID"), "Board PSK 2");
    EXPECT_EQ(datValue(0, "RADIUS_Key2"), edited.sec.radiusPwd);
    EXPECT_EQ(field(datValue(0, "RADIUS_Server"), 1), "10.0.0.5");
    EXPECT_TRUE(contains(testutil::boardLog(), "rt2860apd: radio 0 started, 802.1X for ra1 (10.0.0.5:1812)"));

    // Edit the VLAN: tagged in the driver, the VAP stays up.
    edited.enableVlan = 1;
    edited.vlan = 30;
    mark = callsMark();
    ASSERT_EQ(change("EditMssidItemByKey", edited), 0);
    EXPECT_TRUE(waitFor([&] { return driverValue("ra1", "VLANID") == "30"; }, 15000));
    EXPECT_TRUE(waitFor([&] { return field(datValue(0, "VLANID"), 1) == "30"; }, 15000));
    EXPECT_TRUE(waitFor([&] { return callsSince(mark, "ra1").size() >= 2; }, 15000));
    EXPECT_EQ(callsSince(mark, "ra1"), (std::vector<std::string>{"set VLANID=30", "set SSID=Board PSK 2"}));
    MssidItem badVlan = edited;
    badVlan.vlan = 4095;
    EXPECT_EQ(change("EditMssidItemByKey", badVlan), MSSID_ERR_VLAN);

    // Only a rate change: stored; the VAP keeps running (the rate limit
    // setting sends rates in standalone mode).
    edited.limitType = 2;
    edited.downRate = 4096;
    mark = callsMark();
    ASSERT_EQ(change("EditMssidItemByKey", edited), 0);
    EXPECT_TRUE(waitFor([&] { return callsSince(mark, "ra1").size() >= 2; }, 15000));
    EXPECT_EQ(callsSince(mark, "ra1"), (std::vector<std::string>{"set VLANID=30", "set SSID=Board PSK 2"}));
    EXPECT_EQ(itemByKey(0, edited.key).downRate, 4096u);

    // A WEP SSID on the last radio.
    const int last = radios() - 1;
    MssidItem wep = newItem(last, "Board WEP", SEC_MODE_WEP);
    wep.sec.wepKeySlt = 2;
    std::strcpy(wep.sec.wepKey[1].text, "13-char-key!!");
    wep.sec.wepKey[1].len = 13;
    ASSERT_EQ(change("AddMssidItem", wep), 0);
    wep = findStored(last, "Board WEP");
    expectVap(wep, "wep WEPAUTO key2");
    EXPECT_EQ(driverValue(vap(last, wep.apIdx), "Key2"), "13-char-key!!");
    EXPECT_EQ(datValue(last, "Key2Str" + std::to_string(wep.apIdx + 1)), "13-char-key!!");

    // After a reboot: the stored SSIDs come up again as they were.
    reboot();
    EXPECT_EQ(table(0).count, last == 0 ? 3 : 2);
    const MssidItem stored = itemByKey(0, edited.key);
    EXPECT_EQ(std::memcmp(&stored, &edited, sizeof stored), 0);
    expectVap(stored, "WPA1WPA2 TKIPAES radius 10.0.0.5:1812");
    EXPECT_TRUE(waitFor([&] { return driverValue("ra1", "VLANID") == "30"; }, 15000));
    expectVap(findStored(last, "Board WEP"), "wep WEPAUTO key2");
    expectVap(itemAt(0, 0), "open");

    // Delete: the VAP goes down and leaves the bridge; the others stay.
    deleteKeys(0, {edited.key});
    expectNoVap(0, 1);
    deleteKeys(last, {wep.key});
    expectNoVap(last, wep.apIdx);
    expectVap(itemAt(0, 0), "open");
    EXPECT_EQ(table(0).count, 1);
    reboot();
    EXPECT_EQ(table(0).count, 1);
    EXPECT_FALSE(isUp("ra1"));
    expectVap(itemAt(0, 0), "open");
}

// ---- hostile texts ----

// A text shaped for what the driver takes in a field, so that only the
// daemon's handling can spoil it: a pre-shared key of 8..63 characters (or
// 64 hex digits), a WEP key of 5, 13 or 16 characters.
std::string forPsk(std::string t) {
    if (t.size() == 64 && t.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) return t;
    t = t.substr(0, 63);
    while (t.size() < 8) t += '#';
    return t;
}
std::string forWep(std::string t) {
    t = t.substr(0, 16);
    const size_t want = t.size() <= 5 ? 5 : t.size() <= 13 ? 13 : 16;
    while (t.size() < want) t += '#';
    return t;
}
std::string forSsid(std::string t) { return t.substr(0, 32); }
std::string forRadius(std::string t) { return t.substr(0, 127); }

// KEY -> VALUE of a dat file.
std::map<std::string, std::string> datLines(int radio) {
    std::map<std::string, std::string> m;
    const std::string text = slurp(datPath(radio));
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        const size_t eq = line.find('=');
        m[eq == std::string::npos ? line : line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
        pos = end + 1;
    }
    return m;
}

struct HostileField {
    const char *name;
    int secMode;
    std::string (*shape)(std::string);
    std::string driverKey;  // on the VAP
    std::string datKey;     // numbered by apIdx + 1
    size_t size;            // the record's field, terminator included
    std::string longest;    // a text of the maximum length
    std::string security;   // the BSS security of the SSID
};

char *rawField(MssidItem &it, const std::string &driverKey) {
    if (driverKey == "SSID") return it.ssid;
    if (driverKey == "WPAPSK") return it.sec.pskPwd;
    if (driverKey == "Key1") return it.sec.wepKey[0].text;
    return it.sec.radiusPwd;
}

void put(MssidItem &it, const HostileField &f, const std::string &text) {
    char *raw = rawField(it, f.driverKey);
    std::memset(raw, 0, f.size);
    std::memcpy(raw, text.data(), std::min(text.size(), f.size));
    if (f.driverKey == "Key1") it.sec.wepKey[0].len = static_cast<int16_t>(text.size());
}

std::string maxText(size_t n) {
    std::string t(n, 'm');
    t[0] = '\'';
    t[n / 2] = '&';
    t[n - 1] = '\\';
    return t;
}

TEST(DaemonSsid, HostileTextsArriveByteForByteOrAreRefusedWhole) {
    ensureBridge();
    std::remove(hostile::kCanary);
    const std::vector<HostileField> fields = {
        {"SSID", SEC_MODE_WPA_PSK, forSsid, "SSID", "SSID", MSSID_SSID_LEN, maxText(32), "WPAPSKWPA2PSK AES"},
        {"pre-shared key", SEC_MODE_WPA_PSK, forPsk, "WPAPSK", "WPAPSK", SEC_PSK_PWD_LEN,
         "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef", "WPAPSKWPA2PSK AES"},
        {"WEP key", SEC_MODE_WEP, forWep, "Key1", "Key1Str", SEC_WEP_KEY_LEN, maxText(16), "wep WEPAUTO key1"},
        {"RADIUS secret", SEC_MODE_WPA_RADIUS, forRadius, "RADIUS_Key", "RADIUS_Key", SEC_RADIUS_PWD_LEN,
         maxText(127), "WPA1WPA2 TKIPAES radius 10.0.0.5:1812"},
    };
    for (const auto &f : fields) {
        // One SSID of the field's security mode on radio 0.
        MssidItem base = newItem(0, (std::string("Hostile ") + f.name).c_str(), f.secMode);
        std::strcpy(base.sec.wepKey[0].text, "abcde");
        base.sec.wepKey[0].len = 5;
        base.sec.radiusIp = 0x0A000005;
        std::strcpy(base.sec.radiusPwd, "radius");
        ASSERT_EQ(change("AddMssidItem", base), 0) << f.name;
        base = findStored(0, base.ssid);
        expectVap(base, f.security);
        const std::string v = vap(0, base.apIdx);
        const std::string datKey = f.datKey + std::to_string(base.apIdx + 1);
        const std::string ssidKey = "SSID" + std::to_string(base.apIdx + 1);

        std::vector<std::pair<std::string, std::string>> texts;  // name, text
        for (const auto &t : hostile::texts()) texts.emplace_back(t.name, f.shape(hostile::cPart(t.value)));
        texts.emplace_back("maximum length", f.longest);

        MssidItem cur = base;
        for (const auto &entry : texts) {
            const std::string &name = entry.first;
            const std::string text = entry.second;
            if (f.driverKey == "SSID" && text.empty()) continue;  // an SSID needs a text
            SCOPED_TRACE(std::string(f.name) + ": " + name);
            const auto datBefore = datLines(0);
            MssidItem it = cur;
            put(it, f, text);
            const bool holdable = text.find_first_of("\r\n") == std::string::npos;
            const int32_t rc = change("EditMssidItemByKey", it);
            if (!holdable) {
                EXPECT_EQ(rc, MSSID_ERR_TEXT);
                const MssidItem stored = itemByKey(0, cur.key);
                EXPECT_EQ(std::memcmp(&stored, &cur, sizeof stored), 0) << "nothing stored";
                continue;
            }
            ASSERT_EQ(rc, 0);
            EXPECT_TRUE(waitFor(
                [&] {
                    return driverValue(v, f.driverKey) == text && datValue(0, datKey) == text &&
                           driverValue(v, "SSID") == std::string(it.ssid) && datValue(0, ssidKey) == it.ssid;
                },
                15000))
                << "driver: " << driverValue(v, f.driverKey) << "\ndat: " << datValue(0, datKey);
            // No line added; other keys and other VAPs' fields as they were.
            const auto datAfter = datLines(0);
            EXPECT_EQ(datAfter.size(), datBefore.size()) << "a dat line was added";
            for (const auto &[k, value] : datAfter) {
                const auto was = datBefore.find(k);
                if (was == datBefore.end()) {
                    ADD_FAILURE() << "new dat key " << k;
                    continue;
                }
                if (value == was->second || k == datKey || k == ssidKey || k == "own_ip_addr") continue;
                if (value.find(';') == std::string::npos) {
                    ADD_FAILURE() << k << " changed from " << was->second << " to " << value;
                    continue;
                }
                for (int i = 0; i < 8; ++i) {
                    if (i != base.apIdx) {
                        EXPECT_EQ(field(value, i), field(was->second, i)) << k << " field " << i;
                    }
                }
            }
            const MssidItem stored = itemByKey(0, cur.key);
            EXPECT_EQ(std::memcmp(&stored, &it, sizeof stored), 0) << "stored as given";
            cur = it;
        }
        // One byte over the field: no terminator, refused.
        MssidItem over = cur;
        std::memset(rawField(over, f.driverKey), 'o', f.size);
        EXPECT_EQ(change("EditMssidItemByKey", over), MSSID_ERR_TEXT) << f.name << " one byte over";
        deleteKeys(0, {cur.key});
        expectNoVap(0, base.apIdx);
    }
    EXPECT_FALSE(exists(hostile::kCanary));
}

}  // namespace
