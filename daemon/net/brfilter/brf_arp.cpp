// ARP filter (slot 27): the allow list of brarpguard. Kept in memory only:
// it starts empty and off at every start, as the kernel module does.
#include "brf_internal.h"
#include "ucl_op.h"
#include "ucm_lock.h"

// The records are memcpy'd straight from pInData, and BRF_SIZE_OK compares inSize with these
// sizes, so the layouts are pinned here.
static_assert(sizeof(BRF_ENTRY) == 12 && offsetof(BRF_ENTRY, ip) == 8, "filter entry is 12 bytes");
static_assert(sizeof(ARP_SETALL_ITEM) == 10 && offsetof(ARP_SETALL_ITEM, mac) == 4, "ARP item is 10 bytes");
static_assert(sizeof(ARP_SETALL) == 488 && offsetof(ARP_SETALL, count) == 4 && offsetof(ARP_SETALL, item) == 8,
              "ARP set-all record is 488 bytes");

namespace {

// The whole filter, held only in this process. entry[0..count) are the listed pairs; remove, empty
// and reset zero the entries past count.
struct ArpState {
    uint32_t enable;
    uint32_t count;
    BRF_ENTRY entry[ARPFILTER_MAX];
};
ArpState gArp{};
// Guards gArp. Every reader and writer below takes a Guard.
ucm::ModuleLock gLock;
using Guard = ucm::LockGuard<gLock>;

// Built fresh for each call: pointers into gArp, the ARP control path, and arp true to pick the
// ARP console lines.
brf::List list() { return {&gArp.enable, &gArp.count, gArp.entry, ARPFILTER_MAX, BRF_ARP_CTL, true}; }

const UCL_FUNC_DATA kOps[] = {
    {0, nullptr},
    {UCL_OPID(ARPFILTER_SLOT, 0x01), ucl_opfun_af_getGlobal},
    {UCL_OPID(ARPFILTER_SLOT, 0x02), ucl_opfun_af_setGlobal},
    {UCL_OPID(ARPFILTER_SLOT, 0x03), ucl_opfun_af_addItem},
    {UCL_OPID(ARPFILTER_SLOT, 0x04), ucl_opfun_af_delItem},
    {UCL_OPID(ARPFILTER_SLOT, 0x05), ucl_opfun_af_delAll},
    {UCL_OPID(ARPFILTER_SLOT, 0x06), ucl_opfun_setArpDefendCfg},
    {UCL_OP_END, nullptr},
};

int arpInit(int slot) {
    // The lock is made ready before arpfilterReset takes it.
    gLock.ready();
    arpfilterReset();
    // The kernel module is loaded only in fit mode. The list starts empty either way.
    if (brf::fitMode()) brf::loadKmod("brarpguard");
    return ucl_op_addMod(slot, kOps);
}

// Zeroes pad, so only mac and ip come from the message.
BRF_ENTRY entryOf(const UCM_MSG_INFO *info) {
    BRF_ENTRY e;
    std::memcpy(&e, info->pInData, sizeof e);
    std::memset(e.pad, 0, sizeof e.pad);
    return e;
}

int swAddArpFilterItem(const BRF_ENTRY &e) {
    // Held across the duplicate check and the append, so two equal adds cannot both pass the
    // check.
    Guard g;
    return brf::add(list(), e, __func__, __LINE__);
}

}  // namespace

extern "C" {

void arpfilterModRegister(void) { ucl_op_registerOpApiArray(ARPFILTER_SLOT, arpInit); }

void arpfilterReset(void) {
    Guard g;
    // Clears switch, count and entries. No control line is written, so the kernel module is not
    // told.
    gArp = ArpState{};
}

void arpfilterGet(uint32_t *enable, uint32_t *count, BRF_ENTRY out[ARPFILTER_MAX]) {
    Guard g;
    if (enable != nullptr) *enable = gArp.enable;
    if (count != nullptr) *count = gArp.count;
    // out must hold ARPFILTER_MAX entries. The whole table is copied, zeroed tail included.
    if (out != nullptr) std::memcpy(out, gArp.entry, sizeof gArp.entry);
}

int ucl_opfun_af_getGlobal(UCM_MSG_INFO *info) {
    uint32_t on = 0;
    arpfilterGet(&on, nullptr, nullptr);
    return brf::reply(info, static_cast<int32_t>(on));
}

int ucl_opfun_af_setGlobal(UCM_MSG_INFO *info) {
    // Any nonzero v switches the filter on. A control line is written only when the state changes.
    if (!BRF_SIZE_OK(info, 4, true)) return -1;
    uint32_t v;
    std::memcpy(&v, info->pInData, sizeof v);
    Guard g;
    brf::setSwitch(list(), v);
    return 0;
}

// The pair of the kernel module's switch is refused (-1, nothing stored).
int ucl_opfun_af_addItem(UCM_MSG_INFO *info) {
    if (!BRF_SIZE_OK(info, static_cast<int>(sizeof(BRF_ENTRY)), false)) return -1;
    const BRF_ENTRY e = entryOf(info);
    if (brf::reserved(e.mac, e.ip)) {
        std::printf("[OPACL][%s:%d]reserved entry refused\n", __func__, __LINE__);
        return -1;
    }
    // The reply carries BRF_ADD_OK, BRF_ADD_FULL or BRF_ADD_EXISTS from brf::add.
    const int r = swAddArpFilterItem(e);
    return brf::reply(info, r);
}

int ucl_opfun_af_delItem(UCM_MSG_INFO *info) {
    if (!BRF_SIZE_OK(info, static_cast<int>(sizeof(BRF_ENTRY)), false)) return -1;
    const BRF_ENTRY e = entryOf(info);
    if (brf::reserved(e.mac, e.ip)) {
        std::printf("[OPACL][%s:%d]reserved entry refused\n", __func__, __LINE__);
        return -1;
    }
    Guard g;
    // A pair that is not listed is not reported: the operation returns 0 either way.
    brf::remove(list(), e);
    return 0;
}

int ucl_opfun_af_delAll(UCM_MSG_INFO *info) {
    {
        Guard g;
        // The inner block gives the lock back before the reply is allocated.
        brf::empty(list());
    }
    return brf::reply(info, 0);
}

// Every item is checked before anything changes: a record with the switch
// pair among the items it would load is refused whole.
int ucl_opfun_setArpDefendCfg(UCM_MSG_INFO *info) {
    if (!BRF_SIZE_OK(info, static_cast<int>(sizeof(ARP_SETALL)), false)) return -1;
    ARP_SETALL rec;
    std::memcpy(&rec, info->pInData, sizeof rec);
    // rec.count is capped at ARPFILTER_MAX before any item is read.
    const uint32_t n = rec.count < ARPFILTER_MAX ? rec.count : ARPFILTER_MAX;
    // Items are checked and loaded only when replace is 1. Any other value changes just the
    // switch.
    if (rec.replace == 1) {
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t ip;
            std::memcpy(&ip, rec.item[i].ip, 4);
            if (brf::reserved(rec.item[i].mac, ip)) {
                std::printf("[OPACL][%s:%d]reserved entry %u refused\n", __func__, __LINE__, i);
                return -1;
            }
        }
    }
    Guard g;
    const brf::List l = list();
    // The switch line comes first. empty then writes the clear line, code 2, before the items' add
    // lines.
    brf::setSwitch(l, rec.enable);
    if (rec.replace == 1) {
        brf::empty(l);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t ip;
            std::memcpy(&ip, rec.item[i].ip, 4);
            brf::append(l, rec.item[i].mac, ip);
        }
    }
    return 0;
}

}  // extern "C"
