// The portability layer of libopcall: queues, tasks, delays, string
// splitting, growable buffers and the socket wrappers (on loopback,
// ephemeral ports only).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "opcall.h"

// Defined in the C test file; calling it from C++ checks that the header's layout and functions
// agree across both languages.
extern "C" int opcall_c_check(WRP_COMMDATA* ctx, unsigned char msg[24]);

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since t0 on the monotonic clock, truncated; used for the lower and upper
// timing bounds below.
long msSince(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// ctx is filled with 0x5A first, so the checks prove that the init and owner calls set owner,
// flags and transId rather than finding zeros. The owner set through WRP_OP_OWNER reads back as
// 88. The begin message carries 0x101 in its first word and WRP_TRANS_SHARED as 1 at offset 16.
TEST(Header, UsableFromC) {
    WRP_COMMDATA ctx;
    memset(&ctx, 0x5A, sizeof ctx);
    unsigned char msg[24] = {};
    ASSERT_EQ(opcall_c_check(&ctx, msg), 0);
    EXPECT_EQ(ctx.owner, 88);
    EXPECT_EQ(ctx.flags, 1u);
    EXPECT_EQ(ctx.transId, 0u);
    uint32_t type, transType;
    // memcpy reads the words in host order without an unaligned pointer cast.
    memcpy(&type, msg, 4);
    memcpy(&transType, msg + 16, 4);
    EXPECT_EQ(type, 0x101u);
    EXPECT_EQ(transType, 1u);
}

// ---- message queues ----

TEST(MsgQ, CreateRefusesBadSizes) {
    // A zero or negative message count or size is refused with nullptr; deleting a null queue
    // gives -1.
    EXPECT_EQ(msgQCreate(0, 10, 0), nullptr);
    EXPECT_EQ(msgQCreate(4, 0, 0), nullptr);
    EXPECT_EQ(msgQCreate(-1, 10, 0), nullptr);
    EXPECT_EQ(msgQDelete(nullptr), -1);
    EXPECT_EQ(msgQOpen(), 0);
}

// The queue holds three messages of at most eight bytes each, so the fourth send fails and a
// receive frees a slot for it.
TEST(MsgQ, MessagesKeepTheirOrderAndAreCutToTheBuffer) {
    MSG_Q* q = msgQCreate(3, 8, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(msgQSend(q, "123456789", 9, 0), -1);  // longer than the maximum
    EXPECT_EQ(msgQSend(q, "", 0, 0), -1);
    EXPECT_EQ(msgQSend(q, nullptr, 3, 0), -1);
    ASSERT_EQ(msgQSend(q, "abcdefgh", 8, 0), 0);
    ASSERT_EQ(msgQSend(q, "xy", 2, 0), 0);
    ASSERT_EQ(msgQSend(q, "z", 1, 0), 0);
    EXPECT_EQ(msgQSend(q, "w", 1, 0), -1);  // full, no wait
    char buf[16] = {};
    ASSERT_EQ(msgQReceive(q, buf, 3, 0), 3);  // the rest of that message is lost
    EXPECT_EQ(std::string(buf, 3), "abc");
    ASSERT_EQ(msgQSend(q, "w", 1, 0), 0);  // the ring wraps
    ASSERT_EQ(msgQReceive(q, buf, sizeof buf, 0), 2);
    EXPECT_EQ(std::string(buf, 2), "xy");
    ASSERT_EQ(msgQReceive(q, buf, sizeof buf, 0), 1);
    EXPECT_EQ(buf[0], 'z');
    ASSERT_EQ(msgQReceive(q, buf, sizeof buf, 0), 1);
    EXPECT_EQ(buf[0], 'w');
    EXPECT_EQ(msgQReceive(q, buf, 0, 0), -1);
    EXPECT_EQ(msgQDelete(q), 0);
}

// The wait argument counts seconds: 0 returns at once, 2 waits about 2000 ms and 1 waits about
// 1000 ms before giving -1, whether the queue is empty or full.
TEST(MsgQ, TimeoutsOnEmptyAndFullQueues) {
    MSG_Q* q = msgQCreate(1, 4, 0);
    ASSERT_NE(q, nullptr);
    char buf[4];
    auto t0 = Clock::now();
    EXPECT_EQ(msgQReceive(q, buf, 4, 0), -1);
    EXPECT_LT(msSince(t0), 100);
    t0 = Clock::now();
    EXPECT_EQ(msgQReceive(q, buf, 4, 2), -1);
    EXPECT_GE(msSince(t0), 1990);
    EXPECT_LT(msSince(t0), 3000);
    ASSERT_EQ(msgQSend(q, "a", 1, 0), 0);
    t0 = Clock::now();
    EXPECT_EQ(msgQSend(q, "b", 1, 1), -1);
    EXPECT_GE(msSince(t0), 990);
    EXPECT_EQ(msgQDelete(q), 0);
}

// A receiver blocked with WAIT_FOREVER returns the length once a send arrives. Then a sender
// blocked on the full one-slot queue (5-second wait) returns 0 as soon as a receive frees the
// slot.
TEST(MsgQ, WaitersWakeWhenTheOtherSideMoves) {
    MSG_Q* q = msgQCreate(1, 4, 0);
    ASSERT_NE(q, nullptr);
    std::atomic<int> got{-2};
    std::thread rx([&] {
        char buf[4];
        got = msgQReceive(q, buf, 4, WAIT_FOREVER);
    });
    // The 100 ms pause lets the thread block; got still being -2 shows that the receive had not
    // returned.
    usleep(100000);
    EXPECT_EQ(got, -2);
    ASSERT_EQ(msgQSend(q, "ab", 2, 0), 0);
    rx.join();
    EXPECT_EQ(got, 2);

    ASSERT_EQ(msgQSend(q, "c", 1, 0), 0);
    std::atomic<int> sent{-2};
    std::thread tx([&] { sent = msgQSend(q, "d", 1, 5); });
    usleep(100000);
    EXPECT_EQ(sent, -2);
    char buf[4];
    ASSERT_EQ(msgQReceive(q, buf, 4, 0), 1);
    tx.join();
    EXPECT_EQ(sent, 0);
    ASSERT_EQ(msgQReceive(q, buf, 4, 0), 1);
    EXPECT_EQ(buf[0], 'd');
    EXPECT_EQ(msgQDelete(q), 0);
}

// With room for only four messages the producers keep blocking. Each value 0..1999 is sent exactly
// once, so the counts in seen catch both lost and duplicated messages.
TEST(MsgQ, ManyProducersOneConsumer) {
    MSG_Q* q = msgQCreate(4, sizeof(int), 0);
    ASSERT_NE(q, nullptr);
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                int v = t * kEach + i;
                EXPECT_EQ(msgQSend(q, &v, sizeof v, WAIT_FOREVER), 0);
            }
        });
    std::vector<int> seen(kThreads * kEach, 0);
    for (int i = 0; i < kThreads * kEach; ++i) {
        int v = -1;
        ASSERT_EQ(msgQReceive(q, &v, sizeof v, WAIT_FOREVER), static_cast<int>(sizeof v));
        // The range is checked before v indexes seen.
        ASSERT_GE(v, 0);
        ASSERT_LT(v, kThreads * kEach);
        ++seen[static_cast<size_t>(v)];
    }
    for (auto& t : ts) t.join();
    for (int s : seen) EXPECT_EQ(s, 1);
    EXPECT_EQ(msgQDelete(q), 0);
}

// ---- tasks and delays ----

struct TaskProbe {
    // Written by the task thread and polled by the test, hence atomic.
    std::atomic<int> value{0};
    // The stack size the task actually got, as reported by pthread.
    size_t stack = 0;
};

// Tiny stacks are raised to 16 KiB, and to the C library's minimum where that
// is larger (128 KiB on MIPS glibc).
TEST(Tasks, RunsTheEntryWithItsArgument) {
    // A captureless lambda converts to the plain function pointer that task_create takes. It reads
    // the running thread's real stack size through the GNU pthread_getattr_np.
    auto entry = [](void* arg) -> void* {
        auto* p = static_cast<TaskProbe*>(arg);
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &p->stack);
            pthread_attr_destroy(&attr);
        }
        p->value.store(42);
        return nullptr;
    };
    // For asked = -1 the expected minimum is max(floor, 0) = floor; for 64 KiB it is max(floor,
    // 65536).
    const size_t floor = std::max<size_t>(16 * 1024, static_cast<size_t>(sysconf(_SC_THREAD_STACK_MIN)));
    for (int asked : {-1, 1, 8192, 16 * 1024, 64 * 1024}) {
        SCOPED_TRACE(asked);
        TaskProbe p;
        long id = task_create("tTest", 100, 0, asked, entry, &p);
        ASSERT_NE(id, -1);
        // Polls for at most 200 × 5 ms = 1 s.
        for (int i = 0; i < 200 && p.value == 0; ++i) usleep(5000);
        EXPECT_EQ(p.value, 42);
        EXPECT_GE(p.stack, std::max(floor, static_cast<size_t>(std::max(asked, 0))));
    }
    // errno is cleared so the next check shows that task_create itself set it for a null entry.
    errno = 0;
    EXPECT_EQ(task_create("tNone", 0, 0, 0, nullptr, nullptr), -1);
    EXPECT_NE(errno, 0);
}

// task_delay counts ticks of sysClkRateGet per second: rate/2 takes about 500 ms and rate about
// 1000 ms, while 0 and negative counts return 0 at once.
TEST(Tasks, DelayCountsClockTicks) {
    const int rate = sysClkRateGet();
    ASSERT_GT(rate, 0);
    auto t0 = Clock::now();
    task_delay(rate / 2);
    long ms = msSince(t0);
    EXPECT_GE(ms, 490);
    EXPECT_LT(ms, 800);
    t0 = Clock::now();
    task_delay(rate);
    ms = msSince(t0);
    EXPECT_GE(ms, 990);
    EXPECT_LT(ms, 1400);
    t0 = Clock::now();
    EXPECT_EQ(task_delay(0), 0);
    EXPECT_EQ(task_delay(-5), 0);
    EXPECT_LT(msSince(t0), 50);
}

// ---- strings ----

TEST(Strings, MakeSubStr) {
    const struct {
        const char* text;
        char sep;
        int max;
        int count;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b,", ',', 4, 2, {"a", "b"}},
        {",,,", ',', 4, 0, {}},
        {"", ',', 4, 0, {}},
        {"abc", ',', 4, 1, {"abc"}},
        {"  one two   three ", ' ', 3, 3, {"one", "two", "three"}},
        {"a,b,c", ',', 2, -1, {}},
        {"a", ',', 0, -1, {}},
    };
    // wrpMakeSubStr cuts the text in place, so each case works on a writable NUL-terminated copy.
    // Runs of separators, and separators at either end, give no empty pieces. More pieces than max
    // gives -1 ("a,b,c" with 2), and max 0 gives -1 even for a single piece.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string s = c.text;
        std::vector<char> buf(s.begin(), s.end());
        buf.push_back('\0');
        char* out[8] = {};
        int n = wrpMakeSubStr(buf.data(), c.sep, c.max, out);
        EXPECT_EQ(n, c.count);
        // EXPECT_EQ compares each char* piece as text against the std::string.
        for (int i = 0; i < n && i < static_cast<int>(c.pieces.size()); ++i) EXPECT_EQ(out[i], c.pieces[i]);
    }
    char* out[2];
    // A null text gives -1.
    EXPECT_EQ(wrpMakeSubStr(nullptr, ',', 2, out), -1);
}

// ---- growable buffers ----

TEST(InfoBuf, GrowKeepsDataAndCursor) {
    // The buffer's block comes from the pool, so the pool is set up first.
    ASSERT_EQ(ucl_initMemPool(), 0);
    WRP_INFO_BUF b;
    // Size index 2 yields a 1024-byte block here and index 4 a 2048-byte one; pData and pCur both
    // start at the block's address.
    ASSERT_EQ(wrpInitInfoBuf(&b, 2), 0);
    EXPECT_EQ(b.size, 1024);
    EXPECT_EQ(b.used, 0);
    EXPECT_EQ(b.pData, b.blk.address);
    EXPECT_EQ(b.pCur, b.pData);
    // The caller writes through pCur and keeps pCur and used up to date itself.
    memcpy(b.pCur, "hello", 5);
    b.pCur += 5;
    b.used = 5;
    char* old = b.pData;
    // Growing moves the contents to a new block and keeps the cursor offset (5) and used.
    ASSERT_EQ(wrpReAllocInfoBufAndCopy(&b, 4), 0);
    EXPECT_NE(b.pData, old);
    EXPECT_EQ(b.size, 2048);
    EXPECT_EQ(b.pCur - b.pData, 5);
    EXPECT_EQ(b.used, 5);
    EXPECT_EQ(std::string(b.pData, 5), "hello");
    EXPECT_EQ(wrpReAllocInfoBufAndCopy(&b, 1), -1);  // never smaller
    EXPECT_EQ(b.size, 2048);
    // A reset rewinds the cursor, zeroes used and writes a NUL at the start, but keeps the block.
    ASSERT_EQ(wrpResetInfoBuf(&b), 0);
    EXPECT_EQ(b.pCur, b.pData);
    EXPECT_EQ(b.used, 0);
    EXPECT_EQ(b.pData[0], 0);
    // Clearing returns the block and marks the buffer empty (pData null, index -1), so a second
    // clear gives -1. A null buffer gives -3, init of a null buffer -1, and size index 5000 is
    // refused.
    ASSERT_EQ(wrpClearUpInfoBuf(&b), 0);
    EXPECT_EQ(b.pData, nullptr);
    EXPECT_EQ(b.blk.index, -1);
    EXPECT_EQ(wrpClearUpInfoBuf(&b), -1);  // holds no run any more
    EXPECT_EQ(wrpClearUpInfoBuf(nullptr), -3);
    EXPECT_EQ(wrpInitInfoBuf(nullptr, 1), -1);
    EXPECT_EQ(wrpInitInfoBuf(&b, 5000), -1);

    // A block whose index is out of range is told apart from an empty buffer: -2 rather than -1.
    WRP_INFO_BUF bad{};
    bad.blk.address = &bad;
    bad.blk.length = 512;
    bad.blk.index = 5000;
    EXPECT_EQ(wrpClearUpInfoBuf(&bad), -2);
}

// ---- sockets ----

int boundPort(int fd) {
    // Reads the locally bound port so tests can bind port 0 and use what the system picked; a
    // getsockname failure is not checked.
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

TEST(Sockets, ServerConnectAcceptAndTalk) {
    int lfd = -1;
    ASSERT_EQ(wmnetTcpServerOpen(&lfd, 0), 0);
    const int port = boundPort(lfd);
    int cfd = -1;
    ASSERT_EQ(wmnetTcpConnect(&cfd, "127.0.0.1", port), 0);
    int sfd = -1;
    // Accept is retried for up to 100 × 5 ms while the connection is still being queued. It takes
    // the port so that a broken listener can be reopened on it, as the next test shows.
    for (int i = 0; i < 100 && wmnetTcpAccept(&lfd, &sfd, port) != 0; ++i) usleep(5000);
    ASSERT_GE(sfd, 0);

    ASSERT_EQ(wmnetTcpWrite(cfd, "ping", 4), 0);
    char buf[8] = {};
    int got = -1;
    // The 20 ms pause lets the bytes arrive. Peek does not consume them, so the read that follows
    // gets the same 4 bytes.
    usleep(20000);
    ASSERT_EQ(wmnetTcpPeek(sfd, buf, sizeof buf, &got), 0);
    EXPECT_EQ(got, 4);
    ASSERT_EQ(wmnetTcpRead(sfd, buf, sizeof buf, &got), 0);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    int sent = 0;
    ASSERT_EQ(wmnetTcpWrite2(sfd, "pong!", 5, &sent), 0);
    EXPECT_EQ(sent, 5);

    uint32_t ip = 0;
    ASSERT_EQ(wmnetClientAddrGet(sfd, &ip), 0);
    EXPECT_EQ(ip, 0x7f000001u);
    WMNET_ADDR a{};
    ASSERT_EQ(wmnetClientIpAddrGet(sfd, &a), 0);
    EXPECT_EQ(a.family, 2);
    EXPECT_EQ(a.length, 4);
    EXPECT_EQ(a.addr[0], 127);
    ASSERT_EQ(wmnetServerIpAddrGet(cfd, &a), 0);
    EXPECT_EQ(a.addr[0], 127);

    EXPECT_EQ(wmnetSocketClose(cfd), 0);
    EXPECT_EQ(wmnetSocketClose(sfd), 0);
    // A second close of the same descriptor, and any I/O on it, gives WMNET_ERR_IO; a failed read
    // also sets got to 0.
    EXPECT_EQ(wmnetSocketClose(sfd), WMNET_ERR_IO);
    EXPECT_EQ(wmnetTcpWrite(sfd, "x", 1), WMNET_ERR_IO);
    EXPECT_EQ(wmnetTcpRead(sfd, buf, 1, &got), WMNET_ERR_IO);
    EXPECT_EQ(got, 0);

    // Nothing pending: the accept fails but the listening socket stays.
    int keep = lfd;
    EXPECT_EQ(wmnetTcpAccept(&lfd, &sfd, port), WMNET_ERR_ACCEPT);
    EXPECT_EQ(lfd, keep);
    // A refused connection and an unresolvable host.
    wmnetSocketClose(lfd);
    // With the listener closed the connect is refused: WMNET_ERR_IO, and cfd is set back to -1. An
    // empty host name gives WMNET_ERR_SOCKET.
    EXPECT_EQ(wmnetTcpConnect(&cfd, "127.0.0.1", port), WMNET_ERR_IO);
    EXPECT_EQ(cfd, -1);
    EXPECT_EQ(wmnetTcpConnect(&cfd, "", port), WMNET_ERR_SOCKET);
}

// The probe picks a free port and releases it. A UDP socket then stands in as the listener: accept
// fails but replaces lfd with a new listening socket on that port, which a connect to "localhost"
// reaches.
TEST(Sockets, BrokenListeningSocketIsReopened) {
    // Find a free port, then hand accept a socket that cannot accept.
    int probe = -1;
    ASSERT_EQ(wmnetTcpServerOpen(&probe, 0), 0);
    const int port = boundPort(probe);
    wmnetSocketClose(probe);
    int lfd = -1;
    ASSERT_EQ(wmnetUdpSocketCreate(&lfd), 0);
    int fd = -1;
    EXPECT_EQ(wmnetTcpAccept(&lfd, &fd, port), WMNET_ERR_ACCEPT);
    ASSERT_GE(lfd, 0);
    EXPECT_EQ(boundPort(lfd), port);
    int cfd = -1;
    EXPECT_EQ(wmnetTcpConnect(&cfd, "localhost", port), 0);
    wmnetSocketClose(cfd);
    wmnetSocketClose(lfd);
}

// Results are in host order. A failed resolve sets ip to 0; it started at 1 so that the reset
// shows.
TEST(Sockets, AddressResolve) {
    uint32_t ip = 1;
    EXPECT_EQ(wmnetAddressResolve("10.1.2.3", &ip), 0);
    EXPECT_EQ(ip, 0x0a010203u);
    EXPECT_EQ(wmnetAddressResolve("localhost", &ip), 0);
    EXPECT_EQ(ip, 0x7f000001u);
    EXPECT_EQ(wmnetAddressResolve("", &ip), WMNET_ERR_RESOLVE);
    EXPECT_EQ(ip, 0u);
}

// Clear sets maxFd to -1, and each add raises it to the largest descriptor. Descriptors 1024 and
// -1 are refused. The wait counts seconds and rewrites the set it is given, so each wait works on
// a copy of g. After a byte is written to p2, only p2[0] is reported; an unknown descriptor
// reports 0.
TEST(Sockets, GroupWait) {
    int p1[2], p2[2];
    ASSERT_EQ(pipe(p1), 0);
    ASSERT_EQ(pipe(p2), 0);
    WMNET_SOCK_GROUP g;
    ASSERT_EQ(wmnetSocketGroupClear(&g), 0);
    EXPECT_EQ(g.maxFd, -1);
    ASSERT_EQ(wmnetSocketGroupAddTo(p1[0], &g), 0);
    ASSERT_EQ(wmnetSocketGroupAddPipe(p2[0], &g), 0);
    EXPECT_EQ(g.maxFd, std::max(p1[0], p2[0]));
    EXPECT_EQ(wmnetSocketGroupAddTo(1024, &g), -1);
    EXPECT_EQ(wmnetSocketGroupAddTo(-1, &g), -1);
    WMNET_SOCK_GROUP idle = g;
    auto t0 = Clock::now();
    EXPECT_EQ(wmnetSocketGroupWait(&idle, 1), WMNET_ERR_TIMEOUT);
    EXPECT_GE(msSince(t0), 990);

    ASSERT_EQ(write(p2[1], "x", 1), 1);
    WMNET_SOCK_GROUP ready = g;
    ASSERT_EQ(wmnetSocketGroupWait(&ready, 1), 0);
    EXPECT_EQ(wmnetPipeWantsAction(p2[0], &ready), 1);
    EXPECT_EQ(wmnetSocketWantsAction(p1[0], &ready), 0);
    EXPECT_EQ(wmnetSocketWantsAction(5000, &ready), 0);
    for (int fd : {p1[0], p1[1], p2[0], p2[1]}) close(fd);
}

// Port 0 binds an ephemeral port. A second bind to the same port fails with -1 and leaves other at
// -1.
TEST(Sockets, UdpBind) {
    int fd = -1;
    ASSERT_EQ(wmnetUdpBind(&fd, 0), 0);
    EXPECT_GE(fd, 0);
    int other = -1;
    EXPECT_EQ(wmnetUdpBind(&other, boundPort(fd)), -1);  // taken
    EXPECT_EQ(other, -1);
    close(fd);
    // Initialization and switching descriptor 0 to blocking both give 0.
    EXPECT_EQ(wmnetInitialize(), 0);
    EXPECT_EQ(wmnetSocketBlocking(0, 1), 0);
}

}  // namespace
