// WDS client module: defaults and JSON, the record check, which radio may
// have its client on, the command sequences towards the driver and the LAN
// bridge, "only the first SSID stays up", hostile texts in the store.
#include <cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "addrconv.h"
#include "fake_cmd.h"
#include "hostile_texts.h"
#include "mssid.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "wds.h"
#include "wl_fixture.h"
#include "wlan.h"

namespace {

using wltest::Wireless;

// Tests the WDS client module against a dual-radio product description and a fake command runner.
// It checks stored defaults, the JSON export and import, record validation, the rule that only one
// radio's client may be on, and the exact driver, interface and bridge commands sent. The Wds
// fixture reads the product text, gives the MSSID and WDS modules zero-filled buffers it owns,
// installs a driver backend, adds two SSIDs to radio 0 and clears the recorded commands. Tests
// compare area_ byte for byte to show whether anything was stored, and the fakecmd command list to
// show whether anything was sent.
const std::string kProduct = std::string(wltest::kDualProduct) + "COMPANY_NAME=ORVANIX%20Networks\n";

// The device's driver, except that the network types the kernel would take
// are dropped.
const WlanDriverBackend &testBackend() {
    // Built once by the lambda and kept static, so the pointer handed to wlanSetDriverBackend
    // stays valid for every test; networkType returns 0 for any input.
    static const WlanDriverBackend b = [] {
        WlanDriverBackend d = wlanIoctlBackend;
        d.networkType = [](const unsigned char *, size_t) { return 0; };
        return d;
    }();
    return b;
}

class Wds : public Wireless {
protected:
    void SetUp() override {
        Wireless::SetUp();
        // The product text is read before the defaults are loaded, because the default channels
        // depend on its band entries (DefaultsPerRadio changes them and gets another channel).
        ASSERT_EQ(readOxConfigText(kProduct.data(), kProduct.size()), 0);
        // Each module's buffer is sized by its own getSize, zero-filled and owned by the fixture;
        // setBuffer only points the module at it.
        mssidArea_.assign(static_cast<size_t>(ucMssid_getSize()), 0);
        ucMssid_setBuffer(mssidArea_.data());
        ASSERT_EQ(ucMssid_loadDefault(), 0);
        mssidSetAsSsidSource();
        wlanSetDriverBackend(&testBackend());
        area_.assign(static_cast<size_t>(ucWds_getSize()), 0);
        // The WDS store is exactly two WdsCfg records, one per radio, so a byte comparison of
        // area_ covers both radios at once.
        ASSERT_EQ(area_.size(), 2 * sizeof(WdsCfg));
        ucWds_setBuffer(area_.data());
        ASSERT_EQ(ucWds_loadDefault(), 0);
        // Radio 0 runs three SSIDs.
        ASSERT_EQ(swMssidInit(0), 0);
        // After swMssidInit, adding these two items gives radio 0 the interfaces ra0, ra1 and ra2,
        // as the first assertion of OneRadioAtATime checks.
        for (const char *s : {"second", "third"}) {
            MssidItem it = ssidItem(s);
            ASSERT_EQ(swAddMssidItem(&it, 0), 0);
        }
        // Cleared last, so the recorded commands hold only what the test body causes.
        fakecmd::reset();
    }
    void TearDown() override {
        // The modules are detached before the fixture's vectors are destroyed, so no module keeps
        // a pointer into freed memory.
        ucWds_setBuffer(nullptr);
        ucMssid_setBuffer(nullptr);
        Wireless::TearDown();
    }

    // An enabled, broadcast SSID on VLAN 1 with WEP key slot 1; snprintf cuts a long name to the
    // field and always terminates it.
    static MssidItem ssidItem(const char *ssid) {
        MssidItem it{};
        it.enable = 1;
        it.vlan = 1;
        it.ssidBc = 1;
        it.limitType = 1;
        it.sec.wepKeySlt = 1;
        std::snprintf(it.ssid, sizeof it.ssid, "%s", ssid);
        return it;
    }
    // A failed read is recorded as a non-fatal failure and yields an all-zero record, so the
    // calling test continues and fails on its own checks.
    static WdsCfg stored(int radio) {
        WdsCfg c{};
        EXPECT_EQ(swGetWdsCfg(&c, radio), 0);
        return c;
    }
    // An open client of radio to "Upstream".
    static WdsCfg client(int radio, int enable = 1) {
        // Starting from the stored record keeps radioID, channel and the default (open) security,
        // so only enable, SSID and BSSID differ from the store.
        WdsCfg c = stored(radio);
        c.enable = enable;
        std::strcpy(c.ssid, "Upstream");
        std::strcpy(c.bssid, "00-11-22-33-44-55");
        return c;
    }
    // SetWdsCfg through the operation: its int32 result.
    static int32_t set(const WdsCfg &c) {
        // The record goes in as raw bytes of inSize sizeof c, exactly as a caller of the operation
        // would send it.
        UCM_MSG_INFO m{};
        m.pInData = const_cast<WdsCfg *>(&c);
        m.inSize = sizeof c;
        EXPECT_EQ(ucl_opfun_SetWdsCfg(&m), 0);
        // -99 remains when the operation returns no output, so a missing answer can never pass as
        // 0 or -1.
        int32_t r = -99;
        if (m.pOutData != nullptr) {
            EXPECT_EQ(m.outSize, 4);
            std::memcpy(&r, m.pOutData, sizeof r);
            // The output belongs to the operation and must be released with its own pfnFree.
            m.pfnFree(m.pOutData);
        }
        return r;
    }
    static std::vector<std::string> iterNames(int radio) {
        WlanVapIterator it;
        EXPECT_EQ(wlanVapIteraterInit(&it, radio), 0);
        std::vector<std::string> v;
        // strnlen stops at WLAN_ITER_NAME_LEN, so a name filling its slot without a terminator is
        // still read within bounds.
        for (int i = 0; i < it.total; ++i) v.emplace_back(it.names[i], strnlen(it.names[i], WLAN_ITER_NAME_LEN));
        return v;
    }
    static std::vector<std::string> commands() { return fakecmd::state().commands; }
    // True only when fakecmd recorded exactly this command text.
    static bool has(const std::string &cmd) { return fakecmd::indexOf(cmd) >= 0; }
    static bool vapUp(int radio, int apIdx) { return wlanVapIsEnabled(radio, apIdx) != 0; }

    std::vector<unsigned char> mssidArea_, area_;
};

// ---- defaults and JSON ----

TEST_F(Wds, DefaultsPerRadio) {
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        const WdsCfg c = stored(r);
        EXPECT_EQ(c.radioID, r);
        EXPECT_EQ(c.enable, 0);
        EXPECT_STREQ(c.ssid, "ORVANIX");
        EXPECT_STREQ(c.bssid, "00-00-00-00-00-01");
        EXPECT_EQ(c.wds, 2u);
        EXPECT_EQ(c.channel, r == 0 ? 1u : 36u);
        EXPECT_EQ(c.codeType, 0u);
        SecCfg sec;
        wlanSecDefault(&sec);
        // The defaults equal wlanSecDefault except that both key periods are zero.
        sec.wpaKeyPeriod = 0;
        sec.pskKeyPeriod = 0;
        EXPECT_EQ(std::memcmp(&c.sec, &sec, sizeof sec), 0);
    }
    // A 5 GHz radio without the lower band defaults to channel 149.
    std::string upper = wltest::kDualProduct;
    // 24 is the length of "RADIO_SPT_FREQ_BAND=1,30" (20 + 4), so exactly that entry is replaced;
    // re-reading the text changes wdsDefaultChannel without reloading the WDS store.
    upper.replace(upper.find("RADIO_SPT_FREQ_BAND=1,30"), 24, "RADIO_SPT_FREQ_BAND=1,28");
    ASSERT_EQ(readOxConfigText(upper.data(), upper.size()), 0);
    EXPECT_EQ(wdsDefaultChannel(0), 1u);
    EXPECT_EQ(wdsDefaultChannel(1), 149u);
}

// A user text as the shell receives it.
std::string q(const std::string &text) {
    // ADDRCONV_QUOTED_LEN sizes the buffer for the quoted form; returning through c_str() drops
    // the unused tail of NULs.
    std::string out(ADDRCONV_QUOTED_LEN(text.size()), '\0');
    StrToCharsN(text.c_str(), out.data(), out.size());
    return out.c_str();
}

// cJSON_Parse yields nullptr for invalid text; every text passed here is valid JSON.
cJSON *parse(const std::string &text) { return cJSON_Parse(text.c_str()); }

TEST_F(Wds, JsonRoundTripAndReadingRules) {
    // Radio 1's record is off but carries non-default fields and a password holding both quote
    // kinds, so the round trip covers JSON escaping.
    WdsCfg c = client(1, 0);
    c.wds = 7;
    c.channel = 149;
    c.codeType = 1;
    c.sec.secMode = SEC_MODE_WPA_PSK;
    c.sec.pskEnc = SEC_ENC_TKIP;
    std::strcpy(c.sec.pskPwd, "it's \"quoted\"");
    ASSERT_EQ(ucSetWdsCfg(&c, 1), 0);
    cJSON *doc = static_cast<cJSON *>(ucWds_dataToJson());
    ASSERT_NE(doc, nullptr);
    const cJSON *item = cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "radioGrid"), 1);
    // The export writes enable as a JSON boolean rather than a number.
    EXPECT_TRUE(cJSON_IsBool(cJSON_GetObjectItem(item, "enable")));
    EXPECT_STREQ(cJSON_GetObjectItem(item, "bssid")->valuestring, "00-11-22-33-44-55");
    EXPECT_EQ(cJSON_GetObjectItem(item, "secMode")->valueint, SEC_MODE_WPA_PSK);
    const std::vector<unsigned char> before = area_;
    // Zeroing the whole store before the import makes the byte comparison prove the export carries
    // every field of both radios.
    std::fill(area_.begin(), area_.end(), 0);
    ASSERT_EQ(ucWds_JsonToData(doc), 0);
    cJSON_Delete(doc);
    EXPECT_EQ(area_, before);

    // Reading rules: result, and what the store holds afterwards.
    struct Case {
        const char *name;
        std::string json;
        int rc;
        // defaults true means the import fell back to the default records; false means the store
        // must be byte-identical to before.
        bool defaults;  // the store holds the defaults afterwards (else unchanged)
    };
    const Case cases[] = {
        {"no radioGrid: defaults, failure", R"({"other":1})", -1, true},
        {"radioGrid not an array: accepted unchanged", R"({"radioGrid":{"a":1}})", 0, false},
        {"one radio too few", R"({"radioGrid":[{}]})", -1, false},
        {"one radio too many", R"({"radioGrid":[{},{},{}]})", -1, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The same record is stored before every case so each case starts from one known store.
        ASSERT_EQ(ucSetWdsCfg(&c, 1), 0);
        const std::vector<unsigned char> held = area_;
        cJSON *j = parse(k.json);
        EXPECT_EQ(ucWds_JsonToData(j), k.rc);
        cJSON_Delete(j);
        if (k.defaults)
            EXPECT_EQ(stored(1).enable, 0) << "radio 1 back to its default";
        else
            EXPECT_EQ(area_, held);
    }

    // Missing keys: radioID from the position, channel from the band, codeType 0.
    cJSON *j = parse(R"({"radioGrid":[{"enable":true,"ssid":"up0"},{"ssid":"a-very-long-upstream-ssid-cut-to-its-field"}]})");
    ASSERT_EQ(ucWds_JsonToData(j), 0);
    cJSON_Delete(j);
    EXPECT_EQ(stored(0).radioID, 0);
    EXPECT_EQ(stored(0).enable, 1);
    EXPECT_EQ(stored(1).radioID, 1);
    EXPECT_EQ(stored(0).channel, 1u);
    EXPECT_EQ(stored(1).channel, 36u);
    EXPECT_EQ(stored(1).codeType, 0u);
    EXPECT_EQ(std::string(stored(1).ssid), std::string("a-very-long-upstream-ssid-cut-to-its-field").substr(0, 32));
}

// ---- the record check ----

TEST_F(Wds, MalformedRecordsAreRefusedWhole) {
    struct Case {
        const char *name;
        // edit changes one field of a valid open client; ok says whether the module must accept
        // the result.
        void (*edit)(WdsCfg &);
        bool ok;
    };
    const Case cases[] = {
        {"dashes", [](WdsCfg &c) { std::strcpy(c.bssid, "AA-bb-CC-dd-EE-f0"); }, true},
        {"colons", [](WdsCfg &c) { std::strcpy(c.bssid, "aa:bb:cc:dd:ee:f0"); }, true},
        {"mixed separators", [](WdsCfg &c) { std::strcpy(c.bssid, "AA-BB:CC-DD-EE-F0"); }, false},
        {"dots", [](WdsCfg &c) { std::strcpy(c.bssid, "AA.BB.CC.DD.EE.F0"); }, false},
        {"no separators", [](WdsCfg &c) { std::strcpy(c.bssid, "AABBCCDDEEF0"); }, false},
        {"short", [](WdsCfg &c) { std::strcpy(c.bssid, "AA-BB-CC-DD-EE"); }, false},
        {"one digit short", [](WdsCfg &c) { std::strcpy(c.bssid, "AA-BB-CC-DD-EE-F"); }, false},
        {"trailing blank", [](WdsCfg &c) { std::strcpy(c.bssid, "AA-BB-CC-DD-EE-F0 "); }, false},
        {"not hex", [](WdsCfg &c) { std::strcpy(c.bssid, "AA-BB-CC-DD-EE-FG"); }, false},
        {"empty", [](WdsCfg &c) { c.bssid[0] = '\0'; }, false},
        {"multicast", [](WdsCfg &c) { std::strcpy(c.bssid, "01-00-5E-00-00-01"); }, false},
        {"broadcast", [](WdsCfg &c) { std::strcpy(c.bssid, "FF:FF:FF:FF:FF:FF"); }, false},
        {"shell text", [](WdsCfg &c) { std::strcpy(c.bssid, "$(reboot)-00-00-0"); }, false},
        {"SSID with a line break", [](WdsCfg &c) { std::strcpy(c.ssid, "up\nstream"); }, false},
        {"SSID filling its field: cut to 32 bytes", [](WdsCfg &c) { std::memset(c.ssid, 'u', sizeof c.ssid); }, true},
        {"pre-shared key filling its field",
         [](WdsCfg &c) {
             c.sec.secMode = SEC_MODE_WPA_PSK;
             std::memset(c.sec.pskPwd, 'k', sizeof c.sec.pskPwd);
         },
         false},
        {"pre-shared key with a line break",
         [](WdsCfg &c) {
             c.sec.secMode = SEC_MODE_WPA_PSK;
             std::strcpy(c.sec.pskPwd, "12345678\r");
         },
         false},
        {"WEP key slot 0", [](WdsCfg &c) {
             c.sec.secMode = SEC_MODE_WEP;
             c.sec.wepKeySlt = 0;
         }, false},
        {"WEP key slot 5", [](WdsCfg &c) {
             c.sec.secMode = SEC_MODE_WEP;
             c.sec.wepKeySlt = 5;
         }, false},
        {"WEP key filling its field",
         [](WdsCfg &c) {
             c.sec.secMode = SEC_MODE_WEP;
             c.sec.wepKeySlt = 4;
             std::memset(c.sec.wepKey[3].text, 'w', sizeof c.sec.wepKey[3].text);
         },
         false},
        {"another slot's key is not sent, not checked",
         [](WdsCfg &c) {
             c.sec.secMode = SEC_MODE_WEP;
             c.sec.wepKeySlt = 1;
             std::strcpy(c.sec.wepKey[0].text, "abcde");
             std::memset(c.sec.wepKey[3].text, 'w', sizeof c.sec.wepKey[3].text);
         },
         true},
    };
    // Every case runs with the client off and on, showing that validation does not depend on
    // enable.
    for (int enable : {0, 1}) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.name) + (enable ? " (on)" : " (off)"));
            // Store, VAP table and commands are reset each time, since an accepted enabled case
            // would otherwise leave radio 0's client on for the next case.
            ASSERT_EQ(ucWds_loadDefault(), 0);
            wlanVapTableClear();
            fakecmd::reset();
            WdsCfg c = client(0, enable);
            k.edit(c);
            const std::vector<unsigned char> before = area_;
            const int32_t rc = set(c);
            if (!k.ok) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(area_, before) << "nothing stored";
                // A refused record sends nothing, even when enable was 1.
                EXPECT_TRUE(commands().empty()) << "nothing sent";
                continue;
            }
            EXPECT_EQ(rc, 0);
            // The stored SSID ends at byte 32 even when the input filled the whole field.
            EXPECT_EQ(stored(0).ssid[32], '\0');
            // The BSSID is stored as given, dashes or colons, not rewritten to one form.
            EXPECT_EQ(std::memcmp(stored(0).bssid, c.bssid, sizeof c.bssid), 0);
            // Going from the default (off) to off sends nothing; turning the client on always
            // sends commands.
            EXPECT_EQ(commands().empty(), enable == 0);
        }
    }
}

// ---- which radio may have its client on ----

TEST_F(Wds, OneRadioAtATimeAndOnlyItsFirstSsidStaysUp) {
    ASSERT_TRUE(vapUp(0, 1) && vapUp(0, 2));
    ASSERT_EQ(iterNames(0), (std::vector<std::string>{"ra0", "ra1", "ra2"}));

    ASSERT_EQ(set(client(0)), 0);
    EXPECT_EQ(stored(0).enable, 1);
    EXPECT_EQ(swGetWdsEnabled(0), 1);
    EXPECT_EQ(swWdsFirstRadio(), 0);
    // Radio 0's other SSIDs are emptied, downed and removed from br0 before apcli0 comes up and
    // joins the bridge. The client is disabled while auth, cipher, BSSID and SSID are set, then
    // enabled, and a site survey comes last. The BSSID given as 00-11-22-33-44-55 is sent with
    // colons.
    const std::vector<std::string> enable = {
        "iwpriv ra1 set SSID=",
        "ifconfig ra1 down",
        "brctl delif br0 ra1",
        "iwpriv ra2 set SSID=",
        "ifconfig ra2 down",
        "brctl delif br0 ra2",
        "ifconfig apcli0 up",
        "brctl addif br0 apcli0",
        "iwpriv apcli0 set ApCliEnable=0",
        "iwpriv apcli0 set ApCliAuthMode=OPEN",
        "iwpriv apcli0 set ApCliEncrypType=NONE",
        "iwpriv apcli0 set ApCliBssid=00:11:22:33:44:55",
        "iwpriv apcli0 set ApCliSsid=" + q("Upstream"),
        "iwpriv apcli0 set ApCliEnable=1",
        "iwpriv apcli0 set SiteSurvey=",
    };
    auto driverCmds = [] {
        std::vector<std::string> v;
        for (const auto &c : commands())
            if (c.rfind("sed ", 0) != 0) v.push_back(c);
        return v;
    };
    EXPECT_EQ(driverCmds(), enable);
    EXPECT_FALSE(vapUp(0, 1));
    EXPECT_FALSE(vapUp(0, 2));
    EXPECT_TRUE(vapUp(0, 0));
    // Radio-wide commands reach the first SSID and the client only.
    EXPECT_EQ(iterNames(0), (std::vector<std::string>{"ra0", "apcli0"}));
    char name[WLAN_NAME_LEN];
    ASSERT_EQ(swGetMssidExistVapName(name, 0), 0);
    EXPECT_STREQ(name, "ra0");
    EXPECT_EQ(datValue(0, "ApCliEnable"), "1");
    EXPECT_EQ(datValue(0, "ApCliSsid"), "Upstream");
    EXPECT_EQ(datValue(0, "ApCliBssid"), "00:11:22:33:44:55");
    EXPECT_EQ(datValue(0, "ApCliAuthMode"), "OPEN");
    EXPECT_EQ(datValue(0, "ApCliEncrypType"), "NONE");
    EXPECT_EQ(datValue(1, "ApCliEnable"), "<none>") << "radio 1's dat file untouched";

    // The other radio's client cannot come on meanwhile; nothing is stored.
    fakecmd::reset();
    // Radio 0's client is still on, so radio 1's request fails with -1 before storing or sending
    // anything.
    EXPECT_EQ(set(client(1)), -1);
    EXPECT_EQ(stored(1).enable, 0);
    EXPECT_TRUE(commands().empty());

    // Off again: the client leaves the bridge, every SSID comes back.
    ASSERT_EQ(set(client(0, 0)), 0);
    EXPECT_EQ(swWdsFirstRadio(), -1);
    const std::vector<std::string> cmds = commands();
    ASSERT_GE(cmds.size(), 3u);
    // Switching off takes apcli0 out of br0 first and then downs it, the reverse of the enable
    // order.
    EXPECT_EQ(cmds[0], "brctl delif br0 apcli0");
    EXPECT_EQ(cmds[1], "ifconfig apcli0 down");
    EXPECT_TRUE(has("iwpriv apcli0 set ApCliEnable=0"));
    // ra0's SSID is set again before ra0 comes up, so the first VAP is rebuilt, not only raised.
    EXPECT_LT(fakecmd::indexOf("iwpriv ra0 set SSID="), fakecmd::indexOf("ifconfig ra0 up")) << "first VAP rebuilt";
    EXPECT_TRUE(vapUp(0, 0) && vapUp(0, 1) && vapUp(0, 2));
    EXPECT_EQ(iterNames(0), (std::vector<std::string>{"ra0", "ra1", "ra2"}));
    EXPECT_EQ(datValue(0, "ApCliEnable"), "0");

    // Now radio 1 may.
    fakecmd::reset();
    ASSERT_EQ(set(client(1)), 0);
    // Radio 1's interfaces are named rai0 and apclii0, unlike radio 0's ra0 and apcli0.
    EXPECT_TRUE(has("ifconfig apclii0 up"));
    EXPECT_TRUE(has("iwpriv apclii0 set ApCliEnable=1"));
    EXPECT_EQ(iterNames(1), (std::vector<std::string>{"rai0", "apclii0"}));
    EXPECT_EQ(swWdsFirstRadio(), 1);
    // Storing an unchanged record sends nothing.
    fakecmd::reset();
    EXPECT_EQ(set(client(1)), 0);
    // A record equal to the stored one is accepted with 0 and sends nothing.
    EXPECT_TRUE(commands().empty());
}

TEST_F(Wds, NoClientWhileTheRadiosSsidsAreOff) {
    // Both fields zero switch radio 0's SSIDs off; with them off, turning the client on fails with
    // -1 and stores nothing.
    MssidGlobal off{0, 0};
    ASSERT_EQ(swSetMssidGlobal(&off, 0), 0);
    fakecmd::reset();
    EXPECT_EQ(set(client(0)), -1);
    EXPECT_EQ(stored(0).enable, 0);
    EXPECT_TRUE(commands().empty());
    // Off to off with other values: stored only.
    WdsCfg c = client(0, 0);
    std::strcpy(c.ssid, "later");
    // An off record with another SSID is stored without any command, since the client stays off.
    EXPECT_EQ(set(c), 0);
    EXPECT_STREQ(stored(0).ssid, "later");
    EXPECT_TRUE(commands().empty());
}

TEST_F(Wds, ChangesWhileOn) {
    ASSERT_EQ(set(client(0)), 0);
    // The four commands that take the client out of the bridge and down, then up and back in.
    const std::vector<std::string> bounce = {"brctl delif br0 apcli0", "ifconfig apcli0 down", "ifconfig apcli0 up",
                                             "brctl addif br0 apcli0"};
    auto bounced = [&] {
        // bounced requires all four consecutively from the first bridge removal; std::min keeps
        // the slice inside the command list.
        const int at = fakecmd::indexOf(bounce[0]);
        if (at < 0) return false;
        const auto &c = commands();
        return std::vector<std::string>(c.begin() + at, c.begin() + std::min<size_t>(c.size(), at + 4)) == bounce;
    };

    // Only the SSID: the driver sequence again, the interface stays up.
    WdsCfg c = client(0);
    std::strcpy(c.ssid, "Upstream 2");
    fakecmd::reset();
    ASSERT_EQ(set(c), 0);
    EXPECT_FALSE(bounced());
    EXPECT_FALSE(has("ifconfig apcli0 down"));
    EXPECT_TRUE(has("iwpriv apcli0 set ApCliSsid=" + q("Upstream 2")));
    EXPECT_EQ(fakecmd::state().commands.back(), "iwpriv apcli0 set SiteSurvey=");
    EXPECT_EQ(datValue(0, "ApCliSsid"), "Upstream 2");

    // The security: down and up, then the sequence; WPA keys with a pause.
    c.sec.secMode = SEC_MODE_WPA_PSK;
    c.sec.pskEnc = SEC_ENC_AES;
    std::strcpy(c.sec.pskPwd, "up'stream key");
    std::strcpy(c.bssid, "aa:bb:cc:dd:ee:f0");
    fakecmd::reset();
    ASSERT_EQ(set(c), 0);
    EXPECT_TRUE(bounced());
    // For WPA the SSID is sent both before and after the key, with a one-second pause after the
    // key and before the BSSID.
    const std::vector<std::string> wpa = {
        "iwpriv apcli0 set ApCliEnable=0",
        "iwpriv apcli0 set ApCliAuthMode=WPAPSKWPA2PSK",
        "iwpriv apcli0 set ApCliEncrypType=AES",
        "iwpriv apcli0 set ApCliSsid=" + q("Upstream 2"),
        "iwpriv apcli0 set ApCliWPAPSK=" + q("up'stream key"),
        "sleep 1",
        "iwpriv apcli0 set ApCliBssid=aa:bb:cc:dd:ee:f0",
        "iwpriv apcli0 set ApCliSsid=" + q("Upstream 2"),
        "iwpriv apcli0 set ApCliEnable=1",
        "iwpriv apcli0 set SiteSurvey=",
    };
    std::vector<std::string> seen;
    for (const auto &cmd : commands())
        if (cmd.rfind("iwpriv", 0) == 0 || cmd.rfind("sleep", 0) == 0) seen.push_back(cmd);
    EXPECT_EQ(seen, wpa);
    EXPECT_EQ(datValue(0, "ApCliWPAPSK"), "up'stream key");
    EXPECT_EQ(datValue(0, "ApCliEncrypType"), "AES");

    // WEP, second key; TKIP and automatic ciphers.
    struct Sec {
        // auth and enc hold the WEP authentication type and the cipher; authWord and encWord are
        // the texts the driver must receive for them.
        int mode, auth, enc;
        const char *authWord, *encWord;
    };
    const Sec secs[] = {
        {SEC_MODE_WEP, SEC_WEP_AUTH_OPEN, 0, "OPEN", "WEP"},
        {SEC_MODE_WEP, SEC_WEP_AUTH_SHARED, 0, "SHARED", "WEP"},
        {SEC_MODE_WEP, SEC_WEP_AUTH_AUTO, 0, "WEPAUTO", "WEP"},
        {SEC_MODE_WPA_PSK, 0, SEC_ENC_TKIP, "WPAPSKWPA2PSK", "TKIP"},
        {SEC_MODE_WPA_PSK, 0, SEC_ENC_AUTO, "WPAPSKWPA2PSK", "TKIPAES"},
        {SEC_MODE_WPA_RADIUS, 0, SEC_ENC_AES, "WPAPSKWPA2PSK", "AES"},
    };
    for (const Sec &s : secs) {
        SCOPED_TRACE(std::string(s.authWord) + " " + s.encWord);
        // The record is reused, so each iteration is a change to the stored security and sends
        // commands.
        c.sec.secMode = static_cast<uint8_t>(s.mode);
        c.sec.wepAuthType = static_cast<uint8_t>(s.auth);
        c.sec.pskEnc = static_cast<uint8_t>(s.enc);
        // Slot 2 selects wepKey[1]; the 13-character key is sent as ApCliKey2 with DefaultKeyID 2.
        c.sec.wepKeySlt = 2;
        std::strcpy(c.sec.wepKey[1].text, "13-char-key!!");
        fakecmd::reset();
        ASSERT_EQ(set(c), 0);
        EXPECT_TRUE(has(std::string("iwpriv apcli0 set ApCliAuthMode=") + s.authWord));
        EXPECT_TRUE(has(std::string("iwpriv apcli0 set ApCliEncrypType=") + s.encWord));
        EXPECT_EQ(datValue(0, "ApCliAuthMode"), s.authWord);
        if (s.mode == SEC_MODE_WEP) {
            EXPECT_TRUE(has("iwpriv apcli0 set ApCliKey2=" + q("13-char-key!!")));
            EXPECT_TRUE(has("iwpriv apcli0 set ApCliDefaultKeyID=2"));
            EXPECT_EQ(datValue(0, "ApCliKey2"), "13-char-key!!");
            EXPECT_EQ(datValue(0, "ApCliDefaultKeyID"), "2");
            // WEP keys get no pause; only the WPA modes do.
            EXPECT_FALSE(has("sleep 1"));
        } else {
            EXPECT_TRUE(has("sleep 1"));
        }
    }
}

// The pause after the pre-shared key is the driver's: none on the simulated
// board's driver, the rest of the sequence unchanged.
TEST_F(Wds, KeyPauseFollowsTheDriver) {
    WlanDriverBackend noPause = testBackend();
    // The copied backend differs only by clientKeyPause 0; the next SetUp installs testBackend
    // again.
    noPause.clientKeyPause = 0;
    wlanSetDriverBackend(&noPause);
    WdsCfg c = client(0);
    c.sec.secMode = SEC_MODE_WPA_PSK;
    c.sec.pskEnc = SEC_ENC_AES;
    std::strcpy(c.sec.pskPwd, "up'stream key");
    fakecmd::reset();
    ASSERT_EQ(set(c), 0);
    std::vector<std::string> seen;
    for (const auto &cmd : commands())
        if (cmd.rfind("iwpriv apcli0", 0) == 0 || cmd.rfind("sleep", 0) == 0) seen.push_back(cmd);
    // The same WPA sequence as in ChangesWhileOn, without the "sleep 1" line, for the stored SSID
    // "Upstream".
    const std::vector<std::string> want = {
        "iwpriv apcli0 set ApCliEnable=0",
        "iwpriv apcli0 set ApCliAuthMode=WPAPSKWPA2PSK",
        "iwpriv apcli0 set ApCliEncrypType=AES",
        "iwpriv apcli0 set ApCliSsid=" + q("Upstream"),
        "iwpriv apcli0 set ApCliWPAPSK=" + q("up'stream key"),
        "iwpriv apcli0 set ApCliBssid=00:11:22:33:44:55",
        "iwpriv apcli0 set ApCliSsid=" + q("Upstream"),
        "iwpriv apcli0 set ApCliEnable=1",
        "iwpriv apcli0 set SiteSurvey=",
    };
    EXPECT_EQ(seen, want);
}

TEST_F(Wds, SsidEditByApIdxReappliesTheClient) {
    MssidItem first;
    ASSERT_EQ(swGetMssidItemByIndex(&first, 0, 0), 0);
    first.ssidBc = 0;
    // Editing radio 0's first SSID while the client is off sends no client command.
    ASSERT_EQ(swEditMssidItemByApIdx(&first, 0), 0);
    EXPECT_FALSE(has("iwpriv apcli0 set ApCliEnable=1")) << "client off: nothing";

    ASSERT_EQ(set(client(0)), 0);
    fakecmd::reset();
    first.ssidBc = 1;
    // With the client on, the same edit re-sends the client's driver sequence, ending with a site
    // survey, but does not bring apcli0 up again.
    ASSERT_EQ(swEditMssidItemByApIdx(&first, 0), 0);
    EXPECT_TRUE(has("iwpriv apcli0 set ApCliSsid=" + q("Upstream")));
    EXPECT_EQ(commands().back(), "iwpriv apcli0 set SiteSurvey=");
    EXPECT_FALSE(has("ifconfig apcli0 up")) << "the driver sequence only";
}

TEST_F(Wds, StartUpBringsTheStoredClientUp) {
    WdsCfg c = client(1);
    // ucSetWdsCfg only stores; together with wlanStartWds(0) for the off radio it sends nothing.
    ASSERT_EQ(ucSetWdsCfg(&c, 1), 0);
    ASSERT_EQ(wlanStartWds(0), 0);
    EXPECT_TRUE(commands().empty()) << "radio 0's client is off";
    // Start-up for radio 1 raises apclii0, adds it to br0 and ends with the site survey.
    ASSERT_EQ(wlanStartWds(1), 0);
    EXPECT_TRUE(has("ifconfig apclii0 up"));
    EXPECT_TRUE(has("brctl addif br0 apclii0"));
    EXPECT_EQ(commands().back(), "iwpriv apclii0 set SiteSurvey=");
    WlanSsidView v;
    ASSERT_EQ(wlanGetSsidView(1, &v), 0);
    // The SSID view of radio 1 then reports its client as on.
    EXPECT_EQ(v.wdsEnabled, 1);
}

TEST_F(Wds, NamesStatusAndFirstVap) {
    char name[WLAN_NAME_LEN];
    ASSERT_EQ(swGetWdsClientVapName(name, 0), 0);
    EXPECT_STREQ(name, "apcli0");
    ASSERT_EQ(swGetWdsClientVapName(name, 1), 0);
    EXPECT_STREQ(name, "apclii0");
    // Radio 2 does not exist on this product, so the lookup fails with -1.
    EXPECT_EQ(swGetWdsClientVapName(name, 2), -1);

    // The first item of radio 0 moved to apIdx 1 when the first is deleted.
    MssidItem first;
    ASSERT_EQ(swGetMssidItemByIndex(&first, 0, 0), 0);
    // After deleting radio 0's first item, the first remaining SSID is at apIdx 1 and named ra1.
    ASSERT_EQ(swDelMssidItemByKey(first.key, 0), 0);
    EXPECT_EQ(swGetFirstVapIdx(0), 1);
    ASSERT_EQ(swGetFirstVapName(name, 0), 0);
    EXPECT_STREQ(name, "ra1");
    EXPECT_EQ(swGetFirstVapIdx(5), -1);

    int32_t st = -1;
    ASSERT_EQ(swGetWdsStatusInfo(&st, 0), 0);
    EXPECT_EQ(st, WDS_STATUS_OFF);
    ASSERT_EQ(set(client(0)), 0);
    // The device's driver has no apcli0 here: on but not connected.
    ASSERT_EQ(swGetWdsStatusInfo(&st, 0), 0);
    EXPECT_EQ(st, WDS_STATUS_NOT_CONNECTED);
    EXPECT_EQ(swGetWdsStatusInfo(&st, 3), -1);
}

TEST_F(Wds, OperationsCheckTheirInput) {
    struct Op {
        int (*fn)(UCM_MSG_INFO *);
        // size is the exact input each operation requires: 4 bytes for a radio number, 440 for a
        // whole WdsCfg record.
        int size;
    };
    const Op ops[] = {{ucl_opfun_GetWdsCfg, 4}, {ucl_opfun_SetWdsCfg, 440}, {ucl_opfun_GetFirstVapMac, 4}};
    std::vector<unsigned char> buf(600, 0);
    for (const Op &op : ops) {
        SCOPED_TRACE(op.size);
        const auto before = area_;
        // One byte too few, one too many and zero all fail with -1 and no output.
        for (int size : {op.size - 1, op.size + 1, 0}) {
            UCM_MSG_INFO m{};
            m.pInData = buf.data();
            m.inSize = size;
            EXPECT_EQ(op.fn(&m), -1);
            EXPECT_EQ(m.pOutData, nullptr);
        }
        UCM_MSG_INFO m{};
        // The right size with no input data fails as well, and the store stays unchanged.
        m.inSize = op.size;
        EXPECT_EQ(op.fn(&m), -1);
        EXPECT_EQ(area_, before);
    }
    // GetWdsCfg: the stored record; a bad radio fails.
    for (int32_t radio : {0, 1, 2, -1}) {
        SCOPED_TRACE(radio);
        UCM_MSG_INFO m{};
        m.pInData = &radio;
        m.inSize = 4;
        const int rc = ucl_opfun_GetWdsCfg(&m);
        // Only radios 0 and 1 are accepted; 2 and -1 fail.
        if (radio < 0 || radio > 1) {
            EXPECT_EQ(rc, -1);
            continue;
        }
        ASSERT_EQ(rc, 0);
        // The answer is a whole 440-byte record equal to what swGetWdsCfg reads.
        ASSERT_EQ(m.outSize, 440);
        const WdsCfg want = stored(radio);
        EXPECT_EQ(std::memcmp(m.pOutData, &want, sizeof want), 0);
        m.pfnFree(m.pOutData);
    }
    // SetWdsCfg for a radio the product does not have: -1, nothing stored.
    WdsCfg c = client(0);
    // The radio comes from the record's radioID: radio 2 is refused and radio 0 stays off.
    c.radioID = 2;
    EXPECT_EQ(set(c), -1);
    EXPECT_EQ(stored(0).enable, 0);
}

// ---- hostile texts ----

TEST_F(Wds, HostileTextsAreStoredWholeOrRefused) {
    for (const auto &h : hostile::texts()) {
        SCOPED_TRACE(h.name);
        const std::string text = hostile::cPart(h.value);
        ASSERT_EQ(ucWds_loadDefault(), 0);
        WdsCfg c = client(1, 0);
        std::memset(c.ssid, 0, sizeof c.ssid);
        // The text is cut to the SSID field, and also copied into the key field below.
        std::memcpy(c.ssid, text.data(), std::min(text.size(), sizeof c.ssid));
        c.sec.secMode = SEC_MODE_WPA_PSK;
        std::memcpy(c.sec.pskPwd, text.data(), std::min(text.size(), sizeof c.sec.pskPwd));
        const bool breaks = text.find_first_of("\r\n") != std::string::npos;
        // A text fits when it has no CR or LF and leaves room for the key's terminator; only such
        // texts may be stored.
        const bool fits = !breaks && text.size() < sizeof c.sec.pskPwd;
        const int32_t rc = set(c);
        if (!fits) {
            EXPECT_EQ(rc, -1);
            // A refused record leaves radio 1 with its default SSID.
            EXPECT_STREQ(stored(1).ssid, "ORVANIX");
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(std::string(stored(1).ssid), text.substr(0, 32));
        cJSON *doc = static_cast<cJSON *>(ucWds_dataToJson());
        // The export is printed to text and parsed back, so the round trip includes cJSON's
        // escaping of hostile characters.
        char *printed = cJSON_PrintUnformatted(doc);
        cJSON_Delete(doc);
        doc = cJSON_Parse(printed);
        cJSON_free(printed);
        std::fill(area_.begin(), area_.end(), 0);
        ASSERT_EQ(ucWds_JsonToData(doc), 0);
        cJSON_Delete(doc);
        EXPECT_EQ(std::string(stored(1).ssid), text.substr(0, 32));
        // After the import the SSID is still cut at 32 and the key holds the whole text.
        EXPECT_EQ(std::string(stored(1).sec.pskPwd), text);
    }
}

}  // namespace
