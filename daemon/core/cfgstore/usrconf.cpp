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
#include <type_traits>
#include <vector>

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

static_assert(std::is_standard_layout_v<USRCONF_COPY_HEAD>);
static_assert(sizeof(USRCONF_COPY_HEAD) == USRCONF_COPY_HEAD_LEN, "second copy head is 32 bytes");
static_assert(offsetof(USRCONF_COPY_HEAD, sequence) == 4);
static_assert(offsetof(USRCONF_COPY_HEAD, length) == 8);
static_assert(offsetof(USRCONF_COPY_HEAD, firstDigest) == 12);
static_assert(offsetof(USRCONF_COPY_HEAD, check) == 28);
// The second copy begins behind the largest first copy (its frame head and
// the most the loader reads) and, with the largest blob, ends inside a
// 192 KiB partition.
static_assert(USRCONF_COPY_OFFSET >= 8 + USRCONF_READ_MAX);
static_assert(USRCONF_COPY_OFFSET + 8 + USRCONF_COPY_HEAD_LEN + USRCONF_READ_MAX <= 192 * 1024);

namespace {

// The JSON buffer lives in static data, cleared at start.
char g_json[USRCONF_JSON_BUF_LEN];

constexpr int kBlobReadMax = 0x1FFFC;          // what a backup takes from the partition
constexpr size_t kAreaMax = 64u * 1024 * 1024; // sanity bound of the data area
constexpr size_t kSliceAlign = 8;                // start of every module slice (widest fixed-width field)
constexpr const char *kCloudMgt = "cloudMgt";
constexpr const char *kCloud = "CLOUD";

// ---- the environment ----

int defaultRead(unsigned char *buf, int len, uint32_t offset) {
    return nm_api_readPtnFromNvramOffset(USRCONF_PARTITION, buf, len, offset);
}
int defaultWrite(const unsigned char *buf, int len, uint32_t offset) {
    return nm_api_writePtnToNvramOffset(USRCONF_PARTITION, buf, len, offset);
}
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
// Pieces of the two documents as the last save compressed them (store lock).
struct Piece;
Piece *savedPieces();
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
// A buffer whose bytes are written before they are read.
Buf rawBuf(size_t n) { return Buf(static_cast<unsigned char *>(std::malloc(n))); }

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
    std::printf("load factory setting done.\r\n");
    std::fflush(stdout);
    return 0;
}

// ---- compression of the JSON buffer ----
//
// The zlib stream that the loader inflates into the JSON buffer: the
// standalone document with its NUL at 0, zero bytes up to the fit half, the
// fit document with its NUL at 524,288. Only the documents go through
// deflate; the run of zero bytes between them is a block of copies built
// here (a few bits per 258 bytes), and nothing follows the last NUL (the
// loader clears the rest of the buffer). The work is that of compressing the
// documents alone.

// Deflate's bit order: fields least significant bit first, Huffman codes
// most significant bit first.
class BitWriter {
public:
    BitWriter(unsigned char *out, size_t room, size_t pos) : out_(out), room_(room), pos_(pos) {}
    void bits(uint32_t value, int n) {
        acc_ |= static_cast<uint64_t>(value) << fill_;
        fill_ += n;
        while (fill_ >= 8) {
            byte(static_cast<unsigned char>(acc_));
            acc_ >>= 8;
            fill_ -= 8;
        }
    }
    void code(uint32_t c, int n) {
        uint32_t r = 0;
        for (int i = 0; i < n; ++i) r |= ((c >> i) & 1u) << (n - 1 - i);
        bits(r, n);
    }
    // An empty stored block: brings the stream back to a byte boundary.
    void align() {
        bits(0, 3);  // not final, stored
        if (fill_) bits(0, 8 - fill_);
        for (unsigned char b : {0x00, 0x00, 0xFF, 0xFF}) byte(b);
    }

    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }

private:
    void byte(unsigned char b) {
        if (pos_ < room_)
            out_[pos_++] = b;
        else
            ok_ = false;
    }
    unsigned char *out_;
    size_t room_;
    size_t pos_;
    uint64_t acc_ = 0;
    int fill_ = 0;
    bool ok_ = true;
};

// n zero bytes that follow a zero byte, as one block of its own codes (not
// final). A copy of 258 bytes from distance 1 costs two bits: the block
// takes about n / 1032 bytes.
//   literal/length codes: 285 (258 bytes) "0", 256 (end) "10", literal 0
//   "110", the length symbol of the last short copy "111"; distance code 0
//   "0" (the one distance code).
void zeroRun(BitWriter &w, size_t n) {
    static constexpr uint16_t kBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,
                                         27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
    static constexpr uint8_t kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                         2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    size_t copies = n / 258;
    size_t rest = n % 258;
    int restSym = 257;  // a copy of 3 .. 257 bytes; 257 stands in when none is needed
    int restIdx = 0;
    if (rest >= 3) {
        restIdx = 27;
        while (kBase[restIdx] > rest) --restIdx;
        restSym = 257 + restIdx;
    }
    w.bits(0, 1);         // not final
    w.bits(2, 2);         // codes of its own
    w.bits(286 - 257, 5); // literal/length codes 0 .. 285
    w.bits(0, 5);         // one distance code
    w.bits(18 - 4, 4);    // code-length code lengths given
    // The code-length code: symbols 0-4 and 16-18, three bits each.
    static constexpr uint8_t kOrder[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (uint8_t sym : kOrder) w.bits(sym <= 4 || sym >= 16 ? 3 : 0, 3);
    auto length = [&w](int sym) { w.code(static_cast<uint32_t>(sym <= 4 ? sym : sym - 11), 3); };
    auto zeros = [&](size_t z) {
        for (; z >= 11; ) {
            const size_t k = z < 138 ? z : 138;
            length(18);
            w.bits(static_cast<uint32_t>(k - 11), 7);
            z -= k;
        }
        if (z >= 3) {
            length(17);
            w.bits(static_cast<uint32_t>(z - 3), 3);
            z = 0;
        }
        for (; z; --z) length(0);
    };
    length(3);                                   // literal 0
    zeros(255);                                  // literals 1 .. 255
    length(2);                                   // 256, end of block
    zeros(static_cast<size_t>(restSym - 257));
    length(3);                                   // the short copy's length symbol
    zeros(static_cast<size_t>(284 - restSym));
    length(1);                                   // 285, 258 bytes
    length(1);                                   // distance code 0
    for (; copies >= 16; copies -= 16) w.bits(0, 32);
    w.bits(0, static_cast<int>(2 * copies));
    if (rest >= 3) {
        w.code(7, 3);
        if (kExtra[restIdx]) w.bits(static_cast<uint32_t>(rest - kBase[restIdx]), kExtra[restIdx]);
        w.code(0, 1);
    } else {
        for (; rest; --rest) w.code(6, 3);
    }
    w.code(2, 2);  // end of block
    w.align();
}

// Raw deflate of len bytes into out[pos, room); the last piece ends the
// stream, any other ends on a byte boundary. false when it does not fit.
bool deflatePiece(z_stream &zs, const unsigned char *in, size_t len, bool last, unsigned char *out, size_t room,
                  size_t *pos) {
    if (deflateReset(&zs) != Z_OK) return false;
    zs.next_in = const_cast<Bytef *>(in);
    zs.avail_in = static_cast<uInt>(len);
    zs.next_out = out + *pos;
    zs.avail_out = static_cast<uInt>(room - *pos);
    const int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    *pos = room - zs.avail_out;
    if (last) return rc == Z_STREAM_END;
    // A sync flush is complete when output room is left over.
    return rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0;
}

struct ZStream {
    z_stream zs{};
    bool ready = false;
    bool tried = false;
    bool start() {
        if (!tried) {
            tried = true;
            ready = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        }
        return ready;
    }
    ~ZStream() {
        if (ready) deflateEnd(&zs);
    }
};

// The compressed piece of one document as the last save wrote it. A save
// rebuilds only the live mode's document: the other one, unchanged since it
// was loaded or built, is not compressed again.
struct Piece {
    std::string text;                // the document with its NUL
    std::vector<unsigned char> z;    // its raw deflate piece
    bool last = false;               // the piece ends the stream
};

// One document (len bytes, its NUL included) as a piece at out[*pos, room),
// from cache when it holds the same document.
bool putPiece(ZStream &z, Piece *cache, const unsigned char *doc, size_t len, bool last, unsigned char *out,
              size_t room, size_t *pos) {
    if (cache && cache->last == last && cache->text.size() == len && std::memcmp(cache->text.data(), doc, len) == 0) {
        if (cache->z.size() > room - *pos) return false;
        std::memcpy(out + *pos, cache->z.data(), cache->z.size());
        *pos += cache->z.size();
        return true;
    }
    const size_t from = *pos;
    if (!z.start() || !deflatePiece(z.zs, doc, len, last, out, room, pos)) return false;
    if (cache) {
        try {
            cache->text.assign(reinterpret_cast<const char *>(doc), len);
            cache->z.assign(out + from, out + *pos);
            cache->last = last;
        } catch (const std::bad_alloc &) {
            *cache = Piece{};
        }
    }
    return true;
}

// zlib stream of: a (alen bytes, ending with its NUL) at 0, then, when blen
// is not 0, zero bytes up to bAt and b (blen bytes, ending with its NUL).
// cache: two pieces kept between calls (nullptr: none).
// Z_OK with *outLen, Z_BUF_ERROR when it would not fit in room, Z_MEM_ERROR.
int packDocuments(const unsigned char *a, size_t alen, const unsigned char *b, size_t blen, size_t bAt,
                  unsigned char *out, size_t room, size_t *outLen, Piece *cache = nullptr) {
    if (alen == 0 || a[alen - 1] != 0 || (blen && (bAt < alen || b[blen - 1] != 0))) return Z_STREAM_ERROR;
    if (room < 2 + 4) return Z_BUF_ERROR;
    ZStream z;
    out[0] = 0x78;  // deflate, 32 KiB window
    out[1] = 0x9C;  // default level; header check
    size_t pos = 2;
    const size_t body = room - 4;
    if (!putPiece(z, cache, a, alen, blen == 0, out, body, &pos)) return z.tried && !z.ready ? Z_MEM_ERROR : Z_BUF_ERROR;
    uLong adler = adler32(adler32(0L, Z_NULL, 0), a, static_cast<uInt>(alen));
    if (blen) {
        const size_t gap = bAt - alen;
        if (gap) {
            BitWriter w(out, body, pos);
            zeroRun(w, gap);
            if (!w.ok()) return Z_BUF_ERROR;
            pos = w.pos();
            // Adler-32 of gap zero bytes: sum 1, sum of sums gap.
            const uLong zeros = ((static_cast<uLong>(gap) % 65521u) << 16) | 1u;
            adler = adler32_combine(adler, zeros, static_cast<z_off_t>(gap));
        }
        if (!putPiece(z, cache ? cache + 1 : nullptr, b, blen, true, out, body, &pos))
            return z.tried && !z.ready ? Z_MEM_ERROR : Z_BUF_ERROR;
        adler = adler32_combine(adler, adler32(adler32(0L, Z_NULL, 0), b, static_cast<uInt>(blen)),
                                static_cast<z_off_t>(blen));
    }
    for (int i = 3; i >= 0; --i) out[pos++] = static_cast<unsigned char>(adler >> (8 * i));
    *outLen = pos;
    return Z_OK;
}

Piece *savedPieces() {
    static Piece pieces[2];
    return pieces;
}

// The JSON buffer's documents (each up to its NUL).
int packJsonBuffer(const char *json, unsigned char *out, size_t room, size_t *outLen, Piece *cache = nullptr) {
    const auto *a = reinterpret_cast<const unsigned char *>(json);
    const auto *b = a + USRCONF_JSON_HALF_LEN;
    const size_t alen = strnlen(json, USRCONF_JSON_HALF_LEN - 1) + 1;
    const size_t bText = strnlen(json + USRCONF_JSON_HALF_LEN, USRCONF_JSON_HALF_LEN - 1);
    // The halves' last bytes are their terminators.
    if (a[alen - 1] != 0 || (bText && b[bText] != 0)) return Z_STREAM_ERROR;
    return packDocuments(a, alen, b, bText ? bText + 1 : 0, USRCONF_JSON_HALF_LEN, out, room, outLen, cache);
}

// ---- the two copies of the blob ----

void encodeCopyHead(unsigned char *out, const USRCONF_COPY_HEAD &h) {
    putLe32(out, h.magic);
    putLe32(out + 4, h.sequence);
    putLe32(out + 8, h.length);
    std::memcpy(out + 12, h.firstDigest, sizeof h.firstDigest);
    putLe32(out + 28, h.check);
}

void decodeCopyHead(const unsigned char *in, USRCONF_COPY_HEAD &h) {
    h.magic = getLe32(in);
    h.sequence = getLe32(in + 4);
    h.length = getLe32(in + 8);
    std::memcpy(h.firstDigest, in + 12, sizeof h.firstDigest);
    h.check = getLe32(in + 28);
}

uint32_t copyHeadCheck(const USRCONF_COPY_HEAD &h, const unsigned char *digest) {
    unsigned char bytes[USRCONF_COPY_HEAD_LEN];
    encodeCopyHead(bytes, h);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, bytes, offsetof(USRCONF_COPY_HEAD, check));
    crc = crc32(crc, digest, USRCONF_DIGEST_LEN);
    return static_cast<uint32_t>(crc);
}

// Why a copy does not verify.
enum class Flaw { None, Memory, Short, Digest };

// One copy as read from flash.
struct Copy {
    Buf buf;             // what was read; the blob begins at blobOff
    size_t blobOff = 0;
    int len = 0;         // blob bytes
    bool ok = false;     // the blob's digest verifies
    Flaw flaw = Flaw::Short;
    bool headOk = false;  // second copy: a head whose check word holds
    USRCONF_COPY_HEAD head{};

    unsigned char *blob() const { return buf.get() + blobOff; }
};

// The first copy: the blob at the start of the partition.
Copy readFirstCopy() {
    Copy c;
    c.buf = rawBuf(USRCONF_READ_MAX);
    if (!c.buf) {
        c.flaw = Flaw::Memory;
        return c;
    }
    const int n = g_env.readPartition ? g_env.readPartition(c.buf.get(), USRCONF_READ_MAX, 0) : -1;
    if (n <= USRCONF_HEAD_LEN || n > USRCONF_READ_MAX) return c;
    c.len = n;
    if (!seal_checkArea(c.buf.get(), static_cast<size_t>(n), md5_getConfigKey())) {
        c.flaw = Flaw::Digest;
        return c;
    }
    c.ok = true;
    c.flaw = Flaw::None;
    return c;
}

// The second copy: its head, then the blob.
Copy readSecondCopy() {
    Copy c;
    c.blobOff = USRCONF_COPY_HEAD_LEN;
    constexpr int room = USRCONF_COPY_HEAD_LEN + USRCONF_READ_MAX;
    c.buf = rawBuf(room);
    if (!c.buf) {
        c.flaw = Flaw::Memory;
        return c;
    }
    const int n = g_env.readPartition ? g_env.readPartition(c.buf.get(), room, USRCONF_COPY_OFFSET) : -1;
    if (n < USRCONF_COPY_HEAD_LEN + USRCONF_DIGEST_LEN || n > room) return c;
    decodeCopyHead(c.buf.get(), c.head);
    if (c.head.magic != USRCONF_COPY_MAGIC || copyHeadCheck(c.head, c.blob()) != c.head.check) return c;
    c.headOk = true;
    if (c.head.length <= USRCONF_HEAD_LEN || c.head.length > USRCONF_READ_MAX ||
        static_cast<uint32_t>(n) != USRCONF_COPY_HEAD_LEN + c.head.length)
        return c;
    c.len = static_cast<int>(c.head.length);
    if (!seal_checkArea(c.blob(), static_cast<size_t>(c.len), md5_getConfigKey())) {
        c.flaw = Flaw::Digest;
        return c;
    }
    c.ok = true;
    c.flaw = Flaw::None;
    return c;
}

bool sameBlob(const Copy &a, const Copy &b) {
    return a.ok && b.ok && a.len == b.len && std::memcmp(a.blob(), b.blob(), USRCONF_DIGEST_LEN) == 0;
}

// Both copies and the one the loader takes: the newest that verifies.
struct Copies {
    Copy first, second;
    int chosen = 0;  // 0 none, 1 first, 2 second

    const Copy *current() const { return chosen == 1 ? &first : chosen == 2 ? &second : nullptr; }
    bool same() const { return sameBlob(first, second); }
};

// Reads both copies (the caller holds the store lock). When both verify and
// differ, the second copy is newer only when it was written over exactly this
// first copy: a write stopped after its first half. A first copy written
// later (by this firmware or by older firmware that knows no second copy) wins.
Copies readCopies() {
    Copies c;
    c.first = readFirstCopy();
    c.second = readSecondCopy();
    if (c.first.ok && c.second.ok && !c.same())
        c.chosen = std::memcmp(c.second.head.firstDigest, c.first.blob(), USRCONF_DIGEST_LEN) == 0 ? 2 : 1;
    else
        c.chosen = c.first.ok ? 1 : c.second.ok ? 2 : 0;
    return c;
}

// What a write needs to know of the flash before it starts.
struct FlashState {
    int chosen = 0;
    bool firstOk = false;
    unsigned char firstDigest[USRCONF_DIGEST_LEN] = {};
    uint32_t secondSequence = 0;
};

FlashState flashState(const Copies &c) {
    FlashState st;
    st.chosen = c.chosen;
    st.firstOk = c.first.ok;
    if (c.first.ok) std::memcpy(st.firstDigest, c.first.blob(), USRCONF_DIGEST_LEN);
    if (c.second.headOk) st.secondSequence = c.second.head.sequence;
    return st;
}

bool writeFirstCopy(const unsigned char *blob, int len) {
    return g_env.writePartition && g_env.writePartition(blob, len, 0) == len;
}

// firstDigest: the digest of the first copy on flash while this copy is
// written (nullptr: none verifies).
bool writeSecondCopy(const unsigned char *blob, int len, uint32_t sequence, const unsigned char *firstDigest) {
    if (!g_env.writePartition || len <= USRCONF_DIGEST_LEN) return false;
    Buf frame = rawBuf(static_cast<size_t>(USRCONF_COPY_HEAD_LEN + len));
    if (!frame) return false;
    USRCONF_COPY_HEAD h{};
    h.magic = USRCONF_COPY_MAGIC;
    h.sequence = sequence;
    h.length = static_cast<uint32_t>(len);
    if (firstDigest) std::memcpy(h.firstDigest, firstDigest, USRCONF_DIGEST_LEN);
    h.check = copyHeadCheck(h, blob);
    encodeCopyHead(frame.get(), h);
    std::memcpy(frame.get() + USRCONF_COPY_HEAD_LEN, blob, static_cast<size_t>(len));
    const int total = USRCONF_COPY_HEAD_LEN + len;
    return g_env.writePartition(frame.get(), total, USRCONF_COPY_OFFSET) == total;
}

// Stores a sealed blob as both copies (the caller holds the store lock). The
// copy the loader takes now is written last, so at every moment one copy
// verifies and holds the old or the new blob. 0 once the copy written first
// holds the new blob (the loader takes it even when the second write fails),
// -1 when that first write failed (the old blob stays in use).
int writeCopies(const unsigned char *blob, int len, const FlashState &st) {
    const uint32_t sequence = st.secondSequence + 1;
    if (st.chosen == 2) {
        if (!writeFirstCopy(blob, len)) return -1;
        if (!writeSecondCopy(blob, len, sequence, blob))
            USRCFG_ERR("write flash failed (second copy)\r\n");
        return 0;
    }
    if (!writeSecondCopy(blob, len, sequence, st.firstOk ? st.firstDigest : nullptr)) return -1;
    if (!writeFirstCopy(blob, len)) USRCFG_ERR("write flash failed (first copy)\r\n");
    return 0;
}

// After a start from flash whose copies differ (a write stopped half-way,
// older firmware that wrote only the first copy, a copy that went bad):
// writes the stale copy from the one in use, so that the next write again
// finds two copies and older firmware finds the configuration in use.
void repairCopies(const Copies &c) {
    const Copy *cur = c.current();
    if (!cur || c.same()) return;
    const uint32_t sequence = (c.second.headOk ? c.second.head.sequence : 0) + 1;
    if (c.chosen == 2) {
        USRCFG_ERR("first copy rewritten from the second copy\r\n");
        if (!writeFirstCopy(cur->blob(), cur->len)) USRCFG_ERR("write flash failed (first copy)\r\n");
    } else {
        USRCFG_ERR("second copy rewritten from the first copy\r\n");
        if (!writeSecondCopy(cur->blob(), cur->len, sequence, cur->blob()))
            USRCFG_ERR("write flash failed (second copy)\r\n");
    }
}

// Reads the copy in use, lets edit change its information area, re-seals it
// and stores it as both copies.
template <typename Edit>
int rewriteStoredInfo(const char *fn, Edit edit) {
    LockGuard lock;
    Copies c = readCopies();
    const FlashState st = flashState(c);
    const Copy *cur = c.current();
    if (!cur) {
        if (c.first.flaw == Flaw::Memory || c.second.flaw == Flaw::Memory)
            std::printf("[usrcfg_error: %s:%d]malloc failed\r\n", fn, __LINE__);
        else if (c.first.flaw == Flaw::Short)
            std::printf("[usrcfg_error: %s:%d]read from flash failed\r\n", fn, __LINE__);
        else
            std::printf("[usrcfg_error: %s:%d]md5 verify error\r\n", fn, __LINE__);
        return -1;
    }
    edit(cur->blob() + USRCONF_INFO_OFF);
    seal_signArea(cur->blob(), static_cast<size_t>(cur->len), md5_getConfigKey());
    if (writeCopies(cur->blob(), cur->len, st) != 0) {
        std::printf("[usrcfg_error: %s:%d]write flash failed\r\n", fn, __LINE__);
        return -1;
    }
    return 0;
}

// The compressed stream may take what the loader reads minus the head (DES
// pads it to whole 8-byte blocks; this room is whole blocks).
constexpr size_t kZRoom = USRCONF_READ_MAX - USRCONF_HEAD_LEN;
static_assert(kZRoom % 8 == 0);

// Compresses the documents (pack), encrypts them behind the head, seals the
// blob with info and stores it as both copies (the caller holds the lock).
// A configuration whose stream passes the room is refused as soon as
// compression reaches the limit.
enum class SealFail { None, Malloc, Compress, Encrypt, TooBig, Write };

template <typename Pack>
SealFail sealAndWrite(Pack pack, const unsigned char *infoBytes, bool report) {
    Buf z(static_cast<unsigned char *>(std::malloc(kZRoom)));
    if (!z) return SealFail::Malloc;
    size_t zlen = 0;
    const int zr = pack(z.get(), kZRoom, &zlen);
    if (zr == Z_BUF_ERROR) return SealFail::TooBig;
    if (zr != Z_OK) return SealFail::Compress;
    if (report) std::printf("after compress, config size is=%d should not over 64KB\n", static_cast<int>(zlen));
    Buf blob(static_cast<unsigned char *>(std::malloc(USRCONF_READ_MAX)));
    if (!blob) return SealFail::Malloc;
    std::memset(blob.get(), 0, USRCONF_HEAD_LEN);
    const int elen = des_min_do(z.get(), static_cast<int>(zlen), blob.get() + USRCONF_HEAD_LEN,
                                USRCONF_READ_MAX - USRCONF_HEAD_LEN, seal_getConfigCipherKey(), 1);
    if (elen < 1) return SealFail::Encrypt;
    const int total = USRCONF_HEAD_LEN + elen;
    std::memcpy(blob.get() + USRCONF_INFO_OFF, infoBytes, USRCONF_INFO_LEN);
    seal_signArea(blob.get(), static_cast<size_t>(total), md5_getConfigKey());
    const FlashState st = flashState(readCopies());
    if (writeCopies(blob.get(), total, st) != 0) return SealFail::Write;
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

extern "C" int usrconf_compressJson(const char *json, unsigned char *out, int room) {
    if (!json || !out || room <= 0) return -1;
    size_t len = 0;
    const int zr = packJsonBuffer(json, out, static_cast<size_t>(room), &len);
    if (zr == Z_BUF_ERROR) return -2;
    return zr == Z_OK ? static_cast<int>(len) : -1;
}

extern "C" void usrconf_encodeCopyHead(unsigned char *out, const USRCONF_COPY_HEAD *head) {
    encodeCopyHead(out, *head);
}
extern "C" void usrconf_decodeCopyHead(const unsigned char *in, USRCONF_COPY_HEAD *head) {
    decodeCopyHead(in, *head);
}
extern "C" uint32_t usrconf_copyHeadCheck(const USRCONF_COPY_HEAD *head, const unsigned char *digest) {
    return copyHeadCheck(*head, digest);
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

    // Sizes in slot order; a module's slice begins where the previous one
    // ends, rounded up to kSliceAlign so that every module can hold its slice
    // as its own record type (the board faults on a misaligned load).
    size_t total = 0;
    Slice slices[UCL_MOD_NUM];
    if (!hasRegistry()) {
        USRCFG_ERR("module not init\r\n");
    } else {
        for (int slot = 0; slot < UCL_MOD_NUM; ++slot) {
            const UCL_MOD_CFG *cfg = modCfg(slot);
            if (!cfg || !cfg->pfnGetSize) continue;
            const int sz = cfg->pfnGetSize();
            total = (total + kSliceAlign - 1) & ~(kSliceAlign - 1);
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
    LockGuard lock;
    Buf dec = rawBuf(USRCONF_DECODE_BUF_LEN);
    Copies c = readCopies();
    if (!dec || c.first.flaw == Flaw::Memory || c.second.flaw == Flaw::Memory) {
        USRCFG_ERR("malloc failed pRawDataBuf=%p, pDecodedBuf=%p\r\n",
                   static_cast<void *>(c.first.buf ? c.first.buf.get() : c.second.buf.get()),
                   static_cast<void *>(dec.get()));
        return -1;
    }
    const Copy *cur = c.current();
    if (!cur) {
        if (c.first.flaw == Flaw::Short)
            USRCFG_ERR("file_len too short\r\n");
        else
            USRCFG_ERR("md5 verify error\r\n");
        if (c.second.headOk) USRCFG_ERR("second copy (sequence %u) does not verify\r\n", c.second.head.sequence);
        return -1;
    }
    if (c.chosen == 2)
        USRCFG_ERR("first copy %s, loading the second copy (sequence %u)\r\n",
                   c.first.flaw == Flaw::Short   ? "too short"
                   : c.first.flaw == Flaw::Digest ? "fails md5 verify"
                                                  : "older",
                   c.second.head.sequence);
    const int off = mode == 1 ? USRCONF_HEAD_LEN : USRCONF_DIGEST_LEN;
    if (mode == 1 && info) usrconf_decodeInfo(cur->blob() + USRCONF_INFO_OFF, info);

    const int dlen = des_min_do(cur->blob() + off, cur->len - off, dec.get(), USRCONF_DECODE_BUF_LEN,
                                seal_getConfigCipherKey(), 0);
    if (dlen < 1) {
        USRCFG_ERR("config decrypt error, all reset by hard code.\r\n");
        return -1;
    }
    uLongf outLen = sizeof g_json;
    const int zr = uncompress(reinterpret_cast<Bytef *>(g_json), &outLen, dec.get(), static_cast<uLong>(dlen));
    if (zr != Z_OK) {
        g_json[0] = '\0';
        g_json[USRCONF_JSON_HALF_LEN] = '\0';
        USRCFG_ERR("config uncompress error, all reset by hard code. errcode=%d\r\n", zr);
        return -1;
    }
    // The buffer reads as if cleared before: the text ends where the stream
    // does, and a stream that stops before the fit half leaves it empty.
    // Each half is a NUL-terminated text of at most 524,287 characters.
    if (outLen < sizeof g_json) g_json[outLen] = '\0';
    if (outLen <= USRCONF_JSON_HALF_LEN) g_json[USRCONF_JSON_HALF_LEN] = '\0';
    g_json[USRCONF_JSON_HALF_LEN - 1] = '\0';
    g_json[USRCONF_JSON_BUF_LEN - 1] = '\0';
    // A configuration that loads is what both copies hold from now on.
    if (mode == 1) repairCopies(c);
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
        dst[0] = '\0';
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
    auto pack = [](unsigned char *out, size_t room, size_t *len) {
        return packJsonBuffer(g_json, out, room, len, savedPieces());
    };
    switch (sealAndWrite(pack, infoBytes, true)) {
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
    const int want = room < kBlobReadMax ? room : kBlobReadMax;
    LockGuard lock;
    const Copies c = readCopies();
    if (const Copy *cur = c.current()) {
        const int n = cur->len < want ? cur->len : want;
        std::memcpy(buf, cur->blob(), static_cast<size_t>(n));
        return n;
    }
    // No copy verifies: the first copy as it is (a restore checks it).
    const int n = g_env.readPartition ? g_env.readPartition(buf, want, 0) : -1;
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
    Buf dec = rawBuf(USRCONF_DECODE_BUF_LEN);
    Buf text = rawBuf(USRCONF_JSON_BUF_LEN);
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
    if (outLen < USRCONF_JSON_BUF_LEN) text[outLen] = 0;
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
    auto pack = [&printed, len](unsigned char *out, size_t room, size_t *outLen) {
        return packDocuments(reinterpret_cast<const unsigned char *>(printed.get()), len, nullptr, 0, 0, out, room,
                             outLen);
    };
    switch (sealAndWrite(pack, info, false)) {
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
