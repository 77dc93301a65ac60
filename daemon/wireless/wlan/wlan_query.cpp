// Driver queries: current channel, BSSID, WDS link status and the network
// type record. One seam, two backends: the wireless-extension and private
// ioctls of the device's driver, and the state files of the simulated
// driver on the board.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "addrconv.h"
#include "cmdmsg.h"
#include "wlan.h"
#include "wlan_internal.h"

namespace {

// ---- device backend: the driver's ioctls ----

constexpr unsigned long kGetFreq = 0x8B05;
constexpr unsigned long kGetApAddr = 0x8B15;
constexpr unsigned long kGetStaVapStatus = 0x8BE1;
constexpr uint16_t kStaStatusFlags = 1799;

// The request block of the wireless-extension ioctls (name, then a 16-byte union).
struct WextReq {
    char name[IFNAMSIZ];
    union {
        struct {
            int32_t m;
            int16_t e;
            uint8_t i;
            uint8_t flags;
        } freq;
        sockaddr apAddr;
        struct {
            void *pointer;
            uint16_t length;
            uint16_t flags;
        } data;
        unsigned char raw[16];
    } u;
};
static_assert(offsetof(WextReq, u) == IFNAMSIZ);

// One datagram socket per query, opened on first use and kept.
class QuerySocket {
public:
    int get() {
        std::lock_guard<std::mutex> g(lock_);
        if (fd_ < 0) fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        return fd_;
    }

private:
    std::mutex lock_;
    int fd_ = -1;
};

QuerySocket gChannelSock, gMacSock, gWdsSock;

int ioctlChannel(const char *ifname, int *channel) {
    const int fd = gChannelSock.get();
    if (fd < 0) {
        WLAN_IOCTL_ERR("socket(SOCK_DRAGM)\n");
        return -1;
    }
    WextReq r{};
    std::snprintf(r.name, sizeof r.name, "%s", ifname);
    if (ioctl(fd, kGetFreq, &r) < 0) {
        WLAN_IOCTL_ERR("unable to get channel\n");
        return -1;
    }
    *channel = r.u.freq.m;
    return 0;
}

int ioctlMac(const char *ifname, unsigned char mac[6]) {
    const int fd = gMacSock.get();
    if (fd < 0) {
        WLAN_IOCTL_ERR("socket(SOCK_DRAGM)\n");
        return -1;
    }
    WextReq r{};
    std::snprintf(r.name, sizeof r.name, "%s", ifname);
    if (ioctl(fd, kGetApAddr, &r) < 0) {
        WLAN_IOCTL_ERR("unable to get mac\n");
        return -1;
    }
    std::memcpy(mac, r.u.apAddr.sa_data, 6);
    return 0;
}

int ioctlWds(const char *ifname, int *status) {
    const int fd = gWdsSock.get();
    if (fd < 0) {
        WLAN_IOCTL_ERR("socket(SOCK_DRAGM)\n");
        return -1;
    }
    int32_t result = 0;
    WextReq r{};
    std::snprintf(r.name, sizeof r.name, "%s", ifname);
    r.u.data.pointer = &result;
    r.u.data.length = sizeof result;
    r.u.data.flags = kStaStatusFlags;
    if (ioctl(fd, kGetStaVapStatus, &r) < 0) {
        WLAN_IOCTL_ERR("unable to get sta vap status\n");
        return -1;
    }
    *status = result;
    return 0;
}

int sockoptNetworkType(const unsigned char *rec, size_t len) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        WLAN_ERR("create socket failed\n");
        return -1;
    }
    const int rc = setsockopt(fd, IPPROTO_IP, WLAN_NETTYPE_OPT, rec, static_cast<socklen_t>(len));
    close(fd);
    if (rc != 0) {
        WLAN_ERR("Send data failed\n");
        return -1;
    }
    return 0;
}

// ---- board backend: the simulated driver's state files ----
// Its automatic channel selection is done when the command returns, and its
// VAPs come up at once, so neither pause is needed.

const char kBoardDir[] = "/run/wifidrv";

// The value of key in a KEY=VALUE file.
bool stateValue(const std::string &path, const char *key, std::string *out) {
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    char line[512];
    const size_t klen = std::strlen(key);
    bool found = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, key, klen) != 0 || line[klen] != '=') continue;
        std::string v(line + klen + 1);
        while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
        *out = v;
        found = true;
        break;
    }
    std::fclose(f);
    return found;
}

bool plainIfname(const char *ifname) {
    if (ifname == nullptr || *ifname == '\0' || std::strlen(ifname) >= IFNAMSIZ) return false;
    return std::strchr(ifname, '/') == nullptr && std::strcmp(ifname, ".") != 0 && std::strcmp(ifname, "..") != 0;
}

int boardChannel(const char *ifname, int *channel) {
    std::string radio;
    std::string ch;
    if (!plainIfname(ifname) || !stateValue(std::string(kBoardDir) + "/if/" + ifname, "radio", &radio) ||
        !stateValue(std::string(kBoardDir) + "/radio" + radio, "Channel", &ch)) {
        WLAN_IOCTL_ERR("unable to get channel\n");
        return -1;
    }
    *channel = std::atoi(ch.c_str());
    return 0;
}

int boardMac(const char *ifname, unsigned char mac[6]) {
    std::string text;
    if (!plainIfname(ifname) || !stateValue(std::string(kBoardDir) + "/if/" + ifname, "BSSID", &text) ||
        MacStr2Eth(text.c_str(), mac) != 0) {
        WLAN_IOCTL_ERR("unable to get mac\n");
        return -1;
    }
    return 0;
}

int boardWds(const char *ifname, int *status) {
    std::string text;
    if (!plainIfname(ifname) || !stateValue(std::string(kBoardDir) + "/if/" + ifname, "ApCliStatus", &text)) {
        WLAN_IOCTL_ERR("unable to get sta vap status\n");
        return -1;
    }
    *status = std::atoi(text.c_str());
    return 0;
}

int boardNetworkType(const unsigned char *rec, size_t len) {
    int32_t radio = 0;
    std::memcpy(&radio, rec, sizeof radio);
    const std::string path = std::string(kBoardDir) + "/nettype." + std::to_string(radio);
    const std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        WLAN_ERR("Send data failed\n");
        return -1;
    }
    const bool ok = std::fwrite(rec, 1, len, f) == len;
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        WLAN_ERR("Send data failed\n");
        return -1;
    }
    return 0;
}

std::atomic<const WlanDriverBackend *> gBackend{nullptr};

}  // namespace

extern "C" {

const WlanDriverBackend wlanIoctlBackend = {"ioctl", ioctlChannel, ioctlMac, ioctlWds, sockoptNetworkType,
                                             "/proc/mtd", 10, 1};
const WlanDriverBackend wlanBoardBackend = {"board", boardChannel, boardMac, boardWds, boardNetworkType,
                                             "/run/board/proc/mtd", 0, 0};

void wlanSetDriverBackend(const WlanDriverBackend *b) { gBackend.store(b); }

const WlanDriverBackend *wlanDriverBackend(void) {
    const WlanDriverBackend *b = gBackend.load();
    if (b != nullptr) return b;
    return access("/run/wifidrv/loaded", F_OK) == 0 ? &wlanBoardBackend : &wlanIoctlBackend;
}

int wlanGetCurChannel(const char *ifname) {
    if (ifname == nullptr || swWlanCheckNetDev(ifname) == 0) {
        WLAN_IOCTL_ERR("%s doesn't exist\n", ifname != nullptr ? ifname : "(null)");
        return 0;
    }
    int ch = 0;
    return wlanDriverBackend()->curChannel(ifname, &ch) == 0 ? ch : 0;
}

int wlanGetCurMac(const char *ifname, unsigned char mac[6]) {
    if (ifname == nullptr || mac == nullptr || swWlanCheckNetDev(ifname) == 0) {
        WLAN_IOCTL_ERR("%s doesn't exist\n", ifname != nullptr ? ifname : "(null)");
        return -1;
    }
    return wlanDriverBackend()->curMac(ifname, mac) == 0 ? 0 : -1;
}

int wlanGetWdsStatus(const char *ifname) {
    if (ifname == nullptr) {
        WLAN_IOCTL_ERR("ifname is null.");
        std::printf("\n");
        return 0;
    }
    int st = 0;
    return wlanDriverBackend()->wdsStatus(ifname, &st) == 0 ? st : 0;
}

int wlanReloadNetworkType(int radio) {
    unsigned char rec[WLAN_NETTYPE_LEN];
    if (wlanBuildNetworkType(radio, rec) != 0) return -1;
    return wlanDriverBackend()->networkType(rec, sizeof rec);
}

}  // extern "C"
