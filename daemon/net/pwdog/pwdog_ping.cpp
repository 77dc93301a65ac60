// Ping watchdog: one ICMP echo over a raw socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pwdog.h"

namespace {

// Smallest IPv4 header in bytes (IHL 5 times 4); a packet whose header length is below this is not
// taken as a reply.
constexpr size_t kIpMin = 20;
// The ICMP echo header is type, code, checksum, identifier and sequence; the identifier is read
// from its bytes 4 and 5.
constexpr size_t kIcmpHeader = 8;

// Monotonic milliseconds, so the ping deadline does not move if the wall clock is changed.
long long monoMsec() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Dotted text is parsed directly; any other name goes through getaddrinfo limited to IPv4, and the
// first result's address is used.
bool resolve(const char *name, in_addr *addr) {
    if (inet_pton(AF_INET, name, addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return false;
    *addr = reinterpret_cast<const sockaddr_in *>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

}  // namespace

extern "C" {

// Internet checksum: big-endian 16-bit words are summed, an odd last byte gets a zero low byte,
// carries are folded back and the sum is complemented. Example: words 0x0800 and 0x1234 sum to
// 0x1A34, giving 0xE5CB.
uint16_t pwdogChecksum(const uint8_t *data, size_t len) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < len; i += 2) sum += static_cast<uint32_t>(data[i]) << 8 | data[i + 1];
    if (i < len) sum += static_cast<uint32_t>(data[i]) << 8;
    while ((sum >> 16) != 0) sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFFu);
}

// The checksum is computed while bytes 2 and 3 are still zero, then written there; the sequence
// stays zero. Example: id 0x1234 puts 0x12 in byte 4 and 0x34 in byte 5.
void pwdogBuildEcho(uint8_t out[PWDOG_ECHO_LEN], uint16_t id) {
    std::memset(out, 0, PWDOG_ECHO_LEN);
    out[0] = 8;  // echo request, code 0
    out[4] = static_cast<uint8_t>(id >> 8);
    out[5] = static_cast<uint8_t>(id);
    const uint16_t sum = pwdogChecksum(out, PWDOG_ECHO_LEN);
    out[2] = static_cast<uint8_t>(sum >> 8);
    out[3] = static_cast<uint8_t>(sum);
}

// A raw ICMP socket hands over the IPv4 header as well, so the ICMP part starts after the header
// length from byte 0's low nibble (0x45 gives 20). The source at offset 12 is compared in network
// order unless from is 0. Returns 1 only for type 0 with the matching identifier.
int pwdogIsReply(const uint8_t *pkt, size_t len, uint16_t id, uint32_t from) {
    if (pkt == nullptr || len < PWDOG_REPLY_MIN) return 0;
    if ((pkt[0] >> 4) != 4) return 0;
    const size_t ihl = static_cast<size_t>(pkt[0] & 0x0F) * 4;
    if (ihl < kIpMin || ihl + kIcmpHeader > len) return 0;
    uint32_t src;
    std::memcpy(&src, pkt + 12, sizeof src);
    if (from != 0 && src != from) return 0;
    const uint8_t *icmp = pkt + ihl;
    const uint16_t rid = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
    return icmp[0] == 0 && rid == id ? 1 : 0;
}

int pwdogPing(const char *target, int timeoutMsec) {
    std::printf("%s %d ping %s timeout %d  times %d\r\n", __func__, __LINE__, target, timeoutMsec / 1000, 1);
    in_addr dst{};
    if (target == nullptr || !resolve(target, &dst)) {
        std::printf("ERROR:can't get host entry.@%s", target != nullptr ? target : "");
        return -1;
    }
    const int s = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s < 0) return -1;
    // The low 16 bits of the process id tag the request; replies are matched on them.
    const uint16_t id = static_cast<uint16_t>(getpid());
    uint8_t echo[PWDOG_ECHO_LEN];
    pwdogBuildEcho(echo, id);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = dst;
    int result = -1;
    if (sendto(s, echo, sizeof echo, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
        static_cast<ssize_t>(sizeof echo)) {
        // Other ICMP traffic reaches a raw socket as well: wait on until the reply or the time-out.
        const long long deadline = monoMsec() + timeoutMsec;
        for (;;) {
            // The remaining time is recomputed on each pass, so unrelated ICMP packets never
            // stretch the wait past the deadline.
            const long long left = deadline - monoMsec();
            if (left <= 0) {
                std::printf("recv icmp time out.\n");
                break;
            }
            pollfd p{s, POLLIN, 0};
            const int r = poll(&p, 1, static_cast<int>(left));
            // An interrupted poll is retried with the time still left.
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (r == 0) std::printf("recv icmp time out.\n");
                break;
            }
            uint8_t buf[1600];
            const ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n < 0) {
                // EAGAIN can follow a wake-up on the non-blocking socket; the loop simply waits
                // again.
                if (errno == EAGAIN || errno == EINTR) continue;
                break;
            }
            if (pwdogIsReply(buf, static_cast<size_t>(n), id, dst.s_addr) != 0) {
                result = 0;
                break;
            }
        }
    }
    close(s);
    return result;
}

}  // extern "C"
