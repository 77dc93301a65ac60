// Controller-managed MAC filter storage: one list record per (radio, VAP) in
// the configuration store's data area, its defaults and the "MACFILTERFIT"
// JSON object.
#include <cJSON.h>

#include <cmath>
#include <cstring>

#include "macfilter_internal.h"
#include "ucm_lock.h"

namespace {

// Serialises every access to gArea in this file. Each get, set and the default load holds it only
// for its own copy or clear.
ucm::ModuleLock gLock;
using Guard = ucm::LockGuard<gLock>;

// Null until ucMacFilterFit_setBuffer gives the store's buffer. Records are radio-major: with
// vapNum() 4, radio 1 VAP 2 is record 6.
unsigned char *gArea = nullptr;  // RADIO_NUM x MSSID_NUM_PER_RADIO records

// No bounds check here; every caller validates the place with validPlace first. Example with
// vapNum() 4: radio 1, apIdx 2 gives offset 6 * sizeof(FitMacFilterCfg).
unsigned char *recordAt(int radio, int apIdx) {
    return gArea + sizeof(FitMacFilterCfg) * static_cast<size_t>(radio * macfilter::vapNum() + apIdx);
}

// Takes apIdx before radio, the same argument order as the extern get and set functions.
bool validPlace(int apIdx, int radio) {
    return macfilter::validRadio(radio) && apIdx >= 0 && apIdx < macfilter::vapNum();
}

// Reports the caller's function and line, which AREA_OK passes in, so the message names the public
// entry that found no area.
bool checkArea(const char *func, int line) {
    if (gArea != nullptr) return true;
    std::printf("[UCL_MACFILTERFIT_ERROR]%s %d: MacFilter config is NULL.\r\n", func, line);
    return false;
}
#define AREA_OK() checkArea(__func__, __LINE__)

// NaN, infinities and magnitudes of 9.2e18 or more give 0, so the cast stays inside int64 range.
// Fractions truncate toward zero: 3.9 gives 3 and -3.9 gives -3.
int64_t intOf(const cJSON *v) {
    const double d = v->valuedouble;
    if (!std::isfinite(d) || d <= -9.2e18 || d >= 9.2e18) return 0;
    return static_cast<int64_t>(d);
}

// Builds {radioId, apIdx, macNum, macFilterGrid:[{mac}]} with dash-form addresses. macNum is
// written as the clamped n, so it always matches the number of array entries. Any failed addition
// frees the whole object and returns null; otherwise the caller owns the result.
cJSON *recordToJson(const FitMacFilterCfg &c) {
    cJSON *o = cJSON_CreateObject();
    if (o == nullptr) return nullptr;
    const int n = c.macNum > MACFILTERFIT_MAC_MAX ? MACFILTERFIT_MAC_MAX : c.macNum;
    cJSON *list = nullptr;
    bool ok = cJSON_AddNumberToObject(o, "radioId", c.radioId) != nullptr &&
              cJSON_AddNumberToObject(o, "apIdx", c.apIdx) != nullptr &&
              cJSON_AddNumberToObject(o, "macNum", n) != nullptr &&
              (list = cJSON_AddArrayToObject(o, "macFilterGrid")) != nullptr;
    for (int i = 0; ok && i < n; ++i) {
        cJSON *m = cJSON_CreateObject();
        // The entry is attached to the array before its "mac" is added, so a later failure is
        // freed with o. An entry the array refused is deleted on its own.
        if (m == nullptr || !cJSON_AddItemToArray(list, m)) {
            cJSON_Delete(m);
            ok = false;
            break;
        }
        ok = cJSON_AddStringToObject(m, "mac", macfilter::macText(c.macFilterGrid[i], false).c_str()) != nullptr;
    }
    if (!ok) {
        cJSON_Delete(o);
        return nullptr;
    }
    return o;
}

// The addresses of a JSON record, at most 500 and at most macNum; texts that
// are not addresses are left out.
void recordFromJson(FitMacFilterCfg &c, const cJSON *o, int radio, int apIdx) {
    // Clearing first drops stale addresses. Radio and VAP default to the record's position and are
    // replaced only by numeric JSON fields.
    c = FitMacFilterCfg{};
    c.radioId = static_cast<uint8_t>(radio);
    c.apIdx = static_cast<int16_t>(apIdx);
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "radioId");
    if (cJSON_IsNumber(v)) c.radioId = static_cast<uint8_t>(intOf(v));
    v = cJSON_GetObjectItemCaseSensitive(o, "apIdx");
    if (cJSON_IsNumber(v)) c.apIdx = static_cast<int16_t>(intOf(v));
    // Invalid texts are skipped without using up the limit. With macNum 2 and grid ["x", A, B, C],
    // A and B are stored. A negative macNum stores nothing.
    int64_t want = MACFILTERFIT_MAC_MAX;
    v = cJSON_GetObjectItemCaseSensitive(o, "macNum");
    if (cJSON_IsNumber(v)) want = intOf(v);
    if (want > MACFILTERFIT_MAC_MAX) {
        MFF_ERR("Error macNum %lld, cut to %d\n", static_cast<long long>(want), MACFILTERFIT_MAC_MAX);
        want = MACFILTERFIT_MAC_MAX;
    }
    int n = 0;
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(o, "macFilterGrid");
    const cJSON *m = nullptr;
    if (cJSON_IsArray(list)) {
        cJSON_ArrayForEach(m, list) {
            if (n >= want) break;
            const cJSON *t = cJSON_GetObjectItemCaseSensitive(m, "mac");
            if (cJSON_IsString(t) && macfilter::parseMac(t->valuestring, c.macFilterGrid[n])) ++n;
        }
    }
    c.macNum = static_cast<uint16_t>(n);
}

}  // namespace

namespace macfilterfit {
// Returns 0 when the product reports no radios. getSize and the loops over records both depend on
// it.
int recordNum() { return macfilter::radioNum() * macfilter::vapNum(); }
bool haveArea() { return gArea != nullptr; }
}  // namespace macfilterfit

extern "C" {

// The whole record is copied under the lock. Only the copy's macNum is clamped, so an over-large
// stored count stays in the area.
int ucGetMacFilterFitCfg(FitMacFilterCfg *out, int apIdx, int radio) {
    if (out == nullptr) {
        MFF_ERR("param is null.\r\n");
        return -1;
    }
    if (!AREA_OK()) return -1;
    if (!validPlace(apIdx, radio)) {
        MFF_ERR("Invalid param.\r\n");
        return -1;
    }
    Guard g;
    std::memcpy(out, recordAt(radio, apIdx), sizeof *out);
    if (out->macNum > MACFILTERFIT_MAC_MAX) out->macNum = MACFILTERFIT_MAC_MAX;
    return 0;
}

// Stores the record verbatim, macNum included, with no clamp. Readers clamp instead.
int ucSetMacFilterFitCfg(const FitMacFilterCfg *in, int apIdx, int radio) {
    if (in == nullptr) {
        MFF_ERR("param is null.\r\n");
        return -1;
    }
    if (!AREA_OK()) return -1;
    if (!validPlace(apIdx, radio)) {
        MFF_ERR("Invalid param.\r\n");
        return -1;
    }
    Guard g;
    std::memcpy(recordAt(radio, apIdx), in, sizeof *in);
    return 0;
}

// Does nothing and always succeeds.
int ucMacFilterFit_execute(void) { return 0; }

int ucMacFilterFit_loadDefault(void) {
    // Standalone: the store is left as allocated.
    return AREA_OK() ? 0 : -1;
}

// Zeroes every record, so each one reads back as radio 0, VAP 0 and no addresses until it is set.
int ucMacFilterFit_loadFitDefault(void) {
    if (!AREA_OK()) return -1;
    Guard g;
    std::memset(gArea, 0, sizeof(FitMacFilterCfg) * static_cast<size_t>(macfilterfit::recordNum()));
    return 0;
}

// The store allocates this many bytes and passes them to setBuffer. recordNum() must not change
// afterwards, or recordAt would reach past the area.
int ucMacFilterFit_getSize(void) { return static_cast<int>(sizeof(FitMacFilterCfg)) * macfilterfit::recordNum(); }

// Any pointer is accepted. A null buffer makes every later call fail at AREA_OK.
int ucMacFilterFit_setBuffer(void *buf) {
    gArea = static_cast<unsigned char *>(buf);
    return 0;
}

// Emits recordNum() records under "radioGrid" in radio-major order, the same order JsonToData
// consumes. Each record is read through ucGetMacFilterFitCfg, which takes the lock once per
// record.
void *ucMacFilterFit_dataToJson(void) {
    if (!AREA_OK()) return nullptr;
    cJSON *obj = cJSON_CreateObject();
    cJSON *grid = cJSON_AddArrayToObject(obj, "radioGrid");
    if (obj == nullptr || grid == nullptr) {
        cJSON_Delete(obj);
        return nullptr;
    }
    for (int r = 0; r < macfilter::radioNum(); ++r) {
        for (int a = 0; a < macfilter::vapNum(); ++a) {
            FitMacFilterCfg c;
            ucGetMacFilterFitCfg(&c, a, r);
            cJSON *o = recordToJson(c);
            if (o == nullptr || !cJSON_AddItemToArray(grid, o)) {
                cJSON_Delete(o);
                cJSON_Delete(obj);
                return nullptr;
            }
        }
    }
    return obj;
}

// Elements are consumed by position: element n goes to radio n / vapNum(), VAP n % vapNum(). With
// vapNum() 4, element 5 is radio 1, VAP 1. The JSON radioId and apIdx only fill the stored fields.
int ucMacFilterFit_JsonToData(void *json) {
    if (!AREA_OK()) return -1;
    const cJSON *grid = cJSON_GetObjectItemCaseSensitive(static_cast<const cJSON *>(json), "radioGrid");
    if (!cJSON_IsArray(grid)) {
        MFF_ERR("ssid table is NULL.\r\n");
        return -1;
    }
    // A grid with at least recordNum() elements keeps o non-null through every step of the nested
    // loops. Extra elements are ignored.
    if (cJSON_GetArraySize(grid) < macfilterfit::recordNum()) {
        MFF_ERR("ssid item is NULL.\r\n");
        return -1;
    }
    const cJSON *o = grid->child;
    for (int r = 0; r < macfilter::radioNum(); ++r) {
        for (int a = 0; a < macfilter::vapNum(); ++a, o = o->next) {
            FitMacFilterCfg c;
            recordFromJson(c, o, r, a);
            ucSetMacFilterFitCfg(&c, a, r);
        }
    }
    return 0;
}

}  // extern "C"
