// DHCP server module: validation and sequencing of the server record and the
// static leases, the pool re-derivation for a LAN change, the lease list,
// the slot-4 operations and the "DHCPS" configuration module.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "dhcps_internal.h"
#include "dhcps_lan.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "ucl_op.h"
#include "wlan.h"

namespace {

// Entry 0 is a placeholder. Operations 1 to 9 of the slot follow, and UCL_OP_END ends the table.
const UCL_FUNC_DATA kDhcpsOps[] = {
    {0, nullptr},
    {UCL_OPID(DHCPS_SLOT, 1), opDhcps_getDhcps},
    {UCL_OPID(DHCPS_SLOT, 2), opDhcps_setDhcps},
    {UCL_OPID(DHCPS_SLOT, 3), opDhcps_getDarInfo},
    {UCL_OPID(DHCPS_SLOT, 4), opDhcps_getDarEntryByIdx},
    {UCL_OPID(DHCPS_SLOT, 5), opDhcps_getDarEntry},
    {UCL_OPID(DHCPS_SLOT, 6), opDhcps_addDarEntry},
    {UCL_OPID(DHCPS_SLOT, 7), opDhcps_modifyDarEntry},
    {UCL_OPID(DHCPS_SLOT, 8), opDhcps_delDarEntry},
    {UCL_OPID(DHCPS_SLOT, 9), opDhcps_getLeaseList},
    {UCL_OP_END, nullptr},
};

const UCL_MOD_CFG kDhcpsModCfg = {
    "DHCPS",
    ucDhcps_execute,
    ucDhcps_loadDefault,
    ucDhcps_getSize,
    ucDhcps_setBuffer,
    ucDhcps_dataToJson,
    ucDhcps_JsonToData,
    nullptr,  // the same defaults in fit mode
};

// Zeroed first, so a failed swGetLanIpMaskInUse yields 0/0 rather than stack contents.
void lanInUse(uint32_t *ip, uint32_t *mask) {
    *ip = 0;
    *mask = 0;
    swGetLanIpMaskInUse(ip, mask);
}

// Checks a static lease against the LAN and the other entries (the entry
// with the same key is the one being replaced); 0 or a result.
int checkDar(const DAR_ENTRY &e, const DAR_INFO &dar, const DAR_ENTRY *entries, bool ignoreOwnKey) {
    uint32_t ip, mask;
    lanInUse(&ip, &mask);
    if (dhcpsInSubnet(e.ip, ip, mask) == 0) return DHCPS_ERR_DAR_SUBNET;
    if (e.ip == ip) return DHCPS_ERR_DAR_LANIP;
    for (uint32_t i = 0; i < dar.count; ++i) {
        if (ignoreOwnKey && entries[i].key == e.key) continue;
        if (entries[i].ip == e.ip) return DHCPS_ERR_DAR_IP_USED;
    }
    for (uint32_t i = 0; i < dar.count; ++i) {
        if (ignoreOwnKey && entries[i].key == e.key) continue;
        if (std::memcmp(entries[i].mac, e.mac, 6) == 0) return DHCPS_ERR_DAR_MAC_USED;
    }
    return 0;
}

// The input record of an operation: exactly size bytes.
bool input(const UCM_MSG_INFO *info, void *out, size_t size, const char *func, int line) {
    // Both a missing buffer and a size mismatch fail before anything is copied, so out is written
    // only with a full record.
    if (info->pInData == nullptr) {
        std::printf("[OPDHCPS][%s:%d]Inconsist inMsgLen!\n", func, line);
        return false;
    }
    if (info->inSize != static_cast<int>(size)) {
        std::printf("[OPDHCPS][%s:%d]Inconsist inMsgLen! %d != %d\n", func, line, info->inSize,
                    static_cast<int>(size));
        return false;
    }
    std::memcpy(out, info->pInData, size);
    return true;
}
// sizeof *(out) makes the expected size follow the pointer's type, so each caller passes a pointer
// to the exact record.
#define DHCPS_INPUT(info, out) input(info, out, sizeof *(out), __func__, __LINE__)

// A cleared output record from the block pool handed to the dispatcher.
void *output(UCM_MSG_INFO *info, size_t size) {
    void *p = ucl_memMalloc(size);
    if (p == nullptr) {
        std::printf("[OPDHCPS][%s:%d]no memory\n", __func__, __LINE__);
        return nullptr;
    }
    std::memset(p, 0, size);
    info->pOutData = p;
    info->outSize = static_cast<int>(size);
    info->pfnFree = ucl_memFree;
    return p;
}

// Null until dhcpsSetWdsSource is called. Until then dhcpsFirstWdsRadio reports -1, meaning no WDS
// link.
int (*gFirstWdsRadio)(void) = nullptr;

}  // namespace

namespace dhcps {

void lanView(DHCPS_LAN_VIEW *out) {
    std::memset(out, 0, sizeof *out);
    lanInUse(&out->ip, &out->mask);
    swGetLanMac(out->mac);
    LAN_CFG lan{};
    const char *br = prod_getBridgeName();
    // This names the interface the same way the smart thread's bridgeName does: the VLAN interface
    // only when VLANs are enabled and the VLAN is nonzero.
    if (swGetLanCfg(&lan) == 0 && lan.bVlanEnable != 0 && lan.vlan != 0)
        std::snprintf(out->ifname, sizeof out->ifname, "%s.%u", br, lan.vlan);
    else
        std::snprintf(out->ifname, sizeof out->ifname, "%s", br);
}

bool rederive(uint32_t ip, uint32_t mask) {
    DHCPS_CFG cfg;
    DAR_INFO dar;
    DAR_ENTRY entries[DHCPS_DAR_MAX];
    if (ucGetDhcpsCfg(&cfg) != 0 || ucGetDarTable(&dar, entries) != 0) return false;
    uint32_t begin, end;
    if (dhcpsDerivePool(ip, mask, &begin, &end) != 0) return false;
    if (begin == cfg.ipBegin && end == cfg.ipEnd) return false;
    cfg.ipBegin = begin;
    cfg.ipEnd = end;
    const uint32_t m = toHost(mask), net = toHost(ip) & m;
    // A router outside the new subnet would be of no use to the clients: it
    // moves like the static leases.
    if (cfg.gateway != 0 && dhcpsUsableHost(cfg.gateway, ip, mask) == 0)
        cfg.gateway = toNet((toHost(cfg.gateway) & ~m) | net);
    for (uint32_t i = 0; i < dar.count && i < DHCPS_DAR_MAX; ++i) {
        entries[i].ip = toNet((toHost(entries[i].ip) & ~m) | net);
        // An entry that lands on the LAN address or on an earlier entry's address is disabled, not
        // removed, so the table keeps its count and keys.
        bool clash = entries[i].ip == ip;
        for (uint32_t j = 0; j < i && !clash; ++j) clash = entries[j].ip == entries[i].ip;
        if (clash) entries[i].enable = 0;
    }
    // The store result is not checked. A true return only means the pool changed in memory.
    store(&cfg, &dar, entries);
    return true;
}

}  // namespace dhcps

extern "C" {

int swSetDhcpsCfg(DHCPS_CFG *cfg) {
    if (cfg == nullptr) return -1;
    uint32_t ip, mask;
    lanInUse(&ip, &mask);
    // The check may swap begin and end in cfg. It runs before the LAN-type override, so a bridge
    // LAN still has its fields validated.
    const int check = dhcpsCheckCfg(cfg, ip, mask);
    if (check != 0) return check;
    LAN_CFG lan{};
    if (swGetLanCfg(&lan) == 0 && lan.bLanType == 1) cfg->bDhcps = 0;
    DHCPS_CFG old;
    if (ucGetDhcpsCfg(&old) != 0) return -1;
    // An unchanged record, byte for byte, returns 0 without storing or restarting the server.
    if (std::memcmp(&old, cfg, sizeof old) == 0) return 0;
    if (ucSetDhcpsCfg(cfg) != 0) return -1;
    dhcpServerRestart();
    return 0;
}

int swAddDarEntry(DAR_ENTRY *entry) {
    if (entry == nullptr) return -1;
    DAR_INFO dar;
    DAR_ENTRY entries[DHCPS_DAR_MAX];
    if (ucGetDarTable(&dar, entries) != 0) return -1;
    // Fullness is judged against both the stored maxItem and the array size, whichever is reached
    // first.
    if (dar.count >= dar.maxItem || dar.count >= DHCPS_DAR_MAX) return DHCPS_ERR_DAR_FULL;
    const int check = checkDar(*entry, dar, entries, false);
    if (check != 0) return check;
    // Each add takes the next keyIter value, which is stored with the table. The key is written
    // into the caller's entry before storing, so the caller sees it even if storing fails.
    entry->key = dar.keyIter++;
    std::memset(entry->pad, 0, sizeof entry->pad);
    entries[dar.count++] = *entry;
    if (ucSetDarTable(&dar, entries) != 0) return -1;
    dhcpServerRestart();
    return 0;
}

int swModifyDarEntry(const DAR_ENTRY *entry) {
    if (entry == nullptr) return -1;
    DAR_INFO dar;
    DAR_ENTRY entries[DHCPS_DAR_MAX];
    if (ucGetDarTable(&dar, entries) != 0) return -1;
    uint32_t at = dar.count;
    // Without a break, the last entry with the key wins. A key that is absent leaves at == count
    // and returns -1.
    for (uint32_t i = 0; i < dar.count; ++i)
        if (entries[i].key == entry->key) at = i;
    if (at == dar.count) return -1;
    const int check = checkDar(*entry, dar, entries, true);
    if (check != 0) return check;
    entries[at] = *entry;
    std::memset(entries[at].pad, 0, sizeof entries[at].pad);
    if (ucSetDarTable(&dar, entries) != 0) return -1;
    dhcpServerRestart();
    return 0;
}

int swDelDarEntry(uint32_t key) {
    DAR_INFO dar;
    DAR_ENTRY entries[DHCPS_DAR_MAX];
    if (ucGetDarTable(&dar, entries) != 0) return -1;
    uint32_t at = dar.count;
    for (uint32_t i = 0; i < dar.count; ++i)
        if (entries[i].key == key) at = i;
    if (at == dar.count) return -1;
    // Shifts the later entries down one place and clears the freed last slot. The remaining
    // entries keep their order and keys.
    std::memmove(&entries[at], &entries[at + 1], (dar.count - at - 1) * sizeof(DAR_ENTRY));
    --dar.count;
    std::memset(&entries[dar.count], 0, sizeof(DAR_ENTRY));
    if (ucSetDarTable(&dar, entries) != 0) return -1;
    dhcpServerRestart();
    return 0;
}

int swGetLeaseList(DHCPS_LEASE_LIST *out) {
    if (out == nullptr) return -1;
    const DHCPS_LEASE *table = dhcps::leaseTable();
    // The list is read only from a server this module started and whose pid file is present.
    // Otherwise count is -1, and the table is still copied when attached.
    const int pid = dhcps::serverStarted() ? getDhcpsPid() : 0;
    if (pid == 0 || table == nullptr) {
        out->count = -1;
        if (table != nullptr) std::memcpy(out->leases, table, sizeof out->leases);
        return 0;
    }
    // Signals the server with SIGUSR1 and waits 100 ms before copying the shared table.
    kill(pid, SIGUSR1);
    usleep(100 * 1000);
    std::memcpy(out->leases, table, sizeof out->leases);
    int32_t count = 0;
    // Scanning ends at the first all-zero entry. Only bound entries with an address and time
    // remaining are counted.
    for (const DHCPS_LEASE &l : out->leases) {
        const bool end = l.state == 0 && l.hostname[0] == '\0' && l.ip == 0 && l.remaining == 0 &&
                         std::memcmp(l.mac, "\0\0\0\0\0\0", 6) == 0;
        if (end) break;
        if (l.state == DHCPS_LEASE_BOUND && l.ip != 0 && l.remaining != 0) ++count;
    }
    out->count = count;
    return 0;
}

// ---- entry points of the LAN module ----

int dhcpsLanChanged(uint32_t ip, uint32_t mask) {
    // Acts only when the pool actually changed. A running smart server is restarted through
    // dhcpsSmartServerRestart; its own re-derive then finds nothing new.
    if (!dhcps::rederive(ip, mask)) return 0;
    DHCPS_CFG cfg;
    if (dhcpsSmartServerRunning() != 0) return dhcpsSmartServerRestart();
    // A server the user enabled serves the new subnet from now on too.
    if (ucGetDhcpsCfg(&cfg) == 0 && cfg.bDhcps != 0 && getDhcpsPid() != 0) return dhcpServerRestart();
    return 0;
}

// Reports 1 whenever smart DHCP is enabled and a pid file exists. It does not check who started
// the server.
int dhcpsSmartServerRunning(void) {
    LAN_CFG lan{};
    if (swGetLanCfg(&lan) != 0 || lan.smartDhcpsEnable == 0) return 0;
    return access(DHCPS_PID_FILE, F_OK) == 0 ? 1 : 0;
}

int dhcpsSmartServerRestart(void) {
    uint32_t ip, mask;
    lanInUse(&ip, &mask);
    // Forces bDhcps on whatever the user stored, then brings the server in line through
    // dhcpServerRestart.
    dhcps::rederive(ip, mask);
    DHCPS_CFG cfg;
    if (ucGetDhcpsCfg(&cfg) != 0) return -1;
    cfg.bDhcps = 1;
    ucSetDhcpsCfg(&cfg);
    return dhcpServerRestart();
}

void dhcpsSetWdsSource(int (*firstWdsRadio)(void)) { gFirstWdsRadio = firstWdsRadio; }

int dhcpsFirstWdsRadio(void) { return gFirstWdsRadio != nullptr ? gFirstWdsRadio() : -1; }

// ---- operations ----

int opDhcps_getDhcps(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    DHCPS_CFG cfg;
    if (ucGetDhcpsCfg(&cfg) != 0) return -1;
    auto *out = static_cast<DHCPS_CFG *>(output(info, sizeof(DHCPS_CFG)));
    if (out == nullptr) return -1;
    *out = cfg;
    return 0;
}

int opDhcps_setDhcps(UCM_MSG_INFO *info) {
    DHCPS_CFG in;
    if (info == nullptr || !DHCPS_INPUT(info, &in)) return -1;
    auto *out = static_cast<uint32_t *>(output(info, sizeof(uint32_t)));
    if (out == nullptr) return -1;
    *out = static_cast<uint32_t>(swSetDhcpsCfg(&in));
    return 0;
}

int opDhcps_getDarInfo(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    DAR_INFO dar;
    // A null entry array asks for the table header only.
    if (ucGetDarTable(&dar, nullptr) != 0) return -1;
    auto *out = static_cast<DAR_INFO *>(output(info, sizeof(DAR_INFO)));
    if (out == nullptr) return -1;
    *out = dar;
    return 0;
}

int opDhcps_getDarEntryByIdx(UCM_MSG_INFO *info) {
    uint32_t idx;
    if (info == nullptr || !DHCPS_INPUT(info, &idx)) return -1;
    DAR_INFO dar;
    DAR_ENTRY entries[DHCPS_DAR_MAX];
    // idx is bounded by both the stored count and the array size.
    if (ucGetDarTable(&dar, entries) != 0 || idx >= dar.count || idx >= DHCPS_DAR_MAX) return -1;
    auto *out = static_cast<DAR_ENTRY *>(output(info, sizeof(DAR_ENTRY)));
    if (out == nullptr) return -1;
    *out = entries[idx];
    return 0;
}

int opDhcps_getDarEntry(UCM_MSG_INFO *info) {
    uint32_t key;
    if (info == nullptr || !DHCPS_INPUT(info, &key)) return -1;
    DAR_INFO dar;
    DAR_ENTRY entries[DHCPS_DAR_MAX];
    if (ucGetDarTable(&dar, entries) != 0) return -1;
    for (uint32_t i = 0; i < dar.count && i < DHCPS_DAR_MAX; ++i) {
        if (entries[i].key != key) continue;
        auto *out = static_cast<DAR_ENTRY *>(output(info, sizeof(DAR_ENTRY)));
        if (out == nullptr) return -1;
        *out = entries[i];
        return 0;
    }
    return -1;
}

int opDhcps_addDarEntry(UCM_MSG_INFO *info) {
    DAR_ENTRY in;
    if (info == nullptr || !DHCPS_INPUT(info, &in)) return -1;
    // The output is allocated before the add. A memory failure therefore changes nothing, and on
    // success the result and the entry with its assigned key return together.
    auto *out = static_cast<DHCPS_DAR_ADD_OUT *>(output(info, sizeof(DHCPS_DAR_ADD_OUT)));
    if (out == nullptr) return -1;
    out->result = static_cast<uint32_t>(swAddDarEntry(&in));
    out->entry = in;
    return 0;
}

int opDhcps_modifyDarEntry(UCM_MSG_INFO *info) {
    DAR_ENTRY in;
    if (info == nullptr || !DHCPS_INPUT(info, &in)) return -1;
    auto *out = static_cast<uint32_t *>(output(info, sizeof(uint32_t)));
    if (out == nullptr) return -1;
    *out = static_cast<uint32_t>(swModifyDarEntry(&in));
    return 0;
}

int opDhcps_delDarEntry(UCM_MSG_INFO *info) {
    uint32_t key;
    if (info == nullptr || !DHCPS_INPUT(info, &key)) return -1;
    // No output record is produced: the delete result is the operation's own return value.
    return swDelDarEntry(key);
}

int opDhcps_getLeaseList(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    auto *out = static_cast<DHCPS_LEASE_LIST *>(output(info, sizeof(DHCPS_LEASE_LIST)));
    if (out == nullptr) return -1;
    // The result is ignored. A server that is not running shows up as count -1 in the zeroed
    // output.
    swGetLeaseList(out);
    return 0;
}

// ---- "DHCPS" configuration module: the module start ----

int ucDhcps_execute(void) {
    // Attaches and clears the lease table on every module start. The server is started only
    // outside fit mode and when the record enables it.
    dhcps::leaseTableAttach();
    DHCPS_CFG cfg;
    if (wlanIsFitMode() == 0 && ucGetDhcpsCfg(&cfg) == 0 && cfg.bDhcps != 0) dhcpServerRestart();
    return 0;
}

int dhcpsModInit(int slot) {
    int rc = ucl_op_addMod(slot, kDhcpsOps);
    // The results are OR-ed, so rc is nonzero when either step failed, and both steps always run.
    rc |= ucl_op_setModCfg(slot, &kDhcpsModCfg);
    return rc;
}

void dhcpsModRegister(void) { ucl_op_registerOpApiArray(DHCPS_SLOT, dhcpsModInit); }

}  // extern "C"
