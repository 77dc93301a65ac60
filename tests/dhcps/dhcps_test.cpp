// The DHCP server module on a board of its own (the configuration file, the
// pid file and the lease table are the board's): record checks, the pool for
// a LAN, the server's configuration file, the stored JSON, the static lease
// table and the operations' input checks. The LAN is the test's (fake_lan).
#include <cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "addrconv.h"
#include "dhcps.h"
#include "dhcps_lan.h"
#include "fake_lan.h"
#include "hostile_texts.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "test_util.h"
#include "wlan.h"

namespace {

using testutil::contains;

// The one store every module call in this program reads and writes; Env hands it to the module,
// and tests copy it or memcmp it to prove that a call changed nothing, or changed exactly what was
// expected.
DHCPS_STORE g_store;

// Runs once for the whole test program, before any fixture, and prepares the module: configuration
// read, memory pool ready, fit mode 0, and g_store as the module's buffer.
class Env : public ::testing::Environment {
public:
    void SetUp() override {
        // ASSERT_ returns from SetUp at the first failure, so the later setup steps never run on a
        // module that failed to start.
        ASSERT_EQ(readOxConfig(), 0);
        ASSERT_EQ(ucl_initMemPool(), 0);
        wlanSetFitMode(0);
        ucDhcps_setBuffer(&g_store);
    }
};
// Registering at static initialisation is what makes gtest run Env; gtest owns the object, and the
// variable exists only to hold the call's result.
[[maybe_unused]] auto *const g_env = ::testing::AddGlobalTestEnvironment(new Env);

class Dhcps : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake LAN is set before the defaults are loaded, so anything the load reads from the
        // LAN sees this address and mask.
        fakelan::set("192.168.0.254", "255.255.255.0");
        ASSERT_EQ(ucDhcps_loadDefault(), 0);
        // Removing the file lets a test that checks for its absence see only what that test itself
        // wrote.
        std::remove(DHCPS_CONF_FILE);
    }
};

// Turns an address into dotted text through the module's own converter, so assertions compare
// readable strings rather than integers whose byte order is the module's.
std::string text(uint32_t net) {
    char b[ADDRCONV_IP_STR_LEN];
    IpAddr2Str(net, b);
    return b;
}

// Builds a valid, enabled record: the pool bounds given, a lease of 7200 seconds unless told
// otherwise, and the gateway at the fixture's LAN address. Value-initialisation leaves DNS and
// domain at zero or empty.
DHCPS_CFG enabled(const char *begin, const char *end, uint32_t lease = 7200) {
    DHCPS_CFG c{};
    c.bDhcps = 1;
    c.ipBegin = ip4(begin);
    c.ipEnd = ip4(end);
    c.ulLease = lease;
    c.gateway = ip4("192.168.0.254");
    return c;
}

// Builds a static lease whose MAC is 02:00:00:00:00 followed by the last byte, so entries differ
// only in that byte. The key is left at 0 for swAddDarEntry to assign.
DAR_ENTRY dar(const char *ip, uint8_t last, uint32_t enable = 1) {
    DAR_ENTRY e{};
    e.enable = enable;
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, last};
    std::memcpy(e.mac, mac, 6);
    e.ip = ip4(ip);
    return e;
}

// ---- record checks ----

TEST_F(Dhcps, RecordChecksGiveTheirResults) {
    // Each case gives a label, the LAN mask passed to the check, the record and the expected code;
    // the LAN address is always 192.168.0.254.
    struct Case {
        const char *what;
        const char *lanMask;
        DHCPS_CFG cfg;
        int result;
    };
    // Takes the record by value, applies the change and returns the copy, so every case starts
    // from ok without altering it.
    auto with = [](DHCPS_CFG c, auto change) {
        change(c);
        return c;
    };
    const DHCPS_CFG ok = enabled("192.168.0.100", "192.168.0.199");
    // The cases pin the edges. A lease is accepted from 60 to 172800 inclusive. A pool bound must
    // lie inside the subnet and be neither the network nor the broadcast address. Both bounds 0
    // passes, but only one 0 fails. A gateway or DNS of 0 passes. On a /16, .0.100 to .1.100 is
    // 257 addresses and is refused, while .0.100 to .1.99 is 256 and is accepted.
    const Case cases[] = {
        {"lease 59", "255.255.255.0", with(ok, [](DHCPS_CFG &c) { c.ulLease = 59; }), DHCPS_ERR_LEASE},
        {"lease 60", "255.255.255.0", with(ok, [](DHCPS_CFG &c) { c.ulLease = 60; }), 0},
        {"lease 172800", "255.255.255.0", with(ok, [](DHCPS_CFG &c) { c.ulLease = 172800; }), 0},
        {"lease 172801", "255.255.255.0", with(ok, [](DHCPS_CFG &c) { c.ulLease = 172801; }), DHCPS_ERR_LEASE},
        {"start outside the subnet", "255.255.255.0", enabled("192.168.1.100", "192.168.0.199"), DHCPS_ERR_BEGIN},
        {"start is the network", "255.255.255.0", enabled("192.168.0.0", "192.168.0.199"), DHCPS_ERR_BEGIN},
        {"start 0, end set", "255.255.255.0", with(ok, [](DHCPS_CFG &c) { c.ipBegin = 0; }), DHCPS_ERR_BEGIN},
        {"end is the broadcast", "255.255.255.0", enabled("192.168.0.100", "192.168.0.255"), DHCPS_ERR_END},
        {"end outside the subnet", "255.255.255.0", enabled("192.168.0.100", "10.0.0.5"), DHCPS_ERR_END},
        {"end 0, start set", "255.255.255.0", with(ok, [](DHCPS_CFG &c) { c.ipEnd = 0; }), DHCPS_ERR_END},
        {"both 0", "255.255.255.0", with(ok, [](DHCPS_CFG &c) { c.ipBegin = c.ipEnd = 0; }), 0},
        {"gateway outside", "255.255.255.0", with(ok, [](DHCPS_CFG &c) { c.gateway = ip4("10.1.1.1"); }),
         DHCPS_ERR_GATEWAY},
        {"gateway 0", "255.255.255.0", with(ok, [](DHCPS_CFG &c) { c.gateway = 0; }), 0},
        {"dns1 multicast", "255.255.255.0", with(ok, [](DHCPS_CFG &c) { c.dns1 = ip4("224.0.0.1"); }),
         DHCPS_ERR_DNS1},
        {"dns2 loopback", "255.255.255.0",
         with(ok, [](DHCPS_CFG &c) { c.dns1 = ip4("8.8.8.8"), c.dns2 = ip4("127.0.0.1"); }), DHCPS_ERR_DNS2},
        {"257 addresses on a /16", "255.255.0.0", enabled("192.168.0.100", "192.168.1.100"), DHCPS_ERR_POOL_SIZE},
        {"256 addresses on a /16", "255.255.0.0", enabled("192.168.0.100", "192.168.1.99"), 0},
        {"disabled record is not checked", "255.255.255.0",
         with(ok, [](DHCPS_CFG &c) { c.bDhcps = 0, c.ulLease = 1, c.ipBegin = ip4("1.2.3.4"); }), 0},
    };
    // The record is copied because dhcpsCheckCfg takes a writable pointer and can change it, as
    // the next test shows with swapped bounds.
    for (const Case &c : cases) {
        DHCPS_CFG cfg = c.cfg;
        EXPECT_EQ(dhcpsCheckCfg(&cfg, ip4("192.168.0.254"), ip4(c.lanMask)), c.result) << c.what;
    }
}

// A reversed pool is not an error: the check puts begin and end in order in place and returns 0.
TEST_F(Dhcps, PoolBoundsGivenTheWrongWayRoundAreSwapped) {
    DHCPS_CFG c = enabled("192.168.0.200", "192.168.0.100");
    ASSERT_EQ(dhcpsCheckCfg(&c, ip4("192.168.0.254"), ip4("255.255.255.0")), 0);
    EXPECT_EQ(text(c.ipBegin), "192.168.0.100");
    EXPECT_EQ(text(c.ipEnd), "192.168.0.200");
}

TEST_F(Dhcps, SetStoresTheCheckedRecordAndRefusesWithoutStoring) {
    // Reversed bounds with the server off show that the record is stored without starting
    // anything.
    DHCPS_CFG c = enabled("192.168.0.200", "192.168.0.100");
    c.bDhcps = 0;  // stored without starting a server
    c.ulLease = 3600;
    ASSERT_EQ(swSetDhcpsCfg(&c), 0);
    DHCPS_CFG got;
    ASSERT_EQ(ucGetDhcpsCfg(&got), 0);
    EXPECT_EQ(got.ulLease, 3600u);

    // 59 is one second below the smallest accepted lease, so the whole record is refused and the
    // stored lease of 3600 must survive.
    DHCPS_CFG bad = enabled("192.168.0.100", "192.168.0.199", 59);
    EXPECT_EQ(swSetDhcpsCfg(&bad), DHCPS_ERR_LEASE);
    ASSERT_EQ(ucGetDhcpsCfg(&got), 0);
    EXPECT_EQ(got.ulLease, 3600u) << "a refused record changes nothing";
}

// With bLanType set to 1, the stored record has its server switched off, yet the pool it was given
// is kept.
TEST_F(Dhcps, ServerIsStoredDisabledWhileTheLanIsDynamic) {
    fakelan::cfg.bLanType = 1;
    DHCPS_CFG c = enabled("192.168.0.100", "192.168.0.199");
    ASSERT_EQ(swSetDhcpsCfg(&c), 0);
    DHCPS_CFG got;
    ASSERT_EQ(ucGetDhcpsCfg(&got), 0);
    EXPECT_EQ(got.bDhcps, 0u);
    EXPECT_EQ(text(got.ipBegin), "192.168.0.100");
}

// ---- the pool for a LAN ----

TEST_F(Dhcps, PoolFollowsTheLanAddressAndPrefix) {
    struct Case {
        const char *ip, *mask, *begin, *end;
    };
    const Case cases[] = {
        {"192.168.0.254", "255.255.255.0", "192.168.0.100", "192.168.0.199"},
        {"10.20.30.40", "255.255.0.0", "10.20.30.100", "10.20.30.199"},
        {"10.0.0.1", "255.0.0.0", "10.0.0.100", "10.0.0.199"},
        {"192.168.5.1", "255.255.255.252", "192.168.5.2", "192.168.5.2"},
        {"192.168.5.2", "255.255.255.252", "192.168.5.1", "192.168.5.1"},
        {"192.168.5.1", "255.255.255.240", "192.168.5.2", "192.168.5.14"},
        {"192.168.5.14", "255.255.255.240", "192.168.5.1", "192.168.5.13"},
        {"192.168.5.7", "255.255.255.240", "192.168.5.1", "192.168.5.14"},
        {"192.168.5.129", "255.255.255.128", "192.168.5.130", "192.168.5.254"},
    };
    for (const Case &c : cases) {
        uint32_t b = 0, e = 0;
        ASSERT_EQ(dhcpsDerivePool(ip4(c.ip), ip4(c.mask), &b, &e), 0) << c.ip << "/" << c.mask;
        EXPECT_EQ(text(b), c.begin) << c.ip << "/" << c.mask;
        EXPECT_EQ(text(e), c.end) << c.ip << "/" << c.mask;
    }
    uint32_t b, e;
    // A /31 or /32 leaves no host range for a pool, so derivation fails with -1.
    EXPECT_EQ(dhcpsDerivePool(ip4("192.168.5.1"), ip4("255.255.255.254"), &b, &e), -1) << "/31 has no pool";
    EXPECT_EQ(dhcpsDerivePool(ip4("192.168.5.1"), ip4("255.255.255.255"), &b, &e), -1) << "/32 has no pool";
}

TEST_F(Dhcps, LanChangeMovesPoolAndStaticLeases) {
    DAR_ENTRY a = dar("192.168.0.50", 1), b = dar("192.168.0.1", 2), c = dar("192.168.0.60", 3);
    ASSERT_EQ(swAddDarEntry(&a), 0);
    ASSERT_EQ(swAddDarEntry(&b), 0);
    ASSERT_EQ(swAddDarEntry(&c), 0);

    fakelan::set("10.0.0.1", "255.255.255.0");
    ASSERT_EQ(dhcpsLanChanged(ip4("10.0.0.1"), ip4("255.255.255.0")), 0);
    DHCPS_CFG got;
    ASSERT_EQ(ucGetDhcpsCfg(&got), 0);
    EXPECT_EQ(text(got.ipBegin), "10.0.0.100");
    EXPECT_EQ(text(got.ipEnd), "10.0.0.199");
    EXPECT_EQ(text(got.gateway), "10.0.0.254") << "the router moves into the new subnet too";
    DAR_INFO info;
    DAR_ENTRY e[DHCPS_DAR_MAX];
    ASSERT_EQ(ucGetDarTable(&info, e), 0);
    ASSERT_EQ(info.count, 3u);
    EXPECT_EQ(text(e[0].ip), "10.0.0.50");
    EXPECT_EQ(e[0].enable, 1u);
    EXPECT_EQ(text(e[1].ip), "10.0.0.1");
    EXPECT_EQ(e[1].enable, 0u) << "now the device's own address";
    EXPECT_EQ(text(e[2].ip), "10.0.0.60");
    EXPECT_EQ(e[2].enable, 1u);
}

TEST_F(Dhcps, LanChangeDisablesALeaseThatLandsOnAnEarlierOne) {
    fakelan::set("192.168.0.254", "255.255.0.0");
    DAR_ENTRY a = dar("192.168.1.50", 1), b = dar("192.168.2.50", 2);
    ASSERT_EQ(swAddDarEntry(&a), 0);
    ASSERT_EQ(swAddDarEntry(&b), 0);
    fakelan::set("10.0.0.1", "255.255.255.0");
    ASSERT_EQ(dhcpsLanChanged(ip4("10.0.0.1"), ip4("255.255.255.0")), 0);
    DAR_INFO info;
    DAR_ENTRY e[DHCPS_DAR_MAX];
    ASSERT_EQ(ucGetDarTable(&info, e), 0);
    EXPECT_EQ(text(e[0].ip), "10.0.0.50");
    EXPECT_EQ(e[0].enable, 1u);
    EXPECT_EQ(text(e[1].ip), "10.0.0.50");
    EXPECT_EQ(e[1].enable, 0u);
}

TEST_F(Dhcps, LanChangeWithinTheSamePoolChangesNothing) {
    DAR_ENTRY a = dar("192.168.0.50", 1);
    ASSERT_EQ(swAddDarEntry(&a), 0);
    ASSERT_EQ(dhcpsLanChanged(ip4("192.168.0.254"), ip4("255.255.255.0")), 0);
    DHCPS_STORE before = g_store;
    EXPECT_EQ(text(before.cfg.ipBegin), "192.168.0.100");
    ASSERT_EQ(dhcpsLanChanged(ip4("192.168.0.1"), ip4("255.255.255.0")), 0);
    EXPECT_EQ(std::memcmp(&before, &g_store, sizeof before), 0);
}

// ---- the server's configuration file ----

TEST_F(Dhcps, ConfigurationFileLines) {
    DHCPS_CFG c = enabled("192.168.0.100", "192.168.0.199", 3600);
    std::strcpy(c.cDomain, "office.lan");
    c.dns1 = ip4("192.168.0.2");
    c.dns2 = ip4("192.168.0.3");
    // The fields are count, maxItem and keyIter, the same order the 12-byte getDarInfo output
    // uses.
    DAR_INFO info{3, DHCPS_DAR_MAX, 4};
    // The middle entry is disabled, and the expected file leaves its static_lease line out.
    DAR_ENTRY e[3] = {dar("192.168.0.50", 0xAB), dar("192.168.0.51", 0xCD, 0), dar("192.168.0.52", 0xEF)};
    // The LAN view carries the address, mask, MAC and interface name; the LAN's own MAC and
    // address become the last static_lease line.
    DHCPS_LAN_VIEW lan{ip4("192.168.0.254"), ip4("255.255.255.0"), {0x00, 0x0A, 0xEB, 0x12, 0x34, 0x56}, "br0.20"};
    char buf[2048];
    // A positive return means the whole file fit. max_leases is the pool size: .100 to .199 gives
    // 100 here, and .100 to .109 gives 10 below.
    ASSERT_GT(dhcpsFormatConfig(buf, sizeof buf, &c, &info, e, &lan), 0);
    EXPECT_EQ(std::string(buf),
              "start\t192.168.0.100\nend\t192.168.0.199\nopt\tlease\t3600\n"
              "opt\tdns\t192.168.0.2 192.168.0.3\n"
              "opt\tdomain\toffice.lan\n"
              "opt\trouter\t192.168.0.254\n"
              "opt\tsubnet\t255.255.255.0\n"
              "static_lease\t02:00:00:00:00:AB 192.168.0.50\n"
              "static_lease\t02:00:00:00:00:EF 192.168.0.52\n"
              "static_lease\t00:0A:EB:12:34:56 192.168.0.254\n"
              "interface\tbr0.20\nmax_leases\t100\nauto_time\t3600\n"
              "lease_file\t/tmp/udhcpd.leases\npidfile\t/tmp/udhcpd.pid\n");

    // No DNS server: the LAN address; no domain, no router; a small pool.
    c.dns1 = c.dns2 = 0;
    // Without DNS servers the dns option falls back to the LAN address. An empty domain and a zero
    // gateway drop their lines, and a count of 0 leaves only the LAN's own static lease.
    c.cDomain[0] = '\0';
    c.gateway = 0;
    c.ipEnd = ip4("192.168.0.109");
    info.count = 0;
    std::strcpy(lan.ifname, "br0");
    ASSERT_GT(dhcpsFormatConfig(buf, sizeof buf, &c, &info, e, &lan), 0);
    EXPECT_EQ(std::string(buf),
              "start\t192.168.0.100\nend\t192.168.0.109\nopt\tlease\t3600\n"
              "opt\tdns\t192.168.0.254\n"
              "opt\tsubnet\t255.255.255.0\n"
              "static_lease\t00:0A:EB:12:34:56 192.168.0.254\n"
              "interface\tbr0\nmax_leases\t10\nauto_time\t3600\n"
              "lease_file\t/tmp/udhcpd.leases\npidfile\t/tmp/udhcpd.pid\n");
    // With 40 bytes the file cannot fit, and the call returns -1 rather than writing part of it.
    EXPECT_EQ(dhcpsFormatConfig(buf, 40, &c, &info, e, &lan), -1) << "a file that does not fit is not cut";
}

// Each hostile text becomes the domain. The file may hold only lines that start with its own
// keywords, and at most the 13 lines a full file without leases has: start, end, four or five
// options, the LAN lease and five settings.
TEST_F(Dhcps, DomainTextNeverBecomesALineOfItsOwn) {
    DAR_INFO info{0, DHCPS_DAR_MAX, 1};
    DHCPS_LAN_VIEW lan{ip4("192.168.0.254"), ip4("255.255.255.0"), {2, 0, 0, 0, 0, 1}, "br0"};
    for (const hostile::Text &t : hostile::texts()) {
        DHCPS_CFG c = enabled("192.168.0.100", "192.168.0.199");
        // The text is cut to leave room for the terminator. When it is shorter, the rest of
        // cDomain is already zero from enabled(), so the memcpy needs no terminator of its own.
        const std::string v = t.value.substr(0, DHCPS_DOMAIN_LEN - 1);
        std::memcpy(c.cDomain, v.data(), v.size());
        c.cDomain[DHCPS_DOMAIN_LEN - 1] = '\0';
        char buf[2048];
        // A count of 0 means the entry pointer is never read, so nullptr is allowed here.
        ASSERT_GT(dhcpsFormatConfig(buf, sizeof buf, &c, &info, nullptr, &lan), 0) << t.name;
        // Every line starts with one of the file's own keywords.
        std::string s = buf;
        int lines = 0;
        for (size_t pos = 0; pos < s.size(); ++lines) {
            const size_t end = s.find('\n', pos);
            const std::string line = s.substr(pos, end - pos);
            const bool known = line.rfind("start\t", 0) == 0 || line.rfind("end\t", 0) == 0 ||
                               line.rfind("opt\t", 0) == 0 || line.rfind("static_lease\t", 0) == 0 ||
                               line.rfind("interface\t", 0) == 0 || line.rfind("max_leases\t", 0) == 0 ||
                               line.rfind("auto_time\t", 0) == 0 || line.rfind("lease_file\t", 0) == 0 ||
                               line.rfind("pidfile\t", 0) == 0;
            EXPECT_TRUE(known) << t.name << ": " << line;
            pos = end + 1;
        }
        EXPECT_LE(lines, 13) << t.name;
    }
}

// With the defaults loaded by the fixture, a restart returns 0 and leaves no configuration file
// behind.
TEST_F(Dhcps, DisabledServerWritesNoConfigurationFile) {
    ASSERT_EQ(dhcpServerRestart(), 0);
    EXPECT_NE(access(DHCPS_CONF_FILE, F_OK), 0);
}

// ---- stored JSON ----

TEST_F(Dhcps, JsonCarriesAddressesWithTheirOctetsReversed) {
    DHCPS_CFG c = enabled("192.168.0.100", "192.168.0.199", 3600);
    c.dns1 = ip4("10.0.0.1");
    std::strcpy(c.cDomain, "office.lan");
    ASSERT_EQ(ucSetDhcpsCfg(&c), 0);
    DAR_ENTRY e = dar("192.168.0.50", 0xAB);
    ASSERT_EQ(swAddDarEntry(&e), 0);

    cJSON *j = static_cast<cJSON *>(ucDhcps_dataToJson());
    ASSERT_NE(j, nullptr);
    // cJSON_PrintUnformatted allocates the string, so it is released with cJSON_free once it has
    // been copied.
    char *printed = cJSON_PrintUnformatted(j);
    const std::string s = printed;
    cJSON_free(printed);
    EXPECT_TRUE(contains(s, "\"enable\":true")) << s;
    EXPECT_TRUE(contains(s, "\"ipStart\":\"100.0.168.192\"")) << s;
    EXPECT_TRUE(contains(s, "\"ipEnd\":\"199.0.168.192\"")) << s;
    EXPECT_TRUE(contains(s, "\"defaultGateway\":\"254.0.168.192\"")) << s;
    EXPECT_TRUE(contains(s, "\"dns1\":\"1.0.0.10\"")) << s;
    EXPECT_TRUE(contains(s, "\"dns2\":\"0.0.0.0\"")) << s;
    EXPECT_TRUE(contains(s, "\"defaultDomain\":\"office.lan\"")) << s;
    EXPECT_TRUE(contains(s, "\"lease\":3600")) << s;
    EXPECT_TRUE(contains(s, "\"darTable\":{\"count\":1,\"maxItem\":32,\"keyIter\":2,\"grid\":[{\"key\":1,"
                            "\"enable\":true,\"mac\":\"02-00-00-00-00-AB\",\"ip\":\"50.0.168.192\"}]}"))
        << s;

    // Back into a cleared store: the same bytes.
    const DHCPS_STORE before = g_store;
    // The store is reset to its defaults before the load, so the memcmp can only pass if the JSON
    // alone restores every byte. j is deleted only after the load has used it.
    ASSERT_EQ(ucDhcps_loadDefault(), 0);
    ASSERT_EQ(ucDhcps_JsonToData(j), 0);
    cJSON_Delete(j);
    EXPECT_EQ(std::memcmp(&before, &g_store, sizeof before), 0);
}

// A member of the wrong JSON type is ignored. enable 1 is a number rather than a bool, ipStart is
// a number rather than a string, and lease is a string rather than a number, so the record keeps
// its defaults. The table count comes from the grid length, 2 rather than 5, while keyIter 9 is
// taken as given.
TEST_F(Dhcps, JsonLoadTakesOnlyWhatItsTypesAllow) {
    const DHCPS_STORE defaults = g_store;
    cJSON *j = cJSON_Parse(
        "{\"enable\":1,\"ipStart\":5,\"lease\":\"600\","
        "\"darTable\":{\"count\":5,\"keyIter\":9,\"grid\":[{\"key\":7,\"enable\":1,\"mac\":\"02-00-00-00-00-01\","
        "\"ip\":\"50.0.168.192\"},{\"key\":8,\"enable\":true,\"mac\":\"02-00-00-00-00-02\",\"ip\":\"51.0.168.192\"}]}}");
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(ucDhcps_JsonToData(j), 0);
    cJSON_Delete(j);
    EXPECT_EQ(std::memcmp(&defaults.cfg, &g_store.cfg, sizeof defaults.cfg), 0) << "wrong types keep the values";
    EXPECT_EQ(g_store.dar.count, 2u) << "count is what the grid holds";
    EXPECT_EQ(g_store.dar.keyIter, 9u);
    EXPECT_EQ(g_store.entries[0].enable, 0u) << "a bool only from true/false";
    EXPECT_EQ(g_store.entries[1].enable, 1u);
    EXPECT_EQ(text(g_store.entries[1].ip), "192.168.0.51");

    // A grid longer than the table: the table's 32 entries.
    std::string grid;
    // Builds 40 entries that carry only a key; the load keeps the first 32, so the last stored key
    // is 32.
    for (int i = 0; i < 40; ++i) grid += std::string(i ? "," : "") + "{\"key\":" + std::to_string(i + 1) + "}";
    j = cJSON_Parse(("{\"darTable\":{\"count\":40,\"grid\":[" + grid + "]}}").c_str());
    ASSERT_EQ(ucDhcps_JsonToData(j), 0);
    cJSON_Delete(j);
    EXPECT_EQ(g_store.dar.count, 32u);
    EXPECT_EQ(g_store.entries[31].key, 32u);
}

// ---- static leases ----

TEST_F(Dhcps, StaticLeaseChecks) {
    DAR_ENTRY first = dar("192.168.0.50", 1);
    ASSERT_EQ(swAddDarEntry(&first), 0);
    // After the defaults, the first entry added gets key 1.
    EXPECT_EQ(first.key, 1u);
    struct Case {
        const char *what;
        DAR_ENTRY e;
        int result;
    };
    // Each case is tried twice: as a new entry, and as a change to a different entry whose data
    // then clashes with the first one.
    const Case cases[] = {
        {"outside the subnet", dar("192.168.1.50", 2), DHCPS_ERR_DAR_SUBNET},
        {"the subnet's broadcast", dar("192.168.0.255", 2), DHCPS_ERR_DAR_SUBNET},
        {"the LAN address", dar("192.168.0.254", 2), DHCPS_ERR_DAR_LANIP},
        {"an address in use", dar("192.168.0.50", 2), DHCPS_ERR_DAR_IP_USED},
        {"a MAC in use", dar("192.168.0.51", 1), DHCPS_ERR_DAR_MAC_USED},
    };
    for (const Case &c : cases) {
        DAR_ENTRY e = c.e;
        EXPECT_EQ(swAddDarEntry(&e), c.result) << "add: " << c.what;
        // The entry being modified is a second one, .70 with MAC ending 9. It is deleted again
        // afterwards, so the table is back to one entry for the next case. The key 99 is used only
        // if that add fails, and then the modify is skipped.
        DAR_ENTRY m = c.e;
        m.key = 99;  // another entry
        DAR_ENTRY second = dar("192.168.0.70", 9);
        if (swAddDarEntry(&second) == 0) {
            m.key = second.key;
            EXPECT_EQ(swModifyDarEntry(&m), c.result) << "modify: " << c.what;
            ASSERT_EQ(swDelDarEntry(second.key), 0);
        }
    }
    DAR_INFO info;
    ASSERT_EQ(ucGetDarTable(&info, nullptr), 0);
    EXPECT_EQ(info.count, 1u) << "refused entries are not stored";

    // Modify keeps its own address and MAC without a clash.
    DAR_ENTRY same = first;
    // The entry keeps its own address and MAC and changes only enable, so the clash checks must
    // not count the entry against itself.
    same.enable = 0;
    EXPECT_EQ(swModifyDarEntry(&same), 0);
    DAR_ENTRY unknown = dar("192.168.0.80", 7);
    unknown.key = 1234;
    // No entry has key 1234, so the modify fails with -1.
    EXPECT_EQ(swModifyDarEntry(&unknown), -1);
}

TEST_F(Dhcps, StaticLeaseTableHoldsThirtyTwoAndClosesGaps) {
    // Fills the table with .10 to .41, with keys 1 to 32 in order, before a 33rd add is refused as
    // full.
    for (int i = 0; i < DHCPS_DAR_MAX; ++i) {
        const std::string ip = "192.168.0." + std::to_string(10 + i);
        DAR_ENTRY e = dar(ip.c_str(), static_cast<uint8_t>(i));
        ASSERT_EQ(swAddDarEntry(&e), 0) << i;
        ASSERT_EQ(e.key, static_cast<uint32_t>(i + 1));
    }
    DAR_ENTRY extra = dar("192.168.0.90", 0xF0);
    EXPECT_EQ(swAddDarEntry(&extra), DHCPS_ERR_DAR_FULL);

    // Deleting key 5, at index 4, moves every later entry down one place. A second delete of the
    // same key fails.
    ASSERT_EQ(swDelDarEntry(5), 0);
    EXPECT_EQ(swDelDarEntry(5), -1) << "unknown key";
    DAR_INFO info;
    DAR_ENTRY e[DHCPS_DAR_MAX];
    ASSERT_EQ(ucGetDarTable(&info, e), 0);
    EXPECT_EQ(info.count, 31u);
    EXPECT_EQ(e[3].key, 4u);
    EXPECT_EQ(e[4].key, 6u) << "the gap is closed";
    EXPECT_EQ(e[30].key, 32u);
    // The new entry gets key 33, not the freed 5, because keyIter only ever counts up.
    ASSERT_EQ(swAddDarEntry(&extra), 0);
    EXPECT_EQ(extra.key, 33u) << "keys are never reused";
}

// ---- operations ----

struct OpCall {
    // What the operation returned.
    int rc;
    // A copy of the output bytes, taken before they are freed.
    std::vector<unsigned char> out;
    // Text the operation printed while it ran.
    std::string console;
};

// Builds a message around the input, runs the operation while capturing its console, then copies
// any output and frees it with the message's own pfnFree. The const_cast is needed only because
// the message field is writable.
OpCall call(int (*op)(UCM_MSG_INFO *), const void *in, int inSize) {
    UCM_MSG_INFO info{};
    info.pInData = const_cast<void *>(in);
    info.inSize = inSize;
    OpCall r{};
    r.console = testutil::captured([&] { r.rc = op(&info); });
    if (info.pOutData != nullptr) {
        const auto *p = static_cast<const unsigned char *>(info.pOutData);
        r.out.assign(p, p + info.outSize);
        info.pfnFree(info.pOutData);
    }
    return r;
}

// Each operation that takes input rejects a size one below or one above the expected size: it
// returns -1, gives no output, and prints both sizes. A null input of the right size gets the
// message without numbers.
TEST_F(Dhcps, OperationsRefuseInputOfTheWrongSize) {
    unsigned char big[64] = {};
    struct Case {
        const char *name;
        int (*op)(UCM_MSG_INFO *);
        int size;
    };
    // These sizes come from the code: 60 is sizeof(DHCPS_CFG) and 20 is sizeof(DAR_ENTRY), since
    // later calls with those sizeof values succeed. 4 is a key or index.
    const Case cases[] = {
        {"setDhcps", opDhcps_setDhcps, 60},      {"getDarEntryByIdx", opDhcps_getDarEntryByIdx, 4},
        {"getDarEntry", opDhcps_getDarEntry, 4}, {"addDarEntry", opDhcps_addDarEntry, 20},
        {"modifyDarEntry", opDhcps_modifyDarEntry, 20}, {"delDarEntry", opDhcps_delDarEntry, 4},
    };
    for (const Case &c : cases) {
        for (int size : {c.size - 1, c.size + 1}) {
            const OpCall r = call(c.op, big, size);
            EXPECT_EQ(r.rc, -1) << c.name << " " << size;
            EXPECT_TRUE(r.out.empty()) << c.name;
            EXPECT_TRUE(contains(r.console, "Inconsist inMsgLen! " + std::to_string(size) + " != " +
                                                std::to_string(c.size)))
                << c.name << ": " << r.console;
        }
        const OpCall r = call(c.op, nullptr, c.size);
        EXPECT_EQ(r.rc, -1) << c.name;
        EXPECT_TRUE(contains(r.console, "Inconsist inMsgLen!\n")) << c.name << ": " << r.console;
    }
}

TEST_F(Dhcps, OperationsReadAndChangeTheTables) {
    OpCall r = call(opDhcps_getDhcps, nullptr, 0);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.out.size(), sizeof(DHCPS_CFG));
    DHCPS_CFG cfg;
    std::memcpy(&cfg, r.out.data(), sizeof cfg);
    EXPECT_EQ(text(cfg.ipBegin), "192.168.1.100") << "product default";
    EXPECT_EQ(cfg.ulLease, 7200u);
    EXPECT_EQ(text(cfg.gateway), "192.168.0.254");

    cfg = enabled("192.168.0.100", "192.168.0.199", 59);
    r = call(opDhcps_setDhcps, &cfg, sizeof cfg);
    // A refused record still returns 0 as the call's result; the check's code comes back in the
    // 4-byte output instead.
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.out.size(), 4u);
    uint32_t result;
    std::memcpy(&result, r.out.data(), 4);
    EXPECT_EQ(result, static_cast<uint32_t>(DHCPS_ERR_LEASE));

    DAR_ENTRY e = dar("192.168.0.50", 1);
    r = call(opDhcps_addDarEntry, &e, sizeof e);
    ASSERT_EQ(r.rc, 0);
    // Adding returns the result code together with the stored entry, so the caller learns the key
    // it was given.
    ASSERT_EQ(r.out.size(), sizeof(DHCPS_DAR_ADD_OUT));
    DHCPS_DAR_ADD_OUT added;
    std::memcpy(&added, r.out.data(), sizeof added);
    EXPECT_EQ(added.result, 0u);
    EXPECT_EQ(added.entry.key, 1u);
    r = call(opDhcps_addDarEntry, &e, sizeof e);
    std::memcpy(&added, r.out.data(), sizeof added);
    EXPECT_EQ(added.result, static_cast<uint32_t>(DHCPS_ERR_DAR_IP_USED));

    r = call(opDhcps_getDarInfo, nullptr, 0);
    ASSERT_EQ(r.out.size(), 12u);
    DAR_INFO info;
    std::memcpy(&info, r.out.data(), sizeof info);
    EXPECT_EQ(info.count, 1u);
    EXPECT_EQ(info.maxItem, 32u);
    EXPECT_EQ(info.keyIter, 2u);

    uint32_t idx = 0, key = 1;
    // Index 0 is the only valid index in a table of one entry, so index 1 fails. Getting or
    // deleting key 1 works once and fails after the delete.
    r = call(opDhcps_getDarEntryByIdx, &idx, 4);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.out.size(), sizeof(DAR_ENTRY));
    idx = 1;
    EXPECT_EQ(call(opDhcps_getDarEntryByIdx, &idx, 4).rc, -1);
    EXPECT_EQ(call(opDhcps_getDarEntry, &key, 4).rc, 0);
    EXPECT_EQ(call(opDhcps_delDarEntry, &key, 4).rc, 0);
    EXPECT_EQ(call(opDhcps_getDarEntry, &key, 4).rc, -1);
    EXPECT_EQ(call(opDhcps_delDarEntry, &key, 4).rc, -1);

    r = call(opDhcps_getLeaseList, nullptr, 0);
    ASSERT_EQ(r.rc, 0);
    // The lease list has a fixed size of 15184 bytes, and its first 32-bit value is -1 when no
    // server is running.
    ASSERT_EQ(r.out.size(), 15184u);
    int32_t count;
    std::memcpy(&count, r.out.data(), 4);
    EXPECT_EQ(count, -1) << "no server running";
}

}  // namespace
