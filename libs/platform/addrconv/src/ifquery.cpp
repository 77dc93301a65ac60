// Interface and system queries: addresses of the LAN bridge from the kernel,
// the gateway from the routing table, DNS servers from the resolver file.
#include "addrconv.h"
#include "ifquery_files.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr const char *kRouteFile = "/proc/net/route";
constexpr const char *kResolvFile = "/tmp/resolv.conf";

// Owns one descriptor and closes it when the scope ends, so every early return of the ioctl
// helpers releases its socket; copying is deleted so no descriptor is closed twice, and a negative
// value is never closed.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// unique_ptr calls this deleter only for a non-null FILE, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

void setName(ifreq &ifr, const char *name)
{
    // Zeroes the whole request first, so the union that the ioctl reads or fills starts clean.
    std::memset(&ifr, 0, sizeof ifr);
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name); // at most 15 characters
}

void lanName(char (&name)[IFNAMSIZ], int vlan)
{
    if (vlan == 0)
        std::snprintf(name, sizeof name, "br0");
    else
        std::snprintf(name, sizeof name, "br0.%d", vlan);
}

uint32_t addrOf(const sockaddr &sa)
{
    sockaddr_in sin;
    // Copies out of the generic sockaddr instead of casting it; the result stays in network order.
    std::memcpy(&sin, &sa, sizeof sin);
    return sin.sin_addr.s_addr;
}

// Process-wide datagram socket, opened on first use and kept open.
int lazySocket(std::atomic<int> &slot)
{
    int fd = slot.load(std::memory_order_acquire);
    if (fd >= 0)
        return fd;
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int expected = -1;
    // When two threads race, only one compare-exchange succeeds; the loser closes its own socket
    // and returns the winner's, which compare_exchange_strong has written into expected. The
    // socket kept in the slot is never closed.
    if (!slot.compare_exchange_strong(expected, fd, std::memory_order_acq_rel)) {
        close(fd);
        return expected;
    }
    return fd;
}

// One slot per query, so address and netmask lookups each keep their own socket.
std::atomic<int> g_ipSocket{-1};
std::atomic<int> g_maskSocket{-1};

char *lanQuery(char *out, int vlan, std::atomic<int> &slot, unsigned long request, const char *nullMsg)
{
    if (out == nullptr) {
        std::perror(nullMsg);
        return nullptr;
    }
    const int fd = lazySocket(slot);
    if (fd < 0) {
        std::perror("sock init failed.");
        // Failures return out unchanged rather than nullptr, so the caller keeps its buffer's old
        // contents.
        return out;
    }
    char name[IFNAMSIZ];
    lanName(name, vlan);
    ifreq ifr;
    setName(ifr, name);
    if (ioctl(fd, request, &ifr) < 0) {
        std::perror("sock ioctl failed.\n");
        return out;
    }
    const sockaddr &sa = request == SIOCGIFNETMASK ? ifr.ifr_netmask : ifr.ifr_addr;
    in_addr a;
    a.s_addr = addrOf(sa);
    // Clears all 16 bytes before inet_ntop writes, so no older text remains behind the result.
    std::memset(out, 0, ADDRCONV_IP_STR_LEN);
    inet_ntop(AF_INET, &a, out, ADDRCONV_IP_STR_LEN);
    return out;
}

// Second word of line `lineNo` (1-based) of the resolver file.
char *dnsServer(char *out, int lineNo)
{
    if (out == nullptr) {
        std::perror("Input null dns addr.");
        return nullptr;
    }
    File f(std::fopen(kResolvFile, "r"));
    if (!f) {
        std::perror("Open resolv.conf failed.");
        return nullptr;
    }
    return addrconv::dnsServerFrom(f.get(), lineNo, out);
}

} // namespace

char *addrconv::dnsServerFrom(std::FILE *f, int lineNo, char *out)
{
    char line[64];
    // Reads lineNo lines; only the last stays in line, so lineNo 2 parses the second line.
    for (int i = 0; i < lineNo; ++i)
        if (std::fgets(line, sizeof line, f) == nullptr)
            return nullptr;
    char word[64];
    // %*s skips the first word, such as the "nameserver" keyword, and %63s takes the second within
    // word's size.
    if (std::sscanf(line, "%*s %63s", word) != 1)
        return nullptr;
    const size_t len = std::strlen(word);
    if (len >= ADDRCONV_IP_STR_LEN)
        return nullptr; // not a dotted quad: never overrun the caller's 16 bytes
    // The text goes on to pages and commands: no control or non-ASCII bytes.
    for (size_t i = 0; i < len; ++i)
        if (static_cast<unsigned char>(word[i]) <= ' ' || static_cast<unsigned char>(word[i]) >= 0x7f)
            return nullptr;
    std::memcpy(out, word, len + 1);
    return out;
}

char *addrconv::gatewayFrom(std::FILE *f, const char *lanIf, char *out)
{
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char iface[IFNAMSIZ + 1];
        unsigned dest = 0, gateway = 0, flags = 0, mask = 0;
        // The table's header line fails the %x conversions and is skipped by the count test; iface
        // holds 16 characters plus the terminator.
        if (std::sscanf(line, "%16s %x %x %x %*x %*x %*x %x %*x %*x %*x\n", iface, &dest, &gateway,
                        &flags, &mask) < 5)
            continue;
        // The interface column must be the LAN interface itself: "br0" must not
        // pick up the routes of its VLAN interfaces "br0.N".
        if (std::strcmp(iface, lanIf) != 0 || !(flags & 0x0002))
            continue;
        // Flag 0x0002 is the kernel's gateway route flag; the table prints the network-order word
        // as a hex number, so ntohl gives the host-order form strconv_ip2Str expects.
        strconv_ip2Str(ntohl(gateway), out);
        return out;
    }
    // Reached when no line matched; out comes back as the caller passed it.
    return out;
}

extern "C" {

unsigned char *GetMacByName(unsigned char *mac, const char *ifname)
{
    if (mac == nullptr || ifname == nullptr || std::strcmp(ifname, "lo") == 0)
        return nullptr;
    Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) {
        std::perror("Socket");
        return nullptr;
    }
    ifreq ifr;
    setName(ifr, ifname);
    if (ioctl(s.fd, SIOCGIFHWADDR, &ifr) < 0) {
        std::perror("ioctl");
        return nullptr;
    }
    // The ioctl puts the hardware address in sa_data; only its first 6 bytes are copied.
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return mac;
}

uint32_t GetIP32ByName(const char *ifname)
{
    if (ifname == nullptr)
        return 0;
    // Opens and closes a socket on each call, unlike the kept sockets of lanQuery.
    Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) {
        std::perror("socket");
        return 0;
    }
    ifreq ifr;
    setName(ifr, ifname);
    if (ioctl(s.fd, SIOCGIFADDR, &ifr) < 0) {
        std::perror("ioctl");
        return 0;
    }
    return addrOf(ifr.ifr_addr);
}

char *getLanIpAddress(char *out, int vlan)
{
    return lanQuery(out, vlan, g_ipSocket, SIOCGIFADDR, "ip address input null.\n");
}

char *getLanNetMask(char *out, int vlan)
{
    return lanQuery(out, vlan, g_maskSocket, SIOCGIFNETMASK, "Net mask input null.\n");
}

char *getLanGateWay(char *out, int vlan)
{
    if (out == nullptr)
        return nullptr;
    File f(std::fopen(kRouteFile, "r"));
    if (!f) {
        std::perror("Open route file failed.");
        return out;
    }
    char name[IFNAMSIZ];
    lanName(name, vlan);
    return addrconv::gatewayFrom(f.get(), name, out);
}

char *getPriDnsServer(char *out)
{
    return dnsServer(out, 1);
}

char *getSecDnsServer(char *out)
{
    return dnsServer(out, 2);
}

void clearIfAddr(const char *ifname, int family)
{
    if (ifname == nullptr)
        return;
    Fd s(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0)
        return;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    // Frees the list on every path out of the function.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs *)> guard(list, freeifaddrs);
    // getifaddrs lists one entry per address of each interface, so several IPv4 addresses of
    // ifname can be reset; family 0 accepts any entry, yet only AF_INET entries are changed.
    for (ifaddrs *ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_name == nullptr || ifa->ifa_addr == nullptr || std::strcmp(ifa->ifa_name, ifname) != 0)
            continue;
        ifreq ifr;
        setName(ifr, ifname);
        if (ioctl(s.fd, SIOCGIFINDEX, &ifr) < 0)
            continue;
        const int fam = ifa->ifa_addr->sa_family;
        if ((family != 0 && family != fam) || fam != AF_INET)
            continue;
        setName(ifr, ifname);
        sockaddr_in zero{};
        zero.sin_family = AF_INET;
        // A failed SIOCSIFADDR is reported and the loop goes on with the next entry.
        std::memcpy(&ifr.ifr_addr, &zero, sizeof zero);
        if (ioctl(s.fd, SIOCSIFADDR, &ifr) < 0)
            std::perror("delete ipv4 addr fail:");
    }
}

} // extern "C"
