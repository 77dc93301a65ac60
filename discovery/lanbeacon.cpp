// lanbeacon: advertises this device on the LAN, keeps the table of devices
// heard, probes quiet ones, drops silent ones and publishes the table to
// hubcfgd. Started by hubcfgd ("/usr/sbin/lanbeacon >/dev/console &").
//
// HUB_LANBEACON_TICK_MSEC in the environment shortens the one-second tick (and with
// it every period); tests only, the device never sets it.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "addrconv.h"
#include "beacon.h"
#include "opcall.h"
#include "poolmgr.h"

#define LB_INFO 0x1
#define LB_ERROR 0x2
#define LB_ALL 0xFF

// Prints only when the error bit is set in gDebug, but flushes stdout every time.
#define LB_ERR(fmt, ...) \
    do { \
        if (gDebug & LB_ERROR) std::printf("[%s:%d]: " fmt, __func__, __LINE__, ##__VA_ARGS__); \
        std::fflush(stdout); \
    } while (0)

namespace {

// Operation codes passed to wrpOpDo and wrpOpGrpDo; each reply is decoded with the fixed offsets
// in the functions below.
constexpr uint32_t kOpDutInfo = 0x2000F;
constexpr uint32_t kOpHardVersion = 0x20009;
constexpr uint32_t kOpGetLan = 0x30001;
constexpr uint32_t kOpLanIpMask = 0x30003;
constexpr uint32_t kOpSetDomainNode = 0x30009;

// Debug mask set by -d; only LB_ERROR is on by default.
long gDebug = LB_ERROR;
int gPort = LB_PORT;
long gTickMs = 1000;
char gIfName[IFNAMSIZ] = "br0";
int gRecvSock = -1;
int gSendSock = -1;

std::mutex gFrameLock;  // the prepared advertisement
uint8_t gFrame[LB_HDR_LEN + LB_PAYLOAD_MAX];
size_t gFrameLen = 0;
LbNode gSelf;
LbTable gTable;
uint32_t gOwnAddr = 0;
uint32_t gOwnMask = 0;
// Ticks left until the next advertisement and report; starting at 0 makes the first tick send at
// once.
int gAdvertCountdown = 0;

// Sleeping resumes with the remaining time after a signal; e.g. 1500 ms becomes 1 s and 500000000
// ns.
void sleepTicks(int n) {
    const long ms = gTickMs * n;
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Monotonic, so changes of the wall clock do not shift the tick schedule.
long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// domain has one byte more than getLanCfg copies, so it always stays terminated.
struct LanCfg {
    char domain[65];
    uint32_t vlanEnable;
    uint32_t vlanId;
};

int getLanCfg(LanCfg *out) {
    uint8_t cfg[128] = {};
    WRP_OP_ITEM item = {kOpGetLan, nullptr, 0, cfg, sizeof cfg};
    if (wrpOpGrpDo(&item, sizeof item, 1) != 0) return -1;
    std::memset(out, 0, sizeof *out);
    // Offsets in the 128-byte reply: the domain text at 24, VLAN enable at 108, VLAN id at 112,
    // the numbers copied in host order.
    std::memcpy(out->domain, cfg + 24, 64);
    std::memcpy(&out->vlanEnable, cfg + 108, 4);
    std::memcpy(&out->vlanId, cfg + 112, 4);
    return 0;
}

int getLanIpMask(uint32_t *addr, uint32_t *mask) {
    uint8_t rec[8] = {};
    WRP_OP_ITEM item = {kOpLanIpMask, nullptr, 0, rec, sizeof rec};
    if (wrpOpGrpDo(&item, sizeof item, 1) != 0) return -1;
    // Address first, then mask, copied without conversion.
    std::memcpy(addr, rec, 4);
    std::memcpy(mask, rec + 4, 4);
    return 0;
}

int getDeviceModel(char *out) {
    uint8_t info[72] = {};
    if (wrpOpDo(kOpDutInfo, nullptr, 0, info, sizeof info, 1) != 0) return -1;
    // The model text starts at byte 4. A text of 33 or more characters, or 68 bytes without a
    // terminator, fails instead of being cut.
    const size_t n = strnlen(reinterpret_cast<char *>(info + 4), 68);
    if (n >= LB_MODEL_LEN) return -1;
    std::memcpy(out, info + 4, n);
    out[n] = '\0';
    return 0;
}

int getHwVersion(char *out) {
    char v[65] = {};
    // Only 64 bytes are requested into a 65-byte zeroed buffer, so v stays terminated for strchr.
    if (wrpOpDo(kOpHardVersion, nullptr, 0, v, 64, 1) != 0) return -1;
    // The part after the first ':' ("model:1.0" gives "1.0"); a text without
    // one is taken whole.
    const char *colon = std::strchr(v, ':');
    // Cut to the field (LB_HWVER_LEN with its terminator).
    const char *from = colon != nullptr ? colon + 1 : v;
    // E.g. "x:1.0.0-rc12" keeps "1.0.0-rc".
    const size_t n = strnlen(from, LB_HWVER_LEN - 1);
    std::memcpy(out, from, n);
    out[n] = '\0';
    return 0;
}

void initSock() {
    LanCfg lan;
    // With VLAN on and a non-zero id the sockets bind to br0.<id>, e.g. br0.10; otherwise, or when
    // the query fails, to br0.
    if (getLanCfg(&lan) == 0 && lan.vlanEnable != 0 && lan.vlanId != 0)
        std::snprintf(gIfName, sizeof gIfName, "br0.%u", lan.vlanId);
    std::printf("lanbeacon binding interface:%s.\n", gIfName);
    std::fflush(stdout);
    gRecvSock = socket(AF_INET, SOCK_DGRAM, 0);
    gSendSock = socket(AF_INET, SOCK_DGRAM, 0);
    // Any setup failure closes what was opened and exits the process with status -1, seen as 255.
    auto fail = [](const char *what) {
        LB_ERR("%s", what);
        if (gRecvSock >= 0) close(gRecvSock);
        if (gSendSock >= 0) close(gSendSock);
        std::exit(-1);
    };
    if (gRecvSock < 0 || gSendSock < 0) fail("Socket create error.\n");
    const int on = 1;
    if (setsockopt(gRecvSock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        setsockopt(gSendSock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        fail("Setopt error for broadcast.\n");
    // Both sockets are tied to the interface, its name length counting the terminator. Only the
    // receive socket is bound to the port, so sends go out from a port the system picks.
    if (setsockopt(gRecvSock, SOL_SOCKET, SO_BINDTODEVICE, gIfName, std::strlen(gIfName) + 1) != 0 ||
        setsockopt(gSendSock, SOL_SOCKET, SO_BINDTODEVICE, gIfName, std::strlen(gIfName) + 1) != 0)
        fail("bind interface error.\n");
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(gPort));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(gRecvSock, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) fail("Socket bind error.\n");
}

void initDeviceInfo() {
    // Each query below is retried once per tick until it succeeds, in this order, so startup
    // blocks until all of them answer.
    sleepTicks(2);
    std::memset(&gSelf, 0, sizeof gSelf);
    while (getDeviceModel(gSelf.model) != 0) {
        LB_ERR("get_device_model error!\n");
        sleepTicks(1);
    }
    while (getHwVersion(gSelf.hwver) != 0) {
        LB_ERR("get_hwver error!\n");
        sleepTicks(1);
    }
    unsigned char mac[6];
    // The MAC is always read from br0, even when the sockets use a VLAN interface.
    while (GetMacByName(mac, "br0") == nullptr) {
        LB_ERR("GetMacByName error!\n");
        sleepTicks(1);
    }
    Mac2Str(mac, gSelf.mac, 0);
    while (getLanIpMask(&gOwnAddr, &gOwnMask) != 0) {
        LB_ERR("getLanIpAddress error!\n");
        sleepTicks(1);
    }
    IpAddr2Str(gOwnAddr, gSelf.addrText);
    LanCfg lan;
    while (getLanCfg(&lan) != 0) {
        LB_ERR("get_lan_cfg error!\n");
        sleepTicks(1);
    }
    std::snprintf(gSelf.domain, sizeof gSelf.domain, "%s", lan.domain);
    // E.g. model "AP" and hardware "1.0" give "AP 1.0"; at most 32 + 1 + 8 characters, within the
    // 65-byte field.
    std::snprintf(gSelf.desc, sizeof gSelf.desc, "%s %s", gSelf.model, gSelf.hwver);
    gSelf.status = 1;
}

void updateAdvertisementFrame() {
    // The lock is held while the address and the frame change, so sendAdvertisementFrame never
    // sends a half-built frame.
    std::lock_guard<std::mutex> g(gFrameLock);
    uint32_t addr, mask;
    // A failed query keeps the previous address.
    if (getLanIpMask(&addr, &mask) == 0) {
        gOwnAddr = addr;
        gOwnMask = mask;
        IpAddr2Str(gOwnAddr, gSelf.addrText);
    }
    // gFrameLen is 0 when the frame does not fit; sends are then skipped until a later rebuild
    // succeeds.
    gFrameLen = lbBuildAdvert(&gSelf, gFrame, sizeof gFrame);
}

void sendFrame(int sock, const uint8_t *f, size_t len, const struct sockaddr_in *to) {
    if (sendto(sock, f, len, 0, reinterpret_cast<const sockaddr *>(to), sizeof *to) < 0)
        LB_ERR("sendto error! %s\n", std::strerror(errno));
}

void sendAdvertisementFrame(const struct sockaddr_in *to) {
    std::lock_guard<std::mutex> g(gFrameLock);
    if (gFrameLen > 0) sendFrame(gSendSock, gFrame, gFrameLen, to);
}

// The probe callback of lbTableTick: a 35-byte discovery addressing every device, sent unicast to
// the node's stored address; ctx is unused.
void sendDiscoveryFrame(const LbNode *node, void *) {
    uint8_t f[64];
    const size_t n = lbBuildDiscovery(f, sizeof f);
    sendFrame(gSendSock, f, n, &node->addr);
}

void sendDomainNodeCfg() {
    // Static, so the 2380-byte report is not on the stack; it is rebuilt in full on each call.
    static uint8_t report[LB_REPORT_LEN];
    lbBuildReport(&gTable, &gSelf, gOwnAddr, gOwnMask, report);
    uint8_t res[4];
    if (wrpOpDo(kOpSetDomainNode, report, sizeof report, res, sizeof res, 0) != 0)
        LB_ERR("Failed to set domain node!\n");
}

void tick() {
    // Table countdowns run every tick; the advertisement and the report only every
    // LB_ADVERT_TICKS.
    lbTableTick(&gTable, sendDiscoveryFrame, nullptr);
    // Post-decrement compare: after a reset to 20, ticks seeing 20 down to 2 skip and the 20th
    // sees 1 and sends, so the period is exactly 20 ticks.
    if (gAdvertCountdown-- <= 1) {
        updateAdvertisementFrame();
        struct sockaddr_in bc {};
        bc.sin_family = AF_INET;
        bc.sin_port = htons(static_cast<uint16_t>(gPort));
        // Broadcast to the configured port, so every listener on the bound interface receives it.
        bc.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        sendAdvertisementFrame(&bc);
        gAdvertCountdown = LB_ADVERT_TICKS;
        // The report follows each advertisement, so the node list, self included, is published
        // every 20 ticks.
        sendDomainNodeCfg();
    }
}

int protocolHandler(const uint8_t *d, size_t len, const struct sockaddr_in *from) {
    LbParsed p;
    const int rc = lbParse(d, len, &p);
    // Invalid frames are only logged and count as handled; flag and MAC list errors go back to the
    // caller, which logs the code.
    if (rc == LB_ERR_INVALID) {
        LB_ERR("check validity fail!\n");
        return 0;
    }
    if (rc != 0) return rc;
    if (p.type == LB_TYPE_ADVERT) {
        if (lbTableAdvert(&gTable, &p, from) != 0) LB_ERR("node buf full!\n");
    } else if (lbDiscoveryAddressesMe(&p, gSelf.mac)) {
        // The reply goes unicast to the sender's address, but on gPort rather than the port the
        // datagram came from.
        struct sockaddr_in to = *from;
        to.sin_port = htons(static_cast<uint16_t>(gPort));
        sendAdvertisementFrame(&to);
    }
    return 0;
}

int ownAddress(uint32_t *addr) {
    struct ifreq ifr {};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", gIfName);
    // The address is read through the receive socket for the bound interface name.
    if (ioctl(gRecvSock, SIOCGIFADDR, &ifr) != 0) return -1;
    struct sockaddr_in sin;
    std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
    *addr = sin.sin_addr.s_addr;
    return 0;
}

// The receive loop; the tick runs here, between datagrams, never inside a
// holder of the frame lock.
void packetHandle() {
    static uint8_t buf[LB_RECV_MAX];
    // next advances by whole ticks from the start, so a late wakeup runs the missed ticks back to
    // back instead of drifting.
    long long next = nowMs();
    for (;;) {
        long long now = nowMs();
        while (now >= next) {
            tick();
            next += gTickMs;
            now = nowMs();
        }
        struct pollfd pfd = {gRecvSock, POLLIN, 0};
        // After the inner loop now is below next, so the timeout is at least 1 ms; a timeout or an
        // interrupted poll simply goes round again.
        const int r = poll(&pfd, 1, static_cast<int>(next - now));
        if (r <= 0) continue;
        struct sockaddr_in from {};
        socklen_t fl = sizeof from;
        const ssize_t n = recvfrom(gRecvSock, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 0) continue;
        uint32_t own = 0;
        // The address is read for every datagram, so a changed interface address is followed;
        // failing to read it ends the loop and with it the daemon.
        if (ownAddress(&own) != 0) {
            LB_ERR("ioctl error, %s\n", std::strerror(errno));
            return;
        }
        // Drops datagrams sent from this device's own address, such as its own broadcasts.
        if (from.sin_addr.s_addr == own) continue;
        const int rc = protocolHandler(buf, static_cast<size_t>(n), &from);
        if (rc != 0) LB_ERR("error, ret = %d\n", rc);
    }
}

void usage() {
    std::printf("Usage:\tlanbeacon [-hv] [-i interval] [-p port]\n\t-h\t\thelp.\n\t-p port\tset default port.\n\t-v\t\t"
                "version.\n\t-d level\t\tdebug level.\n\nDebug level:\ninfo\t0x%X\nerror\t0x%X\nall\t0x%X\n",
                LB_INFO, LB_ERROR, LB_ALL);
}

}  // namespace

int main(int argc, char **argv) {
    int c;
    while ((c = getopt(argc, argv, "d:hp:v")) != -1) {
        switch (c) {
        case 'p': gPort = std::atoi(optarg); break;
        case 'd': {
            char *end = nullptr;
            errno = 0;
            // Base 0, so "0xFF", "255" and "0377" all select every level; characters after the
            // digits are accepted.
            const long v = std::strtol(optarg, &end, 0);
            if (errno != 0) {
                std::perror("strtol");
                return -1;
            }
            if (end == optarg) {
                std::printf("[%s:%d]: No digits were found\n", "main", __LINE__);
                return -1;
            }
            gDebug = v;
            break;
        }
        case 'v': std::printf("lanbeacon version %s\n", LB_PROGRAM_VERSION); return 0;
        // -h and any unknown option print the usage and exit with 0.
        default: usage(); return 0;
        }
    }
    if (const char *t = std::getenv("HUB_LANBEACON_TICK_MSEC")) {
        const long v = std::atol(t);
        // Values outside 10 to 1000 ms are ignored, leaving the one-second tick.
        if (v >= 10 && v <= 1000) gTickMs = v;
    }
    // Line buffering makes each log line appear as soon as it ends.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    ucl_initMemPool();
    // Waits 5 ticks before reading the LAN configuration and opening the sockets.
    sleepTicks(5);
    initSock();
    // daemon(1, 1) keeps the working directory and the console output; the sockets opened before
    // it carry over into the child.
    if (daemon(1, 1) != 0) {
        LB_ERR("Create daemon process fail!\n");
        return -1;
    }
    initDeviceInfo();
    lbTableInit(&gTable);
    // Built before the loop, so a frame exists before the first tick or the first discovery to
    // answer.
    updateAdvertisementFrame();
    if (gDebug & LB_INFO) std::printf("[%s:%d]: Init done. Running...\n", __func__, __LINE__);
    // Returns only when the interface address can no longer be read; the exit status is then -1.
    packetHandle();
    close(gRecvSock);
    close(gSendSock);
    return -1;
}
