// The request loop of hubcfgd, running as the board's firmware, under slow,
// idle and many clients.  The test is the board's session; the firmware's
// time settings come from its command line in CMakeLists.txt (the expiry
// cases run with a 2-second transaction expiry).
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

#include "opcall.h"
#include "slow_clients.h"
#include "poolmgr.h"
#include "test_util.h"
#include "ucm.h"
#include "wire_client.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

constexpr uint32_t kGetSyslogCfg = 0x00010001;  // a read without input, 36 bytes of output
constexpr int kSyslogCfgSize = 36;

class Firmware : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(ucl_initMemPool(), 0);
        // Up once an operation call goes through.
        ASSERT_TRUE(testutil::waitFor(
            [] {
                uint8_t out[kSyslogCfgSize];
                return wire::accepting() && wrpOpDo(kGetSyslogCfg, nullptr, 0, out, kSyslogCfgSize,
                                                    WRP_TRANS_SHARED) == 0;
            },
            60000, std::chrono::milliseconds(200)))
            << testutil::slurp(testutil::boardStatePath("console.log"));
        wrpSetReplyTimeoutMsec(20000);  // fail fast rather than after two minutes
    }
};
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new Firmware);

// One exchange with the firmware; the reply, empty when none came in time.
std::vector<uint8_t> exchange(const std::vector<uint8_t>& req, int timeoutMs = 10000) {
    int fd = wire::connectTo();
    if (fd < 0) return {};
    std::vector<uint8_t> r;
    if (wire::sendAll(fd, req)) r = wire::readReply(fd, timeoutMs).value_or(std::vector<uint8_t>{});
    close(fd);
    return r;
}

TEST(SlowClients, ProberIsServedBesideDripAndIdleConnections) {
    // Bound on one request of a well-behaved client: the request deadline
    // (2 s) of the connections holding the slots ahead of it, plus margin.
    constexpr long kBound = UCM_REQUEST_TIMEOUT_MSEC + 1500;
    std::vector<long> times;
    {
        wire::SlowClients attack(16, kGetSyslogCfg);
        usleep(300000);  // the slots are taken
        const auto t0 = Clock::now();
        while (msSince(t0) < 7000) {
            const auto t = Clock::now();
            auto reply = exchange(wire::opRequest(kGetSyslogCfg));
            times.push_back(msSince(t));
            ASSERT_EQ(reply.size(), 32u + kSyslogCfgSize) << "request " << times.size() << " not answered";
            EXPECT_EQ(wire::get<int32_t>(reply, 12), 0);
            usleep(100000);
        }
        // A whole transaction call goes through as well.
        uint8_t out[kSyslogCfgSize];
        const auto t = Clock::now();
        EXPECT_EQ(wrpOpDo(kGetSyslogCfg, nullptr, 0, out, kSyslogCfgSize, WRP_TRANS_EXCLUSIVE), 0);
        EXPECT_LT(msSince(t), 3 * kBound);
        // The attack's connections were closed by the deadline counted from
        // their accept, the byte-a-second one included.
        EXPECT_GE(attack.closedByServer(), 17);
        EXPECT_LT(attack.longestHeld(), 2 * kBound);
    }
    ASSERT_GE(times.size(), 3u);
    EXPECT_LT(*std::max_element(times.begin(), times.end()), kBound);
}

TEST(ManyClients, SixtyFourClientsAllMakeProgress) {
    constexpr int kClients = 64, kCalls = 5;
    std::atomic<int> failures{0};
    std::vector<int> done(kClients, 0);
    std::vector<std::thread> ts;
    const auto t0 = Clock::now();
    for (int c = 0; c < kClients; ++c) {
        ts.emplace_back([&, c] {
            for (int i = 0; i < kCalls; ++i) {
                uint8_t out[kSyslogCfgSize];
                // Writers (exclusive) and readers (shared) mixed.
                const int type = (c + i) % 2 == 0 ? WRP_TRANS_EXCLUSIVE : WRP_TRANS_SHARED;
                if (wrpOpDo(kGetSyslogCfg, nullptr, 0, out, kSyslogCfgSize, type) == 0)
                    ++done[static_cast<size_t>(c)];
                else
                    ++failures;
            }
        });
    }
    for (auto& t : ts) t.join();
    const long ms = msSince(t0);
    EXPECT_EQ(failures, 0);
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(done[static_cast<size_t>(c)], kCalls) << "client " << c;
    EXPECT_LT(ms, 20000) << kClients * kCalls << " calls";
}

// ---- with a 2-second transaction expiry ----

std::vector<uint8_t> transRequest(uint32_t type, uint32_t transType, uint32_t id = 0) {
    return wire::transRequest(type, transType, id);
}

struct Begin {
    int fd;
    Clock::time_point sent;
};
Begin sendBegin(uint32_t transType) {
    Begin b{wire::connectTo(), Clock::now()};
    EXPECT_GE(b.fd, 0);
    EXPECT_TRUE(wire::sendAll(b.fd, transRequest(UCM_TRANS_BEGIN, transType)));
    return b;
}

struct BeginReply {
    bool answered = false;
    int32_t result = 0;
    uint32_t id = 0;
    long afterMs = 0;  // since the begin was sent
};
// Makes sure the firmware has taken the begins sent so far before anything
// else is sent: their bytes have reached its end of the connection (under
// load loopback TCP may be delivered after a later local-socket request),
// and a request on a newer connection, accepted after theirs, is answered.
void waitTaken(std::initializer_list<Begin> begins) {
    for (const Begin& b : begins) {
        EXPECT_TRUE(testutil::waitFor(
            [&] {
                int unacked = -1;
                return ioctl(b.fd, SIOCOUTQ, &unacked) == 0 && unacked == 0;
            },
            10000, std::chrono::milliseconds(5)))
            << "a begin did not reach the firmware";
    }
    EXPECT_FALSE(exchange(wire::opRequest(kGetSyslogCfg)).empty()) << "the firmware did not answer";
}

BeginReply readBegin(Begin b, int timeoutMs) {
    BeginReply r;
    auto reply = wire::readReply(b.fd, timeoutMs);
    r.afterMs = msSince(b.sent);
    close(b.fd);
    if (!reply || reply->size() != 32u + 52u) return r;
    r.answered = true;
    r.result = wire::get<int32_t>(*reply, 32 + 4);
    r.id = wire::get<uint32_t>(*reply, 32 + 20);
    return r;
}

TEST(Expiry, AbandonedExclusiveTransactionAndItsWaiters) {
    constexpr long kExpiry = 2000, kMargin = 1000;
    // A client begins an exclusive transaction and exits.
    auto a = readBegin(sendBegin(UCM_TRANS_EXCLUSIVE), 3000);
    ASSERT_TRUE(a.answered);
    ASSERT_EQ(a.result, 0);
    usleep(300000);
    auto s1 = sendBegin(UCM_TRANS_SHARED);
    auto s2 = sendBegin(UCM_TRANS_SHARED);
    waitTaken({s1, s2});
    // An exclusive begin through the client library, which must see a refusal.
    std::atomic<int> xResult{1};
    std::atomic<long> xMs{0};
    std::thread x([&] {
        const auto t = Clock::now();
        WRP_COMMDATA ctx;
        wrpCommdataInit(&ctx);
        xResult = WRP_TRANS_START(&ctx, WRP_TRANS_EXCLUSIVE);
        xMs = msSince(t);
    });
    usleep(300000);
    auto s4 = sendBegin(UCM_TRANS_SHARED);

    // a expires: both shared begins are admitted together.
    auto r1 = readBegin(s1, static_cast<int>(kExpiry + kMargin));
    auto r2 = readBegin(s2, static_cast<int>(kExpiry + kMargin));
    ASSERT_TRUE(r1.answered && r2.answered);
    EXPECT_EQ(r1.result, 0);
    EXPECT_EQ(r2.result, 0);
    // The exclusive one cannot run beside them: refused once it has waited
    // for the expiry time; the shared one behind it then runs.
    x.join();
    EXPECT_EQ(xResult, -1);
    EXPECT_LT(xMs, kExpiry + kMargin);
    auto r4 = readBegin(s4, static_cast<int>(kExpiry + kMargin));
    ASSERT_TRUE(r4.answered);
    EXPECT_EQ(r4.result, 0);
    EXPECT_LT(r4.afterMs, kExpiry + kMargin);
    for (uint32_t id : {r1.id, r2.id, r4.id}) {
        auto reply = exchange(transRequest(UCM_TRANS_COMMIT, 0, id));
        EXPECT_EQ(reply.size(), 32u + 52u);
    }
    // Nothing is left behind: an exclusive call runs at once.
    uint8_t out[kSyslogCfgSize];
    const auto t = Clock::now();
    EXPECT_EQ(wrpOpDo(kGetSyslogCfg, nullptr, 0, out, kSyslogCfgSize, WRP_TRANS_EXCLUSIVE), 0);
    EXPECT_LT(msSince(t), 1000);
}

// A client that dies holding an exclusive transaction, on the local socket:
// the others wait for the expiry time, as for one on TCP.
TEST(Expiry, ClientDyingInAHeldTransaction) {
    constexpr long kExpiry = 2000, kMargin = 1000;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        WRP_COMMDATA ctx;
        wrpCommdataInit(&ctx);
        wrpSetCommdataOwner(&ctx, WRP_OP_OWNER);
        uint8_t out[kSyslogCfgSize];
        const bool held = WRP_TRANS_START(&ctx, WRP_TRANS_EXCLUSIVE) == 0 &&
                          wrpOpDoSock(ctx, kGetSyslogCfg, nullptr, 0, out, kSyslogCfgSize) == 0;
        const char c = held ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        _exit(0);  // no commit
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    const auto t = Clock::now();
    ASSERT_EQ(c, 'y');
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    uint8_t out[kSyslogCfgSize];
    EXPECT_EQ(wrpOpDo(kGetSyslogCfg, nullptr, 0, out, kSyslogCfgSize, WRP_TRANS_EXCLUSIVE), 0);
    const long waited = msSince(t);
    EXPECT_GT(waited, kExpiry - 500) << "the dead client's transaction ended early";
    EXPECT_LT(waited, kExpiry + kMargin);
}

// The firmware's local socket: made at start with its mode, and served.
TEST(LocalSocket, MadeAtStartAndServed) {
    struct stat st{};
    ASSERT_EQ(lstat(UCM_LOCAL_PATH, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, UCM_LOCAL_PATH);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // Two reads on one connection, sent at once.
    std::vector<uint8_t> id(4);
    memcpy(id.data(), &kGetSyslogCfg, 4);
    auto req = wire::request(88, id);
    auto two = req;
    two.insert(two.end(), req.begin(), req.end());
    ASSERT_TRUE(wire::sendAll(fd, two));
    std::vector<uint8_t> got(2 * (32 + kSyslogCfgSize));
    ASSERT_TRUE(wire::recvAll(fd, got.data(), got.size()));
    EXPECT_EQ(wire::get<uint32_t>(got, 4), 32u + kSyslogCfgSize);
    EXPECT_EQ(wire::get<uint32_t>(got, 32 + kSyslogCfgSize + 4), 32u + kSyslogCfgSize);
    close(fd);
}

}  // namespace
