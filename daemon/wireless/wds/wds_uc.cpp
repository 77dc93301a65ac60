// WDS client storage: one record per radio in the configuration store's data
// area, the defaults and the "WDS" JSON object.
#include <cJSON.h>
#include <semaphore.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "palcore.h"
#include "productinfo.h"
#include "syslog.h"
#include "ucm_lock.h"
#include "wds_internal.h"
#include "wlan.h"

namespace {

// Null until ucWds_setBuffer, and every accessor checks it first; the record of radio r starts at
// byte r * sizeof(WdsCfg).
unsigned char *gArea = nullptr;  // RADIO_NUM records
// Guards the area; TableGuard holds it for one scope.
ucm::ModuleLock gLock;
using TableGuard = ucm::LockGuard<gLock>;

// Records are copied in and out with memcpy: the area is a byte slice of the
// store's buffer.
WdsCfg load(int radio) {
    WdsCfg c;
    // Callers check the radio and the area and hold the lock; nothing here checks the range.
    std::memcpy(&c, gArea + sizeof(WdsCfg) * static_cast<size_t>(radio), sizeof c);
    return c;
}
void save(int radio, const WdsCfg &c) { std::memcpy(gArea + sizeof(WdsCfg) * static_cast<size_t>(radio), &c, sizeof c); }

// The first word of COMPANY_NAME.
void companyWord(char *buf, size_t len) {
    // Copies up to the first space or tab or up to len-1 characters, so "Alpha Beta" gives
    // "Alpha"; a null name gives an empty text.
    const char *c = prod_getCompanyName();
    size_t n = 0;
    if (c != nullptr)
        while (c[n] != '\0' && c[n] != ' ' && c[n] != '\t' && n + 1 < len) ++n;
    if (c != nullptr) std::memcpy(buf, c, n);
    buf[n] = '\0';
}

// A JSON string into a text field, cut to the field with its terminator.
void copyCut(char *dst, size_t size, const char *src) {
    // Copies at most size-1 bytes and zero-fills the rest, so the field is terminated and holds no
    // leftover bytes, which matters because records are compared with memcmp.
    const size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, size - n);
}

uint32_t fromNumber(double v) {
    // Non-finite or out-of-range values become 0; others are truncated toward zero and wrapped to
    // 32 bits, so 36.9 gives 36 and -1 gives 4294967295.
    if (!std::isfinite(v) || v < -2147483648.0 || v > 4294967295.0) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(v));
}

bool readItem(const cJSON *item, int radio, WdsCfg *out) {
    WdsCfg c;
    // Starting from the radio's defaults keeps the default for any key that is absent or of the
    // wrong type; a radioID in the item replaces the slot index as given.
    wdsDefaultCfg(radio, &c);
    c.radioID = radio;
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(item, "radioID");
    if (cJSON_IsNumber(v)) c.radioID = static_cast<int32_t>(fromNumber(v->valuedouble));
    v = cJSON_GetObjectItemCaseSensitive(item, "enable");
    // Accepts a boolean or a number, where any nonzero number turns the client on.
    if (cJSON_IsBool(v))
        c.enable = cJSON_IsTrue(v) ? 1 : 0;
    else if (cJSON_IsNumber(v))
        c.enable = v->valuedouble != 0 ? 1 : 0;
    v = cJSON_GetObjectItemCaseSensitive(item, "ssid");
    if (cJSON_IsString(v) && v->valuestring != nullptr) copyCut(c.ssid, sizeof c.ssid, v->valuestring);
    v = cJSON_GetObjectItemCaseSensitive(item, "bssid");
    if (cJSON_IsString(v) && v->valuestring != nullptr) copyCut(c.bssid, sizeof c.bssid, v->valuestring);
    v = cJSON_GetObjectItemCaseSensitive(item, "wds");
    if (cJSON_IsNumber(v)) c.wds = fromNumber(v->valuedouble);
    v = cJSON_GetObjectItemCaseSensitive(item, "channel");
    if (cJSON_IsNumber(v)) c.channel = fromNumber(v->valuedouble);
    v = cJSON_GetObjectItemCaseSensitive(item, "codeType");
    c.codeType = cJSON_IsNumber(v) ? fromNumber(v->valuedouble) : 0;
    // A security block that fails to parse rejects the whole item and leaves out untouched.
    if (wlanSecFromJson(&c.sec, item) != 0) return false;
    *out = c;
    return true;
}

}  // namespace

namespace wds {

int radioNum() {
    const int n = prod_getRadioNum();
    // Clamped to 0..WLAN_RADIO_MAX, so a negative count reads as no radios and the area size stays
    // bounded.
    return n < 0 ? 0 : (n > WLAN_RADIO_MAX ? WLAN_RADIO_MAX : n);
}

bool validRadio(int radio) { return radio >= 0 && radio < radioNum(); }

// Frequency type 0 gives 2 and any other gives 5; the value goes into the enable and disable log
// entries.
int bandOf(int radio) { return prod_getRadioDftFreqType(radio) == 0 ? 2 : 5; }

}  // namespace wds

extern "C" {

uint32_t wdsDefaultChannel(int radio) {
    if (prod_getRadioDftFreqType(radio) == 0) return 1;
    // Frequency type 0 gives channel 1; otherwise 36 when bit 0x2 of the supported bands is set,
    // else 149.
    return (prod_getRadioSptFreqBand(radio) & 0x2) != 0 ? 36 : 149;
}

void wdsDefaultCfg(int radio, WdsCfg *out) {
    if (out == nullptr) return;
    // Zero-initialised first, so unused bytes of the texts are zero and memcmp comparisons see
    // only real differences.
    WdsCfg c{};
    c.radioID = radio;
    c.enable = 0;
    companyWord(c.ssid, sizeof c.ssid);
    std::snprintf(c.bssid, sizeof c.bssid, "%s", WDS_DEFAULT_BSSID);
    c.wds = 2;
    c.channel = wdsDefaultChannel(radio);
    c.codeType = 0;
    wlanSecDefault(&c.sec);
    c.sec.wpaKeyPeriod = 0;
    c.sec.pskKeyPeriod = 0;
    *out = c;
}

int ucGetWdsCfg(WdsCfg *out, int radio) {
    if (out == nullptr) {
        WDS_ERR("Input pData is null");
        std::printf("\n");
        return -1;
    }
    if (!wds::validRadio(radio)) {
        WDS_ERR("invalid radio index\n");
        return -1;
    }
    if (gArea == nullptr) {
        WDS_ERR("Radio config is NULL\n");
        return -1;
    }
    // The copy is made under the lock, so a concurrent save is never seen half-written.
    TableGuard g;
    *out = load(radio);
    return 0;
}

int ucSetWdsCfg(const WdsCfg *in, int radio) {
    if (in == nullptr) {
        WDS_ERR("Input pData is null");
        std::printf("\n");
        return -1;
    }
    if (!wds::validRadio(radio)) {
        WDS_ERR("invalid radio index\n");
        return -1;
    }
    if (gArea == nullptr) {
        WDS_ERR("Radio config is NULL\n");
        return -1;
    }
    TableGuard g;
    save(radio, *in);
    return 0;
}

int ucGetWdsEnabled(int radio) {
    WdsCfg c;
    if (ucGetWdsCfg(&c, radio) != 0) return -1;
    return c.enable;
}

int swWdsClientOn(int radio) {
    // Unlike ucGetWdsEnabled, an unset area or a bad radio reads as off (0) rather than -1, and
    // any nonzero enable gives 1.
    if (gArea == nullptr || !wds::validRadio(radio)) return 0;
    TableGuard g;
    return load(radio).enable != 0 ? 1 : 0;
}

int swWdsFirstRadio(void) {
    // Returns the lowest-indexed radio whose client is on, or -1 when none is.
    for (int r = 0; r < wds::radioNum(); ++r)
        if (swWdsClientOn(r) != 0) return r;
    return -1;
}

// ---- configuration module callbacks ----

int ucWds_execute(void) {
    syslogAdd(WDS_LOG_INIT_OK);
    return 0;
}

int ucWds_loadDefault(void) {
    if (gArea == nullptr) {
        WDS_ERR("The Client config is null !\n");
        return -1;
    }
    // The lock is held across all radios, so no reader sees a mix of old and default records.
    TableGuard g;
    for (int r = 0; r < wds::radioNum(); ++r) {
        WdsCfg c;
        wdsDefaultCfg(r, &c);
        save(r, c);
    }
    return 0;
}

// With 2 radios this is twice sizeof(WdsCfg), the size of the buffer that ucWds_setBuffer must
// receive.
int ucWds_getSize(void) { return wds::radioNum() * static_cast<int>(sizeof(WdsCfg)); }

int ucWds_setBuffer(void *buf) {
    // Must run before the other accessors, which fail or report off while the area is null.
    gArea = static_cast<unsigned char *>(buf);
    gLock.ready();
    if (gLock.sem == nullptr) WDS_ERR("Wds sem create failed\n");
    return 0;
}

void *ucWds_dataToJson(void) {
    if (gArea == nullptr) {
        WDS_ERR("The Client config is null !\n");
        return nullptr;
    }
    // The caller owns the returned object.
    cJSON *obj = cJSON_CreateObject();
    cJSON *grid = obj != nullptr ? cJSON_AddArrayToObject(obj, "radioGrid") : nullptr;
    if (grid == nullptr) {
        cJSON_Delete(obj);
        return nullptr;
    }
    for (int r = 0; r < wds::radioNum(); ++r) {
        WdsCfg c;
        {
            // Each record is copied under the lock, which is released before any JSON allocation,
            // so the snapshot is consistent per radio but not across radios.
            TableGuard g;
            c = load(r);
        }
        char ssid[WDS_SSID_LEN];
        char bssid[WDS_BSSID_LEN];
        // Terminated copies keep cJSON from reading past a field.
        copyCut(ssid, sizeof ssid, c.ssid);
        copyCut(bssid, sizeof bssid, c.bssid);
        cJSON *item = cJSON_CreateObject();
        // The item is attached before it is filled, so deleting obj frees it on a later failure;
        // when attaching fails it is freed on its own.
        if (item == nullptr || !cJSON_AddItemToArray(grid, item)) {
            cJSON_Delete(item);
            cJSON_Delete(obj);
            return nullptr;
        }
        const bool ok = cJSON_AddNumberToObject(item, "radioID", c.radioID) != nullptr &&
                        cJSON_AddBoolToObject(item, "enable", c.enable != 0) != nullptr &&
                        cJSON_AddStringToObject(item, "ssid", ssid) != nullptr &&
                        cJSON_AddStringToObject(item, "bssid", bssid) != nullptr &&
                        cJSON_AddNumberToObject(item, "wds", c.wds) != nullptr &&
                        cJSON_AddNumberToObject(item, "channel", c.channel) != nullptr &&
                        cJSON_AddNumberToObject(item, "codeType", c.codeType) != nullptr &&
                        wlanSecToJson(&c.sec, item) == 0;
        if (!ok) {
            cJSON_Delete(obj);
            return nullptr;
        }
    }
    return obj;
}

int ucWds_JsonToData(void *json) {
    if (gArea == nullptr) {
        WDS_ERR("The Client config is null !\n");
        return -1;
    }
    const cJSON *obj = static_cast<const cJSON *>(json);
    const cJSON *grid = cJSON_GetObjectItemCaseSensitive(obj, "radioGrid");
    // A missing grid resets every radio to its defaults and still returns -1.
    if (grid == nullptr) {
        WDS_ERR("The Client table is null! Reset client configuration.\n");
        ucWds_loadDefault();
        return -1;
    }
    // A grid that is not an array is ignored and returns 0 with nothing changed.
    if (!cJSON_IsArray(grid)) return 0;
    const int size = cJSON_GetArraySize(grid);
    // On a product with 2 radios a one-item grid is refused before anything is written.
    if (size != wds::radioNum()) {
        WDS_ERR("Radio number mismatch\n");
        return -1;
    }
    // Items are saved one at a time, so a failure on item 1 leaves item 0 already saved.
    for (int r = 0; r < size; ++r) {
        WdsCfg c;
        if (!readItem(cJSON_GetArrayItem(grid, r), r, &c)) return -1;
        TableGuard g;
        save(r, c);
    }
    return 0;
}

}  // extern "C"
