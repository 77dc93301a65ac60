// Driver interface: names, VAP table and iterator, radio MAC, dat file edits
// (replace / append, per-VAP fields, hostile text), radio lock, network type
// record and driver queries through the seam.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "addrconv.h"
#include "cmdmsg.h"
#include "hostile_texts.h"
#include "wl_fixture.h"

using namespace wltest;

namespace {

// Turns any nonzero return of wlanGetVapName into "<err>", so refusal cases can sit in the same
// table as name cases and be compared as strings.
std::string vapName(int apIdx, int radio) {
    char buf[WLAN_NAME_LEN];
    return wlanGetVapName(buf, sizeof buf, apIdx, radio) == 0 ? std::string(buf) : "<err>";
}

// Copies only the first total slots of the iterator's name array and bounds each with strnlen, so
// a name that fills its slot without a terminator still gives a bounded string.
std::vector<std::string> iterNames(const WlanVapIterator &it) {
    std::vector<std::string> v;
    for (int i = 0; i < it.total; ++i) v.emplace_back(it.names[i], strnlen(it.names[i], WLAN_ITER_NAME_LEN));
    return v;
}

using Strings = std::vector<std::string>;

}  // namespace

// Radio 0 names use the "ra" prefix and radio 1 uses "rai", each followed by apIdx. Radio 2 is
// expected to name like radio 1 ("rai3"), while radios 4 and -1 are refused. WLAN_WDS_APIDX
// switches to the apcli names.
TEST_F(Wireless, VapNamesPerRadioAndWdsIndex) {
    struct Case {
        int apIdx, radio;
        const char *name;
    } cases[] = {{0, 0, "ra0"}, {7, 0, "ra7"}, {0, 1, "rai0"}, {3, 1, "rai3"}, {3, 2, "rai3"},
                 {WLAN_WDS_APIDX, 0, "apcli0"}, {WLAN_WDS_APIDX, 1, "apclii0"}, {0, 4, "<err>"}, {0, -1, "<err>"}};
    for (const auto &c : cases) EXPECT_EQ(vapName(c.apIdx, c.radio), c.name) << c.apIdx << "/" << c.radio;
    // A null buffer or a zero length must give -1 before anything is written.
    EXPECT_EQ(wlanGetVapName(nullptr, 16, 0, 0), -1);
    char b[4];
    EXPECT_EQ(wlanGetVapName(b, 0, 0, 0), -1);
}

// wlanRadioIsEnabled gives -1 while no VAP of the radio is enabled, and otherwise an enabled
// index. With VAPs 3 and 5 on it gives 3, and after 3 is switched off it gives 5, which is the
// lowest enabled index in both steps. Radio 1 stays at -1 because the table is kept per radio.
TEST_F(Wireless, VapStateTable) {
    EXPECT_EQ(wlanRadioIsEnabled(0), -1);
    wlanVapConfig(0, 3, 1);
    wlanVapConfig(0, 5, 1);
    EXPECT_EQ(wlanRadioIsEnabled(0), 3);
    EXPECT_EQ(wlanVapIsEnabled(0, 5), 1);
    EXPECT_EQ(wlanRadioIsEnabled(1), -1);
    // Radio 4 is past the radios, so the call changes nothing and only prints; the output is
    // captured to check the message.
    const std::string out = testutil::captured([] { wlanVapConfig(4, 0, 1); });
    EXPECT_NE(out.find("radioIdx(4) or apIdx(0) is invalid."), std::string::npos) << out;
    // An apIdx past the VAPs, here 8, reads as disabled rather than as an error.
    EXPECT_EQ(wlanVapIsEnabled(0, 8), 0);
    wlanVapConfig(0, 3, 0);
    EXPECT_EQ(wlanRadioIsEnabled(0), 5);
    // Clearing the table puts every radio back to the -1 state.
    wlanVapTableClear();
    EXPECT_EQ(wlanRadioIsEnabled(0), -1);
}

// The iterator lists only items whose enable flag is 1, in item order, and lists nothing while
// ssidEnabled is 0. With WDS on, only the first item can count as an AP and the WDS name follows
// it. With the first item off, only the WDS name remains. WDS gives nothing while SSIDs are off.
TEST_F(Wireless, IteratorFollowsSsidItemsAndWds) {
    auto item = [](int ap, int en) { return WlanSsidItem{ap, en, 0, 0}; };
    struct Case {
        const char *what;
        int radio;
        int ssidEnabled, wds;
        std::vector<WlanSsidItem> items;
        Strings names;
        int apCount, wdsCount;
    } cases[] = {
        {"all SSIDs off", 0, 0, 0, {item(0, 1), item(1, 1)}, {}, 0, 0},
        {"enabled items in table order", 0, 1, 0, {item(2, 1), item(0, 0), item(1, 1)}, {"ra2", "ra1"}, 2, 0},
        {"radio 1 names", 1, 1, 0, {item(0, 1), item(3, 1)}, {"rai0", "rai3"}, 2, 0},
        {"WDS keeps only the first item", 0, 1, 1, {item(0, 1), item(1, 1)}, {"ra0", "apcli0"}, 1, 1},
        {"WDS with the first item off", 1, 1, 1, {item(0, 0), item(1, 1)}, {"apclii0"}, 0, 1},
        {"WDS with SSIDs off", 0, 0, 1, {item(0, 1)}, {}, 0, 0},
    };
    // Each case replaces the view that the fixture's viewOf hands out for that radio, so
    // wlanVapIteraterInit reads exactly these items through the source.
    for (const auto &c : cases) {
        WlanSsidView v{};
        v.ssidEnabled = c.ssidEnabled;
        v.wdsEnabled = c.wds;
        // count must match the items copied; slots past it stay zeroed from v{}.
        v.count = static_cast<int>(c.items.size());
        for (size_t i = 0; i < c.items.size(); ++i) v.items[i] = c.items[i];
        ssid().view[c.radio] = v;
        WlanVapIterator it;
        ASSERT_EQ(wlanVapIteraterInit(&it, c.radio), 0) << c.what;
        EXPECT_EQ(iterNames(it), c.names) << c.what;
        EXPECT_EQ(it.apCount, c.apCount) << c.what;
        EXPECT_EQ(it.wdsCount, c.wdsCount) << c.what;
    }
    // A null iterator is refused, and so is radio 2, since kDualProduct sets RADIO_NUM=2.
    EXPECT_EQ(wlanVapIteraterInit(nullptr, 0), -1);
    WlanVapIterator it;
    EXPECT_EQ(wlanVapIteraterInit(&it, 2), -1);  // past RADIO_NUM
}

// The iterator gets ra0 and ra1 from two enabled items, and then apcli0 is added by hand. ALL is
// expected to run the tool on every name in order, AP on the first apCount names, WDS on the names
// after them, and FIRST on the first name only. Each command is the tool, the name and the
// formatted arguments.
TEST_F(Wireless, IterateExecuteByType) {
    WlanSsidView v = oneSsid();
    v.count = 2;
    v.items[1] = WlanSsidItem{1, 1, 0, 0};
    ssid().view[0] = v;
    WlanVapIterator it;
    ASSERT_EQ(wlanVapIteraterInit(&it, 0), 0);
    it.names[it.total][0] = 0;
    std::snprintf(it.names[it.total], WLAN_ITER_NAME_LEN, "apcli0");  // a WDS name behind the AP names
    // Both total and wdsCount must grow, or the added name would fall outside the WDS selection.
    ++it.total;
    ++it.wdsCount;
    struct Case {
        int type;
        Strings cmds;
    } cases[] = {
        {WLAN_ITER_ALL, {"iwpriv ra0 set HtBw=1", "iwpriv ra1 set HtBw=1", "iwpriv apcli0 set HtBw=1"}},
        {WLAN_ITER_AP, {"iwpriv ra0 set HtBw=1", "iwpriv ra1 set HtBw=1"}},
        {WLAN_ITER_WDS, {"iwpriv apcli0 set HtBw=1"}},
        {WLAN_ITER_FIRST, {"iwpriv ra0 set HtBw=1"}},
    };
    for (const auto &c : cases) {
        // Each case starts from an empty command record, so it compares only its own commands.
        fakecmd::reset();
        EXPECT_EQ(wlanVapIterateExecute(&it, c.type, "iwpriv", "set HtBw=%u", 1u), 0);
        EXPECT_EQ(fakecmd::state().commands, c.cmds) << c.type;
    }
    fakecmd::reset();
    // An unknown type (4) and a null tool are both refused, and the check after them shows that no
    // command was issued.
    EXPECT_EQ(wlanVapIterateExecute(&it, 4, "iwpriv", "set HtBw=%u", 1u), -1);
    EXPECT_EQ(wlanVapIterateExecute(&it, 0, nullptr, "set HtBw=%u", 1u), -1);
    EXPECT_TRUE(fakecmd::state().commands.empty());
}

// With no VAP up, the name falls back to the first name, "rai0". When the fake reports rai2 and
// rai3 as up, the first up name, rai2, is chosen even though only item 0 is in the SSID view. Once
// SSIDs are off on the radio, the up list is ignored: the name falls back to "rai0" and
// wlanGetFirstUpVapIdx gives -1.
TEST_F(Wireless, RadioInterfaceNameIsFirstUpVap) {
    char n[WLAN_NAME_LEN];
    ASSERT_EQ(wlanGetWifiName(n, sizeof n, 1), 0);
    EXPECT_STREQ(n, "rai0");  // none up
    fakecmd::state().up = {"rai2", "rai3"};
    ASSERT_EQ(wlanGetWifiName(n, sizeof n, 1), 0);
    EXPECT_STREQ(n, "rai2");
    ssid().view[1].ssidEnabled = 0;
    ASSERT_EQ(wlanGetWifiName(n, sizeof n, 1), 0);
    EXPECT_STREQ(n, "rai0");
    EXPECT_EQ(wlanGetFirstUpVapIdx(1), -1);
    EXPECT_EQ(wlanGetWifiName(nullptr, 16, 0), -1);
}

// The radio index is added to the low three bytes as one 24-bit number. The carry crosses those
// bytes and wraps, while the first three bytes are left alone. For example, 00:FF:FF plus 3 gives
// 01:00:02, and FF:FF:FF plus 1 gives 00:00:00 with 00:0A:EB unchanged.
TEST_F(Wireless, RadioMacAddsIndexWithCarryInLowBytes) {
    struct Case {
        unsigned char base[6];
        int radio;
        unsigned char want[6];
    } cases[] = {
        {{0x00, 0x0A, 0xEB, 0x12, 0x34, 0x56}, 0, {0x00, 0x0A, 0xEB, 0x12, 0x34, 0x56}},
        {{0x00, 0x0A, 0xEB, 0x12, 0x34, 0x56}, 1, {0x00, 0x0A, 0xEB, 0x12, 0x34, 0x57}},
        {{0x00, 0x0A, 0xEB, 0x00, 0x00, 0xFF}, 1, {0x00, 0x0A, 0xEB, 0x00, 0x01, 0x00}},
        {{0x00, 0x0A, 0xEB, 0x00, 0xFF, 0xFF}, 3, {0x00, 0x0A, 0xEB, 0x01, 0x00, 0x02}},
        {{0x00, 0x0A, 0xEB, 0xFF, 0xFF, 0xFF}, 1, {0x00, 0x0A, 0xEB, 0x00, 0x00, 0x00}},
    };
    for (const auto &c : cases) {
        unsigned char out[6];
        wlanMacAddRadio(c.base, c.radio, out);
        EXPECT_EQ(std::memcmp(out, c.want, 6), 0) << c.radio << " " << int(c.base[5]);
    }
    // The text MAC of radio 1 is expected to be the base MAC plus 1, formatted by Mac2Str in mode
    // 1. Deriving the expected value from wlanBaseMac keeps the test independent of the board's
    // factory MAC.
    char text[ADDRCONV_MAC_STR_LEN];
    ASSERT_EQ(wlanGetWifiMac(text, sizeof text, 1), 0);
    unsigned char base[6];
    wlanBaseMac(base);
    unsigned char want[6];
    wlanMacAddRadio(base, 1, want);
    char wantText[ADDRCONV_MAC_STR_LEN];
    Mac2Str(want, wantText, 1);
    EXPECT_STREQ(text, wantText);
    EXPECT_EQ(ChkValidMacAddr(base), 1);  // the factory MAC or the fallback
    // A 4-byte buffer cannot hold a MAC string, so -1 is expected.
    EXPECT_EQ(wlanGetWifiMac(text, 4, 0), -1);
}

// ---- dat files ----

TEST_F(Wireless, DatKeyReplaceAndAppend) {
    // A key matches only as a whole name, so SSID1 leaves SSID10 alone. A missing key is appended
    // at the end, and a last line without a newline gets one first. Per-VAP values are ';' fields
    // padded with empty fields up to the four VAPs (MSSID_NUM_PER_RADIO), with extra fields
    // dropped. Index 4, fields over 15 characters, a key with a pattern character, a null key and
    // WLAN_NO_NUMBER without text are all refused.
    struct Case {
        const char *what;
        const char *before;
        std::function<int()> op;
        int rc;
        const char *after;
    } cases[] = {
        {"replace a radio key", "A=1\nChannel=1\nB=2\n", [] { return wlanUpdateCfg2Dat("Channel", nullptr, 11, 0); }, 0,
         "A=1\nChannel=11\nB=2\n"},
        {"append a missing key", "A=1\n", [] { return wlanUpdateCfg2Dat("TxPower", nullptr, 100, 0); }, 0,
         "A=1\nTxPower=100\n"},
        {"append after a last line without newline", "A=1", [] { return wlanUpdateCfg2Dat("B", "x", WLAN_NO_NUMBER, 0); },
         0, "A=1\nB=x\n"},
        {"a longer key is another key", "SSID10=ten\n", [] { return wlanUpdateCfg2DatWithIdx("SSID", 1, "one", 0, 0); },
         0, "SSID10=ten\nSSID1=one\n"},
        {"numbered key", "SSID1=a\nSSID2=b\n", [] { return wlanUpdateCfg2DatWithIdx("SSID", 2, "new", 0, 0); }, 0,
         "SSID1=a\nSSID2=new\n"},
        {"-1024 without text is refused", "TxPower=100\n",
         [] { return wlanUpdateCfg2Dat("TxPower", nullptr, WLAN_NO_NUMBER, 0); }, -1, "TxPower=100\n"},
        {"text wins over the number", "K=1\n", [] { return wlanUpdateCfg2Dat("K", "t", 5, 0); }, 0, "K=t\n"},
        {"negative number", "K=1\n", [] { return wlanUpdateCfg2Dat("K", nullptr, -75, 0); }, 0, "K=-75\n"},
        {"empty text", "K=1\n", [] { return wlanUpdateCfg2Dat("K", "", 0, 0); }, 0, "K=\n"},
        {"per-VAP field, missing fields stay empty", "HideSSID=0;0\n",
         [] { return wlanUpdateVapCfg2Dat("HideSSID", 2, nullptr, 1, 0); }, 0, "HideSSID=0;0;1;\n"},
        {"per-VAP field keeps the others", "HideSSID=0;1;0;1\n",
         [] { return wlanUpdateVapCfg2Dat("HideSSID", 0, "1", 0, 0); }, 0, "HideSSID=1;1;0;1\n"},
        {"per-VAP key appended", "A=1\n", [] { return wlanUpdateVapCfg2Dat("NoForwarding", 1, nullptr, 1, 0); }, 0,
         "A=1\nNoForwarding=;1;;\n"},
        {"per-VAP extra tokens dropped", "W=1;2;3;4;5;6\n", [] { return wlanUpdateVapCfg2Dat("W", 3, "x", 0, 0); }, 0,
         "W=1;2;3;x\n"},
        {"per-VAP index past the VAPs", "W=1;2;3;4\n", [] { return wlanUpdateVapCfg2Dat("W", 4, "x", 0, 0); }, -1,
         "W=1;2;3;4\n"},
        {"per-VAP field over 15 characters", "W=1;2;3;4\n",
         [] { return wlanUpdateVapCfg2Dat("W", 0, "0123456789abcdef", 0, 0); }, -1, "W=1;2;3;4\n"},
        {"all VAPs", "WmmCapable=0;0;0;0\n", [] { return wlanUpdateCfg2AllVap("WmmCapable", nullptr, 1, 0); }, 0,
         "WmmCapable=1;1;1;1\n"},
        {"all VAPs without value", "W=0\n", [] { return wlanUpdateCfg2AllVap("W", nullptr, WLAN_NO_NUMBER, 0); }, -1,
         "W=0\n"},
        {"radio past RADIO_NUM", "K=1\n", [] { return wlanUpdateCfg2Dat("K", nullptr, 2, 2); }, -1, "K=1\n"},
        {"key with a pattern character", "K=1\n", [] { return wlanUpdateCfg2Dat("K.*", nullptr, 2, 0); }, -1, "K=1\n"},
        {"null key", "K=1\n", [] { return wlanUpdateCfg2Dat(nullptr, nullptr, 2, 0); }, -1, "K=1\n"},
    };
    // Each case rewrites dat 0 before it runs, so no case sees another's edits; a refused case
    // must leave the file byte for byte as it was.
    for (const auto &c : cases) {
        writeDat(0, c.before);
        EXPECT_EQ(c.op(), c.rc) << c.what;
        EXPECT_EQ(dat(0), c.after) << c.what;
    }
    // A second update of an appended key replaces its line.
    writeDat(0, "A=1\n");
    // The second call must find the line that the first call appended and replace it rather than
    // append again.
    ASSERT_EQ(wlanUpdateCfg2Dat("New", nullptr, 1, 0), 0);
    ASSERT_EQ(wlanUpdateCfg2Dat("New", nullptr, 2, 0), 0);
    EXPECT_EQ(dat(0), "A=1\nNew=2\n");
}

// One line longer than WLAN_DAT_LINE_MAX anywhere in the file makes the whole update refused, even
// though Channel is on another line; the message names the 1250 limit.
TEST_F(Wireless, DatRefusalsLeaveFileAndDriverAlone) {
    const std::string longLine = "Junk=" + std::string(WLAN_DAT_LINE_MAX, 'x') + "\nChannel=1\n";
    writeDat(0, longLine);
    std::string out = testutil::captured([] { EXPECT_EQ(wlanUpdateCfg2Dat("Channel", nullptr, 6, 0), -1); });
    EXPECT_NE(out.find("line over 1250 characters"), std::string::npos) << out;
    EXPECT_EQ(dat(0), longLine);
    out = testutil::captured([] { EXPECT_EQ(wlanUpdateCfg2Dat("K", nullptr, WLAN_NO_NUMBER, 0), -1); });
    EXPECT_NE(out.find("empty value!"), std::string::npos) << out;
    // Removing radio 1's dat makes the open fail, and the message is expected to name the full
    // rooted path.
    unlink(datPath(1).c_str());
    out = testutil::captured([] { EXPECT_EQ(wlanUpdateCfg2Dat("Channel", nullptr, 36, 1), -1); });
    EXPECT_NE(out.find("Can't open file " + datPath(1)), std::string::npos) << out;
    // None of the refusals above may issue a command.
    EXPECT_TRUE(fakecmd::state().commands.empty());
    // A value that would make the line too long is refused.
    writeDat(0, "SSID1=a\n");
    // The value alone is WLAN_DAT_LINE_MAX characters, so together with "SSID1=" the line is over
    // the limit and must be refused.
    EXPECT_EQ(wlanUpdateCfg2Dat("SSID1", std::string(WLAN_DAT_LINE_MAX, 'y').c_str(), 0, 0), -1);
    EXPECT_EQ(dat(0), "SSID1=a\n");
}

// Each text from hostile::texts() and three strings special to sed is written as WPAPSK1 and must
// land in the file byte for byte. If a value were run as a command, the canary file would appear.
TEST_F(Wireless, HostileValuesReachTheFilePlain) {
    std::vector<std::string> texts;
    for (const auto &t : hostile::texts()) texts.push_back(hostile::cPart(t.value));  // what a C string carries
    texts.insert(texts.end(), {"a/b&c\\d", "s/x/y/g;e touch /tmp/hostile_canary", "\\1&"});  // special to sed
    // The canary is removed first, so a file left by an earlier run cannot fail this run.
    unlink(hostile::kCanary);
    for (const std::string &text : texts) {
        // A dat line holds no line break and at most 1250 characters.
        const bool storable = text.find_first_of("\r\n") == std::string::npos &&
                              text.size() + sizeof "WPAPSK1=" - 1 <= WLAN_DAT_LINE_MAX;
        // When the key is present, its line is replaced in place between A and Z; when it is
        // absent, the key is appended after Z.
        for (bool present : {true, false}) {
            const std::string before = present ? "A=1\nWPAPSK1=old\nZ=2\n" : "A=1\nZ=2\n";
            writeDat(0, before);
            const int rc = wlanUpdateCfg2Dat("WPAPSK1", text.c_str(), 0, 0);
            // Texts with a line break, or too long for one dat line, must be refused with the file
            // unchanged.
            if (!storable) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(dat(0), before);
                continue;
            }
            EXPECT_EQ(rc, 0) << text;
            const std::string want = present ? "A=1\nWPAPSK1=" + text + "\nZ=2\n" : "A=1\nZ=2\nWPAPSK1=" + text + "\n";
            EXPECT_EQ(dat(0), want) << "[" << text << "] present=" << present;
        }
    }
    // Checks that each recorded command stays shorter than CMD_MSG_TEXT_LEN.
    for (const auto &c : fakecmd::state().commands) EXPECT_LT(c.size(), size_t{CMD_MSG_TEXT_LEN}) << c;
    EXPECT_NE(access(hostile::kCanary, F_OK), 0) << "a hostile value ran as a command";
}

TEST_F(Wireless, LongValuesStillReplaceTheirLine) {
    // 64 characters that each need quoting: the substitution would not fit
    // one command message.
    const std::string psk = std::string(32, '\'') + std::string(32, '/');
    writeDat(0, "A=1\nWPAPSK1=old\nZ=2\n");
    ASSERT_EQ(wlanUpdateCfg2Dat("WPAPSK1", psk.c_str(), 0, 0), 0);
    EXPECT_EQ(dat(0), "A=1\nWPAPSK1=" + psk + "\nZ=2\n");
    // Writing a short value after the long one shows that the long line is still found by its key
    // and shrinks back.
    ASSERT_EQ(wlanUpdateCfg2Dat("WPAPSK1", "short", 0, 0), 0);
    EXPECT_EQ(dat(0), "A=1\nWPAPSK1=short\nZ=2\n");
}

// The main thread holds the lock, so the other thread blocks in wlanRadioLock and got stays false.
// After the unlock the thread gets through. The 50 ms wait only shows that the thread did not get
// the lock within that window.
TEST_F(Wireless, RadioLockSerialises) {
    ASSERT_EQ(wlanRadioLock(), 0);
    std::atomic<bool> got{false};
    std::thread t([&] {
        wlanRadioLock();
        got = true;
        wlanRadioUnlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());
    wlanRadioUnlock();
    t.join();
    EXPECT_TRUE(got.load());
}

// Radio 1 gets a view of three items, one of them disabled, and the record built from it must
// equal the fixed table. Radio 2 is past RADIO_NUM and is refused.
TEST_F(Wireless, NetworkTypeRecord) {
    WlanSsidView v{};
    v.ssidEnabled = 1;
    v.count = 3;
    v.items[0] = WlanSsidItem{2, 1, 1, 0};
    v.items[1] = WlanSsidItem{0, 1, 0, 0};
    v.items[2] = WlanSsidItem{3, 0, 1, 0};
    ssid().view[1] = v;
    unsigned char rec[WLAN_NETTYPE_LEN];
    ASSERT_EQ(wlanBuildNetworkType(1, rec), 0);
    const unsigned char want[WLAN_NETTYPE_LEN] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 0, 1, 3, 2};
    EXPECT_EQ(std::memcmp(rec, want, sizeof want), 0);
    EXPECT_EQ(wlanBuildNetworkType(2, rec), -1);
}

namespace {
// Atomic because the backend could be called from any thread; it counts calls of the channel
// callback.
std::atomic<int> gBackendCalls{0};
// Counts each call and always reports channel 44, so a 44 from wlanGetCurChannel shows that the
// backend answered.
int countingChannel(const char *, int *ch) {
    ++gBackendCalls;
    *ch = 44;
    return 0;
}
// Always fails, so wlanGetCurMac is expected to pass the -1 through.
int failingMac(const char *, unsigned char *) { return -1; }
int wds(const char *, int *st) {
    *st = 1;
    return 0;
}
int nettype(const unsigned char *, size_t) { return 0; }
// The fields are filled in the order of WlanDriverBackend; this test calls only the channel, MAC
// and WDS callbacks.
const WlanDriverBackend kCounting = {"test", countingChannel, failingMac, wds, nettype, "/proc/mtd", 10, 1, 1, nullptr, nullptr, nullptr, nullptr};
}  // namespace

// While the fake reports no interface rai0, wlanGetCurChannel gives 0 without asking the backend;
// once rai0 exists, the backend's 44 comes through. A null name to wlanGetWdsStatus gives 0.
TEST_F(Wireless, DriverQueriesGoThroughTheSeam) {
    wlanSetDriverBackend(&kCounting);
    gBackendCalls = 0;
    EXPECT_EQ(wlanGetCurChannel("rai0"), 0);  // missing interface: driver not asked
    EXPECT_EQ(gBackendCalls.load(), 0);
    fakecmd::state().existing = {"rai0"};
    EXPECT_EQ(wlanGetCurChannel("rai0"), 44);
    unsigned char mac[6];
    EXPECT_EQ(wlanGetCurMac("rai0", mac), -1);
    EXPECT_EQ(wlanGetWdsStatus("apclii0"), 1);
    EXPECT_EQ(wlanGetWdsStatus(nullptr), 0);
}

// The address is sent in upper case with ':' separators. Text after the six octets, here
// ";reboot", is dropped, so only the address reaches the command. "x" and null are refused, and
// the check at the end shows that neither issued a command.
TEST_F(Wireless, KickStationSendsOnlyAnAddress) {
    ASSERT_EQ(wlanKickStation(0, "aa-bb-cc-dd-ee-0f"), 0);
    EXPECT_EQ(fakecmd::state().commands, Strings{"iwpriv ra0 set DisConnectSta=AA:BB:CC:DD:EE:0F"});
    fakecmd::reset();
    EXPECT_EQ(wlanKickStation(0, "aa:bb:cc:dd:ee:ff;reboot"), 0);
    EXPECT_EQ(fakecmd::state().commands, Strings{"iwpriv ra0 set DisConnectSta=AA:BB:CC:DD:EE:FF"});
    fakecmd::reset();
    EXPECT_EQ(wlanKickStation(0, "x"), -1);
    EXPECT_EQ(wlanKickStation(0, nullptr), -1);
    EXPECT_TRUE(fakecmd::state().commands.empty());
}

// /proc/mtd and /dev/mtdblock2 are written below the root, where the "art" partition is mtd2.
// image() fills a partition with 0xff and puts a two-byte marker at offsets 510 and 511 of radio
// N's 4096-byte block; radio 1's bytes are 4606 and 4607. A result of 1 needs 0x34 then 0x12 for
// every radio. A 4096-byte image has no radio 1 block, and only the exact name "art" counts.
TEST_F(Wireless, CalibrationMarkersOfEveryRadio) {
    mkdir((root_ + "/proc").c_str(), 0755);
    mkdir((root_ + "/dev").c_str(), 0755);
    const std::string table = "dev:    size   erasesize  name\nmtd0: 00040000 00010000 \"factoryBoot\"\n"
                              "mtd2: 00010000 00010000 \"art\"\nmtd3: 00001000 00010000 \"partition\"\n";
    auto image = [](std::initializer_list<std::pair<int, std::pair<int, int>>> marks, size_t size) {
        std::string img(size, '\xff');
        for (const auto &m : marks) {
            img[static_cast<size_t>(510 + 4096 * m.first)] = static_cast<char>(m.second.first);
            img[static_cast<size_t>(511 + 4096 * m.first)] = static_cast<char>(m.second.second);
        }
        return img;
    };
    struct Case {
        const char *what;
        std::string mtd;
        std::string block;
        int calibrated;
    } cases[] = {
        {"both radios marked", table, image({{0, {0x34, 0x12}}, {1, {0x34, 0x12}}}, 0x10000), 1},
        {"radio 1 unmarked", table, image({{0, {0x34, 0x12}}}, 0x10000), 0},
        {"bytes swapped", table, image({{0, {0x12, 0x34}}, {1, {0x34, 0x12}}}, 0x10000), 0},
        {"partition too short", table, image({{0, {0x34, 0x12}}}, 4096), 0},
        {"no art partition", "mtd0: 00040000 00010000 \"factoryBoot\"\n", image({}, 0x10000), 0},
        {"a word containing art", "mtd1: 00040000 00010000 \"artifact\"\n", image({}, 0x10000), 0},
    };
    for (const auto &c : cases) {
        writeFile(root_ + "/proc/mtd", c.mtd);
        writeFile(root_ + "/dev/mtdblock2", c.block);
        int got = -1;
        const std::string out = testutil::captured([&] { got = wlanIsDUTCalc(); });
        EXPECT_EQ(got, c.calibrated) << c.what << "\n" << out;
    }
    // Without the block file the result is 0, and the message names the rooted device path.
    unlink((root_ + "/dev/mtdblock2").c_str());
    writeFile(root_ + "/proc/mtd", table);
    const std::string out = testutil::captured([] { EXPECT_EQ(wlanIsDUTCalc(), 0); });
    EXPECT_NE(out.find(root_ + "/dev/mtdblock2 open failed"), std::string::npos) << out;
}

// wlanInitDat is expected to copy each radio's master dat to its working path with cp. It should
// issue no mkdir, since SetUp made the directories. It should set MacAddress in radio 1's dat to
// the same text wlanGetWifiMac gives, and BandSteering to 0 in radio 0's dat.
TEST_F(Wireless, InitDatCopiesMastersAndWritesMacs) {
    ASSERT_EQ(wlanInitDat(), 0);
    const auto &cmds = fakecmd::state().commands;
    EXPECT_GE(fakecmd::indexOf("cp " + std::string(wlanDatMasterPath(0)) + " " + datPath(0)), 0);
    EXPECT_GE(fakecmd::indexOf("cp " + std::string(wlanDatMasterPath(1)) + " " + datPath(1)), 0);
    EXPECT_TRUE(fakecmd::matching("mkdir").empty());  // the directories exist
    char mac[ADDRCONV_MAC_STR_LEN];
    ASSERT_EQ(wlanGetWifiMac(mac, sizeof mac, 1), 0);
    EXPECT_EQ(datValue(1, "MacAddress"), mac);
    EXPECT_EQ(datValue(0, "BandSteering"), "0");
    EXPECT_FALSE(cmds.empty());
}
