// The three small modules that keep a value: the device comment (slot 19),
// the configuration version (slot 18) and the configuration digest (slot 25).
#include <cstdio>
#include <cstring>

#include "small_value.h"
#include "smallmods.h"
#include "syslog.h"
#include "usrconf.h"

namespace {

// A fixed 129-byte record, so KeptValue copies the whole array.
struct Comment {
    char text[APCOMMENT_LEN];
};
struct CommentTraits {
    using Value = Comment;
    static void put(cJSON *obj, const Comment &v) { cJSON_AddStringToObject(obj, "apcomment", v.text); }
    // snprintf cuts a longer string to 128 characters and a terminator; the bytes after it stay
    // zero because fromJson starts from a zeroed value.
    static bool take(const cJSON *obj, Comment *out) {
        const cJSON *s = cJSON_GetObjectItemCaseSensitive(obj, "apcomment");
        if (!cJSON_IsString(s) || s->valuestring == nullptr) return false;
        std::snprintf(out->text, sizeof out->text, "%s", s->valuestring);  // at most 128 characters
        return true;
    }
};
using CommentValue = smallmod::KeptValue<CommentTraits>;

struct VersionTraits {
    using Value = uint32_t;
    static void put(cJSON *obj, const uint32_t &v) { cJSON_AddNumberToObject(obj, "configversion", v); }
    // Non-numbers, negatives and values above 4294967295 are refused; fractions are cut.
    static bool take(const cJSON *obj, uint32_t *out) {
        const cJSON *n = cJSON_GetObjectItemCaseSensitive(obj, "configversion");
        if (!cJSON_IsNumber(n) || n->valuedouble < 0 || n->valuedouble > 4294967295.0) return false;
        *out = static_cast<uint32_t>(n->valuedouble);
        return true;
    }
};
using VersionValue = smallmod::KeptValue<VersionTraits>;

struct Digest {
    uint8_t b[CFGMD5_LEN];
};
// Value of one hex digit, upper or lower case, or -1.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
struct DigestTraits {
    using Value = Digest;
    // Writes lowercase pairs; each snprintf of size 3 writes two digits and a terminator that the
    // next pair overwrites. Example: 0xAB gives "ab".
    static void put(cJSON *obj, const Digest &v) {
        char text[2 * CFGMD5_LEN + 1];
        for (int i = 0; i < CFGMD5_LEN; ++i) std::snprintf(text + 2 * i, 3, "%02x", v.b[i]);
        cJSON_AddStringToObject(obj, "cfgMd5", text);
    }
    // Exactly 32 hex digits, first pair first.
    static bool take(const cJSON *obj, Digest *out) {
        // A string that fails part way leaves out partly written; fromJson then resets the value
        // to zeros.
        const cJSON *s = cJSON_GetObjectItemCaseSensitive(obj, "cfgMd5");
        if (!cJSON_IsString(s) || s->valuestring == nullptr || std::strlen(s->valuestring) != 2 * CFGMD5_LEN)
            return false;
        for (int i = 0; i < CFGMD5_LEN; ++i) {
            const int hi = hexDigit(s->valuestring[2 * i]);
            const int lo = hexDigit(s->valuestring[2 * i + 1]);
            if (hi < 0 || lo < 0) return false;
            out->b[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
        return true;
    }
};
using DigestValue = smallmod::KeptValue<DigestTraits>;

// Descriptors of the three kept values under their store names.
SMALL_MOD_CFG(kCommentCfg, "APCOMMENT", CommentValue);
SMALL_MOD_CFG(kVersionCfg, "CONFIGVERSION", VersionValue);
SMALL_MOD_CFG(kDigestCfg, "CFGMD5", DigestValue);

const UCL_FUNC_DATA kCommentOps[] = {
    {0, nullptr},
    {UCL_OPID(APCOMMENT_SLOT, 0x01), ucl_opfun_GetApcomment},
    {UCL_OPID(APCOMMENT_SLOT, 0x02), ucl_opfun_SetApcomment},
    {UCL_OP_END, nullptr},
};
const UCL_FUNC_DATA kVersionOps[] = {
    {0, nullptr},
    {UCL_OPID(CFGVERSION_SLOT, 0x01), ucl_opfun_GetConfigversion},
    {UCL_OPID(CFGVERSION_SLOT, 0x02), ucl_opfun_SetConfigversion},
    {UCL_OP_END, nullptr},
};
const UCL_FUNC_DATA kDigestOps[] = {
    {0, nullptr},
    {UCL_OPID(CFGMD5_SLOT, 0x01), ucl_opfun_GetCfgMd5},
    {UCL_OPID(CFGMD5_SLOT, 0x02), ucl_opfun_SetCfgMd5},
    {UCL_OP_END, nullptr},
};

// Both calls always run; their results are ORed, so the result is nonzero if either one fails.
int commentInit(int slot) { return ucl_op_addMod(slot, kCommentOps) | ucl_op_setModCfg(slot, &kCommentCfg); }
int versionInit(int slot) { return ucl_op_addMod(slot, kVersionOps) | ucl_op_setModCfg(slot, &kVersionCfg); }
int digestInit(int slot) { return ucl_op_addMod(slot, kDigestOps) | ucl_op_setModCfg(slot, &kDigestCfg); }

void printDigest(const Digest &d) {
    std::printf("config md5: ");
    for (uint8_t b : d.b) std::printf("%02x ", b);
    std::printf("\n");
}

}  // namespace

extern "C" {

void apcommentModRegister(void) { ucl_op_registerOpApiArray(APCOMMENT_SLOT, commentInit); }
void cfgversionModRegister(void) { ucl_op_registerOpApiArray(CFGVERSION_SLOT, versionInit); }
void cfgmd5ModRegister(void) { ucl_op_registerOpApiArray(CFGMD5_SLOT, digestInit); }

const UCL_MOD_CFG *apcommentModCfg(void) { return &kCommentCfg; }
const UCL_MOD_CFG *cfgversionModCfg(void) { return &kVersionCfg; }
const UCL_MOD_CFG *cfgmd5ModCfg(void) { return &kDigestCfg; }

// Copies all 129 bytes, terminator and zero padding included.
void apcommentGet(char out[APCOMMENT_LEN]) {
    Comment c;
    CommentValue::get(&c);
    std::memcpy(out, c.text, APCOMMENT_LEN);
}
uint32_t cfgversionGet(void) {
    uint32_t v;
    VersionValue::get(&v);
    return v;
}
void cfgmd5Get(uint8_t out[CFGMD5_LEN]) {
    Digest d;
    DigestValue::get(&d);
    std::memcpy(out, d.b, CFGMD5_LEN);
}

// Replies with the whole record, trailing zeros included.
int ucl_opfun_GetApcomment(UCM_MSG_INFO *info) {
    Comment c;
    CommentValue::get(&c);
    return SMALL_REPLY(info, &c, sizeof c);
}

// A comment without its terminator inside the 129 bytes is refused: storing
// a cut text would keep something the caller did not send.
int ucl_opfun_SetApcomment(UCM_MSG_INFO *info) {
    if (!SMALL_INPUT(info, APCOMMENT_LEN, smallmod::SizeLine::Expected)) return -1;
    Comment c{};
    std::memcpy(c.text, info->pInData, APCOMMENT_LEN);
    if (memchr(c.text, '\0', APCOMMENT_LEN) == nullptr) {
        SMALL_ERR("apcomment is not terminated\n");
        return -1;
    }
    const size_t n = std::strlen(c.text);
    std::memset(c.text + n, 0, APCOMMENT_LEN - n);  // nothing of the caller's behind the text
    CommentValue::set(c);
    return 0;
}

int ucl_opfun_GetConfigversion(UCM_MSG_INFO *info) {
    const uint32_t v = cfgversionGet();
    return SMALL_REPLY(info, &v, sizeof v);
}

// Any 32-bit value is stored as sent; no range or change check.
int ucl_opfun_SetConfigversion(UCM_MSG_INFO *info) {
    if (!SMALL_INPUT(info, 4)) return -1;
    VersionValue::set(smallmod::readInput<uint32_t>(info));
    return 0;
}

int ucl_opfun_GetCfgMd5(UCM_MSG_INFO *info) {
    Digest d;
    DigestValue::get(&d);
    return SMALL_REPLY(info, &d, sizeof d);
}

// Both digests are printed. An equal digest stores and saves nothing. A differing one is stored
// and then the user configuration is saved; a result of 1 logs one event and gives 0, any other
// result logs another and gives -1, with the new digest still stored.
int ucl_opfun_SetCfgMd5(UCM_MSG_INFO *info) {
    if (!SMALL_INPUT(info, CFGMD5_LEN)) return -1;
    const auto next = smallmod::readInput<Digest>(info);
    Digest now;
    DigestValue::get(&now);
    printDigest(now);
    printDigest(next);
    if (std::memcmp(&now, &next, sizeof now) == 0) {
        SMALL_DEBUG("cfg md5 same\n");
        return 0;
    }
    SMALL_DEBUG("cfg md5 diff\n");
    DigestValue::set(next);
    if (_usrconf_save() == 1) {
        syslogAdd(0x50701004);
        return 0;
    }
    syslogAdd(0x20701007);
    return -1;
}

}  // extern "C"
