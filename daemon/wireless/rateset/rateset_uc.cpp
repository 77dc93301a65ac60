// Rate-set storage: the one record in the configuration store's data area,
// copied in and out under the module semaphore, and the "RATESET" JSON object.
#include <cJSON.h>

#include <cstring>

#include "rateset.h"
#include "rateset_internal.h"
#include "ucm_lock.h"

namespace {

// Points into a buffer owned by the configuration store and handed over by ucRateSet_setBuffer;
// nothing here allocates or frees it. While it is null, get, set, load-default and the JSON export
// all fail with -1.
RateSetCfg *gCfg = nullptr;  // in the store's data area
// Made ready by ratesetLockSetup; each CfgGuard holds it for the scope it is declared in, so every
// copy to or from the record happens as one step.
ucm::ModuleLock gLock;
using CfgGuard = ucm::LockGuard<gLock>;

// Pairs a JSON key with a pointer-to-member, so export and import loop over one table and the key
// names and fields cannot drift apart.
struct PhyKey {
    const char *name;
    RateSetPhy RateSetCfg::*member;
};
// The order here is the order the keys are written by ucRateSet_dataToJson and checked by
// ucRateSet_JsonToData, which reports the first missing one.
const PhyKey kPhys[] = {
    {"rate_11a", &RateSetCfg::rate11a},
    {"rate_11b", &RateSetCfg::rate11b},
    {"rate_11g", &RateSetCfg::rate11g},
    {"rate_11n", &RateSetCfg::rate11n},
};

// The same pairing for the 16-bit fields, which live inside the "rate_11ac" object rather than at
// the top level.
struct VhtKey {
    const char *name;
    uint16_t RateSetCfg::*member;
};
const VhtKey kVht[] = {
    {"vht_basic_mcs_set", &RateSetCfg::vhtBasicMcs},
    {"vht_extend_mcs_set", &RateSetCfg::vhtExtendMcs},
    {"vht_mcast_mcs_set", &RateSetCfg::vhtMcastMcs},
};

// A JSON number that fits the field, else fallback.
template <typename T>
T numberOr(const cJSON *obj, const char *key, T fallback) {
    // T(~T(0)) is the largest value of the unsigned field type: 255 for uint8_t, 65535 for
    // uint16_t. The negated range test also rejects NaN. A missing key gives a null item, which
    // fails cJSON_IsNumber. Examples: 300 into uint8_t gives the fallback, and 12.7 truncates to
    // 12.
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!cJSON_IsNumber(v) || !(v->valuedouble >= 0 && v->valuedouble <= static_cast<double>(T(~T(0)))))
        return fallback;
    return static_cast<T>(v->valuedouble);
}

// Builds {"rs_rates_list":[{"rs_rates":n} x
// RATESET_LIST_LEN],"rs_nfixedrates":..,"rs_nextendrates":..,"rs_mcastrate":..}. The caller owns
// the result. On any failure the partly built tree is freed and null is returned.
cJSON *phyToJson(const RateSetPhy &p) {
    cJSON *obj = cJSON_CreateObject();
    if (obj == nullptr) {
        RATESET_ERR("cJSON_CreateObject failed.\n\r");
        return nullptr;
    }
    cJSON *list = cJSON_CreateArray();
    if (list == nullptr) {
        RATESET_ERR("cJSON_CreateArray failed.\n\r");
        cJSON_Delete(obj);
        return nullptr;
    }
    // The list is attached before it is filled, so deleting obj on a later failure frees the list
    // and its entries too.
    cJSON_AddItemToObject(obj, "rs_rates_list", list);
    bool ok = cJSON_AddNumberToObject(obj, "rs_nfixedrates", p.nfixedrates) != nullptr &&
              cJSON_AddNumberToObject(obj, "rs_nextendrates", p.nextendrates) != nullptr &&
              cJSON_AddNumberToObject(obj, "rs_mcastrate", p.mcastrate) != nullptr;
    for (int i = 0; ok && i < RATESET_LIST_LEN; ++i) {
        cJSON *e = cJSON_CreateObject();
        if (e == nullptr) {
            RATESET_ERR("cJSON_CreateObject failed.\n\r");
            ok = false;
            break;
        }
        // The short-circuit adds the number only once the entry is in the list.
        ok = cJSON_AddItemToArray(list, e) && cJSON_AddNumberToObject(e, "rs_rates", p.rates[i]) != nullptr;
        if (!ok) cJSON_Delete(e);
    }
    if (!ok) {
        cJSON_Delete(obj);
        return nullptr;
    }
    return obj;
}

// 0 and the set read from obj, or -1 with the reason on the console.
int phyFromJson(const cJSON *obj, RateSetPhy *out) {
    // The list must hold exactly RATESET_LIST_LEN entries, each with an rs_rates of 0..255. One
    // bad entry rejects the whole set. The three counts never cause a failure.
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(obj, "rs_rates_list");
    if (!cJSON_IsArray(list)) {
        RATESET_ERR("rs_rates_list not found in cjson\n\r");
        return -1;
    }
    if (cJSON_GetArraySize(list) != RATESET_LIST_LEN) {
        RATESET_ERR("rs_rates_list size is error\n\r");
        return -1;
    }
    // The set is built locally, so *out is left untouched whenever -1 is returned.
    RateSetPhy p{};
    for (int i = 0; i < RATESET_LIST_LEN; ++i) {
        const cJSON *e = cJSON_GetArrayItem(list, i);
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(e, "rs_rates");
        if (!cJSON_IsNumber(v) || !(v->valuedouble >= 0 && v->valuedouble <= 255)) {
            RATESET_ERR("no item in rs_rates_list\n\r");
            return -1;
        }
        p.rates[i] = static_cast<uint8_t>(v->valuedouble);
    }
    // A missing or out-of-range count becomes 0 rather than an error.
    p.nfixedrates = numberOr<uint8_t>(obj, "rs_nfixedrates", 0);
    p.nextendrates = numberOr<uint8_t>(obj, "rs_nextendrates", 0);
    p.mcastrate = numberOr<uint8_t>(obj, "rs_mcastrate", 0);
    *out = p;
    return 0;
}

}  // namespace

bool ratesetHasStore() { return gCfg != nullptr; }

// A failed semaphore creation is only logged; the caller gets no status.
void ratesetLockSetup() {
    gLock.ready();
    if (gLock.sem == nullptr) RATESET_ERR("RateSet sem create error\n\r");
}

extern "C" {

// Both null checks come before the lock, so a bad call never takes it.
int ucRateSet_getCfg(RateSetCfg *out) {
    if (out == nullptr || gCfg == nullptr) {
        RATESET_ERR("pWlanRateCfg is NULL!\n\r");
        return -1;
    }
    CfgGuard g;
    std::memcpy(out, gCfg, sizeof *out);
    return 0;
}

int ucRateSet_setCfg(const RateSetCfg *in) {
    if (in == nullptr || gCfg == nullptr) {
        RATESET_ERR("pWlanRateCfg is NULL!\n\r");
        return -1;
    }
    CfgGuard g;
    std::memcpy(gCfg, in, sizeof *in);
    return 0;
}

// The stored record reaches the driver only through the operation and, in
// fit mode, the radio layer's re-apply.
int ucRateSet_execute(void) { return 0; }

// A value-initialised record has every field zero. Going through setCfg means this also returns -1
// while no buffer is set.
int ucRateSet_loadDefault(void) {
    const RateSetCfg zero{};
    return ucRateSet_setCfg(&zero);
}

// The number of bytes the store must reserve for the buffer passed to ucRateSet_setBuffer.
int ucRateSet_getSize(void) { return static_cast<int>(sizeof(RateSetCfg)); }

// The pointer is stored without a null check and without the lock; passing null makes
// ratesetHasStore false again.
int ucRateSet_setBuffer(void *buf) {
    gCfg = static_cast<RateSetCfg *>(buf);
    return 0;
}

// A snapshot is copied under the lock first, so the JSON is built without holding it. The caller
// owns the returned cJSON tree, typed as void*.
void *ucRateSet_dataToJson(void) {
    RateSetCfg c;
    if (ucRateSet_getCfg(&c) != 0) return nullptr;
    cJSON *obj = cJSON_CreateObject();
    if (obj == nullptr) {
        RATESET_ERR("cJSON_CreateObject failed.\n\r");
        return nullptr;
    }
    for (const PhyKey &k : kPhys) {
        cJSON *p = phyToJson(c.*(k.member));
        if (p == nullptr) {
            cJSON_Delete(obj);
            return nullptr;
        }
        cJSON_AddItemToObject(obj, k.name, p);
    }
    cJSON *ac = cJSON_CreateObject();
    if (ac == nullptr) {
        RATESET_ERR("cJSON_CreateObject failed.\n\r");
        cJSON_Delete(obj);
        return nullptr;
    }
    // Attached before filling, so a failed number below is freed along with obj.
    cJSON_AddItemToObject(obj, "rate_11ac", ac);
    for (const VhtKey &k : kVht) {
        if (cJSON_AddNumberToObject(ac, k.name, c.*(k.member)) == nullptr) {
            cJSON_Delete(obj);
            return nullptr;
        }
    }
    return obj;
}

// All or nothing: the stored record changes only when the whole object reads.
int ucRateSet_JsonToData(void *json) {
    const cJSON *obj = static_cast<const cJSON *>(json);
    if (obj == nullptr) {
        RATESET_ERR("rateSet is NULL\n\r");
        return -1;
    }
    // Starts from zero and is written to the store only by the final setCfg.
    RateSetCfg c{};
    for (const PhyKey &k : kPhys) {
        const cJSON *p = cJSON_GetObjectItemCaseSensitive(obj, k.name);
        if (!cJSON_IsObject(p)) {
            RATESET_ERR("%s not found in cjson\n\r", k.name);
            return -1;
        }
        if (phyFromJson(p, &(c.*(k.member))) != 0) return -1;
    }
    const cJSON *ac = cJSON_GetObjectItemCaseSensitive(obj, "rate_11ac");
    if (!cJSON_IsObject(ac)) {
        RATESET_ERR("rate_11ac not found in cjson\n\r");
        return -1;
    }
    // A missing or out-of-range VHT value becomes 0 instead of failing; only the rate_11ac object
    // itself is required.
    for (const VhtKey &k : kVht) c.*(k.member) = numberOr<uint16_t>(ac, k.name, 0);
    return ucRateSet_setCfg(&c);
}

}  // extern "C"
