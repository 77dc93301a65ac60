// LAN module: validation and sequencing of LAN changes, the start-up apply,
// the re-apply after the wireless start, the address in use, the slot-3
// operations and the "LAN" configuration module.
#include <arpa/inet.h>

#include <cstring>
#include <mutex>

#include "addrconv.h"
#include "cmdmsg.h"
#include "dhcps_lan.h"
#include "lan.h"
#include "lan_internal.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "resolve.h"
#include "syslog.h"
#include "ucl_op.h"

namespace {

// gNodeLock guards gDomainNode, a block kept only in memory. The domain-node operations write and
// read it whole, and ucLan_execute zeroes it.
std::mutex gNodeLock;
unsigned char gDomainNode[LAN_DOMAIN_NODE_LEN];

// The reply buffer passes to the operation's caller, which frees it through ucl_memFree, so data
// must come from ucl_memMalloc.
void setOutput(UCM_MSG_INFO *info, void *data, size_t size) {
    info->pOutData = data;
    info->outSize = static_cast<int>(size);
    info->pfnFree = ucl_memFree;
}

// The buffer is zero-filled. On failure, a console line is printed and NULL returned.
void *allocOut(size_t size) {
    void *p = ucl_memMalloc(size);
    if (p == nullptr) {
        LAN_ERR("malloc failed!\n");
        return nullptr;
    }
    std::memset(p, 0, size);
    return p;
}

// The reply is four bytes in host byte order.
int putU32(UCM_MSG_INFO *info, uint32_t v) {
    void *p = allocOut(sizeof v);
    if (p == nullptr) return -1;
    std::memcpy(p, &v, sizeof v);
    setOutput(info, p, sizeof v);
    return 0;
}

// The input of a set operation: present and of the size given; the console
// line names the operation.
bool inputOk(UCM_MSG_INFO *info, size_t size, const char *func, int line) {
    if (info->pInData == nullptr) {
        std::printf("[error]%s %d: pMsgData is NULL!\n", func, line);
        return false;
    }
    if (info->inSize != static_cast<int>(size)) {
        std::printf("[error]%s %d: pMsgInfo is error! pMsgInfo->inSize is %d!\n", func, line, info->inSize);
        return false;
    }
    return true;
}

uint32_t lastOctet(uint32_t net) {
    unsigned char b[4];
    std::memcpy(b, &net, 4);
    return b[3];
}

// The pair handed to the DHCP server module after a change.
void tellDhcps(const LAN_CFG &c) {
    // Nothing is sent when dhcpsLanChanged is absent. For a DHCP-sourced address, the live pair
    // replaces the stored one, and if reading it fails the pair sent is 0 and 0.
    if (dhcpsLanChanged == nullptr) return;
    uint32_t ip = c.ulIp, mask = c.ulMask;
    if (lan::addressFromDhcp(c)) swGetLanIpMaskInUse(&ip, &mask);
    dhcpsLanChanged(ip, mask);
}

// Stores a new record and puts it on the interfaces (SetLan, SetTrunk).
int applyNew(const LAN_CFG &in) {
    LAN_CFG old;
    if (swGetLanCfg(&old) != 0) return -1;
    // The comparison covers all 128 bytes, macPad included. An identical record returns 0 without
    // touching any interface.
    if (std::memcmp(&old, &in, sizeof in) == 0) return 0;
    LAN_CFG c = in;
    if (lan::setCfg(&c) != 0) return -1;
    // The address step runs only when smart DHCP's low byte is 0. The VLAN step always runs with
    // the old id and enable flag, and then the DHCP server module is told.
    if ((c.smartDhcpsLanType & 0xFFu) == 0) lan::applyAddress(c);
    lan::vlanSetup(c, old.vlan, old.bVlanEnable != 0);
    tellDhcps(c);
    return 0;
}

// The domain must hold a terminator within its 64 bytes.
bool domainTerminated(const LAN_CFG &c) { return std::memchr(c.domain, '\0', sizeof c.domain) != nullptr; }

// Entry 0 is a placeholder, and UCL_OP_END closes the table. Operations 1 to 12 sit in slot 3.
const UCL_FUNC_DATA kLanOps[] = {
    {0, nullptr},
    {UCL_OPID(LAN_SLOT, 1), ucl_opfun_GetLan},
    {UCL_OPID(LAN_SLOT, 2), ucl_opfun_SetLan},
    {UCL_OPID(LAN_SLOT, 3), ucl_opfun_GetLanIpMask},
    {UCL_OPID(LAN_SLOT, 4), ucl_opfun_GetLanMac},
    {UCL_OPID(LAN_SLOT, 5), ucl_opfun_GetLanBasic},
    {UCL_OPID(LAN_SLOT, 6), ucl_opfun_SetLanBasic},
    {UCL_OPID(LAN_SLOT, 7), ucl_opfun_SetTrunk},
    {UCL_OPID(LAN_SLOT, 8), ucl_opfun_dhcpRenew},
    {UCL_OPID(LAN_SLOT, 9), ucl_opfun_SetDomainNodeCfg},
    {UCL_OPID(LAN_SLOT, 10), ucl_opfun_GetDomainNodeCfg},
    {UCL_OPID(LAN_SLOT, 11), ucl_opfun_fitApSpec_dhcpcReset},
    {UCL_OPID(LAN_SLOT, 12), ucl_opfun_getIpByDNS},
    {UCL_OP_END, nullptr},
};

const UCL_MOD_CFG kLanModCfg = {
    "LAN",          ucLan_execute,    ucLan_loadDefault, ucLan_getSize, ucLan_setBuffer, ucLan_dataToJson,
    ucLan_JsonToData, nullptr,  // no fit-mode defaults of its own
};

// This adapter lets syslog read the LAN address in use.
int logLanSource(uint32_t *ip, uint32_t *mask) { return swGetLanIpMaskInUse(ip, mask); }

}  // namespace

extern "C" {

// Validation of a new record: 0, LAN_ERR_IP, LAN_ERR_MASK, LAN_ERR_VLAN or
// LAN_ERR_DOMAIN (console line for the last two).
int swCheckLanCfg(const LAN_CFG *c) {
    if (ChkLegalIpAddr(c->ulIp) == 0 || (GetNetidRange(c->ulIp) == 'C' && lastOctet(c->ulIp) == 255))
        return LAN_ERR_IP;
    if (ChkLegalMask(c->ulMask) == 0 || ChkLegalIpMask(c->ulIp, c->ulMask) == 0) return LAN_ERR_MASK;
    // The VLAN id is checked only when the VLAN is enabled; a disabled record may carry any id.
    if (c->bVlanEnable != 0 && (c->vlan < 1 || c->vlan > LAN_VLAN_MAX)) {
        LAN_ERR("VLAN id %u out of range 1..%d\n", c->vlan, LAN_VLAN_MAX);
        return LAN_ERR_VLAN;
    }
    if (!domainTerminated(*c)) {
        LAN_ERR("domain longer than %d characters\n", LAN_DOMAIN_LEN - 1);
        return LAN_ERR_DOMAIN;
    }
    return 0;
}

// Both outputs are always written, as 0 on failure. The VLAN interface is read only when the
// record enables a VLAN and it was set up; otherwise vlan 0 reads br0.
int swGetLanIpMaskInUse(uint32_t *ip, uint32_t *mask) {
    uint32_t a = 0, m = 0;
    int rc = 0;
    LAN_CFG c;
    if (swGetLanCfg(&c) != 0) {
        rc = -1;
    } else if (lan::addressFromDhcp(c)) {
        uint32_t id = 0;
        const int vlan = (c.bVlanEnable != 0 && lan::vlanUp(&id)) ? static_cast<int>(id) : 0;
        if (lan::env().liveAddr(vlan, &a, &m, nullptr) != 0) {
            a = m = 0;
            rc = -1;
        }
    } else {
        lan::getApplied(&a, &m);
    }
    if (ip != nullptr) *ip = a;
    if (mask != nullptr) *mask = m;
    return rc;
}

int lanIsInSubnet(uint32_t candidate) {
    uint32_t a = 0, m = 0;
    swGetLanIpMaskInUse(&a, &m);
    const uint32_t x = ntohl(candidate), ip = ntohl(a), mask = ntohl(m);
    return ((x ^ ip) & mask) == 0 && (x & ~mask) != 0 && (x | mask) != 0xFFFFFFFFu ? 1 : 0;
}

// The first octet must also be 1 to 223 and not 127.
int lanIsUsableHost(uint32_t candidate) {
    const uint32_t first = ntohl(candidate) >> 24;
    return lanIsInSubnet(candidate) != 0 && first >= 1 && first <= 223 && first != 127 ? 1 : 0;
}

// The start-up steps run in order: bridge, MAC choice, port MACs with a down/up, switch ingress,
// address, then VLAN with no previous VLAN. An unreadable record returns -1 after the bridge and
// MAC steps have already run.
int ucLan_execute(void) {
    lan::buildBridge();
    lan::chooseMac();
    lan::setPortMacs(true);
    execFormatCmd("ssdk_sh portVlan ingress set 4 fallback");
    execFormatCmd("ssdk_sh portVlan ingress set 5 fallback");
    LAN_CFG c;
    if (swGetLanCfg(&c) != 0) return -1;
    lan::applyAddress(c);
    lan::vlanSetup(c, 0, false);
    {
        std::lock_guard<std::mutex> g(gNodeLock);
        std::memset(gDomainNode, 0, sizeof gDomainNode);
    }
    syslogSetLanSource(logLanSource);
    syslogAdd(LAN_LOG_INIT_OK);
    return 0;
}

// The stored id is passed as the previous one, so an enabled VLAN is removed and added again. The
// route and resolver are reset, except in fit mode and plain dynamic mode, where the DHCP client
// sets them.
int lanWlanReapply(void) {
    LAN_CFG c;
    if (swGetLanCfg(&c) != 0) return -1;
    lan::setPortMacs(false);
    lan::vlanSetup(c, c.vlan, c.bVlanEnable != 0);
    if (!lan::fitMode() && !((c.smartDhcpsLanType & 0xFFu) == 0 && c.bLanType == 1)) {
        lan::defaultRoute(c.gateway);
        lan::resolver(c.priDnsServer, c.secDnsServer);
    }
    return 0;
}

// ---- operations ----

int ucl_opfun_GetLan(UCM_MSG_INFO *info) {
    // The reply is a copy of the record; if the record cannot be read, the buffer is freed and -1
    // returned.
    auto *out = static_cast<LAN_CFG *>(allocOut(sizeof(LAN_CFG)));
    if (out == nullptr) return -1;
    if (swGetLanCfg(out) != 0) {
        ucl_memFree(out);
        return -1;
    }
    setOutput(info, out, sizeof *out);
    return 0;
}

// A rejected record still returns 0, with the LAN_ERR_ code as the four-byte reply. -1 comes only
// from bad input, a failed store or apply, or a failed allocation.
int ucl_opfun_SetLan(UCM_MSG_INFO *info) {
    if (!inputOk(info, sizeof(LAN_CFG), __func__, __LINE__)) return -1;
    LAN_CFG c;
    std::memcpy(&c, info->pInData, sizeof c);
    uint32_t rc = static_cast<uint32_t>(swCheckLanCfg(&c));
    if (rc == 0 && applyNew(c) != 0) return -1;
    return putU32(info, rc);
}

// The pair is replied even when it cannot be read, as zeros.
int ucl_opfun_GetLanIpMask(UCM_MSG_INFO *info) {
    uint32_t pair[2] = {0, 0};
    swGetLanIpMaskInUse(&pair[0], &pair[1]);
    void *p = allocOut(sizeof pair);
    if (p == nullptr) return -1;
    std::memcpy(p, pair, sizeof pair);
    setOutput(info, p, sizeof pair);
    return 0;
}

int ucl_opfun_GetLanMac(UCM_MSG_INFO *info) {
    void *p = allocOut(6);
    if (p == nullptr) return -1;
    std::memcpy(p, lan::lanMac(), 6);
    setOutput(info, p, 6);
    return 0;
}

// ethVlan is only stored and reported; nothing here applies it.
int ucl_opfun_GetLanBasic(UCM_MSG_INFO *info) {
    LAN_STORE s;
    if (lan::getStore(&s) != 0) {
        std::printf("[LAN_ERROR: %s:%d]swGetLanBasicCfg failed!\n\n", __func__, __LINE__);
        return -1;
    }
    return putU32(info, s.ethVlan);
}

// Only ethVlan is written to storage, and no interface is touched.
int ucl_opfun_SetLanBasic(UCM_MSG_INFO *info) {
    if (info->pInData == nullptr) {
        std::printf("[error]%s %d: pMsgData is NULL!\n", __func__, __LINE__);
        return -1;
    }
    if (info->inSize != 4) {
        std::printf("[error]%s %d: pMsg is error! pMsg->inSize is %d!\n", __func__, __LINE__, info->inSize);
        return -1;
    }
    LAN_STORE s;
    if (lan::getStore(&s) != 0) return -1;
    std::memcpy(&s.ethVlan, info->pInData, 4);
    return lan::setStore(&s);
}

// Only a changed value goes through applyNew, which stores the record and reruns the address and
// VLAN steps. A failure is replied as 0xFFFFFFFF.
int ucl_opfun_SetTrunk(UCM_MSG_INFO *info) {
    if (!inputOk(info, 4, __func__, __LINE__)) return -1;
    uint32_t v;
    std::memcpy(&v, info->pInData, 4);
    LAN_CFG c;
    uint32_t rc = 0;
    if (swGetLanCfg(&c) != 0) {
        rc = static_cast<uint32_t>(-1);
    } else if (v != c.bTrunkEnable) {
        c.bTrunkEnable = v;
        if (applyNew(c) != 0) rc = static_cast<uint32_t>(-1);
    }
    // The record is read again, so the dump shows what storage holds.
    if (swGetLanCfg(&c) == 0) lan::printDump(c);
    return putU32(info, rc);
}

// The payload's content is ignored. dhcpcRenew's result becomes the operation's result, and no
// reply data is set.
int ucl_opfun_dhcpRenew(UCM_MSG_INFO *info) {
    if (!inputOk(info, 4, __func__, __LINE__)) return -1;
    return dhcpcRenew();
}

// The block is copied only when it differs, and the reply is always 0.
int ucl_opfun_SetDomainNodeCfg(UCM_MSG_INFO *info) {
    if (!inputOk(info, LAN_DOMAIN_NODE_LEN, __func__, __LINE__)) return -1;
    {
        std::lock_guard<std::mutex> g(gNodeLock);
        if (std::memcmp(gDomainNode, info->pInData, LAN_DOMAIN_NODE_LEN) != 0)
            std::memcpy(gDomainNode, info->pInData, LAN_DOMAIN_NODE_LEN);
    }
    return putU32(info, 0);
}

int ucl_opfun_GetDomainNodeCfg(UCM_MSG_INFO *info) {
    void *p = allocOut(LAN_DOMAIN_NODE_LEN);
    if (p == nullptr) return -1;
    {
        std::lock_guard<std::mutex> g(gNodeLock);
        std::memcpy(p, gDomainNode, LAN_DOMAIN_NODE_LEN);
    }
    setOutput(info, p, LAN_DOMAIN_NODE_LEN);
    return 0;
}

// The four-byte input is ignored. If the reset cannot be sent, the bridge address and both files
// are left in place.
int ucl_opfun_fitApSpec_dhcpcReset(UCM_MSG_INFO *info) {
    if (info->pInData == nullptr) {
        std::printf("[error]%s %d: pMsgData is NULL!\n", __func__, __LINE__);
        return -1;
    }
    if (info->inSize != 4) {
        std::printf("[error]%s %d: Msg is error! pMsgInfo->inSize is %d!\n", __func__, __LINE__, info->inSize);
        return -1;
    }
    if (dhcpcReset() != 0) return -1;
    execFormatCmd("ifconfig %s 0.0.0.0", prod_getBridgeName());
    execFormatCmd("rm -f /tmp/acip.txt");
    execFormatCmd("rm -f /tmp/dnsip.txt");
    return 0;
}

int ucl_opfun_getIpByDNS(UCM_MSG_INFO *info) {
    if (info->pInData == nullptr) {
        std::printf("[error]%s %d: pMsgData is NULL!\n", __func__, __LINE__);
        return -1;
    }
    if (info->inSize != static_cast<int>(sizeof(LAN_DNS_QUERY))) {
        std::printf("[error]%s %d: Msg is error! pMsg->inSize is %d   sizeof: %d\n", __func__, __LINE__, info->inSize,
                    static_cast<int>(sizeof(LAN_DNS_QUERY)));
        return -1;
    }
    LAN_DNS_QUERY q;
    std::memcpy(&q, info->pInData, sizeof q);
    // The host may fill all 64 bytes without a terminator, so it is copied into a 65-byte buffer
    // that is always terminated.
    char host[sizeof q.host + 1];
    std::memcpy(host, q.host, sizeof q.host);
    host[sizeof q.host] = '\0';
    // ox_getHostByName's return value is replied as four bytes.
    return putU32(info, ox_getHostByName(host, q.server, 3));
}

int lanModInit(int slot) {
    // The two results are ORed, so the result is non-zero if either step fails.
    int rc = ucl_op_addMod(slot, kLanOps);
    rc |= ucl_op_setModCfg(slot, &kLanModCfg);
    return rc;
}

// This registers lanModInit for slot 3.
void lanModRegister(void) { ucl_op_registerOpApiArray(LAN_SLOT, lanModInit); }

}  // extern "C"
