// Ping watchdog storage: the PWDOG_CFG record in the configuration store's
// data area, its defaults and the "PWDOG" JSON object.
#include <cJSON.h>
#include <semaphore.h>

#include <cstring>
#include <mutex>

#include "addrconv.h"
#include "palcore.h"
#include "pwdog_internal.h"
#include "ucm_lock.h"

namespace {

// Points into the store's data area once setBuffer has run; before that gFallback holds the
// record.
PWDOG_CFG *gCfg = nullptr;
PWDOG_CFG gFallback{};
ucm::ModuleLock gLock;

using CfgGuard = ucm::LockGuard<gLock>;

// Callers hold CfgGuard while using the returned record.
PWDOG_CFG &cfg() { return gCfg != nullptr ? *gCfg : gFallback; }

// Disabled, address zero, interval 300, a start delay of 300 seconds and 3 failures.
void defaults(PWDOG_CFG *c) {
    std::memset(c, 0, sizeof *c);
    c->interval = 300;
    c->delay = 300;
    c->count = 3;
}

// The stored network-order word taken as a little-endian number: the text
// carries the address with its octets reversed (192.168.0.1 as "1.0.168.192").
uint32_t wordOf(uint32_t netOrder) {
    uint8_t b[4];
    std::memcpy(b, &netOrder, 4);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

// Inverse of wordOf: netOrderOf(wordOf(x)) gives back x.
uint32_t netOrderOf(uint32_t word) {
    const uint8_t b[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
                          static_cast<uint8_t>(word >> 24)};
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

// Non-numbers, negatives, values above 4294967295 and NaN (which fails both comparisons) give the
// fallback; fractions are cut, so 2.9 gives 2.
uint32_t numberOf(const cJSON *item, uint32_t fallback) {
    if (!cJSON_IsNumber(item) || !(item->valuedouble >= 0.0 && item->valuedouble <= 4294967295.0)) return fallback;
    return static_cast<uint32_t>(item->valuedouble);
}

}  // namespace

extern "C" {

int ucPwdogCfgGet(PWDOG_CFG *out) {
    if (out == nullptr) return -1;
    CfgGuard g;
    *out = cfg();
    return 0;
}

// Returns 1 when the new record differs byte for byte and was stored, 0 when it is equal, -1 for
// null.
int ucPwdogCfgSet(const PWDOG_CFG *in) {
    if (in == nullptr) return -1;
    CfgGuard g;
    if (std::memcmp(in, &cfg(), sizeof *in) == 0) return 0;
    cfg() = *in;
    return 1;
}

int ucPwdog_loadDefault(void) {
    PWDOG_CFG d;
    defaults(&d);
    CfgGuard g;
    cfg() = d;
    return 0;
}

int ucPwdog_getSize(void) { return static_cast<int>(sizeof(PWDOG_CFG)); }

// Later reads and writes go to buf as it stands; the fallback record is not copied into it.
int ucPwdog_setBuffer(void *buf) {
    CfgGuard g;
    gCfg = static_cast<PWDOG_CFG *>(buf);
    return 0;
}

// If any key cannot be added, the partial object is deleted and null is returned.
void *ucPwdog_dataToJson(void) {
    PWDOG_CFG c;
    ucPwdogCfgGet(&c);
    cJSON *obj = cJSON_CreateObject();
    if (obj == nullptr) return nullptr;
    char ip[ADDRCONV_IP_STR_LEN] = "";
    strconv_ip2Str(wordOf(c.dstIP), ip);
    if (cJSON_AddBoolToObject(obj, "enable", c.enable != 0 ? 1 : 0) == nullptr ||
        cJSON_AddStringToObject(obj, "dstIP", ip) == nullptr ||
        cJSON_AddNumberToObject(obj, "interval", c.interval) == nullptr ||
        cJSON_AddNumberToObject(obj, "delay", c.delay) == nullptr ||
        cJSON_AddNumberToObject(obj, "count", c.count) == nullptr) {
        cJSON_Delete(obj);
        return nullptr;
    }
    return obj;
}

// Starts from the defaults, so absent or bad keys keep them and a non-object stores the defaults
// whole. enable is 1 only for a JSON true; a dstIP longer than 31 characters is ignored. Always
// returns 0.
int ucPwdog_JsonToData(void *json) {
    const cJSON *obj = static_cast<const cJSON *>(json);
    PWDOG_CFG c;
    defaults(&c);
    if (cJSON_IsObject(obj)) {
        c.enable = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(obj, "enable")) ? 1 : 0;
        const cJSON *ip = cJSON_GetObjectItemCaseSensitive(obj, "dstIP");
        if (cJSON_IsString(ip) && ip->valuestring != nullptr && std::strlen(ip->valuestring) <= 31)
            c.dstIP = netOrderOf(strconv_str2Ip(ip->valuestring));
        c.interval = numberOf(cJSON_GetObjectItemCaseSensitive(obj, "interval"), c.interval);
        c.delay = numberOf(cJSON_GetObjectItemCaseSensitive(obj, "delay"), c.delay);
        c.count = numberOf(cJSON_GetObjectItemCaseSensitive(obj, "count"), c.count);
    }
    CfgGuard g;
    cfg() = c;
    return 0;
}

}  // extern "C"
