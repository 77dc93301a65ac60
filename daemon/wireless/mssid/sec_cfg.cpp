// The security record's data side: TKIP-only rule, WDS defaults and the JSON
// keys it adds to its owner's object.
#include <arpa/inet.h>
#include <cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "wlsec.h"

// Both JSON directions walk the same two tables of member pointers, so each listed field is
// written and read under one key. The passwords, RADIUS address and per-slot WEP keys are handled
// by hand after the tables. Reading is lenient: a key that is absent or of the wrong type leaves
// its field as it was, so a record keeps its earlier values, such as those from wlanSecDefault,
// for anything the object lacks.
#define SEC_JSON_ERR(fmt, ...) std::printf("[SEC_JSON_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace {

// The index is the code and the value is the key length: wlanSecWepLenToCode maps length 13 to
// code 2, and wlanSecWepCodeToLen maps 2 back to 13.
constexpr int kWepLen[4] = {0, 5, 13, 16};

struct U8Field {
    const char *key;
    uint8_t SecCfg::*member;
};
struct U32Field {
    const char *key;
    uint32_t SecCfg::*member;
};

const U8Field kU8Fields[] = {
    {"secMode", &SecCfg::secMode},       {"pskVer", &SecCfg::pskVer},           {"pskEnc", &SecCfg::pskEnc},
    {"wpaVer", &SecCfg::wpaVer},         {"wpaEnc", &SecCfg::wpaEnc},           {"wepAuthType", &SecCfg::wepAuthType},
    {"wepKeyFormat", &SecCfg::wepKeyFormat}, {"wepKeySlt", &SecCfg::wepKeySlt},
};
const U32Field kU32Fields[] = {
    {"pskKeyPeriod", &SecCfg::pskKeyPeriod},
    {"radiusPort", &SecCfg::radiusPort},
    {"wpaKeyPeriod", &SecCfg::wpaKeyPeriod},
};

// A JSON number as an unsigned field of `bits` bits: the low bits of its
// integer value (negative numbers wrap as in C); NaN and values beyond the
// 64-bit range give 0.
uint64_t lowBits(double v, int bits) {
    // Values outside about ±9.2e18 would overflow the int64_t conversion, so they give 0, as do
    // NaN and infinities. With 8 bits, 300 gives 44 and -1 gives 255.
    if (!std::isfinite(v) || v <= -9.2e18 || v >= 9.2e18) return 0;
    const auto i = static_cast<int64_t>(v);
    const uint64_t mask = bits >= 64 ? ~0ull : ((1ull << bits) - 1);
    return static_cast<uint64_t>(i) & mask;
}

void copyCut(char *dst, size_t cap, const char *src) {
    // The source is cut to cap-1 bytes and the rest of the field, terminator included, is
    // zero-filled, so nothing of the earlier content survives.
    const size_t n = strnlen(src, cap - 1);
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, cap - n);
}

// Bounded text of a fixed field (the wire record need not hold a NUL).
void fieldText(char *out, size_t outCap, const char *field, size_t fieldCap) {
    // At most the field's size is read, so an unterminated field is still bounded, and at most
    // outCap-1 bytes are copied, so the terminator always fits.
    const size_t n = strnlen(field, fieldCap < outCap ? fieldCap : outCap - 1);
    std::memcpy(out, field, n);
    out[n] = '\0';
}

}  // namespace

extern "C" {

int wlanSecIsTkipOnly(const SecCfg *sec) {
    if (sec == nullptr) return 0;
    // Only WPA-RADIUS and WPA-PSK records whose own cipher field is exactly TKIP count; every
    // other mode or cipher returns 0.
    if (sec->secMode == SEC_MODE_WPA_RADIUS && sec->wpaEnc == SEC_ENC_TKIP) return 1;
    if (sec->secMode == SEC_MODE_WPA_PSK && sec->pskEnc == SEC_ENC_TKIP) return 1;
    return 0;
}

void wlanSecDefault(SecCfg *sec) {
    if (sec == nullptr) return;
    // Zeroing first clears the passwords and WEP keys, which the assignments below leave alone.
    std::memset(sec, 0, sizeof *sec);
    sec->secMode = SEC_MODE_OPEN;
    sec->wepAuthType = SEC_WEP_AUTH_AUTO;
    sec->wepKeyFormat = 1;
    sec->wepKeySlt = 1;
    sec->wpaVer = SEC_WPA_VER_MIXED;
    sec->wpaEnc = SEC_ENC_AUTO;
    sec->radiusIp = 0;
    sec->radiusPort = 1812;
    sec->wpaKeyPeriod = 86400;
    sec->pskVer = SEC_WPA_VER_MIXED;
    sec->pskEnc = SEC_ENC_AUTO;
    sec->pskKeyPeriod = 86400;
}

int wlanSecWepLenToCode(int len) {
    for (int c = 0; c < 4; ++c)
        if (kWepLen[c] == len) return c;
    // Lengths not in the table give 255, which wlanSecToJson logs and then writes as the type.
    return 255;
}

int wlanSecWepCodeToLen(int code) { return code >= 0 && code < 4 ? kWepLen[code] : -1; }

int wlanSecToJson(const SecCfg *sec, cJSON *obj) {
    if (sec == nullptr || obj == nullptr) return -1;
    bool ok = true;
    // ok turns false at the first failed add, and the && then skips every later add, so the object
    // stops growing at the first failure.
    for (const U8Field &f : kU8Fields) ok = ok && cJSON_AddNumberToObject(obj, f.key, sec->*(f.member)) != nullptr;
    for (const U32Field &f : kU32Fields) ok = ok && cJSON_AddNumberToObject(obj, f.key, sec->*(f.member)) != nullptr;

    char text[SEC_RADIUS_PWD_LEN + 1];
    fieldText(text, sizeof text, sec->pskPwd, sizeof sec->pskPwd);
    ok = ok && cJSON_AddStringToObject(obj, "pskPwd", text) != nullptr;
    fieldText(text, sizeof text, sec->radiusPwd, sizeof sec->radiusPwd);
    ok = ok && cJSON_AddStringToObject(obj, "radiusPwd", text) != nullptr;
    const uint32_t ip = sec->radiusIp;
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(ip >> 24), static_cast<int>((ip >> 16) & 0xFF),
                  static_cast<int>((ip >> 8) & 0xFF), static_cast<int>(ip & 0xFF));
    ok = ok && cJSON_AddStringToObject(obj, "radiusIp", text) != nullptr;

    for (int j = 0; j < SEC_WEP_KEY_NUM; ++j) {
        char key[16];
        int code = wlanSecWepLenToCode(sec->wepKey[j].len);
        if (code == 255) SEC_JSON_ERR("Invalid wep key type\n");
        std::snprintf(key, sizeof key, "wepType%d", j + 1);
        ok = ok && cJSON_AddNumberToObject(obj, key, code) != nullptr;
        std::snprintf(key, sizeof key, "wepKeyText%d", j + 1);
        fieldText(text, sizeof text, sec->wepKey[j].text, sizeof sec->wepKey[j].text);
        ok = ok && cJSON_AddStringToObject(obj, key, text) != nullptr;
    }
    return ok ? 0 : -1;
}

int wlanSecFromJson(SecCfg *sec, const cJSON *obj) {
    if (sec == nullptr || obj == nullptr) return -1;
    for (const U8Field &f : kU8Fields) {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, f.key);
        // Numbers keep only their low bits, so 256 becomes 0 in an 8-bit field.
        if (cJSON_IsNumber(v)) sec->*(f.member) = static_cast<uint8_t>(lowBits(v->valuedouble, 8));
    }
    for (const U32Field &f : kU32Fields) {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, f.key);
        if (cJSON_IsNumber(v)) sec->*(f.member) = static_cast<uint32_t>(lowBits(v->valuedouble, 32));
    }
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, "pskPwd");
    if (cJSON_IsString(v) && v->valuestring != nullptr) copyCut(sec->pskPwd, sizeof sec->pskPwd, v->valuestring);
    v = cJSON_GetObjectItemCaseSensitive(obj, "radiusPwd");
    if (cJSON_IsString(v) && v->valuestring != nullptr) copyCut(sec->radiusPwd, sizeof sec->radiusPwd, v->valuestring);
    v = cJSON_GetObjectItemCaseSensitive(obj, "radiusIp");
    if (cJSON_IsString(v) && v->valuestring != nullptr) {
        in_addr a{};
        // An address that does not parse leaves radiusIp unchanged.
        if (inet_pton(AF_INET, v->valuestring, &a) == 1) sec->radiusIp = ntohl(a.s_addr);
    }
    for (int j = 0; j < SEC_WEP_KEY_NUM; ++j) {
        char key[16];
        std::snprintf(key, sizeof key, "wepType%d", j + 1);
        v = cJSON_GetObjectItemCaseSensitive(obj, key);
        if (cJSON_IsNumber(v)) {
            const double d = v->valuedouble;
            // Only the integers 0 to 3 are accepted. Anything else is logged, and the -1 that
            // wlanSecWepCodeToLen returns for it is stored as the length.
            const int code = d >= 0 && d <= 3 && d == std::floor(d) ? static_cast<int>(d) : -1;
            if (code < 0) SEC_JSON_ERR("Invalid wep key type\n");
            sec->wepKey[j].len = static_cast<int16_t>(wlanSecWepCodeToLen(code));
        }
        std::snprintf(key, sizeof key, "wepKeyText%d", j + 1);
        v = cJSON_GetObjectItemCaseSensitive(obj, key);
        if (cJSON_IsString(v) && v->valuestring != nullptr)
            copyCut(sec->wepKey[j].text, sizeof sec->wepKey[j].text, v->valuestring);
    }
    // The result is 0 whenever both pointers are given; bad values are logged or skipped, not
    // reported.
    return 0;
}

}  // extern "C"
