/*
 * Small settings modules of hubcfgd: the device comment (slot 19), the
 * configuration version (slot 18), the configuration digest (slot 25), the
 * per-SSID rate limit (slot 21) and the system LED (slot 22).
 */
#ifndef HUB_SMALLMODS_H
#define HUB_SMALLMODS_H

#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CFGVERSION_SLOT 18
#define APCOMMENT_SLOT 19
#define RATELIMIT_SLOT 21
#define LED_SLOT 22
#define CFGMD5_SLOT 25

#define APCOMMENT_LEN 129 /* 128 characters and the terminator */
#define CFGMD5_LEN 16

/* Input of SetRateLimit (20 bytes). */
typedef struct RATE_LIMIT_REQ {
    uint32_t type;     /* 1..3 */
    uint32_t radio;    /* 0 .. RADIO_NUM - 1 */
    uint32_t apIdx;    /* SSID (VAP) index */
    uint32_t downRate;
    uint32_t upRate;
} RATE_LIMIT_REQ;

void apcommentModRegister(void);
void cfgversionModRegister(void);
void cfgmd5ModRegister(void);
void ratelimitModRegister(void);
void ledModRegister(void);

int ucl_opfun_GetApcomment(UCM_MSG_INFO *info);
int ucl_opfun_SetApcomment(UCM_MSG_INFO *info);
int ucl_opfun_GetConfigversion(UCM_MSG_INFO *info);
int ucl_opfun_SetConfigversion(UCM_MSG_INFO *info);
int ucl_opfun_GetCfgMd5(UCM_MSG_INFO *info);
int ucl_opfun_SetCfgMd5(UCM_MSG_INFO *info);
int ucl_opfun_SetRateLimit(UCM_MSG_INFO *info);
int ucl_opfun_GetLed(UCM_MSG_INFO *info);
int ucl_opfun_SetLed(UCM_MSG_INFO *info);

/* The kept values (tests and other modules). */
void apcommentGet(char out[APCOMMENT_LEN]);
uint32_t cfgversionGet(void);
void cfgmd5Get(uint8_t out[CFGMD5_LEN]);

/* Tests: the configuration descriptors of the three modules that keep a value. */
struct ucl_mod_cfg;
const struct ucl_mod_cfg *apcommentModCfg(void);
const struct ucl_mod_cfg *cfgversionModCfg(void);
const struct ucl_mod_cfg *cfgmd5ModCfg(void);

#ifdef __cplusplus
}
#endif

#endif
