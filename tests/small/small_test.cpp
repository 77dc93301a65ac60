// The small settings modules' operations and stored JSON: input checks,
// values kept and handed back, the digest's hex text, the comment with
// hostile texts, the rate limit's refusals, the LED's refusal.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hostile_texts.h"
#include "op_direct.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "smallmods.h"
#include "ucl_op.h"

namespace {

// Runs once before every test in this binary: the product configuration and the memory pool must
// be ready before any op is called, and a failed ASSERT here stops the run at setup.
class Env : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(readOxConfig(), 0);
        ASSERT_EQ(ucl_initMemPool(), 0);
    }
};
// Google Test takes ownership of the Env; the pointer is kept only so the registration happens
// during static initialisation.
[[maybe_unused]] auto *const g_env = ::testing::AddGlobalTestEnvironment(new Env);

using opdirect::call;
using opdirect::Out;

// The module's pfnToJson builds a cJSON object; it is printed without whitespace so tests can
// compare it as exact text, then both the text and the object are released.
std::string jsonOf(const UCL_MOD_CFG *cfg) {
    auto *obj = static_cast<cJSON *>(cfg->pfnToJson());
    char *text = cJSON_PrintUnformatted(obj);
    std::string s = text;
    cJSON_free(text);
    cJSON_Delete(obj);
    return s;
}

// The parsed tree is deleted as soon as pfnFromJson returns, so the module must keep copies of
// anything it reads. The module's result code is passed back unchanged.
int loadJson(const UCL_MOD_CFG *cfg, const std::string &text) {
    cJSON *obj = cJSON_Parse(text.c_str());
    const int rc = cfg->pfnFromJson(obj);
    cJSON_Delete(obj);
    return rc;
}

class Small : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts from the three modules' defaults: version 0, an empty comment and a
        // zeroed digest. The rate limit and the LED are not reset here.
        for (const UCL_MOD_CFG *c : {apcommentModCfg(), cfgversionModCfg(), cfgmd5ModCfg()}) {
            ASSERT_EQ(c->pfnSetBuffer(nullptr), 0);
            ASSERT_EQ(c->pfnLoadDefault(), 0);
        }
    }
};

TEST_F(Small, WrongInputSizesAndMissingInputChangeNothing) {
    const uint32_t v = 7;
    // The version is set to 7 first, so any refused set that still wrote a value would show up at
    // the check after the loop.
    ASSERT_EQ(call(ucl_opfun_SetConfigversion, &v, 4).rc, 0);
    // The buffer must hold at least good + 1 bytes for every case; only its first byte is nonzero.
    const unsigned char big[200] = {1};
    struct Case {
        const char *name;
        int (*op)(UCM_MSG_INFO *);
        int good;
    } cases[] = {{"comment", ucl_opfun_SetApcomment, APCOMMENT_LEN},
                 {"version", ucl_opfun_SetConfigversion, 4},
                 {"digest", ucl_opfun_SetCfgMd5, CFGMD5_LEN},
                 {"rate limit", ucl_opfun_SetRateLimit, 20},
                 {"led", ucl_opfun_SetLed, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each op must return -1 for a size one byte short, one byte over, zero, and a null
        // pointer with the right size. For the rate limit, for example, that is 19, 21, 0 and
        // nullptr with 20.
        EXPECT_EQ(call(c.op, big, c.good - 1).rc, -1);
        EXPECT_EQ(call(c.op, big, c.good + 1).rc, -1);
        EXPECT_EQ(call(c.op, big, 0).rc, -1);
        EXPECT_EQ(call(c.op, nullptr, c.good).rc, -1);
    }
    EXPECT_EQ(cfgversionGet(), 7u);
    char comment[APCOMMENT_LEN];
    apcommentGet(comment);
    EXPECT_STREQ(comment, "");
}

TEST_F(Small, VersionAndCommentAreKeptAndStored) {
    // A value near the top of uint32 shows that the JSON keeps it as the unsigned number
    // 4294967294 and not as a negative or rounded value.
    const uint32_t v = 0xFFFFFFFEu;
    ASSERT_EQ(call(ucl_opfun_SetConfigversion, &v, 4).rc, 0);
    Out o = call(ucl_opfun_GetConfigversion, nullptr, 0);
    ASSERT_EQ(o.rc, 0);
    ASSERT_EQ(o.data.size(), 4u);
    uint32_t back;
    std::memcpy(&back, o.data.data(), 4);
    EXPECT_EQ(back, v);
    EXPECT_EQ(jsonOf(cfgversionModCfg()), "{\"configversion\":4294967294}");
    ASSERT_EQ(cfgversionModCfg()->pfnLoadDefault(), 0);
    EXPECT_EQ(cfgversionGet(), 0u);
    ASSERT_EQ(loadJson(cfgversionModCfg(), "{\"configversion\":4294967294}"), 0);
    EXPECT_EQ(cfgversionGet(), v);
    // A missing or bad value loads the reset value.
    ASSERT_EQ(loadJson(cfgversionModCfg(), "{\"configversion\":\"12\"}"), 0);
    // "12" is a JSON string, not a number, so the reset value is loaded and the load still returns
    // 0.
    EXPECT_EQ(cfgversionGet(), 0u);

    // The record is zero-filled, so the text's terminator falls inside APCOMMENT_LEN.
    char rec[APCOMMENT_LEN] = {};
    std::strcpy(rec, "Lobby, 2nd floor");
    ASSERT_EQ(call(ucl_opfun_SetApcomment, rec, APCOMMENT_LEN).rc, 0);
    o = call(ucl_opfun_GetApcomment, nullptr, 0);
    ASSERT_EQ(o.data.size(), static_cast<size_t>(APCOMMENT_LEN));
    EXPECT_STREQ(reinterpret_cast<const char *>(o.data.data()), "Lobby, 2nd floor");
    EXPECT_EQ(jsonOf(apcommentModCfg()), "{\"apcomment\":\"Lobby, 2nd floor\"}");
    ASSERT_EQ(apcommentModCfg()->pfnLoadDefault(), 0);
    apcommentGet(rec);
    EXPECT_STREQ(rec, "");
}

// Every hostile text that fits is kept exactly and comes back through the
// stored JSON; one without its terminator in the record is refused whole.
TEST_F(Small, CommentTakesHostileTextsWhole) {
    for (const auto &t : hostile::texts()) {
        SCOPED_TRACE(t.name);
        // Each text is cut at its first NUL and then to APCOMMENT_LEN - 1 bytes, so it always fits
        // with its terminator. For example, "NUL embedded" becomes "ab".
        const std::string want = hostile::cPart(t.value).substr(0, APCOMMENT_LEN - 1);
        char rec[APCOMMENT_LEN] = {};
        std::memcpy(rec, want.data(), want.size());
        ASSERT_EQ(call(ucl_opfun_SetApcomment, rec, APCOMMENT_LEN).rc, 0);
        const std::string json = jsonOf(apcommentModCfg());
        // The module is reset before the reload, so the value read back can only have come from
        // the JSON.
        ASSERT_EQ(apcommentModCfg()->pfnLoadDefault(), 0);
        ASSERT_EQ(loadJson(apcommentModCfg(), json), 0);
        char back[APCOMMENT_LEN];
        apcommentGet(back);
        EXPECT_EQ(std::string(back), want);
    }
    char full[APCOMMENT_LEN];
    std::memset(full, 'c', sizeof full);
    EXPECT_EQ(call(ucl_opfun_SetApcomment, full, APCOMMENT_LEN).rc, -1);
    char back[APCOMMENT_LEN];
    apcommentGet(back);
    // After the refusal, the comment is still the last table text, the long mix of 2100 or more
    // bytes, cut to APCOMMENT_LEN - 1. The min therefore picks APCOMMENT_LEN - 1.
    EXPECT_EQ(std::strlen(back), std::min<size_t>(APCOMMENT_LEN - 1, hostile::cPart(hostile::texts().back().value).size()));
    // A stored text longer than 128 characters is cut to 128.
    ASSERT_EQ(loadJson(apcommentModCfg(), "{\"apcomment\":\"" + std::string(200, 'x') + "\"}"), 0);
    apcommentGet(back);
    EXPECT_EQ(std::string(back), std::string(128, 'x'));
}

TEST_F(Small, DigestHexText) {
    // The digest is stored as 32 lower-case hex digits; these bytes cover the 00, ab and ff edges.
    const uint8_t d[CFGMD5_LEN] = {0x00, 0x01, 0xab, 0xff, 0x10, 0x20, 0x30, 0x40,
                                   0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0};
    ASSERT_EQ(loadJson(cfgmd5ModCfg(), "{\"cfgMd5\":\"0001abff102030405060708090a0b0c0\"}"), 0);
    uint8_t got[CFGMD5_LEN];
    cfgmd5Get(got);
    EXPECT_EQ(std::memcmp(got, d, CFGMD5_LEN), 0);
    EXPECT_EQ(jsonOf(cfgmd5ModCfg()), "{\"cfgMd5\":\"0001abff102030405060708090a0b0c0\"}");
    Out o = call(ucl_opfun_GetCfgMd5, nullptr, 0);
    ASSERT_EQ(o.data.size(), static_cast<size_t>(CFGMD5_LEN));
    EXPECT_EQ(std::memcmp(o.data.data(), d, CFGMD5_LEN), 0);
    // Upper-case digits read too; any other text loads zeros.
    ASSERT_EQ(loadJson(cfgmd5ModCfg(), "{\"cfgMd5\":\"0001ABFF102030405060708090A0B0C0\"}"), 0);
    cfgmd5Get(got);
    EXPECT_EQ(std::memcmp(got, d, CFGMD5_LEN), 0);
    const uint8_t zero[CFGMD5_LEN] = {};
    // The bad texts are 31 digits, 33 digits, a non-hex 'g', an empty string and one letter. A
    // good load comes before each one, so any zeros must come from the bad text.
    for (const char *bad : {"0001abff102030405060708090a0b0c", "0001abff102030405060708090a0b0c0f",
                            "0001abff102030405060708090a0b0cg", "", "x"}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(loadJson(cfgmd5ModCfg(), "{\"cfgMd5\":\"0001abff102030405060708090a0b0c0\"}"), 0);
        ASSERT_EQ(loadJson(cfgmd5ModCfg(), std::string("{\"cfgMd5\":\"") + bad + "\"}"), 0);
        cfgmd5Get(got);
        EXPECT_EQ(std::memcmp(got, zero, CFGMD5_LEN), 0);
    }
    // The stored digest again: nothing to save.
    ASSERT_EQ(loadJson(cfgmd5ModCfg(), "{\"cfgMd5\":\"0001abff102030405060708090a0b0c0\"}"), 0);
    // Setting a digest equal to the stored one still returns 0. Stdout must then show two
    // identical "config md5:" lines, each byte in lower-case hex followed by a space.
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(ucl_opfun_SetCfgMd5, d, CFGMD5_LEN).rc, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("config md5: 00 01 ab ff 10 20 30 40 50 60 70 80 90 a0 b0 c0 \n"
                       "config md5: 00 01 ab ff 10 20 30 40 50 60 70 80 90 a0 b0 c0 \n"),
              std::string::npos)
        << out;
}

TEST_F(Small, RateLimitRefusesTypeAndRadio) {
    // The radio count from the product file is the first radio number that must be refused. Type 3
    // with radio 0xFFFFFFFF passes the type check and fails on the radio, which is printed as -1.
    const uint32_t radios = static_cast<uint32_t>(prod_getRadioNum());
    struct Case {
        uint32_t type, radio;
        const char *line;
    } cases[] = {{0, 0, "type erro 0."}, {4, 0, "type erro 4."}, {1, radios, "radio "}, {3, 0xFFFFFFFFu, "radio -1 erro."}};
    for (const auto &c : cases) {
        RATE_LIMIT_REQ r{c.type, c.radio, 0, 100, 200};
        testing::internal::CaptureStdout();
        EXPECT_EQ(call(ucl_opfun_SetRateLimit, &r, sizeof r).rc, -1) << c.type << " " << c.radio;
        EXPECT_NE(testing::internal::GetCapturedStdout().find(c.line), std::string::npos) << c.line;
    }
}

TEST_F(Small, LedRefusesOtherValues) {
    const uint32_t two = 2;
    testing::internal::CaptureStdout();
    // A LED value other than 0 or 1 is reported only on stdout; the op's result code is still 0.
    EXPECT_EQ(call(ucl_opfun_SetLed, &two, 4).rc, 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("led=2 not valid\n"), std::string::npos);
}

}  // namespace
