// SSID module: defaults per product and mode, the checks and their result
// codes, keys and VAP indexes, the sequencing towards the VAPs, deletion,
// the global switch, the operations' records, JSON, catalogue messages.
#include <cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_cmd.h"
#include "hostile_texts.h"
#include "log_records.h"
#include "mssid.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "radio.h"
#include "ssidapp.h"
#include "syslog.h"
#include "wl_fixture.h"
#include "wlan.h"

namespace {

using wltest::drainLog;
using wltest::logged;
using wltest::Wireless;

// The fixture's two-radio product (four SSIDs per radio) with a company name.
const std::string kProductBase = wltest::kDualProduct;
// The name is percent-encoded in the product text, %20 standing for the space, and the default
// SSID names begin with its first word.
const std::string kProduct = kProductBase + "COMPANY_NAME=ORVANIX%20Networks\n";

// The device's driver, except that the network types the kernel would take
// are only counted.
int gNetTypes = 0;
const WlanDriverBackend &testBackend() {
    // Built once: a copy of wlanIoctlBackend with only networkType replaced by a hook that counts
    // its calls and reports success.
    static const WlanDriverBackend b = [] {
        WlanDriverBackend d = wlanIoctlBackend;
        d.networkType = [](const unsigned char *, size_t) {
            ++gNetTypes;
            return 0;
        };
        return d;
    }();
    return b;
}

// Each test starts from the two-radio product, a freshly defaulted SSID store, the counting driver
// backend and an empty log queue.
class Mssid : public Wireless {
protected:
    void SetUp() override {
        Wireless::SetUp();
        ASSERT_EQ(readOxConfigText(kProduct.data(), kProduct.size()), 0);
        area_.assign(static_cast<size_t>(ucMssid_getSize()), 0);
        // Per radio: an 8-byte global record, a 12-byte table record and four 488-byte items, the
        // sizes the operations' outputs and size checks also show.
        ASSERT_EQ(area_.size(), 2 * (8 + 12 + 488 * 4u));
        ucMssid_setBuffer(area_.data());
        ASSERT_EQ(ucMssid_loadDefault(), 0);
        mssidSetAsSsidSource();
        wlanSetDriverBackend(&testBackend());
        drainLog();
    }
    void TearDown() override {
        ucMssid_setBuffer(nullptr);
        Wireless::TearDown();
    }

    // An enabled item on VLAN 1 with broadcast on, rate limit type 1 and the same security values
    // the fat defaults use; it differs only in its name and radio.
    static MssidItem item(const char *ssid, int radio = 0) {
        MssidItem it{};
        it.radioIdx = radio;
        it.enable = 1;
        it.vlan = 1;
        it.ssidBc = 1;
        it.limitType = 1;
        it.sec.pskVer = 3;
        it.sec.pskEnc = 3;
        it.sec.wepKeySlt = 1;
        std::snprintf(it.ssid, sizeof it.ssid, "%s", ssid);
        return it;
    }
    static std::vector<MssidItem> items(int radio) {
        std::vector<MssidItem> v;
        for (int i = 0; i < swGetMssidCount(radio); ++i) {
            MssidItem it;
            EXPECT_EQ(ucGetMssidItem(&it, i, radio), 0);
            v.push_back(it);
        }
        return v;
    }
    static std::vector<int> apIdxs(int radio) {
        std::vector<int> v;
        for (const auto &it : items(radio)) v.push_back(it.apIdx);
        return v;
    }
    static std::vector<int> keys(int radio) {
        std::vector<int> v;
        for (const auto &it : items(radio)) v.push_back(it.key);
        return v;
    }
    // Reads the key counter from the radio's table record.
    static int keyMark(int radio) {
        MssidTable t;
        EXPECT_EQ(swGetMssidTable(&t, radio), 0);
        return t.keyMark;
    }
    // Calls an operation; its output (if any) into out.
    static int call(int (*op)(UCM_MSG_INFO *), const void *in, int size, std::vector<unsigned char> *out = nullptr) {
        UCM_MSG_INFO m{};
        m.pInData = const_cast<void *>(in);
        m.inSize = size;
        const int rc = op(&m);
        if (out != nullptr) out->clear();
        if (m.pOutData != nullptr) {
            auto *p = static_cast<unsigned char *>(m.pOutData);
            if (out != nullptr) out->assign(p, p + m.outSize);
            m.pfnFree(m.pOutData);
        }
        return rc;
    }
    // Runs an item operation that must itself succeed and returns its 32-bit result; -99 when the
    // output is not four bytes.
    static int32_t result(int (*op)(UCM_MSG_INFO *), const MssidItem &it) {
        std::vector<unsigned char> out;
        EXPECT_EQ(call(op, &it, sizeof it, &out), 0);
        int32_t r = -99;
        if (out.size() == sizeof r) std::memcpy(&r, out.data(), sizeof r);
        return r;
    }
    // arg.value carries an index, key, apIdx or count, depending on the operation.
    static MssidRequest request(int radio, int value) {
        MssidRequest r{};
        r.radioIdx = radio;
        r.arg.value = value;
        return r;
    }
    // Changes a radio's mode through the radio module's store, which the SSID checks consult.
    void setRadioMode(int radio, int mode) {
        RadioCfg c;
        ASSERT_EQ(ucGetRadioCfg(&c, radio), 0);
        c.mode = mode;
        ASSERT_EQ(ucSetRadioCfg(&c, radio), 0);
    }
    static bool vapUp(int radio, int apIdx) { return wlanVapIsEnabled(radio, apIdx) != 0; }

    std::vector<unsigned char> area_;
};

// ---- defaults ----

TEST_F(Mssid, FatDefaultsNameTheSsidAfterTheCompanyBandAndMac) {
    unsigned char mac[6];
    wlanBaseMac(mac);
    // n is the last three MAC bytes; radio 0 is named after n and radio 1 after n + 1, each with
    // its low 16 bits in hex. A MAC ending 4D:00:FF gives 00FF on 2.4G and 0100 on 5G, carry
    // included.
    const unsigned n = (mac[3] << 16 | mac[4] << 8 | mac[5]);
    char want0[40], want1[40];
    std::snprintf(want0, sizeof want0, "ORVANIX_2.4G_%02X%02X", (n >> 8) & 0xFF, n & 0xFF);
    std::snprintf(want1, sizeof want1, "ORVANIX_5G_%02X%02X", ((n + 1) >> 8) & 0xFF, (n + 1) & 0xFF);
    const char *want[2] = {want0, want1};
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        MssidGlobal g;
        ASSERT_EQ(swGetMssidGlobal(&g, r), 0);
        EXPECT_EQ(g.radioIdx, r);
        EXPECT_EQ(g.enable, 1);
        MssidTable t;
        ASSERT_EQ(swGetMssidTable(&t, r), 0);
        EXPECT_EQ(t.count, 1);
        EXPECT_EQ(t.keyMark, 1);
        const MssidItem it = items(r).at(0);
        EXPECT_STREQ(it.ssid, want[r]);
        EXPECT_EQ(it.radioIdx, r);
        EXPECT_EQ(it.key, 1);
        EXPECT_EQ(it.apIdx, 0);
        EXPECT_EQ(it.enable, 1);
        EXPECT_EQ(it.vlan, 1);
        EXPECT_EQ(it.enableVlan, 0);
        EXPECT_EQ(it.ssidBc, 1);
        EXPECT_EQ(it.isolation, 0);
        EXPECT_EQ(it.isGuestNet, 0);
        EXPECT_EQ(it.limitType, 1);
        EXPECT_EQ(it.downRate, 0u);
        EXPECT_EQ(it.upRate, 0u);
        EXPECT_EQ(it.sec.secMode, 0);
        EXPECT_EQ(it.sec.pskVer, 3);
        EXPECT_EQ(it.sec.pskEnc, 3);
        EXPECT_EQ(it.sec.wepKeySlt, 1);
        EXPECT_STREQ(it.sec.pskPwd, "kvtmzq7e");
    }
}

TEST_F(Mssid, FitDefaultsAreAnOfficeAndAGuestSsidPerRadio) {
    fakecmd::reset();
    ASSERT_EQ(ucMssid_loadFitDefault(), 0);
    const char *office[2] = {"Office_2.4GHz", "Office_5GHz"};
    const char *guest[2] = {"Guest_2.4GHz", "Guest_5GHz"};
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(swGetMssidEnabled(r), 1);
        // Both default items' keys have been handed out, so keyMark is 2.
        EXPECT_EQ(keyMark(r), 2);
        const auto v = items(r);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_STREQ(v[0].ssid, office[r]);
        EXPECT_EQ(v[0].key, 1);
        EXPECT_EQ(v[0].apIdx, 0);
        EXPECT_EQ(v[0].isGuestNet, 0);
        EXPECT_EQ(v[0].sec.secMode, 3);
        EXPECT_EQ(v[0].sec.pskVer, 3);
        EXPECT_EQ(v[0].sec.pskEnc, 3);
        EXPECT_EQ(v[0].sec.pskKeyPeriod, 86400u);
        EXPECT_STREQ(v[0].sec.pskPwd, "40962718");
        EXPECT_STREQ(v[1].ssid, guest[r]);
        EXPECT_EQ(v[1].key, 2);
        EXPECT_EQ(v[1].apIdx, 1);
        EXPECT_EQ(v[1].isGuestNet, 1);
        EXPECT_EQ(v[1].sec.secMode, 0);
        for (const auto &it : v) {
            EXPECT_EQ(it.enable, 1);
            EXPECT_EQ(it.vlan, 1);
            EXPECT_EQ(it.ssidBc, 1);
            EXPECT_EQ(it.limitType, 1);
        }
    }
    // The fit default load issues exactly this one echo command.
    EXPECT_EQ(fakecmd::matching("echo 11:12:13:ff:ff:ff"),
              std::vector<std::string>{"echo 11:12:13:ff:ff:ff 4 >> /run/board/proc/strom_security/stromcontrol"});
}

TEST_F(Mssid, DefaultKeysAreProductSettings) {
    // %20 and %27 decode to a space and an apostrophe; the fit key is 65 characters, one more than
    // the record holds.
    const std::string p = kProduct + "DEFAULT_WIFI_PSK=fat%20key%27s\nDEFAULT_FIT_WIFI_KEY=" + std::string(64, 'k') + "x\n";
    ASSERT_EQ(readOxConfigText(p.data(), p.size()), 0);
    ASSERT_EQ(ucMssid_loadDefault(), 0);
    EXPECT_STREQ(items(0)[0].sec.pskPwd, "fat key's");
    ASSERT_EQ(ucMssid_loadFitDefault(), 0);
    EXPECT_EQ(std::string(items(1)[0].sec.pskPwd), std::string(64, 'k')) << "cut to the 64 characters the record holds";
}

// One radio with one SSID slot shrinks the store and leaves no room for the guest SSID.
TEST_F(Mssid, SingleRadioProductWithOneSsidSlot) {
    const std::string p = "COMPANY_NAME=Acme\nRADIO_NUM=1\nMSSID_NUM_PER_RADIO=1\nRADIO_DFT_FREQ_TYPE=0\n";
    ASSERT_EQ(readOxConfigText(p.data(), p.size()), 0);
    std::vector<unsigned char> area(static_cast<size_t>(ucMssid_getSize()));
    // One radio: 8 + 12 + 488 bytes.
    ASSERT_EQ(area.size(), 8 + 12 + 488u);
    ucMssid_setBuffer(area.data());
    ASSERT_EQ(ucMssid_loadFitDefault(), 0);
    EXPECT_EQ(swGetMssidCount(0), 1) << "the guest SSID has no slot";
    // Radio 1 does not exist, so its count is -1.
    EXPECT_EQ(swGetMssidCount(1), -1);
    // The default-named SSID of a one-radio product has no band.
    char name[40];
    ASSERT_EQ(mssidDefaultSsidName(name, sizeof name, 0, 0), 0);
    EXPECT_EQ(std::string(name).rfind("Acme_", 0), 0u);
    // "Acme_" and four hex digits make nine characters.
    EXPECT_EQ(std::strlen(name), 9u);
    // Points the store back at the fixture's area before the local vector is freed, since TearDown
    // only detaches the buffer.
    ucMssid_setBuffer(area_.data());
}

TEST_F(Mssid, DefaultNameIsCutTo31Characters) {
    const std::string p = kProductBase + "COMPANY_NAME=" + std::string(40, 'W') + "\n";
    ASSERT_EQ(readOxConfigText(p.data(), p.size()), 0);
    char name[64];
    ASSERT_EQ(mssidDefaultSsidName(name, sizeof name, 1, 1), 0);
    // A 40-character company name is cut to 31, which leaves no room for the band or the MAC
    // digits.
    EXPECT_EQ(std::string(name), std::string(31, 'W'));
}

// ---- checks and result codes ----

TEST_F(Mssid, AddChecksInOrderAndStoresNothingOnRefusal) {
    struct Case {
        const char *name;
        int radioMode;
        void (*edit)(MssidItem &);
        int32_t want;
        // Defaults to the add result; only the same-key case differs.
        int32_t wantEdit = want;  // the same item as an edit of the third SSID
    };
    // 31001 refuses VLAN 4095 and above, 1004 TKIP-only security on the n-only modes 2 and 6, 1001
    // a name another item holds, and MSSID_ERR_TEXT a line break or a missing terminator; a
    // 32-character name still fits.
    const Case cases[] = {
        {"VLAN 4094", 4, [](MssidItem &i) { i.vlan = 4094; }, 0},
        {"VLAN 4095", 4, [](MssidItem &i) { i.vlan = 4095; }, 31001},
        {"VLAN checked before TKIP", 2,
         [](MssidItem &i) {
             // Both checks would fail here; 31001 shows the VLAN check runs first.
             i.vlan = 65535;
             i.sec.secMode = 3;
             i.sec.pskEnc = 2;
         },
         31001},
        {"PSK TKIP on n only (2)", 2, [](MssidItem &i) { i.sec.secMode = 3, i.sec.pskEnc = 2; }, 1004},
        {"PSK TKIP on n only (6)", 6, [](MssidItem &i) { i.sec.secMode = 3, i.sec.pskEnc = 2; }, 1004},
        {"RADIUS TKIP on n only", 2, [](MssidItem &i) { i.sec.secMode = 2, i.sec.wpaEnc = 2; }, 1004},
        {"PSK TKIP on b/g/n", 4, [](MssidItem &i) { i.sec.secMode = 3, i.sec.pskEnc = 2; }, 0},
        {"PSK TKIP+AES on n only", 2, [](MssidItem &i) { i.sec.secMode = 3, i.sec.pskEnc = 1; }, 0},
        {"TKIP field of another mode", 2, [](MssidItem &i) { i.sec.secMode = 3, i.sec.wpaEnc = 2; }, 0},
        {"SSID of another item", 4, [](MssidItem &i) { std::strcpy(i.ssid, "second"); }, 1001},
        {"SSID of another item, with its key", 4,
         [](MssidItem &i) {
             // On add, key 2 exempts the stored item with key 2 from the duplicate check, so
             // "second" is accepted; as an edit the key becomes 3, and the name then clashes with
             // item 2 for 1001.
             std::strcpy(i.ssid, "second");
             i.key = 2;
         },
         0, 1001},
        {"line break in the SSID", 4, [](MssidItem &i) { std::strcpy(i.ssid, "a\nb"); }, MSSID_ERR_TEXT},
        {"SSID without terminator", 4, [](MssidItem &i) { std::memset(i.ssid, 'x', sizeof i.ssid); }, MSSID_ERR_TEXT},
        {"SSID of 32 characters", 4, [](MssidItem &i) { std::memset(i.ssid, 'y', 32); }, 0},
        {"line break in the key", 4,
         [](MssidItem &i) {
             // A carriage return in the PSK is refused just as one in the SSID is.
             i.sec.secMode = 3;
             std::strcpy(i.sec.pskPwd, "12345678\r");
         },
         MSSID_ERR_TEXT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the defaults plus "second", so the new item is the third.
        ASSERT_EQ(ucMssid_loadDefault(), 0);
        MssidItem second = item("second");
        ASSERT_EQ(swAddMssidItem(&second, 0), 0);
        // The mode is set per case because the TKIP checks depend on it; the case names tell which
        // modes allow TKIP-only security.
        setRadioMode(0, c.radioMode);
        MssidItem it = item("third");
        c.edit(it);
        // A byte copy of the store, to show that a refusal writes nothing.
        const auto before = area_;
        EXPECT_EQ(result(ucl_opfun_AddMssidItem, it), c.want);
        if (c.want != 0) {
            EXPECT_EQ(area_, before) << "a refused item changes nothing";
        } else {
            EXPECT_EQ(swGetMssidCount(0), 3);
        }
        // The same checks guard an edit (of the third SSID, key 3).
        ASSERT_EQ(ucMssid_loadDefault(), 0);
        second = item("second");
        ASSERT_EQ(swAddMssidItem(&second, 0), 0);
        MssidItem third = item("third");
        ASSERT_EQ(swAddMssidItem(&third, 0), 0);
        c.edit(third);
        // The edit targets the third item by key 3, overriding any key the case set.
        third.key = 3;
        const auto before2 = area_;
        EXPECT_EQ(result(ucl_opfun_EditMssidItemByKey, third), c.wantEdit);
        if (c.wantEdit != 0) {
            EXPECT_EQ(area_, before2);
        }
    }
}

TEST_F(Mssid, FullRadioAnswers1000AndLogsTheMaximum) {
    for (const char *s : {"b", "c", "d"}) {
        MssidItem it = item(s);
        ASSERT_EQ(result(ucl_opfun_AddMssidItem, it), 0);
    }
    drainLog();
    const auto before = area_;
    // The radio already holds the default plus b, c and d, filling its four slots.
    EXPECT_EQ(result(ucl_opfun_AddMssidItem, item("e")), 1000);
    EXPECT_EQ(area_, before);
    EXPECT_TRUE(logged(drainLog(), "Ssid number has reached maxinum 4"));
}

TEST_F(Mssid, DuplicateAndInvalidItemsAreLogged) {
    MssidItem dup = item("dup");
    ASSERT_EQ(swAddMssidItem(&dup, 0), 0);
    drainLog();
    EXPECT_EQ(result(ucl_opfun_AddMssidItem, item("dup")), 1001);
    MssidItem bad = item("badvlan");
    // VLAN 5000 is above 4094.
    bad.vlan = 5000;
    EXPECT_EQ(result(ucl_opfun_AddMssidItem, bad), 31001);
    const auto log = drainLog();
    EXPECT_TRUE(logged(log, "Ssid dup already exist.")) << ::testing::PrintToString(log);
    EXPECT_TRUE(logged(log, "Invalid user config of ssid badvlan, please check it."));
}

// ---- keys and VAP indexes ----

TEST_F(Mssid, StandaloneHandsOutKeysAndTheLowestFreeApIdx) {
    for (const char *s : {"b", "c"}) {
        MssidItem it = item(s);
        // Standalone mode ignores the given key and apIdx and hands out its own.
        it.key = 77;
        it.apIdx = 3;
        ASSERT_EQ(result(ucl_opfun_AddMssidItem, it), 0);
    }
    EXPECT_EQ(keys(0), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(apIdxs(0), (std::vector<int>{0, 1, 2}));
    const MssidRequest del = request(0, 1);
    // Deleting apIdx 1 frees it for the next add.
    ASSERT_EQ(call(ucl_opfun_DelMssidItemByApIdx, &del, sizeof del), 0);
    EXPECT_EQ(apIdxs(0), (std::vector<int>{0, 2}));
    ASSERT_EQ(result(ucl_opfun_AddMssidItem, item("d")), 0);
    EXPECT_EQ(keys(0), (std::vector<int>{1, 3, 4})) << "keys are never reused";
    // The new item is appended at the end of the list but takes the lowest free apIdx, 1.
    EXPECT_EQ(apIdxs(0), (std::vector<int>{0, 2, 1})) << "the freed apIdx is";
    EXPECT_EQ(keyMark(0), 4);
    EXPECT_EQ(keys(1), (std::vector<int>{1})) << "each radio counts its own keys";
}

// In fit mode the controller's key and apIdx are taken as given; a clash with a stored key or
// apIdx, or an apIdx beyond the four VAPs, gives -1.
TEST_F(Mssid, FitModeTakesKeyAndApIdxFromTheController) {
    wlanSetFitMode(1);
    ASSERT_EQ(ucMssid_loadFitDefault(), 0);
    struct Case {
        int key, apIdx;
        int32_t want;
    } cases[] = {
        {9, 3, 0},   // taken as given
        {10, 1, -1}, // apIdx of the guest SSID
        {2, 2, -1},  // key of the guest SSID
        {11, 4, -1}, // no such VAP
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.apIdx);
        MssidItem it = item(("fit" + std::to_string(c.key)).c_str(), 1);
        it.key = c.key;
        it.apIdx = static_cast<uint16_t>(c.apIdx);
        EXPECT_EQ(result(ucl_opfun_AddMssidItem, it), c.want);
    }
    EXPECT_EQ(keys(1), (std::vector<int>{1, 2, 9}));
    EXPECT_EQ(apIdxs(1), (std::vector<int>{0, 1, 3}));
    // keyMark stays at 2 because fit mode hands out no keys.
    EXPECT_EQ(keyMark(1), 2);
}

// ---- changes reach the VAPs ----

TEST_F(Mssid, AddCreatesTheVapOnlyWhenTheRadioSsidsAreOnAndTheItemEnabled) {
    MssidItem on = item("on");
    ASSERT_EQ(result(ucl_opfun_AddMssidItem, on), 0);
    // ra1 is radio 0's VAP on apIdx 1.
    EXPECT_TRUE(vapUp(0, 1));
    EXPECT_GE(fakecmd::indexOf("ifconfig ra1 up"), 0);

    MssidItem off = item("off");
    off.enable = 0;
    ASSERT_EQ(result(ucl_opfun_AddMssidItem, off), 0);
    EXPECT_FALSE(vapUp(0, 2));

    // Switches radio 1's SSIDs off; an item added afterwards is stored, but no rai interface comes
    // up.
    MssidGlobal g{1, 0};
    ASSERT_EQ(call(ucl_opfun_SetMssidGlobal, &g, sizeof g), 0);
    fakecmd::reset();
    ASSERT_EQ(result(ucl_opfun_AddMssidItem, item("radio off", 1)), 0);
    EXPECT_EQ(swGetMssidCount(1), 2) << "stored";
    EXPECT_FALSE(vapUp(1, 1));
    EXPECT_TRUE(fakecmd::matching("ifconfig rai").empty());
    EXPECT_TRUE(logged(drainLog(), "Create ssid radio off successfully."));
}

TEST_F(Mssid, GlobalSwitchTakesTheRadioVapsDownAndBringsThemBack) {
    MssidItem b = item("b");
    ASSERT_EQ(swAddMssidItem(&b, 0), 0);
    // Brings up both of radio 0's stored items first, so the switch has VAPs to take down.
    ASSERT_EQ(swMssidInit(0), 0);
    ASSERT_TRUE(vapUp(0, 0));
    ASSERT_TRUE(vapUp(0, 1));

    MssidGlobal g{0, 0};
    ASSERT_EQ(call(ucl_opfun_SetMssidGlobal, &g, sizeof g), 0);
    EXPECT_FALSE(vapUp(0, 0));
    EXPECT_FALSE(vapUp(0, 1));
    EXPECT_EQ(swGetMssidEnabled(0), 0);
    fakecmd::reset();
    // Sending the same off record again must issue no command.
    ASSERT_EQ(call(ucl_opfun_SetMssidGlobal, &g, sizeof g), 0);
    EXPECT_TRUE(fakecmd::state().commands.empty()) << "the same record changes nothing";

    g.enable = 1;
    ASSERT_EQ(call(ucl_opfun_SetMssidGlobal, &g, sizeof g), 0);
    EXPECT_TRUE(vapUp(0, 0));
    EXPECT_TRUE(vapUp(0, 1));
    // The record is the radio's own whatever its radio index says.
    EXPECT_EQ(wlanMssidDisable(0), -1);
    EXPECT_EQ(wlanMssidEnable(1), 0);
}

TEST_F(Mssid, EditStoresTheItemButKeepsItsApIdx) {
    MssidItem b = item("b");
    ASSERT_EQ(swAddMssidItem(&b, 0), 0);
    drainLog();
    // Copies the item at index 1 and tries to move it to apIdx 3; the edit keeps apIdx 1.
    MssidItem edit = items(0)[1];
    edit.apIdx = 3;
    edit.ssidBc = 0;
    ASSERT_EQ(result(ucl_opfun_EditMssidItemByKey, edit), 0);
    const MssidItem stored = items(0)[1];
    EXPECT_EQ(stored.apIdx, 1);
    EXPECT_EQ(stored.ssidBc, 0);
    EXPECT_TRUE(logged(drainLog(), "Set user config of ssid b successfully."));

    // An identical item changes nothing and is still a success.
    fakecmd::reset();
    const auto before = area_;
    // An identical edit writes no byte and sends no iwpriv command, yet still logs the success
    // text.
    ASSERT_EQ(result(ucl_opfun_EditMssidItemByKey, stored), 0);
    EXPECT_EQ(area_, before);
    EXPECT_TRUE(fakecmd::matching("iwpriv").empty());
    EXPECT_TRUE(logged(drainLog(), "Set user config of ssid b successfully."));

    // Unknown key; by apIdx the stored key is kept.
    MssidItem unknown = stored;
    unknown.key = 42;
    // Key 42 is unknown, but the name "b" belongs to item 2, so the duplicate check answers first
    // with 1001.
    EXPECT_EQ(result(ucl_opfun_EditMssidItemByKey, unknown), 1001) << "its text is item 2's";
    std::strcpy(unknown.ssid, "fresh");
    // With a fresh name, the unknown key is reported as -1.
    EXPECT_EQ(result(ucl_opfun_EditMssidItemByKey, unknown), -1);
    MssidItem byAp = stored;
    byAp.key = 42;
    std::strcpy(byAp.ssid, "renamed");
    // The edit by apIdx finds item 2 through apIdx 1 and keeps its stored key 2, ignoring the 42
    // given.
    ASSERT_EQ(result(ucl_opfun_EditMssidItemByApIdx, byAp), 0);
    EXPECT_STREQ(items(0)[1].ssid, "renamed");
    EXPECT_EQ(items(0)[1].key, 2);
    byAp.apIdx = 3;
    std::strcpy(byAp.ssid, "fresh");
    // apIdx 3 holds no item, so the edit gives -1.
    EXPECT_EQ(result(ucl_opfun_EditMssidItemByApIdx, byAp), -1);
}

TEST_F(Mssid, SwitchedOffRadioStaysOffAfterEveryChange) {
    RadioCfg c;
    ASSERT_EQ(ucGetRadioCfg(&c, 1), 0);
    c.radioEnable = 0;
    // Radio 1 is switched off in the radio module before any SSID change.
    ASSERT_EQ(ucSetRadioCfg(&c, 1), 0);
    fakecmd::reset();
    ASSERT_EQ(result(ucl_opfun_AddMssidItem, item("x", 1)), 0);
    // After the add brings up radio 1's VAPs, the radio is switched off again as the last command;
    // the delete below does the same.
    EXPECT_EQ(fakecmd::state().commands.back(), "iwpriv rai0 set RadioOn=0");
    const MssidRequest del = request(1, 1);
    fakecmd::reset();
    ASSERT_EQ(call(ucl_opfun_DelMssidItemByApIdx, &del, sizeof del), 0);
    EXPECT_EQ(fakecmd::state().commands.back(), "iwpriv rai0 set RadioOn=0");
    fakecmd::reset();
    ASSERT_EQ(result(ucl_opfun_AddMssidItem, item("y", 0)), 0);
    // Radio 0 is on, so its changes send no RadioOn=0.
    EXPECT_TRUE(fakecmd::matching("iwpriv ra0 set RadioOn=0").empty());
    wlanSetFitMode(1);
    fakecmd::reset();
    MssidItem z = item("z", 1);
    // In fit mode, apIdx 2 and key 5 are taken as the controller would give them.
    z.apIdx = 2;
    z.key = 5;
    ASSERT_EQ(result(ucl_opfun_AddMssidItem, z), 0);
    EXPECT_TRUE(fakecmd::matching("iwpriv rai0 set RadioOn").empty()) << "fit mode leaves the radio to the controller";
}

// ---- deletion ----

TEST_F(Mssid, DeleteByKeyListStopsAtTheFirstUnknownKey) {
    for (const char *s : {"k2", "k3", "k4"}) {
        MssidItem it = item(s);
        ASSERT_EQ(swAddMssidItem(&it, 0), 0);
    }
    ASSERT_EQ(swMssidInit(0), 0);
    MssidRequest del = request(0, 3);
    // The count is 3, so keys 2, 99 and 3 are taken in order; 99 is unknown and stops the list, so
    // key 3 survives.
    del.keys[0] = 2;
    del.keys[1] = 99;
    del.keys[2] = 3;
    drainLog();
    ASSERT_EQ(call(ucl_opfun_DelMssidItemByKey, &del, sizeof del), 0);
    EXPECT_EQ(keys(0), (std::vector<int>{1, 3, 4}));
    // The deleted item's VAP, ra1, goes down while ra2 stays up.
    EXPECT_FALSE(vapUp(0, 1));
    EXPECT_TRUE(vapUp(0, 2));
    EXPECT_TRUE(logged(drainLog(), "Deleted ssid k2 successfully."));

    // A count beyond the list is the whole list.
    del = request(0, 1000);
    del.keys[0] = 3;
    ASSERT_EQ(call(ucl_opfun_DelMssidItemByKey, &del, sizeof del), 0);
    EXPECT_EQ(keys(0), (std::vector<int>{1, 4}));
}

TEST_F(Mssid, DeleteByNameApIdxAndAll) {
    for (const char *s : {"n2", "n3", "n4"}) {
        MssidItem it = item(s);
        ASSERT_EQ(swAddMssidItem(&it, 0), 0);
    }
    ASSERT_EQ(swMssidInit(0), 0);
    MssidRequest byName{};
    byName.radioIdx = 0;
    std::memset(byName.arg.ssid, 'q', sizeof byName.arg.ssid);  // no terminator: nothing matches
    ASSERT_EQ(call(ucl_opfun_DelMssidItemByName, &byName, sizeof byName), 0);
    EXPECT_EQ(swGetMssidCount(0), 4);
    std::snprintf(byName.arg.ssid, sizeof byName.arg.ssid, "n3");
    // Deleting by name removes n3 and takes its VAP on apIdx 2 down.
    ASSERT_EQ(call(ucl_opfun_DelMssidItemByName, &byName, sizeof byName), 0);
    EXPECT_EQ(keys(0), (std::vector<int>{1, 2, 4}));
    EXPECT_FALSE(vapUp(0, 2));

    // apIdx -1 and 4 are out of range, and 2 was just freed; each call returns 0 yet deletes
    // nothing.
    for (int bad : {-1, 4, 2 /* freed */}) {
        const MssidRequest r = request(0, bad);
        ASSERT_EQ(call(ucl_opfun_DelMssidItemByApIdx, &r, sizeof r), 0);
        EXPECT_EQ(swGetMssidCount(0), 3);
    }
    const MssidRequest all = request(0, 0);
    ASSERT_EQ(call(ucl_opfun_DelAllMssidItem, &all, sizeof all), 0);
    EXPECT_EQ(swGetMssidCount(0), 0);
    // With no item left, every VAP of radio 0 is down and the radio query reports -1.
    EXPECT_EQ(wlanRadioIsEnabled(0), -1) << "every VAP of the radio is down";
    EXPECT_EQ(swGetMssidCount(1), 1);
    MssidItem none;
    // Index 0 of an empty table fails.
    EXPECT_EQ(swGetMssidItemByIndex(&none, 0, 0), -1);
}

// ---- operation records ----

TEST_F(Mssid, OperationsCheckTheirInputSize) {
    struct Op {
        int (*fn)(UCM_MSG_INFO *);
        int size;
    };
    // Request records are 72 bytes, items 488, the global record 8 and the ssid-id request 40.
    const Op ops[] = {
        {ucl_opfun_GetMssidGlobal, 72},         {ucl_opfun_SetMssidGlobal, 8},
        {ucl_opfun_GetMssidTable, 72},          {ucl_opfun_GetMssidItemByIndex, 72},
        {ucl_opfun_GetMssidItemByKey, 72},      {ucl_opfun_GetMssidItemByName, 72},
        {ucl_opfun_GetMssidItemByApIdx, 72},    {ucl_opfun_AddMssidItem, 488},
        {ucl_opfun_EditMssidItemByKey, 488},    {ucl_opfun_EditMssidItemByApIdx, 488},
        {ucl_opfun_DelMssidItemByKey, 72},      {ucl_opfun_DelMssidItemByName, 72},
        {ucl_opfun_DelMssidItemByApIdx, 72},    {ucl_opfun_DelAllMssidItem, 72},
        {ucl_opfun_EditMainSsidVid, 72},        {ucl_opfun_GetMssidDisplayInfo, 72},
        {ucl_opfun_EditGuideMssidItemByKey, 488}, {ucl_opfun_getMSsidItemBySsidId, 40},
    };
    std::vector<unsigned char> buf(600);
    for (const Op &op : ops) {
        SCOPED_TRACE(op.size);
        const auto before = area_;
        // Sizes one below, one above and zero are refused, as is a null input of the right size,
        // and none of them touches the store.
        for (int size : {op.size - 1, op.size + 1, 0}) EXPECT_EQ(call(op.fn, buf.data(), size), -1);
        EXPECT_EQ(call(op.fn, nullptr, op.size), -1);
        EXPECT_EQ(area_, before);
    }
}

TEST_F(Mssid, ReadOperations) {
    MssidItem b = item("bee");
    std::strcpy(b.ssidId, "ctrl-7");
    ASSERT_EQ(swAddMssidItem(&b, 0), 0);
    std::vector<unsigned char> out;
    // Radio 0 with value 1, used in turn as an index, key and apIdx, and later replaced by a name.
    MssidRequest r = request(0, 1);

    ASSERT_EQ(call(ucl_opfun_GetMssidGlobal, &r, sizeof r, &out), 0);
    // Radio 0 and enable 1, as 32-bit little-endian values.
    EXPECT_EQ(out, (std::vector<unsigned char>{0, 0, 0, 0, 1, 0, 0, 0}));
    ASSERT_EQ(call(ucl_opfun_GetMssidTable, &r, sizeof r, &out), 0);
    // Radio 0, count 2 and keyMark 2, after "bee" was added as the second item with key 2.
    EXPECT_EQ(out, (std::vector<unsigned char>{0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0}));

    auto itemOut = [&](int (*op)(UCM_MSG_INFO *), const void *in, int size) {
        EXPECT_EQ(call(op, in, size, &out), 0);
        MssidItem it{};
        EXPECT_EQ(out.size(), sizeof it);
        std::memcpy(&it, out.data(), std::min(out.size(), sizeof it));
        return std::string(it.ssid);
    };
    EXPECT_EQ(itemOut(ucl_opfun_GetMssidItemByIndex, &r, sizeof r), "bee");
    r.arg.value = 2;
    EXPECT_EQ(itemOut(ucl_opfun_GetMssidItemByKey, &r, sizeof r), "bee");
    // Value 2 as a key finds "bee", but as an index it is past the two items.
    EXPECT_EQ(itemOut(ucl_opfun_GetMssidItemByIndex, &r, sizeof r), "") << "past the table: an empty item";
    r.arg.value = 1;
    EXPECT_EQ(itemOut(ucl_opfun_GetMssidItemByApIdx, &r, sizeof r), "bee");
    std::strcpy(r.arg.ssid, "bee");
    EXPECT_EQ(itemOut(ucl_opfun_GetMssidItemByName, &r, sizeof r), "bee");
    r.radioIdx = 7;
    // Radio 7 does not exist, so the name finds nothing and the output is a zeroed item.
    EXPECT_EQ(itemOut(ucl_opfun_GetMssidItemByName, &r, sizeof r), "");

    MssidSsidIdRequest id{};
    std::strcpy(id.ssidId, "ctrl-7");
    EXPECT_EQ(itemOut(ucl_opfun_getMSsidItemBySsidId, &id, sizeof id), "bee");
    std::strcpy(id.ssidId, "ctrl-8");
    EXPECT_EQ(itemOut(ucl_opfun_getMSsidItemBySsidId, &id, sizeof id), "");
    // A miss still returns a full item, all zero bytes, not a shorter output.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char c) { return c == 0; }));
    id.ssidId[0] = '\0';
    // The default items carry empty ids too, yet an empty id matches none of them.
    EXPECT_EQ(itemOut(ucl_opfun_getMSsidItemBySsidId, &id, sizeof id), "") << "an empty id names no item";

    // The display list: the SSIDs (byte 32 always NUL) and their apIdx.
    MssidItem full = item("");
    std::memset(full.ssid, 'Z', 32);
    ASSERT_EQ(swAddMssidItem(&full, 0), 0);
    r = request(0, 0);
    ASSERT_EQ(call(ucl_opfun_GetMssidDisplayInfo, &r, sizeof r, &out), 0);
    // The display list is 320 bytes, each entry giving a stored SSID and its apIdx in stored
    // order.
    ASSERT_EQ(out.size(), 320u);
    MssidDisplay d;
    std::memcpy(&d, out.data(), sizeof d);
    EXPECT_STREQ(d.entry[1].ssid, "bee");
    EXPECT_EQ(d.entry[1].apIdx, 1);
    EXPECT_EQ(std::string(d.entry[2].ssid), std::string(32, 'Z'));
    EXPECT_EQ(d.entry[2].apIdx, 2);
    // The fourth entry has no item and stays empty.
    EXPECT_EQ(d.entry[3].ssid[0], '\0');
}

TEST_F(Mssid, MainSsidVlan) {
    std::vector<unsigned char> out;
    for (const auto &[vid, want] : std::vector<std::pair<int, int32_t>>{{4094, 0}, {4095, 31001}, {65535, 31001}}) {
        SCOPED_TRACE(vid);
        MssidRequest r = request(0, 0);
        const uint16_t v = static_cast<uint16_t>(vid);
        // The VLAN travels in the first two bytes of arg.ssid.
        std::memcpy(r.arg.ssid, &v, sizeof v);
        ASSERT_EQ(call(ucl_opfun_EditMainSsidVid, &r, sizeof r, &out), 0);
        int32_t got;
        ASSERT_EQ(out.size(), sizeof got);
        std::memcpy(&got, out.data(), sizeof got);
        EXPECT_EQ(got, want);
    }
    // The operation only answers the check: even 4094, accepted with 0, leaves the stored item's
    // VLAN at 1.
    EXPECT_EQ(items(0)[0].vlan, 1) << "the stored item keeps its VLAN";
}

TEST_F(Mssid, FlushAddsOneDefaultNamedSsidPerRadio) {
    MssidGlobal off{1, 0};
    // Radio 1 is switched off and radio 0 emptied before the flush.
    ASSERT_EQ(swSetMssidGlobal(&off, 1), 0);
    const MssidRequest all = request(0, 0);
    ASSERT_EQ(call(ucl_opfun_DelAllMssidItem, &all, sizeof all), 0);
    std::vector<unsigned char> out;
    ASSERT_EQ(call(ucl_opfun_flushCfg, nullptr, 0, &out), 0);
    int32_t rc;
    ASSERT_EQ(out.size(), sizeof rc);
    std::memcpy(&rc, out.data(), sizeof rc);
    // Radio 1 still has its default item, whose name is the flush name.
    EXPECT_EQ(rc, 1001);
    // The flush also switches radio 1's SSIDs back on.
    EXPECT_EQ(swGetMssidEnabled(1), 1);
    const auto v = items(0);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(std::string(v[0].ssid).rfind("ORVANIX_2.4G_", 0), 0u);
    // keyMark was 1, so the new item takes key 2, and it has an empty PSK.
    EXPECT_EQ(v[0].key, 2);
    EXPECT_EQ(v[0].sec.pskPwd[0], '\0');
    // Its VAP on apIdx 0 is up after the flush.
    EXPECT_TRUE(vapUp(0, 0));
}

// ---- what the wireless layer sees ----

TEST_F(Mssid, SsidViewAndQueries) {
    MssidItem tkip = item("tkip");
    tkip.sec.secMode = 3;
    tkip.sec.pskEnc = 2;
    // A disabled guest item with PSK encryption 2, which the view reports as TKIP-only.
    tkip.isGuestNet = 1;
    tkip.enable = 0;
    ASSERT_EQ(swAddMssidItem(&tkip, 0), 0);
    WlanSsidView v;
    ASSERT_EQ(wlanGetSsidView(0, &v), 0);
    EXPECT_EQ(v.ssidEnabled, 1);
    ASSERT_EQ(v.count, 2);
    EXPECT_EQ(v.items[1].apIdx, 1);
    EXPECT_EQ(v.items[1].enable, 0);
    EXPECT_EQ(v.items[1].isGuestNet, 1);
    EXPECT_EQ(v.items[1].tkipOnly, 1);
    EXPECT_EQ(swMssidIsAnyVapTkip(0), 1);
    EXPECT_EQ(swMssidIsSecEnable(0), 0) << "the secured item is off";
    EXPECT_EQ(swMssidIsAnyVapTkip(1), 0);
    // Radio 5 does not exist, so the query gives -1.
    EXPECT_EQ(swMssidIsAnyVapTkip(5), -1);
    char name[WLAN_NAME_LEN];
    // Radio 1's existing VAP is named rai0.
    ASSERT_EQ(swGetMssidExistVapName(name, 1), 0);
    EXPECT_STREQ(name, "rai0");
    EXPECT_EQ(swGetMssidVapByIdx(1, 0), 1);
    // Radio 0 has no item on apIdx 2.
    EXPECT_EQ(swGetMssidVapByIdx(2, 0), -1);
    // The radio module refuses n-only while an enabled TKIP-only SSID exists.
    tkip.enable = 1;
    std::strcpy(tkip.ssid, "tkip on");
    ASSERT_EQ(swAddMssidItem(&tkip, 0), 0);
    RadioCfg c;
    ASSERT_EQ(ucGetRadioCfg(&c, 0), 0);
    c.mode = 2;
    // Mode 2 is refused while an enabled TKIP-only item exists on the radio.
    EXPECT_EQ(swCheckRadioCfg(&c, 0), RADIO_ERR_TKIP_NONLY);
}

// ---- JSON ----

TEST_F(Mssid, JsonRoundTripKeepsEveryByte) {
    // The name mixes UTF-8 with quotes, shell characters and a format directive, so the round trip
    // has to keep each byte.
    MssidItem rich = item("\xe4\xb8\x80 'q\"$(x)`;|&/%s");
    rich.codeType = 1;
    rich.hasChinese = 1;
    rich.vlan = 4094;
    rich.enableVlan = 1;
    rich.isGuestNet = 1;
    rich.isolation = 1;
    rich.ssidBc = 0;
    rich.limitType = 3;
    rich.downRate = 4000000000u;
    rich.upRate = 77;
    std::strcpy(rich.ssidId, "id-1");
    rich.sec.secMode = 2;
    rich.sec.wpaVer = 2;
    rich.sec.wpaEnc = 3;
    rich.sec.radiusIp = 0xC0A80A01;
    rich.sec.radiusPort = 1812;
    std::memset(rich.sec.radiusPwd, 'r', 127);
    rich.sec.wpaKeyPeriod = 3600;
    rich.sec.pskKeyPeriod = 86400;
    std::memset(rich.sec.pskPwd, 'p', 64);
    rich.sec.wepAuthType = 2;
    rich.sec.wepKeyFormat = 1;
    rich.sec.wepKeySlt = 4;
    const int lens[4] = {0, 5, 13, 16};
    for (int j = 0; j < 4; ++j) {
        rich.sec.wepKey[j].len = static_cast<int16_t>(lens[j]);
        // Each used WEP key text fills 31 bytes whatever its stored length, so length and text are
        // checked independently.
        std::memset(rich.sec.wepKey[j].text, 'a' + j, static_cast<size_t>(lens[j] != 0 ? 31 : 0));
    }
    ASSERT_EQ(swAddMssidItem(&rich, 1), 0);
    MssidGlobal off{0, 0};
    // Radio 0's switch is off, so the global records also carry non-default values.
    ASSERT_EQ(swSetMssidGlobal(&off, 0), 0);

    fakecmd::reset();
    cJSON *doc = static_cast<cJSON *>(ucMssid_dataToJson());
    ASSERT_NE(doc, nullptr);
    // Writing the JSON issues exactly this one echo command.
    EXPECT_EQ(fakecmd::matching("echo 11:12"),
              std::vector<std::string>{"echo 11:12:13:ff:ff:ff 3 >> /run/board/proc/strom_security/stromcontrol"});
    const cJSON *r1 = cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "radioGrid"), 1);
    const cJSON *j = cJSON_GetArrayItem(cJSON_GetObjectItem(r1, "mssidGrid"), 1);
    // 0xC0A80A01 is written as dotted text, one byte per part: 0xC0, 0xA8, 0x0A and 0x01 give
    // 192.168.10.1.
    EXPECT_STREQ(cJSON_GetObjectItem(j, "radiusIp")->valuestring, "192.168.10.1");
    // The length 13 stored for key 3 is written as code 2.
    EXPECT_EQ(cJSON_GetObjectItem(j, "wepType3")->valueint, 2);
    EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItem(j, "ssidBc")));
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(j, "enableVlan")));

    const auto before = area_;
    // The store is zeroed so that every byte after the load comes from the JSON.
    std::fill(area_.begin(), area_.end(), 0);
    ASSERT_EQ(ucMssid_JsonToData(doc), 0);
    cJSON_Delete(doc);
    EXPECT_EQ(area_, before);
}

TEST_F(Mssid, JsonReading) {
    auto load = [&](const char *text) {
        cJSON *doc = cJSON_Parse(text);
        EXPECT_NE(doc, nullptr) << text;
        const int rc = ucMssid_JsonToData(doc);
        cJSON_Delete(doc);
        return rc;
    };
    // No grid, or not an array: nothing loaded, success.
    const auto before = area_;
    // A missing grid, or one that is not an array, loads nothing and still returns 0.
    EXPECT_EQ(load("{}"), 0);
    EXPECT_EQ(load(R"({"radioGrid":5})"), 0);
    EXPECT_EQ(area_, before);
    // Fewer radio objects than the product's two, or a null item, give -1.
    EXPECT_EQ(load(R"({"radioGrid":[{}]})"), -1) << "one radio of two";
    EXPECT_EQ(load(R"({"radioGrid":[{"mssidGrid":[null]},{}]})"), -1);

    // Wrong types leave fields as they were; the radio index is the position;
    // items beyond the radio's slots are ignored and the count follows the
    // items read.
    std::fill(area_.begin(), area_.end(), 0);
    // In radio 0, apIdx "x" is not a number and stays 0, enable 1 is not a boolean and stays 0,
    // the 43-character name is cut to 32, wepType1 3 reads as length 16 and the unknown code 7 as
    // -1, and the fifth item has no slot; radio 1's "yes" is not a boolean either.
    ASSERT_EQ(load(R"({"radioGrid":[
        {"enable":true,"count":9,"keyMark":12,"mssidGrid":[
            {"key":3,"apIdx":"x","ssid":"a","vlan":7,"enable":1},
            {"key":4,"apIdx":1,"ssid":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","wepType1":3,"wepType2":7},
            {"key":5,"apIdx":2,"ssid":"c"},{"key":6,"apIdx":3,"ssid":"d"},{"key":7,"apIdx":4,"ssid":"e"}]},
        {"enable":"yes","count":1,"mssidGrid":[{"key":1,"ssid":"r1"}]}]})"),
              0);
    const auto v = items(0);
    ASSERT_EQ(v.size(), 4u);
    // keyMark is taken from the JSON as 12, while count follows the four items read, not the 9
    // given.
    EXPECT_EQ(keyMark(0), 12);
    EXPECT_EQ(v[0].apIdx, 0);
    EXPECT_EQ(v[0].vlan, 7);
    EXPECT_EQ(v[0].enable, 0) << "a number is not a JSON boolean";
    EXPECT_EQ(std::string(v[1].ssid), std::string(32, 'b'));
    EXPECT_EQ(v[1].sec.wepKey[0].len, 16);
    EXPECT_EQ(v[1].sec.wepKey[1].len, -1);
    EXPECT_EQ(v[3].key, 6);
    EXPECT_EQ(swGetMssidEnabled(0), 1);
    EXPECT_EQ(swGetMssidEnabled(1), 0);
    // The radio index comes from the record's position, 1.
    EXPECT_EQ(items(1).at(0).radioIdx, 1);

    // A stored WEP length that has no code is written as 255.
    cJSON *doc = static_cast<cJSON *>(ucMssid_dataToJson());
    const cJSON *it = cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "radioGrid"), 0), "mssidGrid"), 1);
    // The stored length -1 has no code and is written as 255.
    EXPECT_EQ(cJSON_GetObjectItem(it, "wepType2")->valueint, 255);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "radioGrid"), 0), "mssidGrid")), 4);
    cJSON_Delete(doc);
}

TEST(SecurityRecord, TkipOnlyAndWdsDefaults) {
    struct Case {
        uint8_t mode, wpaEnc, pskEnc;
        int tkipOnly;
    } cases[] = {
        {2, 2, 0, 1}, {3, 0, 2, 1}, {2, 1, 2, 0}, {3, 2, 3, 0}, {0, 2, 2, 0}, {1, 2, 2, 0}, {3, 0, 1, 0},
    };
    for (const auto &c : cases) {
        SecCfg s{};
        s.secMode = c.mode;
        s.wpaEnc = c.wpaEnc;
        s.pskEnc = c.pskEnc;
        EXPECT_EQ(wlanSecIsTkipOnly(&s), c.tkipOnly) << int(c.mode) << " " << int(c.wpaEnc) << " " << int(c.pskEnc);
    }
    SecCfg d;
    // The record is filled with 0xAA first, so every field checked below must have been set by
    // wlanSecDefault.
    std::memset(&d, 0xAA, sizeof d);
    wlanSecDefault(&d);
    EXPECT_EQ(d.secMode, 0);
    EXPECT_EQ(d.wepAuthType, 3);
    EXPECT_EQ(d.wepKeyFormat, 1);
    EXPECT_EQ(d.wepKeySlt, 1);
    for (const auto &k : d.wepKey) EXPECT_EQ(k.len, 0);
    EXPECT_EQ(d.wpaVer, 3);
    EXPECT_EQ(d.wpaEnc, 1);
    EXPECT_EQ(d.radiusIp, 0u);
    EXPECT_EQ(d.radiusPort, 1812u);
    EXPECT_EQ(d.wpaKeyPeriod, 86400u);
    EXPECT_EQ(d.pskVer, 3);
    EXPECT_EQ(d.pskEnc, 1);
    EXPECT_EQ(d.pskKeyPeriod, 86400u);
    EXPECT_EQ(d.pskPwd[0], '\0');
}

// ---- catalogue messages ----

TEST_F(Mssid, CatalogueMessagesCarryGbkWhenTheSsidIsUtf8) {
    MssidItem cn = item("\xe4\xb8\x80-ap");  // U+4E00 in UTF-8
    // codeType 1 marks the name as UTF-8, so the log carries it converted to GBK, E4 B8 80
    // becoming D2 BB; without the flag the bytes pass through as given.
    cn.codeType = 1;
    ASSERT_EQ(result(ucl_opfun_AddMssidItem, cn), 0);
    MssidItem raw = item("\xe4\xb8\x80-raw");
    ASSERT_EQ(result(ucl_opfun_AddMssidItem, raw), 0);
    const auto log = drainLog();
    EXPECT_TRUE(logged(log, "Create ssid \xd2\xbb-ap successfully.")) << ::testing::PrintToString(log);
    EXPECT_TRUE(logged(log, "Create ssid \xe4\xb8\x80-raw successfully."));
}

// ---- hostile texts ----

TEST_F(Mssid, HostileSsidsAreStoredWholeOrRefused) {
    for (const auto &h : hostile::texts()) {
        SCOPED_TRACE(h.name);
        const std::string text = hostile::cPart(h.value);
        ASSERT_EQ(ucMssid_loadDefault(), 0);
        MssidItem it = item("");
        std::memcpy(it.ssid, text.data(), std::min(text.size(), sizeof it.ssid));
        std::memcpy(it.sec.pskPwd, text.data(), std::min(text.size(), sizeof it.sec.pskPwd));
        it.sec.secMode = 3;
        // Texts shorter than the SSID field and free of CR and LF must be accepted; the others
        // must be refused, with the store left at its one default item.
        const bool fits = text.size() < sizeof it.ssid && text.find_first_of("\r\n") == std::string::npos;
        const int32_t rc = result(ucl_opfun_AddMssidItem, it);
        if (!fits) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(swGetMssidCount(0), 1);
            continue;
        }
        // An empty name, or one equal to the default item's name, would be a duplicate or
        // otherwise refused, so it is not checked further.
        if (text.empty() || text == items(0)[0].ssid) continue;
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(std::string(items(0).at(1).ssid), text);
        // And through the stored JSON.
        cJSON *doc = static_cast<cJSON *>(ucMssid_dataToJson());
        char *printed = cJSON_PrintUnformatted(doc);
        cJSON_Delete(doc);
        doc = cJSON_Parse(printed);
        cJSON_free(printed);
        // The store is zeroed so that the SSID and PSK read back come only from the printed JSON.
        std::fill(area_.begin(), area_.end(), 0);
        ASSERT_EQ(ucMssid_JsonToData(doc), 0);
        cJSON_Delete(doc);
        EXPECT_EQ(std::string(items(0).at(1).ssid), text);
        EXPECT_EQ(std::string(items(0).at(1).sec.pskPwd), text);
    }
}

}  // namespace
