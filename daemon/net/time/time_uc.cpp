// Time module storage: the SNTP_CFG record in the configuration store's data
// area, its defaults and the "DATE_TIME" JSON object.
#include <cJSON.h>
#include <semaphore.h>

#include <cstring>
#include <mutex>

#include "palcore.h"
#include "productinfo.h"
#include "time_internal.h"
#include "ucm_lock.h"

namespace {

// Null until ucSntp_setBuffer; cfg() then switches from gFallback to the store's area without
// copying gFallback over.
SNTP_CFG *gCfg = nullptr;  // the store's data area
SNTP_CFG gFallback{};      // until the store hands its area over
// Guards both gCfg and whichever record cfg() returns.
ucm::ModuleLock gLock;

using CfgGuard = ucm::LockGuard<gLock>;

// Callers shown take CfgGuard before using the reference.
SNTP_CFG &cfg() { return gCfg != nullptr ? *gCfg : gFallback; }

// A name of at most 31 characters, zero-filled behind it.
void takeName(char (&dst)[SNTP_NAME_LEN], const char *src, size_t room) {
    // room bounds how far src is read; the zero fill lets memcmp in ucSetSntpCfg compare names
    // byte for byte.
    char tmp[SNTP_NAME_LEN] = {};
    std::memcpy(tmp, src, strnlen(src, room < SNTP_NAME_LEN - 1 ? room : SNTP_NAME_LEN - 1));
    std::memcpy(dst, tmp, sizeof dst);
}

void defaults(SNTP_CFG *c) {
    std::memset(c, 0, sizeof *c);
    // The product value is scaled by 60, since tZone is used as minutes when a reply is applied.
    c->tZone = prod_getTimeZone() * 60;
}

}  // namespace

void sntpCfgCopy(SNTP_CFG *out) {
    CfgGuard g;
    std::memcpy(out, &cfg(), sizeof *out);
}

int32_t sntpCfgTimeZone() {
    CfgGuard g;
    return cfg().tZone;
}

extern "C" {

// lastServer comes from the client, not the stored record.
int ucGetSntpCfg(SNTP_CFG *out) {
    if (out == nullptr) return -1;
    sntpCfgCopy(out);
    out->lastServer = sntpLastServer();
    return 0;
}

// Builds a normalised record; lastServer is copied from the stored one so it never counts as a
// change. Returns 0 when unchanged, 1 when replaced.
int ucSetSntpCfg(const SNTP_CFG *in) {
    if (in == nullptr) return -1;
    SNTP_CFG next{};
    next.tZone = in->tZone;
    takeName(next.ntp1, in->ntp1, sizeof in->ntp1);
    takeName(next.ntp2, in->ntp2, sizeof in->ntp2);
    {
        CfgGuard g;
        SNTP_CFG &c = cfg();
        next.lastServer = c.lastServer;
        if (std::memcmp(&next, &c, sizeof c) == 0) return 0;
        std::memcpy(&c, &next, sizeof c);
    }
    // Called outside the lock, after the record has been replaced.
    sntpClearSynced();
    return 1;
}

int ucGetTimeZone(void) { return sntpCfgTimeZone(); }

int ucSntp_loadDefault(void) {
    SNTP_CFG d;
    defaults(&d);
    CfgGuard g;
    cfg() = d;
    return 0;
}

int ucSntp_getSize(void) { return static_cast<int>(sizeof(SNTP_CFG)); }

int ucSntp_setBuffer(void *buf) {
    CfgGuard g;
    gCfg = static_cast<SNTP_CFG *>(buf);
    return 0;
}

void *ucSntp_dataToJson(void) {
    SNTP_CFG c;
    sntpCfgCopy(&c);
    cJSON *obj = cJSON_CreateObject();
    if (obj == nullptr) return nullptr;
    char n1[SNTP_NAME_LEN] = {}, n2[SNTP_NAME_LEN] = {};
    // Caps each name at 31 characters and terminates it, even when the stored array has no
    // terminator.
    std::memcpy(n1, c.ntp1, strnlen(c.ntp1, SNTP_NAME_LEN - 1));
    std::memcpy(n2, c.ntp2, strnlen(c.ntp2, SNTP_NAME_LEN - 1));
    if (cJSON_AddNumberToObject(obj, "tZone", c.tZone) == nullptr || cJSON_AddStringToObject(obj, "ntp1", n1) == nullptr ||
        cJSON_AddStringToObject(obj, "ntp2", n2) == nullptr) {
        cJSON_Delete(obj);
        return nullptr;
    }
    return obj;
}

// Starts from the defaults, so a missing or wrongly typed field, or a non-object, keeps the
// default; a tZone within int32 range is truncated toward zero, e.g. 330.7 becomes 330.
int ucSntp_JsonToData(void *json) {
    const cJSON *obj = static_cast<const cJSON *>(json);
    SNTP_CFG c;
    defaults(&c);
    if (cJSON_IsObject(obj)) {
        const cJSON *tz = cJSON_GetObjectItemCaseSensitive(obj, "tZone");
        if (cJSON_IsNumber(tz) && tz->valuedouble >= -2147483648.0 && tz->valuedouble <= 2147483647.0)
            c.tZone = static_cast<int32_t>(tz->valuedouble);
        const cJSON *n1 = cJSON_GetObjectItemCaseSensitive(obj, "ntp1");
        if (cJSON_IsString(n1) && n1->valuestring != nullptr) takeName(c.ntp1, n1->valuestring, SNTP_NAME_LEN - 1);
        const cJSON *n2 = cJSON_GetObjectItemCaseSensitive(obj, "ntp2");
        if (cJSON_IsString(n2) && n2->valuestring != nullptr) takeName(c.ntp2, n2->valuestring, SNTP_NAME_LEN - 1);
    }
    CfgGuard g;
    cfg() = c;
    return 0;
}

}  // extern "C"
