// Driver queries: current channel, BSSID, WDS link status, the network
// type record, the station table, the site survey text and the neighbour
// tables. One seam, two backends: the wireless-extension and private
// ioctls of the device's driver, and the state files of the simulated
// driver on the board.
#include <fcntl.h>
#include <sys/stat.h>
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
// Sent as the descriptor flags of the STA VAP status request.
constexpr uint16_t kStaStatusFlags = 1799;
constexpr unsigned long kGetStaTable = 0x8BFF;
constexpr unsigned long kGetSurvey = 0x8BED;
constexpr unsigned long kGetNeighbors = 0x8BF8;
constexpr unsigned long kSetNeighbors = 0x8BFC;

// The request block of the wireless-extension ioctls (name, then a 16-byte union).
struct WextReq {
    // The name field is followed by a 16-byte union. The channel is read from freq.m, the BSSID
    // from apAddr, and pointer requests use data. raw keeps the union at 16 bytes.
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
// The union must start right after the name for the driver to find its fields.
static_assert(offsetof(WextReq, u) == IFNAMSIZ);

// One datagram socket per query, opened on first use and kept.
class QuerySocket {
public:
    // The fd is created lazily under the mutex and kept for the process's life. If socket creation
    // fails, -1 is returned and the next call tries again.
    int get() {
        std::lock_guard<std::mutex> g(lock_);
        if (fd_ < 0) fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        return fd_;
    }

private:
    std::mutex lock_;
    int fd_ = -1;
};

// One socket per query kind; the neighbour get and set share gNeighSock.
QuerySocket gChannelSock, gMacSock, gWdsSock, gStaSock, gSurveySock, gNeighSock;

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
    // The driver writes its int32 result through the descriptor's pointer.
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

// A private request with a data descriptor {buf, cap}; the driver sets the
// descriptor's length to that of its reply.
int ioctlData(QuerySocket &sock, const char *ifname, unsigned long req, void *buf, size_t cap, size_t *len,
              const char *what) {
    const int fd = sock.get();
    if (fd < 0) {
        WLAN_IOCTL_ERR("socket(SOCK_DRAGM)\n");
        return -1;
    }
    // The descriptor length is 16 bits, so a cap of 70000 is sent as 65535.
    if (cap > UINT16_MAX) cap = UINT16_MAX;
    WextReq r{};
    std::snprintf(r.name, sizeof r.name, "%s", ifname);
    r.u.data.pointer = buf;
    r.u.data.length = static_cast<uint16_t>(cap);
    if (ioctl(fd, req, &r) < 0) {
        WLAN_IOCTL_ERR("%s\n", what);
        return -1;
    }
    // The reply length is capped at cap. A driver reporting 900 for a 512-byte buffer yields len
    // 512.
    if (len != nullptr) *len = r.u.data.length < cap ? r.u.data.length : cap;
    return 0;
}

int ioctlStaTable(const char *ifname, unsigned char *buf, size_t cap, size_t *len) {
    return ioctlData(gStaSock, ifname, kGetStaTable, buf, cap, len, "unable to get station table");
}

int ioctlSurvey(const char *ifname, char *buf, size_t cap, size_t *len) {
    return ioctlData(gSurveySock, ifname, kGetSurvey, buf, cap, len, "unable to get station information.\r");
}

int ioctlNeighbors(const char *ifname, unsigned char *buf, size_t cap, size_t *len) {
    return ioctlData(gNeighSock, ifname, kGetNeighbors, buf, cap, len, "unable to get neighbor table");
}

int ioctlSetNeighbors(const char *ifname, const unsigned char *list, size_t len) {
    // The driver only reads the list.
    return ioctlData(gNeighSock, ifname, kSetNeighbors, const_cast<unsigned char *>(list), len, nullptr,
                     "unable to set neighbor table");
}

// Opens a fresh socket on every call and closes it at once. The record goes to the stack as the
// IP-level option WLAN_NETTYPE_OPT.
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
// Its automatic channel selection is done when the command returns, its VAPs
// come up at once and a WDS client takes its key at once, so no pause is
// needed.

const char kBoardDir[] = "/run/wifidrv";
// The air around the board: kept over a reboot, unlike the driver's state.
const char kBoardAir[] = "/mnt/surroundings/air";

// The value of key in a KEY=VALUE file.
bool stateValue(const std::string &path, const char *key, std::string *out) {
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    char line[512];
    const size_t klen = std::strlen(key);
    bool found = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // A line matches only when the key is followed directly by '='. So "radio=1" matches key
        // radio, but "radio2=1" does not. On no match, out is left unchanged.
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
    // Rejects null, empty, names of IFNAMSIZ or more characters, any '/', and "." or "..". The
    // name therefore stays a single entry under the state directories.
    if (ifname == nullptr || *ifname == '\0' || std::strlen(ifname) >= IFNAMSIZ) return false;
    return std::strchr(ifname, '/') == nullptr && std::strcmp(ifname, ".") != 0 && std::strcmp(ifname, "..") != 0;
}

// Two steps: if/<ifname> gives the radio value, then radio<N> gives Channel. For example, if/ra0
// with radio=0 leads to radio0. A non-numeric Channel reads as 0.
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

// The file name comes from the record's first four bytes, the radioID, so radio 0's record goes to
// nettype.0. Writing to .tmp and renaming means readers see either the whole old record or the
// whole new one.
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

// Radio index of a driver interface, from its state file.
bool boardRadioOf(const char *ifname, int *radio) {
    std::string text;
    // A non-numeric radio value reads as 0 and passes. Values outside the table range return
    // false.
    if (!plainIfname(ifname) || !stateValue(std::string(kBoardDir) + "/if/" + ifname, "radio", &text)) return false;
    *radio = std::atoi(text.c_str());
    return *radio >= 0 && *radio < WLAN_RADIO_MAX;
}

// Up to cap bytes of a file; false when it cannot be opened.
bool readUpTo(const std::string &path, void *buf, size_t cap, size_t *len) {
    // Keeps reading until cap, end of file or an error. An error keeps what was already read and
    // still returns true.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t off = 0;
    while (off < cap) {
        const ssize_t n = read(fd, static_cast<char *>(buf) + off, cap - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    close(fd);
    *len = off;
    return true;
}

// The driver answers with its whole table: the count, then 100 entries
// (apIdx, address, signal; the rate and time values are fixed on the board:
// A = 54, B = 2, C = 300).
int boardStaTable(const char *ifname, unsigned char *buf, size_t cap, size_t *len) {
    int radio = 0;
    // The buffer must hold the full table. Each entry holds: byte 0 apIdx, bytes 1-6 address, byte
    // 10 signal, and the fixed values at bytes 16, 20 and 24 in host byte order.
    if (!boardRadioOf(ifname, &radio) || cap < WLAN_STA_TABLE_FULL) {
        WLAN_IOCTL_ERR("unable to get station table\n");
        return -1;
    }
    std::memset(buf, 0, cap);
    int32_t count = 0;
    const size_t slots = (cap - 4) / WLAN_STA_ENTRY_LEN;
    for (int ap = 0; ap < WLAN_VAP_MAX; ++ap) {
        char name[WLAN_NAME_LEN];
        if (wlanGetVapName(name, sizeof name, ap, radio) != 0) continue;
        FILE *f = std::fopen((std::string(kBoardDir) + "/sta/" + name).c_str(), "re");
        if (f == nullptr) continue;
        char line[64];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            char mac[18];
            int rssi = 0;
            unsigned char addr[6];
            // Lines read "address signal"; any other line is skipped. The signal is stored as a
            // signed byte, so -60 becomes 0xC4.
            if (std::sscanf(line, "%17s %d", mac, &rssi) != 2 || MacStr2Eth(mac, addr) != 0) continue;
            if (static_cast<size_t>(count) < slots) {
                unsigned char *e = buf + 4 + static_cast<size_t>(count) * WLAN_STA_ENTRY_LEN;
                e[0] = static_cast<unsigned char>(ap);
                std::memcpy(e + 1, addr, 6);
                e[10] = static_cast<unsigned char>(static_cast<int8_t>(rssi));
                const uint32_t a = 54, c = 300;
                const uint16_t b = 2;
                std::memcpy(e + 16, &a, sizeof a);
                std::memcpy(e + 20, &b, sizeof b);
                std::memcpy(e + 24, &c, sizeof c);
            }
            // count includes stations beyond the available slots. Entries past the slots are not
            // written, but the count at byte 0 and the computed length still grow.
            ++count;
        }
        std::fclose(f);
    }
    std::memcpy(buf, &count, sizeof count);
    const size_t used = 4 + static_cast<size_t>(count) * WLAN_STA_ENTRY_LEN;
    *len = used > WLAN_STA_TABLE_FULL ? (used < cap ? used : cap) : WLAN_STA_TABLE_FULL;
    return 0;
}

int boardSurvey(const char *ifname, char *buf, size_t cap, size_t *len) {
    int radio = 0;
    if (!boardRadioOf(ifname, &radio)) {
        WLAN_IOCTL_ERR("unable to get station information.\r\n");
        return -1;
    }
    // A missing survey file gives len 0 and still counts as success.
    if (!readUpTo(std::string(kBoardDir) + "/survey." + std::to_string(radio), buf, cap, len)) *len = 0;
    return 0;
}

// One hex field of the air file ("-" for empty) into out (at most cap bytes).
bool unhex(const char *text, unsigned char *out, size_t cap, size_t *n) {
    *n = 0;
    // "-" means an empty SSID. An odd digit count or more than cap bytes fails. Six hex digits
    // give 3 bytes.
    if (std::strcmp(text, "-") == 0) return true;
    const size_t tl = std::strlen(text);
    if (tl % 2 != 0 || tl / 2 > cap) return false;
    for (size_t i = 0; i < tl; i += 2) {
        unsigned v = 0;
        if (std::sscanf(text + i, "%2x", &v) != 1) return false;
        out[(*n)++] = static_cast<unsigned char>(v);
    }
    return true;
}

// Every access point in the air (the driver scans off-channel too): BSSID
// at +6, channel at +12, signal at +16, SSID text at +23 of each entry.
int boardNeighbors(const char *ifname, unsigned char *buf, size_t cap, size_t *len) {
    int radio = 0;
    // Air lines read "bssid channel signal sec key ssid-hex". sec and key are parsed but not
    // stored. A missing air file gives count 0 and success.
    if (!boardRadioOf(ifname, &radio) || cap < 4) {
        WLAN_IOCTL_ERR("unable to get neighbor table\n");
        return -1;
    }
    std::memset(buf, 0, cap);
    int32_t count = 0;
    FILE *f = std::fopen(kBoardAir, "re");
    if (f != nullptr) {
        char line[512];
        // Stops before an entry that would not fit. Bad lines are skipped and take no slot.
        while (std::fgets(line, sizeof line, f) != nullptr &&
               4 + static_cast<size_t>(count + 1) * WLAN_NEIGHBOR_ENTRY_LEN <= cap) {
            char bssid[18], sec[160], key[160], ssid[80];
            int ch = 0, sig = 0;
            unsigned char addr[6], name[33];
            size_t nlen = 0;
            if (std::sscanf(line, "%17s %d %d %159s %159s %79s", bssid, &ch, &sig, sec, key, ssid) != 6 ||
                MacStr2Eth(bssid, addr) != 0 || !unhex(ssid, name, 32, &nlen))
                continue;
            unsigned char *e = buf + 4 + static_cast<size_t>(count) * WLAN_NEIGHBOR_ENTRY_LEN;
            std::memcpy(e + 6, addr, 6);
            e[12] = static_cast<unsigned char>(ch);
            e[16] = static_cast<unsigned char>(static_cast<int8_t>(sig));
            // The buffer was zeroed, so an SSID of under 32 bytes ends in NUL.
            std::memcpy(e + 23, name, nlen);
            ++count;
        }
        std::fclose(f);
    }
    std::memcpy(buf, &count, sizeof count);
    *len = cap < WLAN_NEIGHBOR_TAB_BUF ? cap : WLAN_NEIGHBOR_TAB_BUF;
    return 0;
}

int boardSetNeighbors(const char *ifname, const unsigned char *list, size_t len) {
    if (!plainIfname(ifname)) {
        WLAN_IOCTL_ERR("unable to set neighbor table\n");
        return -1;
    }
    const std::string dir = std::string(kBoardDir) + "/neigh";
    // A mkdir failure, such as the directory already existing, is ignored; a real problem shows up
    // when fopen fails.
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + ifname, tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        WLAN_IOCTL_ERR("unable to set neighbor table\n");
        return -1;
    }
    const bool ok = std::fwrite(list, 1, len, f) == len;
    // Write to .tmp, then rename, so the stored list is replaced whole.
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        WLAN_IOCTL_ERR("unable to set neighbor table\n");
        return -1;
    }
    return 0;
}

// Null means the backend is chosen automatically on each call.
std::atomic<const WlanDriverBackend *> gBackend{nullptr};

}  // namespace

extern "C" {

// The MTD table path is the one getArtMtdName prefixes with the root dir. The board backend reads
// a copy of the table under /run/board.
const WlanDriverBackend wlanIoctlBackend = {"ioctl",        ioctlChannel,   ioctlMac,      ioctlWds,
                                             sockoptNetworkType, "/proc/mtd", 10,           1,             1,
                                             ioctlStaTable,  ioctlSurvey,  ioctlNeighbors, ioctlSetNeighbors};
const WlanDriverBackend wlanBoardBackend = {"board",          boardChannel,          boardMac,       boardWds,
                                             boardNetworkType, "/run/board/proc/mtd", 0,              0,       0,
                                             boardStaTable,    boardSurvey,           boardNeighbors, boardSetNeighbors};

// Storing null restores automatic selection.
void wlanSetDriverBackend(const WlanDriverBackend *b) { gBackend.store(b); }

const WlanDriverBackend *wlanDriverBackend(void) {
    const WlanDriverBackend *b = gBackend.load();
    if (b != nullptr) return b;
    // Checked on every call, so the choice follows the marker file as it appears or disappears.
    return access("/run/wifidrv/loaded", F_OK) == 0 ? &wlanBoardBackend : &wlanIoctlBackend;
}

int wlanGetCurChannel(const char *ifname) {
    // 0 covers a missing device and a failed query alike, as well as a real channel 0.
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
    // Unlike the two queries above, this one does not check the device. 0 also stands for a failed
    // query.
    if (ifname == nullptr) {
        WLAN_IOCTL_ERR("ifname is null.");
        std::printf("\n");
        return 0;
    }
    int st = 0;
    return wlanDriverBackend()->wdsStatus(ifname, &st) == 0 ? st : 0;
}

// -1 when the record cannot be built. Otherwise the result is the backend's: a socket option on
// the device, a file on the board.
int wlanReloadNetworkType(int radio) {
    unsigned char rec[WLAN_NETTYPE_LEN];
    if (wlanBuildNetworkType(radio, rec) != 0) return -1;
    return wlanDriverBackend()->networkType(rec, sizeof rec);
}

}  // extern "C"
