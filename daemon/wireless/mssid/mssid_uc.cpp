// SSID module storage: per radio the global record, the table header and the
// items in the configuration store's data area, their defaults and the
// "MSSID" JSON object.
#include <cJSON.h>
#include <semaphore.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "brfilter.h"
#include "cmdmsg.h"
#include "gbkconv.h"
#include "mssid_internal.h"
#include "palcore.h"
#include "productinfo.h"
#include "syslog.h"
#include "wlan.h"

namespace {

// Start of the data area, or null until ucMssid_setBuffer runs; every public entry checks it
// first. It holds radioNum() blocks laid out back to back, each being one MssidGlobal, one
// MssidTable, then itemNum() MssidItem slots.
unsigned char *gArea = nullptr;  // RADIO_NUM blocks of global, table, items
sem_t *gSem = nullptr;
std::once_flag gSemOnce;

// Serialises access to the data area. The first guard ever built creates the semaphore through
// std::call_once. Each guard takes it with timeout -1 and gives it back on destruction. If
// creation failed, guards do nothing and access goes on unserialised. The code never holds two
// guards at once.
class TableGuard {
public:
    TableGuard() {
        std::call_once(gSemOnce, [] {
            gSem = ucl_semCreate(0, 1);
            if (gSem == nullptr) MSSID_ERR("Mssid sem create failed\n");
        });
        if (gSem != nullptr) ucl_semTake(gSem, -1);
    }
    ~TableGuard() {
        if (gSem != nullptr) ucl_semGive(gSem);
    }
    TableGuard(const TableGuard &) = delete;
    TableGuard &operator=(const TableGuard &) = delete;
};

// The size depends on itemNum(), which is read from product info on every call, so offsets stay
// consistent only while that value does not change. For example, with itemNum() 4 a block is
// global + table + 4 items, and radio 1 starts at one blockSize() past gArea.
size_t blockSize() { return sizeof(MssidGlobal) + sizeof(MssidTable) + sizeof(MssidItem) * mssid::itemNum(); }
unsigned char *globalAt(int radio) { return gArea + blockSize() * radio; }
unsigned char *tableAt(int radio) { return globalAt(radio) + sizeof(MssidGlobal); }
unsigned char *itemAt(int radio, int index) { return tableAt(radio) + sizeof(MssidTable) + sizeof(MssidItem) * index; }

// Records in the data area are read and written with memcpy: the area is a
// byte slice of the store's buffer.
template <typename T>
T load(const unsigned char *p) {
    // memcpy copies raw bytes, so the records need no particular alignment inside the store's
    // buffer.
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
    const int c = load<MssidTable>(tableAt(radio)).count;
    // For example, with itemNum() 8 a stored count of 20 gives 8 and -3 gives 0, so loops over
    // items never leave the radio's block.
    return c < 0 ? 0 : (c > mssid::itemNum() ? mssid::itemNum() : c);
}

// ---- defaults ----

// The first word of COMPANY_NAME.
void companyWord(char *buf, size_t len) {
    // Copies up to the first space or tab, keeping at most len-1 bytes. A company name "Ab Cd"
    // gives "Ab"; a null name gives an empty string.
    const char *c = prod_getCompanyName();
    size_t n = 0;
    if (c != nullptr)
        while (c[n] != '\0' && c[n] != ' ' && c[n] != '\t' && n + 1 < len) ++n;
    if (c != nullptr) std::memcpy(buf, c, n);
    buf[n] = '\0';
}

// The last three bytes of the device base MAC plus radio, low 24 bits.
uint32_t macNumber(int radio) {
    unsigned char mac[6];
    wlanBaseMac(mac);
    // Packs MAC bytes 3..5 big-endian. Bytes 12:34:56 with radio 1 give 0x123457, and 0xFFFFFF
    // plus 1 wraps to 0.
    const uint32_t n = (static_cast<uint32_t>(mac[3]) << 16) | (static_cast<uint32_t>(mac[4]) << 8) | mac[5];
    return (n + static_cast<uint32_t>(radio)) & 0xFFFFFFu;
}

void baseItem(MssidItem &it, int radio, int key, int apIdx) {
    // Zeroing first leaves ssid, security and rates empty or zero, so callers only set what
    // differs from zero.
    std::memset(&it, 0, sizeof it);
    it.radioIdx = radio;
    it.key = key;
    it.apIdx = static_cast<uint16_t>(apIdx);
    it.enable = 1;
    it.vlan = 1;
    it.enableVlan = 0;
    it.isGuestNet = 0;
    it.ssidBc = 1;
    it.isolation = 0;
    it.limitType = MSSID_LIMIT_TYPE_1;
}

void copyText(char *dst, size_t cap, const char *src) {
    // Copies at most cap-1 bytes and zero-fills the rest, so the result is always terminated and
    // carries no stale bytes. A null src gives all zeros. cap must be at least 1.
    const size_t n = src != nullptr ? strnlen(src, cap - 1) : 0;
    if (n != 0) std::memcpy(dst, src, n);
    std::memset(dst + n, 0, cap - n);
}

// ---- JSON ----

struct IntField {
    // One row per integer member, addressed by byte offset. Both itemToJson and itemFromJson walk
    // this same table, so a field added here is both written out and read back.
    const char *key;
    enum Kind { I32, U16, U32, Bool } kind;
    size_t offset;
};

const IntField kItemFields[] = {
    {"key", IntField::I32, offsetof(MssidItem, key)},
    {"apIdx", IntField::U16, offsetof(MssidItem, apIdx)},
    {"enable", IntField::Bool, offsetof(MssidItem, enable)},
    {"codeType", IntField::U16, offsetof(MssidItem, codeType)},
    {"hasChinese", IntField::U16, offsetof(MssidItem, hasChinese)},
    {"vlan", IntField::U16, offsetof(MssidItem, vlan)},
    {"enableVlan", IntField::Bool, offsetof(MssidItem, enableVlan)},
    {"isGuestNet", IntField::Bool, offsetof(MssidItem, isGuestNet)},
    {"ssidBc", IntField::Bool, offsetof(MssidItem, ssidBc)},
    {"isolation", IntField::Bool, offsetof(MssidItem, isolation)},
    {"limitType", IntField::I32, offsetof(MssidItem, limitType)},
    {"downRate", IntField::U32, offsetof(MssidItem, downRate)},
    {"upRate", IntField::U32, offsetof(MssidItem, upRate)},
};

// Low bits of a JSON number's integer value (NaN and huge values give 0).
uint64_t lowBits(double v) {
    // The range check keeps the int64 cast defined. Going through int64 truncates toward zero and
    // wraps negatives, so 3.9 gives 3, and -1 stored as uint16 gives 65535.
    if (!std::isfinite(v) || v <= -9.2e18 || v >= 9.2e18) return 0;
    return static_cast<uint64_t>(static_cast<int64_t>(v));
}

// Builds one item object. The ok chain skips every later add after the first failure. On failure
// the partial object is deleted and null is returned, so callers own only a complete object.
cJSON *itemToJson(const MssidItem &it) {
    cJSON *o = cJSON_CreateObject();
    if (o == nullptr) return nullptr;
    const auto *base = reinterpret_cast<const unsigned char *>(&it);
    bool ok = true;
    for (const IntField &f : kItemFields) {
        switch (f.kind) {
        case IntField::I32:
            ok = ok && cJSON_AddNumberToObject(o, f.key, load<int32_t>(base + f.offset)) != nullptr;
            break;
        case IntField::U16:
            ok = ok && cJSON_AddNumberToObject(o, f.key, load<uint16_t>(base + f.offset)) != nullptr;
            break;
        case IntField::U32:
            ok = ok && cJSON_AddNumberToObject(o, f.key, load<uint32_t>(base + f.offset)) != nullptr;
            break;
        case IntField::Bool:
            // Bool members are held as int32. Any nonzero value is written as true.
            ok = ok && cJSON_AddBoolToObject(o, f.key, load<int32_t>(base + f.offset) != 0) != nullptr;
            break;
        }
    }
    char text[MSSID_SSID_LEN];
    // Copying through a local buffer guarantees a terminated string for cJSON even when the stored
    // text is unterminated.
    copyText(text, sizeof text, it.ssid);
    ok = ok && cJSON_AddStringToObject(o, "ssid", text) != nullptr;
    copyText(text, sizeof text, it.ssidId);
    ok = ok && cJSON_AddStringToObject(o, "ssidId", text) != nullptr;
    // Security fields go into the same object, not into a nested one.
    ok = ok && wlanSecToJson(&it.sec, o) == 0;
    if (!ok) {
        cJSON_Delete(o);
        return nullptr;
    }
    return o;
}

// Merges JSON into an existing item. Only keys that are present and of the right JSON type
// overwrite a member, so missing or mistyped keys keep the item's previous values. Bool members
// accept only true and false, not numbers.
void itemFromJson(MssidItem &it, const cJSON *o) {
    auto *base = reinterpret_cast<unsigned char *>(&it);
    for (const IntField &f : kItemFields) {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, f.key);
        if (v == nullptr) continue;
        if (f.kind == IntField::Bool) {
            if (cJSON_IsBool(v)) store<int32_t>(base + f.offset, cJSON_IsTrue(v) ? 1 : 0);
            continue;
        }
        if (!cJSON_IsNumber(v)) continue;
        const uint64_t bits = lowBits(v->valuedouble);
        if (f.kind == IntField::U16)
            store<uint16_t>(base + f.offset, static_cast<uint16_t>(bits));
        else
            store<uint32_t>(base + f.offset, static_cast<uint32_t>(bits));
    }
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "ssid");
    // The ssid keeps at most MSSID_SSID_CMP characters, the same length sameSsid compares.
    if (cJSON_IsString(v) && v->valuestring != nullptr) copyText(it.ssid, MSSID_SSID_CMP + 1, v->valuestring);
    v = cJSON_GetObjectItemCaseSensitive(o, "ssidId");
    if (cJSON_IsString(v) && v->valuestring != nullptr) copyText(it.ssidId, sizeof it.ssidId, v->valuestring);
    wlanSecFromJson(&it.sec, o);
}

// Reports through printf instead of MSSID_ERR. Returns true when the buffer is unset, so callers
// return -1.
bool noArea(const char *func, int line) {
    if (gArea != nullptr) return false;
    std::printf("[UCL_MSSID_ERROR]%s %d: Mssid global config is null\n", func, line);
    return true;
}

}  // namespace

namespace mssid {

int radioNum() {
    const int n = prod_getRadioNum();
    // Clamped to 0..WLAN_RADIO_MAX, so a negative product value means no radios and every radio
    // loop is skipped.
    return n < 0 ? 0 : (n > WLAN_RADIO_MAX ? WLAN_RADIO_MAX : n);
}

int itemNum() {
    const int n = prod_getMssidNumPerRadio();
    // Clamped to 1..MSSID_DISPLAY_NUM. The upper bound lets dataToJson use fixed arrays of
    // MSSID_DISPLAY_NUM items.
    if (n < 1) return 1;
    return n > MSSID_DISPLAY_NUM ? MSSID_DISPLAY_NUM : n;
}

bool validRadio(int radio) { return radio >= 0 && radio < radioNum(); }

bool sameSsid(const char *a, const char *b) { return std::strncmp(a, b, MSSID_SSID_CMP) == 0; }

LogText logSsid(const MssidItem &item) {
    LogText t{};
    char plain[MSSID_SSID_LEN];
    copyText(plain, sizeof plain, item.ssid);
    // With codeType 1 the text is converted by utf2gbk. If the conversion returns nonzero, the
    // plain bytes are used instead.
    if (item.codeType == 1 && utf2gbk(t.text, static_cast<int>(sizeof t.text), plain) == 0) return t;
    std::memcpy(t.text, plain, sizeof plain);
    return t;
}

void logItem(uint32_t id, const MssidItem &item) {
    const LogText t = logSsid(item);
    syslogAdd(id, static_cast<const char *>(t.text));
}

void reportEnabledCount(int count) {
    char to[128];
    // Sends the count only when brfCtlRedirect yields a target. The count is echoed with a fixed
    // address into that target.
    if (brfCtlRedirect(BRF_STORM_CTL, to, sizeof to) != nullptr) cmdMsg("echo 11:12:13:ff:ff:ff %d %s", count, to);
}

// Counts items whose enable is exactly 1 across all radios under a single guard. Returns 0 when no
// area is set.
int enabledItemCount() {
    if (gArea == nullptr) return 0;
    int n = 0;
    TableGuard g;
    for (int r = 0; r < radioNum(); ++r)
        for (int i = 0; i < storedCount(r); ++i)
            if (load<MssidItem>(itemAt(r, i)).enable == 1) ++n;
    return n;
}

}  // namespace mssid

using mssid::itemNum;
using mssid::validRadio;

extern "C" {

// Example: word "Ab" and MAC number 0x123457 give "Ab_3457" without band. With band they give
// "Ab_2.4G_3457" for freq type 0, "Ab_5G_3457" for type 1, and "Ab_TRI_123457" otherwise. The
// result is cut to len-1 bytes.
int mssidDefaultSsidName(char *buf, size_t len, int radio, int withBand) {
    if (buf == nullptr || len == 0) return -1;
    char word[48];
    companyWord(word, sizeof word);
    const uint32_t n = macNumber(radio);
    const unsigned b2 = (n >> 16) & 0xFF, b1 = (n >> 8) & 0xFF, b0 = n & 0xFF;
    char name[96];
    if (withBand == 0) {
        std::snprintf(name, sizeof name, "%s_%02X%02X", word, b1, b0);
    } else {
        switch (prod_getRadioDftFreqType(radio)) {
        case 0: std::snprintf(name, sizeof name, "%s_2.4G_%02X%02X", word, b1, b0); break;
        case 1: std::snprintf(name, sizeof name, "%s_5G_%02X%02X", word, b1, b0); break;
        default: std::snprintf(name, sizeof name, "%s_TRI_%02X%02X%02X", word, b2, b1, b0); break;
        }
    }
    // At most 31 characters.
    copyText(buf, len < 32 ? len : 32, name);
    return 0;
}

// Fills only out[0]: key 1, apIdx 0, a MAC-based name with band, open security with the product
// PSK preset. Returns 1.
int mssidFatDefaultItems(int radio, MssidItem *out) {
    if (out == nullptr) return 0;
    MssidItem &it = out[0];
    baseItem(it, radio, 1, 0);
    mssidDefaultSsidName(it.ssid, sizeof it.ssid, radio, 1);
    it.sec.secMode = SEC_MODE_OPEN;
    it.sec.pskVer = SEC_WPA_VER_MIXED;
    it.sec.pskEnc = SEC_ENC_AES;
    it.sec.wepKeySlt = 1;
    copyText(it.sec.pskPwd, sizeof it.sec.pskPwd, prod_getDefaultWifiPsk());
    return 1;
}

// Fills out[0] and out[1], so out needs two slots. Office (key 1, apIdx 0) uses WPA-PSK with an
// 86400 key period. Guest (key 2, apIdx 1) is open and flagged as a guest network. Returns 2.
int mssidFitDefaultItems(int radio, MssidItem *out) {
    if (out == nullptr) return 0;
    const int ft = prod_getRadioDftFreqType(radio);
    const char *band = ft == 0 ? "2.4GHz" : (ft == 1 ? "5GHz" : "TRI_FREQ");
    MssidItem &office = out[0];
    baseItem(office, radio, 1, 0);
    std::snprintf(office.ssid, sizeof office.ssid, "Office_%s", band);
    office.sec.secMode = SEC_MODE_WPA_PSK;
    office.sec.pskVer = SEC_WPA_VER_MIXED;
    office.sec.pskEnc = SEC_ENC_AES;
    office.sec.pskKeyPeriod = 86400;
    copyText(office.sec.pskPwd, sizeof office.sec.pskPwd, prod_getFitDefaultWifiKey());
    MssidItem &guest = out[1];
    baseItem(guest, radio, 2, 1);
    std::snprintf(guest.ssid, sizeof guest.ssid, "Guest_%s", band);
    guest.isGuestNet = 1;
    guest.sec.secMode = SEC_MODE_OPEN;
    return 2;
}

// ---- store primitives ----

int ucGetMssidGlobal(MssidGlobal *out, int radio) {
    // Every store primitive validates arguments and the area before taking the guard, so rejected
    // calls never wait on the semaphore.
    if (out == nullptr || !validRadio(radio)) {
        MSSID_ERR("Invalid radio index\n");
        return -1;
    }
    if (noArea(__func__, __LINE__)) return -1;
    TableGuard g;
    *out = load<MssidGlobal>(globalAt(radio));
    return 0;
}

int ucSetMssidGlobal(const MssidGlobal *in, int radio) {
    if (in == nullptr || !validRadio(radio)) {
        MSSID_ERR("Invalid radio index\n");
        return -1;
    }
    if (noArea(__func__, __LINE__)) return -1;
    TableGuard g;
    store(globalAt(radio), *in);
    return 0;
}

int ucGetMssidTable(MssidTable *out, int radio) {
    if (out == nullptr || !validRadio(radio)) {
        MSSID_ERR("Invalid radio index\n");
        return -1;
    }
    if (gArea == nullptr) {
        MSSID_ERR("Mssid table config is null\n");
        return -1;
    }
    TableGuard g;
    *out = load<MssidTable>(tableAt(radio));
    // Only the returned copy is clamped; the stored table keeps whatever count it holds.
    out->count = storedCount(radio);
    return 0;
}

int ucSetMssidTable(const MssidTable *in, int radio) {
    if (in == nullptr || !validRadio(radio)) {
        MSSID_ERR("Invalid radio index\n");
        return -1;
    }
    if (gArea == nullptr) {
        MSSID_ERR("Mssid table config is null\n");
        return -1;
    }
    // Setting a table is the only path that could store a count outside 0..itemNum(), so it is
    // rejected here.
    if (in->count < 0 || in->count > itemNum()) {
        MSSID_ERR("Total count out of range\n");
        return -1;
    }
    TableGuard g;
    store(tableAt(radio), *in);
    return 0;
}

int ucGetMssidItem(MssidItem *out, int index, int radio) {
    if (out == nullptr || !validRadio(radio)) {
        MSSID_ERR("Invalid radio index\n");
        return -1;
    }
    if (gArea == nullptr) {
        MSSID_ERR("Mssid table config is null\n");
        return -1;
    }
    TableGuard g;
    const int total = storedCount(radio);
    // The index is checked against the clamped count under the guard, so it cannot go stale before
    // the read.
    if (index < 0 || index >= total) {
        MSSID_ERR("Invalid input params index:%d, total:%d\n", index, total);
        return -1;
    }
    *out = load<MssidItem>(itemAt(radio, index));
    return 0;
}

// Appends at slot count and then raises the count. Keys are not checked for duplicates;
// ucDelMssidItem removes only the first match.
int ucAddMssidItem(const MssidItem *item, int radio) {
    if (item == nullptr) {
        MSSID_ERR("pItem is null\n");
        return -1;
    }
    if (!validRadio(radio)) {
        MSSID_ERR("Invalid radio index\n");
        return -1;
    }
    if (gArea == nullptr) {
        MSSID_ERR("Mssid table config is null\n");
        return -1;
    }
    TableGuard g;
    // The table is reloaded so its other fields are written back unchanged.
    MssidTable t = load<MssidTable>(tableAt(radio));
    const int count = storedCount(radio);
    if (count >= itemNum()) {
        MSSID_ERR("Total count out of range\n");
        return -1;
    }
    store(itemAt(radio, count), *item);
    t.count = count + 1;
    store(tableAt(radio), t);
    return 0;
}

int ucEditMssidItem(const MssidItem *item, int index, int radio) {
    if (item == nullptr || !validRadio(radio) || gArea == nullptr) {
        MSSID_ERR("Invalid input params\n");
        return -1;
    }
    TableGuard g;
    if (index < 0 || index >= storedCount(radio)) {
        MSSID_ERR("Invalid input params\n");
        return -1;
    }
    store(itemAt(radio, index), *item);
    return 0;
}

int ucDelMssidItem(int key, int radio) {
    if (!validRadio(radio)) {
        MSSID_ERR("Invalid radio index\n");
        return -1;
    }
    if (gArea == nullptr) {
        MSSID_ERR("Mssid table config is null\n");
        return -1;
    }
    TableGuard g;
    const int count = storedCount(radio);
    int at = -1;
    // Stops at the first item whose key matches.
    for (int i = 0; i < count && at < 0; ++i)
        if (load<MssidItem>(itemAt(radio, i)).key == key) at = i;
    if (at < 0) {
        MSSID_ERR("Delete mssid item with error key\n");
        return -1;
    }
    // Later items move down by one; the freed slot is cleared.
    std::memmove(itemAt(radio, at), itemAt(radio, at + 1), sizeof(MssidItem) * (count - at - 1));
    std::memset(itemAt(radio, count - 1), 0, sizeof(MssidItem));
    MssidTable t = load<MssidTable>(tableAt(radio));
    t.count = count - 1;
    store(tableAt(radio), t);
    return 0;
}

// Read-modify-write of one item: only limitType, downRate and upRate change, and every other
// member is kept.
int ucSetMssidRateLimit(const MssidRateLimit *rate, int index, int radio) {
    if (rate == nullptr || !validRadio(radio) || gArea == nullptr) {
        MSSID_ERR("Invalid index\n");
        return -1;
    }
    TableGuard g;
    if (index < 0 || index >= storedCount(radio)) {
        MSSID_ERR("Invalid index\n");
        return -1;
    }
    MssidItem it = load<MssidItem>(itemAt(radio, index));
    it.limitType = rate->limitType;
    it.downRate = rate->downRate;
    it.upRate = rate->upRate;
    store(itemAt(radio, index), it);
    return 0;
}

// ---- configuration module callbacks ----

int ucMssid_execute(void) {
    // The VAPs come up with the wireless start-up.
    syslogAdd(MSSID_LOG_INIT_OK);
    // Only logs; no item is read or written here.
    return 0;
}

// Clears all radio blocks, then writes each radio's global with enable 1, a table built as {r, n,
// n}, and the first n default items. Unused slots stay zero.
static int loadDefaults(bool fit) {
    if (gArea == nullptr) {
        MSSID_ERR(" The mssid config is null !\n");
        return -1;
    }
    {
        TableGuard g;
        std::memset(gArea, 0, blockSize() * mssid::radioNum());
        for (int r = 0; r < mssid::radioNum(); ++r) {
            MssidItem items[2];
            int n = fit ? mssidFitDefaultItems(r, items) : mssidFatDefaultItems(r, items);
            // With itemNum() 1, fit defaults keep only the Office item.
            if (n > itemNum()) n = itemNum();
            store(globalAt(r), MssidGlobal{r, 1});
            store(tableAt(r), MssidTable{r, n, n});
            for (int i = 0; i < n; ++i) store(itemAt(r, i), items[i]);
        }
    }
    return 0;
}

int ucMssid_loadDefault(void) { return loadDefaults(false); }

int ucMssid_loadFitDefault(void) {
    const int rc = loadDefaults(true);
    // Reports two per radio even when itemNum() 1 stored only one.
    if (rc == 0) mssid::reportEnabledCount(2 * mssid::radioNum());
    return rc;
}

// The buffer passed to ucMssid_setBuffer must hold at least this many bytes. It is the same
// product blockSize() times radioNum() that the accessors index into.
int ucMssid_getSize(void) { return static_cast<int>(blockSize()) * mssid::radioNum(); }

int ucMssid_setBuffer(void *buf) {
    // Only the pointer is kept, so the buffer must stay valid while the module uses it. Passing
    // null makes every entry fail.
    gArea = static_cast<unsigned char *>(buf);
    return 0;
}

// Snapshots each radio under the guard, then builds JSON outside it. On any failure the whole
// object is freed and null is returned. After success the count of enabled items is reported.
void *ucMssid_dataToJson(void) {
    if (gArea == nullptr) {
        MSSID_ERR(" The mssid config is null !\n");
        return nullptr;
    }
    cJSON *obj = cJSON_CreateObject();
    // With a null obj, cJSON_AddArrayToObject returns null and cJSON_Delete(nullptr) does nothing,
    // so one check covers both.
    cJSON *grid = cJSON_AddArrayToObject(obj, "radioGrid");
    if (obj == nullptr || grid == nullptr) {
        cJSON_Delete(obj);
        return nullptr;
    }
    int enabled = 0;
    for (int r = 0; r < mssid::radioNum(); ++r) {
        MssidGlobal gl;
        MssidTable t;
        // storedCount never exceeds itemNum(), which is capped at MSSID_DISPLAY_NUM, so this array
        // is large enough.
        MssidItem items[MSSID_DISPLAY_NUM];
        int count;
        {
            TableGuard g;
            gl = load<MssidGlobal>(globalAt(r));
            t = load<MssidTable>(tableAt(r));
            count = storedCount(r);
            for (int i = 0; i < count; ++i) items[i] = load<MssidItem>(itemAt(r, i));
        }
        cJSON *radio = cJSON_CreateObject();
        if (radio == nullptr || !cJSON_AddItemToArray(grid, radio)) {
            // The add failed, so grid does not own radio, and radio is deleted on its own before
            // the root.
            cJSON_Delete(radio);
            cJSON_Delete(obj);
            return nullptr;
        }
        cJSON *list = nullptr;
        bool ok = cJSON_AddBoolToObject(radio, "enable", gl.enable != 0) != nullptr &&
                  cJSON_AddNumberToObject(radio, "count", count) != nullptr &&
                  cJSON_AddNumberToObject(radio, "keyMark", t.keyMark) != nullptr &&
                  (list = cJSON_AddArrayToObject(radio, "mssidGrid")) != nullptr;
        for (int i = 0; ok && i < count; ++i) {
            cJSON *it = itemToJson(items[i]);
            ok = it != nullptr && cJSON_AddItemToArray(list, it);
            // A failed add leaves the item unowned, so it is deleted here.
            if (!ok) cJSON_Delete(it);
            if (items[i].enable == 1) ++enabled;
        }
        if (!ok) {
            cJSON_Delete(obj);
            return nullptr;
        }
    }
    mssid::reportEnabledCount(enabled);
    return obj;
}

// A missing radioGrid counts as success and reports 0. The array length must equal radioNum(). An
// entry in mssidGrid that is not an object returns -1, and radios and items written earlier stay
// written.
int ucMssid_JsonToData(void *json) {
    const auto *obj = static_cast<const cJSON *>(json);
    if (gArea == nullptr) {
        MSSID_ERR(" The mssid config is null !\n");
        return -1;
    }
    const cJSON *grid = cJSON_GetObjectItemCaseSensitive(obj, "radioGrid");
    if (!cJSON_IsArray(grid)) {
        mssid::reportEnabledCount(0);
        return 0;
    }
    if (cJSON_GetArraySize(grid) != mssid::radioNum()) {
        MSSID_ERR("Too many radio\n");
        return -1;
    }
    int r = 0;
    const cJSON *radio = nullptr;
    cJSON_ArrayForEach(radio, grid) {
        MssidGlobal gl;
        MssidTable t;
        {
            TableGuard g;
            gl = load<MssidGlobal>(globalAt(r));
            t = load<MssidTable>(tableAt(r));
        }
        // Radio indices come from the array position, not from the JSON.
        gl.radioIdx = r;
        t.radioIdx = r;
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(radio, "enable");
        if (cJSON_IsBool(v)) gl.enable = cJSON_IsTrue(v) ? 1 : 0;
        v = cJSON_GetObjectItemCaseSensitive(radio, "count");
        // A count missing from the JSON keeps the stored count, which is then clamped to the items
        // read below.
        if (cJSON_IsNumber(v)) t.count = static_cast<int32_t>(lowBits(v->valuedouble));
        v = cJSON_GetObjectItemCaseSensitive(radio, "keyMark");
        if (cJSON_IsNumber(v)) t.keyMark = static_cast<int32_t>(lowBits(v->valuedouble));

        int filled = 0;
        const cJSON *list = cJSON_GetObjectItemCaseSensitive(radio, "mssidGrid");
        if (cJSON_IsArray(list)) {
            const cJSON *o = nullptr;
            cJSON_ArrayForEach(o, list) {
                if (!cJSON_IsObject(o)) {
                    MSSID_ERR("The cJSON object root is null !\n");
                    MSSID_ERR("Prase ssid item failed !\n");
                    return -1;
                }
                if (filled >= itemNum()) {
                    // More items than the radio has slots: the rest is ignored.
                    MSSID_ERR("Total count out of range\n");
                    break;
                }
                MssidItem it;
                {
                    TableGuard g;
                    // Each item is merged onto the slot's current contents, so keys absent from
                    // the JSON keep their stored values.
                    it = load<MssidItem>(itemAt(r, filled));
                }
                itemFromJson(it, o);
                it.radioIdx = r;
                // This guard lives until the end of the loop body, so it is released before the
                // next item's load guard is taken.
                TableGuard g;
                store(itemAt(r, filled), it);
                ++filled;
            }
        }
        // The table holds the items that were read, never more.
        if (t.count < 0) t.count = 0;
        // Example: count 5 with 3 objects read gives 3. An empty or missing mssidGrid gives 0.
        if (t.count > filled) t.count = filled;
        {
            TableGuard g;
            store(globalAt(r), gl);
            store(tableAt(r), t);
        }
        ++r;
    }
    // Recounted from the area after all radios are written, under a fresh guard.
    mssid::reportEnabledCount(mssid::enabledItemCount());
    return 0;
}

}  // extern "C"
