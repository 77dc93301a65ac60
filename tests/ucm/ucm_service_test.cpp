// The request service on its real sockets, driven by bare clients.
// Runs on the simulated board (it opens the fixed port).  The request and
// transaction cases run on the TCP socket and again on the local socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "request_service.h"
#include "../../daemon/core/ucm/ucm_internal.h"

namespace {

std::atomic<uint32_t> g_now{1000000};  // 32 bits: lock-free on the board's CPU too
uint64_t fakeClock() { return g_now.load(); }

int opEcho(UCM_MSG_INFO* m) { return reqsvc::giveBytes(m, m->pInData, static_cast<size_t>(m->inSize)); }
int opFail(UCM_MSG_INFO*) { return -1; }
int opNothing(UCM_MSG_INFO* m) { return m->inSize == 0 ? 0 : -1; }
int opSlow(UCM_MSG_INFO*) {
    usleep(600000);
    return 0;
}
std::atomic<int> g_counted{0};
int opCount(UCM_MSG_INFO*) {
    ++g_counted;
    return 0;
}

const UCL_FUNC_DATA kOps[] = {{0, nullptr},           {0x00010001, opEcho}, {0x00010002, opFail},
                              {0x00010003, opNothing}, {0x00010004, opSlow}, {0x00010005, opCount},
                              {UCL_OP_END, nullptr}};
const UCL_MOD_REGISTRAR kRegs[] = {reqsvc::registerOps<1, kOps>};

// A module that keeps the connection and answers later (positive result).
int keepCallback(UCM_MSG_INFO*, int) { return 1; }

class Service : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(ucl_initMemPool(), 0);
        ASSERT_EQ(ucm_init(), 0);
        ucm_setMsecClock(fakeClock);
        ucl_op_setRegistrars(kRegs, 1);
        ASSERT_EQ(ucl_dispatcher_init(), 0);
        UCM_MOD_REG keep{};
        keep.modId = 9;
        strcpy(keep.modName, "KEEP");
        keep.pfnMsgCallback = keepCallback;
        ASSERT_EQ(ucm_mod_register(&keep), 0);
        ASSERT_TRUE(loop_.start()) << "request loop did not start";
    }
    void TearDown() override { loop_.stop(); }

private:
    reqsvc::RequestLoop loop_;
};

[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new Service);

// The socket the cases of a test use.
enum class Via { Tcp, Local };
Via g_via = Via::Tcp;

int connectLocal() {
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

int connectVia() { return g_via == Via::Tcp ? wire::connectTo() : connectLocal(); }

// Exactly one reply (its length from its header); empty when the server
// closes first, nullopt after timeoutMs of silence.
std::optional<std::vector<uint8_t>> readOne(int fd, int timeoutMs = 3000) {
    std::vector<uint8_t> out;
    size_t want = 24;
    while (out.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
        uint8_t buf[8192];
        const ssize_t n = recv(fd, buf, std::min(sizeof buf, want - out.size()), 0);
        if (n <= 0) return out;
        out.insert(out.end(), buf, buf + n);
        if (out.size() == 24) want = std::max<size_t>(24, wire::get<uint32_t>(out, 4));
    }
    return out;
}

// The answer to a request: on TCP everything until the server closes, on the
// local socket (which stays open) the one reply.
std::optional<std::vector<uint8_t>> answer(int fd, int timeoutMs = 3000) {
    return g_via == Via::Tcp ? wire::readReply(fd, timeoutMs) : readOne(fd, timeoutMs);
}

std::vector<uint8_t> exchange(const std::vector<uint8_t>& req) {
    int fd = connectVia();
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(wire::sendAll(fd, req));
    auto r = answer(fd);
    close(fd);
    return r.value_or(std::vector<uint8_t>{});
}

class BothSockets : public ::testing::TestWithParam<Via> {
protected:
    void SetUp() override { g_via = GetParam(); }
    void TearDown() override { g_via = Via::Tcp; }
};
using RequestService = BothSockets;
using Transactions = BothSockets;
std::string viaName(const ::testing::TestParamInfo<Via>& p) { return p.param == Via::Tcp ? "Tcp" : "Local"; }

int32_t resultOf(const std::vector<uint8_t>& reply) {
    EXPECT_EQ(reply.size(), 24u);
    return wire::get<int32_t>(reply, 12);
}

TEST_P(RequestService, MalformedRequestsGetTheirCodes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> req;
        int32_t code;
    };
    auto withVersion = [](uint8_t v) {
        auto r = wire::opRequest(0x00010003);
        r[0] = v;
        return r;
    };
    auto withCount = [](uint8_t c) {
        auto r = wire::opRequest(0x00010003);
        r[1] = c;
        return r;
    };
    auto withTotal = [](uint32_t t) {
        auto r = wire::opRequest(0x00010003);
        wire::put<uint32_t>(r, 4, t);
        return r;
    };
    auto withSubLen = [](uint16_t l) {
        auto r = wire::opRequest(0x00010003);
        wire::put<uint16_t>(r, 30, l);
        return r;
    };
    std::vector<uint8_t> headerOnly = withTotal(24);
    headerOnly.resize(24);
    std::vector<uint8_t> tooLong = withTotal(4097);
    tooLong.resize(24);
    const Case cases[] = {
        {"total length 4097", tooLong, -2},
        {"version 2", withVersion(2), -6},
        {"version 0", withVersion(0), -6},
        {"two sub-messages", withCount(2), -6},
        {"nothing after the header", headerOnly, -3},
        {"sub-message longer than the data", withSubLen(200), -3},
        {"sub-message shorter than its own header", withSubLen(4), -3},
        {"no such module", wire::request(5, {1, 2, 3, 4}), -5},
        {"op fails", wire::opRequest(0x00010002), -1},
        {"op not found (index 0)", wire::opRequest(0x00010000), -1},
        {"op not found (module 32)", wire::opRequest(0x00200001), -1},
        {"op of an empty slot", wire::opRequest(0x00050001), -1},
        {"op id cut short", wire::request(88, {1, 0}), -1},
        {"success without output", wire::opRequest(0x00010003), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = exchange(c.req);
        ASSERT_EQ(reply.size(), 24u);
        EXPECT_EQ(reply[0], c.req[0]);
        EXPECT_EQ(reply[1], 0);
        EXPECT_EQ(wire::get<uint32_t>(reply, 4), 24u);
        EXPECT_EQ(wire::get<uint32_t>(reply, 8), 7u);
        EXPECT_EQ(resultOf(reply), c.code);
    }
}

TEST_P(RequestService, ShortHeaderOrEarlyCloseGetMinusOne) {
    // Ten bytes and then the client's half closes: the receive gets too few bytes.
    int fd = connectVia();
    ASSERT_TRUE(wire::sendAll(fd, std::vector<uint8_t>(10, 1)));
    shutdown(fd, SHUT_WR);
    auto r = answer(fd);
    close(fd);
    ASSERT_TRUE(r);
    EXPECT_EQ(resultOf(*r), -1);

    // A full header announcing 100 bytes, then the client stops sending.
    auto req = wire::opRequest(0x00010001, std::vector<uint8_t>(68, 0xAB));
    req.resize(40);
    fd = connectVia();
    ASSERT_TRUE(wire::sendAll(fd, req));
    shutdown(fd, SHUT_WR);
    r = answer(fd);
    close(fd);
    ASSERT_TRUE(r);
    EXPECT_EQ(resultOf(*r), -1);
}

TEST_P(RequestService, ZeroSubMessagesClosesWithoutReply) {
    auto req = wire::opRequest(0x00010003);
    req[1] = 0;
    auto r = exchange(req);
    EXPECT_TRUE(r.empty());
}

TEST_P(RequestService, OutputComesBackByteForByte) {
    std::vector<uint8_t> input(3000);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7);
    auto req = wire::opRequest(0x00010001, input);
    wire::put<uint32_t>(req, 8, 0xA5A5A5A5);
    wire::put<uint16_t>(req, 28, 0x1234);
    auto reply = exchange(req);
    ASSERT_EQ(reply.size(), 32 + input.size());
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(reply[1], 1);
    EXPECT_EQ(wire::get<uint32_t>(reply, 4), 32 + input.size());
    EXPECT_EQ(wire::get<uint32_t>(reply, 8), 0xA5A5A5A5u);
    EXPECT_EQ(wire::get<int32_t>(reply, 12), 0);
    EXPECT_EQ(wire::get<int32_t>(reply, 24), 88);
    EXPECT_EQ(wire::get<uint16_t>(reply, 28), 0x1234);
    EXPECT_EQ(wire::get<uint16_t>(reply, 30), 8 + input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), reply.begin() + 32));
}

TEST_P(RequestService, LargestRequestIsServedAndPoolIsNotLeaked) {
    // 4096 bytes in all: header 32, op ID 4, input 4060.
    std::vector<uint8_t> input(4096 - 36, 0x5A);
    for (int round = 0; round < 600; ++round) {  // more rounds than the pool has blocks for one-block runs
        auto reply = exchange(wire::opRequest(0x00010001, input));
        ASSERT_EQ(reply.size(), 32 + input.size()) << "round " << round;
    }
}

TEST_P(RequestService, PositiveCallbackResultKeepsTheConnection) {
    int fd = connectVia();
    ASSERT_TRUE(wire::sendAll(fd, wire::request(9, {1, 2, 3, 4})));
    EXPECT_TRUE(wire::silentFor(fd, 300));
    close(fd);
    // The service frees the slot when it notices the close and goes on serving.
    EXPECT_EQ(resultOf(exchange(wire::opRequest(0x00010003))), 0);
}

TEST(RequestSlots, SeventeenthConnectionWaitsForAFreeSlot) {
    std::vector<int> held;
    for (int i = 0; i < 16; ++i) {
        int fd = wire::connectTo();
        ASSERT_GE(fd, 0);
        held.push_back(fd);
        // Each one is accepted before the next arrives.
        usleep(5000);
    }
    int extra = wire::connectTo();
    ASSERT_GE(extra, 0);  // sits in the backlog
    ASSERT_TRUE(wire::sendAll(extra, wire::opRequest(0x00010003)));
    // Well inside the grace the busy slots have before giving way.
    EXPECT_TRUE(wire::silentFor(extra, 150));
    close(held.back());
    held.pop_back();
    auto r = wire::readReply(extra);
    ASSERT_TRUE(r);
    EXPECT_EQ(resultOf(*r), 0);
    close(extra);
    for (int fd : held) close(fd);
}

// ---- transactions ----

struct Pending {
    int fd;
};

Pending sendTrans(uint32_t type, uint32_t transType, uint32_t id = 0) {
    int fd = connectVia();
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(wire::sendAll(fd, wire::transRequest(type, transType, id)));
    return {fd};
}

// Reads a transaction reply; returns the transaction ID word.
std::optional<uint32_t> transReply(Pending p, int timeoutMs = 3000) {
    auto r = answer(p.fd, timeoutMs);
    close(p.fd);
    if (!r) return std::nullopt;
    EXPECT_EQ(r->size(), 32u + 52u);
    EXPECT_EQ(wire::get<int32_t>(*r, 24), 0);
    EXPECT_EQ(wire::get<uint16_t>(*r, 30), 8 + 52);
    return wire::get<uint32_t>(*r, 32 + 20);
}

bool answered(Pending p, int ms = 200) { return !wire::silentFor(p.fd, ms); }

TEST_P(Transactions, ExclusiveWaitsForTheRunningOne) {
    auto a = transReply(sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE));
    ASSERT_TRUE(a);
    EXPECT_LE(*a, 0x7fffffffu);
    auto b = sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE);
    EXPECT_FALSE(answered(b, 300));
    EXPECT_EQ(ucm_waitCount(), 1);
    auto commitA = sendTrans(UCM_TRANS_COMMIT, 0, *a);
    auto echoed = transReply(commitA);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(*echoed, *a);
    auto idB = transReply(b);
    ASSERT_TRUE(idB);
    EXPECT_EQ(ucm_transCount(), 1);
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_WITHDRAW, 0, *idB)));
    EXPECT_EQ(ucm_transCount(), 0);
}

TEST_P(Transactions, SharedRunTogetherAndExclusiveWaitsForAll) {
    auto s1 = transReply(sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_SHARED));
    auto s2 = transReply(sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_SHARED));
    ASSERT_TRUE(s1 && s2);
    auto x = sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE);
    EXPECT_FALSE(answered(x, 200));
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, *s1)));
    EXPECT_FALSE(answered(x, 200));
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, *s2)));
    auto idX = transReply(x);
    ASSERT_TRUE(idX);
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, *idX)));
    EXPECT_EQ(ucm_transCount(), 0);
    EXPECT_EQ(ucm_waitCount(), 0);
}

TEST_P(Transactions, ForgottenTransactionsExpireAfterSixtySeconds) {
    auto s1 = transReply(sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_SHARED));
    ASSERT_TRUE(s1);
    auto x = sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE);
    EXPECT_FALSE(answered(x, 200));
    // 59,999 ms later nothing has expired yet.
    g_now += 59999;
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, 12345)));
    EXPECT_FALSE(answered(x, 200));
    EXPECT_EQ(ucm_transCount(), 1);
    // One more millisecond: the shared transaction ends and the begin that
    // waited behind it is admitted, although it has waited as long.
    g_now += 1;
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, 12345)));
    auto idX = transReply(x);
    ASSERT_TRUE(idX);
    EXPECT_EQ(ucm_transCount(), 1);
    EXPECT_EQ(ucm_waitCount(), 0);
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, *idX)));
    EXPECT_EQ(ucm_transCount(), 0);
}

// Reads a begin reply; its result word and transaction ID word.
struct BeginReply {
    int32_t result;
    uint32_t id;
};
std::optional<BeginReply> beginReply(Pending p, int timeoutMs = 3000) {
    auto r = answer(p.fd, timeoutMs);
    close(p.fd);
    if (!r || r->size() != 32u + 52u) return std::nullopt;
    return BeginReply{wire::get<int32_t>(*r, 32 + 4), wire::get<uint32_t>(*r, 32 + 20)};
}

TEST_P(Transactions, BeginThatWaitedTooLongIsRefused) {
    auto a = transReply(sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE));
    ASSERT_TRUE(a);
    g_now += 30000;
    auto x = sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE);
    auto y = sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE);
    EXPECT_FALSE(answered(y, 200));
    // a expires: x is admitted, y waits behind x's new transaction.
    g_now += 30001;
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, 12345)));
    auto rx = beginReply(x);
    ASSERT_TRUE(rx);
    EXPECT_EQ(rx->result, 0);
    EXPECT_FALSE(answered(y, 200));
    // y has now waited longer than the expiry time, x has not run as long.
    g_now += 30000;
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, 12345)));
    auto ry = beginReply(y);
    ASSERT_TRUE(ry) << "a begin that expires is answered";
    EXPECT_EQ(ry->result, UCM_TRANS_RES_EXPIRED);
    EXPECT_EQ(ucm_waitCount(), 0);
    EXPECT_EQ(ucm_transCount(), 1);
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, rx->id)));
    EXPECT_EQ(ucm_transCount(), 0);
}

TEST_P(Transactions, CommitAdmitsEverySharedBeginAtTheHead) {
    auto a = transReply(sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE));
    ASSERT_TRUE(a);
    std::vector<Pending> shared;
    for (int i = 0; i < 3; ++i) shared.push_back(sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_SHARED));
    auto x = sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE);
    auto late = sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_SHARED);  // behind x: must not overtake it
    EXPECT_FALSE(answered(late, 200));
    EXPECT_EQ(ucm_waitCount(), 5);
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, *a)));
    // One commit starts all three shared begins, no further message needed.
    std::vector<uint32_t> ids;
    for (auto p : shared) {
        auto id = transReply(p, 1000);
        ASSERT_TRUE(id);
        ids.push_back(*id);
    }
    EXPECT_FALSE(answered(x, 200));
    EXPECT_FALSE(answered(late, 0));
    EXPECT_EQ(ucm_transCount(), 3);
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_FALSE(answered(x, 0)) << "x admitted with " << i << " shared transactions left";
        ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, ids[i])));
    }
    auto idX = transReply(x, 1000);
    ASSERT_TRUE(idX);
    EXPECT_FALSE(answered(late, 200));
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, *idX)));
    auto idLate = transReply(late, 1000);
    ASSERT_TRUE(idLate);
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, *idLate)));
    EXPECT_EQ(ucm_transCount(), 0);
    EXPECT_EQ(ucm_waitCount(), 0);
}

TEST_P(Transactions, BeginsBehindAClientThatGaveUpRunAtOnce) {
    auto s1 = transReply(sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_SHARED));
    ASSERT_TRUE(s1);
    auto x = sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE);
    auto s2 = sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_SHARED);  // behind x
    EXPECT_FALSE(answered(s2, 200));
    close(x.fd);
    // Nothing else arrives: the loop admits s2 when it notices the close.
    auto id2 = transReply(s2, 1000);
    ASSERT_TRUE(id2);
    for (uint32_t id : {*s1, *id2}) ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, id)));
    EXPECT_EQ(ucm_transCount(), 0);
    EXPECT_EQ(ucm_waitCount(), 0);
}

TEST_P(Transactions, CommitOfUnknownIdSucceeds) {
    auto r = transReply(sendTrans(UCM_TRANS_COMMIT, 0, 0x7777));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0x7777u);
}

TEST_P(Transactions, ClosedWaitingClientIsNotAnsweredLater) {
    auto a = transReply(sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE));
    ASSERT_TRUE(a);
    auto gone = sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE);
    EXPECT_FALSE(answered(gone, 200));
    close(gone.fd);
    // Let the loop notice the close.
    for (int i = 0; i < 50 && ucm_waitCount() != 0; ++i) usleep(20000);
    EXPECT_EQ(ucm_waitCount(), 0);
    // Its slot is reused by an ordinary request, which must get its own reply only.
    auto reply = exchange(wire::opRequest(0x00010003));
    EXPECT_EQ(resultOf(reply), 0);
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, *a)));
    // No transaction was started for the vanished client.
    EXPECT_EQ(ucm_transCount(), 0);
}

TEST_P(Transactions, MalformedTransactionMessages) {
    // Data length that does not match: closed without reply.
    std::vector<uint8_t> d(24, 0);
    wire::put<uint32_t>(d, 0, UCM_TRANS_BEGIN);
    wire::put<uint32_t>(d, 8, 9);
    EXPECT_TRUE(exchange(wire::request(0, d)).empty());
    // Fewer than 20 bytes: closed without reply.
    EXPECT_TRUE(exchange(wire::request(0, std::vector<uint8_t>(12, 0))).empty());
    // Not a transaction message type: ignored, connection kept open.
    wire::put<uint32_t>(d, 0, 0x205);
    wire::put<uint32_t>(d, 8, 4);
    int fd = connectVia();
    ASSERT_TRUE(wire::sendAll(fd, wire::request(0, d)));
    EXPECT_TRUE(wire::silentFor(fd, 300));
    close(fd);
    EXPECT_EQ(ucm_transCount(), 0);
}

// ---- slow, idle and many clients (real time, short settings) ----

using Clock = std::chrono::steady_clock;
long msSince(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// The real clock and short request deadline / expiry for one test.
class ShortTimes {
public:
    ShortTimes(uint32_t requestMs, uint32_t expiryMs) {
        ucm_setMsecClock(nullptr);
        ucm_setTimeouts(requestMs, expiryMs);
    }
    ~ShortTimes() {
        ucm_setTimeouts(0, 0);
        ucm_setMsecClock(fakeClock);
    }
};

TEST(SlowClients, DripAndIdleConnectionsDoNotHoldOthers) {
    constexpr uint32_t kDeadline = 400;
    ShortTimes times(kDeadline, 0);
    const auto t0 = Clock::now();
    std::vector<int> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(wire::connectTo());
        ASSERT_GE(idle.back(), 0);
        usleep(5000);  // accepted one by one: a burst would overflow the backlog
    }
    // A header announcing 200 bytes, then one byte every 50 ms.
    int drip = wire::connectTo();
    ASSERT_GE(drip, 0);
    auto req = wire::opRequest(0x00010001, std::vector<uint8_t>(164, 0x11));
    ASSERT_TRUE(wire::sendAll(drip, req.data(), 24));
    std::atomic<bool> dripping{true};
    std::thread dripper([&] {
        for (size_t i = 24; i < req.size() && dripping; ++i) {
            if (!wire::sendAll(drip, &req[i], 1)) break;
            usleep(50000);
        }
    });
    // Requests of a third client are served all along, waiting at most for
    // the deadline of the connections ahead of them.
    long slowest = 0;
    for (int round = 0; msSince(t0) < 1500; ++round) {
        const auto t = Clock::now();
        auto reply = exchange(wire::opRequest(0x00010003));
        ASSERT_EQ(reply.size(), 24u) << "round " << round;
        EXPECT_EQ(resultOf(reply), 0);
        slowest = std::max(slowest, msSince(t));
        usleep(20000);
    }
    EXPECT_LT(slowest, static_cast<long>(kDeadline) + 300);
    // The idle connections and the drip sender were answered -1 when their
    // request was not complete by the deadline.
    for (int fd : idle) {
        auto r = wire::readReply(fd, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(resultOf(*r), -1);
        close(fd);
    }
    auto r = wire::readReply(drip, 0);
    ASSERT_TRUE(r) << "the drip sender is still being read";
    EXPECT_EQ(resultOf(*r), -1);
    dripping = false;
    dripper.join();
    close(drip);
}

TEST(SlowClients, CrowdOfIdleConnectionsGivesWayBeforeItsDeadline) {
    // The full request deadline; what bounds the wait is the shorter grace a
    // busy slot has while others wait in the backlog.
    ShortTimes times(2000, 0);
    std::vector<int> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(wire::connectTo());
        ASSERT_GE(idle.back(), 0);
        usleep(5000);
    }
    const auto t = Clock::now();
    auto reply = exchange(wire::opRequest(0x00010003));
    const long waited = msSince(t);
    ASSERT_EQ(reply.size(), 24u);
    EXPECT_EQ(resultOf(reply), 0);
    EXPECT_LT(waited, 1200) << "the idle connections held their slots to the deadline";
    // The idle ones that gave way were answered -1.
    int refused = 0;
    for (int fd : idle) {
        auto r = wire::readReply(fd, 0);
        if (r) {
            EXPECT_EQ(resultOf(*r), -1);
            ++refused;
        }
        close(fd);
    }
    EXPECT_GE(refused, 1);
}

TEST(SlowClients, RequestThatArrivedDuringASlowOperationIsServed) {
    ShortTimes times(300, 0);
    int early = wire::connectTo();  // accepted, sends its request only later
    ASSERT_GE(early, 0);
    usleep(50000);
    int slow = wire::connectTo();
    ASSERT_TRUE(wire::sendAll(slow, wire::opRequest(0x00010004)));  // runs 600 ms
    usleep(50000);
    ASSERT_TRUE(wire::sendAll(early, wire::opRequest(0x00010003)));
    auto r = wire::readReply(slow);
    ASSERT_TRUE(r);
    EXPECT_EQ(resultOf(*r), 0);
    close(slow);
    // Its deadline passed while the loop ran the slow operation, but the
    // request had arrived in time.
    r = wire::readReply(early);
    ASSERT_TRUE(r);
    EXPECT_EQ(resultOf(*r), 0);
    close(early);
}

TEST(ManyClients, WaitingBeginsDoNotTakeRequestSlots) {
    auto a = transReply(sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE));
    ASSERT_TRUE(a);
    std::vector<Pending> waiting;
    // One after the other, so that the burst does not overflow the backlog.
    auto addWaiting = [&] {
        waiting.push_back(sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE));
        const int n = static_cast<int>(waiting.size());
        for (int i = 0; i < 2000 && ucm_waitCount() != n; ++i) usleep(1000);
        return waiting.back().fd >= 0 && ucm_waitCount() == n;
    };
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(addWaiting());
    EXPECT_EQ(ucm_parkedCount(), 40);
    // Operations of the running transaction still get through.
    auto t = Clock::now();
    EXPECT_EQ(resultOf(exchange(wire::opRequest(0x00010003))), 0);
    EXPECT_LT(msSince(t), 1000);

    // Up to the size of the kept table; the begin after that is refused at once.
    while (static_cast<int>(waiting.size()) < UCM_MAX_PARKED) ASSERT_TRUE(addWaiting());
    auto over = beginReply(sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_SHARED), 2000);
    ASSERT_TRUE(over) << "a begin without room to wait is answered";
    EXPECT_EQ(over->result, UCM_TRANS_RES_NO_ROOM);
    EXPECT_EQ(ucm_waitCount(), UCM_MAX_PARKED);
    EXPECT_EQ(resultOf(exchange(wire::opRequest(0x00010003))), 0);

    // The clients give up: their records go with their connections.
    for (auto p : waiting) close(p.fd);
    for (int i = 0; i < 300 && (ucm_waitCount() != 0 || ucm_parkedCount() != 0); ++i) usleep(10000);
    EXPECT_EQ(ucm_waitCount(), 0);
    EXPECT_EQ(ucm_parkedCount(), 0);
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, *a)));
    EXPECT_EQ(ucm_transCount(), 0);
}

TEST(ManyClients, ExpiryIsAnsweredWithoutFurtherMessages) {
    constexpr int kExpiry = 600;
    ShortTimes times(0, kExpiry);
    // An exclusive transaction whose client goes away without commit.
    auto a = transReply(sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE));
    ASSERT_TRUE(a);
    usleep(200000);
    const auto sent = Clock::now();
    auto s1 = sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_SHARED);
    auto s2 = sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_SHARED);
    auto x3 = sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE);
    usleep(200000);
    auto s4 = sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_SHARED);
    // a expires: both shared begins are admitted together.
    auto r1 = beginReply(s1, 2000);
    auto r2 = beginReply(s2, 2000);
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->result, 0);
    EXPECT_EQ(r2->result, 0);
    // x3 cannot run beside them and is refused when it has waited too long;
    // s4, behind it, then runs with the shared ones.
    auto r3 = beginReply(x3, 2000);
    ASSERT_TRUE(r3);
    EXPECT_EQ(r3->result, UCM_TRANS_RES_EXPIRED);
    EXPECT_LT(msSince(sent), kExpiry + 400);
    auto r4 = beginReply(s4, 2000);
    ASSERT_TRUE(r4);
    EXPECT_EQ(r4->result, 0);
    EXPECT_EQ(ucm_waitCount(), 0);
    EXPECT_EQ(ucm_transCount(), 3);
    for (uint32_t id : {r1->id, r2->id, r4->id}) ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, id)));
    EXPECT_EQ(ucm_transCount(), 0);
}

// ---- the local socket: requests in a row on one connection ----

// A request with the row flags in the reserved word at offset 16.
std::vector<uint8_t> flagged(std::vector<uint8_t> req, uint32_t flags) {
    wire::put<uint32_t>(req, 16, flags);
    return req;
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> reqs) {
    std::vector<uint8_t> all;
    for (const auto& r : reqs) all.insert(all.end(), r.begin(), r.end());
    return all;
}

// The next reply on a kept connection, which must come.
std::vector<uint8_t> next(int fd) {
    auto r = readOne(fd);
    EXPECT_TRUE(r && !r->empty()) << "no reply";
    return r.value_or(std::vector<uint8_t>{});
}

int32_t codeOf(const std::vector<uint8_t>& reply) { return reply.size() >= 24 ? wire::get<int32_t>(reply, 12) : 99; }

TEST(LocalSocket, RequestsInARowAreAnsweredInOrderOnOneConnection) {
    int fd = connectLocal();
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> data = {9, 8, 7, 6, 5};
    ASSERT_TRUE(wire::sendAll(fd, joined({wire::opRequest(0x00010001, data), wire::opRequest(0x00010002),
                                          wire::request(5, {1, 2, 3, 4}), wire::opRequest(0x00010003)})));
    auto echo = next(fd);
    ASSERT_EQ(echo.size(), 32 + data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), echo.begin() + 32));
    EXPECT_EQ(codeOf(next(fd)), -1);
    EXPECT_EQ(codeOf(next(fd)), -5);
    EXPECT_EQ(codeOf(next(fd)), 0);
    // Still open, and what arrives in pieces is served as well.
    auto req = wire::opRequest(0x00010001, data);
    ASSERT_TRUE(wire::sendAll(fd, req.data(), 10));
    usleep(20000);
    ASSERT_TRUE(wire::sendAll(fd, req.data() + 10, req.size() - 10));
    EXPECT_EQ(next(fd).size(), 32 + data.size());
    // A header that cannot be trusted ends the connection after its answer.
    auto bad = wire::opRequest(0x00010003);
    bad[0] = 2;
    ASSERT_TRUE(wire::sendAll(fd, joined({bad, wire::opRequest(0x00010003)})));
    EXPECT_EQ(codeOf(next(fd)), -6);
    auto after = readOne(fd);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty()) << "closed after the bad header";
    close(fd);
}

// One connection sends begin, a chained operation and the commit of its own
// transaction at once.
struct Row {
    int fd;
};
Row sendRow(uint32_t transType, uint32_t opId) {
    Row r{connectLocal()};
    EXPECT_GE(r.fd, 0);
    EXPECT_TRUE(wire::sendAll(
        r.fd, joined({wire::transRequest(UCM_TRANS_BEGIN, transType, 0),
                      flagged(wire::opRequest(opId), UCM_LOCAL_CHAINED | UCM_LOCAL_OWN_TRANS),
                      flagged(wire::transRequest(UCM_TRANS_COMMIT, 0, 0), UCM_LOCAL_OWN_TRANS)})));
    return r;
}

TEST(LocalSocket, BeginOperationAndCommitInOneRow) {
    // Free: all three at once, the operation under the transaction begun.
    const int before = g_counted;
    Row r = sendRow(UCM_TRANS_EXCLUSIVE, 0x00010005);
    auto begin = next(r.fd);
    ASSERT_EQ(begin.size(), 32u + 52u);
    EXPECT_EQ(wire::get<int32_t>(begin, 32 + 4), 0);
    const uint32_t id = wire::get<uint32_t>(begin, 32 + 20);
    auto op = next(r.fd);
    EXPECT_EQ(codeOf(op), 0);
    EXPECT_EQ(wire::get<uint32_t>(op, 8), id) << "the operation names the connection's transaction";
    auto commit = next(r.fd);
    ASSERT_EQ(commit.size(), 32u + 52u);
    EXPECT_EQ(wire::get<uint32_t>(commit, 32), static_cast<uint32_t>(UCM_TRANS_COMMIT));
    EXPECT_EQ(wire::get<uint32_t>(commit, 32 + 20), id);
    EXPECT_EQ(g_counted, before + 1);
    EXPECT_EQ(ucm_transCount(), 0);

    // Behind an exclusive transaction of a TCP client the whole row waits;
    // the operation runs only once the begin is admitted.
    auto held = transReply(sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE));
    ASSERT_TRUE(held);
    Row waiting = sendRow(UCM_TRANS_SHARED, 0x00010005);
    EXPECT_TRUE(wire::silentFor(waiting.fd, 200));
    EXPECT_EQ(g_counted, before + 1);
    EXPECT_EQ(ucm_waitCount(), 1);
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, *held)));
    EXPECT_EQ(wire::get<int32_t>(next(waiting.fd), 32 + 4), 0);
    EXPECT_EQ(codeOf(next(waiting.fd)), 0);
    EXPECT_EQ(next(waiting.fd).size(), 32u + 52u);
    EXPECT_EQ(g_counted, before + 2);
    EXPECT_EQ(ucm_transCount(), 0);
    close(waiting.fd);
    close(r.fd);
}

TEST(LocalSocket, RowAfterARefusedBeginRunsNothing) {
    const int before = g_counted;
    auto held = transReply(sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE));
    ASSERT_TRUE(held);
    g_now += 30000;
    auto x = sendTrans(UCM_TRANS_BEGIN, UCM_TRANS_EXCLUSIVE);
    for (int i = 0; i < 200 && ucm_waitCount() != 1; ++i) usleep(5000);
    Row r = sendRow(UCM_TRANS_EXCLUSIVE, 0x00010005);
    for (int i = 0; i < 200 && ucm_waitCount() != 2; ++i) usleep(5000);
    // The held transaction expires and x is admitted; the row waits behind x
    // until it has waited too long itself.
    g_now += 30001;
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, 12345)));
    auto idX = beginReply(x);
    ASSERT_TRUE(idX);
    EXPECT_TRUE(wire::silentFor(r.fd, 100));
    g_now += 30000;
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, 12345)));
    auto begin = next(r.fd);
    ASSERT_EQ(begin.size(), 32u + 52u);
    EXPECT_EQ(wire::get<int32_t>(begin, 32 + 4), UCM_TRANS_RES_EXPIRED);
    EXPECT_EQ(codeOf(next(r.fd)), UCM_RES_SKIPPED);
    EXPECT_EQ(codeOf(next(r.fd)), UCM_RES_SKIPPED);
    EXPECT_EQ(g_counted, before) << "the operation ran without its transaction";
    EXPECT_EQ(ucm_transCount(), 1);
    ASSERT_TRUE(transReply(sendTrans(UCM_TRANS_COMMIT, 0, idX->id)));
    EXPECT_EQ(ucm_transCount(), 0);

    // A chained request after a failed operation is skipped as well; one
    // without the flag runs.
    ASSERT_TRUE(wire::sendAll(r.fd, joined({wire::opRequest(0x00010002),
                                            flagged(wire::opRequest(0x00010005), UCM_LOCAL_CHAINED),
                                            wire::opRequest(0x00010005)})));
    EXPECT_EQ(codeOf(next(r.fd)), -1);
    EXPECT_EQ(codeOf(next(r.fd)), UCM_RES_SKIPPED);
    EXPECT_EQ(codeOf(next(r.fd)), 0);
    EXPECT_EQ(g_counted, before + 1);
    close(r.fd);
}

TEST(LocalSocket, FlagsMeanNothingOnTcp) {
    const int before = g_counted;
    auto r = exchange(flagged(wire::opRequest(0x00010005), UCM_LOCAL_CHAINED | UCM_LOCAL_OWN_TRANS));
    EXPECT_EQ(resultOf(r), 0);
    EXPECT_EQ(wire::get<uint32_t>(r, 8), 7u);
    EXPECT_EQ(g_counted, before + 1);
}

// ---- the local socket file ----

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/ucmlocal.XXXXXX";
        path_ = mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path_;
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(LocalSocketFile, MadeSafelyAndRemovedWhenStillOurs) {
    struct Case {
        const char* what;
        std::function<void(const std::string& dir, const std::string& path)> before;
        bool serves;
    };
    auto touch = [](const std::string& p) {
        FILE* f = fopen(p.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("keep", f);
        fclose(f);
    };
    const Case cases[] = {
        {"nothing there", [](const std::string&, const std::string&) {}, true},
        {"a stale socket",
         [](const std::string&, const std::string& p) {
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un sa{};
             sa.sun_family = AF_UNIX;
             strcpy(sa.sun_path, p.c_str());
             ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
             close(fd);
         },
         true},
        {"a link to a file",
         [&](const std::string& d, const std::string& p) {
             touch(d + "/target");
             ASSERT_EQ(symlink((d + "/target").c_str(), p.c_str()), 0);
         },
         true},
        {"a regular file", [&](const std::string&, const std::string& p) { touch(p); }, false},
        {"a directory open to all", [](const std::string& d, const std::string&) { chmod(d.c_str(), 0777); }, false},
        {"a sticky directory open to all", [](const std::string& d, const std::string&) { chmod(d.c_str(), 01777); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string path = dir.path() + "/hubcfgd.sock";
        c.before(dir.path(), path);
        ucm_setLocalPath(path.c_str());
        UcmLocalSocket made;
        testing::internal::CaptureStdout();
        const int fd = ucm_localListen(&made);
        const std::string log = testing::internal::GetCapturedStdout();
        ucm_setLocalPath(nullptr);
        struct stat st{};
        if (!c.serves) {
            EXPECT_LT(fd, 0);
            EXPECT_NE(log.find("no local socket"), std::string::npos) << log;
            EXPECT_EQ(lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode), false);
            continue;
        }
        ASSERT_GE(fd, 0) << log;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        struct stat target{};
        if (stat((dir.path() + "/target").c_str(), &target) == 0) {
            EXPECT_TRUE(S_ISREG(target.st_mode)) << "the link's target is left alone";
        }
        ucm_localClose(&made, fd);
        EXPECT_NE(lstat(path.c_str(), &st), 0) << "removed at the end";
    }

    // Removed at the end only while it is still the one made.
    TempDir dir;
    const std::string path = dir.path() + "/hubcfgd.sock";
    ucm_setLocalPath(path.c_str());
    UcmLocalSocket made;
    const int fd = ucm_localListen(&made);
    ucm_setLocalPath(nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
    touch(path);
    ucm_localClose(&made, fd);
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0);

    // None configured, or a path that does not fit.
    ucm_setLocalPath("");
    EXPECT_LT(ucm_localListen(&made), 0);
    ucm_setLocalPath(("/tmp/" + std::string(120, 'x')).c_str());
    testing::internal::CaptureStdout();
    EXPECT_LT(ucm_localListen(&made), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("too long"), std::string::npos);
    ucm_setLocalPath(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Socket, RequestService, ::testing::Values(Via::Tcp, Via::Local), viaName);
INSTANTIATE_TEST_SUITE_P(Socket, Transactions, ::testing::Values(Via::Tcp, Via::Local), viaName);

}  // namespace
