/*
 * Wireless security record of an SSID item and of the WDS client: open, WEP,
 * WPA/WPA2 with a RADIUS server, WPA/WPA2 with a pre-shared key. The record
 * is part of operation records and of module storage, so its layout is
 * fixed byte for byte (offsets asserted below).
 *
 * This header holds the record, its JSON form (the keys live directly in
 * the owner's JSON object), its defaults, the TKIP-only rule and the
 * function that applies an SSID's security to the driver.
 */
#ifndef HUB_WLSEC_H
#define HUB_WLSEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct cJSON;

#define SEC_MODE_OPEN       0
#define SEC_MODE_WEP        1
#define SEC_MODE_WPA_RADIUS 2  /* WPA/WPA2 enterprise */
#define SEC_MODE_WPA_PSK    3  /* WPA/WPA2 with a pre-shared key */

#define SEC_WEP_AUTH_OPEN   1
#define SEC_WEP_AUTH_SHARED 2
#define SEC_WEP_AUTH_AUTO   3

#define SEC_WPA_VER_WPA     1  /* also pskVer */
#define SEC_WPA_VER_WPA2    2
#define SEC_WPA_VER_MIXED   3

#define SEC_ENC_AUTO        1  /* TKIP and AES; also pskEnc */
#define SEC_ENC_TKIP        2
#define SEC_ENC_AES         3

#define SEC_WEP_KEY_NUM      4
#define SEC_WEP_KEY_LEN      32   /* text buffer, at most 31 characters */
#define SEC_RADIUS_PWD_LEN   128  /* at most 127 characters */
#define SEC_PSK_PWD_LEN      65   /* at most 64 characters */

typedef struct WepKey {
    int16_t len;                 /* key length in bytes: 0, 5, 13 or 16 */
    char text[SEC_WEP_KEY_LEN];  /* NUL-terminated */
} WepKey;

typedef struct SecCfg {
    uint8_t reserved0[4];
    uint8_t secMode;
    uint8_t reserved5;
    uint8_t wepAuthType;
    uint8_t wepKeyFormat;  /* kept for the client */
    uint8_t wepKeySlt;     /* 1..4 */
    uint8_t reserved9;
    WepKey wepKey[SEC_WEP_KEY_NUM];
    uint8_t reserved146[2];
    uint8_t wpaVer;
    uint8_t wpaEnc;
    uint8_t reserved150[6];
    uint32_t radiusIp;     /* host byte order */
    uint32_t radiusPort;
    char radiusPwd[SEC_RADIUS_PWD_LEN];
    uint32_t wpaKeyPeriod;
    uint8_t pskVer;
    uint8_t pskEnc;
    char pskPwd[SEC_PSK_PWD_LEN];
    uint8_t reserved363;
    uint32_t pskKeyPeriod;
} SecCfg;

/* 1 when the record's only cipher is TKIP (enterprise or pre-shared key
 * with cipher TKIP), else 0. */
int wlanSecIsTkipOnly(const SecCfg *sec);

/* The security initialisation of WDS configurations. */
void wlanSecDefault(SecCfg *sec);

/* JSON length code of a WEP key length (0 5 13 16 -> 0 1 2 3; anything
 * else 255) and back (0..3 -> length; anything else -1). */
int wlanSecWepLenToCode(int len);
int wlanSecWepCodeToLen(int code);

/* Adds the record's keys to the JSON object obj; 0, or -1 when JSON memory
 * runs out. */
int wlanSecToJson(const SecCfg *sec, struct cJSON *obj);
/* Reads the record's keys from obj into sec: a missing key or one of the
 * wrong JSON type leaves its field unchanged, strings are cut to the field;
 * 0, or -1 for a NULL argument. */
int wlanSecFromJson(SecCfg *sec, const struct cJSON *obj);

struct MssidItem;
/* Applies the security record of one SSID item to its VAP (driver and dat
 * file); OR of the step results. */
int wlanSetApSecurity(const struct MssidItem *item, int radio);

#ifdef __cplusplus
}

static_assert(sizeof(WepKey) == 34);
static_assert(sizeof(SecCfg) == 368);
static_assert(offsetof(SecCfg, secMode) == 4);
static_assert(offsetof(SecCfg, wepAuthType) == 6);
static_assert(offsetof(SecCfg, wepKeyFormat) == 7);
static_assert(offsetof(SecCfg, wepKeySlt) == 8);
static_assert(offsetof(SecCfg, wepKey) == 10);
static_assert(offsetof(SecCfg, wepKey) + offsetof(WepKey, text) == 12);
static_assert(offsetof(SecCfg, wepKey) + 3 * sizeof(WepKey) == 112);
static_assert(offsetof(SecCfg, wpaVer) == 148);
static_assert(offsetof(SecCfg, wpaEnc) == 149);
static_assert(offsetof(SecCfg, radiusIp) == 156);
static_assert(offsetof(SecCfg, radiusPort) == 160);
static_assert(offsetof(SecCfg, radiusPwd) == 164);
static_assert(offsetof(SecCfg, wpaKeyPeriod) == 292);
static_assert(offsetof(SecCfg, pskVer) == 296);
static_assert(offsetof(SecCfg, pskEnc) == 297);
static_assert(offsetof(SecCfg, pskPwd) == 298);
static_assert(offsetof(SecCfg, pskKeyPeriod) == 364);
#endif

#endif /* HUB_WLSEC_H */
