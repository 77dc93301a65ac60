// LAN module: the stored document (reversed-octet addresses, keys missing or
// of the wrong type, the MAC), validation of new records, the commands a
// change puts on the interfaces (address, route, resolver, VLAN on, off and
// refused by the kernel), the DHCP client's control and fallback, and the
// operations' input checks. Commands are recorded, not run.
#include <arpa/inet.h>
#include <cJSON.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../wireless/fake_cmd.h"
#include "hostile_texts.h"
#include "httpd_ipc.h"
#include "lan.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "test_util.h"

// ---- what the module asks of the rest of the daemon ----

namespace {
// Short fallback wait, read once by the module.
const int kShortFallback = (setenv("HUB_LAN_FALLBACK_MSEC", "400", 1), 0);

// The module's link and fallback threads call the hooks below while the test body reads the same
// recordings, so every access to them holds gLock.
std::mutex gLock;
std::vector<uint8_t> gSent;                       // commands to the DHCP client
std::vector<std::pair<uint32_t, uint32_t>> gDhcps;  // pairs handed to the DHCP server module
std::vector<std::string> gKilled;                 // process patterns searched
// These are returned by liveAddr as the interface's current address. An ip of 0 means there is
// none.
uint32_t gLiveIp = 0, gLiveMask = 0, gLiveGw = 0;
// Holds the VLAN argument of the last liveAddr call, or -1 if there has been none since SetUp.
int gLiveVlan = -1;
uint8_t gFactory[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
int gFit = 0;

// Tests set gFit before registering the environment with lanSetEnv.
int fitMode() { return gFit; }
// Stores the VLAN it was asked about. It fails with -1 while gLiveIp is 0, and fills in the
// gateway only when a pointer is given.
int liveAddr(int vlan, uint32_t *ip, uint32_t *mask, uint32_t *gw) {
    std::lock_guard<std::mutex> g(gLock);
    gLiveVlan = vlan;
    *ip = gLiveIp;
    *mask = gLiveMask;
    if (gw != nullptr) *gw = gLiveGw;
    return gLiveIp != 0 ? 0 : -1;
}
// Records each command byte sent to the DHCP client and always succeeds.
int sendDhcpc(uint8_t cmd) {
    std::lock_guard<std::mutex> g(gLock);
    gSent.push_back(cmd);
    return 0;
}
// Hands out gFactory and reports 6 bytes. Tests change gFactory to exercise the choice of MAC.
int factoryMac(uint8_t mac[6]) {
    std::memcpy(mac, gFactory, 6);
    return 6;
}
// The initialiser order follows LanEnv's fields: fit mode, live address, client command, factory
// MAC.
const LanEnv kEnv = {fitMode, liveAddr, sendDhcpc, factoryMac};
}  // namespace

extern "C" {
// Records every process pattern looked up, always returning 1.
int findSystemProc(const char *pattern, int) {
    std::lock_guard<std::mutex> g(gLock);
    gKilled.emplace_back(pattern);
    return 1;
}
// Always empties the buffer and fails, so the module never obtains a word this way.
int oxcom_readFirstWord(const char *, char *buf, int size) {
    if (buf != nullptr && size > 0) buf[0] = '\0';
    return -1;
}
// Records each address and mask pair announced to the DHCP server module.
int dhcpsLanChanged(uint32_t ip, uint32_t mask) {
    std::lock_guard<std::mutex> g(gLock);
    gDhcps.emplace_back(ip, mask);
    return 0;
}
}

namespace {

// inet_addr yields network byte order, the form in which the module stores its addresses.
uint32_t A(const char *dotted) { return inet_addr(dotted); }

struct Out {
    int rc;
    std::vector<unsigned char> data;
    std::string console;
};

// Runs an operation with the given input and an empty output slot, capturing everything it prints.
// Any output is copied into the result and then released through the operation's own pfnFree, when
// it supplies one.
Out call(int (*op)(UCM_MSG_INFO *), const void *in, int inSize) {
    Out o{};
    UCM_MSG_INFO info{const_cast<void *>(in), inSize, nullptr, 0, nullptr};
    o.console = testutil::captured([&] { o.rc = op(&info); });
    if (info.pOutData != nullptr) {
        const auto *p = static_cast<const unsigned char *>(info.pOutData);
        o.data.assign(p, p + info.outSize);
        if (info.pfnFree != nullptr) info.pfnFree(info.pOutData);
    }
    return o;
}

// A size mismatch counts as a failure, but the copy is still bounded by the smaller size, so a
// short output is never read past its end.
template <typename T>
T as(const Out &o) {
    T v{};
    EXPECT_EQ(o.data.size(), sizeof v);
    std::memcpy(&v, o.data.data(), std::min(sizeof v, o.data.size()));
    return v;
}

LAN_CFG current() { return as<LAN_CFG>(call(ucl_opfun_GetLan, nullptr, 0)); }

// The operation itself returns 0 even for a refused record. The verdict (0 or a LAN_ERR_ code)
// travels as a uint32 in the output, and that is what this returns.
uint32_t setLan(const LAN_CFG &c, std::string *console = nullptr) {
    const Out o = call(ucl_opfun_SetLan, &c, sizeof c);
    EXPECT_EQ(o.rc, 0) << o.console;
    if (console != nullptr) *console = o.console;
    return as<uint32_t>(o);
}

// Polls every 10 ms, for up to 3 s by default, so that work done on the module's threads can show
// up.
bool waitFor(const std::function<bool()> &cond, int ms = 3000) {
    return testutil::waitFor(cond, ms, std::chrono::milliseconds(10));
}

bool commandSeen(const std::string &text) { return fakecmd::indexOf(text) >= 0; }

// Takes a cJSON document and frees it.
std::string printed(void *json) {
    // A null print result becomes an empty string.
    char *t = cJSON_PrintUnformatted(static_cast<cJSON *>(json));
    std::string s = t != nullptr ? t : "";
    cJSON_free(t);
    cJSON_Delete(static_cast<cJSON *>(json));
    return s;
}

// The parse must succeed. The tree is deleted once the module has read it, and the module's return
// code is passed on.
int loadJson(const std::string &text) {
    cJSON *j = cJSON_Parse(text.c_str());
    EXPECT_NE(j, nullptr) << text;
    const int rc = ucLan_JsonToData(j);
    cJSON_Delete(j);
    return rc;
}

class Lan : public ::testing::Test {
protected:
    // The buffer handed to the module with ucLan_setBuffer. Tests read and write store.cfg and
    // store.ethVlan directly, bypassing validation.
    LAN_STORE store{};

    // The product configuration and the memory pool are set up once for the whole suite.
    static void SetUpTestSuite() {
        ASSERT_EQ(readOxConfigFrom(HUB_SOURCE_DIR "/board/products/ap-dual/config.ox"), 0);
        ucl_initMemPool();
    }

    // Clears all fakes and recordings, then registers the environment again and starts the module
    // on a fresh store with default values.
    void SetUp() override {
        fakecmd::reset();
        {
            std::lock_guard<std::mutex> g(gLock);
            gSent.clear();
            gDhcps.clear();
            gKilled.clear();
            gLiveIp = gLiveMask = gLiveGw = 0;
            gLiveVlan = -1;
        }
        gFit = 0;
        const uint8_t f[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(gFactory, f, 6);
        lanSetEnv(&kEnv);
        lanResetRuntime();
        ucLan_setBuffer(&store);
        ucLan_loadDefault();
        // The fake reports these interfaces as existing. A VLAN interface such as br0.20 has to be
        // added by the test, or its creation is treated as refused.
        fakecmd::state().existing = {"br0", "eth0"};
    }

    // A static record on 192.168.10.1/24 put in place; commands cleared.
    LAN_CFG staticBase() {
        // After the static record is applied, its commands and DHCP-server notices are cleared, so
        // that a test sees only the effects of its own change.
        LAN_CFG c = current();
        c.smartDhcpsLanType = 0;
        c.bLanType = 0;
        c.ulIp = A("192.168.10.1");
        c.ulMask = A("255.255.255.0");
        c.gateway = A("192.168.10.254");
        c.priDnsServer = A("192.168.10.53");
        c.secDnsServer = 0;
        EXPECT_EQ(setLan(c), 0u);
        fakecmd::reset();
        fakecmd::state().existing = {"br0", "eth0"};
        std::lock_guard<std::mutex> g(gLock);
        gDhcps.clear();
        return c;
    }
};

// ---- stored document ----

TEST_F(Lan, DocumentCarriesAddressesWithTheirOctetsReversed) {
    LAN_CFG c = current();
    c.ulIp = A("10.0.0.1");
    c.ulMask = A("255.255.255.0");
    c.gateway = A("192.168.0.254");
    c.secDnsServer = A("10.1.2.3");
    // The record is written straight into the store, so neither validation nor any command takes
    // part.
    std::memcpy(&store.cfg, &c, sizeof c);
    cJSON *j = static_cast<cJSON *>(ucLan_dataToJson());
    ASSERT_NE(j, nullptr);
    auto text = [&](const char *k) {
        const cJSON *it = cJSON_GetObjectItemCaseSensitive(j, k);
        return std::string(cJSON_IsString(it) ? it->valuestring : "<none>");
    };
    EXPECT_EQ(text("ip"), "1.0.0.10");
    EXPECT_EQ(text("mask"), "0.255.255.255");
    EXPECT_EQ(text("gateway"), "254.0.168.192");
    EXPECT_EQ(text("secDnsServer"), "3.2.1.10");
    EXPECT_EQ(text("mac"), "00-11-22-33-44-55");
    EXPECT_EQ(text("lanType"), "static");
    const std::string doc = printed(j);

    // Read back: the same record.
    ucLan_loadDefault();
    ASSERT_EQ(loadJson(doc), 0);
    // The whole struct is compared, so every field, including the MAC, must survive the round
    // trip.
    EXPECT_EQ(std::memcmp(&store.cfg, &c, sizeof c), 0);
}

// The record is placed in the store first, so "unchanged" and "reset" can be told apart field by
// field.
TEST_F(Lan, DocumentKeysMissingOrOfTheWrongType) {
    LAN_CFG before = current();
    before.bTrunkEnable = 1;
    before.smartDhcpsEnable = 1;
    before.secDnsServer = A("10.9.9.9");
    before.priDnsServer = A("10.8.8.8");
    before.vlan = 7;
    std::memcpy(&store.cfg, &before, sizeof before);
    // Wrong types and an unknown lanType leave fields alone; the document's
    // MAC is never taken; missing trunk / smart DHCP / DNS keys reset them.
    ASSERT_EQ(loadJson(R"({"lanType":"bridge","ip":17,"mask":"0.255.255.255","enableFallback":1,)"
                       R"("mac":"02-00-00-00-00-01","enableVlan":"yes","vlan":"9","domain":5})"),
              0);
    const LAN_CFG &c = store.cfg;
    EXPECT_EQ(c.bLanType, before.bLanType);
    EXPECT_EQ(c.ulIp, before.ulIp);
    EXPECT_EQ(c.ulMask, A("255.255.255.0"));
    EXPECT_EQ(c.bFallback, before.bFallback);
    EXPECT_EQ(0, std::memcmp(c.mac, gFactory, 6));
    EXPECT_EQ(c.bVlanEnable, before.bVlanEnable);
    EXPECT_EQ(c.vlan, 7u);
    EXPECT_STREQ(c.domain, before.domain);
    // These keys are absent from the document, so trunk and smart DHCP fall to 0, the primary DNS
    // to the product's default gateway, and the secondary DNS to 0.
    EXPECT_EQ(c.bTrunkEnable, 0u);
    EXPECT_EQ(c.smartDhcpsEnable, 0u);
    EXPECT_EQ(c.priDnsServer, prod_getDefaultGateway());
    EXPECT_EQ(c.secDnsServer, 0u);

    // Here "dynamic" gives bLanType 1, ethVlan goes to the store rather than the record, and the
    // numeric VLAN 4094.7 is truncated to 4094.
    ASSERT_EQ(loadJson(R"({"lanType":"dynamic","smartDhcpsLanType":0,"ethVlan":12,"vlan":4094.7})"), 0);
    EXPECT_EQ(store.cfg.bLanType, 1u);
    EXPECT_EQ(store.cfg.smartDhcpsLanType, 0u);
    EXPECT_EQ(store.ethVlan, 12u);
    EXPECT_EQ(store.cfg.vlan, 4094u);
}

TEST_F(Lan, MacSelection) {
    struct Case {
        const char *what;
        uint8_t mac[6];
        bool fallback;
    } cases[] = {
        {"unicast", {0x00, 0x0A, 0xEB, 0x01, 0x02, 0x03}, false},
        {"locally administered", {0x02, 0x00, 0x00, 0x00, 0x00, 0x09}, false},
        {"multicast", {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, true},
        {"all zeros", {0, 0, 0, 0, 0, 0}, true},
        {"all ones", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
    };
    // Only unicast MACs (first byte's low bit clear) other than all zeros are taken. Multicast,
    // all zeros and all ones give way to a fixed unicast address, which is checked only for being
    // unicast and different.
    for (const Case &k : cases) {
        std::memcpy(gFactory, k.mac, 6);
        lanSetEnv(&kEnv);
        uint8_t got[6];
        swGetLanMac(got);
        uint8_t want[6];
        std::memcpy(want, k.mac, 6);
        if (k.fallback) {
            // The built-in fallback: a fixed unicast address.
            EXPECT_EQ(got[0] & 1, 0) << k.what;
            EXPECT_NE(0, std::memcmp(got, k.mac, 6)) << k.what;
        } else {
            EXPECT_EQ(0, std::memcmp(got, want, 6)) << k.what;
        }
        // The operation has to report the same six bytes that swGetLanMac chose.
        const Out o = call(ucl_opfun_GetLanMac, nullptr, 0);
        ASSERT_EQ(o.data.size(), 6u);
        EXPECT_EQ(0, std::memcmp(o.data.data(), got, 6)) << k.what;
    }
}

// ---- validation ----

TEST_F(Lan, BadRecordsAreRefusedWithTheirCodeAndNothingIsStoredOrApplied) {
    // Each refusal must come with its own code and leave the stored record, the commands and the
    // DHCP-server notices untouched. Addresses that are the network or broadcast of their own
    // subnet, and a /32 mask, count as mask errors. VLAN ids must lie between 1 and 4094, and
    // 0x80000001 is also negative as a signed int.
    const LAN_CFG base = staticBase();
    struct Case {
        const char *what;
        const char *ip;
        const char *mask;
        uint32_t vlanEnable, vlan;
        bool longDomain;
        uint32_t want;
    } cases[] = {
        {"class C broadcast", "192.168.1.255", "255.255.255.0", 0, 0, false, LAN_ERR_IP},
        {"zero address", "0.0.0.0", "255.255.255.0", 0, 0, false, LAN_ERR_IP},
        {"loopback", "127.0.0.1", "255.0.0.0", 0, 0, false, LAN_ERR_IP},
        {"multicast", "224.0.0.1", "255.255.255.0", 0, 0, false, LAN_ERR_IP},
        {"class E", "240.1.1.1", "255.255.255.0", 0, 0, false, LAN_ERR_IP},
        {"all ones", "255.255.255.255", "255.255.255.0", 0, 0, false, LAN_ERR_IP},
        {"mask with a hole", "192.168.1.1", "255.0.255.0", 0, 0, false, LAN_ERR_MASK},
        {"zero mask", "192.168.1.1", "0.0.0.0", 0, 0, false, LAN_ERR_MASK},
        {"network address", "10.0.0.0", "255.0.0.0", 0, 0, false, LAN_ERR_MASK},
        {"subnet broadcast", "10.1.255.255", "255.255.0.0", 0, 0, false, LAN_ERR_MASK},
        {"host mask", "10.1.2.3", "255.255.255.255", 0, 0, false, LAN_ERR_MASK},
        {"VLAN 0", "192.168.1.1", "255.255.255.0", 1, 0, false, LAN_ERR_VLAN},
        {"VLAN 4095", "192.168.1.1", "255.255.255.0", 1, 4095, false, LAN_ERR_VLAN},
        {"VLAN far out", "192.168.1.1", "255.255.255.0", 1, 0x80000001u, false, LAN_ERR_VLAN},
        {"domain without end", "192.168.1.1", "255.255.255.0", 0, 0, true, LAN_ERR_DOMAIN},
    };
    for (const Case &k : cases) {
        LAN_CFG c = base;
        c.ulIp = A(k.ip);
        c.ulMask = A(k.mask);
        c.bVlanEnable = k.vlanEnable;
        c.vlan = k.vlan;
        // Filling the whole field with 'd' leaves no terminator in it.
        if (k.longDomain) std::memset(c.domain, 'd', sizeof c.domain);
        EXPECT_EQ(setLan(c), k.want) << k.what;
        const LAN_CFG now = current();
        EXPECT_EQ(std::memcmp(&now, &base, sizeof now), 0) << k.what;
        // The streamed front() is evaluated only when the expectation fails, that is, when the
        // list is not empty.
        EXPECT_TRUE(fakecmd::state().commands.empty()) << k.what << ": " << fakecmd::state().commands.front();
        std::lock_guard<std::mutex> g(gLock);
        EXPECT_TRUE(gDhcps.empty()) << k.what;
    }
    // The edges that pass.
    LAN_CFG c = base;
    c.bVlanEnable = 1;
    c.vlan = 4094;
    fakecmd::state().existing.insert("br0.4094");
    EXPECT_EQ(setLan(c), 0u);
    c.vlan = 1;
    fakecmd::state().existing.insert("br0.1");
    EXPECT_EQ(setLan(c), 0u);
    c.bVlanEnable = 0;
    c.vlan = 70000;  // stored only while the VLAN is off
    EXPECT_EQ(setLan(c), 0u);
}

// Each hostile text is cut to LAN_DOMAIN_LEN - 1 bytes so that it keeps a terminator. It must come
// back unchanged both from the module and through a JSON round trip.
TEST_F(Lan, DomainTextsAreKeptAsTheyCame) {
    const LAN_CFG base = staticBase();
    for (const hostile::Text &t : hostile::texts()) {
        LAN_CFG c = base;
        std::memset(c.domain, 0, sizeof c.domain);
        const std::string want = hostile::cPart(t.value).substr(0, LAN_DOMAIN_LEN - 1);
        std::memcpy(c.domain, want.data(), want.size());
        ASSERT_EQ(setLan(c), 0u) << t.name;
        EXPECT_EQ(std::string(current().domain), want) << t.name;
        const std::string doc = printed(ucLan_dataToJson());
        ucLan_loadDefault();
        ASSERT_EQ(loadJson(doc), 0) << t.name;
        EXPECT_EQ(std::string(store.cfg.domain), want) << t.name;
        // The applied record is put back, since loadDefault and loadJson replaced the store, so
        // the next setLan is compared against what was actually applied.
        store.cfg = c;
    }
    // The domain never reaches a command.
    for (const std::string &cmd : fakecmd::state().commands) EXPECT_FALSE(testutil::contains(cmd, "hostile")) << cmd;
}

// ---- applying a change ----

TEST_F(Lan, AnIdenticalRecordRunsNothing) {
    // Applying the record already in place runs no command and sends no notice.
    const LAN_CFG base = staticBase();
    EXPECT_EQ(setLan(base), 0u);
    EXPECT_TRUE(fakecmd::state().commands.empty());
    std::lock_guard<std::mutex> g(gLock);
    EXPECT_TRUE(gDhcps.empty());
}

// The resolver file is overwritten with the first server and appended with the second. The default
// route is replaced twice, because the VLAN step sets it again even with the VLAN off. The DHCP
// server hears of the new pair once.
TEST_F(Lan, StaticChangeSetsAddressRouteResolverAndTellsTheDhcpServer) {
    LAN_CFG c = staticBase();
    c.ulIp = A("10.0.0.1");
    c.ulMask = A("255.255.255.0");
    c.gateway = A("10.0.0.254");
    c.priDnsServer = A("10.0.0.53");
    c.secDnsServer = A("10.0.0.54");
    EXPECT_EQ(setLan(c), 0u);
    const std::vector<std::string> want = {
        "ifconfig br0 10.0.0.1 netmask 255.255.255.0",
        "echo 10.0.0.1 > /proc/net/logindns/ip_address",
        "route del default",
        "route add default gw 10.0.0.254",
        "echo 'nameserver 10.0.0.53' > /tmp/resolv.conf",
        "echo 'nameserver 10.0.0.54' >> /tmp/resolv.conf",
        "route del default",  // the VLAN step ends with the route as well
        "route add default gw 10.0.0.254",
    };
    EXPECT_EQ(fakecmd::state().commands, want);
    // GetLanIpMask reports the address in use as two uint32 values in network order: address, then
    // mask.
    const Out o = call(ucl_opfun_GetLanIpMask, nullptr, 0);
    ASSERT_EQ(o.data.size(), 8u);
    uint32_t pair[2];
    std::memcpy(pair, o.data.data(), 8);
    EXPECT_EQ(pair[0], A("10.0.0.1"));
    EXPECT_EQ(pair[1], A("255.255.255.0"));
    std::lock_guard<std::mutex> g(gLock);
    ASSERT_EQ(gDhcps.size(), 1u);
    EXPECT_EQ(gDhcps[0], std::make_pair(A("10.0.0.1"), A("255.255.255.0")));
}

// Turning the VLAN on creates br0.20, clears the bridge's address before the VLAN interface takes
// it, and restarts lanbeacon after looking it up by pattern.
TEST_F(Lan, ManagementVlanOnMoveAndOff) {
    LAN_CFG c = staticBase();
    fakecmd::state().existing.insert("br0.20");
    c.bVlanEnable = 1;
    c.vlan = 20;
    EXPECT_EQ(setLan(c), 0u);
    EXPECT_EQ(fakecmd::matching("vconfig"), std::vector<std::string>{"vconfig add br0 20"});
    // The clearing must come before the address moves, or both interfaces would hold it at once.
    const int clear = fakecmd::indexOf("ifconfig br0 0.0.0.0");
    const int up = fakecmd::indexOf("ifconfig br0.20 192.168.10.1 up");
    EXPECT_GE(clear, 0);
    EXPECT_GT(up, clear);
    EXPECT_TRUE(commandSeen("ifconfig br0.20 netmask 255.255.255.0"));
    {
        std::lock_guard<std::mutex> g(gLock);
        EXPECT_EQ(gKilled, std::vector<std::string>{"usr/sbin/lanbeacon"});
    }
    EXPECT_TRUE(commandSeen("/usr/sbin/lanbeacon >/dev/console &"));

    // To another id: the old interface goes first.
    fakecmd::reset();
    // Moving to another id removes the old VLAN interface before creating the new one.
    fakecmd::state().existing = {"br0", "eth0", "br0.30"};
    c.vlan = 30;
    EXPECT_EQ(setLan(c), 0u);
    EXPECT_EQ(fakecmd::matching("vconfig"), (std::vector<std::string>{"vconfig rem br0.20", "vconfig add br0 30"}));

    // Off: the address goes back to the bridge.
    fakecmd::reset();
    // Turning the VLAN off removes br0.30 and gives the address back to br0 without clearing it
    // first.
    fakecmd::state().existing = {"br0", "eth0"};
    c.bVlanEnable = 0;
    EXPECT_EQ(setLan(c), 0u);
    EXPECT_EQ(fakecmd::matching("vconfig"), std::vector<std::string>{"vconfig rem br0.30"});
    EXPECT_TRUE(commandSeen("ifconfig br0 192.168.10.1 up"));
    EXPECT_FALSE(commandSeen("ifconfig br0 0.0.0.0"));
}

// br0.5 is not among the existing interfaces, so the fake reports its creation as failed. The
// record is still stored, the bridge keeps its address, and only console messages report the
// failure.
TEST_F(Lan, VlanThatTheKernelRefusesLeavesTheUntaggedLanAlone) {
    LAN_CFG c = staticBase();
    c.bVlanEnable = 1;
    c.vlan = 5;
    std::string console;
    EXPECT_EQ(setLan(c, &console), 0u);  // stored: the device's kernel would take it
    EXPECT_TRUE(commandSeen("vconfig add br0 5"));
    EXPECT_FALSE(commandSeen("ifconfig br0 0.0.0.0"));
    EXPECT_TRUE(testutil::contains(console, "management VLAN 5 not set up")) << console;
    EXPECT_TRUE(testutil::contains(console, "the LAN stays untagged on br0")) << console;
    EXPECT_EQ(current().bVlanEnable, 1u);
    // The address in use stays the bridge's.
    const Out o = call(ucl_opfun_GetLanIpMask, nullptr, 0);
    // The address in use is still the bridge's static address.
    uint32_t pair[2];
    std::memcpy(pair, o.data.data(), 8);
    EXPECT_EQ(pair[0], A("192.168.10.1"));
}

// With smartDhcpsLanType 1 the address comes from liveAddr for VLAN 9 instead of from the record.
// It goes onto br0.9, the default route uses the live gateway, and the DHCP server hears the live
// pair.
TEST_F(Lan, DhcpModesReadTheLiveInterface) {
    LAN_CFG c = staticBase();
    {
        std::lock_guard<std::mutex> g(gLock);
        gLiveIp = A("172.16.5.20");
        gLiveMask = A("255.255.0.0");
        gLiveGw = A("172.16.0.1");
    }
    c.smartDhcpsLanType = 1;
    c.bVlanEnable = 1;
    c.vlan = 9;
    fakecmd::state().existing.insert("br0.9");
    EXPECT_EQ(setLan(c), 0u);
    // The address is not set from the record: the VLAN takes the live one.
    EXPECT_TRUE(fakecmd::matching("ifconfig br0 1").empty());
    EXPECT_TRUE(commandSeen("ifconfig br0.9 172.16.5.20 up"));
    EXPECT_TRUE(commandSeen("route add default gw 172.16.0.1"));
    const Out o = call(ucl_opfun_GetLanIpMask, nullptr, 0);
    uint32_t pair[2];
    std::memcpy(pair, o.data.data(), 8);
    EXPECT_EQ(pair[0], A("172.16.5.20"));
    EXPECT_EQ(pair[1], A("255.255.0.0"));
    std::lock_guard<std::mutex> g(gLock);
    EXPECT_EQ(gLiveVlan, 9);
    ASSERT_FALSE(gDhcps.empty());
    EXPECT_EQ(gDhcps.back(), std::make_pair(A("172.16.5.20"), A("255.255.0.0")));
}

TEST_F(Lan, SubnetTests) {
    staticBase();  // 192.168.10.1/24 in use
    struct Case {
        const char *addr;
        int subnet, usable;
    } cases[] = {
        {"192.168.10.7", 1, 1}, {"192.168.10.0", 0, 0},  {"192.168.10.255", 0, 0},
        {"192.168.11.7", 0, 0}, {"10.168.10.7", 0, 0},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(lanIsInSubnet(A(k.addr)), k.subnet) << k.addr;
        EXPECT_EQ(lanIsUsableHost(A(k.addr)), k.usable) << k.addr;
    }
}

// ---- the DHCP client ----

void deliverStatus(uint8_t state, uint32_t ip) {
    unsigned char text[HTTPD_IPC_TEXT_LEN] = {};
    DHCPC_STATUS st{};
    st.state = state;
    st.ip = ip;
    std::memcpy(text + HTTPD_IPC_HDR_LEN, &st, sizeof st);
    // Builds a queue message for the LAN DHCP client handler: the header with magic, version,
    // module and type, followed directly by the status. Dispatch runs the handler before
    // returning, so the status can be read back right away.
    HTTPD_IPC_MSG m{};
    m.mtype = 1;
    const HTTPD_IPC_HDR h{HTTPD_IPC_MAGIC, HTTPD_IPC_VERSION, 1, LAN_DHCPC_IPC_MODULE, LAN_DHCPC_IPC_TYPE, 0};
    std::memcpy(m.text, &h, sizeof h);
    std::memcpy(m.text + sizeof h, &st, sizeof st);
    httpd_ipc_dispatch(&m);
}

// Renew is refused with -1, and nothing is sent, until the link thread has started udhcpc and the
// client status is running. After that it sends one RENEW command.
TEST_F(Lan, RenewNeedsARunningClient) {
    httpd_ipc_start();  // the handler table; the queue is the board's
    const uint32_t any = 0;
    Out o = call(ucl_opfun_dhcpRenew, &any, 4);
    EXPECT_EQ(o.rc, -1);
    EXPECT_TRUE(testutil::contains(o.console, "error: dhcpc status:3")) << o.console;
    {
        std::lock_guard<std::mutex> g(gLock);
        EXPECT_TRUE(gSent.empty());
    }
    EXPECT_EQ(initLanLinkThread(), 0);
    EXPECT_TRUE(waitFor([] { return !fakecmd::matching("/sbin/udhcpc ").empty(); }));
    EXPECT_TRUE(waitFor([] {
        DHCPC_STATUS st;
        lanGetDhcpcStatus(&st);
        return st.state == DHCPC_STATE_RUNNING;
    }));
    o = call(ucl_opfun_dhcpRenew, &any, 4);
    EXPECT_EQ(o.rc, 0);
    {
        std::lock_guard<std::mutex> g(gLock);
        EXPECT_EQ(gSent, std::vector<uint8_t>{DHCPC_CMD_RENEW});
    }
    // The client's report lands in the status block.
    deliverStatus(DHCPC_STATE_BOUND, A("10.0.0.9"));
    DHCPC_STATUS st;
    lanGetDhcpcStatus(&st);
    EXPECT_EQ(st.state, DHCPC_STATE_BOUND);
    EXPECT_EQ(st.ip, A("10.0.0.9"));
}

// The 400 ms fallback wait comes from HUB_LAN_FALLBACK_MSEC, which is set before the module reads
// it. A dynamic LAN starts udhcpc without setting the static address, and puts the fallback
// address on br0 when no lease arrives in time.
TEST_F(Lan, DynamicLanStartsTheClientAndFallsBackWithoutALease) {
    ASSERT_LE(lanFallbackWaitMs(), 1000) << "the test runs with HUB_LAN_FALLBACK_MSEC";
    httpd_ipc_start();  // the handler table; the queue is the board's
    LAN_CFG c = staticBase();
    c.bLanType = 1;
    c.bFallback = 1;
    c.fallbackIp = A("192.168.77.2");
    c.fallbackMask = A("255.255.255.0");
    EXPECT_EQ(setLan(c), 0u);
    const std::string client = "/sbin/udhcpc -i br0 -R br0 -p /tmp/udhcpc.pid -s /etc/udhcpc.script ";
    EXPECT_TRUE(waitFor([&] { return commandSeen(client); }));
    EXPECT_TRUE(fakecmd::matching("ifconfig br0 192.168.10.1").empty());  // no static address
    EXPECT_TRUE(waitFor([] { return commandSeen("ifconfig br0 192.168.77.2 netmask 255.255.255.0"); }))
        << "no fallback address";

    // Launched again while running: a restart command instead of a second client.
    fakecmd::reset();
    fakecmd::state().existing = {"br0", "eth0"};
    // Starting the link thread while the client runs sends RESTART instead of launching a second
    // client.
    EXPECT_EQ(initLanLinkThread(), 0);
    EXPECT_TRUE(waitFor([] {
        std::lock_guard<std::mutex> g(gLock);
        return !gSent.empty();
    }));
    {
        std::lock_guard<std::mutex> g(gLock);
        EXPECT_EQ(gSent, std::vector<uint8_t>{DHCPC_CMD_RESTART});
    }
    EXPECT_FALSE(commandSeen(client));

    // A lease before the time-out: no fallback.
    fakecmd::reset();
    EXPECT_EQ(initLanFallbackThread(), 0);
    deliverStatus(DHCPC_STATE_BOUND, A("192.168.10.77"));
    // The sleep is the fallback wait plus a 300 ms margin, so a fallback would have been applied
    // by the time of the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(lanFallbackWaitMs() + 300));
    EXPECT_TRUE(fakecmd::matching("ifconfig br0 192.168.77.2").empty());
    DHCPC_STATUS st;
    lanGetDhcpcStatus(&st);
    EXPECT_EQ(st.state, DHCPC_STATE_BOUND);
    EXPECT_EQ(st.ip, A("192.168.10.77"));
}

// In fit mode the client is started even for a static record, and neither the record's address nor
// its VLAN is applied. The later reapply only sets the MAC on eth0 and then br0.
TEST_F(Lan, FitModeTakesTheAddressFromTheClientOnly) {
    gFit = 1;
    lanSetEnv(&kEnv);
    LAN_CFG c = current();
    c.smartDhcpsLanType = 0;
    c.ulIp = A("10.3.3.3");
    c.bVlanEnable = 1;
    c.vlan = 3;
    EXPECT_EQ(setLan(c), 0u);
    EXPECT_TRUE(waitFor([] { return commandSeen("/sbin/udhcpc -i br0 -R br0 -p /tmp/udhcpc.pid -s /etc/udhcpc.script "); }));
    EXPECT_TRUE(fakecmd::matching("ifconfig br0 10.3.3.3").empty());
    EXPECT_TRUE(fakecmd::matching("vconfig").empty());
    // The re-apply after the wireless start: MACs only (no route, no resolver).
    fakecmd::reset();
    fakecmd::state().existing = {"br0", "eth0"};
    EXPECT_EQ(lanWlanReapply(), 0);
    EXPECT_EQ(fakecmd::state().commands,
              (std::vector<std::string>{"ifconfig eth0 hw ether 00:11:22:33:44:55", "ifconfig br0 hw ether 00:11:22:33:44:55"}));
}

// Only the address is changed from the defaults, so the mask is the product's default. The factory
// MAC goes onto eth0 while it is down. Outside fit mode, the reapply also restores the product's
// default gateway as the route.
TEST_F(Lan, StartUpBuildsTheBridgeAndReapplyRestoresRouteAndResolver) {
    store.cfg.smartDhcpsLanType = 0;
    store.cfg.ulIp = A("192.168.3.1");
    EXPECT_EQ(ucLan_execute(), 0);
    const std::vector<std::string> head = {
        "brctl addbr br0",
        "brctl addif br0 eth0",
        "brctl setfd br0 0",
        "ifconfig eth0 up",
        "ifconfig br0 up",
        "ifconfig lo up",
        "ifconfig eth0 down",
        "ifconfig eth0 hw ether 00:11:22:33:44:55",
        "ifconfig eth0 up",
        "ssdk_sh portVlan ingress set 4 fallback",
        "ssdk_sh portVlan ingress set 5 fallback",
        "ifconfig br0 192.168.3.1 netmask " + std::string(prod_getDefaultMaskStr()),
    };
    const auto &cmds = fakecmd::state().commands;
    ASSERT_GE(cmds.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + static_cast<long>(head.size())), head);

    fakecmd::reset();
    fakecmd::state().existing = {"br0", "eth0"};
    EXPECT_EQ(lanWlanReapply(), 0);
    EXPECT_TRUE(commandSeen("ifconfig br0 hw ether 00:11:22:33:44:55"));
    EXPECT_TRUE(commandSeen("route add default gw " + std::string(prod_getDefaultGatewayStr())));
    EXPECT_TRUE(fakecmd::matching("vconfig").empty());
}

// ---- operations ----

TEST_F(Lan, WrongInputSizesAreRefused) {
    // Each operation refuses a wrong input size, and also null input, with -1 and no output. Each
    // prints its own message; getIpByDNS also prints the expected size of 68. The record stays
    // untouched and no command runs.
    unsigned char big[4096] = {};
    struct Case {
        const char *what;
        int (*op)(UCM_MSG_INFO *);
        int size;
        const char *message;
    } cases[] = {
        {"SetLan", ucl_opfun_SetLan, 127, "pMsgInfo is error! pMsgInfo->inSize is 127!"},
        {"SetTrunk", ucl_opfun_SetTrunk, 8, "pMsgInfo is error! pMsgInfo->inSize is 8!"},
        {"dhcpRenew", ucl_opfun_dhcpRenew, 0, "pMsgInfo is error! pMsgInfo->inSize is 0!"},
        {"SetDomainNodeCfg", ucl_opfun_SetDomainNodeCfg, 2379, "pMsgInfo is error! pMsgInfo->inSize is 2379!"},
        {"SetLanBasic", ucl_opfun_SetLanBasic, 2, "pMsg is error! pMsg->inSize is 2!"},
        {"dhcpcReset", ucl_opfun_fitApSpec_dhcpcReset, 5, "Msg is error! pMsgInfo->inSize is 5!"},
        {"getIpByDNS", ucl_opfun_getIpByDNS, 64, "Msg is error! pMsg->inSize is 64   sizeof: 68"},
    };
    const LAN_CFG before = current();
    for (const Case &k : cases) {
        Out o = call(k.op, big, k.size);
        EXPECT_EQ(o.rc, -1) << k.what;
        EXPECT_TRUE(o.data.empty()) << k.what;
        EXPECT_TRUE(testutil::contains(o.console, k.message)) << k.what << ": " << o.console;
        o = call(k.op, nullptr, k.size);
        EXPECT_EQ(o.rc, -1) << k.what << " without input";
    }
    const LAN_CFG after = current();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_TRUE(fakecmd::state().commands.empty());
}

// SetTrunk answers 0 and prints the record. SetLanBasic stores ethVlan in the store itself. A
// domain node of LAN_DOMAIN_NODE_LEN bytes, filled with i * 7 modulo 256, reads back byte for
// byte.
TEST_F(Lan, TrunkEthVlanAndDomainNodeRecords) {
    staticBase();
    uint32_t on = 1;
    Out o = call(ucl_opfun_SetTrunk, &on, 4);
    EXPECT_EQ(as<uint32_t>(o), 0u);
    EXPECT_TRUE(testutil::contains(o.console, "*******network lan config********\n")) << o.console;
    EXPECT_TRUE(testutil::contains(o.console, "bTrunkEnable:1\n")) << o.console;
    EXPECT_EQ(current().bTrunkEnable, 1u);

    const uint32_t ethVlan = 42;
    EXPECT_EQ(call(ucl_opfun_SetLanBasic, &ethVlan, 4).rc, 0);
    EXPECT_EQ(as<uint32_t>(call(ucl_opfun_GetLanBasic, nullptr, 0)), 42u);
    EXPECT_EQ(store.ethVlan, 42u);

    std::vector<unsigned char> node(LAN_DOMAIN_NODE_LEN);
    for (size_t i = 0; i < node.size(); ++i) node[i] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(as<uint32_t>(call(ucl_opfun_SetDomainNodeCfg, node.data(), LAN_DOMAIN_NODE_LEN)), 0u);
    EXPECT_EQ(call(ucl_opfun_GetDomainNodeCfg, nullptr, 0).data, node);
}

}  // namespace
