// MAC filter storage: per radio the global record, the table header and the
// entries in the configuration store's data area, their defaults and the
// "MACFILTER" JSON object.
#include <cJSON.h>

#include <cctype>
#include <cmath>
#include <cstring>

#include "addrconv.h"
#include "macfilter_internal.h"
#include "productinfo.h"
#include "syslog.h"
#include "ucm_lock.h"
#include "wlan.h"

namespace {

// Serialises all reads and writes of gArea in this file. Bulk JSON conversions take it per block
// or per item, not for the whole pass.
ucm::ModuleLock gLock;
using Guard = ucm::LockGuard<gLock>;

// Null until ucMacFilter_setBuffer. Radio r's block starts at r * blockSize(), with its global
// record first, then its table header, then itemMax() entry slots.
unsigned char *gArea = nullptr;  // RADIO_NUM blocks of global, table, entries

// Example: with itemMax() 64, a block is one global, one table and 64 item sizes. It is recomputed
// on every call, so the product values must match those used when getSize sized the area.
size_t blockSize() {
    return sizeof(MacFilterGlobal) + sizeof(MacFilterTable) + sizeof(MacFilterItem) * macfilter::itemMax();
}
unsigned char *globalAt(int radio) { return gArea + blockSize() * radio; }
unsigned char *tableAt(int radio) { return globalAt(radio) + sizeof(MacFilterGlobal); }
// No bounds check; callers compare index with storedCount or itemMax first.
unsigned char *itemAt(int radio, int index) {
    return tableAt(radio) + sizeof(MacFilterTable) + sizeof(MacFilterItem) * index;
}

// memcpy copies let records sit at any byte offset in the area without alignment requirements.
template <typename T>
T load(const unsigned char *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
void store(unsigned char *p, const T &v) {
    std::memcpy(p, &v, sizeof v);
}

// Count of a stored table, clamped to the slots (the area may hold anything).
int storedCount(int radio) {
    // Example: with itemMax() 64, a stored -3 reads as 0 and a stored 1000 reads as 64.
    const int c = load<MacFilterTable>(tableAt(radio)).count;
    return c < 0 ? 0 : (c > macfilter::itemMax() ? macfilter::itemMax() : c);
}

bool checkRadio(int radio, const char *func, int line) {
    if (macfilter::validRadio(radio)) return true;
    std::printf("[UCL_MACFILTER_ERROR]%s %d: radioIdx is invalid!\n", func, line);
    return false;
}

bool checkArea(const char *func, int line) {
    if (gArea != nullptr) return true;
    std::printf("[UCL_MACFILTER_ERROR]%s %d: MacFilter config is NULL\n", func, line);
    return false;
}

#define RADIO_OK(r) checkRadio((r), __func__, __LINE__)
#define AREA_OK() checkArea(__func__, __LINE__)

// Low bits of a JSON number's integer value (NaN and huge values give 0).
int64_t intOf(const cJSON *v) {
    const double d = v->valuedouble;
    if (!std::isfinite(d) || d <= -9.2e18 || d >= 9.2e18) return 0;
    return static_cast<int64_t>(d);
}

// A missing or non-boolean value leaves the field as it was.
void readBool(const cJSON *o, const char *key, int32_t *field) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
    if (cJSON_IsBool(v)) *field = cJSON_IsTrue(v) ? 1 : 0;
}

template <typename T>
void readNumber(const cJSON *o, const char *key, T *field) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
    if (cJSON_IsNumber(v)) *field = static_cast<T>(intOf(v));
}

// The comment is copied and terminated locally, so a stored comment that fills its array without a
// terminator is still emitted within bounds.
cJSON *itemToJson(const MacFilterItem &it) {
    cJSON *o = cJSON_CreateObject();
    if (o == nullptr) return nullptr;
    char comment[MACFILTER_COMMENT_LEN];
    std::memcpy(comment, it.comment, sizeof comment);
    comment[sizeof comment - 1] = '\0';
    const bool ok = cJSON_AddBoolToObject(o, "enable", it.enable != 0) != nullptr &&
                    cJSON_AddNumberToObject(o, "apIdx", it.apIdx) != nullptr &&
                    cJSON_AddNumberToObject(o, "fitVlanId", it.fitVlanId) != nullptr &&
                    cJSON_AddNumberToObject(o, "key", it.key) != nullptr &&
                    cJSON_AddStringToObject(o, "mac", macfilter::macText(it.mac, false).c_str()) != nullptr &&
                    cJSON_AddStringToObject(o, "comment", comment) != nullptr;
    if (!ok) {
        cJSON_Delete(o);
        return nullptr;
    }
    return o;
}

// An entry of the JSON list; false for one that cannot be stored (no
// address, or a VAP outside the radio's), which is left out.
bool itemFromJson(MacFilterItem &it, const cJSON *o, int radio) {
    // Onto the cleared item, at most MACFILTER_COMMENT_LEN - 1 bytes of comment are copied, so it
    // stays terminated. The key is taken as given.
    it = MacFilterItem{};
    it.radioIdx = radio;
    readBool(o, "enable", &it.enable);
    readNumber(o, "apIdx", &it.apIdx);
    readNumber(o, "fitVlanId", &it.fitVlanId);
    readNumber(o, "key", &it.key);
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "comment");
    if (cJSON_IsString(v) && v->valuestring != nullptr)
        std::memcpy(it.comment, v->valuestring, strnlen(v->valuestring, MACFILTER_COMMENT_LEN - 1));
    v = cJSON_GetObjectItemCaseSensitive(o, "mac");
    if (!cJSON_IsString(v) || v->valuestring == nullptr || !macfilter::parseMac(v->valuestring, it.mac)) {
        MF_ERR("Invalid mac of entry, left out\n");
        return false;
    }
    if (it.apIdx < 0 || it.apIdx >= macfilter::vapNum()) {
        MF_ERR("Invalid apIdx %d of entry, left out\n", it.apIdx);
        return false;
    }
    return true;
}

}  // namespace

namespace macfilter {

int radioNum() {
    // Clamped to 0 .. WLAN_RADIO_MAX, so a radio index that passes validRadio always stays inside
    // the radio tables.
    const int n = prod_getRadioNum();
    return n < 0 ? 0 : (n > WLAN_RADIO_MAX ? WLAN_RADIO_MAX : n);
}

int vapNum() {
    // At least 1, at most MACFILTER_APIDX_MAX, which bounds the per-VAP arrays such as hasSsid in
    // swMacFilterReload.
    const int n = prod_getMssidNumPerRadio();
    if (n < 1) return 1;
    return n > MACFILTER_APIDX_MAX ? MACFILTER_APIDX_MAX : n;
}

int itemMax() {
    // Clamped to 0 .. MACFILTER_ITEM_LIMIT. With 0, every add fails as full.
    const int n = prod_getMacfilterMaxNum();
    return n < 0 ? 0 : (n > MACFILTER_ITEM_LIMIT ? MACFILTER_ITEM_LIMIT : n);
}

bool validRadio(int radio) { return radio >= 0 && radio < radioNum(); }

bool haveArea() { return gArea != nullptr; }

std::string macText(const uint8_t mac[6], bool colon) {
    // Uppercase hex: bytes 00 1a 2b 3c 4d 5e give "00-1A-2B-3C-4D-5E", or "00:1A:2B:3C:4D:5E" with
    // colon set.
    char buf[ADDRCONV_MAC_STR_LEN];
    std::snprintf(buf, sizeof buf, colon ? "%02X:%02X:%02X:%02X:%02X:%02X" : "%02X-%02X-%02X-%02X-%02X-%02X", mac[0],
                  mac[1], mac[2], mac[3], mac[4], mac[5]);
    return buf;
}

// Exactly six hex pairs joined by one kind of separator, '-' or ':'.
bool parseMac(const char *text, uint8_t mac[6]) {
    // "00:1A:2B:3C:4D:5E" passes. "00-1A:2B-3C-4D-5E" fails because every separator must match the
    // one at position 2. Conversion goes into a local buffer first, so mac is written only on
    // success.
    if (text == nullptr || std::strlen(text) != 17) return false;
    const char sep = text[2];
    if (sep != '-' && sep != ':') return false;
    for (int i = 0; i < 17; ++i) {
        const char c = text[i];
        if (i % 3 == 2 ? c != sep : std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    unsigned char out[6];
    if (MacStr2Eth(text, out) != 0) return false;
    std::memcpy(mac, out, 6);
    return true;
}

}  // namespace macfilter

using macfilter::itemMax;

extern "C" {

// ---- store primitives ----

int ucGetMacFilterGlobal(MacFilterGlobal *out, int radio) {
    if (!RADIO_OK(radio)) return -1;
    if (out == nullptr) {
        MF_ERR("pCfg is null!\n");
        return -1;
    }
    if (!AREA_OK()) return -1;
    Guard g;
    *out = load<MacFilterGlobal>(globalAt(radio));
    return 0;
}

// Refuses a record whose radioIdx differs from the radio it would be stored under.
int ucSetMacFilterGlobal(const MacFilterGlobal *in, int radio) {
    if (!RADIO_OK(radio)) return -1;
    if (in == nullptr) {
        MF_ERR("pCfg is null!\n");
        return -1;
    }
    if (!AREA_OK()) return -1;
    if (in->radioIdx != radio) {
        MF_ERR("radioID %d != need radioID %d\n", in->radioIdx, radio);
        return -1;
    }
    Guard g;
    store(globalAt(radio), *in);
    return 0;
}

// The returned count is the clamped one; the other header fields are returned as stored.
int ucGetMacFilterTable(MacFilterTable *out, int radio) {
    if (!RADIO_OK(radio)) return -1;
    if (out == nullptr) {
        MF_ERR("pTable is null!\n");
        return -1;
    }
    if (!AREA_OK()) return -1;
    Guard g;
    *out = load<MacFilterTable>(tableAt(radio));
    out->count = storedCount(radio);
    return 0;
}

// Refuses a count outside 0 .. itemMax(). keyMark is stored as given.
int ucSetMacFilterTable(const MacFilterTable *in, int radio) {
    if (!RADIO_OK(radio)) return -1;
    if (in == nullptr) {
        MF_ERR("pTable is null!\n");
        return -1;
    }
    if (!AREA_OK()) return -1;
    if (in->count < 0 || in->count > itemMax()) {
        MF_ERR("Invalid input params\n");
        return -1;
    }
    Guard g;
    store(tableAt(radio), *in);
    return 0;
}

int ucGetMacFilterItem(MacFilterItem *out, int index, int radio) {
    if (!RADIO_OK(radio)) return -1;
    if (out == nullptr) {
        MF_ERR("pItem is null!\n");
        return -1;
    }
    if (!AREA_OK()) return -1;
    Guard g;
    // The check runs under the lock, so count cannot change between the check and the read.
    if (index < 0 || index >= storedCount(radio)) {
        MF_ERR("Invalid index\n");
        return -1;
    }
    *out = load<MacFilterItem>(itemAt(radio, index));
    return 0;
}

// Appends at slot count and raises count in the same locked step. Returns MACFILTER_ERR_FULL when
// the slots are used up and -1 for the other errors. The comment is terminated in the stored copy.
int ucAddMacFilterItem(const MacFilterItem *item, int radio) {
    if (!RADIO_OK(radio)) return -1;
    if (item == nullptr) {
        MF_ERR("pItem is null!\n");
        return -1;
    }
    if (!AREA_OK()) return -1;
    if (item->radioIdx != radio) {
        MF_ERR("radioID %d != cur radioIdx %d\n", item->radioIdx, radio);
        return -1;
    }
    Guard g;
    MacFilterTable t = load<MacFilterTable>(tableAt(radio));
    const int count = storedCount(radio);
    if (count >= itemMax()) {
        MF_ERR("MacFilter table full\n");
        return MACFILTER_ERR_FULL;
    }
    MacFilterItem it = *item;
    it.comment[MACFILTER_COMMENT_LEN - 1] = '\0';
    store(itemAt(radio, count), it);
    t.count = count + 1;
    store(tableAt(radio), t);
    return 0;
}

// Replaces the whole slot, key included. The index must be below the current count.
int ucEditMacFilterItem(const MacFilterItem *item, int index, int radio) {
    if (!RADIO_OK(radio)) return -1;
    if (item == nullptr) {
        MF_ERR("pItem is null!\n");
        return -1;
    }
    if (!AREA_OK()) return -1;
    if (item->radioIdx != radio) {
        MF_ERR("radioID %d != cur radioIdx %d\n", item->radioIdx, radio);
        return -1;
    }
    Guard g;
    if (index < 0 || index >= storedCount(radio)) {
        MF_ERR("Input params is invalid!\n");
        return -1;
    }
    MacFilterItem it = *item;
    it.comment[MACFILTER_COMMENT_LEN - 1] = '\0';
    store(itemAt(radio, index), it);
    return 0;
}

// Example: count 4, index 1 moves entries 2 and 3 to slots 1 and 2, zeroes slot 3 and stores count
// 3. Entry order is kept.
int ucDelMacFilterItem(int index, int radio) {
    if (!RADIO_OK(radio)) return -1;
    if (!AREA_OK()) return -1;
    Guard g;
    const int count = storedCount(radio);
    if (index < 0 || index >= count) {
        MF_ERR("Invalid index\n");
        return -1;
    }
    // Later entries move down by one; the freed slot is cleared.
    std::memmove(itemAt(radio, index), itemAt(radio, index + 1), sizeof(MacFilterItem) * (count - index - 1));
    std::memset(itemAt(radio, count - 1), 0, sizeof(MacFilterItem));
    MacFilterTable t = load<MacFilterTable>(tableAt(radio));
    t.count = count - 1;
    store(tableAt(radio), t);
    return 0;
}

// Zeroes all itemMax() slots and the count. keyMark and the global record are kept, so later keys
// keep rising.
int ucCleanMacFilterItem(int radio) {
    if (!RADIO_OK(radio)) return -1;
    if (!AREA_OK()) return -1;
    Guard g;
    std::memset(itemAt(radio, 0), 0, sizeof(MacFilterItem) * itemMax());
    MacFilterTable t = load<MacFilterTable>(tableAt(radio));
    t.count = 0;
    store(tableAt(radio), t);
    return 0;
}

// ---- configuration module callbacks ----

int ucMacFilter_execute(void) {
    // The lists reach the driver with the SSIDs at wireless start-up.
    syslogAdd(MF_LOG_INIT_OK);
    return 0;
}

// Zeroes every radio block, then writes each radio's global and table from brace lists that begin
// with its index r.
int ucMacFilter_loadDefault(void) {
    if (!AREA_OK()) return -1;
    Guard g;
    std::memset(gArea, 0, blockSize() * macfilter::radioNum());
    for (int r = 0; r < macfilter::radioNum(); ++r) {
        store(globalAt(r), MacFilterGlobal{r, 0, 1, 0});
        store(tableAt(r), MacFilterTable{r, 0, 0});
    }
    return 0;
}

// The store allocates this many bytes and passes them to setBuffer.
int ucMacFilter_getSize(void) { return static_cast<int>(blockSize()) * macfilter::radioNum(); }

int ucMacFilter_setBuffer(void *buf) {
    gArea = static_cast<unsigned char *>(buf);
    return 0;
}

// Per radio, the header is read under one lock hold and each entry under its own. The emitted
// count is the clamped count, matching the number of entries written.
void *ucMacFilter_dataToJson(void) {
    if (!AREA_OK()) return nullptr;
    cJSON *obj = cJSON_CreateObject();
    cJSON *grid = cJSON_AddArrayToObject(obj, "radioGrid");
    if (obj == nullptr || grid == nullptr) {
        cJSON_Delete(obj);
        return nullptr;
    }
    for (int r = 0; r < macfilter::radioNum(); ++r) {
        MacFilterGlobal gl;
        MacFilterTable t;
        int count;
        {
            Guard g;
            gl = load<MacFilterGlobal>(globalAt(r));
            t = load<MacFilterTable>(tableAt(r));
            count = storedCount(r);
        }
        cJSON *radio = cJSON_CreateObject();
        if (radio == nullptr || !cJSON_AddItemToArray(grid, radio)) {
            cJSON_Delete(radio);
            cJSON_Delete(obj);
            return nullptr;
        }
        cJSON *list = nullptr;
        bool ok = cJSON_AddBoolToObject(radio, "enable", gl.enable != 0) != nullptr &&
                  cJSON_AddBoolToObject(radio, "rule", gl.rule != 0) != nullptr &&
                  cJSON_AddNumberToObject(radio, "ssid", gl.ssid) != nullptr &&
                  cJSON_AddNumberToObject(radio, "count", count) != nullptr &&
                  cJSON_AddNumberToObject(radio, "keyMark", t.keyMark) != nullptr &&
                  (list = cJSON_AddArrayToObject(radio, "macFilterGrid")) != nullptr;
        for (int i = 0; ok && i < count; ++i) {
            MacFilterItem it;
            {
                Guard g;
                it = load<MacFilterItem>(itemAt(r, i));
            }
            cJSON *o = itemToJson(it);
            ok = o != nullptr && cJSON_AddItemToArray(list, o);
            if (!ok) cJSON_Delete(o);
        }
        if (!ok) {
            cJSON_Delete(obj);
            return nullptr;
        }
    }
    return obj;
}

// The grid must have exactly radioNum() elements. Fields missing from JSON keep their stored
// values, and radioIdx is forced to the position. A failure at one radio returns -1 with earlier
// radios already written.
int ucMacFilter_JsonToData(void *json) {
    if (!AREA_OK()) return -1;
    const auto *obj = static_cast<const cJSON *>(json);
    const cJSON *grid = cJSON_GetObjectItemCaseSensitive(obj, "radioGrid");
    if (!cJSON_IsArray(grid)) {
        MF_ERR("Radio grid table is NULL\n");
        return -1;
    }
    if (cJSON_GetArraySize(grid) != macfilter::radioNum()) {
        MF_ERR("Radio num don't match\n");
        return -1;
    }
    for (int r = 0; r < macfilter::radioNum(); ++r) {
        const cJSON *radio = cJSON_GetArrayItem(grid, r);
        if (!cJSON_IsObject(radio)) {
            MF_ERR("The MacFilter config is null !\n");
            return -1;
        }
        MacFilterGlobal gl;
        MacFilterTable t;
        {
            Guard g;
            gl = load<MacFilterGlobal>(globalAt(r));
            t = load<MacFilterTable>(tableAt(r));
        }
        gl.radioIdx = r;
        t.radioIdx = r;
        readBool(radio, "enable", &gl.enable);
        readBool(radio, "rule", &gl.rule);
        readNumber(radio, "ssid", &gl.ssid);
        // -1 means no "count" was given, so only itemMax() limits the entries read.
        int32_t count = -1;
        readNumber(radio, "count", &count);
        readNumber(radio, "keyMark", &t.keyMark);

        // Entries beyond the radio's slots, or beyond "count", are not read.
        int filled = 0;
        const cJSON *list = cJSON_GetObjectItemCaseSensitive(radio, "macFilterGrid");
        const cJSON *o = nullptr;
        if (cJSON_IsArray(list)) {
            cJSON_ArrayForEach(o, list) {
                // The limit counts stored entries only. Non-objects and entries refused by
                // itemFromJson do not advance filled.
                if (count >= 0 && filled >= count) break;
                if (!cJSON_IsObject(o)) {
                    MF_ERR("The cJSON object root is null !\n");
                    continue;
                }
                if (filled >= itemMax()) {
                    MF_ERR("MacFilter table full\n");
                    break;
                }
                MacFilterItem it;
                if (!itemFromJson(it, o, r)) continue;
                // Keys handed out later must stay above every stored key.
                if (it.key > t.keyMark) t.keyMark = it.key;
                Guard g;
                store(itemAt(r, filled), it);
                ++filled;
            }
        }
        // Slots from filled onward keep their old contents but lie outside count. The global and
        // table records are written after the entries.
        t.count = filled;
        Guard g;
        store(globalAt(r), gl);
        store(tableAt(r), t);
    }
    return 0;
}

}  // extern "C"
