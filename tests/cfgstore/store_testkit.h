// Test kit of the configuration store: small modules in a test registry, a
// partition in memory that behaves like the framed "rootfs_data", and a blob
// decoder. Used by the store's tests, its fuzzer and its benchmark.
#ifndef HUB_TEST_STORE_TESTKIT_H
#define HUB_TEST_STORE_TESTKIT_H

#include <cjson/cJSON.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "poolmgr.h"
#include "seal.h"
#include "ucl_op.h"
#include "usrconf.h"
#include "usrconf_env.h"

namespace storekit {

// ---------------------------------------------------------------- partition

// A framed partition as the flash keeps it: at the offset of each frame a
// big-endian length, four frame bytes, the data. A write lays down the frame
// head first, then the data, in that order byte for byte.
struct MemPartition {
    // Size of a frame head: the four-byte big-endian length, then four more bytes that framed()
    // leaves zero. A 100-byte blob therefore takes 108 bytes of flash.
    static constexpr size_t kHead = 8;
    // One write as it reaches the flash: where it starts and its bytes.
    struct Write {
        // Offset of the frame head in the partition.
        size_t at = 0;
        // The whole frame as framed() builds it (head, then data), so replaying a prefix of it
        // also cuts inside the head.
        std::vector<unsigned char> bytes;
    };
    // The whole partition image, all zero after construction. Tests assign it directly to put the
    // flash back into a recorded state.
    std::vector<unsigned char> raw;
    // apply() replays these entries, and the power-cut test cuts them at chosen byte counts.
    std::vector<Write> log;  // every write, in order (cleared by the tests)
    int writes = 0;          // writes of the first copy (offset 0)
    int allWrites = 0;       // writes of either copy
    // passWrites is checked before failWrites, so passWrites = 1 and failWrites = 1 let one write
    // through and fail the next. A failed write changes neither raw, log nor the counters.
    int passWrites = 0;      // the next n writes succeed,
    int failWrites = 0;      // then n writes fail

    // A zeroed partition reads a length of 0 at every offset, so an unwritten copy reads as empty.
    explicit MemPartition(size_t size = 0x30000) : raw(size, 0) {}

    // Reads the big-endian length at offset at: the bytes 00 00 01 2C give 300. The caller keeps
    // at + 4 within raw.
    uint32_t length(size_t at = 0) const {
        return (uint32_t{raw[at]} << 24) | (uint32_t{raw[at + 1]} << 16) | (uint32_t{raw[at + 2]} << 8) | raw[at + 3];
    }
    // Copies the smallest of the requested length, the stored length and the room left after the
    // head, and returns that count. A stored length of 300 with len 200 gives 200. It gives -1 for
    // a negative len or a head that does not fit.
    int read(unsigned char *buf, int len, uint32_t offset = 0) const {
        if (len < 0 || offset + kHead > raw.size()) return -1;
        // Room runs from the end of the head to the end of the partition, so a length field larger
        // than the partition is clamped instead of read past the end.
        const uint32_t room = static_cast<uint32_t>(raw.size() - offset - kHead);
        const uint32_t want = static_cast<uint32_t>(len) < room ? static_cast<uint32_t>(len) : room;
        const uint32_t n = length(offset) < want ? length(offset) : want;
        if (n) std::memcpy(buf, raw.data() + offset + kHead, n);
        return static_cast<int>(n);
    }
    // Builds head plus data with the length in big-endian order. Bytes 4 to 7 of the head stay
    // zero.
    static std::vector<unsigned char> framed(const unsigned char *buf, size_t len) {
        std::vector<unsigned char> f(kHead + len, 0);
        f[0] = static_cast<unsigned char>(len >> 24);
        f[1] = static_cast<unsigned char>(len >> 16);
        f[2] = static_cast<unsigned char>(len >> 8);
        f[3] = static_cast<unsigned char>(len);
        if (len) std::memcpy(f.data() + kHead, buf, len);
        return f;
    }
    // Fault injection comes before the bounds check, so even a write that is out of range uses up
    // a pass or fail token. On success it returns len, the data bytes, not the frame size.
    int write(const unsigned char *buf, int len, uint32_t offset = 0) {
        if (passWrites > 0) {
            --passWrites;
        } else if (failWrites > 0) {
            --failWrites;
            return -1;
        }
        // The frame head counts toward the size, so the data must end at least kHead bytes before
        // the end of the partition.
        if (len < 0 || offset + kHead + static_cast<size_t>(len) > raw.size()) return -1;
        // The frame is logged before it is applied, so log.back() is the frame that apply() lays
        // down.
        log.push_back(Write{offset, framed(buf, static_cast<size_t>(len))});
        // Here the whole frame is applied at once. Only the power-cut test replays partial frames.
        apply(log.back(), log.back().bytes.size());
        ++allWrites;
        // Only writes at offset 0 count here. Tests compare this counter to tell whether a start
        // or save wrote the first copy.
        if (offset == 0) ++writes;
        return len;
    }
    // Lays down the first n bytes of a write (a power cut after n bytes).
    void apply(const Write &w, size_t n) {
        // Clamping n lets a caller pass a remaining byte budget larger than the frame, as the cut
        // loop does; the whole frame is then written.
        std::memcpy(raw.data() + w.at, w.bytes.data(), std::min(n, w.bytes.size()));
    }
    // The first copy (what a read of the partition's first frame gives).
    std::vector<unsigned char> blob() const { return frameAt(0); }
    // The second copy's frame: its head and the blob.
    std::vector<unsigned char> second() const { return frameAt(USRCONF_COPY_OFFSET); }
    // Sizes the result from the stored length, clamped to the room after the head, and lets read()
    // fill it. A failed read gives an empty vector.
    std::vector<unsigned char> frameAt(uint32_t offset) const {
        const size_t room = raw.size() - offset - kHead;
        std::vector<unsigned char> b(std::min<size_t>(length(offset), room));
        const int n = read(b.data(), static_cast<int>(b.size()), offset);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
    // The blob in the second copy (empty unless a head is there).
    std::vector<unsigned char> secondBlob() const {
        // The second copy's frame data opens with a copy head of USRCONF_COPY_HEAD_LEN bytes
        // before the blob.
        auto f = second();
        // A frame shorter than that head, such as the zero length left by dropSecond(), gives an
        // empty blob.
        if (f.size() < USRCONF_COPY_HEAD_LEN) return {};
        return std::vector<unsigned char>(f.begin() + USRCONF_COPY_HEAD_LEN, f.end());
    }
    // Writes only the first copy, as older firmware or a flash tool does.
    void setBlob(const std::vector<unsigned char> &b) {
        // Bypasses write(): nothing is logged, no counter moves and no pass or fail token is used.
        // Bytes past the new frame keep their old content.
        auto f = framed(b.data(), b.size());
        std::memcpy(raw.data(), f.data(), f.size());
    }
    // Clears the second copy, as on flash that older firmware wrote.
    void dropSecond() { std::fill(raw.begin() + USRCONF_COPY_OFFSET, raw.end(), 0); }
    // Zeroes both copies, so the partition reads as never written.
    void erase() { std::fill(raw.begin(), raw.end(), 0); }
};

// ---------------------------------------------------------------- environment

struct EnvState {
    // Partition that envRead and envWrite reach. With none set, both return -1.
    MemPartition *part = nullptr;
    // Handed to the store as the mode pin. The tests set 1 to start in fit mode, which loads the
    // fit document.
    int fit = 0;
    // Returned by the system-information hook. A value of -1 makes usrconf_init fail before
    // anything is written.
    int sysInfoRc = 0;
    // currentInfo() copies these identity fields, so a blob built with it counts as written by the
    // running firmware and product.
    uint32_t fwVersion = 0x010203;
    uint32_t fwRelease = 45678;
    std::string product = "OAP320:1.0";
    // Each command the store asked the shell to run, in order. Nothing is executed.
    std::vector<std::string> shell;
    // Counts calls of the monitor hook. A first start is expected to make one.
    int monitorStarts = 0;
};

// A single function-local instance is shared by every hook and test. installEnv() resets it.
inline EnvState &envState() {
    static EnvState s;
    return s;
}

// Store reads and writes go through MemPartition, so they see its fault injection and land in its
// log.
inline int envRead(unsigned char *buf, int len, uint32_t offset) {
    return envState().part ? envState().part->read(buf, len, offset) : -1;
}
inline int envWrite(const unsigned char *buf, int len, uint32_t offset) {
    return envState().part ? envState().part->write(buf, len, offset) : -1;
}
inline int envFit() { return envState().fit; }
// Records the command and reports success without running it.
inline int envShell(const char *cmd) {
    envState().shell.emplace_back(cmd);
    return 0;
}
inline int envSysInfo() { return envState().sysInfoRc; }
inline uint32_t envFwVersion() { return envState().fwVersion; }
inline uint32_t envFwRelease() { return envState().fwRelease; }
inline const char *envProduct() { return envState().product.c_str(); }
inline int envMonitor() {
    ++envState().monitorStarts;
    return 0;
}

// Points the store at the memory partition and the stubs above (nothing
// reaches flash, the shell or the GPIO device).
inline void installEnv(MemPartition *part) {
    EnvState &s = envState();
    // Clears earlier test state (fit pin, failure codes, shell log) before the new partition is
    // set.
    s = EnvState{};
    s.part = part;
    // The environment table is reset first, so any hook not set below keeps the store's reset
    // value.
    usrconf_resetEnv();
    USRCONF_ENV *e = usrconf_env();
    e->readPartition = envRead;
    e->writePartition = envWrite;
    e->fitMode = envFit;
    e->runShell = envShell;
    e->sysInfoInit = envSysInfo;
    e->fwVersion = envFwVersion;
    e->fwRelease = envFwRelease;
    e->productString = envProduct;
    e->startMonitor = envMonitor;
    e->configJsonPath = nullptr;
}

// ---------------------------------------------------------------- test modules

inline std::vector<std::string> &events() {
    static std::vector<std::string> v;
    return v;
}

// Ignores anything that is not a string, so the field keeps its value. snprintf truncates to room
// - 1 bytes and always ends with a NUL: a 40-character text in server[32] keeps 31 characters.
inline void copyText(char *dst, size_t room, const cJSON *item) {
    if (!cJSON_IsString(item) || !item->valuestring) return;
    std::snprintf(dst, room, "%s", item->valuestring);
}
// The range test is written negated so that NaN is refused as well. On refusal *out is untouched.
// A vlan of 1e300 against 0..4094 is refused.
inline bool takeNumber(const cJSON *item, double lo, double hi, double *out) {
    if (!cJSON_IsNumber(item) || !(item->valuedouble >= lo && item->valuedouble <= hi)) return false;
    *out = item->valuedouble;
    return true;
}

// "ALPHA", slot 1: a flat record of a number, a boolean and a text.
struct AlphaCfg {
    uint32_t level;
    uint8_t enable;
    uint8_t pad[3];
    char server[32];
};
// Returns a reference to the pointer, so the setBuffer callback can point the module at its slice
// in the store's data area. The pointer is null until then.
inline AlphaCfg *&alpha() {
    static AlphaCfg *p = nullptr;
    return p;
}
inline int alphaExec() {
    events().push_back("exec:ALPHA");
    return 0;
}
inline int alphaDefault() {
    events().push_back("default:ALPHA");
    *alpha() = AlphaCfg{3, 1, {}, "0.0.0.0"};
    return 0;
}
inline int alphaFitDefault() {
    events().push_back("fitdefault:ALPHA");
    *alpha() = AlphaCfg{5, 0, {}, "fit"};
    return 0;
}
inline int alphaSize() { return sizeof(AlphaCfg); }
inline int alphaSetBuffer(void *b) {
    alpha() = static_cast<AlphaCfg *>(b);
    return 0;
}
inline void *alphaToJson() {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "level", alpha()->level);
    cJSON_AddBoolToObject(o, "enable", alpha()->enable != 0);
    // The server field may fill all 32 bytes without a NUL, so it is copied into a zeroed 33-byte
    // buffer before it becomes a JSON string.
    char server[sizeof alpha()->server + 1] = {};
    std::memcpy(server, alpha()->server, sizeof alpha()->server);
    cJSON_AddStringToObject(o, "server", server);
    return o;
}
inline int alphaFromJson(void *j) {
    events().push_back("json:ALPHA");
    auto *o = static_cast<cJSON *>(j);
    double v;
    // Only 0 to 7 is accepted, truncated toward zero (6.9 gives 6). A missing or out-of-range key
    // keeps the current value, which is how a partial document keeps the defaults loaded before
    // it.
    if (takeNumber(cJSON_GetObjectItemCaseSensitive(o, "level"), 0, 7, &v)) alpha()->level = static_cast<uint32_t>(v);
    const cJSON *en = cJSON_GetObjectItemCaseSensitive(o, "enable");
    // Only JSON true or false is taken. A number such as 1 leaves enable unchanged.
    if (cJSON_IsBool(en)) alpha()->enable = cJSON_IsTrue(en) ? 1 : 0;
    copyText(alpha()->server, sizeof alpha()->server, cJSON_GetObjectItemCaseSensitive(o, "server"));
    return 0;
}
// ALPHA has every callback, including a fit default, so its fit and standalone documents differ.
inline const UCL_MOD_CFG kAlpha = {"ALPHA",       alphaExec,     alphaDefault,  alphaSize,     alphaSetBuffer,
                                   alphaToJson,  alphaFromJson, alphaFitDefault};

// "BETA", slot 3: a table of up to 16 items from a JSON array.
struct BetaItem {
    uint8_t mac[6];
    uint16_t vlan;
};
struct BetaCfg {
    uint32_t count;
    BetaItem items[16];
};
inline BetaCfg *&beta() {
    static BetaCfg *p = nullptr;
    return p;
}
inline int betaExec() {
    events().push_back("exec:BETA");
    return 0;
}
inline int betaDefault() {
    events().push_back("default:BETA");
    // Zeroing first clears the unused entries, so the slice bytes are the same after every default
    // load.
    std::memset(beta(), 0, sizeof *beta());
    beta()->count = 1;
    beta()->items[0] = BetaItem{{0, 0xA0, 0xC9, 0, 0, 1}, 1};
    return 0;
}
inline int betaSize() { return sizeof(BetaCfg); }
inline int betaSetBuffer(void *b) {
    beta() = static_cast<BetaCfg *>(b);
    return 0;
}
inline void *betaToJson() {
    cJSON *o = cJSON_CreateObject();
    cJSON *arr = cJSON_AddArrayToObject(o, "items");
    // The count is clamped to 16 so that a stored count beyond the table never reads past items.
    const uint32_t n = beta()->count < 16 ? beta()->count : 16;
    for (uint32_t i = 0; i < n; ++i) {
        cJSON *it = cJSON_CreateObject();
        char mac[13];
        const uint8_t *m = beta()->items[i].mac;
        // Twelve uppercase hex digits plus the NUL fill mac[13] exactly.
        std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
        cJSON_AddStringToObject(it, "mac", mac);
        cJSON_AddNumberToObject(it, "vlan", beta()->items[i].vlan);
        cJSON_AddItemToArray(arr, it);
    }
    return o;
}
inline int betaFromJson(void *j) {
    events().push_back("json:BETA");
    const cJSON *arr = cJSON_GetObjectItemCaseSensitive(static_cast<cJSON *>(j), "items");
    // A missing or non-array "items" returns -1 and leaves the slice as it was.
    if (!cJSON_IsArray(arr)) return -1;
    // The table is built in a local and copied in one step, so the loaded items replace the old
    // table rather than merging with it. An array of only bad entries leaves a count of 0.
    BetaCfg next{};
    const cJSON *it = nullptr;
    cJSON_ArrayForEach(it, arr) {
        // Entries past the sixteenth are dropped.
        if (next.count >= 16) break;
        const cJSON *mac = cJSON_GetObjectItemCaseSensitive(it, "mac");
        double vlan;
        // Entries are skipped when the mac is not a 12-character string or the vlan is outside 0
        // to 4094.
        if (!cJSON_IsString(mac) || !mac->valuestring || std::strlen(mac->valuestring) != 12 ||
            !takeNumber(cJSON_GetObjectItemCaseSensitive(it, "vlan"), 0, 4094, &vlan))
            continue;
        BetaItem item{};
        bool ok = true;
        for (int k = 0; k < 6 && ok; ++k) {
            unsigned v;
            // Reads two hex digits at a time, so "zz" stops the parse and the entry is skipped.
            ok = std::sscanf(mac->valuestring + 2 * k, "%2x", &v) == 1;
            item.mac[k] = static_cast<uint8_t>(v);
        }
        if (!ok) continue;
        item.vlan = static_cast<uint16_t>(vlan);
        next.items[next.count++] = item;
    }
    *beta() = next;
    return 0;
}
// BETA has no fit default.
inline const UCL_MOD_CFG kBeta = {"BETA", betaExec, betaDefault, betaSize, betaSetBuffer, betaToJson, betaFromJson,
                                  nullptr};

// "NOJSON", slot 5: settings that never reach the document.
inline unsigned char *&nojson() {
    static unsigned char *p = nullptr;
    return p;
}
inline int nojsonExec() {
    events().push_back("exec:NOJSON");
    return 0;
}
inline int nojsonDefault() {
    events().push_back("default:NOJSON");
    // The 0x55 fill shows that the default ran. After a restart the slice is expected to be zero
    // instead.
    std::memset(nojson(), 0x55, 16);
    return 0;
}
inline int nojsonSize() { return 16; }
inline int nojsonSetBuffer(void *b) {
    nojson() = static_cast<unsigned char *>(b);
    return 0;
}
// Without JSON callbacks this module is left out of the document, so its 16 bytes are not stored.
inline const UCL_MOD_CFG kNoJson = {"NOJSON", nojsonExec, nojsonDefault, nojsonSize, nojsonSetBuffer,
                                    nullptr,  nullptr,    nullptr};

// "GAMMA", slot 8: a number and a text; the text's size and an extra bulk
// text in the document are chosen by the test.
inline size_t &gammaNoteLen() {
    static size_t n = 60;
    return n;
}
// When it is not empty, gammaToJson adds it as "bulk". gammaFromJson never reads it back; it only
// grows the document and the blob.
inline std::string &gammaBulk() {
    static std::string s;
    return s;
}
inline unsigned char *&gamma() {
    static unsigned char *p = nullptr;
    return p;
}
// memcpy reads the first four bytes in native order, whatever their alignment.
inline uint32_t gammaValue() {
    uint32_t v;
    std::memcpy(&v, gamma(), 4);
    return v;
}
inline void setGammaValue(uint32_t v) { std::memcpy(gamma(), &v, 4); }
// The note starts at byte 4 and is read up to gammaNoteLen bytes, without needing a NUL.
inline std::string gammaNote() { return std::string(reinterpret_cast<char *>(gamma()) + 4, strnlen(reinterpret_cast<char *>(gamma()) + 4, gammaNoteLen())); }
inline int gammaExec() {
    events().push_back("exec:GAMMA");
    return 0;
}
inline int gammaDefault() {
    events().push_back("default:GAMMA");
    std::memset(gamma(), 0, 4 + gammaNoteLen());
    setGammaValue(100);
    // The note gets gammaNoteLen bytes of room, which leaves space for its NUL within the slice.
    std::snprintf(reinterpret_cast<char *>(gamma()) + 4, gammaNoteLen(), "standalone");
    return 0;
}
inline int gammaFitDefault() {
    events().push_back("fitdefault:GAMMA");
    std::memset(gamma(), 0, 4 + gammaNoteLen());
    setGammaValue(200);
    std::snprintf(reinterpret_cast<char *>(gamma()) + 4, gammaNoteLen(), "managed");
    return 0;
}
inline int gammaSize() { return static_cast<int>(4 + gammaNoteLen()); }
inline int gammaSetBuffer(void *b) {
    gamma() = static_cast<unsigned char *>(b);
    return 0;
}
inline void *gammaToJson() {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "value", gammaValue());
    cJSON_AddStringToObject(o, "note", gammaNote().c_str());
    if (!gammaBulk().empty()) cJSON_AddStringToObject(o, "bulk", gammaBulk().c_str());
    return o;
}
inline int gammaFromJson(void *j) {
    events().push_back("json:GAMMA");
    auto *o = static_cast<cJSON *>(j);
    double v;
    // The range covers the whole uint32_t.
    if (takeNumber(cJSON_GetObjectItemCaseSensitive(o, "value"), 0, 4294967295.0, &v))
        setGammaValue(static_cast<uint32_t>(v));
    // A longer note is cut to gammaNoteLen - 1 characters.
    copyText(reinterpret_cast<char *>(gamma()) + 4, gammaNoteLen(), cJSON_GetObjectItemCaseSensitive(o, "note"));
    return 0;
}
inline const UCL_MOD_CFG kGamma = {"GAMMA",      gammaExec,     gammaDefault,   gammaSize, gammaSetBuffer,
                                   gammaToJson, gammaFromJson, gammaFitDefault};

// "ROGUE", slot 10: writes past its slice when it reads its JSON.
inline unsigned char *&rogue() {
    static unsigned char *p = nullptr;
    return p;
}
inline int rogueDefault() {
    // Eight bytes of 0x11, exactly its size.
    std::memset(rogue(), 0x11, 8);
    return 0;
}
inline int rogueSize() { return 8; }
inline int rogueSetBuffer(void *b) {
    rogue() = static_cast<unsigned char *>(b);
    return 0;
}
// Gives an empty object, so the document carries a "ROGUE" key for gammaFromJson's counterpart,
// rogueFromJson, to read.
inline void *rogueToJson() { return cJSON_CreateObject(); }
inline int rogueFromJson(void *) {
    std::memset(rogue(), 0x22, 16);  // 8 bytes too many
    return 0;
}
inline const UCL_MOD_CFG kRogue = {"ROGUE", nullptr, rogueDefault, rogueSize, rogueSetBuffer, rogueToJson, rogueFromJson,
                                   nullptr};

// "CLOUD", slot 29: one text in a nested object.
inline char *&cloud() {
    static char *p = nullptr;
    return p;
}
inline int cloudDefault() {
    std::memset(cloud(), 0, 32);
    return 0;
}
inline int cloudSize() { return 32; }
inline int cloudSetBuffer(void *b) {
    cloud() = static_cast<char *>(b);
    return 0;
}
inline void *cloudToJson() {
    cJSON *o = cJSON_CreateObject();
    cJSON *c = cJSON_AddObjectToObject(o, "cloud");
    // strnlen stops at 32, so a field without a NUL still makes a bounded string.
    cJSON_AddStringToObject(c, "account", std::string(cloud(), strnlen(cloud(), 32)).c_str());
    return o;
}
inline int cloudFromJson(void *j) {
    events().push_back("json:CLOUD");
    const cJSON *c = cJSON_GetObjectItemCaseSensitive(static_cast<cJSON *>(j), "cloud");
    // A missing or non-object "cloud" returns 0 and leaves the slice as it is.
    if (!cJSON_IsObject(c)) return 0;
    const cJSON *a = cJSON_GetObjectItemCaseSensitive(c, "account");
    if (cJSON_IsString(a) && a->valuestring) {
        // The field is cleared before the copy, so a shorter account leaves none of the old bytes
        // behind it.
        std::memset(cloud(), 0, 32);
        std::snprintf(cloud(), 32, "%s", a->valuestring);
    }
    return 0;
}
inline const UCL_MOD_CFG kCloud = {"CLOUD", nullptr, cloudDefault, cloudSize, cloudSetBuffer, cloudToJson, cloudFromJson,
                                   nullptr};

// "cloudMgt", slot 30: the cloud switches.
struct CloudMgtCfg {
    uint32_t cloudMngtEnable;
    uint32_t cloudConfigEnable;
    char siteId[32];
};
inline CloudMgtCfg *&cloudMgt() {
    static CloudMgtCfg *p = nullptr;
    return p;
}
inline int cloudMgtDefault() {
    *cloudMgt() = CloudMgtCfg{};
    return 0;
}
inline int cloudMgtSize() { return sizeof(CloudMgtCfg); }
inline int cloudMgtSetBuffer(void *b) {
    cloudMgt() = static_cast<CloudMgtCfg *>(b);
    return 0;
}
inline void *cloudMgtToJson() {
    cJSON *o = cJSON_CreateObject();
    cJSON *c = cJSON_AddObjectToObject(o, "cloudMgt");
    cJSON_AddNumberToObject(c, "cloudMngtEnable", cloudMgt()->cloudMngtEnable);
    cJSON_AddNumberToObject(c, "cloudConfigEnable", cloudMgt()->cloudConfigEnable);
    cJSON_AddStringToObject(c, "siteId", std::string(cloudMgt()->siteId, strnlen(cloudMgt()->siteId, 32)).c_str());
    return o;
}
inline int cloudMgtFromJson(void *j) {
    events().push_back("json:cloudMgt");
    const cJSON *c = cJSON_GetObjectItemCaseSensitive(static_cast<cJSON *>(j), "cloudMgt");
    if (!cJSON_IsObject(c)) return 0;
    double v;
    // Each switch is accepted only as 0 or 1. A value such as 99 leaves the field unchanged.
    if (takeNumber(cJSON_GetObjectItemCaseSensitive(c, "cloudMngtEnable"), 0, 1, &v))
        cloudMgt()->cloudMngtEnable = static_cast<uint32_t>(v);
    if (takeNumber(cJSON_GetObjectItemCaseSensitive(c, "cloudConfigEnable"), 0, 1, &v))
        cloudMgt()->cloudConfigEnable = static_cast<uint32_t>(v);
    copyText(cloudMgt()->siteId, sizeof cloudMgt()->siteId, cJSON_GetObjectItemCaseSensitive(c, "siteId"));
    return 0;
}
// Reader for usrconf_setCloudConfigReader. It returns 0 until the store has given the module its
// slice.
inline int cloudConfigSwitch() { return cloudMgt() && cloudMgt()->cloudConfigEnable ? 1 : 0; }
inline const UCL_MOD_CFG kCloudMgt = {"cloudMgt",      nullptr, cloudMgtDefault, cloudMgtSize, cloudMgtSetBuffer,
                                      cloudMgtToJson, cloudMgtFromJson, nullptr};

// Ops of slots 3 and 8 for the dispatcher's save step.
inline int betaSetVlanOp(UCM_MSG_INFO *m) {
    if (m->inSize != 2) return -1;
    std::memcpy(&beta()->items[0].vlan, m->pInData, 2);
    return 0;
}
// Accepts only a payload of exactly 4 bytes, copied over the value at the start of the GAMMA
// slice.
inline int gammaSetValueOp(UCM_MSG_INFO *m) {
    if (m->inSize != 4) return -1;
    std::memcpy(gamma(), m->pInData, 4);
    return 0;
}
// Each table opens with a {0, nullptr} entry and ends with UCL_OP_END. Both real entries call the
// same handler.
inline const UCL_FUNC_DATA kBetaOps[] = {
    {0, nullptr}, {0x00030001, betaSetVlanOp}, {0x00030002, betaSetVlanOp}, {UCL_OP_END, nullptr}};
inline const UCL_FUNC_DATA kGammaOps[] = {
    {0, nullptr}, {0x00080001, gammaSetValueOp}, {0x00080002, gammaSetValueOp}, {UCL_OP_END, nullptr}};

// The two return codes are OR-ed, so a nonzero code from either call makes the result nonzero.
inline int initAlpha(int s) { return ucl_op_addMod(s, nullptr) | ucl_op_setModCfg(s, &kAlpha); }
inline int initBeta(int s) { return ucl_op_addMod(s, kBetaOps) | ucl_op_setModCfg(s, &kBeta); }
inline int initNoJson(int s) { return ucl_op_addMod(s, nullptr) | ucl_op_setModCfg(s, &kNoJson); }
inline int initGamma(int s) { return ucl_op_addMod(s, kGammaOps) | ucl_op_setModCfg(s, &kGamma); }
inline int initRogue(int s) { return ucl_op_addMod(s, nullptr) | ucl_op_setModCfg(s, &kRogue); }
inline int initCloud(int s) { return ucl_op_addMod(s, nullptr) | ucl_op_setModCfg(s, &kCloud); }
inline int initCloudMgt(int s) { return ucl_op_addMod(s, nullptr) | ucl_op_setModCfg(s, &kCloudMgt); }

// The slot numbers set the order of the slices in the data area and of the keys in the document.
inline void regAlpha() { ucl_op_registerOpApiArray(1, initAlpha); }
inline void regBeta() { ucl_op_registerOpApiArray(3, initBeta); }
inline void regNoJson() { ucl_op_registerOpApiArray(5, initNoJson); }
inline void regGamma() { ucl_op_registerOpApiArray(8, initGamma); }
inline void regRogue() { ucl_op_registerOpApiArray(10, initRogue); }
inline void regCloud() { ucl_op_registerOpApiArray(29, initCloud); }
inline void regCloudMgt() { ucl_op_registerOpApiArray(30, initCloudMgt); }

// ROGUE is left out. Only the test that needs it registers it.
inline const UCL_MOD_REGISTRAR kStandardModules[] = {regAlpha, regBeta, regNoJson, regGamma, regCloud, regCloudMgt};

// Builds the registry from registrars (the pool is set up once).
inline int buildRegistry(const UCL_MOD_REGISTRAR *regs, int n) {
    // The static is initialised on the first call only. Later calls reuse that result, so a failed
    // pool set-up makes every build fail.
    static bool pool = ucl_initMemPool() == 0;
    if (!pool) return -1;
    // Reset first, so modules registered by an earlier test do not remain in the new registry.
    ucl_op_reset();
    ucl_op_setRegistrars(regs, n);
    return ucl_op_modInit();
}
inline int buildStandardRegistry() {
    return buildRegistry(kStandardModules, static_cast<int>(sizeof kStandardModules / sizeof kStandardModules[0]));
}

// ---------------------------------------------------------------- blobs

// Seals arbitrary plain data as a blob: compress, encrypt, information area, digest.
inline std::vector<unsigned char> makeBlob(const void *plain, size_t len, const USRCONF_INFO &info,
                                           bool compressIt = true) {
    // With compressIt false the data is stored as it is, which lets tests seal streams that do not
    // inflate.
    std::vector<unsigned char> z;
    if (compressIt) {
        uLongf zlen = compressBound(len);
        z.resize(zlen);
        // Fastest level. The result of compress2 is not checked.
        compress2(z.data(), &zlen, static_cast<const Bytef *>(plain), len, Z_BEST_SPEED);
        z.resize(zlen);
    } else {
        z.assign(static_cast<const unsigned char *>(plain), static_cast<const unsigned char *>(plain) + len);
    }
    // Eight bytes beyond the compressed size leave des_min_do room to pad the last block.
    std::vector<unsigned char> blob(USRCONF_HEAD_LEN + z.size() + 8, 0);
    // Empty data is not encrypted, so the blob is the head alone.
    const int elen = z.empty() ? 0
                               : des_min_do(z.data(), static_cast<int>(z.size()), blob.data() + USRCONF_HEAD_LEN,
                                            static_cast<int>(blob.size() - USRCONF_HEAD_LEN), seal_getConfigCipherKey(), 1);
    // A failed encryption (a negative result) also leaves the head alone.
    blob.resize(USRCONF_HEAD_LEN + (elen > 0 ? elen : 0));
    // The information area is written before signing, so the digest covers it. That is why the
    // faulty-blob test expects a flipped information byte to fail the digest.
    usrconf_encodeInfo(blob.data() + USRCONF_INFO_OFF, &info);
    seal_signArea(blob.data(), blob.size(), md5_getConfigKey());
    return blob;
}

// A JSON buffer image (1 MiB) with the two documents.
inline std::vector<unsigned char> jsonImage(const std::string &standalone, const std::string &fit) {
    // Each document is cut to USRCONF_JSON_HALF_LEN - 1 bytes, so the zero-filled image always has
    // a NUL ending each half.
    std::vector<unsigned char> img(USRCONF_JSON_BUF_LEN, 0);
    std::memcpy(img.data(), standalone.data(), std::min(standalone.size(), size_t{USRCONF_JSON_HALF_LEN - 1}));
    std::memcpy(img.data() + USRCONF_JSON_HALF_LEN, fit.data(), std::min(fit.size(), size_t{USRCONF_JSON_HALF_LEN - 1}));
    return img;
}

// The information area of the running test firmware.
inline USRCONF_INFO currentInfo() {
    // Flags, counters and the factory words stay zero. Only the identity matches the running
    // firmware.
    USRCONF_INFO i{};
    i.fwVersion = envState().fwVersion;
    i.fwRelease = envState().fwRelease;
    std::snprintf(i.product, sizeof i.product, "%s", envState().product.c_str());
    i.formatVersion = USRCONF_FORMAT_VERSION;
    return i;
}

// ok is true only when every step succeeded. digestOk tells a digest failure apart from a later
// one.
struct Decoded {
    bool digestOk = false;
    USRCONF_INFO info{};
    std::string standalone;
    std::string fit;
    bool ok = false;
};

// Checks and opens a blob the way the loader does.
inline Decoded decodeBlob(std::vector<unsigned char> blob) {
    // Stops at the first failing step, so the later fields keep their defaults.
    Decoded d;
    if (blob.size() <= USRCONF_HEAD_LEN) return d;
    d.digestOk = seal_checkArea(blob.data(), blob.size(), md5_getConfigKey()) != 0;
    if (!d.digestOk) return d;
    usrconf_decodeInfo(blob.data() + USRCONF_INFO_OFF, &d.info);
    // The decrypted data is never longer than the encrypted data, so blob.size() bytes are enough.
    std::vector<unsigned char> dec(blob.size());
    const int dlen = des_min_do(blob.data() + USRCONF_HEAD_LEN, static_cast<int>(blob.size() - USRCONF_HEAD_LEN),
                                dec.data(), static_cast<int>(dec.size()), seal_getConfigCipherKey(), 0);
    if (dlen < 1) return d;
    // The zero-filled 1 MiB buffer makes a stream that ends early read as empty text after it.
    std::vector<unsigned char> out(USRCONF_JSON_BUF_LEN, 0);
    uLongf olen = out.size();
    if (uncompress(out.data(), &olen, dec.data(), static_cast<uLong>(dlen)) != Z_OK) return d;
    const char *p = reinterpret_cast<const char *>(out.data());
    // strnlen bounds each half, so a half without a NUL gives a string of at most
    // USRCONF_JSON_HALF_LEN characters.
    d.standalone.assign(p, strnlen(p, USRCONF_JSON_HALF_LEN));
    d.fit.assign(p + USRCONF_JSON_HALF_LEN, strnlen(p + USRCONF_JSON_HALF_LEN, USRCONF_JSON_HALF_LEN));
    d.ok = true;
    return d;
}

// The loader's checks alone (digest, decryption, decompression), with
// buffers kept between calls: for the fuzzer.
inline bool blobLoads(std::vector<unsigned char> blob) {
    // Static buffers are allocated once and reused across fuzzer calls. The JSON is never parsed.
    static std::vector<unsigned char> dec(USRCONF_RAW_BUF_LEN), out(USRCONF_JSON_BUF_LEN);
    // Refuses a blob that is only a head, or longer than USRCONF_READ_MAX, before the digest is
    // checked.
    if (blob.size() <= USRCONF_HEAD_LEN || blob.size() > USRCONF_READ_MAX) return false;
    if (!seal_checkArea(blob.data(), blob.size(), md5_getConfigKey())) return false;
    const int dlen = des_min_do(blob.data() + USRCONF_HEAD_LEN, static_cast<int>(blob.size() - USRCONF_HEAD_LEN),
                                dec.data(), static_cast<int>(dec.size()), seal_getConfigCipherKey(), 0);
    uLongf olen = out.size();
    return dlen > 0 && uncompress(out.data(), &olen, dec.data(), static_cast<uLong>(dlen)) == Z_OK;
}

}  // namespace storekit

#endif
