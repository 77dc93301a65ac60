// One-shot IPv4 lookup: one UDP query to a named server, one bounded wait.
#include "resolve.h"

#include "dnsmsg.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

namespace {

constexpr uint16_t kDnsPort = 53;
constexpr uint16_t kIdModulus = 60000;

std::atomic<uint16_t> g_queryId{0};

// Each caller gets a distinct next identifier even when called concurrently, because the
// compare-exchange retries until its own increment lands. Values run 1 ... 59999 and then wrap to
// 0.
uint16_t nextQueryId()
{
    uint16_t cur = g_queryId.load(std::memory_order_relaxed);
    uint16_t next;
    do {
        next = static_cast<uint16_t>((cur + 1u) % kIdModulus);
    } while (!g_queryId.compare_exchange_weak(cur, next, std::memory_order_relaxed));
    return next;
}

// Uses CLOCK_MONOTONIC, so a change of the wall clock neither shortens nor stretches the wait.
int64_t monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Closes the descriptor on every return path of ox_getHostByName; fd is negative when socket()
// failed.
struct Socket {
    int fd;
    Socket() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

extern "C" uint32_t ox_getHostByName(const char *hostName, uint32_t server, int timeoutSec)
{
    using namespace resolve;
    if (server == 0 || hostName == nullptr || hostName[0] == '\0')
        return 0;

    uint8_t query[kMaxQuery];
    const size_t queryLen = buildQuery(hostName, nextQueryId(), std::span<uint8_t, kMaxQuery>(query));
    if (queryLen == 0)
        return 0;

    Socket s;
    if (s.fd < 0)
        return 0;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel choose a free local port.
    local.sin_port = 0;
    if (bind(s.fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) < 0)
        return 0;
    // Connected: the kernel drops datagrams from any other address or port.
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = server;
    peer.sin_port = htons(kDnsPort);
    if (connect(s.fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) < 0)
        return 0;
    if (send(s.fd, query, queryLen, 0) != static_cast<ssize_t>(queryLen))
        return 0;

    // A time-out of 0 or less still makes one poll with a zero wait, so only a reply that is
    // already queued can be taken.
    const int64_t deadline = monotonicMs() + int64_t{timeoutSec > 0 ? timeoutSec : 0} * 1000;
    bool announced = false;
    uint8_t reply[kReplyBuf];
    for (;;) {
        const int64_t left = deadline - monotonicMs();
        pollfd p{s.fd, POLLIN, 0};
        // The remaining time is recomputed on every pass, including after EINTR and after ignored
        // datagrams. It is clamped so that an overdue deadline polls with 0 ms.
        const int n = poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX)));
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the deadline passed without a datagram.
        if (n <= 0)
            return 0;
        const ssize_t got = recv(s.fd, reply, sizeof reply, 0);
        if (got < 0)
            return 0;
        // The byte-order line is printed once per call, on the first datagram received.
        if (!announced) {
            std::printf(std::endian::native == std::endian::little ? "Little Endian\n" : "Big Endian\n");
            announced = true;
        }
        const ReplyResult r = parseReply(std::span<const uint8_t>(reply, size_t(got)),
                                         std::span<const uint8_t>(query, queryLen));
        // NotOurs keeps the loop waiting. Final ends the call, with address 0 when the server
        // answered without a usable A record.
        if (r.kind == ReplyKind::Final)
            return r.addr;
    }
}
