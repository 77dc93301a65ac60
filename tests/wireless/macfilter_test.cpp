// MAC filters with the real SSID store: the standalone list and policy
// (checks and result codes, the driver sequence's exact commands and dat
// keys, deletion, the SSID module's calls, JSON) and the controller's lists
// (VLAN matching, driver commands, the address script, JSON).
#include <cJSON.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_cmd.h"
#include "hostile_texts.h"
#include "log_records.h"
#include "macfilter.h"
#include "mssid.h"
#include "op_direct.h"
#include "productinfo.h"
#include "ssidapp.h"
#include "syslog.h"
#include "test_util.h"
#include "wl_fixture.h"
#include "wlan.h"

namespace {

using wltest::drainLog;
using wltest::logged;
using wltest::Wireless;
using Mac = std::array<uint8_t, 6>;

// The fixture's product (two radios, four SSIDs per radio), four filter
// entries per radio.
const std::string kProduct = std::string(wltest::kDualProduct) + "MACFILTER_ITEM_MAX_NUM=4\n";

// Builds the address 00:1A:2B:3C:4D:<last> with a separate first byte; mac(9, 0x01) sets the first
// byte's low bit, which makes it a group address, while the first bytes 0x00, 0x02 and 0x42 keep
// addresses unicast.
Mac mac(unsigned last, unsigned first = 0x00) { return {static_cast<uint8_t>(first), 0x1A, 0x2B, 0x3C, 0x4D, static_cast<uint8_t>(last)}; }
// Upper case and colon-separated, the form the driver commands and dat lists use; the log and the
// JSON use hyphens instead.
std::string colon(const Mac &m) {
    char b[18];
    std::snprintf(b, sizeof b, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

// The entry is enabled and its key left at zero for the add to hand out; the comment is cut to the
// field by snprintf.
MacFilterItem entry(const Mac &m, int apIdx, int radio = 0, const char *comment = "") {
    MacFilterItem it{};
    it.radioIdx = radio;
    it.enable = 1;
    it.apIdx = apIdx;
    std::memcpy(it.mac, m.data(), 6);
    std::snprintf(it.comment, sizeof it.comment, "%s", comment);
    return it;
}

// Each test gets the two-radio product with four filter slots per radio, a freshly defaulted SSID
// store and filter stores, and radio 0 holding SSIDs on apIdx 0 and 1.
class MacFilter : public Wireless {
protected:
    void SetUp() override {
        Wireless::SetUp();
        // The product text is read first because the store sizes taken below depend on its radio,
        // SSID and filter counts.
        ASSERT_EQ(readOxConfigText(kProduct.data(), kProduct.size()), 0);
        mssidArea_.assign(static_cast<size_t>(ucMssid_getSize()), 0);
        ucMssid_setBuffer(mssidArea_.data());
        ASSERT_EQ(ucMssid_loadDefault(), 0);
        // Makes this SSID store the one the filter code consults for a VAP's SSID and VLAN, so it
        // is loaded before the filter stores.
        mssidSetAsSsidSource();
        area_.assign(static_cast<size_t>(ucMacFilter_getSize()), 0);
        // Two radios, each with a 16-byte global record (the size the set operation demands), 12
        // more bytes and four 280-byte entries; a changed record layout fails here first.
        ASSERT_EQ(area_.size(), 2 * (16 + 12 + 280 * 4u));
        ucMacFilter_setBuffer(area_.data());
        ASSERT_EQ(ucMacFilter_loadDefault(), 0);
        fitArea_.assign(static_cast<size_t>(ucMacFilterFit_getSize()), 0xEE);
        // One 3006-byte controller record for each of 2 radios times 4 SSID slots, eight in all,
        // which matches the eight records the fit JSON writes.
        ASSERT_EQ(fitArea_.size(), 2 * 4 * 3006u);
        ucMacFilterFit_setBuffer(fitArea_.data());
        ASSERT_EQ(ucMacFilterFit_loadFitDefault(), 0);
        // Radio 0 has SSIDs on apIdx 0 (the default, VLAN 1) and 1 (VLAN 20).
        MssidItem second;
        // The second SSID starts as a copy of radio 0's default item, so every field not set below
        // keeps a valid default.
        ASSERT_EQ(ucGetMssidItem(&second, 0, 0), 0);
        second.key = 2;
        second.apIdx = 1;
        second.vlan = 20;
        std::snprintf(second.ssid, sizeof second.ssid, "second");
        ASSERT_EQ(ucAddMssidItem(&second, 0), 0);
        // Empties the log queue and the command record, so each test sees only what its own calls
        // produce.
        drainLog();
        fakecmd::reset();
    }
    void TearDown() override {
        // Fit mode and the store buffers are process-wide, so they are reset here before the
        // vectors backing the buffers are freed.
        wlanSetFitMode(0);
        ucMacFilter_setBuffer(nullptr);
        ucMacFilterFit_setBuffer(nullptr);
        ucMssid_setBuffer(nullptr);
        Wireless::TearDown();
    }

    // Runs an operation through opdirect, expects the call itself to succeed, and returns the
    // 32-bit result code from its output; -99 means the output was not exactly four bytes.
    static int32_t result(int (*op)(UCM_MSG_INFO *), const void *in, size_t size) {
        const opdirect::Out o = opdirect::call(op, in, static_cast<int>(size));
        EXPECT_EQ(o.rc, 0);
        int32_t r = -99;
        if (o.data.size() == sizeof r) std::memcpy(&r, o.data.data(), sizeof r);
        return r;
    }
    static int32_t add(const MacFilterItem &it) { return result(ucl_opfun_AddMacFilterItem, &it, sizeof it); }
    // Reads a radio's entries by index, in stored order, up to the current count.
    static std::vector<MacFilterItem> entries(int radio) {
        std::vector<MacFilterItem> v;
        for (int i = 0; i < swGetMacFilterCount(radio); ++i) {
            MacFilterItem it;
            EXPECT_EQ(ucGetMacFilterItem(&it, i, radio), 0);
            v.push_back(it);
        }
        return v;
    }
    // The fields go in as radio, enable, rule and VAP mask; bit n of the mask selects apIdx n.
    static void setGlobal(int enable, int rule, uint32_t mask, int radio = 0) {
        const MacFilterGlobal g{radio, enable, rule, mask};
        ASSERT_EQ(opdirect::call(ucl_opfun_SetMacFilterGlobal, &g, sizeof g).rc, 0);
    }
    // Only the iwpriv commands, in the order they were sent.
    static std::vector<std::string> iwpriv() { return fakecmd::matching("iwpriv "); }

    std::vector<unsigned char> mssidArea_, area_, fitArea_;
};

// ---- standalone: checks and result codes ----

TEST_F(MacFilter, AddChecksTheEntryAndStoresNothingOnRefusal) {
    // One stored entry gives the duplicate case something to collide with and a count the refusals
    // must leave at 1.
    ASSERT_EQ(add(entry(mac(1), 0)), 0);
    struct Case {
        const char *name;
        MacFilterItem item;
        int want;
    };
    // 1001 means a duplicate; -1 covers an apIdx outside 0 to 3, group, all-zero and broadcast
    // addresses, and radio 2 of a two-radio product.
    const Case cases[] = {
        {"same address, same VAP", entry(mac(1), 0), 1001},
        {"apIdx past the radio's SSIDs", entry(mac(9), 4), -1},
        {"negative apIdx", entry(mac(9), -1), -1},
        {"group address", entry(mac(9, 0x01), 0), -1},
        {"all zero", entry({0, 0, 0, 0, 0, 0}, 0), -1},
        {"broadcast", entry({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0), -1},
        {"radio without that many radios", entry(mac(9), 0, 2), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(add(c.item), c.want);
        EXPECT_EQ(swGetMacFilterCount(0), 1);
    }
    MacFilterTable t;
    ASSERT_EQ(swGetMacFilterTable(&t, 0), 0);
    // keyMark is still 1, so no refused add used up a key.
    EXPECT_EQ(t.keyMark, 1);

    // The same address for another VAP is another entry; the list holds four.
    EXPECT_EQ(add(entry(mac(1), 1)), 0);
    // With mac(1) on apIdx 0 and 1 plus mac(2) and mac(3), the list is full at four, so the new
    // mac(4) answers 1000.
    EXPECT_EQ(add(entry(mac(2), 0)), 0);
    EXPECT_EQ(add(entry(mac(3), 2)), 0);
    EXPECT_EQ(add(entry(mac(4), 0)), 1000);
    EXPECT_EQ(swGetMacFilterCount(0), 4);
    const auto log = drainLog();
    // The log spells addresses with hyphens; logged drops the catalogue text's final full stop
    // before comparing.
    EXPECT_TRUE(logged(log, "Mac 00-1A-2B-3C-4D-01 address already exists.")) << ::testing::PrintToString(log);
    EXPECT_TRUE(logged(log, "Mac address number has reached maximum 4."));
    EXPECT_TRUE(logged(log, "Add Mac address 00-1A-2B-3C-4D-03 successfully."));
    std::vector<int> keys;
    for (const auto &e : entries(0)) keys.push_back(e.key);
    // The four successful adds took keys 1 to 4 in order.
    EXPECT_EQ(keys, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(MacFilter, EditFindsByKeyAndRefusesADuplicate) {
    ASSERT_EQ(add(entry(mac(1), 0)), 0);
    ASSERT_EQ(add(entry(mac(2), 0)), 0);
    // Editing key 2 to mac(1) on apIdx 0 collides with key 1's entry and gives 1001; moved to
    // apIdx 1 the pair is new, so the edit stores the address, VAP and comment.
    MacFilterItem e = entry(mac(1), 0, 0, "moved");
    e.key = 2;
    EXPECT_EQ(result(ucl_opfun_EditMacFilterItem, &e, sizeof e), 1001);
    e.apIdx = 1;
    EXPECT_EQ(result(ucl_opfun_EditMacFilterItem, &e, sizeof e), 0);
    MacFilterItem got;
    ASSERT_EQ(swGetMacFilterItemByKey(&got, 2, 0), 0);
    EXPECT_EQ(got.apIdx, 1);
    EXPECT_STREQ(got.comment, "moved");
    // Key 77 names no entry, so the edit fails with -1 and adds nothing.
    e.key = 77;
    e.mac[5] = 0x55;
    EXPECT_EQ(result(ucl_opfun_EditMacFilterItem, &e, sizeof e), -1);
    EXPECT_EQ(swGetMacFilterCount(0), 2);
}

TEST_F(MacFilter, OperationsCheckTheirInput) {
    const std::string console = testutil::captured([] {
        MacFilterItem it = entry(mac(1), 0);
        UCM_MSG_INFO m{};
        m.pInData = &it;
        // One byte short of the 280-byte entry is refused before the data is read.
        m.inSize = sizeof it - 1;
        EXPECT_EQ(ucl_opfun_AddMacFilterItem(&m), -1);
        m.pInData = nullptr;
        m.inSize = sizeof it;
        EXPECT_EQ(ucl_opfun_AddMacFilterItem(&m), -1);
        MacFilterGlobal g{};
        // Twelve bytes where the 16-byte global record is needed is refused.
        EXPECT_EQ(opdirect::call(ucl_opfun_SetMacFilterGlobal, &g, 12).rc, -1);
        // A read with a wrong size succeeds with a cleared record.
        const int32_t req[3] = {0, 0, 0};
        // The request is 12 bytes where 8 are needed, yet the read returns 0 with a 16-byte zeroed
        // record instead of failing.
        const opdirect::Out o = opdirect::call(ucl_opfun_GetMacFilterGlobal, req, sizeof req);
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.data, std::vector<unsigned char>(16, 0));
        // An unknown key reads as a cleared entry.
        const MacFilterRequest byKey{0, 5};
        const opdirect::Out k = opdirect::call(ucl_opfun_GetMacFilterItemByKey, &byKey, sizeof byKey);
        EXPECT_EQ(k.rc, 0);
        EXPECT_EQ(k.data, std::vector<unsigned char>(280, 0));
    });
    // The console messages show each refusal's reason and the sizes it compared.
    EXPECT_TRUE(testutil::contains(console, "[UCL_MACFILTER_ERROR]ucl_opfun_AddMacFilterItem ")) << console;
    EXPECT_TRUE(testutil::contains(console, ": size error:in 279 != need 280\n")) << console;
    EXPECT_TRUE(testutil::contains(console, ": pItem is NULL\n")) << console;
    EXPECT_TRUE(testutil::contains(console, ": size error:in 12 != need 16\n")) << console;
    EXPECT_TRUE(testutil::contains(console, ": size error:in 12 != need 8\n")) << console;
    EXPECT_TRUE(testutil::contains(console, ": Invalid key\n")) << console;
    EXPECT_TRUE(testutil::contains(console, ": Get MacFilter Item by Key Failed\n")) << console;
}

// ---- standalone: the driver sequence ----

TEST_F(MacFilter, PolicyFollowsEnableRuleAndMaskPerVap) {
    struct Case {
        int enable, rule;
        uint32_t mask;
        const char *policy0, *policy1;
    };
    // Reading a row: enable 1, rule 1, mask 0x1 gives AccessPolicy0 1 and AccessPolicy1 0; rule 0
    // turns a selected VAP's 1 into 2; an apIdx whose mask bit is clear gets 0; enable 0 gives 0
    // to every VAP whatever the mask.
    const Case cases[] = {
        {1, 1, 0x1, "1", "0"}, {1, 0, 0x1, "2", "0"}, {1, 1, 0x3, "1", "1"},
        {1, 0, 0x2, "0", "2"}, {0, 1, 0x3, "0", "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.enable << c.rule << c.mask);
        setGlobal(c.enable, c.rule, c.mask);
        // datValue reads radio 0's dat setting after each change.
        EXPECT_EQ(datValue(0, "AccessPolicy0"), c.policy0);
        EXPECT_EQ(datValue(0, "AccessPolicy1"), c.policy1);
        // No SSID on apIdx 2: its policy is not sent.
        EXPECT_TRUE(fakecmd::matching("iwpriv ra2 ").empty());
    }
    const auto log = drainLog();
    EXPECT_TRUE(logged(log, "Enabled Mac filter successfully."));
    EXPECT_TRUE(logged(log, "Disabled Mac filter successfully."));
}

TEST_F(MacFilter, DriverSequenceSendsTheListsOfFilteredVapsAndRebuildsTheDatLists) {
    ASSERT_EQ(add(entry(mac(1), 0)), 0);
    ASSERT_EQ(add(entry(mac(2), 1)), 0);
    ASSERT_EQ(add(entry(mac(3), 0)), 0);
    ASSERT_EQ(add(entry(mac(4), 3)), 0);  // apIdx 3 has no SSID yet
    fakecmd::reset();
    // Mask 0x1|0x8 selects apIdx 0 and 3; apIdx 3 has no SSID, so nothing goes to it, while ra1,
    // which has an SSID but no mask bit, is cleared and given policy 0.
    setGlobal(1, 1, 0x1 | 0x8);
    // Each existing VAP is cleared and given its policy before any address is sent, and addresses
    // go only to the filtered VAP, in stored order.
    EXPECT_EQ(iwpriv(), (std::vector<std::string>{
                            "iwpriv ra0 set ACLClearAll=1",
                            "iwpriv ra0 set AccessPolicy=1",
                            "iwpriv ra1 set ACLClearAll=1",
                            "iwpriv ra1 set AccessPolicy=0",
                            "iwpriv ra0 set ACLAddEntry=\"00:1A:2B:3C:4D:01\"",
                            "iwpriv ra0 set ACLAddEntry=\"00:1A:2B:3C:4D:03\"",
                        }));
    // The dat lists are rebuilt for every apIdx from the stored entries and joined with
    // semicolons, whether or not the VAP exists or is filtered.
    EXPECT_EQ(datValue(0, "AccessControlList0"), "00:1A:2B:3C:4D:01;00:1A:2B:3C:4D:03");
    EXPECT_EQ(datValue(0, "AccessControlList1"), "00:1A:2B:3C:4D:02");
    EXPECT_EQ(datValue(0, "AccessControlList2"), "");
    EXPECT_EQ(datValue(0, "AccessControlList3"), "00:1A:2B:3C:4D:04");
    EXPECT_EQ(datValue(1, "AccessControlList0"), "<none>");  // the other radio untouched

    // A delete is not sent; the next refresh rebuilds the lists without it.
    fakecmd::reset();
    // Deletes radio 0's key 1, the mac(1) entry.
    const MacFilterRequest del{0, 1};
    ASSERT_EQ(opdirect::call(ucl_opfun_DelMacFilterItem, &del, sizeof del).rc, 0);
    EXPECT_TRUE(fakecmd::state().commands.empty());
    EXPECT_TRUE(logged(drainLog(), "Delet Mac address 00-1A-2B-3C-4D-01 successfully."));
    const MacFilterRequest refresh{0, 0};
    // A refresh resends radio 0's lists, and only mac(3) remains on apIdx 0.
    EXPECT_EQ(result(ucl_opfun_RefreshMacFilterItem, &refresh, sizeof refresh), 0);
    EXPECT_EQ(fakecmd::matching("iwpriv ra0 set ACLAddEntry"),
              (std::vector<std::string>{"iwpriv ra0 set ACLAddEntry=\"00:1A:2B:3C:4D:03\""}));
    EXPECT_EQ(datValue(0, "AccessControlList0"), "00:1A:2B:3C:4D:03");

    // Nothing reaches the driver while the radio's SSIDs are off, or in fit mode.
    MssidGlobal off{0, 0};
    // ucSetMssidGlobal switches radio 0's SSIDs off before the refresh below.
    ASSERT_EQ(ucSetMssidGlobal(&off, 0), 0);
    fakecmd::reset();
    EXPECT_EQ(result(ucl_opfun_RefreshMacFilterItem, &refresh, sizeof refresh), 0);
    MssidGlobal on{0, 1};
    ASSERT_EQ(ucSetMssidGlobal(&on, 0), 0);
    wlanSetFitMode(1);
    ASSERT_EQ(add(entry(mac(5), 1)), 0);
    // This empty record covers the refresh while the SSIDs were off, the switch back on through
    // ucSetMssidGlobal and the add in fit mode.
    EXPECT_TRUE(fakecmd::state().commands.empty());
}

TEST_F(MacFilter, SsidApplicationAppliesTheFilterThroughItsSteps) {
    ASSERT_EQ(add(entry(mac(1), 0)), 0);
    setGlobal(1, 0, 0x1);
    // Registers the filter's steps with the SSID application, so swMssidInit applies the filter
    // while it brings up radio 0.
    macfilterSetSsidAppSteps();
    wlanSetSsidAppHooks(nullptr);
    fakecmd::reset();
    swMssidInit(0);
    // Rule 0 on apIdx 0 shows as AccessPolicy=2.
    EXPECT_GE(fakecmd::indexOf("iwpriv ra0 set AccessPolicy=2"), 0);
    EXPECT_GE(fakecmd::indexOf("iwpriv ra0 set ACLAddEntry=\"00:1A:2B:3C:4D:01\""), 0);
    // The filter comes after the VAPs are created.
    int lastSsid = -1;
    const auto &cmds = fakecmd::state().commands;
    for (size_t i = 0; i < cmds.size(); ++i)
        if (cmds[i].rfind("iwpriv ra1 set SSID=", 0) == 0) lastSsid = static_cast<int>(i);
    EXPECT_GE(lastSsid, 0);
    EXPECT_GT(fakecmd::indexOf("iwpriv ra0 set AccessPolicy=2"), lastSsid);
    // Passes null steps so later SSID runs in other tests go without the filter's steps.
    wlanSetMacFilterSteps(nullptr, nullptr);
}

TEST_F(MacFilter, DeletedSsidsTakeTheirEntriesAndMaskBitsAlong) {
    ASSERT_EQ(add(entry(mac(1), 0)), 0);
    ASSERT_EQ(add(entry(mac(2), 1)), 0);
    ASSERT_EQ(add(entry(mac(3), 1)), 0);
    // Only apIdx 1 is filtered (mask 0x2), and it holds two of the three entries.
    setGlobal(1, 1, 0x2);
    // Deleting the SSID on apIdx 1 removes its entries and clears bit 1; with no bit left, the
    // filter is switched off.
    ASSERT_EQ(swDelMssidItemByApIdx(1, 0), 0);
    MacFilterGlobal g;
    ASSERT_EQ(swGetMacFilterGlobal(&g, 0), 0);
    EXPECT_EQ(g.ssid, 0u);
    EXPECT_EQ(g.enable, 0);  // the mask's only bit: the filter is off
    ASSERT_EQ(entries(0).size(), 1u);
    EXPECT_EQ(entries(0)[0].apIdx, 0);

    // Deleting every SSID while the filter is on empties the list too.
    setGlobal(1, 1, 0x1);
    // Deleting all of radio 0's SSIDs with the filter on also empties the whole list and switches
    // the filter off.
    ASSERT_EQ(swDelAllMssidItem(0), 0);
    ASSERT_EQ(swGetMacFilterGlobal(&g, 0), 0);
    EXPECT_EQ(g.enable, 0);
    EXPECT_EQ(swGetMacFilterCount(0), 0);
}

// ---- standalone: stored texts ----

TEST_F(MacFilter, HostileCommentsAreStoredAndNeverReachAShell) {
    // Counts rounds so that each round stores a different address.
    unsigned n = 0;
    for (const auto &h : hostile::texts()) {
        SCOPED_TRACE(h.name);
        // Each round starts from the default filter store, with the filter on for apIdx 0.
        ASSERT_EQ(ucMacFilter_loadDefault(), 0);
        setGlobal(1, 1, 0x1);
        fakecmd::reset();
        MacFilterItem it = entry(mac(++n & 0xFF), 0);
        // The text is copied raw and may fill the whole comment field with no terminator.
        std::memcpy(it.comment, h.value.data(), std::min(h.value.size(), sizeof it.comment));
        ASSERT_EQ(add(it), 0);
        // The store is expected to keep the text's C-string part, cut to 255 characters.
        const std::string want = hostile::cPart(h.value).substr(0, 255);
        MacFilterItem got;
        ASSERT_EQ(ucGetMacFilterItem(&got, 0, 0), 0);
        EXPECT_EQ(std::string(got.comment), want);
        // No driver command may carry the stored comment; an empty comment would be found in every
        // command, so it is not checked.
        for (const auto &c : fakecmd::state().commands)
            EXPECT_TRUE(want.empty() || c.find(want) == std::string::npos) << c;
        // The JSON round trip gives the same text back.
        cJSON *j = static_cast<cJSON *>(ucMacFilter_dataToJson());
        ASSERT_NE(j, nullptr);
        char *text = cJSON_PrintUnformatted(j);
        cJSON_Delete(j);
        // The store is reset between writing and reading the JSON, so the comment read back can
        // only come from the text.
        ASSERT_EQ(ucMacFilter_loadDefault(), 0);
        cJSON *back = cJSON_Parse(text);
        cJSON_free(text);
        ASSERT_EQ(ucMacFilter_JsonToData(back), 0);
        cJSON_Delete(back);
        ASSERT_EQ(ucGetMacFilterItem(&got, 0, 0), 0);
        EXPECT_EQ(std::string(got.comment), want);
    }
    // No file may appear at the canary path, which shows no text ran as a shell command.
    EXPECT_NE(access(hostile::kCanary, F_OK), 0);
}

TEST_F(MacFilter, JsonRoundTripKeepsEverySetting) {
    ASSERT_EQ(add(entry(mac(1), 0, 0, "desk")), 0);
    ASSERT_EQ(add(entry(mac(2), 3, 1, "lab")), 0);
    // A disabled entry with a fitVlanId shows that fields the other adds never set also survive.
    MacFilterItem e = entry(mac(3), 1, 0);
    e.enable = 0;
    e.fitVlanId = 7;
    ASSERT_EQ(add(e), 0);
    // Radio 0 gets rule 0 with mask 0x5 (apIdx 0 and 2), and radio 1 gets rule 1 with mask 0xA
    // (apIdx 1 and 3).
    setGlobal(1, 0, 0x5);
    setGlobal(1, 1, 0xA, 1);
    const std::vector<unsigned char> before = area_;
    cJSON *j = static_cast<cJSON *>(ucMacFilter_dataToJson());
    ASSERT_NE(j, nullptr);
    const cJSON *r0 = cJSON_GetArrayItem(cJSON_GetObjectItem(j, "radioGrid"), 0);
    // Rule 0 is written as JSON false, and the mask as the number 5.
    EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItem(r0, "rule")));
    EXPECT_EQ(cJSON_GetObjectItem(r0, "ssid")->valueint, 5);
    const cJSON *first = cJSON_GetArrayItem(cJSON_GetObjectItem(r0, "macFilterGrid"), 0);
    EXPECT_STREQ(cJSON_GetObjectItem(first, "mac")->valuestring, "00-1A-2B-3C-4D-01");
    ASSERT_EQ(ucMacFilter_loadDefault(), 0);
    // Loading the JSON into a defaulted store must give back exactly the bytes saved before.
    ASSERT_EQ(ucMacFilter_JsonToData(j), 0);
    cJSON_Delete(j);
    EXPECT_EQ(area_, before);
}

TEST_F(MacFilter, JsonReadingRefusesBadShapesAndLeavesOutBadEntries) {
    struct Case {
        const char *name;
        const char *json;
        int want;
    };
    // The load needs a radioGrid holding an object for each of the two radios; otherwise it
    // returns -1.
    const Case refused[] = {
        {"no radioGrid", R"({})", -1},
        {"one radio", R"({"radioGrid":[{}]})", -1},
        {"radio not an object", R"({"radioGrid":[{},3]})", -1},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        cJSON *j = cJSON_Parse(c.json);
        EXPECT_EQ(ucMacFilter_JsonToData(j), c.want);
        cJSON_Delete(j);
    }

    // MAC texts: both separators, any case; nothing else.
    struct MacCase {
        const char *text;
        bool stored;
    };
    // An address text is taken only as six two-digit hex groups joined by one separator used
    // throughout, hyphen or colon, in any letter case.
    const MacCase macs[] = {
        {"00-1a-2B-3c-4D-5e", true},     {"00:1A:2B:3C:4D:5F", true},    {"00-1A:2B-3C:4D-5E", false},
        {"00:11:22:33:44:5", false},     {"00:11:22:33:44:5G", false},   {"001A2B3C4D5E", false},
        {"00:11:22:33:44:55:66", false}, {"00 11 22 33 44 55", false},   {"", false},
    };
    for (const MacCase &m : macs) {
        SCOPED_TRACE(m.text);
        // Each case loads one entry with key 4 on apIdx 0 for radio 0, plus an empty radio 1
        // object.
        const std::string json = std::string(R"({"radioGrid":[{"count":1,"macFilterGrid":[{"key":4,"apIdx":0,"mac":")") +
                                 m.text + R"("}]},{}]})";
        cJSON *j = cJSON_Parse(json.c_str());
        ASSERT_EQ(ucMacFilter_JsonToData(j), 0);
        cJSON_Delete(j);
        EXPECT_EQ(swGetMacFilterCount(0), m.stored ? 1 : 0);
    }

    // Past the slots, a VAP outside the radio, a null entry, a key above keyMark.
    std::string list;
    // Builds six records with keys 10 to 15: record 1 is null, and record 2 names apIdx 8, outside
    // the radio's four VAPs.
    for (int i = 0; i < 6; ++i) {
        if (i > 0) list += ",";
        if (i == 1)
            list += "null";
        else
            list += R"({"key":)" + std::to_string(10 + i) + R"(,"apIdx":)" + (i == 2 ? "8" : "0") +
                    R"(,"mac":"00:1A:2B:3C:4D:0)" + std::to_string(i) + R"("})";
    }
    // count 6 exceeds the four slots, and keyMark 3 is below every key given.
    const std::string json = R"({"radioGrid":[{"count":6,"keyMark":3,"macFilterGrid":[)" + list + "]},{}]}";
    cJSON *j = cJSON_Parse(json.c_str());
    ASSERT_EQ(ucMacFilter_JsonToData(j), 0);
    cJSON_Delete(j);
    std::vector<int> keys;
    for (const auto &e : entries(0)) keys.push_back(e.key);
    // The null record and the apIdx-8 record are left out, and the four valid records exactly fill
    // the four slots.
    EXPECT_EQ(keys, (std::vector<int>{10, 13, 14, 15}));
    MacFilterTable t;
    ASSERT_EQ(swGetMacFilterTable(&t, 0), 0);
    // keyMark rises to the highest key loaded, 15, instead of keeping the 3 from the JSON.
    EXPECT_EQ(t.keyMark, 15);
    // The loaded list is full, so another add answers 1000.
    EXPECT_EQ(add(entry(mac(0x77), 0)), 1000);
}

// ---- controller-managed lists ----

class FitMacFilter : public MacFilter {
protected:
    // Every controller-list test runs in fit mode; the base TearDown switches it off again.
    void SetUp() override {
        MacFilter::SetUp();
        wlanSetFitMode(1);
    }
    // The apIdx field carries a VLAN for some operations and an apIdx for others; radioId and
    // macNum are filled in and each address copied into the grid.
    static FitMacFilterCfg request(int vlanOrApIdx, std::vector<Mac> macs, int radio = 0) {
        FitMacFilterCfg c{};
        c.radioId = static_cast<uint8_t>(radio);
        c.apIdx = static_cast<int16_t>(vlanOrApIdx);
        c.macNum = static_cast<uint16_t>(macs.size());
        for (size_t i = 0; i < macs.size(); ++i) std::memcpy(c.macFilterGrid[i], macs[i].data(), 6);
        return c;
    }
    // Lists one VAP's stored addresses in colon form, in stored order.
    static std::vector<std::string> stored(int apIdx, int radio = 0) {
        FitMacFilterCfg c;
        EXPECT_EQ(ucGetMacFilterFitCfg(&c, apIdx, radio), 0);
        std::vector<std::string> v;
        for (int i = 0; i < c.macNum; ++i) {
            Mac m;
            std::memcpy(m.data(), c.macFilterGrid[i], 6);
            v.push_back(colon(m));
        }
        return v;
    }
    static int32_t fit(int (*op)(UCM_MSG_INFO *), const FitMacFilterCfg &c) { return result(op, &c, sizeof c); }
    // Address scripts are written to /tmp/<vap><key>.sh under the sandbox root.
    std::string script(const char *vap, const char *key) const {
        return testutil::slurp(root_ + "/tmp/" + vap + key + ".sh");
    }
};

TEST_F(FitMacFilter, AddressScriptSendsFiftyAddressesPerCommand) {
    FitMacFilterCfg c{};
    // 120 addresses with first byte 0x02 and last byte 0 to 119.
    for (int i = 0; i < 120; ++i) {
        const Mac m = mac(static_cast<unsigned>(i), 0x02);
        std::memcpy(c.macFilterGrid[i], m.data(), 6);
    }
    ASSERT_EQ(l_writeToTmpshellThenExec("ra0", "ACLAddEntry", 120, c.macFilterGrid), 0);
    const std::string path = root_ + "/tmp/ra0ACLAddEntry.sh";
    // The script is removed before writing and after running, and run with sh in between.
    EXPECT_EQ(fakecmd::state().commands, (std::vector<std::string>{"rm " + path, "sh " + path, "rm " + path}));
    std::string want = "#!/bin/sh\n";
    // 120 addresses make three commands of 50, 50 and 20, each list quoted and joined with
    // semicolons.
    for (int from : {0, 50, 100}) {
        want += "iwpriv ra0 set ACLAddEntry=\"";
        for (int i = from; i < std::min(from + 50, 120); ++i) {
            if (i > from) want += ";";
            want += colon(mac(static_cast<unsigned>(i), 0x02));
        }
        want += "\";\n";
    }
    EXPECT_EQ(script("ra0", "ACLAddEntry"), want);
    struct stat st{};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    // The script is left readable only by its owner, mode 0400.
    EXPECT_EQ(st.st_mode & 0777, 0400u);

    // A link left at the path is replaced, never followed.
    const std::string target = root_ + "/tmp/target";
    wltest::writeFile(target, "keep\n");
    ASSERT_EQ(unlink(path.c_str()), 0);
    // A symbolic link to another file now sits at the script path.
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(l_writeToTmpshellThenExec("ra0", "ACLAddEntry", 1, c.macFilterGrid), 0);
    // Writing the script must not follow the link: the target keeps its text, and the path becomes
    // a regular file.
    EXPECT_EQ(testutil::slurp(target), "keep\n");
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Something that cannot be removed stops it before anything runs.
    ASSERT_EQ(unlink(path.c_str()), 0);
    // A directory at the path cannot be removed as a file, so the call returns -1 and no script
    // runs.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    fakecmd::reset();
    EXPECT_EQ(l_writeToTmpshellThenExec("ra0", "ACLAddEntry", 1, c.macFilterGrid), -1);
    EXPECT_TRUE(fakecmd::matching("sh ").empty());
}

TEST_F(FitMacFilter, RequestsReachTheSsidWithTheirVlan) {
    // VLAN 20 is the SSID on apIdx 1 (ra1).
    EXPECT_EQ(fit(ucl_opfun_fit_AddOnlyMacFilterItem, request(20, {mac(1), mac(2), mac(3)})), 0);
    // Only the policy goes as a plain iwpriv command; the addresses go through the ra1 script.
    EXPECT_EQ(iwpriv(), (std::vector<std::string>{"iwpriv ra1 set AccessPolicy=1"}));
    EXPECT_GE(fakecmd::indexOf("sh " + root_ + "/tmp/ra1ACLAddEntry.sh"), 0);
    EXPECT_EQ(script("ra1", "ACLAddEntry"),
              "#!/bin/sh\niwpriv ra1 set ACLAddEntry=\"00:1A:2B:3C:4D:01;00:1A:2B:3C:4D:02;00:1A:2B:3C:4D:03\";\n");
    // The VAP's policy is also written to the dat file.
    EXPECT_EQ(datValue(0, "AccessPolicy1"), "1");
    EXPECT_EQ(stored(1), (std::vector<std::string>{"00:1A:2B:3C:4D:01", "00:1A:2B:3C:4D:02", "00:1A:2B:3C:4D:03"}));

    // Addresses already listed are not stored twice.
    EXPECT_EQ(fit(ucl_opfun_fit_AddOnlyMacFilterItem, request(20, {mac(3), mac(4)})), 0);
    // mac(3) was already listed, so only mac(4) is added, giving four.
    EXPECT_EQ(stored(1).size(), 4u);

    // A VLAN no SSID carries changes nothing.
    fakecmd::reset();
    // VLAN 7 belongs to no SSID, so neither the add nor the delete sends or stores anything.
    EXPECT_EQ(fit(ucl_opfun_fit_AddOnlyMacFilterItem, request(7, {mac(9)})), 0);
    EXPECT_EQ(fit(ucl_opfun_fit_DelOnlyMacFilterItem, request(7, {mac(1)})), 0);
    EXPECT_TRUE(fakecmd::state().commands.empty());

    // Deleting some: the script deletes them; deleting the rest clears the list.
    EXPECT_EQ(fit(ucl_opfun_fit_DelOnlyMacFilterItem, request(20, {mac(1), mac(3)})), 0);
    // A partial delete sends the policy again and the removed addresses through an ACLDelEntry
    // script, leaving mac(2) and mac(4) in stored order.
    EXPECT_EQ(iwpriv(), (std::vector<std::string>{"iwpriv ra1 set AccessPolicy=1"}));
    EXPECT_EQ(script("ra1", "ACLDelEntry"),
              "#!/bin/sh\niwpriv ra1 set ACLDelEntry=\"00:1A:2B:3C:4D:01;00:1A:2B:3C:4D:03\";\n");
    EXPECT_EQ(stored(1), (std::vector<std::string>{"00:1A:2B:3C:4D:02", "00:1A:2B:3C:4D:04"}));
    fakecmd::reset();
    EXPECT_EQ(fit(ucl_opfun_fit_DelOnlyMacFilterItem, request(20, {mac(2), mac(4)})), 0);
    // Removing the last addresses clears the VAP's list in the driver and sets its policy to 0 in
    // the driver and the dat file.
    EXPECT_EQ(iwpriv(), (std::vector<std::string>{"iwpriv ra1 set ACLClearAll=1", "iwpriv ra1 set AccessPolicy=0"}));
    EXPECT_EQ(datValue(0, "AccessPolicy1"), "0");
    EXPECT_EQ(datValue(0, "AccessControlList1"), "");
    EXPECT_TRUE(stored(1).empty());

    // Clear and add replaces the list; the same list again sends nothing.
    fakecmd::reset();
    // VLAN 1 is the default SSID on apIdx 0, so ra0 is cleared, given policy 1 and sent the new
    // list.
    EXPECT_EQ(fit(ucl_opfun_fit_ClearAndAddMacfilterItem, request(1, {mac(5)})), 0);
    EXPECT_EQ(iwpriv(), (std::vector<std::string>{"iwpriv ra0 set ACLClearAll=1", "iwpriv ra0 set AccessPolicy=1"}));
    EXPECT_EQ(stored(0), (std::vector<std::string>{"00:1A:2B:3C:4D:05"}));
    fakecmd::reset();
    // The same list a second time is found unchanged and sends nothing.
    EXPECT_EQ(fit(ucl_opfun_fit_ClearAndAddMacfilterItem, request(1, {mac(5)})), 0);
    EXPECT_TRUE(fakecmd::state().commands.empty());

    // Clean empties stored lists without a driver command.
    EXPECT_EQ(fit(ucl_opfun_fit_CleanMacfilterBySsid, request(-1, {})), 0);
    // Clean with -1 emptied apIdx 0's stored list without any command.
    EXPECT_TRUE(stored(0).empty());
    EXPECT_TRUE(fakecmd::state().commands.empty());
    EXPECT_EQ(fit(ucl_opfun_fit_DenyAllMacfilter, request(0, {})), 0);
}

TEST_F(FitMacFilter, ListsNeverGrowPastFiveHundred) {
    std::vector<Mac> many;
    // The first byte is 0x02 for i below 256 and 0x06 from 256 on, so all 500 addresses differ and
    // stay unicast.
    for (int i = 0; i < 500; ++i) many.push_back(mac(static_cast<unsigned>(i & 0xFF), static_cast<unsigned>(2 + 4 * (i >> 8))));
    EXPECT_EQ(fit(ucl_opfun_fit_AddOnlyMacFilterItem, request(1, many)), 0);
    EXPECT_EQ(stored(0).size(), 500u);
    fakecmd::reset();
    // One more address refuses the request whole: nothing sent, nothing stored.
    EXPECT_EQ(fit(ucl_opfun_fit_AddOnlyMacFilterItem, request(1, {mac(1, 0x42)})), -1);
    // The 501st address refuses the whole request, not just the extra address.
    EXPECT_TRUE(fakecmd::state().commands.empty());
    EXPECT_EQ(stored(0).size(), 500u);
    FitMacFilterCfg over = request(1, {});
    // macNum 501 is over the 500 limit; each operation refuses it, with nothing sent or stored.
    over.macNum = 501;
    for (auto op : {ucl_opfun_fit_AddOnlyMacFilterItem, ucl_opfun_fit_DelOnlyMacFilterItem,
                    ucl_opfun_fit_ClearAndAddMacfilterItem, ucl_opfun_fit_AddMacfilterByApIdx})
        EXPECT_EQ(fit(op, over), -1);
    EXPECT_TRUE(fakecmd::state().commands.empty());
    EXPECT_EQ(stored(0).size(), 500u);
    // The wrong size is refused before anything else.
    UCM_MSG_INFO m{};
    m.pInData = &over;
    // One byte short of the 3006-byte record is refused, and the console message shows both sizes.
    m.inSize = 3005;
    const std::string console = testutil::captured([&] { EXPECT_EQ(ucl_opfun_fit_AddOnlyMacFilterItem(&m), -1); });
    EXPECT_TRUE(testutil::contains(console, ": size error:in 3005 != need 3006\n")) << console;
}

TEST_F(FitMacFilter, AddByApIdxSetsOneVapsList) {
    // 255: nobody may associate.
    EXPECT_EQ(fit(ucl_opfun_fit_AddMacfilterByApIdx, request(1, {})), 0);  // macNum 0: nothing sent
    // macNum 0 sends nothing.
    EXPECT_TRUE(fakecmd::state().commands.empty());
    FitMacFilterCfg deny = request(1, {});
    deny.macNum = MACFILTERFIT_DENY_ALL;
    // Deny-all clears ra1, sets policy 1 and writes an empty dat list.
    EXPECT_EQ(fit(ucl_opfun_fit_AddMacfilterByApIdx, deny), 0);
    EXPECT_EQ(iwpriv(), (std::vector<std::string>{"iwpriv ra1 set ACLClearAll=1", "iwpriv ra1 set AccessPolicy=1"}));
    EXPECT_EQ(datValue(0, "AccessControlList1"), "");
    EXPECT_EQ(datValue(0, "AccessPolicy1"), "1");
    fakecmd::reset();
    EXPECT_EQ(fit(ucl_opfun_fit_AddMacfilterByApIdx, request(0, {mac(1), mac(2)})), 0);
    // Here the value is apIdx 0, so ra0 gets the clear, the policy and an address script.
    EXPECT_EQ(iwpriv(), (std::vector<std::string>{"iwpriv ra0 set ACLClearAll=1", "iwpriv ra0 set AccessPolicy=1"}));
    EXPECT_EQ(script("ra0", "ACLAddEntry"),
              "#!/bin/sh\niwpriv ra0 set ACLAddEntry=\"00:1A:2B:3C:4D:01;00:1A:2B:3C:4D:02\";\n");
    EXPECT_EQ(stored(0).size(), 2u);
    // apIdx 4 is past the radio's four VAPs and fails.
    EXPECT_EQ(fit(ucl_opfun_fit_AddMacfilterByApIdx, request(4, {mac(1)})), -1);  // no such VAP

    // A VAP created later gets its stored list.
    fakecmd::reset();
    // Replaying radio 0's apIdx 0 sends the clear and the policy again for its stored list.
    ASSERT_EQ(wlanMacFilterFitInitByApIdx(0, 0), 0);
    EXPECT_EQ(iwpriv(), (std::vector<std::string>{"iwpriv ra0 set ACLClearAll=1", "iwpriv ra0 set AccessPolicy=1"}));
}

TEST_F(FitMacFilter, JsonRoundTripAndBounds) {
    ASSERT_EQ(fit(ucl_opfun_fit_AddMacfilterByApIdx, request(2, {mac(1), mac(2)}, 1)), 0);
    const std::vector<unsigned char> before = fitArea_;
    cJSON *j = static_cast<cJSON *>(ucMacFilterFit_dataToJson());
    ASSERT_NE(j, nullptr);
    const cJSON *grid = cJSON_GetObjectItem(j, "radioGrid");
    // One JSON record per radio and VAP slot, so radio 1 apIdx 2 is record 1 × 4 + 2 = 6.
    ASSERT_EQ(cJSON_GetArraySize(grid), 8);
    const cJSON *rec = cJSON_GetArrayItem(grid, 6);
    EXPECT_EQ(cJSON_GetObjectItem(rec, "macNum")->valueint, 2);
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(rec, "macFilterGrid"), 1), "mac")->valuestring,
                 "00-1A-2B-3C-4D-02");
    ASSERT_EQ(ucMacFilterFit_loadFitDefault(), 0);
    ASSERT_EQ(ucMacFilterFit_JsonToData(j), 0);
    // Loading into a defaulted store gives back exactly the saved bytes.
    EXPECT_EQ(fitArea_, before);

    // Fewer records than the store: refused. More than 500 addresses: cut.
    cJSON_DeleteItemFromArray(cJSON_GetObjectItem(j, "radioGrid"), 7);
    // With seven of the eight records, the load is refused.
    EXPECT_EQ(ucMacFilterFit_JsonToData(j), -1);
    cJSON_Delete(j);
    std::string list;
    for (int i = 0; i < 510; ++i) {
        char m[40];
        // Addresses 02:00:00:00:HH:LL for i from 0 to 509, so each one differs.
        std::snprintf(m, sizeof m, R"(%s{"mac":"02:00:00:00:%02X:%02X"})", i ? "," : "", i >> 8, i & 0xFF);
        list += m;
    }
    std::string recs;
    // Every record claims macNum 600, and only the first carries the 510 addresses.
    for (int i = 0; i < 8; ++i) recs += std::string(i ? "," : "") + R"({"macNum":600,"macFilterGrid":[)" + (i == 0 ? list : "") + "]}";
    j = cJSON_Parse((R"({"radioGrid":[)" + recs + "]}").c_str());
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(ucMacFilterFit_JsonToData(j), 0);
    cJSON_Delete(j);
    FitMacFilterCfg c;
    ASSERT_EQ(ucGetMacFilterFitCfg(&c, 0, 0), 0);
    // The count is cut to 500 and the first 500 are kept in order; the last kept, index 499, ends
    // in 499 & 0xFF = 0xF3.
    EXPECT_EQ(c.macNum, 500);
    EXPECT_EQ(c.macFilterGrid[499][5], 499 & 0xFF);
}

}  // namespace
