// The time module on a board of its own (its network is the board's, so the
// SNTP servers listen on loopback addresses): packets, the clock set by hand,
// the configuration and its JSON, the server list and whole attempts.
// The daemon's clock is a test clock here; the board's clock stays as it is.
#include <cJSON.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "op_direct.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "sntp.h"
#include "sntp_responder.h"
#include "sysclock.h"
#include "test_util.h"

namespace {

// ---- a clock of the test's own ----

std::mutex gClockMu;
// The test clock's time. fakeGet returns it and fakeSet replaces it, always under gClockMu.
timespec gClock{};
// When true, fakeSet refuses with EPERM and leaves gClock as it was.
bool gClockFails = false;
// Counts only successful sets. A failed attempt must leave it at 0.
int gClockSets = 0;

int fakeGet(timespec *ts) {
    std::lock_guard<std::mutex> l(gClockMu);
    *ts = gClock;
    return 0;
}
int fakeSet(const timespec *ts) {
    std::lock_guard<std::mutex> l(gClockMu);
    if (gClockFails) {
        errno = EPERM;
        return -1;
    }
    gClock = *ts;
    ++gClockSets;
    return 0;
}
// SetUp installs this backend, so every time the module reads or sets goes to gClock.
const SYSCLOCK_BACKEND kFakeClock = {"test", fakeGet, fakeSet};

// Besides the time, this also clears the set count and the failure flag, so each step of a test
// starts from a clock that works.
void setClock(time_t s, long ns = 0) {
    std::lock_guard<std::mutex> l(gClockMu);
    gClock = {s, ns};
    gClockSets = 0;
    gClockFails = false;
}
timespec clockNow() {
    std::lock_guard<std::mutex> l(gClockMu);
    return gClock;
}

// Time zone 8 becomes 480 minutes in the defaults. The two loopback addresses are the built-in
// servers that end every server list below.
constexpr char kProduct[] =
    "DEFAULT_TIME_ZONE=8\n"
    "DEFAULT_BRIDGE_NAME=br0\n"
    "SNTP_SERVER_LIST=127.0.0.31,127.0.0.32\n";

class TimeTest : public ::testing::Test {
protected:
    // The product text must be read before ucSntp_loadDefault, whose zone comes from it. The
    // storage buffer is handed over before that load too. The clock is set last, so each test
    // begins at 1000000000 whatever the attempt in SetUp did.
    void SetUp() override {
        ucl_initMemPool();
        sysclock_setBackend(&kFakeClock);
        ASSERT_EQ(readOxConfigText(kProduct, sizeof kProduct - 1), 0);
        storage_ = SNTP_CFG{};
        ucSntp_setBuffer(&storage_);
        ucSntp_loadDefault();
        sntpRunAttempt(1);  // forgets the last server (nobody answers on the built-in addresses here)
        setClock(1000000000);
    }
    void TearDown() override { sysclock_setBackend(nullptr); }

    // The zeroed record and the copy of at most size minus one characters keep a terminator in
    // both names.
    static SNTP_CFG cfg(int tz, const char *n1, const char *n2) {
        SNTP_CFG c{};
        c.tZone = tz;
        std::strncpy(c.ntp1, n1, sizeof c.ntp1 - 1);
        std::strncpy(c.ntp2, n2, sizeof c.ntp2 - 1);
        return c;
    }
    // An operation with input; its result code and output bytes.
    static int call(int (*op)(UCM_MSG_INFO *), const void *in, int inSize, std::vector<uint8_t> *out = nullptr) {
        return opdirect::call(op, in, inSize, out);
    }

    SNTP_CFG storage_{};
};

// Writes sec and frac big-endian into bytes 40 to 47, the transmit timestamp. Bytes past len are
// skipped, so a short reply carries only part of the timestamp.
std::vector<uint8_t> replyWithTransmit(uint32_t sec, uint32_t frac, size_t len = 48) {
    std::vector<uint8_t> r(len, 0);
    const uint32_t v[2] = {sec, frac};
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 4; ++i)
            if (static_cast<size_t>(40 + 4 * k + i) < len) r[40 + 4 * k + i] = static_cast<uint8_t>(v[k] >> (24 - 8 * i));
    return r;
}

// ---- packets ----

TEST(SntpPacket, RequestCarriesClientModeAndTransmitTime) {
    uint8_t req[SNTP_PACKET_LEN];
    const timespec now{1700000000, 500000000};  // 0.5 s
    sntpBuildRequest(req, &now);
    // 0x1B is leap 0, version 3 and mode 3, a client.
    const uint8_t head[12] = {0x1B, 0, 4, 0xFA, 0, 1, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(std::memcmp(req, head, sizeof head), 0);
    for (int i = 12; i < 40; ++i) EXPECT_EQ(req[i], 0) << i;
    // 2208988800 is the number of seconds from 1900, the NTP epoch, to 1970.
    const uint32_t sec = 1700000000u + 2208988800u;
    EXPECT_EQ(req[40], sec >> 24);
    EXPECT_EQ(req[43], sec & 0xFF);
    // 500000 us: 500000 * 4294 + (500000 * 1981 >> 11) = 0x7FFFDE9A... close to 2^31
    const uint32_t f = static_cast<uint32_t>(req[44]) << 24 | req[45] << 16 | req[46] << 8 | req[47];
    // Microseconds become a 32-bit fraction by multiplying by 4294 plus 1981/2048, which
    // approximates 2^32/10^6 = 4294.967296.
    EXPECT_EQ(f, 500000u * 4294u + ((500000u * 1981u) >> 11));
    EXPECT_NEAR(static_cast<double>(f) / 4294967296.0, 0.5, 1e-6);
}

TEST(SntpPacket, ReplyLengthsAndTimeZone) {
    const uint32_t noonUtc = 1718971200u + 2208988800u;  // 2024-06-21 12:00:00 UTC
    struct Case {
        size_t len;
        int tz;
        int rc;
        time_t expect;
    } cases[] = {
        {0, 0, -1, 0},    {1, 0, -1, 0},    {47, 0, -1, 0},
        {48, 0, 0, 1718971200},
        {48, 480, 0, 1718971200 + 8 * 3600},   // 20:00 local
        {48, -300, 0, 1718971200 - 5 * 3600},
        {1599, 0, 0, 1718971200},
        {1600, 0, -1, 0},
    };
    // Lengths 0, 1, 47 and 1600 are refused, while 48 and 1599 are accepted. The zone is in
    // minutes: 480 adds 28800 seconds and -300 subtracts 18000.
    for (const Case &c : cases) {
        const auto r = replyWithTransmit(noonUtc, 0, c.len);
        timespec t{};
        EXPECT_EQ(sntpParseReply(r.data(), r.size(), c.tz, &t), c.rc) << c.len;
        if (c.rc == 0) {
            EXPECT_EQ(t.tv_sec, c.expect) << c.len << " tz " << c.tz;
        }
    }
    timespec t{};
    const auto half = replyWithTransmit(noonUtc, 0x80000000u);
    ASSERT_EQ(sntpParseReply(half.data(), half.size(), 0, &t), 0);
    // A fraction of 0x80000000 is half of 2^32, so 500000 microseconds within one.
    EXPECT_NEAR(t.tv_nsec / 1000, 500000, 1);
    const auto most = replyWithTransmit(noonUtc, 0xFFFFFFFFu);
    ASSERT_EQ(sntpParseReply(most.data(), most.size(), 0, &t), 0);
    // The largest fraction still stays below one second.
    EXPECT_LE(t.tv_nsec, 999999000L);
    // Seconds of the era that began in 2036 (top bit clear) lie after it.
    // A 32-bit clock cannot hold them: such a reply is not applied there.
    const auto era1 = replyWithTransmit(100u, 0);
    if (sizeof(time_t) == 8) {
        ASSERT_EQ(sntpParseReply(era1.data(), era1.size(), 0, &t), 0);
        // 100 seconds into the next era is 2^32 + 100 - 2208988800 Unix seconds.
        EXPECT_EQ(static_cast<long long>(t.tv_sec), 4294967296LL + 100 - 2208988800LL);
    } else {
        EXPECT_EQ(sntpParseReply(era1.data(), era1.size(), 0, &t), -1);
    }
}

// ---- the clock set by hand ----

TEST_F(TimeTest, SetTimeChecksTheYearAndSetsTheClockWithoutZone) {
    SNTP_TIME t{};
    t.year = 2030, t.mon = 6, t.mday = 15, t.hour = 13, t.min = 14, t.sec = 15;
    std::vector<uint8_t> out;
    ASSERT_EQ(call(ucl_opfun_setSntpTime, &t, sizeof t, &out), 0);
    ASSERT_EQ(out.size(), 4u);
    int32_t result;
    std::memcpy(&result, out.data(), 4);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(clockNow().tv_sec, 1907759655);  // 2030-06-15 13:14:15 taken as it is

    SNTP_TIME back{};
    ASSERT_EQ(swGetSntpSystemTime(&back), 0);
    EXPECT_EQ(back.year, 2030);
    EXPECT_EQ(back.mon, 6);
    EXPECT_EQ(back.mday, 15);
    EXPECT_EQ(back.hour, 13);
    EXPECT_EQ(back.wday, 6);  // a Saturday

    // Each refused year must leave the clock at the value setClock gave it.
    for (int year : {1969, 2038, 0, -5}) {
        setClock(1000000000);
        t.year = year;
        EXPECT_EQ(swSetSntpTime(&t), SNTP_ERR_YEAR) << year;
        EXPECT_EQ(clockNow().tv_sec, 1000000000) << year;
    }
    // 2037 is accepted, so the call reaches the set that gClockFails makes fail.
    t.year = 2037;
    gClockFails = true;
    const std::string console = testutil::captured([&] { EXPECT_EQ(swSetSntpTime(&t), SNTP_ERR_SET); });
    EXPECT_TRUE(testutil::contains(console, "]set system tiem error\n")) << console;
}

TEST_F(TimeTest, GetTimeFailsOnAClockAtZero) {
    // A clock at 0 makes both the direct read and the operation fail with -1.
    setClock(0);
    SNTP_TIME t{};
    const std::string console = testutil::captured([&] { EXPECT_EQ(swGetSntpSystemTime(&t), -1); });
    EXPECT_TRUE(testutil::contains(console, "[time_error: ")) << console;
    EXPECT_TRUE(testutil::contains(console, "Get system time error\n")) << console;
    EXPECT_EQ(call(ucl_opfun_getSntpTime, nullptr, 0), -1);
}

TEST_F(TimeTest, OperationSizesAreChecked) {
    uint8_t buf[80] = {};
    struct Case {
        int (*op)(UCM_MSG_INFO *);
        int size;
    } cases[] = {{ucl_opfun_setSntpCfg, 71}, {ucl_opfun_setSntpCfg, 73}, {ucl_opfun_setSntpTime, 43},
                 {ucl_opfun_setSntpTime, 0}};
    for (const Case &c : cases) {
        int rc = 0;
        const std::string console = testutil::captured([&] { rc = call(c.op, buf, c.size); });
        EXPECT_EQ(rc, -1) << c.size;
        EXPECT_TRUE(testutil::contains(console, "Msg is error! pMsgInfo->inSize is " + std::to_string(c.size) + "!\n"))
            << console;
    }
    const std::string console = testutil::captured([&] { EXPECT_EQ(call(ucl_opfun_setSntpCfg, nullptr, 72), -1); });
    EXPECT_TRUE(testutil::contains(console, "pMsgData is NULL!\n")) << console;
}

// ---- configuration ----

TEST_F(TimeTest, DefaultsAndJsonRoundTrip) {
    SNTP_CFG c{};
    ASSERT_EQ(ucGetSntpCfg(&c), 0);
    EXPECT_EQ(c.tZone, 480);  // DEFAULT_TIME_ZONE 8 hours
    EXPECT_EQ(ucGetTimeZone(), 480);
    EXPECT_EQ(c.ntp1[0], '\0');

    const SNTP_CFG in = cfg(-330, "pool.example", "10.1.2.3");
    // ucSetSntpCfg gives 1 here.
    ASSERT_EQ(ucSetSntpCfg(&in), 1);
    cJSON *doc = static_cast<cJSON *>(ucSntp_dataToJson());
    ASSERT_NE(doc, nullptr);
    char *text = cJSON_PrintUnformatted(doc);
    EXPECT_STREQ(text, "{\"tZone\":-330,\"ntp1\":\"pool.example\",\"ntp2\":\"10.1.2.3\"}");
    cJSON_free(text);
    // Loading the defaults first proves the values read back come from the JSON and not from what
    // was left behind.
    ucSntp_loadDefault();
    ASSERT_EQ(ucSntp_JsonToData(doc), 0);
    cJSON_Delete(doc);
    ASSERT_EQ(ucGetSntpCfg(&c), 0);
    EXPECT_EQ(c.tZone, -330);
    EXPECT_STREQ(c.ntp1, "pool.example");
    EXPECT_STREQ(c.ntp2, "10.1.2.3");

    // Over-long names are cut to 31 characters; a missing key keeps its default.
    cJSON *odd = cJSON_Parse("{\"ntp1\":\"abcdefghijklmnopqrstuvwxyz0123456789\",\"tZone\":\"x\"}");
    ASSERT_EQ(ucSntp_JsonToData(odd), 0);
    cJSON_Delete(odd);
    ASSERT_EQ(ucGetSntpCfg(&c), 0);
    EXPECT_EQ(std::string(c.ntp1), "abcdefghijklmnopqrstuvwxyz01234");
    EXPECT_EQ(c.tZone, 480);
}

TEST_F(TimeTest, SetConfigTakesThirtyOneCharactersAndClearsTheSynchronisedFlagOnlyOnChange) {
    sntptest::ResponderOptions o;
    o.bind = "127.0.0.41";
    o.startUnix = 1900000000;
    sntptest::Responder server(o);
    ASSERT_TRUE(server.open());
    // The responder answers for at most 3 seconds on its own thread. stop() and join end it before
    // the record is sent again.
    std::thread t([&] { server.serve(3000, [](const std::string &) {}); });
    SNTP_CFG c = cfg(60, "127.0.0.41", "");
    ASSERT_EQ(call(ucl_opfun_setSntpCfg, &c, sizeof c), 0);
    EXPECT_EQ(sntpRunAttempt(1), SNTP_STATUS_OK);
    EXPECT_EQ(sntpGetSynced(), 1);
    server.stop();
    t.join();

    // Sending an identical record keeps the synchronised flag, and only the changed ntp2 clears
    // it.
    ASSERT_EQ(call(ucl_opfun_setSntpCfg, &c, sizeof c), 0);  // the same record
    EXPECT_EQ(sntpGetSynced(), 1);
    std::memset(c.ntp2, 'x', sizeof c.ntp2);  // no terminator
    ASSERT_EQ(call(ucl_opfun_setSntpCfg, &c, sizeof c), 0);
    EXPECT_EQ(sntpGetSynced(), 0);
    SNTP_CFG back{};
    ucGetSntpCfg(&back);
    EXPECT_EQ(std::string(back.ntp2), std::string(31, 'x'));
    EXPECT_EQ(sntpGetStatus(), SNTP_STATUS_OK);  // a change starts no attempt
}

// ---- server list ----

TEST_F(TimeTest, ServerListOrder) {
    char list[SNTP_LIST_MAX + 1];
    struct Case {
        const char *n1, *n2, *expect;
    } cases[] = {
        {"a.example", "10.0.0.2", "a.example 10.0.0.2 127.0.0.31 127.0.0.32"},
        {"", "10.0.0.2", "10.0.0.2 127.0.0.31 127.0.0.32"},  // an empty name does not end the list
        {"", "", "127.0.0.31 127.0.0.32"},
    };
    for (const Case &c : cases) {
        const SNTP_CFG in = cfg(0, c.n1, c.n2);
        ucSetSntpCfg(&in);
        // An empty ntp1 or ntp2 is skipped, and the rest of the list follows in order.
        sntpBuildServerList(list, sizeof list);
        EXPECT_STREQ(list, c.expect);
    }
    // The longest names and the public fallback list still fit.
    ASSERT_EQ(readOxConfigText("X=1", 3), 0);
    const SNTP_CFG longest = cfg(0, std::string(31, 'a').c_str(), std::string(31, 'b').c_str());
    ucSetSntpCfg(&longest);
    // The buffer is SNTP_LIST_MAX plus one for the terminator, and the returned length must stay
    // within the maximum.
    const size_t n = sntpBuildServerList(list, sizeof list);
    EXPECT_LE(n, static_cast<size_t>(SNTP_LIST_MAX));
    EXPECT_TRUE(testutil::contains(list, "132.163.97.2")) << list;
    EXPECT_EQ(std::string(list).substr(0, 32), std::string(31, 'a') + " ");
}

// ---- attempts ----

struct Servers {
    // Each responder serves up to 20 seconds on its own thread. Requests are counted per address
    // under mu.
    std::vector<std::unique_ptr<sntptest::Responder>> list;
    std::vector<std::thread> threads;
    std::mutex mu;
    std::map<std::string, int> asked;  // by server address

    void add(const std::string &addr, bool silent, int64_t start, size_t size = 48) {
        sntptest::ResponderOptions o;
        o.bind = addr;
        o.silent = silent;
        o.startUnix = start;
        o.replySize = size;
        list.push_back(std::make_unique<sntptest::Responder>(o));
        // A failed ASSERT here returns only from add, and the test goes on without that server.
        ASSERT_TRUE(list.back()->open()) << addr;
        sntptest::Responder *r = list.back().get();
        threads.emplace_back([this, r, addr] {
            r->serve(20000, [this, addr](const std::string &) {
                std::lock_guard<std::mutex> l(mu);
                ++asked[addr];
            });
        });
    }
    int count(const std::string &addr) {
        std::lock_guard<std::mutex> l(mu);
        return asked[addr];
    }
    // Every responder is stopped and its thread joined before list destroys the responders the
    // threads use.
    ~Servers() {
        for (auto &r : list) r->stop();
        for (auto &t : threads) t.join();
    }
};

TEST_F(TimeTest, AttemptAppliesTheFirstAnswerWithTheTimeZoneAndRemembersItsServer) {
    Servers s;
    s.add("127.0.0.11", true, 0);                      // ntp1: silent
    s.add("127.0.0.12", false, 1718971200);           // ntp2: 2024-06-21 12:00:00 UTC
    s.add("127.0.0.31", false, 1500000000);           // built-in: never reached
    const SNTP_CFG c = cfg(480, "127.0.0.11", "127.0.0.12");
    ucSetSntpCfg(&c);

    // ntp1 stays silent, so ntp2's time is taken with 480 minutes added: 12:00 UTC becomes 20:00.
    // Its address becomes lastServer.
    EXPECT_EQ(sntpRunAttempt(1), SNTP_STATUS_OK);
    EXPECT_EQ(sntpGetStatus(), SNTP_STATUS_OK);
    EXPECT_EQ(sntpGetSynced(), 1);
    EXPECT_NEAR(static_cast<double>(clockNow().tv_sec), 1718971200.0 + 8 * 3600, 2.0);  // 20:00
    SNTP_TIME t{};
    ASSERT_EQ(swGetSntpSystemTime(&t), 0);
    EXPECT_EQ(t.hour, 20);
    SNTP_CFG back{};
    ucGetSntpCfg(&back);
    EXPECT_EQ(back.lastServer, inet_addr("127.0.0.12"));
    EXPECT_EQ(s.count("127.0.0.11"), 1);
    EXPECT_EQ(s.count("127.0.0.12"), 1);

    char list[SNTP_LIST_MAX + 1];
    sntpBuildServerList(list, sizeof list);
    // The last server leads the list, ahead of ntp1, ntp2 and the built-in pair.
    EXPECT_STREQ(list, "127.0.0.12 127.0.0.11 127.0.0.12 127.0.0.31 127.0.0.32");
    // The next attempt asks the last server first: the silent one hears nothing more.
    EXPECT_EQ(sntpRunAttempt(0), SNTP_STATUS_OK);
    EXPECT_EQ(s.count("127.0.0.11"), 1);
    EXPECT_EQ(s.count("127.0.0.12"), 2);
    EXPECT_EQ(s.count("127.0.0.31"), 0);
}

TEST_F(TimeTest, FailedAttemptLeavesTheClockAndRefusedRepliesAreNotApplied) {
    Servers s;
    s.add("127.0.0.11", false, 1718971200, 1600);  // too long
    s.add("127.0.0.12", false, 1718971200, 47);    // too short
    s.add("127.0.0.31", true, 0);
    const SNTP_CFG c = cfg(0, "127.0.0.11", "127.0.0.12");
    ucSetSntpCfg(&c);
    setClock(1234567890);
    std::string console = testutil::captured([] { EXPECT_EQ(sntpRunAttempt(1), SNTP_STATUS_FAILED); });
    EXPECT_TRUE(testutil::contains(console, "Ooops.  pack_len=47\n")) << console;
    EXPECT_EQ(sntpGetSynced(), 0);
    EXPECT_EQ(clockNow().tv_sec, 1234567890);
    EXPECT_EQ(gClockSets, 0);
    EXPECT_EQ(s.count("127.0.0.31"), 1);  // every server was tried
    SNTP_CFG back{};
    ucGetSntpCfg(&back);
    EXPECT_EQ(back.lastServer, 0u);
}

TEST_F(TimeTest, StatusOperations) {
    std::vector<uint8_t> out;
    const SNTP_CFG c = cfg(0, "127.0.0.11", "");
    ucSetSntpCfg(&c);
    ASSERT_EQ(call(ucl_opfun_syncSntp, nullptr, 0), 0);  // nobody answers
    ASSERT_EQ(call(ucl_opfun_chkSntpStatus, nullptr, 0, &out), 0);
    ASSERT_EQ(out.size(), 4u);
    // out[0] is the low byte of the 4-byte status on this little-endian layout.
    EXPECT_EQ(out[0], SNTP_STATUS_FAILED);
    ASSERT_EQ(call(ucl_opfun_getSntpSyncStatus, nullptr, 0, &out), 0);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], 0);
    ASSERT_EQ(call(ucl_opfun_getSntpCfg, nullptr, 0, &out), 0);
    EXPECT_EQ(out.size(), sizeof(SNTP_CFG));
}

}  // namespace
