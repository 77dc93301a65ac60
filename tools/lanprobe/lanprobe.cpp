// lanprobe: sends a discovery frame and lists, decoded, the advertisements
// that arrive (answers and the periodic broadcasts), one line per device.
//
//   lanprobe [-i IFACE] [-p PORT] [-t SECONDS] [-m MAC]... [ADDRESS]
//
// ADDRESS defaults to 255.255.255.255; -m names a device that should answer
// (default: every device); the frames go to PORT (default 5001), where the
// answers also arrive. Exit status 0 when at least one device answered.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "beacon.h"

// Sends one discovery frame from a socket bound to PORT, then reads advertisements on that socket
// until SECONDS have passed on the monotonic clock, printing each device once.
int main(int argc, char **argv) {
    const char *ifname = nullptr;
    int port = LB_PORT;
    double seconds = 3;
    std::vector<const char *> macs;
    int c;
    while ((c = getopt(argc, argv, "i:p:t:m:h")) != -1) {
        switch (c) {
        case 'i': ifname = optarg; break;
        case 'p': port = std::atoi(optarg); break;
        case 't': seconds = std::atof(optarg); break;
        case 'm': macs.push_back(optarg); break;
        default:
            std::fprintf(stderr, "Usage: lanprobe [-i IFACE] [-p PORT] [-t SECONDS] [-m MAC]... [ADDRESS]\n");
            return 2;
        }
    }
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // The destination starts as the limited broadcast address; only the first argument after the
    // options can replace it.
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (optind < argc && inet_pton(AF_INET, argv[optind], &to.sin_addr) != 1) {
        std::fprintf(stderr, "lanprobe: %s is no IPv4 address\n", argv[optind]);
        return 2;
    }
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    // SO_BROADCAST lets sendto reach a broadcast address; SO_REUSEADDR lets the bind below share
    // PORT with other sockets that also set it.
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The interface name is passed with its terminating NUL, hence the extra byte.
    if (ifname != nullptr && setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, ifname, std::strlen(ifname) + 1) != 0) {
        std::perror("lanprobe: SO_BINDTODEVICE");
        return 2;
    }
    // Bound to the same PORT the frame goes to, on any local address, because the answers and the
    // periodic broadcasts arrive there.
    struct sockaddr_in me {};
    me.sin_family = AF_INET;
    me.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me) != 0) {
        std::perror("lanprobe: bind");
        return 2;
    }
    uint8_t f[LB_HDR_LEN + LB_PAYLOAD_MAX];
    // With -m the frame names only the listed MACs; a build length of zero is handled like a send
    // failure.
    const size_t n = macs.empty() ? lbBuildDiscovery(f, sizeof f)
                                  : lbBuildDiscoveryFor(macs.data(), static_cast<int>(macs.size()), f, sizeof f);
    if (n == 0 || sendto(s, f, n, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
        std::perror("lanprobe: sendto");
        return 2;
    }
    std::set<std::string> seen;
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        // Seconds left on the deadline; with -t 3 and 1.25 s elapsed, 1.75 s remain and poll waits
        // 1751 ms.
        const double left = seconds - ((t.tv_sec - t0.tv_sec) + (t.tv_nsec - t0.tv_nsec) / 1e9);
        if (left <= 0) break;
        struct pollfd pfd = {s, POLLIN, 0};
        // The added millisecond keeps a remaining fraction under 1 ms from becoming a zero
        // timeout; a timeout or error just rechecks the deadline.
        if (poll(&pfd, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        uint8_t buf[2048];
        struct sockaddr_in from {};
        socklen_t fl = sizeof from;
        const ssize_t got = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (got < 0) continue;
        LbParsed p;
        // Frames that fail to parse, are not advertisements or carry no MAC are ignored.
        if (lbParse(buf, static_cast<size_t>(got), &p) != 0 || p.type != LB_TYPE_ADVERT || p.macCount == 0) continue;
        // Devices are keyed by their first MAC, so an answer followed by periodic broadcasts
        // prints one line.
        if (!seen.insert(p.macs[0]).second) continue;
        char src[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, src, sizeof src);
        std::printf("%s mac %s ip %s model %s hw %s domain %s desc \"%s\" flag %u\n", src, p.macs[0], p.addrText,
                    p.model, p.hwver, p.domain, p.desc, p.flag);
        std::fflush(stdout);
    }
    close(s);
    // Exit status is 1 when no advertisement was accepted, whether answer or broadcast.
    return seen.empty() ? 1 : 0;
}
