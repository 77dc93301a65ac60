// The smart DHCP thread: a probing DHCP client looks for another DHCP server
// on the LAN; while none answers the device serves addresses itself, and it
// stops serving once one answers (the client's scripts create the result
// file when a server answered).
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "addrconv.h"
#include "cmdmsg.h"
#include "dhcps_internal.h"
#include "dhcps_lan.h"
#include "productinfo.h"
#include "syslog.h"

namespace {

// Client states: None means no probing client runs; StaticProbe is started with the static script
// for LAN type 0 and only while no result file exists; Dynamic is started with the dynamic script
// for LAN type 1.
enum class ClientMode { None, StaticProbe, Dynamic };

// State of the one smart thread, kept across rounds and touched only by that thread. serverStarted
// lets a round stop only a server this thread turned on. wdsRadio starts at -1, meaning no WDS
// link, so the first round sees no change when none exists.
struct SmartState {
    ClientMode mode = ClientMode::None;
    uint32_t clientVlan = 0;
    bool serverStarted = false;  // this thread started the server
    uint32_t serverVlan = 0;
    int wdsRadio = -1;
};

// The probing client's scripts create this file when another DHCP server answered. Its presence
// decides both that probing ends and that serving stops.
bool resultPresent() { return access(SMART_DHCPS_RET_FILE, F_OK) == 0; }

// The bridge, or "<bridge>.<vlan>".
void bridgeName(char *buf, size_t size, uint32_t vlan) {
    // VLAN 0 means no VLAN, so the plain bridge is used; VLAN 5 gives "<bridge>.5".
    if (vlan != 0)
        std::snprintf(buf, size, "%s.%u", prod_getBridgeName(), vlan);
    else
        std::snprintf(buf, size, "%s", prod_getBridgeName());
}

// The probe interface is, in order: a WDS client interface for radio 0 or 1, the bridge's VLAN
// interface, or eth0. When that interface does not exist, it returns false and leaves mode and
// VLAN unchanged. The state is then usually None, so the next round tries again.
bool clientStart(SmartState &s, ClientMode mode, uint32_t vlan) {
    char ifname[32];
    if (s.wdsRadio == 0)
        std::snprintf(ifname, sizeof ifname, "apcli0");
    else if (s.wdsRadio == 1)
        std::snprintf(ifname, sizeof ifname, "apclii0");
    else if (vlan != 0)
        bridgeName(ifname, sizeof ifname, vlan);
    else
        std::snprintf(ifname, sizeof ifname, "eth0");
    if (swWlanCheckNetDev(ifname) == 0) return false;
    char bridge[32];
    bridgeName(bridge, sizeof bridge, vlan);
    // The model name is converted into a buffer sized by ADDRCONV_QUOTED_LEN before it enters the
    // shell command. A failed conversion passes an empty host name.
    char model[ADDRCONV_QUOTED_LEN(64)];
    const char *name = prod_getModelName();
    if (StrToCharsN(name != nullptr ? name : "", model, sizeof model) == nullptr) model[0] = '\0';
    execFormatCmd("%s -h %s -i %s -p %s -s %s -R %s -m", SMART_DHCPC_PROG, model, ifname, SMART_DHCPC_PID_FILE,
                  mode == ClientMode::Dynamic ? SMART_DHCPS_DYNAMIC_SCRIPT : SMART_DHCPS_STATIC_SCRIPT, bridge);
    std::printf("smart dhcps starts dhcp client.\r\n");
    syslogAdd(DHCPS_LOG_CLIENT_START);
    s.mode = mode;
    s.clientVlan = vlan;
    return true;
}

void clientStop(SmartState &s) {
    std::printf("smart dhcps stops dhcp client.\r\n");
    syslogAdd(DHCPS_LOG_CLIENT_STOP);
    // Kills the client program by name with signal 9. The mode drops to None even if no client was
    // running.
    findSystemProc(SMART_DHCPC_PROG, 9);
    s.mode = ClientMode::None;
}

// With LAN type 1 the address and mask in use replace the configured ones, so the pool follows the
// subnet actually present. If the record cannot be read, serverStarted stays false and the next
// round tries again.
void serverStartSmart(SmartState &s, const LAN_CFG &lan, uint32_t vlan) {
    uint32_t ip = lan.ulIp, mask = lan.ulMask;
    if ((lan.smartDhcpsLanType & 0xFF) == 1) swGetLanIpMaskInUse(&ip, &mask);
    dhcps::rederive(ip, mask);
    DHCPS_CFG cfg;
    if (ucGetDhcpsCfg(&cfg) != 0) return;
    cfg.bDhcps = 1;
    ucSetDhcpsCfg(&cfg);
    std::printf("smart dhcps starts dhcp server.\r\n");
    syslogAdd(DHCPS_LOG_SERVER_START);
    dhcpServerRestart();
    s.serverStarted = true;
    s.serverVlan = vlan;
}

// Marks the server stopped and restarts even when the record cannot be read. dhcpServerRestart
// then acts on whatever is stored.
void serverStopSmart(SmartState &s) {
    DHCPS_CFG cfg;
    if (ucGetDhcpsCfg(&cfg) == 0) {
        cfg.bDhcps = 0;
        ucSetDhcpsCfg(&cfg);
    }
    std::printf("smart dhcps stops dhcp server.\r\n");
    syslogAdd(DHCPS_LOG_SERVER_STOP);
    dhcpServerRestart();
    s.serverStarted = false;
}

void round(SmartState &s) {
    LAN_CFG lan{};
    if (swGetLanCfg(&lan) != 0) return;
    const uint32_t v = lan.bVlanEnable != 0 ? lan.vlan : 0;
    const uint32_t t = lan.smartDhcpsLanType & 0xFF;
    // Only types 0 and 1 exist. Any other value leaves the client and server exactly as they are
    // for this round.
    if (t >= 2) {
        DHCPS_ERR("smart dhcps lantype unrecongized!\n");
        return;
    }
    // Disabling tears down what this thread started and removes the result file, so re-enabling
    // starts with a fresh probe.
    if (lan.smartDhcpsEnable == 0) {
        if (s.mode != ClientMode::None) clientStop(s);
        if (s.serverStarted) serverStopSmart(s);
        if (resultPresent()) execFormatCmd("rm -f %s", SMART_DHCPS_RET_FILE);
        s.mode = ClientMode::None;
        return;
    }
    // A changed WDS radio is noticed only while smart DHCP is enabled. A change made while it was
    // disabled counts at the first enabled round.
    const int wds = dhcpsFirstWdsRadio();
    const bool wdsChanged = wds != s.wdsRadio;
    s.wdsRadio = wds;
    switch (s.mode) {
    case ClientMode::None:
        if (t == 1)
            clientStart(s, ClientMode::Dynamic, v);
        else if (!resultPresent())
            clientStart(s, ClientMode::StaticProbe, v);
        break;
    case ClientMode::StaticProbe:
        if (t == 1) {
            clientStop(s);
            clientStart(s, ClientMode::Dynamic, v);
        } else if (resultPresent()) {
            clientStop(s);
        }
        break;
    case ClientMode::Dynamic:
        if (t == 0) {
            clientStop(s);
            if (!resultPresent()) clientStart(s, ClientMode::StaticProbe, v);
        }
        break;
    }
    // A client probing on an old VLAN or WDS interface is restarted in the same mode, so it probes
    // where the LAN now is.
    if (s.mode != ClientMode::None && (s.clientVlan != v || wdsChanged)) {
        const ClientMode mode = s.mode;
        clientStop(s);
        clientStart(s, mode, v);
    }
    // Serving depends only on the result file. Without it, a server runs on the current VLAN; a
    // VLAN change re-derives the pool and restarts. With it, only a server this thread started is
    // stopped.
    if (!resultPresent()) {
        if (!s.serverStarted || s.serverVlan != v) serverStartSmart(s, lan, v);
    } else if (s.serverStarted) {
        serverStopSmart(s);
    }
}

void *smartThread(void *) {
    SmartState s;
    // The period is read once per thread, so a changed environment has no effect on a running
    // thread.
    const useconds_t period = static_cast<useconds_t>(smartDhcpsPeriodMs()) * 1000;
    for (;;) {
        usleep(period);
        round(s);
    }
    return nullptr;
}

}  // namespace

extern "C" {

// Computed on the first call and kept in a function-local static, which C++ initialises once even
// across threads. Values outside 10..600000 ms, or non-numeric ones, give 3000: "5" gives 3000,
// and "250" gives 250.
int smartDhcpsPeriodMs(void) {
    static const int ms = [] {
        const char *v = std::getenv("HUB_SMART_DHCPS_MSEC");
        const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
        return n >= 10 && n <= 600000 ? static_cast<int>(n) : 3000;
    }();
    return ms;
}

// The thread is detached and never joined. Each call creates another thread with its own
// SmartState.
int smart_dhcps_start(void) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    const int rc = pthread_create(&t, &attr, smartThread, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        DHCPS_ERR("pthread_create failed !\n");
        return -1;
    }
    return 0;
}

}  // extern "C"
