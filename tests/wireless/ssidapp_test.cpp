// SSID application: VAP creation, tear-down, edits, start of a radio's SSIDs,
// rate limit and VLAN, and the security of every mode, as the commands the
// driver receives and the dat file. User texts are run through a shell to
// show what the driver's command gets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_cmd.h"
#include "fake_mssid.h"
#include "hostile_texts.h"
#include "mssid.h"
#include "ssidapp.h"
#include "wl_fixture.h"
#include "wlsec.h"

namespace {

using wltest::Wireless;

// The key is apIdx+1. The VLAN is 1 but enableVlan stays 0, which is why edits send VLANID=0.
// Every security mode's fields are pre-filled, so changing secMode alone gives a usable
// configuration, including an 8-character pre-shared key.
MssidItem makeItem(int radio, int apIdx, const char *ssid, int secMode = SEC_MODE_OPEN) {
    MssidItem it{};
    it.radioIdx = radio;
    it.key = apIdx + 1;
    it.apIdx = static_cast<uint16_t>(apIdx);
    it.enable = 1;
    std::snprintf(it.ssid, sizeof it.ssid, "%s", ssid);
    it.vlan = 1;
    it.ssidBc = 1;
    it.limitType = 1;
    it.sec.secMode = static_cast<uint8_t>(secMode);
    it.sec.pskVer = 3;
    it.sec.pskEnc = 3;
    it.sec.wepKeySlt = 1;
    it.sec.wpaVer = 3;
    it.sec.wpaEnc = 1;
    it.sec.radiusPort = 1812;
    it.sec.wpaKeyPeriod = 3600;
    it.sec.pskKeyPeriod = 86400;
    std::snprintf(it.sec.pskPwd, sizeof it.sec.pskPwd, "%s", "kvtmzq7e");
    return it;
}

// Network type records handed to the driver.
std::vector<std::vector<unsigned char>> &netTypes() {
    // Network-type records collected across calls. SetUp clears them for each test.
    static std::vector<std::vector<unsigned char>> v;
    return v;
}
// Network-type callback of the test backend. It keeps a byte copy of each record and reports
// success.
int recordNetType(const unsigned char *rec, size_t len) {
    netTypes().emplace_back(rec, rec + len);
    return 0;
}
// Channel lookups always fail with -1.
int noChannel(const char *, int *) { return -1; }
// MAC lookups always fail with -1.
int noMac(const char *, unsigned char *) { return -1; }
// Positional initialiser. Only the network-type callback records anything; the other fields are
// filled exactly as listed.
const WlanDriverBackend kTestBackend = {"test", noChannel, noMac, noChannel, recordNetType, "/proc/mtd", 10, 1, 1, nullptr, nullptr, nullptr, nullptr};

// Counts hook calls per key. The keys are 100+radio for the radio MAC filter, 200+radio*10+apIdx+1
// for the controller MAC filter and 300+radio for band steering.
std::map<int, int> &hookCalls() {
    static std::map<int, int> m;
    return m;
}
// The comma expression bumps the counter and then returns 0.
int macFilter(int radio) { return ++hookCalls()[100 + radio], 0; }
int fitMacFilter(int radio, int apIdx) { return ++hookCalls()[200 + radio * 10 + apIdx + 1], 0; }
int bandSteering(int radio) { return ++hookCalls()[300 + radio], 0; }
// Becomes own_ip_addr in the RADIUS commands.
uint32_t lanIp() { return 0xC0A80A02; }  // 192.168.10.2
const WlanSsidAppHooks kHooks = {macFilter, fitMacFilter, bandSteering, lanIp};

class SsidApp : public Wireless {
protected:
    // The base fixture must be set up first. The fakes are then reset, and the backend and hooks
    // are installed on top of it.
    void SetUp() override {
        Wireless::SetUp();
        fakemssid::reset();
        netTypes().clear();
        hookCalls().clear();
        wlanSetDriverBackend(&kTestBackend);
        wlanSetSsidAppHooks(&kHooks);
    }
    void TearDown() override {
        // Hooks are removed before the base teardown, so later tests never reach this fixture's
        // counters.
        wlanSetSsidAppHooks(nullptr);
        Wireless::TearDown();
    }
    // The commands sent since the last call, dat edits left out.
    std::vector<std::string> sent() {
        // Skips commands that start with "sed -i " (rfind at 0 is a prefix test) and moves seen_
        // forward, so each command is reported only once.
        std::vector<std::string> out;
        auto &all = fakecmd::state().commands;
        for (size_t i = seen_; i < all.size(); ++i)
            if (all[i].rfind("sed -i ", 0) != 0) out.push_back(all[i]);
        seen_ = all.size();
        return out;
    }
    // Drops the pending commands without returning them, so the next sent() starts from here.
    void forget() { seen_ = fakecmd::state().commands.size(); }
    bool sentTearDown(const std::vector<std::string> &cmds, const std::string &v) {
        // Only the exact "ifconfig <vap> down" command counts as a tear-down.
        for (const auto &c : cmds)
            if (c == "ifconfig " + v + " down") return true;
        return false;
    }
    // What the driver's command receives as its third argument when the
    // command runs in a shell.
    std::string driverArg(const std::string &cmd) {
        // The old file is removed first, so a command that never calls iwpriv cannot pass with
        // stale output. The shell function stands in for iwpriv and writes its third argument to
        // the file. The command then runs under sh -c, so its quoting and any $(cat ...) expansion
        // are evaluated as a shell would evaluate them.
        const std::string out = root_ + "/driver-arg";
        std::remove(out.c_str());
        const std::string script = "iwpriv() { printf '%s' \"$3\" > " + out + "; }; " + cmd;
        const std::string full = "sh -c " + shq(script);
        EXPECT_EQ(std::system(full.c_str()), 0) << cmd;
        return testutil::slurp(out);
    }
    static std::string shq(const std::string &s) {
        // Wraps the text in single quotes and turns each ' into '\'' (close the quote, add an
        // escaped quote, reopen).
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    size_t seen_ = 0;
};

// ---- VAP creation ----

TEST_F(SsidApp, FirstVapOfARadioRunsTheRadioInitialisationBetweenScanOffAndOn) {
    // Radio 0's VAPs are named ra<apIdx>, and radio 1's are named rai<apIdx>. The SSID reaches the
    // driver with each character quoted separately.
    MssidItem a = makeItem(0, 0, "Office");
    a.ssidBc = 0;
    a.isolation = 1;
    a.enableVlan = 1;
    a.vlan = 20;
    EXPECT_EQ(wlanCreateVap(&a, 0), 0);
    const auto cmds = sent();
    ASSERT_GE(cmds.size(), 6u);
    EXPECT_EQ(cmds[0], "sleep 1");
    EXPECT_EQ(cmds[1], "ifconfig ra0 up");
    EXPECT_EQ(cmds[2], "brctl addif br0 ra0");
    EXPECT_EQ(cmds[3], "iwpriv ra0 set kvScanEnable=0");
    EXPECT_EQ(cmds[4].rfind("iwpriv ra0 set tpc=", 0), 0u) << "radio-wide initialisation follows";
    EXPECT_EQ(cmds.back(), "iwpriv ra0 set kvScanEnable=1");
    const std::vector<std::string> perSsid = {
        "iwpriv ra0 set SSID='O''f''f''i''c''e'", "iwpriv ra0 set HideSSID=1",   "iwpriv ra0 set NoForwarding=1",
        "ifconfig ra0 txqueuelen 1000",           "iwpriv ra0 set VLANID=20"};
    // The per-SSID commands must occur in this order, which is checked through strictly increasing
    // positions in the command log.
    int last = -1;
    for (const auto &c : perSsid) {
        const int at = fakecmd::indexOf(c);
        EXPECT_GT(at, last) << c;
        last = at;
    }
    EXPECT_TRUE(fakecmd::matching("iwpriv ra0 set RateLimit").empty()) << "no rate limit in fat mode";
    EXPECT_EQ(wlanVapIsEnabled(0, 0), 1);
    EXPECT_EQ(datValue(0, "SSID1"), "Office");
    // Per-SSID dat values hold one ;-separated slot per apIdx. Here slot 1 holds apIdx 0's value.
    EXPECT_EQ(datValue(0, "HideSSID"), "1;;;");
    EXPECT_EQ(datValue(0, "NoForwarding"), "1;;;");
    EXPECT_EQ(datValue(0, "VLANID"), "20;;;");
    EXPECT_EQ(datValue(0, "kvScanEnable"), "1");
    EXPECT_EQ(hookCalls()[300], 1) << "band steering of the radio";

    // A second VAP on the same radio: no radio-wide work.
    MssidItem b = makeItem(0, 2, "Guest");
    EXPECT_EQ(wlanCreateVap(&b, 0), 0);
    const auto second = sent();
    for (const auto &c : second) {
        EXPECT_EQ(c.find("kvScanEnable"), std::string::npos) << c;
        EXPECT_EQ(c.find("tpc="), std::string::npos) << c;
    }
    EXPECT_EQ(datValue(0, "SSID3"), "Guest");
    // The second VAP fills slot 3. HideSSID is 0 there because b broadcasts, and VLANID is 0
    // because b's VLAN is not enabled.
    EXPECT_EQ(datValue(0, "HideSSID"), "1;;0;");
    EXPECT_EQ(datValue(0, "VLANID"), "20;;0;");
    EXPECT_EQ(hookCalls()[300], 1);

    // Tear-down: empty SSID, down, out of the bridge; the last one down makes
    // the next creation initialise the radio again.
    EXPECT_EQ(wlanDownVap(0, 0), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"iwpriv ra0 set SSID=", "ifconfig ra0 down", "brctl delif br0 ra0"}));
    EXPECT_EQ(wlanVapIsEnabled(0, 0), 0);
    EXPECT_EQ(wlanDownVap(2, 0), 0);
    sent();
    // Once both VAPs are down the radio counts as idle, so creating b again repeats the radio-wide
    // set-up on ra2.
    EXPECT_EQ(wlanCreateVap(&b, 0), 0);
    EXPECT_NE(fakecmd::indexOf("iwpriv ra2 set kvScanEnable=0"), -1);
}

TEST_F(SsidApp, FitModeSendsTheRateLimitAndRadioKeysAtCreation) {
    // In fit mode the rate limit goes out at creation. limitType maps to the driver type as 1→0,
    // 2→1 and 3→2, and any other value, such as 9, gives 0.
    wlanSetFitMode(1);
    struct Case {
        int limitType;
        int driverType;
    };
    for (const Case c : {Case{1, 0}, Case{2, 1}, Case{3, 2}, Case{9, 0}}) {
        SCOPED_TRACE(c.limitType);
        // Clearing the table makes each iteration the radio's first VAP, so the full creation
        // sequence is sent every time.
        wlanVapTableClear();
        MssidItem it = makeItem(1, 1, "Fit");
        it.limitType = c.limitType;
        it.upRate = 512;
        it.downRate = 2048;
        wlanCreateVap(&it, 1);
        const auto cmds = sent();
        const auto at = [&](const std::string &s) {
            for (size_t i = 0; i < cmds.size(); ++i)
                if (cmds[i] == s) return static_cast<int>(i);
            return -1;
        };
        const int type = at("iwpriv rai1 set RateLimitType=" + std::to_string(c.driverType));
        EXPECT_NE(type, -1);
        // Up and down rates must follow the type immediately, and all of it must come before
        // scanning is switched back on.
        EXPECT_EQ(at("iwpriv rai1 set RateLimitUp=512"), type + 1);
        EXPECT_EQ(at("iwpriv rai1 set RateLimitDown=2048"), type + 2);
        EXPECT_NE(at("iwpriv rai1 set DtimPeriod=1"), -1);
        EXPECT_LT(type, at("iwpriv rai1 set kvScanEnable=1"));
    }
    // The key is 200+1*10+1+1, which is 212, and the count is one per creation, four in all.
    EXPECT_EQ(hookCalls()[200 + 10 + 2], 4) << "controller MAC filter of apIdx 1 at each creation";
}

TEST_F(SsidApp, StartupBringsEveryEnabledSsidUpWithItsSecurity) {
    // The fake MSSID store feeds swMssidInit. Item 1 is disabled and item 2, apIdx 3, is a guest
    // network.
    auto &r = fakemssid::radio(0);
    r.items = {makeItem(0, 0, "One", SEC_MODE_WPA_PSK), makeItem(0, 1, "Two"), makeItem(0, 3, "Four")};
    r.items[1].enable = 0;
    r.items[2].isGuestNet = 1;
    EXPECT_EQ(swMssidInit(0), 0);
    EXPECT_EQ(wlanVapIsEnabled(0, 0), 1);
    EXPECT_EQ(wlanVapIsEnabled(0, 1), 0);
    EXPECT_EQ(wlanVapIsEnabled(0, 3), 1);
    EXPECT_NE(fakecmd::indexOf("iwpriv ra0 set AuthMode=WPAPSKWPA2PSK"), -1);
    EXPECT_NE(fakecmd::indexOf("iwpriv ra3 set AuthMode=OPEN"), -1);
    EXPECT_EQ(fakecmd::indexOf("ifconfig ra1 up"), -1);
    // Radio 0's start-up hands exactly one network-type record to the backend.
    EXPECT_EQ(netTypes().size(), 1u);
    EXPECT_EQ(hookCalls()[100], 1) << "the radio's MAC filter in fat mode";

    // SSIDs switched off: nothing comes up.
    wlanVapTableClear();
    forget();
    // When the radio's SSIDs are switched off, swMssidInit brings nothing up.
    r.enabled = 0;
    swMssidInit(0);
    for (const auto &c : sent()) EXPECT_EQ(c.find("ifconfig"), std::string::npos) << c;
    // Radio 5 does not exist, so swMssidInit returns -1.
    EXPECT_EQ(swMssidInit(5), -1);
}

// ---- security ----

struct SecCase {
    // An empty commands list means the exact command sequence is not checked for that case.
    const char *name;
    void (*setup)(SecCfg &);
    std::vector<std::string> commands;  // to rai1 (apIdx 1 of radio 1)
    std::map<std::string, std::string> dat;
};

TEST_F(SsidApp, SecurityOfEveryModeReachesTheDriverAndTheDatFileWithTheSsidLast) {
    const std::string ssid = "iwpriv rai1 set SSID='N''e''t'";
    const std::vector<SecCase> cases = {
        {"open", [](SecCfg &s) { s.secMode = 0; },
         {"iwpriv rai1 set AuthMode=OPEN", "iwpriv rai1 set EncrypType=NONE", "iwpriv rai1 set IEEE8021X=0", ssid},
         {{"AuthMode", ";OPEN;;"}, {"EncrypType", ";NONE;;"}, {"IEEE8021X", ";0;;"}, {"SSID2", "Net"}}},
        {"wep shared, second key",
         [](SecCfg &s) {
             s.secMode = 1;
             s.wepAuthType = 2;
             s.wepKeySlt = 2;
             std::strcpy(s.wepKey[0].text, "first");
             std::strcpy(s.wepKey[1].text, "secon");
         },
         {"iwpriv rai1 set AuthMode=SHARED", "iwpriv rai1 set EncrypType=WEP", "iwpriv rai1 set IEEE8021X=0",
          "iwpriv rai1 set Key2='s''e''c''o''n'", "iwpriv rai1 set DefaultKeyID=2", ssid},
         {{"AuthMode", ";SHARED;;"}, {"Key2Str2", "secon"}, {"Key1Str2", "<none>"}, {"DefaultKeyID", ";2;;"}}},
        {"wep automatic",
         [](SecCfg &s) {
             s.secMode = 1;
             s.wepAuthType = 3;
             s.wepKeySlt = 1;
             std::strcpy(s.wepKey[0].text, "0123456789");
         },
         {"iwpriv rai1 set AuthMode=WEPAUTO", "iwpriv rai1 set EncrypType=WEP", "iwpriv rai1 set IEEE8021X=0",
          "iwpriv rai1 set Key1='0''1''2''3''4''5''6''7''8''9'", "iwpriv rai1 set DefaultKeyID=1", ssid},
         {{"Key1Str2", "0123456789"}}},
        {"wpa2 enterprise, aes",
         [](SecCfg &s) {
             s.secMode = 2;
             s.wpaVer = 2;
             s.wpaEnc = 3;
             s.radiusIp = 0x0A000005;
             s.radiusPort = 1645;
             std::strcpy(s.radiusPwd, "it's");
             s.wpaKeyPeriod = 3600;
             s.pskKeyPeriod = 86400;
         },
         {"iwpriv rai1 set RADIUS_Server=10.0.0.5", "iwpriv rai1 set RADIUS_Port=1645",
          "iwpriv rai1 set RADIUS_Key='i''t'\"'\"'s'", "iwpriv rai1 set own_ip_addr=192.168.10.2",
          "iwpriv rai1 set IEEE8021X=0", "iwpriv rai1 set AuthMode=WPA2", "iwpriv rai1 set EncrypType=AES",
          "iwpriv rai1 set RekeyInterval=3600", ssid,
          "ps | grep -v 'grep '| grep 'rt2860apd -i' | awk '$1 ~ /[0-9]+/ {print $1}' | while read s; do kill -9 $s; "
          "done",
          "rt2860apd -i \"i\""},
         {{"RADIUS_Server", ";10.0.0.5;;"}, {"RADIUS_Port", ";1645;;"}, {"RADIUS_Key2", "it's"},
          {"own_ip_addr", "192.168.10.2"}, {"RekeyInterval", ";3600;;"}, {"EncrypType", ";AES;;"}}},
        {"wpa/wpa2 enterprise, automatic cipher",
         [](SecCfg &s) {
             s.secMode = 2;
             s.wpaVer = 3;
             s.wpaEnc = 1;
             s.radiusIp = 0x0A000005;
             std::strcpy(s.radiusPwd, "k");
         },
         {}, {{"AuthMode", ";WPA1WPA2;;"}, {"EncrypType", ";TKIPAES;;"}}},
        {"wpa psk, tkip",
         [](SecCfg &s) {
             s.secMode = 3;
             s.pskVer = 1;
             s.pskEnc = 2;
             std::strcpy(s.pskPwd, "12345678");
             s.pskKeyPeriod = 600;
         },
         {"iwpriv rai1 set AuthMode=WPAPSK", "iwpriv rai1 set EncrypType=TKIP", "iwpriv rai1 set IEEE8021X=0", ssid,
          "iwpriv rai1 set WPAPSK='1''2''3''4''5''6''7''8'", "iwpriv rai1 set RekeyInterval=600",
          "iwpriv rai1 set RekeyMethod=TIME", ssid},
         {{"WPAPSK2", "12345678"}, {"RekeyMethod", ";TIME;;"}, {"RekeyInterval", ";600;;"}}},
        {"wpa2 psk", [](SecCfg &s) { s.secMode = 3, s.pskVer = 2, s.pskEnc = 3; }, {},
         {{"AuthMode", ";WPA2PSK;;"}, {"EncrypType", ";AES;;"}}},
        {"unsupported mode", [](SecCfg &s) { s.secMode = 4; }, {}, {{"AuthMode", "<none>"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh two-line dat file, so values left by an earlier case
        // cannot satisfy a later one.
        writeDat(1, "Default\nChannel=36\n");
        MssidItem it = makeItem(1, 1, "Net");
        c.setup(it.sec);
        forget();
        const int rc = wlanSetApSecurity(&it, 1);
        const auto cmds = sent();
        // Modes 0 to 3 succeed. Anything above 3 returns -1, sends nothing and leaves the dat file
        // untouched, as the "unsupported mode" case shows.
        EXPECT_EQ(rc, it.sec.secMode <= 3 ? 0 : -1);
        if (!c.commands.empty()) {
            EXPECT_EQ(cmds, c.commands);
        }
        if (it.sec.secMode <= 3) {
            // After a RADIUS change the daemon restart may follow the SSID, so a final rt2860apd
            // command is accepted in place of the SSID.
            EXPECT_EQ(cmds.back().find("rt2860apd") != std::string::npos ? ssid : cmds.back(), ssid)
                << "the SSID goes last";
        } else {
            EXPECT_TRUE(cmds.empty());
        }
        for (const auto &[k, v] : c.dat) EXPECT_EQ(datValue(1, k.c_str()), v) << k;
    }
}

TEST_F(SsidApp, RadiusOnRadioZeroRestartsTheFirstDaemon) {
    // On radio 0 the kill command starts with a space and excludes the "-i" daemon, and the daemon
    // is then restarted without "-i". Radio 1 instead uses "rt2860apd -i" with the "i" argument.
    MssidItem it = makeItem(0, 0, "Corp", SEC_MODE_WPA_RADIUS);
    std::strcpy(it.sec.radiusPwd, "s");
    wlanSetApSecurity(&it, 0);
    const auto cmds = sent();
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(cmds[cmds.size() - 2].find(" ps | grep -v 'grep '| grep -v 'rt2860apd -i' |"), 0u);
    EXPECT_EQ(cmds.back(), "rt2860apd");
}

// Every user text reaches the driver's command and the dat file as given,
// however it is built; none runs anything.
TEST_F(SsidApp, HostileTextsArriveWholeInTheDriverCommandAndTheDatFile) {
    // The canary must not exist afterwards, which shows that no text ran a command that would have
    // created it.
    std::remove(hostile::kCanary);
    struct Field {
        const char *name;
        int secMode;
        size_t max;
        const char *driverKey, *datKey;
    };
    // Each field names its secMode, its maximum length, its driver key and its apIdx 3 dat key
    // (suffix 4).
    const Field fields[] = {{"ssid", SEC_MODE_OPEN, 32, "SSID", "SSID4"},
                            {"wep key", SEC_MODE_WEP, 31, "Key1", "Key1Str4"},
                            {"radius secret", SEC_MODE_WPA_RADIUS, 127, "RADIUS_Key", "RADIUS_Key4"},
                            {"pre-shared key", SEC_MODE_WPA_PSK, 64, "WPAPSK", "WPAPSK4"}};
    for (const auto &f : fields) {
        for (const auto &t : hostile::texts()) {
            std::string text = hostile::cPart(t.value).substr(0, f.max);
            SCOPED_TRACE(std::string(f.name) + ": " + t.name);
            MssidItem it = makeItem(0, 3, "plain", f.secMode);
            char *field = f.secMode == SEC_MODE_OPEN  ? it.ssid
                          : f.secMode == SEC_MODE_WEP ? it.sec.wepKey[0].text
                          : f.secMode == SEC_MODE_WPA_RADIUS ? it.sec.radiusPwd
                                                             : it.sec.pskPwd;
            // Zeroing max+1 bytes guarantees a terminator right after the copied text.
            std::memset(field, 0, f.max + 1);
            std::memcpy(field, text.data(), text.size());
            // Texts containing CR or LF are refused by wlanCheckItemTexts, so they are never
            // applied.
            const bool holdable = text.find_first_of("\r\n") == std::string::npos;
            EXPECT_EQ(wlanCheckItemTexts(&it), holdable ? 0 : MSSID_ERR_TEXT);
            if (!holdable) continue;
            writeDat(0, "Default\nSSID4=old\nOther=keep\n");
            forget();
            wlanSetApSecurity(&it, 0);
            const std::string prefix = std::string("iwpriv ra3 set ") + f.driverKey + "=";
            int found = 0;
            for (const auto &c : sent()) {
                // A command counts if it starts with the key, or if it passes the value as "$(cat
                // ..." read from a file. In either case driverArg must rebuild the exact key=text.
                if (c.rfind(prefix, 0) != 0 && c.find(prefix + "\"$(cat ") == std::string::npos) continue;
                EXPECT_EQ(driverArg(c), std::string(f.driverKey) + "=" + text);
                ++found;
            }
            EXPECT_GE(found, 1);
            EXPECT_EQ(datValue(0, f.datKey), text);
            // The neighbouring dat line must survive the rewrite unchanged.
            EXPECT_EQ(datValue(0, "Other"), "keep");
        }
    }
    EXPECT_NE(access(hostile::kCanary, F_OK), 0);
}

TEST_F(SsidApp, TextsTheDatFileCannotHoldAreRefused) {
    struct Case {
        const char *name;
        void (*setup)(MssidItem &);
        int result;
    };
    // A field filled to its full size with no terminator is refused. Keys that the secMode does
    // not use, such as the PSK of an open SSID, are not checked, while all WEP keys are, including
    // the third.
    const Case cases[] = {
        {"ssid of 32 bytes", [](MssidItem &it) { std::memset(it.ssid, 's', 32); }, 0},
        {"ssid without terminator",
         [](MssidItem &it) { std::memset(it.ssid, 's', sizeof it.ssid); }, MSSID_ERR_TEXT},
        {"line break in the ssid", [](MssidItem &it) { std::strcpy(it.ssid, "a\nb"); }, MSSID_ERR_TEXT},
        {"carriage return in the ssid", [](MssidItem &it) { std::strcpy(it.ssid, "a\r"); }, MSSID_ERR_TEXT},
        {"pre-shared key of 64",
         [](MssidItem &it) {
             it.sec.secMode = SEC_MODE_WPA_PSK;
             std::memset(it.sec.pskPwd, 'a', 64);
             it.sec.pskPwd[64] = '\0';
         },
         0},
        {"pre-shared key without terminator",
         [](MssidItem &it) {
             it.sec.secMode = SEC_MODE_WPA_PSK;
             std::memset(it.sec.pskPwd, 'a', sizeof it.sec.pskPwd);
         },
         MSSID_ERR_TEXT},
        {"line break in an unused key of an open ssid",
         [](MssidItem &it) { std::strcpy(it.sec.pskPwd, "x\ny"); }, 0},
        {"line break in the third WEP key",
         [](MssidItem &it) {
             it.sec.secMode = SEC_MODE_WEP;
             std::strcpy(it.sec.wepKey[2].text, "abc\nd");
         },
         MSSID_ERR_TEXT},
        {"radius secret of 127",
         [](MssidItem &it) {
             it.sec.secMode = SEC_MODE_WPA_RADIUS;
             std::memset(it.sec.radiusPwd, 'r', 127);
         },
         0},
        {"radius secret without terminator",
         [](MssidItem &it) {
             it.sec.secMode = SEC_MODE_WPA_RADIUS;
             std::memset(it.sec.radiusPwd, 'r', sizeof it.sec.radiusPwd);
         },
         MSSID_ERR_TEXT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MssidItem it = makeItem(0, 0, "x");
        c.setup(it);
        EXPECT_EQ(wlanCheckItemTexts(&it), c.result);
    }
}

// ---- edits ----

struct EditCase {
    const char *name;
    void (*change)(MssidItem &);
    bool guide;
    bool tornDown;
    std::vector<std::string> commands;  // exact, when given
};

TEST_F(SsidApp, EditRebuildsOnlyWhenTheSsidOrTheSecurityOfASecuredSsidChanges) {
    const std::string ssid = "iwpriv ra1 set SSID='W''o''r''k'";
    // Each case starts from a freshly created WPA-PSK VAP at apIdx 1 on radio 0 (ra1). Plain
    // settings are re-sent in place, followed by VLANID and the SSID. A change to the key, the
    // SSID text or the security mode tears the VAP down and rebuilds it. The guide edit applies
    // the new key in place.
    const std::vector<EditCase> cases = {
        {"broadcast only", [](MssidItem &it) { it.ssidBc = 0; }, false, false,
         {"iwpriv ra1 set HideSSID=1", "iwpriv ra1 set VLANID=0", ssid}},
        {"vlan only",
         [](MssidItem &it) {
             it.enableVlan = 1;
             it.vlan = 300;
         },
         false, false, {"iwpriv ra1 set VLANID=300", ssid}},
        {"rate only (applied by the rate limit setting)",
         [](MssidItem &it) {
             it.upRate = 100;
             it.limitType = 2;
         },
         false, false, {"iwpriv ra1 set VLANID=0", ssid}},
        {"isolation", [](MssidItem &it) { it.isolation = 1; }, false, false,
         {"iwpriv ra1 set NoForwarding=1", "iwpriv ra1 set VLANID=0", ssid}},
        {"pre-shared key", [](MssidItem &it) { std::strcpy(it.sec.pskPwd, "another1"); }, false, true, {}},
        {"ssid text of a secured ssid", [](MssidItem &it) { std::strcpy(it.ssid, "Work2"); }, false, true, {}},
        {"to open", [](MssidItem &it) { it.sec.secMode = SEC_MODE_OPEN; }, false, true, {}},
        {"pre-shared key from the guide", [](MssidItem &it) { std::strcpy(it.sec.pskPwd, "another1"); }, true, false,
         {}},
        {"disabled", [](MssidItem &it) { it.enable = 0; }, false, true,
         {"iwpriv ra1 set SSID=", "ifconfig ra1 down", "brctl delif br0 ra1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        wlanVapTableClear();
        const MssidItem old = makeItem(0, 1, "Work", SEC_MODE_WPA_PSK);
        wlanCreateVap(&old, 0);
        MssidItem now = old;
        c.change(now);
        forget();
        netTypes().clear();
        // wlanEditVap and wlanEditGuideVap both take the old item first and the new one second.
        EXPECT_EQ(c.guide ? wlanEditGuideVap(&old, &now) : wlanEditVap(&old, &now), 0);
        const auto cmds = sent();
        EXPECT_EQ(sentTearDown(cmds, "ra1"), c.tornDown);
        if (!c.commands.empty()) {
            EXPECT_EQ(cmds, c.commands);
        }
        // A rebuilt VAP must come back up, hand over one network-type record and count as enabled
        // again.
        if (c.tornDown && now.enable != 0) {
            EXPECT_NE(fakecmd::indexOf("ifconfig ra1 up"), -1);
            EXPECT_EQ(netTypes().size(), 1u);
            EXPECT_EQ(wlanVapIsEnabled(0, 1), 1);
        }
        if (c.guide) {
            EXPECT_EQ(cmds.back(), "iwpriv ra1 set SSID='W''o''r''k'");
            EXPECT_NE(std::find(cmds.begin(), cmds.end(), "iwpriv ra1 set WPAPSK='a''n''o''t''h''e''r''1'"), cmds.end());
        }
    }
}

TEST_F(SsidApp, EditOfAnOpenSsidSendsTheNewTextTwiceAndGuestChangesReloadTheNetworkTypes) {
    MssidItem old = makeItem(0, 0, "Open");
    wlanCreateVap(&old, 0);
    MssidItem now = old;
    std::strcpy(now.ssid, "Open2");
    now.isGuestNet = 1;
    forget();
    EXPECT_EQ(wlanEditVap(&old, &now), 0);
    // For an open SSID the new text goes out both before and after VLANID, and no tear-down
    // happens.
    const std::string ssid = "iwpriv ra0 set SSID='O''p''e''n''2'";
    EXPECT_EQ(sent(), (std::vector<std::string>{ssid, "iwpriv ra0 set VLANID=0", ssid}));
    // Turning on guest mode hands one network-type record to the backend.
    EXPECT_EQ(netTypes().size(), 1u);
    EXPECT_EQ(datValue(0, "SSID1"), "Open2");

    // Disabled on both sides: nothing; enabled again: built.
    MssidItem off = now;
    off.enable = 0;
    // With both the old and new items disabled, the edit sends nothing.
    EXPECT_EQ(wlanEditVap(&off, &off), 0);
    EXPECT_TRUE(sent().empty());
    wlanDownVap(0, 0);
    forget();
    // Going from disabled to enabled builds the VAP from scratch.
    EXPECT_EQ(wlanEditVap(&off, &now), 0);
    EXPECT_NE(fakecmd::indexOf("ifconfig ra0 up"), -1);
}

// ---- rate limit, main VLAN, SSID re-assertion ----

TEST_F(SsidApp, RateLimitVlanOfTheFirstSsidAndReassertion) {
    auto &r = fakemssid::radio(1);
    r.items = {makeItem(1, 2, "Five"), makeItem(1, 0, "FiveB")};
    MssidRateLimit rate{};
    rate.limitType = 3;
    rate.upRate = 1000;
    rate.downRate = 4000;
    // The arguments are the rate, then the apIdx, then the radio. The change reaches items[1]
    // (apIdx 0, rai0) and maps limitType 3 to driver type 2; items[0] keeps limitType 1.
    EXPECT_EQ(swSetMssidRateLimit(&rate, 0, 1), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"iwpriv rai0 set RateLimitType=2", "iwpriv rai0 set RateLimitUp=1000",
                                                "iwpriv rai0 set RateLimitDown=4000"}));
    EXPECT_EQ(r.items[1].limitType, 3);
    EXPECT_EQ(r.items[1].downRate, 4000u);
    EXPECT_EQ(r.items[0].limitType, 1);
    rate.limitType = 4;
    // limitType 4 and apIdx 5 are both refused with -1 before any command is sent.
    EXPECT_EQ(swSetMssidRateLimit(&rate, 0, 1), -1);
    EXPECT_EQ(swSetMssidRateLimit(&rate, 5, 1), -1);
    EXPECT_TRUE(sent().empty());

    // The VLAN change goes to apIdx 2, the first listed item, as rai2 and dat slot 3.
    EXPECT_EQ(wlanEditMainSsidVid(42, 1), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"iwpriv rai2 set VLANID=42"}));
    EXPECT_EQ(datValue(1, "VLANID"), ";;42;");

    // With no VAP up on the radio, reasserting sends nothing.
    EXPECT_EQ(wlanReassertSsid(1), 0);
    EXPECT_TRUE(sent().empty()) << "no VAP up";
    // Once wlanVapConfig(1, 2, 1) has been called, reasserting re-sends the SSID of rai2.
    wlanVapConfig(1, 2, 1);
    EXPECT_EQ(wlanReassertSsid(1), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"iwpriv rai2 set SSID='F''i''v''e'"}));
}

}  // namespace
