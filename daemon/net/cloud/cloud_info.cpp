// The CLOUD module (slot 29): the cloud client's account binding and the
// state of cloud-driven firmware upgrades, kept as one record that the
// client reads and writes whole.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "cloud_internal.h"
#include "poolmgr.h"
#include "ucl_op.h"

// These asserts pin the record's byte layout, because get and set move it as sizeof(CLOUD_INFO)
// raw bytes. A field change that shifts an offset or the size stops the build.
static_assert(std::is_standard_layout_v<CLOUD_INFO> && std::is_trivially_copyable_v<CLOUD_INFO>);
static_assert(sizeof(CLOUD_INFO) == 1832, "CLOUD record is 1832 bytes");
static_assert(offsetof(CLOUD_INFO, name) == 4);
static_assert(offsetof(CLOUD_INFO, owner) == 36);
static_assert(offsetof(CLOUD_INFO, action_status) == 40);
static_assert(offsetof(CLOUD_INFO, download_fw_action_status) == 44);
static_assert(offsetof(CLOUD_INFO, err_code) == 48);
static_assert(offsetof(CLOUD_INFO, fw_download_progress) == 52);
static_assert(offsetof(CLOUD_INFO, fw_download_status) == 56);
static_assert(offsetof(CLOUD_INFO, fw_new_notify) == 60);
static_assert(offsetof(CLOUD_INFO, fw_update_type) == 64);
static_assert(offsetof(CLOUD_INFO, fw_notify_time) == 68);
static_assert(offsetof(CLOUD_INFO, fw_verify_status) == 72);
static_assert(offsetof(CLOUD_INFO, not_show) == 76);
static_assert(offsetof(CLOUD_INFO, illegal) == 80);
static_assert(offsetof(CLOUD_INFO, illegal_type) == 84);
static_assert(offsetof(CLOUD_INFO, reconnect_time) == 88);
static_assert(offsetof(CLOUD_INFO, global_flag) == 92);
static_assert(offsetof(CLOUD_INFO, notify_time) == 96);
static_assert(offsetof(CLOUD_INFO, upgrade_info_type) == 100);
static_assert(offsetof(CLOUD_INFO, upgrade_info_version) == 101);
static_assert(offsetof(CLOUD_INFO, upgrade_info_release_date) == 229);
static_assert(offsetof(CLOUD_INFO, upgrade_info_download_url) == 485);
static_assert(offsetof(CLOUD_INFO, upgrade_info_location) == 741);
static_assert(offsetof(CLOUD_INFO, upgrade_info_release_log) == 805);

namespace {

// The record lives in the store's data area, where slices are not aligned:
// it is copied in and out, never used in place.
CLOUD_INFO g_own{};                     // until the store hands out the slice (and in tests)
// Set by cloudSetBuffer; while it is null, current and keep use g_own instead.
unsigned char *g_area = nullptr;

CLOUD_INFO current() {
    CLOUD_INFO r;
    // The record is copied from the unaligned slice into a local value; callers change that copy
    // and hand it to keep.
    std::memcpy(&r, g_area != nullptr ? g_area : reinterpret_cast<unsigned char *>(&g_own), sizeof r);
    return r;
}
void keep(const CLOUD_INFO &r) {
    std::memcpy(g_area != nullptr ? g_area : reinterpret_cast<unsigned char *>(&g_own), &r, sizeof r);
}

// The record's numbers and texts, in the order the JSON object lists them.
struct U32Key {
    const char *key;
    // Pointer-to-member tables let toJson and fromJson walk the listed numeric fields in one loop
    // per type, using the field names as JSON keys.
    uint32_t CLOUD_INFO::*field;
};
struct S32Key {
    const char *key;
    int32_t CLOUD_INFO::*field;
};
struct U8Key {
    const char *key;
    uint8_t CLOUD_INFO::*field;
};
struct TextKey {
    const char *key;
    // Text fields are char arrays, so each is found by its byte offset into a record copy and
    // bounded by its array size.
    size_t offset;
    size_t size;
};

constexpr S32Key kS32[] = {
    {"id", &CLOUD_INFO::id},
    {"err_code", &CLOUD_INFO::err_code},
    {"fw_notify_time", &CLOUD_INFO::fw_notify_time},
    {"reconnect_time", &CLOUD_INFO::reconnect_time},
    {"global_flag", &CLOUD_INFO::global_flag},
    {"notify_time", &CLOUD_INFO::notify_time},
};
constexpr U32Key kU32[] = {
    {"owner", &CLOUD_INFO::owner},
    {"action_status", &CLOUD_INFO::action_status},
    {"download_fw_action_status", &CLOUD_INFO::download_fw_action_status},
    {"fw_download_progress", &CLOUD_INFO::fw_download_progress},
    {"fw_download_status", &CLOUD_INFO::fw_download_status},
    {"fw_new_notify", &CLOUD_INFO::fw_new_notify},
    {"fw_update_type", &CLOUD_INFO::fw_update_type},
    {"fw_verify_status", &CLOUD_INFO::fw_verify_status},
    {"not_show", &CLOUD_INFO::not_show},
    {"illegal", &CLOUD_INFO::illegal},
};
constexpr U8Key kU8[] = {
    {"illegal_type", &CLOUD_INFO::illegal_type},
    {"upgrade_info_type", &CLOUD_INFO::upgrade_info_type},
};
#define CLOUD_TEXT(f) {#f, offsetof(CLOUD_INFO, f), sizeof(CLOUD_INFO::f)}
const TextKey kTexts[] = {
    CLOUD_TEXT(name),
    CLOUD_TEXT(upgrade_info_version),
    CLOUD_TEXT(upgrade_info_release_date),
    CLOUD_TEXT(upgrade_info_download_url),
    CLOUD_TEXT(upgrade_info_location),
    CLOUD_TEXT(upgrade_info_release_log),
};
#undef CLOUD_TEXT

// The pointer goes into r, the caller's local copy, not into the store.
char *textOf(CLOUD_INFO &r, const TextKey &t) { return reinterpret_cast<char *>(&r) + t.offset; }

void defaults(CLOUD_INFO *r) {
    *r = CLOUD_INFO{};
    // Every other field stays zero, so all texts start as empty strings.
    r->fw_update_type = CLOUD_FW_UPDATE_TYPE_DEFAULT;
}

// ---- configuration descriptor ----

int cloudExecute() { return 0; }
int cloudLoadDefault() {
    CLOUD_INFO r;
    defaults(&r);
    // keep writes to the store's slice only once cloudSetBuffer has run; defaults loaded before
    // that go to g_own.
    keep(r);
    return 0;
}
int cloudGetSize() { return static_cast<int>(sizeof(CLOUD_INFO)); }
int cloudSetBuffer(void *buf) {
    g_area = static_cast<unsigned char *>(buf);
    return 0;
}

void *cloudToJson() {
    cJSON *obj = cJSON_CreateObject();
    // The fields are nested under "cloud". If either object cannot be created, the partial object
    // is freed and nullptr is returned.
    cJSON *c = obj != nullptr ? cJSON_AddObjectToObject(obj, "cloud") : nullptr;
    if (c == nullptr) {
        cJSON_Delete(obj);
        return nullptr;
    }
    CLOUD_INFO r = current();
    // Every number is added as a JSON double, which holds each 32-bit value exactly.
    for (const auto &k : kS32) cJSON_AddNumberToObject(c, k.key, r.*k.field);
    for (const auto &k : kU32) cJSON_AddNumberToObject(c, k.key, r.*k.field);
    for (const auto &k : kU8) cJSON_AddNumberToObject(c, k.key, r.*k.field);
    for (const auto &t : kTexts) cloudmod::putText(c, t.key, textOf(r, t), t.size);
    return obj;
}

int cloudFromJson(void *json) {
    const cJSON *c = cJSON_GetObjectItemCaseSensitive(static_cast<const cJSON *>(json), "cloud");
    // Without a "cloud" object nothing changes, and the call still returns 0.
    if (!cJSON_IsObject(c)) return 0;
    CLOUD_INFO r = current();
    // Each key is taken on its own. A key that is missing, of the wrong type or out of range keeps
    // its current value, while the other keys are still taken.
    for (const auto &k : kS32) cloudmod::takeS32(c, k.key, &(r.*k.field));
    for (const auto &k : kU32) cloudmod::takeU32(c, k.key, &(r.*k.field));
    for (const auto &k : kU8) cloudmod::takeU8(c, k.key, &(r.*k.field));
    for (const auto &t : kTexts) cloudmod::takeText(c, t.key, textOf(r, t), t.size);
    // The record is written back whole once every key has been tried, and the result is 0 whatever
    // was taken.
    keep(r);
    return 0;
}

const UCL_MOD_CFG kCloudCfg = {"CLOUD",     cloudExecute, cloudLoadDefault, cloudGetSize, cloudSetBuffer,
                               cloudToJson, cloudFromJson, nullptr};

// The table starts with a zero entry and ends with UCL_OP_END. Op 0x01 reads the record and 0x02
// replaces it.
const UCL_FUNC_DATA kCloudOps[] = {
    {0, nullptr},
    {UCL_OPID(CLOUD_SLOT, 0x01), cloud_ucl_opfun_getCloudInfo},
    {UCL_OPID(CLOUD_SLOT, 0x02), cloud_ucl_opfun_setCloudInfo},
    {UCL_OP_END, nullptr},
};

int ucl_cloudCfg_setup(int slot) {
    CLOUD_DEBUG("Begin ucl_cloudCfg_setup()...");
    return ucl_op_setModCfg(slot, &kCloudCfg);
}

int opCloudInit(int slot) {
    CLOUD_DEBUG("Begin opCloudInit()...");
    // The bitwise OR runs both registrations and gives non-zero when either fails.
    return ucl_op_addMod(slot, kCloudOps) | ucl_cloudCfg_setup(slot);
}

}  // namespace

extern "C" {

void cloudModRegister(void) { ucl_op_registerOpApiArray(CLOUD_SLOT, opCloudInit); }
const UCL_MOD_CFG *cloudModCfg(void) { return &kCloudCfg; }

int cloud_ucl_opfun_getCloudInfo(UCM_MSG_INFO *info) {
    CLOUD_DEBUG("get cloud config...");
    if (info == nullptr) return -1;
    // From here on the reply buffer belongs to the message; the pfnFree set below is how it is
    // released.
    auto *out = static_cast<CLOUD_INFO *>(ucl_memMalloc(sizeof(CLOUD_INFO)));
    if (out == nullptr) {
        CLOUD_ERROR("malloc outData fail");
        return -1;
    }
    const CLOUD_INFO r = current();
    std::memcpy(out, &r, sizeof r);
    info->pOutData = out;
    // outSize is always the fixed record size of 1832 bytes.
    info->outSize = static_cast<int>(sizeof *out);
    info->pfnFree = ucl_memFree;
    return 0;
}

// The record replaces the stored one whole; a text field without its
// terminator refuses the whole record (nothing is kept of it).
int cloud_ucl_opfun_setCloudInfo(UCM_MSG_INFO *info) {
    CLOUD_DEBUG("set cloud...");
    // Only input of exactly sizeof(CLOUD_INFO) bytes is accepted.
    if (info == nullptr || info->pInData == nullptr || info->inSize != static_cast<int>(sizeof(CLOUD_INFO))) {
        CLOUD_ERROR("insize error: %d", info != nullptr ? info->inSize : -1);
        return -1;
    }
    CLOUD_INFO next;
    // The input is copied into a local record first, so that settling the texts never changes the
    // caller's buffer.
    std::memcpy(&next, info->pInData, sizeof next);
    for (const auto &t : kTexts) {
        if (!cloudmod::settleText(textOf(next, t), t.size)) {
            CLOUD_ERROR("%s is not terminated", t.key);
            return -1;
        }
    }
    // The pad bytes are zeroed so that whatever the input carried there is not stored.
    std::memset(next.pad, 0, sizeof next.pad);
    keep(next);
    return 0;
}

}  // extern "C"
