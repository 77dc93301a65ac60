// LAN interface commands: the bridge and its ports, the port MACs, the
// address, default route and resolver file, the management VLAN. Every
// command runs synchronously through the shell command service; addresses are
// dotted texts of our own records, nothing of a user reaches the shell here.
#include <cstring>

#include "addrconv.h"
#include "cmdmsg.h"
#include "dhcps_lan.h"
#include "lan.h"
#include "lan_internal.h"
#include "productinfo.h"
#include "syslog.h"

namespace {

struct Dotted {
    char s[ADDRCONV_IP_STR_LEN];
    explicit Dotted(uint32_t net) { IpAddr2Str(net, s); }
};

void macText(const uint8_t *mac, char out[ADDRCONV_MAC_STR_LEN]) { Mac2Str(mac, out, 1); }

bool hasPort(const char *name) { return name != nullptr && name[0] != '\0'; }

// Address (and mask, and gateway) the VLAN step works with.
struct Addr {
    uint32_t ip = 0, mask = 0, gateway = 0;
};

Addr vlanAddr(const LAN_CFG &c, uint32_t prevVlan, bool prevEnabled) {
    Addr a;
    if (!lan::addressFromDhcp(c)) {
        a.ip = c.ulIp;
        a.mask = c.ulMask;
        a.gateway = c.gateway;
        return a;
    }
    uint32_t up = 0;
    const int vlan = (prevEnabled && lan::vlanUp(&up) && up == prevVlan) ? static_cast<int>(prevVlan) : 0;
    lan::env().liveAddr(vlan, &a.ip, &a.mask, &a.gateway);
    return a;
}

// Puts the address on an interface without its own mask argument, then the
// mask (a bare "ifconfig IF ADDR" would give the address its class's mask).
void addressUp(const char *ifname, const Addr &a) {
    execFormatCmd("ifconfig %s %s up", ifname, Dotted(a.ip).s);
    if (a.mask != 0) execFormatCmd("ifconfig %s netmask %s", ifname, Dotted(a.mask).s);
}

}  // namespace

namespace lan {

void buildBridge() {
    const char *br = prod_getBridgeName();
    const char *eth0 = prod_getEth0Name();
    const char *eth1 = prod_getEth1Name();
    execFormatCmd("brctl addbr %s", br);
    if (hasPort(eth0)) execFormatCmd("brctl addif %s %s", br, eth0);
    if (hasPort(eth1)) execFormatCmd("brctl addif %s %s", br, eth1);
    execFormatCmd("brctl setfd %s 0", br);
    if (hasPort(eth0)) execFormatCmd("ifconfig %s up", eth0);
    if (hasPort(eth1)) execFormatCmd("ifconfig %s up", eth1);
    execFormatCmd("ifconfig %s up", br);
    execFormatCmd("ifconfig lo up");
}

void setPortMacs(bool downUp) {
    char mac[ADDRCONV_MAC_STR_LEN];
    LAN_CFG c;
    if (downUp || swGetLanCfg(&c) != 0)
        macText(lanMac(), mac);
    else
        macText(c.mac, mac);
    const char *ports[] = {prod_getEth0Name(), prod_getEth1Name()};
    for (const char *p : ports) {
        if (!hasPort(p)) continue;
        if (downUp) execFormatCmd("ifconfig %s down", p);
        execFormatCmd("ifconfig %s hw ether %s", p, mac);
        if (downUp) execFormatCmd("ifconfig %s up", p);
    }
    if (!downUp) execFormatCmd("ifconfig %s hw ether %s", prod_getBridgeName(), mac);
}

void setAddress(uint32_t ip, uint32_t mask) {
    setApplied(ip, mask);
    const Dotted a(ip), m(mask);
    execFormatCmd("ifconfig %s %s netmask %s", prod_getBridgeName(), a.s, m.s);
    syslogAdd(LAN_LOG_IP_CHANGED, a.s, m.s);
    execFormatCmd("echo %s > /proc/net/logindns/ip_address", a.s);
}

void defaultRoute(uint32_t gateway) {
    if (gateway == 0) return;
    execFormatCmd("route del default");
    execFormatCmd("route add default gw %s", Dotted(gateway).s);
}

void resolver(uint32_t pri, uint32_t sec) {
    if (pri != 0) execFormatCmd("echo 'nameserver %s' > /tmp/resolv.conf", Dotted(pri).s);
    if (sec != 0) execFormatCmd("echo 'nameserver %s' >> /tmp/resolv.conf", Dotted(sec).s);
}

void applyAddress(LAN_CFG &c) {
    if (fitMode()) {
        initLanLinkThread();
        return;
    }
    if ((c.smartDhcpsLanType & 0xFFu) == 1) {
        c.ulIp = prod_getDefaultIp();
        c.ulMask = prod_getDefaultMask();
        c.gateway = prod_getDefaultGateway();
        c.priDnsServer = prod_getDefaultGateway();
        c.secDnsServer = 0;
        setCfg(&c);
    } else if (c.bLanType == 1) {
        // Dynamic: the DHCP client sets address, route and resolver; the
        // fallback address follows when no lease comes in time.
        initLanLinkThread();
        if (c.bFallback != 0) initLanFallbackThread();
        return;
    } else {
        dhcpcStop();
    }
    setAddress(c.ulIp, c.ulMask);
    defaultRoute(c.gateway);
    resolver(c.priDnsServer, c.secDnsServer);
}

void restartLanbeacon() {
    if (findSystemProc("usr/sbin/lanbeacon", 9) == 0) return;
    std::printf("Restart device disover process.\n");
    execFormatCmd("/usr/sbin/lanbeacon >/dev/console &");
}

void vlanSetup(const LAN_CFG &c, uint32_t prevVlan, bool prevEnabled) {
    if (fitMode()) return;
    const char *br = prod_getBridgeName();
    const Addr a = vlanAddr(c, prevVlan, prevEnabled);
    uint32_t upId = 0;
    const bool wasUp = vlanUp(&upId);
    char vif[32];
    if (c.bVlanEnable != 0) {
        if (prevEnabled) execFormatCmd("vconfig rem %s.%u", br, prevVlan);
        execFormatCmd("vconfig add %s %u", br, c.vlan);
        std::snprintf(vif, sizeof vif, "%s.%u", br, c.vlan);
        if (swWlanCheckNetDev(vif) == 0) {
            // No VLAN interface (a kernel without 802.1Q, or a refused id):
            // the untagged LAN on the bridge keeps (or gets back) the address.
            LAN_ERR("management VLAN %u not set up: \"vconfig add %s %u\" made no %s (no 802.1Q support?); "
                    "the LAN stays untagged on %s\n",
                    c.vlan, br, c.vlan, vif, br);
            setVlanUp(false, 0);
            if (wasUp) addressUp(br, a);
        } else {
            execFormatCmd("ifconfig %s 0.0.0.0", br);
            addressUp(vif, a);
            setVlanUp(true, c.vlan);
            restartLanbeacon();
            if (prevEnabled && prevVlan == c.vlan && dhcpsSmartServerRunning != nullptr &&
                dhcpsSmartServerRunning() != 0 && dhcpsSmartServerRestart != nullptr)
                dhcpsSmartServerRestart();
        }
    } else if (prevEnabled) {
        execFormatCmd("vconfig rem %s.%u", br, prevVlan);
        addressUp(br, a);
        setVlanUp(false, 0);
        restartLanbeacon();
    }
    defaultRoute(a.gateway);
}

void printDump(const LAN_CFG &c) {
    std::printf("\n*******network lan config********\n");
    std::printf("bLanType:%d\n", static_cast<int>(c.bLanType));
    std::printf("ulIp:%x ulMask:%x\n", c.ulIp, c.ulMask);
    std::printf("bFallback:%x\n", c.bFallback);
    std::printf("bTrunkEnable:%d\n", static_cast<int>(c.bTrunkEnable));
}

}  // namespace lan
