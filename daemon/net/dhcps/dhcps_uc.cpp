// DHCP server module storage: the server record and the static lease table
// in the configuration store's data area, their defaults and the "DHCPS"
// JSON object.
#include <cJSON.h>
#include <semaphore.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "addrconv.h"
#include "dhcps_internal.h"
#include "palcore.h"
#include "productinfo.h"
#include "ucm_lock.h"

namespace {

// Null until ucDhcps_setBuffer hands over the data area; until then every accessor below returns
// -1 or nullptr without touching it.
DHCPS_STORE *gStore = nullptr;  // the module's slice of the data area
// Serialises every read and write of *gStore. The JSON callbacks hold it only for a whole-record
// copy, never while building or parsing JSON.
ucm::ModuleLock gLock;

using StoreGuard = ucm::LockGuard<gLock>;

// The stored JSON writes an address as the dotted text of the network-order
// word read as a little-endian number: its octets in reverse order.
void addAddr(cJSON *obj, const char *key, uint32_t net) {
    // Copying the bytes out makes the result independent of host byte order. For example, memory
    // bytes C0 A8 00 01 give le = 0x0100A8C0.
    unsigned char b[4];
    std::memcpy(b, &net, 4);
    const uint32_t le = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                        static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    char text[ADDRCONV_IP_STR_LEN];
    cJSON_AddStringToObject(obj, key, strconv_ip2Str(le, text));
}

// Inverse of addAddr. When the key is absent or not a string, it returns false and leaves *net as
// it was, so the caller's stored value survives. The converted text is not checked.
bool readAddr(const cJSON *obj, const char *key, uint32_t *net) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!cJSON_IsString(v) || v->valuestring == nullptr) return false;
    const uint32_t le = strconv_str2Ip(v->valuestring);
    const unsigned char b[4] = {static_cast<unsigned char>(le), static_cast<unsigned char>(le >> 8),
                                static_cast<unsigned char>(le >> 16), static_cast<unsigned char>(le >> 24)};
    std::memcpy(net, b, 4);
    return true;
}

// A missing or non-boolean value leaves *out unchanged.
bool readBool(const cJSON *obj, const char *key, uint32_t *out) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!cJSON_IsBool(v)) return false;
    *out = cJSON_IsTrue(v) ? 1 : 0;
    return true;
}

// Reports success for any JSON number. A negative value, one above 4294967295, or NaN (all
// comparisons false) is stored as 0. A fraction is truncated, so 7200.9 becomes 7200.
bool readNumber(const cJSON *obj, const char *key, uint32_t *out) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!cJSON_IsNumber(v)) return false;
    const double d = v->valuedouble;
    *out = d >= 0 && d <= 4294967295.0 ? static_cast<uint32_t>(d) : 0;
    return true;
}

// The memset zeroes the DNS servers, the domain and all static lease entries. Only the pool, the
// gateway, a 7200-second lease and the table header get non-zero values.
void defaults(DHCPS_STORE *s) {
    std::memset(s, 0, sizeof *s);
    s->cfg.bDhcps = 0;
    s->cfg.ipBegin = prod_getDhcpPoolStart();
    s->cfg.ipEnd = prod_getDhcpPoolEnd();
    s->cfg.ulLease = 7200;
    s->cfg.gateway = prod_getDefaultIp();
    s->dar.count = 0;
    s->dar.maxItem = DHCPS_DAR_MAX;
    // Static lease keys start at 1.
    s->dar.keyIter = 1;
}

}  // namespace

namespace dhcps {

// Reads the first byte as the most significant, so memory bytes C0 A8 00 01 give 0xC0A80001 on any
// host. toNet below is its exact inverse.
uint32_t toHost(uint32_t net) {
    unsigned char b[4];
    std::memcpy(b, &net, 4);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}

uint32_t toNet(uint32_t host) {
    const unsigned char b[4] = {static_cast<unsigned char>(host >> 24), static_cast<unsigned char>(host >> 16),
                                static_cast<unsigned char>(host >> 8), static_cast<unsigned char>(host)};
    uint32_t net;
    std::memcpy(&net, b, 4);
    return net;
}

// A null cfg or dar leaves that part of the record untouched, so the server record and the lease
// table can be written independently.
int store(const DHCPS_CFG *cfg, const DAR_INFO *dar, const DAR_ENTRY *entries) {
    if (gStore == nullptr) {
        DHCPS_ERR("dhcps config is NULL\n");
        return -1;
    }
    StoreGuard g;
    if (cfg != nullptr) gStore->cfg = *cfg;
    if (dar != nullptr) {
        gStore->dar = *dar;
        // Whatever the caller passes, maxItem is reset and count is capped. A count of 40 is
        // stored as 32, so the memcpy never runs past entries.
        gStore->dar.maxItem = DHCPS_DAR_MAX;
        gStore->dar.count = std::min<uint32_t>(gStore->dar.count, DHCPS_DAR_MAX);
        // The table is cleared first, so slots beyond count are zero. With a null entries pointer,
        // the table stays empty while count keeps the caller's value.
        std::memset(gStore->entries, 0, sizeof gStore->entries);
        if (entries != nullptr) std::memcpy(gStore->entries, entries, gStore->dar.count * sizeof(DAR_ENTRY));
    }
    return 0;
}

}  // namespace dhcps

extern "C" {

int ucGetDhcpsCfg(DHCPS_CFG *out) {
    if (out == nullptr || gStore == nullptr) return -1;
    StoreGuard g;
    *out = gStore->cfg;
    return 0;
}

int ucSetDhcpsCfg(const DHCPS_CFG *in) {
    if (in == nullptr) return -1;
    return dhcps::store(in, nullptr, nullptr);
}

// A non-null entries buffer must hold DHCPS_DAR_MAX entries, because the whole array is copied,
// not just count entries.
int ucGetDarTable(DAR_INFO *info, DAR_ENTRY *entries) {
    if (gStore == nullptr) return -1;
    StoreGuard g;
    if (info != nullptr) *info = gStore->dar;
    if (entries != nullptr) std::memcpy(entries, gStore->entries, sizeof gStore->entries);
    return 0;
}

int ucSetDarTable(const DAR_INFO *info, const DAR_ENTRY *entries) {
    if (info == nullptr) return -1;
    return dhcps::store(nullptr, info, entries);
}

// ---- configuration module callbacks ----

int ucDhcps_loadDefault(void) {
    if (gStore == nullptr) return -1;
    StoreGuard g;
    defaults(gStore);
    return 0;
}

int ucDhcps_getSize(void) { return static_cast<int>(sizeof(DHCPS_STORE)); }

// Must run before any other accessor. buf must hold at least ucDhcps_getSize() bytes and must
// outlive the module. The pointer is stored without taking the lock.
int ucDhcps_setBuffer(void *buf) {
    gStore = static_cast<DHCPS_STORE *>(buf);
    return 0;
}

void *ucDhcps_dataToJson(void) {
    if (gStore == nullptr) return nullptr;
    // Works on a snapshot, so the lock is not held across cJSON allocations.
    DHCPS_STORE s;
    {
        StoreGuard g;
        s = *gStore;
    }
    cJSON *obj = cJSON_CreateObject();
    if (obj == nullptr) return nullptr;
    cJSON_AddBoolToObject(obj, "enable", s.cfg.bDhcps != 0);
    addAddr(obj, "ipStart", s.cfg.ipBegin);
    addAddr(obj, "ipEnd", s.cfg.ipEnd);
    addAddr(obj, "defaultGateway", s.cfg.gateway);
    addAddr(obj, "dns1", s.cfg.dns1);
    addAddr(obj, "dns2", s.cfg.dns2);
    char domain[DHCPS_DOMAIN_LEN];
    std::memcpy(domain, s.cfg.cDomain, sizeof domain);
    // The stored domain may fill all 32 bytes without a terminator.
    domain[DHCPS_DOMAIN_LEN - 1] = '\0';
    cJSON_AddStringToObject(obj, "defaultDomain", domain);
    cJSON_AddNumberToObject(obj, "lease", s.cfg.ulLease);
    cJSON *dar = cJSON_AddObjectToObject(obj, "darTable");
    // Caps the count so an out-of-range stored value cannot index past entries.
    const uint32_t count = std::min<uint32_t>(s.dar.count, DHCPS_DAR_MAX);
    if (dar != nullptr) {
        cJSON_AddNumberToObject(dar, "count", count);
        cJSON_AddNumberToObject(dar, "maxItem", s.dar.maxItem);
        cJSON_AddNumberToObject(dar, "keyIter", s.dar.keyIter);
        cJSON *grid = cJSON_AddArrayToObject(dar, "grid");
        for (uint32_t i = 0; grid != nullptr && i < count; ++i) {
            cJSON *item = cJSON_CreateObject();
            // An item that could not be attached is not owned by the array and is freed here. The
            // grid then ends early.
            if (item == nullptr || !cJSON_AddItemToArray(grid, item)) {
                cJSON_Delete(item);
                break;
            }
            const DAR_ENTRY &e = s.entries[i];
            cJSON_AddNumberToObject(item, "key", e.key);
            cJSON_AddBoolToObject(item, "enable", e.enable != 0);
            char mac[ADDRCONV_MAC_STR_LEN];
            cJSON_AddStringToObject(item, "mac", strconv_mac2Str(e.mac, mac));
            addAddr(item, "ip", e.ip);
        }
    }
    return obj;
}

// Starts from the current record, so any key missing or of the wrong type keeps its stored value.
// The result replaces the record in one locked assignment at the end.
int ucDhcps_JsonToData(void *json) {
    const cJSON *obj = static_cast<const cJSON *>(json);
    if (gStore == nullptr || !cJSON_IsObject(obj)) return -1;
    DHCPS_STORE s;
    {
        StoreGuard g;
        s = *gStore;
    }
    readBool(obj, "enable", &s.cfg.bDhcps);
    readAddr(obj, "ipStart", &s.cfg.ipBegin);
    readAddr(obj, "ipEnd", &s.cfg.ipEnd);
    readAddr(obj, "defaultGateway", &s.cfg.gateway);
    readAddr(obj, "dns1", &s.cfg.dns1);
    readAddr(obj, "dns2", &s.cfg.dns2);
    const cJSON *domain = cJSON_GetObjectItemCaseSensitive(obj, "defaultDomain");
    if (cJSON_IsString(domain) && domain->valuestring != nullptr) {
        // Text longer than 31 characters is cut off, and the rest of the field is zero-filled.
        std::memset(s.cfg.cDomain, 0, sizeof s.cfg.cDomain);
        std::strncpy(s.cfg.cDomain, domain->valuestring, DHCPS_DOMAIN_LEN - 1);
    }
    readNumber(obj, "lease", &s.cfg.ulLease);
    const cJSON *dar = cJSON_GetObjectItemCaseSensitive(obj, "darTable");
    if (cJSON_IsObject(dar)) {
        // Without a "count" key, the stored count is used, still limited by the grid size below.
        uint32_t count = s.dar.count;
        readNumber(dar, "count", &count);
        readNumber(dar, "keyIter", &s.dar.keyIter);
        s.dar.maxItem = DHCPS_DAR_MAX;
        const cJSON *grid = cJSON_GetObjectItemCaseSensitive(dar, "grid");
        const uint32_t size = cJSON_IsArray(grid) ? static_cast<uint32_t>(cJSON_GetArraySize(grid)) : 0;
        // The count is limited by the grid and by the table size. For example, count 10 with 4
        // grid items gives 4, and count 50 with 50 items gives 32.
        count = std::min({count, size, static_cast<uint32_t>(DHCPS_DAR_MAX)});
        // Entries not present in the grid disappear. Fields missing from an item stay zero, and a
        // missing "mac" leaves the MAC all zero.
        std::memset(s.entries, 0, sizeof s.entries);
        for (uint32_t i = 0; i < count; ++i) {
            const cJSON *item = cJSON_GetArrayItem(grid, static_cast<int>(i));
            DAR_ENTRY &e = s.entries[i];
            readNumber(item, "key", &e.key);
            readBool(item, "enable", &e.enable);
            const cJSON *mac = cJSON_GetObjectItemCaseSensitive(item, "mac");
            if (cJSON_IsString(mac) && mac->valuestring != nullptr) strconv_str2Mac(mac->valuestring, e.mac);
            readAddr(item, "ip", &e.ip);
        }
        s.dar.count = count;
    }
    StoreGuard g;
    *gStore = s;
    return 0;
}

}  // extern "C"
