// libopcall against the real request loop and transaction service, with a
// small test registry.  Runs on the simulated board (the loop opens 51237).
// Every test runs twice: by TCP only, and by the daemon's local socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opcall.h"
#include "request_service.h"

namespace {

using Clock = std::chrono::steady_clock;

// Guards g_log, which the loop thread appends to while test threads read and clear it.
std::mutex g_logMutex;
std::vector<uint32_t> g_log;  // ops that ran, in order (they all run in the loop's thread)

void logOp(uint32_t id) {
    std::lock_guard<std::mutex> l(g_logMutex);
    g_log.push_back(id);
}
// Returns the ops logged so far and empties the log; tests call it first to drop entries left by
// earlier tests.
std::vector<uint32_t> takeLog() {
    std::lock_guard<std::mutex> l(g_logMutex);
    auto v = g_log;
    g_log.clear();
    return v;
}

using reqsvc::giveBytes;

// 0x00010001: four bytes, a value that counts the calls.
std::atomic<uint32_t> g_reads{0};
// Refuses any input. The pre-increment makes the first call return 1, and the counter is atomic
// because test threads read it while the loop's thread changes it.
int opRead(UCM_MSG_INFO* m) {
    if (m->inSize != 0) return -1;
    uint32_t v = ++g_reads;
    return giveBytes(m, &v, sizeof v);
}
// 0x00010002: the input back.
int opEcho(UCM_MSG_INFO* m) {
    logOp(0x00010002);
    // Returns exactly inSize bytes, so callers must expect the same length they sent.
    return giveBytes(m, m->pInData, static_cast<size_t>(m->inSize));
}
// 0x00010003: fails.
int opFail(UCM_MSG_INFO*) {
    logOp(0x00010003);
    return -1;
}
// 0x00010004: succeeds without output.
int opNothing(UCM_MSG_INFO*) {
    logOp(0x00010004);
    return 0;
}
// 0x00010005: 100 bytes.
int opHundred(UCM_MSG_INFO* m) {
    // The values 1..100 let the test check both ends of the reply.
    uint8_t b[100];
    for (int i = 0; i < 100; ++i) b[i] = static_cast<uint8_t>(i + 1);
    return giveBytes(m, b, sizeof b);
}

// Entry 0 holds {0, nullptr} and UCL_OP_END closes the table; each test op sits at the position
// equal to the low half of its ID.
const UCL_FUNC_DATA kOps[] = {{0, nullptr},          {0x00010001, opRead},    {0x00010002, opEcho},
                              {0x00010003, opFail},  {0x00010004, opNothing}, {0x00010005, opHundred},
                              {UCL_OP_END, nullptr}};
const UCL_MOD_REGISTRAR kRegs[] = {reqsvc::registerOps<1, kOps>};

class Service : public ::testing::Environment {
public:
    // initService reports success with a null message. The lambda given to start is a probe: it
    // issues op 0x00010001 through the normal call path and returns true only if that call
    // succeeds.
    void SetUp() override {
        ASSERT_STREQ(reqsvc::initService(kRegs), nullptr);
        ASSERT_TRUE(loop_.start([] {
            uint32_t v;
            return wrpOpDo(0x00010001, nullptr, 0, &v, 4, WRP_TRANS_SHARED) == 0;
        })) << "request loop did not start";
    }
    // Stops the loop once, after every suite has run.
    void TearDown() override { loop_.stop(); }

private:
    reqsvc::RequestLoop loop_;
};

// Registered during static initialization so the service is up before any test runs; gtest takes
// ownership of the environment.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new Service);

// The way calls take: "" TCP only, else the local socket at that path.
class ByPath : public ::testing::TestWithParam<const char*> {
protected:
    // An empty path sends calls by TCP only. served_ holds the daemon's local-request count before
    // the test.
    void SetUp() override {
        wrpSetLocalPath(GetParam());
        served_ = ucm_localRequests();
    }
    // The local count must have risen only when calls were meant to use the local socket.
    void TearDown() override {
        // The calls of the test went the way they were meant to.
        if (*GetParam())
            EXPECT_GT(ucm_localRequests(), served_);
        else
            EXPECT_EQ(ucm_localRequests(), served_);
        wrpSetLocalPath(nullptr);
    }

private:
    int served_ = 0;
};
using OpCalls = ByPath;
using Transactions = ByPath;
using Concurrency = ByPath;

// Names the two instantiations "Local" and "Tcp".
std::string pathName(const ::testing::TestParamInfo<const char*>& p) { return *p.param ? "Local" : "Tcp"; }

// Waits until the loop has settled the transaction tables (it runs in its own thread).
void settle(int trans, int waiting) {
    // Polls for at most 200 × 5 ms = 1 s before checking the held and waiting counts.
    for (int i = 0; i < 200 && (ucm_transCount() != trans || ucm_waitCount() != waiting); ++i) usleep(5000);
    EXPECT_EQ(ucm_transCount(), trans);
    EXPECT_EQ(ucm_waitCount(), waiting);
}

// The echo sends 3000 bytes of a pattern (i × 13 wrapping at 256) and checks every byte.
// wrpOpDoVar returns a malloc'd buffer with its size.
TEST_P(OpCalls, FixedAndVariableOutput) {
    uint32_t before = g_reads;
    uint32_t v = 0;
    ASSERT_EQ(wrpOpDo(0x00010001, nullptr, 0, &v, 4, WRP_TRANS_SHARED), 0);
    EXPECT_EQ(v, before + 1);

    std::vector<uint8_t> in(3000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 13);
    std::vector<uint8_t> out(in.size());
    ASSERT_EQ(wrpOpDo(0x00010002, in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()),
                      WRP_TRANS_EXCLUSIVE),
              0);
    EXPECT_EQ(out, in);

    void* p = nullptr;
    int size = 0;
    ASSERT_EQ(wrpOpDoVar(0x00010005, nullptr, 0, &p, &size, WRP_TRANS_SHARED), 0);
    ASSERT_EQ(size, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(p)[0], 1);
    EXPECT_EQ(static_cast<uint8_t*>(p)[99], 100);
    free(p);  // a heap buffer of the system library

    // No output: the pointer stays as it was, the size becomes 0.
    int marker = 0;
    p = &marker;
    size = -1;
    ASSERT_EQ(wrpOpDoVar(0x00010004, nullptr, 0, &p, &size, WRP_TRANS_EXCLUSIVE), 0);
    EXPECT_EQ(p, &marker);
    EXPECT_EQ(size, 0);
    // Drops the echo and no-output entries from the log.
    takeLog();
    settle(0, 0);
}

// The op answers 4 bytes where 8 are expected, so the call fails and prints both lengths.
// settle(0, 0) shows that the transaction the call opened was still ended.
TEST_P(OpCalls, WrongOutputSizeFailsAndEndsTheTransaction) {
    uint8_t out[8];
    testing::internal::CaptureStdout();
    EXPECT_EQ(wrpOpDo(0x00010001, nullptr, 0, out, 8, WRP_TRANS_SHARED), -1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Inconsist outMsgLen! 4 != 8"), std::string::npos) << log;
    settle(0, 0);
}

// Owner 5 is refused with WRP_RES_NO_MODULE, while owner 88 runs the op. A 4100-byte body exceeds
// the service limit and leaves reply null.
TEST_P(OpCalls, FailuresAreReported) {
    EXPECT_EQ(wrpOpDo(0x00010003, nullptr, 0, nullptr, 0, WRP_TRANS_EXCLUSIVE), -1);
    EXPECT_EQ(wrpOpDo(0x00070001, nullptr, 0, nullptr, 0, WRP_TRANS_EXCLUSIVE), -1);  // empty slot
    WRP_COMMDATA ctx;
    wrpCommdataInit(&ctx);
    wrpSetCommdataOwner(&ctx, 5);  // no such module
    const uint32_t body = 0x00010004;
    void* reply = nullptr;
    int len = 0;
    EXPECT_EQ(wrpDoSockCmdNew(&body, 4, &ctx, &reply, &len), WRP_RES_NO_MODULE);
    wrpSetCommdataOwner(&ctx, 88);
    EXPECT_EQ(wrpDoSockCmdNew(&body, 4, &ctx, &reply, &len), 0);
    // A request above 4,096 bytes is refused by the service.
    std::vector<uint8_t> big(4100, 1);
    EXPECT_EQ(wrpDoSockCmdNew(big.data(), static_cast<int>(big.size()), &ctx, &reply, &len), WRP_RES_TOO_LONG);
    EXPECT_EQ(reply, nullptr);
    takeLog();
    settle(0, 0);
}

// The group size is passed in bytes (sizeof). The items run in order and stop at the first
// failure: in the second group the echo after the failing op never runs.
TEST_P(OpCalls, GroupRunsInOrderAndStopsAtTheFirstFailure) {
    takeLog();
    uint8_t in[3] = {1, 2, 3}, echo[3] = {};
    WRP_OP_ITEM ok[2] = {{0x00010002, in, 3, echo, 3}, {0x00010004, nullptr, 0, nullptr, 0}};
    ASSERT_EQ(wrpOpGrpDo(ok, sizeof ok, WRP_TRANS_EXCLUSIVE), 0);
    EXPECT_EQ(memcmp(in, echo, 3), 0);
    EXPECT_EQ(takeLog(), (std::vector<uint32_t>{0x00010002, 0x00010004}));

    WRP_OP_ITEM bad[3] = {{0x00010004, nullptr, 0, nullptr, 0},
                          {0x00010003, nullptr, 0, nullptr, 0},
                          {0x00010002, in, 3, echo, 3}};
    EXPECT_EQ(wrpOpGrpDo(bad, sizeof bad, WRP_TRANS_EXCLUSIVE), -1);
    EXPECT_EQ(takeLog(), (std::vector<uint32_t>{0x00010004, 0x00010003}));
    settle(0, 0);
}

// The held exclusive transaction blocks a shared call from another thread. settle(1, 1) sees one
// held transaction and one waiter; commit admits the waiter, which then succeeds.
TEST_P(Transactions, HeldExclusiveBlocksOthersUntilCommit) {
    WRP_COMMDATA ctx;
    wrpCommdataInit(&ctx);
    wrpSetCommdataOwner(&ctx, 88);
    ASSERT_EQ(WRP_TRANS_START(&ctx, WRP_TRANS_EXCLUSIVE), 0);
    uint32_t v = 0;
    ASSERT_EQ(wrpOpDoSock(ctx, 0x00010001, nullptr, 0, &v, 4), 0);  // under the held transaction

    std::atomic<bool> done{false};
    std::atomic<int> rc{-2};
    std::thread other([&] {
        uint32_t w;
        rc = wrpOpDo(0x00010001, nullptr, 0, &w, 4, WRP_TRANS_SHARED);
        done = true;
    });
    usleep(300000);
    EXPECT_FALSE(done);
    settle(1, 1);
    ASSERT_EQ(WRP_TRANS_COMMIT(&ctx), 0);
    other.join();
    EXPECT_EQ(rc, 0);
    settle(0, 0);
}

// Both shared transactions are admitted at once, and a third shared call still runs. settle(2, 0)
// counts only a and b, since wrpOpDo ends its own transaction. Withdraw zeroes a.transId.
TEST_P(Transactions, SharedOnesRunTogether) {
    WRP_COMMDATA a, b;
    wrpCommdataInit(&a);
    wrpCommdataInit(&b);
    wrpSetCommdataOwner(&a, 88);
    wrpSetCommdataOwner(&b, 88);
    ASSERT_EQ(WRP_TRANS_START(&a, WRP_TRANS_SHARED), 0);
    ASSERT_EQ(WRP_TRANS_START(&b, WRP_TRANS_SHARED), 0);  // admitted at once
    uint32_t v;
    EXPECT_EQ(wrpOpDo(0x00010001, nullptr, 0, &v, 4, WRP_TRANS_SHARED), 0);
    settle(2, 0);
    ASSERT_EQ(WRP_TRANS_WITHDRAW(&a), 0);
    EXPECT_EQ(a.transId, 0u);
    ASSERT_EQ(WRP_TRANS_COMMIT(&b), 0);
    settle(0, 0);
}

// The held exclusive transaction keeps the second one waiting until the 300 ms call timeout, which
// prints ERROR_GENERAL_TIMEOUT. settle(1, 0) then shows the waiter dropped and the held
// transaction kept until its commit.
TEST_P(Transactions, WaitForAdmissionTimesOut) {
    WRP_COMMDATA ctx;
    wrpCommdataInit(&ctx);
    ASSERT_EQ(WRP_TRANS_START(&ctx, WRP_TRANS_EXCLUSIVE), 0);
    wrpSetCallTimeoutMsec(300);
    testing::internal::CaptureStdout();
    auto t0 = Clock::now();
    EXPECT_EQ(wrpOpDo(0x00010004, nullptr, 0, nullptr, 0, WRP_TRANS_EXCLUSIVE), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    std::string log = testing::internal::GetCapturedStdout();
    wrpSetCallTimeoutMsec(0);
    EXPECT_GE(ms, 290);
    EXPECT_LT(ms, 2000);
    EXPECT_NE(log.find("ERROR_GENERAL_TIMEOUT"), std::string::npos) << log;
    // The service forgets the begin once the client has gone.
    settle(1, 0);
    ASSERT_EQ(WRP_TRANS_COMMIT(&ctx), 0);
    settle(0, 0);
}

// wrpGetTransID opens one transaction for the process, wrpDoCmdWithoutID runs under it, and commit
// or withdraw closes it. Only the echo is logged.
TEST_P(Transactions, ProcessWideTransaction) {
    takeLog();
    ASSERT_EQ(wrpGetTransID(WRP_TRANS_EXCLUSIVE), 0);
    settle(1, 0);
    void* p = nullptr;
    int size = 0;
    const uint8_t in[5] = {5, 4, 3, 2, 1};
    ASSERT_EQ(wrpDoCmdWithoutID(0x00010002, in, 5, &p, &size), 0);
    ASSERT_EQ(size, 5);
    EXPECT_EQ(memcmp(p, in, 5), 0);
    free(p);
    ASSERT_EQ(wrpCommitTransID(), 0);
    settle(0, 0);
    ASSERT_EQ(wrpGetTransID(WRP_TRANS_SHARED), 0);
    ASSERT_EQ(wrpWithdrawTransID(), 0);
    settle(0, 0);
    EXPECT_EQ(takeLog(), (std::vector<uint32_t>{0x00010002}));
}

// 16 × 40 = 640 shared reads; g_reads rising by exactly 640 shows that every call ran once. The
// 256 KiB allocation afterwards checks that the calls left no pool blocks held.
TEST_P(Concurrency, SixteenThreadsReadAtOnce) {
    constexpr int kThreads = 16, kCalls = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> ts;
    uint32_t before = g_reads;
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                uint32_t v;
                if (wrpOpDo(0x00010001, nullptr, 0, &v, 4, WRP_TRANS_SHARED) != 0) ++failures;
            }
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(g_reads - before, static_cast<uint32_t>(kThreads * kCalls));
    settle(0, 0);
    // Nothing of the pool was kept: the largest run is still to be had.
    void* big = ucl_memMalloc(256 * 1024);
    EXPECT_NE(big, nullptr);
    ucl_memFree(big);
}

TEST_P(Concurrency, StalledClientDoesNotHoldTheLoop) {
    // A client sends half a request and goes quiet: the loop serves the
    // others meanwhile and answers it -1 once its request deadline has passed.
    int fd = -1;
    ASSERT_EQ(wmnetTcpConnect(&fd, "127.0.0.1", WRP_SERVER_PORT), 0);
    // Header bytes as the service reads them: the first two bytes are 1, and the length word at
    // offset 4 is 100.
    uint8_t half[40] = {1, 1, 0, 0, 100};  // announces 100 bytes, sends 40
    ASSERT_EQ(wmnetTcpWrite(fd, half, sizeof half), 0);
    usleep(200000);  // accepted and being read
    // A 20 s call timeout means a blocked loop would show as a long call, not as a timeout
    // failure.
    wrpSetCallTimeoutMsec(20000);
    auto t0 = Clock::now();
    uint32_t v;
    EXPECT_EQ(wrpOpDo(0x00010001, nullptr, 0, &v, 4, WRP_TRANS_SHARED), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    wrpSetCallTimeoutMsec(0);
    EXPECT_LT(ms, 1000);
    uint8_t reply[32] = {};
    int got = 0;
    // The stalled client gets a 24-byte reply whose result word at offset 12 is -1.
    ASSERT_EQ(wmnetTcpRead(fd, reply, sizeof reply, &got), 0);
    ASSERT_EQ(got, 24);
    int32_t code;
    memcpy(&code, reply + 12, 4);
    EXPECT_EQ(code, -1);
    wmnetSocketClose(fd);
    settle(0, 0);
}

// Odd threads make shared reads and even threads exclusive no-output calls, 20 each, for 160 calls
// in all.
TEST_P(Concurrency, WritersAndReadersInterleave) {
    // Exclusive and shared calls from several threads at once all complete.
    std::atomic<int> failures{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t) {
        ts.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                uint32_t v;
                int rc = (t % 2) ? wrpOpDo(0x00010001, nullptr, 0, &v, 4, WRP_TRANS_SHARED)
                                 : wrpOpDo(0x00010004, nullptr, 0, nullptr, 0, WRP_TRANS_EXCLUSIVE);
                if (rc != 0) ++failures;
            }
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(failures, 0);
    takeLog();
    settle(0, 0);
}

// ---- the local socket only ----

int connectLocal() {
    // Returns -1 if the daemon's local socket cannot be reached. SOCK_CLOEXEC keeps the descriptor
    // out of exec'd children.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, UCM_LOCAL_PATH);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Not parameterized: after the ByPath teardown calls wrpSetLocalPath(nullptr), calls go the
// library's default way. Opening UCM_MAX_LOCAL idle connections fills the daemon's table, and the
// wait on ucm_localAccepted makes sure all of them were accepted before the next call. The empty
// captured output shows that the replaced connection printed no error.
TEST(LocalSocket, KeptConnectionClosedByTheDaemonIsReplaced) {
    uint32_t v;
    ASSERT_EQ(wrpOpDo(0x00010001, nullptr, 0, &v, 4, WRP_TRANS_SHARED), 0);  // leaves a kept connection
    // Idle connections of others fill the daemon's table: it closes the one
    // idle longest, the kept one, for each that arrives.
    std::vector<int> idle;
    const int before = ucm_localAccepted();
    for (int i = 0; i < UCM_MAX_LOCAL; ++i) {
        idle.push_back(connectLocal());
        ASSERT_GE(idle.back(), 0);
    }
    for (int i = 0; i < 200 && ucm_localAccepted() != before + UCM_MAX_LOCAL; ++i) usleep(5000);
    ASSERT_EQ(ucm_localAccepted(), before + UCM_MAX_LOCAL);
    testing::internal::CaptureStdout();
    EXPECT_EQ(wrpOpDo(0x00010001, nullptr, 0, &v, 4, WRP_TRANS_SHARED), 0);
    uint8_t in[3] = {7, 8, 9}, out[3] = {};
    WRP_OP_ITEM items[2] = {{0x00010002, in, 3, out, 3}, {0x00010004, nullptr, 0, nullptr, 0}};
    EXPECT_EQ(wrpOpGrpDo(items, sizeof items, WRP_TRANS_EXCLUSIVE), 0);
    EXPECT_EQ(memcmp(in, out, 3), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "") << "a closed kept connection is not an error";
    for (int fd : idle) close(fd);
    takeLog();
    settle(0, 0);
}

// The call before fork leaves a kept connection. The child makes 200 reads while the parent makes
// 200 echoes whose last byte changes each time, so a mixed-up reply shows as a mismatch. The child
// reports through its exit status and uses _exit so that no atexit or gtest teardown runs in it.
TEST(LocalSocket, ChildOfForkMakesItsOwnConnections) {
    uint32_t v;
    ASSERT_EQ(wrpOpDo(0x00010001, nullptr, 0, &v, 4, WRP_TRANS_SHARED), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent calls at the same time: a shared connection would mix their replies.
        int bad = 0;
        for (int i = 0; i < 200; ++i) {
            uint32_t w = 0;
            if (wrpOpDo(0x00010001, nullptr, 0, &w, 4, WRP_TRANS_SHARED) != 0) ++bad;
        }
        _exit(bad == 0 ? 0 : 1);
    }
    int failures = 0;
    for (int i = 0; i < 200; ++i) {
        uint8_t in[4] = {1, 2, 3, static_cast<uint8_t>(i)}, out[4] = {};
        if (wrpOpDo(0x00010002, in, 4, out, 4, WRP_TRANS_SHARED) != 0 || memcmp(in, out, 4) != 0) ++failures;
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failures, 0);
    takeLog();
    settle(0, 0);
}

// Each suite runs twice: over TCP ("") and over UCM_LOCAL_PATH.
INSTANTIATE_TEST_SUITE_P(Path, OpCalls, ::testing::Values("", UCM_LOCAL_PATH), pathName);
INSTANTIATE_TEST_SUITE_P(Path, Transactions, ::testing::Values("", UCM_LOCAL_PATH), pathName);
INSTANTIATE_TEST_SUITE_P(Path, Concurrency, ::testing::Values("", UCM_LOCAL_PATH), pathName);

}  // namespace
