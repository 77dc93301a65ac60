// The bridge filter operations in process: input checks, the exact control
// lines each change writes (and the changes that write none), list limits,
// the set-all records checked whole, the stored JSON, and which kernel
// modules are loaded in which mode.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "brfilter.h"
#include "hostile_texts.h"
#include "op_direct.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "test_util.h"
#include "ucl_op.h"

namespace {

using opdirect::call;

// Each control write is kept as the control path, a bar and the written line, so one comparison
// checks both where a line went and what it said.
std::vector<std::string> gLines;  // "PATH|LINE"
std::vector<std::string> gLoads;
// Reported to the module through fitMode; zero means the standalone mode, and tests set 1 where a
// write or a kernel-module load must happen only in fit mode.
int gFit = 0;

void recordLine(const char *path, const char *line) { gLines.push_back(std::string(path) + "|" + line); }
void recordLoad(const char *name) { gLoads.emplace_back(name); }
int fitMode() { return gFit; }

// Runs once for the whole test program: the product configuration and the memory pool come first,
// then the three hooks route control writes, module loads and the mode query into the recorders
// above.
class Env : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(readOxConfig(), 0);
        ASSERT_EQ(ucl_initMemPool(), 0);
        brfSetCtlWriter(recordLine);
        brfSetKmodLoader(recordLoad);
        brfSetFitMode(fitMode);
    }
};
// Registered during static initialisation so the hooks are in place before any test runs; gtest
// owns and deletes the environment.
[[maybe_unused]] auto *const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// The control paths come from brfilter.h; every expected line below is built as path plus bar plus
// line, matching recordLine.
const std::string A = BRF_ARP_CTL;
const std::string D = BRF_DHCP_CTL;
const std::string S = BRF_STORM_CTL;

BRF_ENTRY entry(std::vector<uint8_t> mac, std::vector<uint8_t> ip) {
    BRF_ENTRY e{};
    std::memcpy(e.mac, mac.data(), 6);
    std::memcpy(&e.ip, ip.data(), 4);
    return e;
}
const BRF_ENTRY kHost = entry({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {192, 168, 0, 10});     // key 167815360
const BRF_ENTRY kHostIp2 = entry({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {192, 168, 0, 11});  // key 184592576
const BRF_ENTRY kOther = entry({0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f}, {10, 0, 0, 1});        // key 16777226
// The all-ones pair is the one the module itself uses for switch and clear lines, which is why it
// is refused as a list entry.
const BRF_ENTRY kSwitch = entry({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {255, 255, 255, 255});

// Gives -12345 unless the output is exactly four bytes, so a missing or wrongly sized output fails
// any comparison with a real value.
int32_t outValue(const opdirect::Out &o) {
    int32_t v = -12345;
    if (o.data.size() == 4) std::memcpy(&v, o.data.data(), 4);
    return v;
}

class Brf : public ::testing::Test {
protected:
    // Puts both configuration modules back to defaults with no buffer and empties the ARP list, so
    // every test starts with empty lists, switches off, standalone mode and no recorded lines or
    // loads.
    void SetUp() override {
        for (const UCL_MOD_CFG *c : {dhcpfilterModCfg(), stormctlModCfg()}) {
            ASSERT_EQ(c->pfnSetBuffer(nullptr), 0);
            ASSERT_EQ(c->pfnLoadDefault(), 0);
        }
        arpfilterReset();
        gFit = 0;
        gLines.clear();
        gLoads.clear();
    }
};

// The tree from pfnToJson belongs to the caller here; both the printed text and the tree are freed
// before the string is returned.
std::string jsonOf(const UCL_MOD_CFG *cfg) {
    auto *obj = static_cast<cJSON *>(cfg->pfnToJson());
    char *text = cJSON_PrintUnformatted(obj);
    std::string s = text;
    cJSON_free(text);
    cJSON_Delete(obj);
    return s;
}

// The ASSERT only leaves this helper, so a test that loads unparsable text goes on with the
// previous state.
void loadJson(const UCL_MOD_CFG *cfg, const std::string &text) {
    cJSON *obj = cJSON_Parse(text.c_str());
    ASSERT_NE(obj, nullptr) << text;
    cfg->pfnFromJson(obj);
    cJSON_Delete(obj);
}

using Op = int (*)(UCM_MSG_INFO *);
using Bytes = std::vector<uint8_t>;
// Takes the object's raw bytes, padding included, which gives the exact record size each operation
// checks its input length against.
template <typename T>
Bytes bytesOf(const T &v) {
    const auto *p = reinterpret_cast<const uint8_t *>(&v);
    return Bytes(p, p + sizeof v);
}
Bytes u32(uint32_t v) { return bytesOf(v); }
Bytes storm(uint8_t en, uint32_t rate) {
    STORMCTL_CFG c{};
    c.enable = en;
    c.rate = rate;
    return bytesOf(c);
}

// One step of a scenario: an operation, its input, its result and output
// value (none when the op has no output) and the control lines it writes.
struct Step {
    const char *what;
    Op op;
    Bytes in;
    int rc;
    int32_t out;  // kNoOut: no output record
    std::vector<std::string> lines;
};
// A value no operation returns, so it can mark steps whose output must be empty.
constexpr int32_t kNoOut = -99999;

// The recorded lines are cleared before each call so a step's expected lines are only its own; an
// empty input is passed as a null pointer with size zero.
void runSteps(const std::vector<Step> &steps) {
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        gLines.clear();
        const auto o = call(s.op, s.in.empty() ? nullptr : s.in.data(), static_cast<int>(s.in.size()));
        EXPECT_EQ(o.rc, s.rc);
        if (s.out == kNoOut)
            EXPECT_TRUE(o.data.empty());
        else
            EXPECT_EQ(outValue(o), s.out);
        EXPECT_EQ(gLines, s.lines);
    }
}

// The switch is written as the all-ones pair with 1 or 0, emptying as the same pair with 2, and a
// delete adds a trailing 1; repeating a state writes nothing.
TEST_F(Brf, ArpFilterControlLines) {
    const std::string on = A + "|ff:ff:ff:ff:ff:ff 4294967295 1";
    const std::string off = A + "|ff:ff:ff:ff:ff:ff 4294967295 0";
    runSteps({
        {"switch on", ucl_opfun_af_setGlobal, u32(1), 0, kNoOut, {on}},
        {"switch on again: nothing", ucl_opfun_af_setGlobal, u32(1), 0, kNoOut, {}},
        {"any non-zero is on: nothing", ucl_opfun_af_setGlobal, u32(7), 0, kNoOut, {}},
        {"switch read", ucl_opfun_af_getGlobal, {}, 0, 1, {}},
        {"add", ucl_opfun_af_addItem, bytesOf(kHost), 0, BRF_ADD_OK, {A + "|00:11:22:33:44:55 167815360 1"}},
        {"same pair again", ucl_opfun_af_addItem, bytesOf(kHost), 0, BRF_ADD_EXISTS, {}},
        {"same MAC, other address", ucl_opfun_af_addItem, bytesOf(kHostIp2), 0, BRF_ADD_OK,
         {A + "|00:11:22:33:44:55 184592576 1"}},
        {"upper-case MAC text", ucl_opfun_af_addItem, bytesOf(kOther), 0, BRF_ADD_OK,
         {A + "|AA:BB:CC:DD:EE:0F 16777226 1"}},
        {"delete absent", ucl_opfun_af_delItem, bytesOf(entry({0, 0x11, 0x22, 0x33, 0x44, 0x56}, {192, 168, 0, 10})),
         0, kNoOut, {}},
        {"delete", ucl_opfun_af_delItem, bytesOf(kHost), 0, kNoOut, {A + "|00:11:22:33:44:55 167815360 0 1"}},
        {"delete again", ucl_opfun_af_delItem, bytesOf(kHost), 0, kNoOut, {}},
        {"switch pair is no entry", ucl_opfun_af_addItem, bytesOf(kSwitch), -1, kNoOut, {}},
        {"nor deleted as one", ucl_opfun_af_delItem, bytesOf(kSwitch), -1, kNoOut, {}},
        {"empty", ucl_opfun_af_delAll, {}, 0, 0, {A + "|ff:ff:ff:ff:ff:ff 4294967295 2"}},
        {"switch kept", ucl_opfun_af_getGlobal, {}, 0, 1, {}},
        {"switch off", ucl_opfun_af_setGlobal, u32(0), 0, kNoOut, {off}},
    });
    // After emptying and switching off, the stored state is off with no entries; a null list
    // pointer asks for the counts only.
    uint32_t en = 9, count = 9;
    arpfilterGet(&en, &count, nullptr);
    EXPECT_EQ(en, 0u);
    EXPECT_EQ(count, 0u);
}

// Apply rewrites everything in order: switch off, clear, each stored entry, then switch on only
// while the switch is on, as the second apply shows.
TEST_F(Brf, DhcpFilterControlLines) {
    runSteps({
        {"switch on", ucl_opfun_df_setGlobal, u32(1), 0, kNoOut, {D + "|ff:ff:ff:ff:ff:ff 4294967295 1"}},
        {"switch on again", ucl_opfun_df_setGlobal, u32(1), 0, kNoOut, {}},
        {"add", ucl_opfun_df_addItem, bytesOf(kHost), 0, BRF_ADD_OK, {D + "|00:11:22:33:44:55 167815360 1"}},
        {"same pair again", ucl_opfun_df_addItem, bytesOf(kHost), 0, BRF_ADD_EXISTS, {}},
        {"second", ucl_opfun_df_addItem, bytesOf(kOther), 0, BRF_ADD_OK, {D + "|AA:BB:CC:DD:EE:0F 16777226 1"}},
        {"switch pair is no entry", ucl_opfun_df_addItem, bytesOf(kSwitch), -1, kNoOut, {}},
        {"apply: the whole state", ucl_opfun_df_apply, {}, 0, kNoOut,
         {D + "|ff:ff:ff:ff:ff:ff 4294967295 0", D + "|ff:ff:ff:ff:ff:ff 4294967295 2",
          D + "|00:11:22:33:44:55 167815360 1", D + "|AA:BB:CC:DD:EE:0F 16777226 1",
          D + "|ff:ff:ff:ff:ff:ff 4294967295 1"}},
        {"delete", ucl_opfun_df_delItem, bytesOf(kHost), 0, kNoOut, {D + "|00:11:22:33:44:55 167815360 0 1"}},
        {"delete absent", ucl_opfun_df_delItem, bytesOf(kHost), 0, kNoOut, {}},
        {"switch off", ucl_opfun_df_setGlobal, u32(0), 0, kNoOut, {D + "|ff:ff:ff:ff:ff:ff 4294967295 0"}},
        {"apply while off: no switch-on line", ucl_opfun_df_apply, {}, 0, kNoOut,
         {D + "|ff:ff:ff:ff:ff:ff 4294967295 0", D + "|ff:ff:ff:ff:ff:ff 4294967295 2",
          D + "|AA:BB:CC:DD:EE:0F 16777226 1"}},
        {"empty", ucl_opfun_df_delAll, {}, 0, 0, {D + "|ff:ff:ff:ff:ff:ff 4294967295 2"}},
    });
}

// Rates above 2147483647 are refused with no line and leave the last accepted configuration, which
// the checks after the steps read back.
TEST_F(Brf, StormControlLines) {
    runSteps({
        {"enable at 512", ucl_opfun_setStromCfg, storm(1, 512), 0, kNoOut, {S + "|ff:ff:ff:ff:ff:ff  512"}},
        {"apply the stored rate", ucl_opfun_applyStromCfg, {}, 0, kNoOut, {S + "|ff:ff:ff:ff:ff:ff  512"}},
        {"disable: 0 whatever the rate", ucl_opfun_setStromCfg, storm(0, 900), 0, kNoOut,
         {S + "|ff:ff:ff:ff:ff:ff  0"}},
        {"apply while disabled", ucl_opfun_applyStromCfg, {}, 0, kNoOut, {S + "|ff:ff:ff:ff:ff:ff  0"}},
        {"largest rate the module takes", ucl_opfun_setStromCfg, storm(1, 2147483647u), 0, kNoOut,
         {S + "|ff:ff:ff:ff:ff:ff  2147483647"}},
        {"a rate the module refuses", ucl_opfun_setStromCfg, storm(1, 2147483648u), -1, kNoOut, {}},
        {"all ones", ucl_opfun_setStromCfg, storm(1, 4294967295u), -1, kNoOut, {}},
    });
    STORMCTL_CFG c;
    stormctlGet(&c);
    EXPECT_EQ(c.enable, 1);
    EXPECT_EQ(c.rate, 2147483647u);
    EXPECT_EQ(jsonOf(stormctlModCfg()), R"({"strom_enable":1,"strom_rate":2147483647})");
}

TEST_F(Brf, WrongSizesAndMissingInputRefusedWithTheirLines) {
    // Six hundred bytes cover the largest good size, 488, plus one, so every wrong size reads from
    // a real buffer.
    const uint8_t big[600] = {1};
    struct Case {
        const char *name;
        Op op;
        int good;
        const char *line;
    } cases[] = {
        {"af_setGlobal", ucl_opfun_af_setGlobal, 4, "Inconsist inMsgLen!"},
        {"df_setGlobal", ucl_opfun_df_setGlobal, 4, "Inconsist inMsgLen!"},
        {"af_addItem", ucl_opfun_af_addItem, 12, "incorrect inSize!"},
        {"af_delItem", ucl_opfun_af_delItem, 12, "incorrect inSize!"},
        {"df_addItem", ucl_opfun_df_addItem, 12, "incorrect inSize!"},
        {"df_delItem", ucl_opfun_df_delItem, 12, "incorrect inSize!"},
        {"setArpDefendCfg", ucl_opfun_setArpDefendCfg, 488, "incorrect inSize!"},
        {"setDhcpDefendCfg", ucl_opfun_setDhcpDefendCfg, 176, "incorrect inSize!"},
        {"setStromCfg", ucl_opfun_setStromCfg, 8, "Msg is error! pMsg->inSize is "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // For each operation, one byte short, one byte over and zero are refused with -1 and
        // logged with the operation's name and its message; then a null buffer of the right size
        // is refused too.
        for (int size : {c.good - 1, c.good + 1, 0}) {
            std::string out = testutil::captured([&] { EXPECT_EQ(call(c.op, big, size).rc, -1); });
            EXPECT_NE(out.find(std::string("[OPACL][ucl_opfun_") + c.name), std::string::npos) << out;
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        std::string out = testutil::captured([&] { EXPECT_EQ(call(c.op, nullptr, c.good).rc, -1); });
        EXPECT_NE(out.find(std::strcmp(c.name, "setStromCfg") == 0 ? "pMsgData is NULL!" : c.line), std::string::npos)
            << out;
    }
    // None of the refused calls wrote a line or changed a switch or a list.
    EXPECT_TRUE(gLines.empty());
    DHCPFILTER_CFG d;
    dhcpfilterGet(&d);
    EXPECT_EQ(d.enable + d.count, 0u);
    uint32_t en = 9, count = 9;
    arpfilterGet(&en, &count, nullptr);
    EXPECT_EQ(en + count, 0u);
}

TEST_F(Brf, ListsFull) {
    struct Case {
        const char *name;
        Op add;
        int max;
    } cases[] = {{"ARP", ucl_opfun_af_addItem, ARPFILTER_MAX}, {"DHCP", ucl_opfun_df_addItem, DHCPFILTER_MAX}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Goes one past the limit: entries 0 to max-1 each write one line, entry max reports
        // BRF_ADD_FULL and writes none.
        for (int i = 0; i <= c.max; ++i) {
            const BRF_ENTRY e = entry({2, 0, 0, 0, 0, static_cast<uint8_t>(i)}, {10, 0, 0, static_cast<uint8_t>(i)});
            gLines.clear();
            EXPECT_EQ(outValue(call(c.add, &e, sizeof e)), i < c.max ? BRF_ADD_OK : BRF_ADD_FULL) << i;
            EXPECT_EQ(gLines.size(), i < c.max ? 1u : 0u) << i;
        }
    }
}

// Fills every slot whatever the count, so only the count decides how many items the module reads.
ARP_SETALL arpRecord(uint8_t en, uint8_t replace, uint32_t count) {
    ARP_SETALL r{};
    r.enable = en;
    r.replace = replace;
    r.count = count;
    for (int i = 0; i < ARPFILTER_MAX; ++i) {
        const uint8_t ip[4] = {10, 1, 0, static_cast<uint8_t>(i)};
        const uint8_t mac[6] = {2, 0, 0, 0, 1, static_cast<uint8_t>(i)};
        std::memcpy(r.item[i].ip, ip, 4);
        std::memcpy(r.item[i].mac, mac, 6);
    }
    return r;
}

TEST_F(Brf, ArpSetAll) {
    BRF_ENTRY list[ARPFILTER_MAX];
    uint32_t en = 0, count = 0;

    ARP_SETALL r = arpRecord(1, 1, 60);  // more than fit: 48 loaded
    EXPECT_EQ(call(ucl_opfun_setArpDefendCfg, &r, sizeof r).rc, 0);
    arpfilterGet(&en, &count, list);
    EXPECT_EQ(en, 1u);
    EXPECT_EQ(count, 48u);
    ASSERT_EQ(gLines.size(), 2u + 48u);
    EXPECT_EQ(gLines[0], A + "|ff:ff:ff:ff:ff:ff 4294967295 1");
    EXPECT_EQ(gLines[1], A + "|ff:ff:ff:ff:ff:ff 4294967295 2");
    EXPECT_EQ(gLines[2], A + "|02:00:00:00:01:00 266 1");  // 10.1.0.0
    EXPECT_EQ(gLines[49], A + "|02:00:00:00:01:2F 788529418 1");  // 10.1.0.47

    gLines.clear();
    // With replace off only the switch line is written; the forty-eight entries stay.
    r = arpRecord(0, 0, 3);  // no replace: only the switch
    EXPECT_EQ(call(ucl_opfun_setArpDefendCfg, &r, sizeof r).rc, 0);
    EXPECT_EQ(gLines, std::vector<std::string>{A + "|ff:ff:ff:ff:ff:ff 4294967295 0"});
    arpfilterGet(&en, &count, nullptr);
    EXPECT_EQ(count, 48u);

    // The switch pair among the items: refused whole, nothing changes.
    gLines.clear();
    // Item 3 lies within the count of five, so the whole record is refused: no lines, and the
    // switch stays off from the previous call.
    r = arpRecord(1, 1, 5);
    std::memset(r.item[3].ip, 0xff, 4);
    std::memset(r.item[3].mac, 0xff, 6);
    EXPECT_EQ(call(ucl_opfun_setArpDefendCfg, &r, sizeof r).rc, -1);
    EXPECT_TRUE(gLines.empty());
    arpfilterGet(&en, &count, nullptr);
    EXPECT_EQ(en, 0u);
    EXPECT_EQ(count, 48u);
    // ... but beyond the count it is not looked at.
    r.count = 3;
    EXPECT_EQ(call(ucl_opfun_setArpDefendCfg, &r, sizeof r).rc, 0);
    arpfilterGet(&en, &count, nullptr);
    EXPECT_EQ(count, 3u);
}

// Items past the given vector stay zero from value initialisation.
DHCP_SETALL dhcpRecord(uint8_t en, uint8_t replace, std::vector<DHCP_SETALL_ITEM> items, uint32_t count) {
    DHCP_SETALL r{};
    r.enable = en;
    r.replace = replace;
    r.count = count;
    for (size_t i = 0; i < items.size(); ++i) r.item[i] = items[i];
    return r;
}

TEST_F(Brf, DhcpSetAll) {
    const DHCP_SETALL_ITEM mac{DHCP_ITEM_MAC, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
    const DHCP_SETALL_ITEM ip{DHCP_ITEM_IP, {192, 168, 0, 10, 0x77, 0x77}};
    const DHCP_SETALL_ITEM bad{2, {1, 2, 3, 4, 5, 6}};

    // A MAC item is written with key 0 and an address item with an all-zero MAC; only the first
    // four bytes of an address item are used, the trailing 0x77 bytes never reach the line.
    DHCP_SETALL r = dhcpRecord(1, 1, {mac, ip}, 2);
    std::string out = testutil::captured([&] { EXPECT_EQ(call(ucl_opfun_setDhcpDefendCfg, &r, sizeof r).rc, 0); });
    EXPECT_NE(out.find("MAC: 00:11:22:33:44:55"), std::string::npos) << out;
    EXPECT_NE(out.find("IP: 192.168.0.10"), std::string::npos) << out;
    EXPECT_EQ(gLines, (std::vector<std::string>{D + "|ff:ff:ff:ff:ff:ff 4294967295 1", D + "|ff:ff:ff:ff:ff:ff 4294967295 2",
                                                D + "|00:11:22:33:44:55 0 1", D + "|00:00:00:00:00:00 167815360 1"}));
    DHCPFILTER_CFG c;
    dhcpfilterGet(&c);
    EXPECT_EQ(c.count, 2u);

    // An item of unknown kind: refused whole, the stored list stays.
    gLines.clear();
    // Kind 2 is unknown; it lies within the count, so nothing is written and the stored record
    // compares equal byte for byte.
    r = dhcpRecord(0, 1, {ip, mac, bad}, 3);
    EXPECT_EQ(call(ucl_opfun_setDhcpDefendCfg, &r, sizeof r).rc, -1);
    EXPECT_TRUE(gLines.empty());
    DHCPFILTER_CFG after;
    dhcpfilterGet(&after);
    EXPECT_EQ(std::memcmp(&after, &c, sizeof c), 0);

    // The unknown kind beyond the count is not looked at; 30 items give 24.
    r = dhcpRecord(1, 1, {ip, mac, bad}, 2);
    EXPECT_EQ(call(ucl_opfun_setDhcpDefendCfg, &r, sizeof r).rc, 0);
    std::vector<DHCP_SETALL_ITEM> many(DHCPFILTER_MAX, ip);
    // A count of thirty is capped at twenty-four stored items.
    r = dhcpRecord(1, 1, many, 30);
    EXPECT_EQ(call(ucl_opfun_setDhcpDefendCfg, &r, sizeof r).rc, 0);
    dhcpfilterGet(&c);
    EXPECT_EQ(c.count, 24u);
}

TEST_F(Brf, DhcpJsonRoundTripAndReading) {
    ASSERT_EQ(call(ucl_opfun_df_setGlobal, u32(1).data(), 4).rc, 0);
    ASSERT_EQ(call(ucl_opfun_df_addItem, &kHost, sizeof kHost).rc, 0);
    ASSERT_EQ(call(ucl_opfun_df_addItem, &kOther, sizeof kOther).rc, 0);
    const std::string json = jsonOf(dhcpfilterModCfg());
    EXPECT_EQ(json,
              R"({"enable":true,"count":2,"dhcpFilterGrid":[{"mac":"00-11-22-33-44-55","ip":"10.0.168.192"},)"
              R"({"mac":"AA-BB-CC-DD-EE-0F","ip":"1.0.0.10"}]})");
    DHCPFILTER_CFG before;
    dhcpfilterGet(&before);
    ASSERT_EQ(dhcpfilterModCfg()->pfnLoadDefault(), 0);
    loadJson(dhcpfilterModCfg(), json);
    DHCPFILTER_CFG after;
    dhcpfilterGet(&after);
    // Reading the written JSON back over defaults restores the stored record byte for byte.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

    // Limits and wrong types.
    struct Case {
        const char *json;
        uint32_t enable, count;
    } cases[] = {
        {R"({"enable":1,"count":30})", 0, 24},
        {R"({"enable":true,"count":-3})", 1, 0},
        {R"({"enable":"yes","count":"2"})", 0, 0},
        {R"({"enable":true,"count":1,"dhcpFilterGrid":{"mac":"00-11-22-33-44-55"}})", 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        ASSERT_EQ(dhcpfilterModCfg()->pfnLoadDefault(), 0);
        loadJson(dhcpfilterModCfg(), c.json);
        DHCPFILTER_CFG d;
        dhcpfilterGet(&d);
        EXPECT_EQ(d.enable, c.enable);
        EXPECT_EQ(d.count, c.count);
        EXPECT_EQ(d.entry[0].ip, 0u);
    }
    // A null JSON object is logged as an error, not read.
    const std::string out = testutil::captured([] { dhcpfilterModCfg()->pfnFromJson(nullptr); });
    EXPECT_NE(out.find("ERROR: The dhcpFilter config is null !"), std::string::npos);
}

// Stored texts from a configuration file never reach a control line as text:
// only a MAC address and a number formatted by the module do.
TEST_F(Brf, HostileStoredTextsGiveOnlyWellFormedLines) {
    // Fit mode is needed for pfnExecute to write any line.
    gFit = 1;
    // A line passes only as an upper-case MAC, a decimal key and a 0, 1 or 2, or as the all-ones
    // switch pair.
    const std::regex wellFormed("/proc/security/dhcpfilter\\|([0-9A-F]{2}:){5}[0-9A-F]{2} [0-9]+ [012]|"
                                "/proc/security/dhcpfilter\\|ff:ff:ff:ff:ff:ff 4294967295 [012]");
    for (const auto &t : hostile::texts()) {
        SCOPED_TRACE(t.name);
        cJSON *obj = cJSON_CreateObject();
        cJSON_AddBoolToObject(obj, "enable", 1);
        cJSON_AddNumberToObject(obj, "count", 2);
        cJSON *grid = cJSON_AddArrayToObject(obj, "dhcpFilterGrid");
        for (int i = 0; i < 2; ++i) {
            cJSON *item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "mac", hostile::cPart(t.value).c_str());
            cJSON_AddStringToObject(item, "ip", hostile::cPart(t.value).c_str());
            cJSON_AddItemToArray(grid, item);
        }
        ASSERT_EQ(dhcpfilterModCfg()->pfnLoadDefault(), 0);
        dhcpfilterModCfg()->pfnFromJson(obj);
        cJSON_Delete(obj);
        gLines.clear();
        EXPECT_EQ(dhcpfilterModCfg()->pfnExecute(), 0);
        // Five lines: switch off, clear, one per stored item and switch on, whatever text the
        // items held.
        EXPECT_EQ(gLines.size(), 5u);
        for (const auto &l : gLines) EXPECT_TRUE(std::regex_match(l, wellFormed)) << l;
    }
    // A stored switch pair is not written as an entry.
    loadJson(dhcpfilterModCfg(),
             R"({"enable":false,"count":1,"dhcpFilterGrid":[{"mac":"FF-FF-FF-FF-FF-FF","ip":"255.255.255.255"}]})");
    // The stored switch pair is skipped and the switch is off, so only the off and clear lines
    // remain.
    gLines.clear();
    EXPECT_EQ(dhcpfilterModCfg()->pfnExecute(), 0);
    EXPECT_EQ(gLines, (std::vector<std::string>{D + "|ff:ff:ff:ff:ff:ff 4294967295 0",
                                                D + "|ff:ff:ff:ff:ff:ff 4294967295 2"}));
}

TEST_F(Brf, StormJsonReading) {
    struct Case {
        const char *json;
        uint8_t enable;
        uint32_t rate;
    } cases[] = {
        {R"({"strom_enable":1,"strom_rate":512})", 1, 512},
        {R"({"strom_enable":"1","strom_rate":true})", 0, 0},
        {R"({"strom_enable":300,"strom_rate":4294967295})", 0, 0},
        {R"([1,2])", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        ASSERT_EQ(stormctlModCfg()->pfnLoadDefault(), 0);
        loadJson(stormctlModCfg(), c.json);
        STORMCTL_CFG s;
        stormctlGet(&s);
        EXPECT_EQ(s.enable, c.enable);
        EXPECT_EQ(s.rate, c.rate);
    }
    // The configuration's apply step writes nothing: the rate reaches the
    // kernel through the operations only.
    gFit = 1;
    gLines.clear();
    EXPECT_EQ(stormctlModCfg()->pfnExecute(), 0);
    EXPECT_TRUE(gLines.empty());
}

// Which kernel modules are loaded in which mode: the ARP and storm modules
// when their op modules start, the DHCP module when its configuration is
// applied, and only in fit mode.
TEST_F(Brf, KernelModulesLoadedInFitModeOnly) {
    // Resetting the registry before each mode makes every registrar run again, so the loads seen
    // belong to that mode alone.
    const UCL_MOD_REGISTRAR regs[] = {dhcpfilterModRegister, arpfilterModRegister, stormctlModRegister};
    for (int fit : {0, 1}) {
        SCOPED_TRACE(fit);
        gFit = fit;
        gLoads.clear();
        gLines.clear();
        ucl_op_reset();
        ucl_op_setRegistrars(regs, 3);
        ASSERT_EQ(ucl_op_modInit(), 0);
        // Two of the three opcodes looked up are registered; the third is not.
        EXPECT_NE(ucl_op_findOpfunc(0x001B0006), nullptr);
        EXPECT_NE(ucl_op_findOpfunc(0x001C0002), nullptr);
        EXPECT_EQ(ucl_op_findOpfunc(0x001C0003), nullptr);
        EXPECT_EQ(dhcpfilterModCfg()->pfnExecute(), 0);
        if (fit) {
            // In fit mode the ARP and storm modules load at start, the DHCP module only when its
            // configuration is applied, and the apply writes its off and clear lines.
            EXPECT_EQ(gLoads, (std::vector<std::string>{"brarpguard", "brstormguard", "brdhcpguard"}));
            EXPECT_EQ(gLines, (std::vector<std::string>{D + "|ff:ff:ff:ff:ff:ff 4294967295 0",
                                                        D + "|ff:ff:ff:ff:ff:ff 4294967295 2"}));
        } else {
            EXPECT_TRUE(gLoads.empty());
            EXPECT_TRUE(gLines.empty());
        }
    }
    // Leaves the registry empty for any later test.
    ucl_op_reset();
}

}  // namespace
