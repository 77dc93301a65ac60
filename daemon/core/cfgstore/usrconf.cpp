// Configuration store: the modules' data area, its snapshot, the two JSON
// documents and the sealed blob in "rootfs_data".
#include "usrconf.h"

#include <cjson/cJSON.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "gpio.h"
#include "monitor_start.h"
#include "nvram.h"
#include "palcore.h"
#include "productinfo.h"
#include "seal.h"
#include "ucl_op.h"
#include "usrconf_env.h"

#define USRCFG_ERR(fmt, ...) std::printf("[usrcfg_error: %s:%d]" fmt, __func__, __LINE__, ##__VA_ARGS__)

static_assert(sizeof(USRCONF_INFO) == USRCONF_INFO_LEN, "information area is 88 bytes");
static_assert(offsetof(USRCONF_INFO, product) == USRCONF_INFO_PRODUCT_OFF);
static_assert(offsetof(USRCONF_INFO, formatVersion) == USRCONF_INFO_FORMAT_OFF);
static_assert(offsetof(USRCONF_INFO, factoryLoaded) == USRCONF_INFO_FACTORY_OFF);
static_assert(offsetof(USRCONF_INFO, resetPending) == USRCONF_INFO_RESET_OFF);
static_assert(offsetof(USRCONF_INFO, upgradeTimes) == USRCONF_INFO_UPGRADE_OFF);
static_assert(offsetof(USRCONF_INFO, flags) == USRCONF_INFO_FLAGS_OFF);
static_assert(offsetof(USRCONF_INFO, factoryState) == USRCONF_INFO_FSTATE_OFF);
static_assert(USRCONF_INFO_OFF + USRCONF_INFO_LEN + 40 == USRCONF_HEAD_LEN);

namespace {

// The JSON buffer lives in static data, cleared at start.
char g_json[USRCONF_JSON_BUF_LEN];

constexpr int kBlobReadMax = 0x1FFFC;          // what a backup takes from the partition
constexpr int kRewriteBufLen = 256 * 1024;     // buffer of the information rewrites
constexpr size_t kAreaMax = 64u * 1024 * 1024; // sanity bound of the data area
constexpr const char *kCloudMgt = "cloudMgt";
constexpr const char *kCloud = "CLOUD";

// ---- the environment ----

int defaultRead(unsigned char *buf, int len) { return nm_api_readPtnFromNvram(USRCONF_PARTITION, buf, len); }
int defaultWrite(const unsigned char *buf, int len) { return nm_api_writePtnToNvram(USRCONF_PARTITION, buf, len); }
int defaultFitMode() { return gpio_getMode() != 0 ? 1 : 0; }
int defaultShell(const char *cmd) { return std::system(cmd); }
int defaultStartMonitor() {
#if defined(HUB_HAVE_MONITOR)
    return monitor_start();
#else
    if (monitor_start) return monitor_start();
    std::printf("[usrcfg_error: %s:%d]monitor not available\r\n", __func__, __LINE__);
    return -1;
#endif
}

constexpr USRCONF_ENV kDefaultEnv = {
    defaultRead,      defaultWrite, defaultFitMode, defaultShell, sysInfo_init, sysInfo_getVersionNumber,
    sysInfo_getReleaseNumber, sysInfo_getProductString, defaultStartMonitor, USRCONF_CONFIG_JSON,
};
USRCONF_ENV g_env = kDefaultEnv;

// ---- state ----

struct Slice {
    size_t off = 0;
    size_t size = 0;
};

unsigned char *g_cur = nullptr;   // current data area
unsigned char *g_snap = nullptr;  // the area as of the last save
size_t g_size = 0;
Slice g_slices[UCL_MOD_NUM];
int g_dirty = 0;
USRCONF_INFO g_info{};        // current information
USRCONF_INFO g_startInfo{};   // as loaded at start-up (getters)
int g_resetPending = 0;
int (*g_cloudReader)(void) = nullptr;

sem_t *g_lock = nullptr;
std::once_flag g_lockOnce;

sem_t *storeLock() {
    std::call_once(g_lockOnce, [] { g_lock = ucl_semCreate(0, 1); });
    return g_lock;
}

// The store lock, held around partition access (taken again after a signal).
class LockGuard {
public:
    LockGuard() : sem_(storeLock()) {
        if (!sem_) return;
        while (ucl_semTake(sem_, -1) != 0) {
        }
    }
    ~LockGuard() {
        if (sem_) ucl_semGive(sem_);
    }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;

private:
    sem_t *sem_;
};

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Buf = std::unique_ptr<unsigned char[], FreeDeleter>;
Buf allocBuf(size_t n) { return Buf(static_cast<unsigned char *>(std::calloc(n, 1))); }

struct JsonDeleter {
    void operator()(cJSON *p) const { cJSON_Delete(p); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

const UCL_MOD_CFG *modCfg(int slot) {
    if (!pOpapiData || !pOpapiData->pModData) return nullptr;
    return pOpapiData->pModData[slot].pModCfg;
}

std::string modName(const UCL_MOD_CFG *cfg) { return std::string(cfg->name, strnlen(cfg->name, UCL_MOD_NAME_LEN)); }

bool isFit() { return g_env.fitMode && g_env.fitMode() != 0; }

char *half(int fit) { return g_json + (fit ? USRCONF_JSON_HALF_LEN : 0); }

// Parses one half; the text ends at its NUL or at the half's end. A document
// is one object: anything else does not parse.
Json parseHalf(const char *text) {
    const size_t len = strnlen(text, USRCONF_JSON_HALF_LEN);
    Json doc(cJSON_ParseWithLength(text, len));
    if (doc && !cJSON_IsObject(doc.get())) doc.reset();
    return doc;
}

void putLe16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void putLe32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint16_t getLe16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t getLe32(const unsigned char *p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void takeSnapshot() {
    if (g_cur && g_snap && g_size) std::memcpy(g_snap, g_cur, g_size);
    g_dirty = 0;
}

void clearArea() {
    if (g_cur && g_size) std::memset(g_cur, 0, g_size);
}

bool hasRegistry() { return pOpapiData != nullptr && pOpapiData->pModData != nullptr; }

void loadDefaults(const UCL_MOD_CFG *cfg, int fit) {
    if (fit && cfg->pfnLoadFitDefault)
        cfg->pfnLoadFitDefault();
    else if (cfg->pfnLoadDefault)
        cfg->pfnLoadDefault();
}

// Hands a module its JSON object. A module may write only its own slice: what
// it wrote elsewhere is put back.
class SliceGuard {
public:
    SliceGuard() {
        if (g_cur && g_size) copy_ = allocBuf(g_size);
    }
    int fromJson(int slot, const UCL_MOD_CFG *cfg, cJSON *obj) {
        if (!copy_) return cfg->pfnFromJson(obj);
        std::memcpy(copy_.get(), g_cur, g_size);
        const int rc = cfg->pfnFromJson(obj);
        const Slice &s = g_slices[slot];
        const size_t end = s.off + s.size;
        if (std::memcmp(g_cur, copy_.get(), s.off) != 0 ||
            std::memcmp(g_cur + end, copy_.get() + end, g_size - end) != 0) {
            std::printf("[usrcfg_error: %s:%d]module %s wrote outside its data, undone\r\n", __func__, __LINE__,
                        modName(cfg).c_str());
            std::memcpy(g_cur, copy_.get(), s.off);
            std::memcpy(g_cur + end, copy_.get() + end, g_size - end);
        }
        return rc;
    }

private:
    Buf copy_;
};

// The module's object in a document: only an object is handed over.
cJSON *moduleObject(cJSON *root, const UCL_MOD_CFG *cfg) {
    const std::string name = modName(cfg);
    if (name.empty()) return nullptr;
    cJSON *obj = cJSON_GetObjectItemCaseSensitive(root, name.c_str());
    return cJSON_IsObject(obj) ? obj : nullptr;
}

// Adds every module's current settings to root, each under its module's name.
void addModuleObjects(cJSON *root) {
    for (int slot = 0; slot < UCL_MOD_NUM; ++slot) {
        const UCL_MOD_CFG *cfg = modCfg(slot);
        if (!cfg || !cfg->pfnToJson) continue;
        const std::string name = modName(cfg);
        if (name.empty()) continue;
        auto *item = static_cast<cJSON *>(cfg->pfnToJson());
        if (item) cJSON_AddItemToObject(root, name.c_str(), item);
    }
}

// Settings kept through a factory load (the cloud management slice).
struct KeptSlice {
    int slot = -1;
    Buf bytes;
};

void restoreKept(const KeptSlice *keep) {
    if (!keep || keep->slot < 0 || !keep->bytes || !g_cur) return;
    const Slice &s = g_slices[keep->slot];
    std::memcpy(g_cur + s.off, keep->bytes.get(), s.size);
}

int factoryLoad(const KeptSlice *keep) {
    if (!hasRegistry()) {
        USRCFG_ERR("module not init\r\n");
        USRCFG_ERR("load factory setting failed.\r\n\r\n");
        return -1;
    }
    (void)l_load_flash_config(2, nullptr);
    const int live = isFit() ? 1 : 0;
    const int other = 1 - live;

    clearArea();
    l_parse_json_string_then_set(other, half(other));
    restoreKept(keep);
    {
        LockGuard lock;
        _save_config_to_jsonstring_into_buff(other);
    }

    clearArea();
    l_parse_json_string_then_set(live, half(live));
    restoreKept(keep);

    g_resetPending = 0;
    g_info.factoryLoaded = 1;
    usrconf_setFactoryState(1);
    _usrconf_save();
    std::printf("load factory setting done.\r");
    std::fflush(stdout);
    return 0;
}

// Reads the stored blob into buf (room bytes) under the lock.
int readStored(unsigned char *buf, int room) {
    LockGuard lock;
    return g_env.readPartition ? g_env.readPartition(buf, room) : -1;
}

// Reads the stored blob, lets edit change its information area, re-seals and
// writes it back with the same length.
template <typename Edit>
int rewriteStoredInfo(const char *fn, Edit edit) {
    Buf buf = allocBuf(kRewriteBufLen);
    if (!buf) {
        std::printf("[usrcfg_error: %s:%d]malloc failed\r\n", fn, __LINE__);
        return -1;
    }
    LockGuard lock;
    const int n = g_env.readPartition ? g_env.readPartition(buf.get(), kRewriteBufLen) : -1;
    if (n <= USRCONF_HEAD_LEN) {
        std::printf("[usrcfg_error: %s:%d]read from flash failed\r\n", fn, __LINE__);
        return -1;
    }
    if (!seal_checkArea(buf.get(), static_cast<size_t>(n), md5_getConfigKey())) {
        std::printf("[usrcfg_error: %s:%d]md5 verify error\r\n", fn, __LINE__);
        return -1;
    }
    edit(buf.get() + USRCONF_INFO_OFF);
    seal_signArea(buf.get(), static_cast<size_t>(n), md5_getConfigKey());
    if (!g_env.writePartition || g_env.writePartition(buf.get(), n) != n) {
        std::printf("[usrcfg_error: %s:%d]write flash failed\r\n", fn, __LINE__);
        return -1;
    }
    return 0;
}

// Compresses len bytes of text, encrypts them behind the head, seals the
// blob with info and writes it. 0 or -1 (messages use fn's tag style).
enum class SealFail { None, Malloc, Compress, Encrypt, TooBig, Write };

SealFail sealAndWrite(const unsigned char *text, size_t len, const unsigned char *infoBytes, bool report) {
    Buf z = allocBuf(USRCONF_RAW_BUF_LEN);
    Buf blob = allocBuf(USRCONF_RAW_BUF_LEN);
    if (!z || !blob) return SealFail::Malloc;
    uLongf zlen = USRCONF_RAW_BUF_LEN;
    if (compress(z.get(), &zlen, text, len) != Z_OK) return SealFail::Compress;
    if (report) std::printf("after compress, config size is=%d should not over 64KB\n", static_cast<int>(zlen));
    const int elen = des_min_do(z.get(), static_cast<int>(zlen), blob.get() + USRCONF_HEAD_LEN,
                                USRCONF_RAW_BUF_LEN - USRCONF_HEAD_LEN, seal_getConfigCipherKey(), 1);
    if (elen < 1) return SealFail::Encrypt;
    const int total = USRCONF_HEAD_LEN + elen;
    // The loader reads only the first 64 KiB: a longer blob could never be loaded again.
    if (total > USRCONF_READ_MAX) return SealFail::TooBig;
    std::memcpy(blob.get() + USRCONF_INFO_OFF, infoBytes, USRCONF_INFO_LEN);
    seal_signArea(blob.get(), static_cast<size_t>(total), md5_getConfigKey());
    if (!g_env.writePartition || g_env.writePartition(blob.get(), total) != total) return SealFail::Write;
    return SealFail::None;
}

int cloudConfigHook() { return usrconf_cloudConfigEnabled(); }
int saveIfChangedHook() { return usrconf_saveIfChanged(); }

}  // namespace

// ---------------------------------------------------------------- environment

extern "C" USRCONF_ENV *usrconf_env(void) { return &g_env; }
extern "C" void usrconf_resetEnv(void) { g_env = kDefaultEnv; }
extern "C" char *usrconf_jsonBuffer(void) { return g_json; }
extern "C" unsigned char *usrconf_dataArea(void) { return g_cur; }
extern "C" int usrconf_dataSize(void) { return static_cast<int>(g_size); }

extern "C" void usrconf_resetForTest(void) {
    std::free(g_cur);
    std::free(g_snap);
    g_cur = g_snap = nullptr;
    g_size = 0;
    for (Slice &s : g_slices) s = Slice{};
    g_dirty = 0;
    g_info = USRCONF_INFO{};
    g_startInfo = USRCONF_INFO{};
    g_resetPending = 0;
    g_cloudReader = nullptr;
    std::memset(g_json, 0, sizeof g_json);
}

extern "C" void usrconf_encodeInfo(unsigned char *out, const USRCONF_INFO *info) {
    std::memset(out, 0, USRCONF_INFO_LEN);
    putLe32(out + USRCONF_INFO_FWVER_OFF, info->fwVersion);
    putLe32(out + USRCONF_INFO_RELEASE_OFF, info->fwRelease);
    std::memcpy(out + USRCONF_INFO_PRODUCT_OFF, info->product, USRCONF_PRODUCT_LEN);
    out[USRCONF_INFO_PRODUCT_OFF + USRCONF_PRODUCT_LEN - 1] = 0;
    putLe16(out + USRCONF_INFO_FORMAT_OFF, info->formatVersion);
    out[USRCONF_INFO_FACTORY_OFF] = info->factoryLoaded;
    out[USRCONF_INFO_RESET_OFF] = info->resetPending;
    putLe32(out + USRCONF_INFO_UPGRADE_OFF, info->upgradeTimes);
    putLe32(out + USRCONF_INFO_FLAGS_OFF, info->flags);
    out[USRCONF_INFO_FSTATE_OFF] = info->factoryState;
}

extern "C" void usrconf_decodeInfo(const unsigned char *in, USRCONF_INFO *info) {
    USRCONF_INFO v{};
    v.fwVersion = getLe32(in + USRCONF_INFO_FWVER_OFF);
    v.fwRelease = getLe32(in + USRCONF_INFO_RELEASE_OFF);
    std::memcpy(v.product, in + USRCONF_INFO_PRODUCT_OFF, USRCONF_PRODUCT_LEN);
    v.product[USRCONF_PRODUCT_LEN - 1] = '\0';
    v.formatVersion = getLe16(in + USRCONF_INFO_FORMAT_OFF);
    v.factoryLoaded = in[USRCONF_INFO_FACTORY_OFF];
    v.resetPending = in[USRCONF_INFO_RESET_OFF];
    v.upgradeTimes = getLe32(in + USRCONF_INFO_UPGRADE_OFF);
    v.flags = getLe32(in + USRCONF_INFO_FLAGS_OFF);
    v.factoryState = in[USRCONF_INFO_FSTATE_OFF];
    *info = v;
}

// ---------------------------------------------------------------- start-up

extern "C" int usrconf_init(int reset) {
    if (!g_env.sysInfoInit || g_env.sysInfoInit() != 0) {
        std::printf("ERROR:Failed to init runtime ptnstruct!\r\n");
        return -1;
    }

    // Sizes in slot order; a module's slice begins where the previous one ends.
    size_t total = 0;
    Slice slices[UCL_MOD_NUM];
    if (!hasRegistry()) {
        USRCFG_ERR("module not init\r\n");
    } else {
        for (int slot = 0; slot < UCL_MOD_NUM; ++slot) {
            const UCL_MOD_CFG *cfg = modCfg(slot);
            if (!cfg || !cfg->pfnGetSize) continue;
            const int sz = cfg->pfnGetSize();
            if (sz < 0 || static_cast<size_t>(sz) > kAreaMax - total) {
                USRCFG_ERR("module %s size %d not valid\r\n", modName(cfg).c_str(), sz);
                slices[slot] = Slice{total, 0};
                continue;
            }
            slices[slot] = Slice{total, static_cast<size_t>(sz)};
            total += static_cast<size_t>(sz);
        }
    }

    std::free(g_cur);
    std::free(g_snap);
    g_cur = static_cast<unsigned char *>(std::calloc(total ? total : 1, 1));
    if (!g_cur) USRCFG_ERR("allocate memory failed\r\n");
    g_snap = static_cast<unsigned char *>(std::calloc(total ? total : 1, 1));
    if (!g_snap) USRCFG_ERR("allocate memory failed\r\n");
    if (!g_cur || !g_snap) {
        std::free(g_cur);
        std::free(g_snap);
        g_cur = g_snap = nullptr;
        total = 0;
    }
    g_size = total;
    storeLock();
    for (int slot = 0; slot < UCL_MOD_NUM; ++slot) g_slices[slot] = g_cur ? slices[slot] : Slice{};
    if (g_cur && hasRegistry()) {
        for (int slot = 0; slot < UCL_MOD_NUM; ++slot) {
            const UCL_MOD_CFG *cfg = modCfg(slot);
            if (cfg && cfg->pfnSetBuffer && cfg->pfnGetSize) cfg->pfnSetBuffer(g_cur + g_slices[slot].off);
        }
    }
    usrconf_installDispatchHooks();

    if (reset)
        usrconf_load_factory_setting();
    else
        usrconf_load();
    g_startInfo = g_info;

    if (g_env.startMonitor) g_env.startMonitor();

    if (hasRegistry()) {
        for (int slot = 0; slot < UCL_MOD_NUM; ++slot) {
            const UCL_MOD_CFG *cfg = modCfg(slot);
            if (cfg && cfg->pfnExecute) cfg->pfnExecute();
        }
    }
    takeSnapshot();
    return 0;
}

extern "C" int l_load_flash_config(int mode, USRCONF_INFO *info) {
    if (mode != 1 && mode != 2) {
        USRCFG_ERR("param not valid\r\n");
        return -1;
    }
    Buf raw = allocBuf(USRCONF_RAW_BUF_LEN);
    Buf dec = allocBuf(USRCONF_DECODE_BUF_LEN);
    if (!raw || !dec) {
        USRCFG_ERR("malloc failed pRawDataBuf=%p, pDecodedBuf=%p\r\n", static_cast<void *>(raw.get()),
                   static_cast<void *>(dec.get()));
        return -1;
    }
    const int n = readStored(raw.get(), USRCONF_READ_MAX);
    if (n <= USRCONF_HEAD_LEN || n > USRCONF_READ_MAX) {
        USRCFG_ERR("file_len too short\r\n");
        return -1;
    }
    if (!seal_checkArea(raw.get(), static_cast<size_t>(n), md5_getConfigKey())) {
        USRCFG_ERR("md5 verify error\r\n");
        return -1;
    }
    const int off = mode == 1 ? USRCONF_HEAD_LEN : USRCONF_DIGEST_LEN;
    if (mode == 1 && info) usrconf_decodeInfo(raw.get() + USRCONF_INFO_OFF, info);

    const int dlen = des_min_do(raw.get() + off, n - off, dec.get(), USRCONF_DECODE_BUF_LEN,
                                seal_getConfigCipherKey(), 0);
    if (dlen < 1) {
        USRCFG_ERR("config decrypt error, all reset by hard code.\r\n");
        return -1;
    }
    std::memset(g_json, 0, sizeof g_json);
    uLongf outLen = sizeof g_json;
    const int zr = uncompress(reinterpret_cast<Bytef *>(g_json), &outLen, dec.get(), static_cast<uLong>(dlen));
    if (zr != Z_OK) {
        std::memset(g_json, 0, sizeof g_json);
        USRCFG_ERR("config uncompress error, all reset by hard code. errcode=%d\r\n", zr);
        return -1;
    }
    // Each half is a NUL-terminated text of at most 524,287 characters.
    g_json[USRCONF_JSON_HALF_LEN - 1] = '\0';
    g_json[USRCONF_JSON_BUF_LEN - 1] = '\0';
    return 0;
}

extern "C" int usrconf_load(void) {
    if (!hasRegistry()) {
        USRCFG_ERR("module not init\r\n");
        return -1;
    }
    USRCONF_INFO stored{};
    if (l_load_flash_config(1, &stored) != 0) return factoryLoad(nullptr);
    g_info = stored;
    const int live = isFit() ? 1 : 0;

    const char *product = g_env.productString ? g_env.productString() : "";
    if (stored.resetPending == 1 || std::strncmp(stored.product, product ? product : "", USRCONF_PRODUCT_LEN) != 0) {
        // Keep only the cloud management settings.
        KeptSlice keep;
        Json doc = parseHalf(half(live));
        if (!doc) {
            USRCFG_ERR("str to json failed\r\n");
        } else {
            SliceGuard guard;
            for (int slot = 0; slot < UCL_MOD_NUM; ++slot) {
                const UCL_MOD_CFG *cfg = modCfg(slot);
                if (!cfg || modName(cfg) != kCloudMgt || !cfg->pfnFromJson) continue;
                cJSON *obj = moduleObject(doc.get(), cfg);
                if (!obj) continue;
                guard.fromJson(slot, cfg, obj);
                const Slice &s = g_slices[slot];
                if (g_cur && s.size) {
                    keep.slot = slot;
                    keep.bytes = allocBuf(s.size);
                    if (keep.bytes) std::memcpy(keep.bytes.get(), g_cur + s.off, s.size);
                }
                break;
            }
        }
        return factoryLoad(&keep);
    }
    if ((stored.formatVersion >> 8) != (USRCONF_FORMAT_VERSION >> 8)) return factoryLoad(nullptr);

    const bool defaultsFirst = stored.fwVersion != (g_env.fwVersion ? g_env.fwVersion() : 0) ||
                               stored.fwRelease != (g_env.fwRelease ? g_env.fwRelease() : 0) ||
                               stored.formatVersion != USRCONF_FORMAT_VERSION;

    Json doc = parseHalf(half(live));
    if (!doc) {
        USRCFG_ERR("str to json failed\r\n");
        return factoryLoad(nullptr);
    }
    clearArea();
    SliceGuard guard;
    for (int slot = 0; slot < UCL_MOD_NUM; ++slot) {
        const UCL_MOD_CFG *cfg = modCfg(slot);
        if (!cfg) continue;
        if (defaultsFirst) loadDefaults(cfg, live);
        if (!cfg->pfnFromJson) continue;
        cJSON *obj = moduleObject(doc.get(), cfg);
        if (obj) guard.fromJson(slot, cfg, obj);
    }
    if (defaultsFirst) _usrconf_save();
    return 0;
}

extern "C" int usrconf_load_factory_setting(void) { return factoryLoad(nullptr); }

extern "C" int l_parse_json_string_then_set(int fitFlag, const char *text) {
    Json doc = text ? parseHalf(text) : nullptr;
    if (!doc) USRCFG_ERR("config str-to-json failed, all reset by hard code.\r\n");
    if (!hasRegistry()) return 0;
    for (int slot = 0; slot < UCL_MOD_NUM; ++slot) {
        const UCL_MOD_CFG *cfg = modCfg(slot);
        if (cfg) loadDefaults(cfg, fitFlag == 1);
    }
    return 0;
}

// ---------------------------------------------------------------- saving

extern "C" int _save_config_to_jsonstring_into_buff(int fitOrFat) {
    if (!hasRegistry()) {
        USRCFG_ERR("module not init\r\n");
        return -1;
    }
    if (fitOrFat < 0 || fitOrFat > 1) {
        USRCFG_ERR("FitOrFat=%d not valid\n\r\n", fitOrFat);
        return -1;
    }
    Json root(cJSON_CreateObject());
    if (!root) {
        USRCFG_ERR("cJSON_CreateObject failed\r\n");
        return -1;
    }
    addModuleObjects(root.get());
    char *dst = half(fitOrFat);
    // A document that does not fit its half would never load again: refuse it.
    if (!cJSON_PrintPreallocated(root.get(), dst, USRCONF_JSON_HALF_LEN, 0)) {
        std::memset(dst, 0, USRCONF_JSON_HALF_LEN);
        USRCFG_ERR("print json failed or too long\r\n");
        return -1;
    }
    dst[USRCONF_JSON_HALF_LEN - 1] = '\0';

    const char *path = g_env.configJsonPath;
    struct stat st {};
    if (path && ::stat(path, &st) == 0) {
        std::unique_ptr<char, FreeDeleter> pretty(cJSON_Print(root.get()));
        FILE *f = std::fopen(path, "w");
        if (f) {
            const size_t len = pretty ? std::strlen(pretty.get()) : 0;
            const size_t wrote = len ? std::fwrite(pretty.get(), 1, len, f) : 0;
            if (std::fclose(f) != 0 || wrote != len) std::printf("Write file %s failed.\r\n", path);
        } else {
            std::printf("Write file %s failed.\r\n", path);
        }
    }
    return 0;
}

extern "C" int _usrconf_save(void) {
    g_info.resetPending = static_cast<uint8_t>(g_resetPending);
    LockGuard lock;
    // The snapshot is what this save writes: a change made while it runs is
    // seen by the next usrconf_isChanged.
    takeSnapshot();

    g_info.formatVersion = USRCONF_FORMAT_VERSION;
    g_info.fwVersion = g_env.fwVersion ? g_env.fwVersion() : 0;
    g_info.fwRelease = g_env.fwRelease ? g_env.fwRelease() : 0;
    std::memset(g_info.product, 0, sizeof g_info.product);
    const char *product = g_env.productString ? g_env.productString() : nullptr;
    if (product) std::snprintf(g_info.product, sizeof g_info.product, "%s", product);

    if (_save_config_to_jsonstring_into_buff(isFit() ? 1 : 0) != 0) {
        USRCFG_ERR("current config convert to json string fail\r\n");
        return -1;
    }
    unsigned char infoBytes[USRCONF_INFO_LEN];
    usrconf_encodeInfo(infoBytes, &g_info);
    switch (sealAndWrite(reinterpret_cast<const unsigned char *>(g_json), sizeof g_json, infoBytes, true)) {
        case SealFail::None: return 1;
        case SealFail::Malloc: USRCFG_ERR("malloc failed\r\n"); break;
        case SealFail::Compress: USRCFG_ERR("compress error.\r\n"); break;
        case SealFail::Encrypt: USRCFG_ERR("encrypt failed\r\n"); break;
        case SealFail::TooBig: USRCFG_ERR("config too big, not saved\r\n"); break;
        case SealFail::Write: USRCFG_ERR("write flash failed\r\n"); break;
    }
    return -1;
}

extern "C" int usrconf_isChanged(void) {
    LockGuard lock;  // a save in another thread may be taking its snapshot
    if (g_dirty) return 1;
    if (g_cur && g_snap && g_size && std::memcmp(g_cur, g_snap, g_size) != 0) g_dirty = 1;
    return g_dirty;
}

extern "C" int usrconf_saveIfChanged(void) {
    if (!usrconf_isChanged()) return 0;
    return _usrconf_save() == 1 ? 0 : -1;
}

// ---------------------------------------------------------------- information area

extern "C" int usrconf_addUpgradeTimes(void) {
    uint32_t count = 0;
    const uint8_t pending = static_cast<uint8_t>(g_resetPending);
    const int rc = rewriteStoredInfo(__func__, [&](unsigned char *info) {
        count = getLe32(info + USRCONF_INFO_UPGRADE_OFF) + 1;
        putLe32(info + USRCONF_INFO_UPGRADE_OFF, count);
        info[USRCONF_INFO_RESET_OFF] = pending;
    });
    // A later save keeps the new count.
    if (rc == 0) g_info.upgradeTimes = count;
    return rc;
}

extern "C" uint32_t usrconf_getUpgradeTimes(void) { return g_startInfo.upgradeTimes; }
extern "C" uint32_t usrconf_getFlags(void) { return g_startInfo.flags; }
extern "C" void usrconf_setResetPending(int v) { g_resetPending = v ? 1 : 0; }
extern "C" int usrconf_getFactoryState(void) { return g_info.factoryState; }
extern "C" int usrconf_isFactory(void) { return g_info.factoryState; }
extern "C" void usrconf_getInfo(USRCONF_INFO *out) {
    if (out) *out = g_info;
}

extern "C" void usrconf_setFactoryState(int v) {
    g_info.factoryState = static_cast<uint8_t>(v);
    if (!isFit() && g_env.runShell) {
        char cmd[64];
        std::snprintf(cmd, sizeof cmd, "echo %d > /proc/net/logindns/is_factory", v);
        g_env.runShell(cmd);
    }
}

// ---------------------------------------------------------------- stored blob

extern "C" int usrconf_getConfigBlob(unsigned char *buf, int room) {
    if (!buf || room <= 0) return -1;
    const int n = readStored(buf, room < kBlobReadMax ? room : kBlobReadMax);
    if (n <= USRCONF_HEAD_LEN) {
        USRCFG_ERR("read from flash failed\r\n");
        return -1;
    }
    return n;
}

extern "C" int usrconf_setFlagBit(int bit, int value) {
    if (bit < 1 || bit > 32) return -1;
    const uint32_t mask = uint32_t{1} << (bit - 1);
    uint32_t flags = 0;
    const int rc = rewriteStoredInfo(__func__, [&](unsigned char *info) {
        flags = getLe32(info + USRCONF_INFO_FLAGS_OFF);
        flags = value ? (flags | mask) : (flags & ~mask);
        putLe32(info + USRCONF_INFO_FLAGS_OFF, flags);
    });
    if (rc == 0) g_info.flags = flags;
    return rc;
}

extern "C" int usrconf_reload_without_cloudinfo(const unsigned char *blob, int length, const unsigned char *info) {
    if (!blob || !info || length <= USRCONF_HEAD_LEN || length - USRCONF_HEAD_LEN > USRCONF_DECODE_BUF_LEN) {
        std::printf("%s %d: uncompress error.\n", __func__, __LINE__);
        return 0;
    }
    Buf dec = allocBuf(USRCONF_DECODE_BUF_LEN);
    Buf text = allocBuf(USRCONF_JSON_BUF_LEN);
    if (!dec || !text) {
        std::printf("%s %d: malloc failed\n", __func__, __LINE__);
        return 0;
    }
    const int dlen = des_min_do(blob + USRCONF_HEAD_LEN, length - USRCONF_HEAD_LEN, dec.get(),
                                USRCONF_DECODE_BUF_LEN, seal_getConfigCipherKey(), 0);
    uLongf outLen = USRCONF_JSON_BUF_LEN;
    if (dlen < 1 || uncompress(text.get(), &outLen, dec.get(), static_cast<uLong>(dlen)) != Z_OK) {
        std::printf("%s %d: uncompress error.\n", __func__, __LINE__);
        return 0;
    }
    Json doc = parseHalf(reinterpret_cast<const char *>(text.get()));
    if (!doc) {
        std::printf("%s %d: str to json failed.\n", __func__, __LINE__);
        return 0;
    }
    if (!hasRegistry()) {
        std::printf("%s %d: module not init\n", __func__, __LINE__);
        return 0;
    }
    {
        SliceGuard guard;
        for (int slot = 0; slot < UCL_MOD_NUM; ++slot) {
            const UCL_MOD_CFG *cfg = modCfg(slot);
            if (!cfg || !cfg->pfnFromJson) continue;
            const std::string name = modName(cfg);
            if (name == kCloud || name == kCloudMgt) continue;
            cJSON *obj = moduleObject(doc.get(), cfg);
            if (obj) guard.fromJson(slot, cfg, obj);
        }
    }
    Json root(cJSON_CreateObject());
    if (!root) {
        std::printf("%s %d: print json failed\n", __func__, __LINE__);
        return 0;
    }
    addModuleObjects(root.get());
    std::unique_ptr<char, FreeDeleter> printed(cJSON_PrintUnformatted(root.get()));
    if (!printed) {
        std::printf("%s %d: print json failed\n", __func__, __LINE__);
        return 0;
    }
    const size_t len = std::strlen(printed.get()) + 1;  // with its NUL
    if (len > USRCONF_JSON_HALF_LEN) {
        std::printf("%s %d: print json failed\n", __func__, __LINE__);
        return 0;
    }
    LockGuard lock;
    switch (sealAndWrite(reinterpret_cast<const unsigned char *>(printed.get()), len, info, false)) {
        case SealFail::None: return 1;
        case SealFail::Malloc: std::printf("%s %d: malloc failed\n", __func__, __LINE__); break;
        case SealFail::Compress: std::printf("%s %d: compress error.\n", __func__, __LINE__); break;
        case SealFail::Encrypt: std::printf("%s %d: encrypt failed\n", __func__, __LINE__); break;
        case SealFail::TooBig: std::printf("%s %d: config too big\n", __func__, __LINE__); break;
        case SealFail::Write: std::printf("%s %d: write flash failed\n", __func__, __LINE__); break;
    }
    return 0;
}

// ---------------------------------------------------------------- dispatcher seam

extern "C" void usrconf_setCloudConfigReader(int (*reader)(void)) { g_cloudReader = reader; }
extern "C" int usrconf_cloudConfigEnabled(void) { return g_cloudReader && g_cloudReader() != 0 ? 1 : 0; }

extern "C" void usrconf_installDispatchHooks(void) {
    const UCL_DISPATCH_HOOKS hooks{cloudConfigHook, saveIfChangedHook};
    ucl_dispatcher_setHooks(&hooks);
}
