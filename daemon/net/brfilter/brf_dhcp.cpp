// DHCP filter (slot 26, "wlanDhcpFilter"): the list of the DHCP filter
// module outside this system, kept in the configuration store and rebuilt in
// the kernel when the configuration is applied in fit mode.
#include <cJSON.h>

#include "addrconv.h"
#include "brf_internal.h"
#include "ucl_op.h"
#include "ucm_lock.h"

// The store's record and the message record are copied with memcpy, so their layouts are pinned.
static_assert(sizeof(DHCPFILTER_CFG) == 296 && offsetof(DHCPFILTER_CFG, entry) == 8,
              "DHCP filter configuration is 296 bytes");
static_assert(sizeof(DHCP_SETALL_ITEM) == 7, "DHCP item is 7 bytes");
static_assert(sizeof(DHCP_SETALL) == 176 && offsetof(DHCP_SETALL, count) == 4 && offsetof(DHCP_SETALL, item) == 8,
              "DHCP set-all record is 176 bytes");

namespace {

// The module's slice of the store's data area (any alignment: copied in and
// out whole), or the module's own record before the store hands it out.
void *gArea = nullptr;
// Holds the configuration until setBuffer hands over an area. Changes made before then stay here
// and are not copied into that area.
DHCPFILTER_CFG gFallback{};
ucm::ModuleLock gLock;
using Guard = ucm::LockGuard<gLock>;

// Copied out whole, so gArea needs no alignment. Every caller holds gLock around the load, the
// change and the store.
DHCPFILTER_CFG load() {
    DHCPFILTER_CFG c;
    std::memcpy(&c, gArea != nullptr ? gArea : &gFallback, sizeof c);
    return c;
}
void store(const DHCPFILTER_CFG &c) { std::memcpy(gArea != nullptr ? gArea : &gFallback, &c, sizeof c); }

// Points into c, so changes reach the store only when c is stored back. arp false selects the DHCP
// console lines.
brf::List listOf(DHCPFILTER_CFG &c) { return {&c.enable, &c.count, c.entry, DHCPFILTER_MAX, BRF_DHCP_CTL, false}; }

// Runs fn on the stored list under the lock and keeps what it changed.
template <typename Fn>
auto withList(Fn fn) {
    Guard g;
    DHCPFILTER_CFG c = load();
    auto r = fn(listOf(c));
    store(c);
    return r;
}

// The whole state into the kernel module: off, emptied, the entries, then on.
void writeAll() {
    // Holding the lock across every line keeps a change from landing between them.
    Guard g;
    const DHCPFILTER_CFG c = load();
    // Off (0), then clear (2), then the entries; the filter is switched on again only at the end,
    // so it never filters on a half-built list.
    brf::switchLine(BRF_DHCP_CTL, 0);
    brf::switchLine(BRF_DHCP_CTL, 2);
    // A stored count above the table is capped here but not corrected in the store.
    const uint32_t n = c.count < DHCPFILTER_MAX ? c.count : DHCPFILTER_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        if (brf::reserved(c.entry[i].mac, c.entry[i].ip)) continue;  // a stored switch pair is no entry
        brf::ctlLine(BRF_DHCP_CTL, "%s %u 1", brf::macText(c.entry[i].mac).s, brf::keyOf(c.entry[i].ip));
    }
    if (c.enable != 0) brf::switchLine(BRF_DHCP_CTL, 1);
}

int execute() {
    // Outside fit mode, execute leaves the kernel alone.
    if (!brf::fitMode()) return 0;
    brf::loadKmod("brdhcpguard");
    writeAll();
    return 0;
}

int loadDefault() {
    Guard g;
    store(DHCPFILTER_CFG{});
    return 0;
}

int getSize() { return static_cast<int>(sizeof(DHCPFILTER_CFG)); }

// From here on, load and store use buf. The lock keeps a load from running during the change.
int setBuffer(void *buf) {
    Guard g;
    gArea = buf;
    return 0;
}

// Built from a copy taken under the lock, so the lock is not held during cJSON allocations.
void *toJson() {
    DHCPFILTER_CFG c;
    dhcpfilterGet(&c);
    cJSON *obj = cJSON_CreateObject();
    if (obj == nullptr) return nullptr;
    cJSON *grid = cJSON_CreateArray();
    // grid is attached only after enable and count were added. On failure it is deleted on its
    // own, since obj does not own it yet.
    bool ok = grid != nullptr && cJSON_AddBoolToObject(obj, "enable", c.enable != 0 ? 1 : 0) != nullptr &&
              cJSON_AddNumberToObject(obj, "count", c.count) != nullptr;
    if (ok) cJSON_AddItemToObject(obj, "dhcpFilterGrid", grid);
    else cJSON_Delete(grid);
    // Only the first count entries, at most DHCPFILTER_MAX, go into the grid. The "count" field
    // carries the raw stored count.
    const uint32_t n = c.count < DHCPFILTER_MAX ? c.count : DHCPFILTER_MAX;
    for (uint32_t i = 0; ok && i < n; ++i) {
        char mac[ADDRCONV_MAC_STR_LEN];
        char ip[ADDRCONV_IP_STR_LEN];
        cJSON *item = cJSON_CreateObject();
        // ip is written from keyOf, the kernel's key form, and fromJson turns it back with
        // ipOfKey.
        ok = item != nullptr && cJSON_AddStringToObject(item, "mac", strconv_mac2Str(c.entry[i].mac, mac)) != nullptr &&
             cJSON_AddStringToObject(item, "ip", strconv_ip2Str(brf::keyOf(c.entry[i].ip), ip)) != nullptr;
        // A created item is attached even when one of its fields failed, so deleting obj frees it.
        // The loop then stops on !ok.
        if (item != nullptr) cJSON_AddItemToArray(grid, item);
    }
    if (!ok) {
        cJSON_Delete(obj);
        return nullptr;
    }
    return obj;
}

// A text that is not an address leaves the field as it was (zero).
int fromJson(void *json) {
    const cJSON *obj = static_cast<const cJSON *>(json);
    if (obj == nullptr) {
        std::printf("ERROR: The dhcpFilter config is null !\n");
        // Returns 0 even for a null object.
        return 0;
    }
    Guard g;
    // Starts from the stored record, so fields missing from the JSON keep their stored values.
    DHCPFILTER_CFG c = load();
    const cJSON *en = cJSON_GetObjectItemCaseSensitive(obj, "enable");
    if (cJSON_IsBool(en)) c.enable = cJSON_IsTrue(en) ? 1 : 0;
    const cJSON *count = cJSON_GetObjectItemCaseSensitive(obj, "count");
    if (cJSON_IsNumber(count)) {
        const double v = count->valuedouble;
        // Example: 3.7 gives 3, -1 gives 0, and anything at or above DHCPFILTER_MAX gives
        // DHCPFILTER_MAX. NaN fails both tests and gives 0.
        c.count = v >= DHCPFILTER_MAX ? DHCPFILTER_MAX : (v > 0 ? static_cast<uint32_t>(v) : 0);
    }
    const cJSON *grid = cJSON_GetObjectItemCaseSensitive(obj, "dhcpFilterGrid");
    // Without a grid, enable and count are still stored.
    if (!cJSON_IsArray(grid)) {
        store(c);
        return 0;
    }
    uint32_t i = 0;
    // Items map to entries by position. Entries past the grid's end keep their stored values, and
    // count is not set to the number of items.
    for (const cJSON *item = grid->child; item != nullptr && i < DHCPFILTER_MAX; item = item->next, ++i) {
        const cJSON *mac = cJSON_GetObjectItemCaseSensitive(item, "mac");
        if (cJSON_IsString(mac) && mac->valuestring != nullptr) {
            uint8_t m[6];
            // A return of 0 from strconv_str2Mac counts as parsed. Otherwise the stored MAC stays.
            if (strconv_str2Mac(mac->valuestring, m) == 0) std::memcpy(c.entry[i].mac, m, 6);
        }
        const cJSON *ip = cJSON_GetObjectItemCaseSensitive(item, "ip");
        // Only a string shorter than ADDRCONV_IP_STR_LEN is converted. Whatever strconv_str2Ip
        // returns is then stored through ipOfKey.
        if (cJSON_IsString(ip) && ip->valuestring != nullptr && std::strlen(ip->valuestring) < ADDRCONV_IP_STR_LEN)
            c.entry[i].ip = brf::ipOfKey(strconv_str2Ip(ip->valuestring));
    }
    store(c);
    return 0;
}

// The hooks the configuration store calls for "wlanDhcpFilter", in its field order.
const UCL_MOD_CFG kCfg = {"wlanDhcpFilter", execute, loadDefault, getSize, setBuffer, toJson, fromJson, nullptr};

const UCL_FUNC_DATA kOps[] = {
    {0, nullptr},
    {UCL_OPID(DHCPFILTER_SLOT, 0x01), ucl_opfun_df_getGlobal},
    {UCL_OPID(DHCPFILTER_SLOT, 0x02), ucl_opfun_df_setGlobal},
    {UCL_OPID(DHCPFILTER_SLOT, 0x03), ucl_opfun_df_addItem},
    {UCL_OPID(DHCPFILTER_SLOT, 0x04), ucl_opfun_df_delItem},
    {UCL_OPID(DHCPFILTER_SLOT, 0x05), ucl_opfun_df_delAll},
    {UCL_OPID(DHCPFILTER_SLOT, 0x06), ucl_opfun_df_apply},
    {UCL_OPID(DHCPFILTER_SLOT, 0x07), ucl_opfun_setDhcpDefendCfg},
    {UCL_OP_END, nullptr},
};

int dhcpInit(int slot) {
    gLock.ready();
    // Registers both the op table and the configuration hooks, and returns the two results ORed
    // together.
    return ucl_op_addMod(slot, kOps) | ucl_op_setModCfg(slot, &kCfg);
}

BRF_ENTRY entryOf(const UCM_MSG_INFO *info) {
    BRF_ENTRY e;
    std::memcpy(&e, info->pInData, sizeof e);
    std::memset(e.pad, 0, sizeof e.pad);
    return e;
}

int swAddDhcpFilterItem(const BRF_ENTRY &e) {
    // withList holds the lock across the duplicate check and the append.
    return withList([&](const brf::List &l) { return brf::add(l, e, "swAddDhcpFilterItem", __LINE__); });
}

// A set-all item as a filter entry; false for an unknown kind.
bool itemEntry(const DHCP_SETALL_ITEM &it, BRF_ENTRY *e) {
    *e = BRF_ENTRY{};
    // A MAC item gives an entry with a zero ip, and an IP item gives one with a zero MAC. Only the
    // first 6 or 4 bytes of value are used.
    if (it.kind == DHCP_ITEM_MAC) {
        std::memcpy(e->mac, it.value, 6);
        return true;
    }
    if (it.kind == DHCP_ITEM_IP) {
        std::memcpy(&e->ip, it.value, 4);
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

void dhcpfilterModRegister(void) { ucl_op_registerOpApiArray(DHCPFILTER_SLOT, dhcpInit); }
const UCL_MOD_CFG *dhcpfilterModCfg(void) { return &kCfg; }

void dhcpfilterGet(DHCPFILTER_CFG *out) {
    Guard g;
    *out = load();
}

int ucl_opfun_df_getGlobal(UCM_MSG_INFO *info) {
    DHCPFILTER_CFG c;
    dhcpfilterGet(&c);
    return brf::reply(info, static_cast<int32_t>(c.enable));
}

int ucl_opfun_df_setGlobal(UCM_MSG_INFO *info) {
    if (!BRF_SIZE_OK(info, 4, true)) return -1;
    uint32_t v;
    std::memcpy(&v, info->pInData, sizeof v);
    // setSwitch writes the switch line only on a change. Nothing is saved to the configuration
    // file here.
    withList([&](const brf::List &l) {
        brf::setSwitch(l, v);
        return 0;
    });
    return 0;
}

int ucl_opfun_df_addItem(UCM_MSG_INFO *info) {
    if (!BRF_SIZE_OK(info, static_cast<int>(sizeof(BRF_ENTRY)), false)) return -1;
    const BRF_ENTRY e = entryOf(info);
    if (brf::reserved(e.mac, e.ip)) {
        std::printf("[OPACL][%s:%d]reserved entry refused\n", __func__, __LINE__);
        return -1;
    }
    return brf::reply(info, swAddDhcpFilterItem(e));
}

int ucl_opfun_df_delItem(UCM_MSG_INFO *info) {
    if (!BRF_SIZE_OK(info, static_cast<int>(sizeof(BRF_ENTRY)), false)) return -1;
    const BRF_ENTRY e = entryOf(info);
    if (brf::reserved(e.mac, e.ip)) {
        std::printf("[OPACL][%s:%d]reserved entry refused\n", __func__, __LINE__);
        return -1;
    }
    // Only a removal that happened is saved. addItem, delAll and setGlobal do not save.
    const bool removed = withList([&](const brf::List &l) { return brf::remove(l, e); });
    if (removed) brf::saveAndLog();
    return 0;
}

int ucl_opfun_df_delAll(UCM_MSG_INFO *info) {
    // Clears the stored list and sends code 2, without saving.
    withList([](const brf::List &l) {
        brf::empty(l);
        return 0;
    });
    return brf::reply(info, 0);
}

int ucl_opfun_df_apply(UCM_MSG_INFO *) {
    // Rewrites the kernel from the store even outside fit mode, unlike execute.
    writeAll();
    return 0;
}

// Every item is checked before anything changes: a record with an item of
// unknown kind is refused whole (-1, nothing stored or written).
int ucl_opfun_setDhcpDefendCfg(UCM_MSG_INFO *info) {
    if (!BRF_SIZE_OK(info, static_cast<int>(sizeof(DHCP_SETALL)), false)) return -1;
    DHCP_SETALL rec;
    std::memcpy(&rec, info->pInData, sizeof rec);
    // n is capped before entries is filled, so every index stays inside entries.
    const uint32_t n = rec.count < DHCPFILTER_MAX ? rec.count : DHCPFILTER_MAX;
    BRF_ENTRY entries[DHCPFILTER_MAX];
    if (rec.replace == 1) {
        for (uint32_t i = 0; i < n; ++i) {
            // Checked before any change, so a bad item leaves both the store and the kernel as
            // they were.
            if (!itemEntry(rec.item[i], &entries[i])) {
                std::printf("[OPACL][%s:%d]item %u: unknown kind %d\n", __func__, __LINE__, i, rec.item[i].kind);
                return -1;
            }
        }
    }
    withList([&](const brf::List &l) {
        brf::setSwitch(l, rec.enable);
        if (rec.replace == 1) {
            brf::empty(l);
            for (uint32_t i = 0; i < n; ++i) {
                const BRF_ENTRY &e = entries[i];
                // b reads the ip word byte by byte, in memory order, for the console line.
                const uint8_t *b = reinterpret_cast<const uint8_t *>(&e.ip);
                if (rec.item[i].kind == DHCP_ITEM_MAC)
                    std::printf("[%s:%d]MAC: %.2x:%.2x:%.2x:%.2x:%.2x:%.2x\n", __func__, __LINE__, e.mac[0], e.mac[1],
                                e.mac[2], e.mac[3], e.mac[4], e.mac[5]);
                else
                    std::printf("[%s:%d]IP: %d.%d.%d.%d\n", __func__, __LINE__, b[0], b[1], b[2], b[3]);
                // append writes one control line per item while withList holds the lock.
                brf::append(l, e.mac, e.ip);
            }
        }
        return 0;
    });
    // Saved whether or not replace was 1.
    brf::saveAndLog();
    return 0;
}

}  // extern "C"
