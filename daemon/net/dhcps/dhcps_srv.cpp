// The DHCP server program: its configuration file, pid file, start, stop
// and the lease table it fills in shared memory; the address rules the
// records are checked with.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include "addrconv.h"
#include "cmdmsg.h"
#include "dhcps_internal.h"

namespace {

std::atomic<bool> gStarted{false};  // also changed by the smart DHCP thread
// Null until leaseTableAttach succeeds. After that it stays attached for the life of the process.
DHCPS_LEASE *gLeases = nullptr;  // attached lease table

// Appends printf output to buf at *len; false when it does not fit.
bool append(char *buf, size_t size, size_t *len, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// vsnprintf returns the length the full text needs, so n at or above the space left means
// truncation. For example, with size 10 and *len 6, "abcd" gives n = 4 with 4 bytes left, so it
// returns false. A false return leaves *len unchanged, and the caller treats the whole text as
// failed.
bool append(char *buf, size_t size, size_t *len, const char *fmt, ...) {
    if (*len >= size) return false;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + *len, size - *len, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= size - *len) return false;
    *len += static_cast<size_t>(n);
    return true;
}

// Returns buf so it can be used inline. A call that prints two addresses must pass two different
// buffers, as the callers do with a and b.
const char *ipText(uint32_t net, char *buf) {
    IpAddr2Str(net, buf);
    return buf;
}

}  // namespace

extern "C" {

int dhcpsInSubnet(uint32_t candidate, uint32_t addr, uint32_t mask) {
    const uint32_t c = dhcps::toHost(candidate), a = dhcps::toHost(addr), m = dhcps::toHost(mask);
    return ((c ^ a) & m) == 0 && (c & ~m) != 0 && (c | m) != 0xFFFFFFFFu ? 1 : 0;
}

// Also requires a first octet from 1 to 223, excluding 127. This rules out 0.x, loopback and 224
// and above.
int dhcpsUsableHost(uint32_t candidate, uint32_t addr, uint32_t mask) {
    const uint32_t first = dhcps::toHost(candidate) >> 24;
    return dhcpsInSubnet(candidate, addr, mask) != 0 && first >= 1 && first <= 223 && first != 127 ? 1 : 0;
}

// A disabled record returns 0 unchecked, so it is stored as given. Checks run in a fixed order, so
// the first failing field decides the result. The record may be modified, because begin and end
// get swapped.
int dhcpsCheckCfg(DHCPS_CFG *cfg, uint32_t lanIp, uint32_t lanMask) {
    if (cfg == nullptr) return -1;
    if (cfg->bDhcps == 0) return 0;
    if (cfg->ulLease > DHCPS_LEASE_LIMIT || cfg->ulLease < DHCPS_LEASE_MIN) return DHCPS_ERR_LEASE;
    // A zero begin passes only when end is zero too, and the reverse applies on the next line. So
    // either both bounds are unset or both are usable hosts of the LAN.
    if (cfg->ipBegin != 0 ? dhcpsUsableHost(cfg->ipBegin, lanIp, lanMask) == 0 : cfg->ipEnd != 0)
        return DHCPS_ERR_BEGIN;
    if (cfg->ipEnd != 0 ? dhcpsUsableHost(cfg->ipEnd, lanIp, lanMask) == 0 : cfg->ipBegin != 0) return DHCPS_ERR_END;
    if (cfg->gateway != 0 && dhcpsUsableHost(cfg->gateway, lanIp, lanMask) == 0) return DHCPS_ERR_GATEWAY;
    if (cfg->dns1 != 0 && ChkLegalIpAddr(cfg->dns1) == 0) return DHCPS_ERR_DNS1;
    if (cfg->dns2 != 0 && ChkLegalIpAddr(cfg->dns2) == 0) return DHCPS_ERR_DNS2;
    // Orders the bounds in place, so the caller stores begin ≤ end. Both the pool-size check and
    // dhcpsFormatConfig rely on this.
    if (dhcps::toHost(cfg->ipBegin) > dhcps::toHost(cfg->ipEnd)) {
        const uint32_t t = cfg->ipBegin;
        cfg->ipBegin = cfg->ipEnd;
        cfg->ipEnd = t;
    }
    // The pool holds end - begin + 1 addresses, so this rejects more than DHCPS_POOL_MAX
    // addresses. Begin and end both zero give 0 and pass.
    if (dhcps::toHost(cfg->ipEnd) - dhcps::toHost(cfg->ipBegin) >= DHCPS_POOL_MAX) return DHCPS_ERR_POOL_SIZE;
    return 0;
}

int dhcpsDerivePool(uint32_t addr, uint32_t mask, uint32_t *begin, uint32_t *end) {
    const uint32_t a = dhcps::toHost(addr), m = dhcps::toHost(mask);
    const int prefix = m == 0 ? 0 : 32 - __builtin_ctz(m);
    if (prefix <= 24) {
        *begin = dhcps::toNet((a & 0xFFFFFF00u) | 100);
        *end = dhcps::toNet((a & 0xFFFFFF00u) | 199);
        return 0;
    }
    if (prefix >= 31) return -1;
    const uint32_t net = a & m, bcast = net | ~m;
    uint32_t first = net + 1, last = bcast - 1;
    // Between /25 and /30 the pool is the whole host range, minus the LAN address when it sits at
    // either end. For x.x.x.1/30, the network is .0, first is .1 and last is .2. Since first
    // equals the address, first becomes .2, giving a pool of .2 to .2.
    if (a == first && first + 1 <= last) ++first;
    if (a == last && last - 1 >= first) --last;
    *begin = dhcps::toNet(first);
    *end = dhcps::toNet(last);
    return 0;
}

// Returns the text length, or -1 on a null argument or when the text does not fit, and a partial
// text is never reported. With no DNS set, the LAN address is offered as DNS. The device's own MAC
// is always pinned to the LAN address, after the enabled static leases.
int dhcpsFormatConfig(char *buf, size_t size, const DHCPS_CFG *cfg, const DAR_INFO *dar, const DAR_ENTRY *entries,
                      const DHCPS_LAN_VIEW *lan) {
    if (buf == nullptr || size == 0 || cfg == nullptr || dar == nullptr || lan == nullptr) return -1;
    size_t len = 0;
    buf[0] = '\0';
    char a[ADDRCONV_IP_STR_LEN], b[ADDRCONV_IP_STR_LEN];
    bool ok = append(buf, size, &len, "start\t%s\nend\t%s\nopt\tlease\t%d\n", ipText(cfg->ipBegin, a),
                     ipText(cfg->ipEnd, b), static_cast<int>(cfg->ulLease));
    if (cfg->dns1 != 0 && cfg->dns2 != 0)
        ok = ok && append(buf, size, &len, "opt\tdns\t%s %s\n", ipText(cfg->dns1, a), ipText(cfg->dns2, b));
    else if (cfg->dns1 != 0 || cfg->dns2 != 0)
        ok = ok && append(buf, size, &len, "opt\tdns\t%s\n", ipText(cfg->dns1 != 0 ? cfg->dns1 : cfg->dns2, a));
    else
        ok = ok && append(buf, size, &len, "opt\tdns\t%s\n", ipText(lan->ip, a));
    // The domain is one value of one line: it ends at the first control
    // character, so that no text of the user becomes a line of its own.
    char domain[DHCPS_DOMAIN_LEN] = "";
    // Copying stops at a NUL as well, since 0 is below 0x20, and i + 1 < size always leaves the
    // last byte as the terminator.
    for (size_t i = 0; i + 1 < sizeof domain; ++i) {
        const auto c = static_cast<unsigned char>(cfg->cDomain[i]);
        if (c < 0x20 || c == 0x7F) break;
        domain[i] = static_cast<char>(c);
    }
    if (domain[0] != '\0') ok = ok && append(buf, size, &len, "opt\tdomain\t%s\n", domain);
    if (cfg->gateway != 0) ok = ok && append(buf, size, &len, "opt\trouter\t%s\n", ipText(cfg->gateway, a));
    ok = ok && append(buf, size, &len, "opt\tsubnet\t%s\n", ipText(lan->mask, a));
    char mac[ADDRCONV_MAC_STR_LEN];
    const uint32_t count = dar->count < DHCPS_DAR_MAX ? dar->count : DHCPS_DAR_MAX;
    for (uint32_t i = 0; entries != nullptr && i < count; ++i) {
        if (entries[i].enable == 0) continue;
        Mac2Str(entries[i].mac, mac, 1);
        ok = ok && append(buf, size, &len, "static_lease\t%s %s\n", mac, ipText(entries[i].ip, a));
    }
    Mac2Str(lan->mac, mac, 1);
    ok = ok && append(buf, size, &len, "static_lease\t%s %s\n", mac, ipText(lan->ip, a));
    // Inclusive count, so .100 to .199 gives 100. It relies on dhcpsCheckCfg having ordered the
    // bounds.
    const uint32_t pool = dhcps::toHost(cfg->ipEnd) - dhcps::toHost(cfg->ipBegin) + 1;
    const int maxLeases = pool < DHCPS_POOL_MAX ? static_cast<int>(pool) : DHCPS_POOL_MAX;
    ok = ok && append(buf, size, &len, "interface\t%s\nmax_leases\t%d\nauto_time\t%d\nlease_file\t%s\npidfile\t%s\n",
                      lan->ifname, maxLeases, static_cast<int>(cfg->ulLease), DHCPS_LEASE_FILE, DHCPS_PID_FILE);
    return ok ? static_cast<int>(len) : -1;
}

// Every failure returns 0: no file, an open or read error, no number, or a pid outside
// 1..0x3FFFFFFF. Callers treat 0 as "no server running".
int getDhcpsPid(void) {
    if (access(DHCPS_PID_FILE, F_OK) != 0) return 0;
    FILE *f = std::fopen(DHCPS_PID_FILE, "r");
    if (f == nullptr) {
        DHCPS_ERR("open pid file %s failed\n", DHCPS_PID_FILE);
        return 0;
    }
    long pid = 0;
    const int n = std::fscanf(f, "%ld", &pid);
    std::fclose(f);
    if (n != 1) {
        DHCPS_ERR("read pid file %s failed\n", DHCPS_PID_FILE);
        return 0;
    }
    if (pid <= 0 || pid > 0x3FFFFFFF) {
        DHCPS_ERR("wrong pid\n");
        return 0;
    }
    return static_cast<int>(pid);
}

}  // extern "C"

namespace dhcps {

bool serverStarted() { return gStarted; }

// Writes the configuration file for the stored record; 0 or -1.
static int generateDhcpsConfigFile() {
    DHCPS_CFG cfg;
    DAR_INFO dar;
    DAR_ENTRY entries[DHCPS_DAR_MAX];
    // A disabled record writes no file. Any earlier file stays as it was.
    if (ucGetDhcpsCfg(&cfg) != 0 || ucGetDarTable(&dar, entries) != 0) return -1;
    if (cfg.bDhcps == 0) {
        DHCPS_ERR("dhcp server disabled\n");
        return -1;
    }
    DHCPS_LAN_VIEW lan;
    lanView(&lan);
    // Text that exceeds 4096 bytes makes dhcpsFormatConfig return -1, so no file is written at all
    // rather than a truncated one.
    char text[4096];
    const int len = dhcpsFormatConfig(text, sizeof text, &cfg, &dar, entries, &lan);
    if (len < 0) return -1;
    FILE *f = std::fopen(DHCPS_CONF_FILE, "w");
    if (f == nullptr) {
        DHCPS_ERR("open config file %s failed\n", DHCPS_CONF_FILE);
        return -1;
    }
    const bool ok = std::fwrite(text, 1, static_cast<size_t>(len), f) == static_cast<size_t>(len);
    return std::fclose(f) == 0 && ok ? 0 : -1;
}

int serverStart() {
    if (generateDhcpsConfigFile() != 0) return -1;
    // The program runs in the background. gStarted becomes true once the command is issued,
    // whether or not the program keeps running, and its pid is only known later from the pid file.
    execFormatCmd("%s %s &", DHCPS_PROG, DHCPS_CONF_FILE);
    gStarted = true;
    return 0;
}

int serverStop(int pid) {
    if (pid <= 0) {
        DHCPS_ERR("wrong pid\n");
        return -1;
    }
    // ESRCH means the process is already gone, which counts as stopped. Either way gStarted is
    // cleared, even when the signal failed for another reason.
    if (kill(pid, SIGTERM) != 0) {
        gStarted = false;
        return errno == ESRCH ? 0 : -1;
    }
    gStarted = false;
    // The next server binds the same port: give this one up to a second to go.
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) usleep(10 * 1000);
    return 0;
}

int leaseTableAttach() {
    // A later call only clears the table that is already attached.
    if (gLeases != nullptr) {
        std::memset(gLeases, 0, DHCPS_LEASE_SHM_SIZE);
        return 0;
    }
    int id = shmget(DHCPS_LEASE_SHM_KEY, DHCPS_LEASE_SHM_SIZE, IPC_CREAT | 0600);
    // EINVAL at an existing key means a segment too small for this size. It is removed and created
    // again at full size.
    if (id < 0 && errno == EINVAL) {
        // A smaller segment at the key (left by someone else): made again.
        const int old = shmget(DHCPS_LEASE_SHM_KEY, 0, 0);
        if (old >= 0) shmctl(old, IPC_RMID, nullptr);
        id = shmget(DHCPS_LEASE_SHM_KEY, DHCPS_LEASE_SHM_SIZE, IPC_CREAT | 0600);
    }
    if (id < 0) {
        DHCPS_ERR("shmget failed\n");
        return -1;
    }
    void *p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1)) {
        DHCPS_ERR("shmat failed\n");
        return -1;
    }
    gLeases = static_cast<DHCPS_LEASE *>(p);
    std::memset(gLeases, 0, DHCPS_LEASE_SHM_SIZE);
    return 0;
}

const DHCPS_LEASE *leaseTable() { return gLeases; }

}  // namespace dhcps

// Decision table: with no pid, a disabled record returns 0 and an enabled one starts. With a pid,
// a disabled record stops, and an enabled one stops then starts.
extern "C" int dhcpServerRestart(void) {
    // Operations and the smart DHCP thread both bring the server in line:
    // one at a time, so that no two servers are started.
    static std::mutex serverLock;
    std::lock_guard<std::mutex> hold(serverLock);
    DHCPS_CFG cfg;
    if (ucGetDhcpsCfg(&cfg) != 0) return -1;
    const bool enabled = cfg.bDhcps != 0;
    int pid = getDhcpsPid();
    if (pid == 0) {
        if (!enabled) {
            std::printf("dhcp server is already stopped\n");
            return 0;
        }
        std::printf("dhcp server start\n");
        return dhcps::serverStart();
    }
    if (!enabled) {
        std::printf("dhcp server stop\n");
        return dhcps::serverStop(pid);
    }
    std::printf("dhcp server restart\n");
    int rc = 0;
    // A server whose pid file went away meanwhile has ended: it is started.
    pid = getDhcpsPid();
    // When stopping fails, nothing is started and -1 is returned, so a second server is never
    // launched beside a running one.
    const bool stopped = pid == 0 || dhcps::serverStop(pid) == 0;
    if (stopped) {
        rc = dhcps::serverStart();
        if (rc != 0) DHCPS_ERR("dhcpServerStart failed.\n");
    }
    // Waits 200 ms after a successful start or a failed stop, but not after a failed start.
    if (!stopped || rc == 0) usleep(200 * 1000);
    return stopped ? rc : -1;
}
