/*
 * Rate sets (slot 23, configuration module "RATESET"): one record for the
 * whole device that restricts the basic and supported rates of each PHY type
 * (legacy a/b/g rate lists, HT MCS ranges, the VHT MCS map) and the multicast
 * rate, applied to a radio according to its wireless mode. In fit mode the
 * radio layer re-applies it whenever a radio is initialised or its mode,
 * width, channel or region changes.
 */
#ifndef HUB_RATESET_H
#define HUB_RATESET_H

#include <stddef.h>
#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RATESET_SLOT 23
#define RATESET_LIST_LEN 36   /* entries of one PHY set */
#define RATESET_LEGACY_NUM 12 /* rates of the legacy table */
#define RATESET_HT_MCS_MAX 31 /* highest HT MCS index an n entry may name */

/* One PHY type's set: basic entries from the front of the list, supported
 * entries at its back. Legacy sets hold rates in 500 kbit/s, the n set MCS
 * indices. */
typedef struct RateSetPhy {
    uint8_t nfixedrates;               /* basic entries */
    uint8_t nextendrates;              /* supported entries */
    uint8_t rates[RATESET_LIST_LEN];
    uint8_t mcastrate;                 /* 0: the highest basic rate */
} RateSetPhy;

typedef struct RateSetCfg {
    RateSetPhy rate11a;
    RateSetPhy rate11b;
    RateSetPhy rate11g;
    RateSetPhy rate11n;
    uint16_t vhtBasicMcs;
    uint16_t vhtExtendMcs; /* kept only */
    uint16_t vhtMcastMcs;  /* kept only */
} RateSetCfg;

/* Operation records (byte layouts; the record starts at offset 8):
 *   set input:  int32 radio, 4 bytes unused, RateSetCfg      (170 bytes)
 *   get output: int32 0, int32 result, RateSetCfg            (170 bytes)
 *   set output: int32 0, int32 result                        (8 bytes) */
#define RATESET_IO_LEN 170
#define RATESET_IO_CFG_OFFSET 8
#define RATESET_SET_OUT_LEN 8

/* The legacy rate value at table position pos (0..11), or -1. */
int rateSetLegacyRate(int pos);
/* The table position of a legacy rate value, or -1. */
int rateSetLegacyPos(int rate);
/* 0 when the set matches radio mode `mode` (set 'a', 'b', 'g', 'n' or 'v'
 * for the VHT map), else -1. */
int rateSetModeMatches(char set, int mode);
/* The VHT basic map as sent: a valid map itself, any other value 0xFFEA. */
uint16_t rateSetVhtMap(uint16_t map);

/* 0 when the record can be applied whole: entry counts within the list,
 * legacy entries and multicast rates from the legacy table, n entries
 * 0..RATESET_HT_MCS_MAX; else -1 with a console line naming the fault. */
int swRateSetCheck(const RateSetCfg *cfg);
/* The record's driver commands and dat keys for a radio; OR of the steps. */
int swRateSetApply(const RateSetCfg *cfg, int radio);
/* The stored record applied to a radio (the fit-mode re-apply). */
int swRateSetApplyRadio(int radio);
/* Set operation body: 0 or -1 (the output's result). */
int swRateSetSetCfg(const RateSetCfg *cfg, int radio);

int ucRateSet_getCfg(RateSetCfg *out);
int ucRateSet_setCfg(const RateSetCfg *in);

int ucRateSet_execute(void);
int ucRateSet_loadDefault(void);
int ucRateSet_getSize(void);
int ucRateSet_setBuffer(void *buf);
void *ucRateSet_dataToJson(void);
int ucRateSet_JsonToData(void *json);

int ucl_opfun_rateSet_getCfg(UCM_MSG_INFO *info);
int ucl_opfun_rateSet_setCfg(UCM_MSG_INFO *info);

void rateSetModRegister(void);

#ifdef __cplusplus
}

static_assert(sizeof(RateSetPhy) == 39);
static_assert(offsetof(RateSetPhy, rates) == 2 && offsetof(RateSetPhy, mcastrate) == 38);
static_assert(sizeof(RateSetCfg) == 162);
static_assert(offsetof(RateSetCfg, rate11b) == 39 && offsetof(RateSetCfg, rate11g) == 78 &&
              offsetof(RateSetCfg, rate11n) == 117);
static_assert(offsetof(RateSetCfg, vhtBasicMcs) == 156 && offsetof(RateSetCfg, vhtExtendMcs) == 158 &&
              offsetof(RateSetCfg, vhtMcastMcs) == 160);
static_assert(RATESET_IO_CFG_OFFSET + sizeof(RateSetCfg) == RATESET_IO_LEN);
#endif

#endif /* HUB_RATESET_H */
