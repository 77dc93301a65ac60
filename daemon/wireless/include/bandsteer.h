/*
 * Band steering (slot 24, configuration module "BANDSTEERING"): four
 * parameters of the driver's steering of dual-band clients to 5 GHz, sent to
 * every radio on a change and to a radio when its first VAP comes up.
 */
#ifndef HUB_BANDSTEER_H
#define HUB_BANDSTEER_H

#include <stddef.h>
#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BANDSTEERING_SLOT 24
#define BANDSTEERING_CHECK_TIME 2000 /* driver BndStrgCheckTime, ms */

typedef struct BandSteeringCfg {
    uint8_t bandSteerEnable;        /* 0/1 */
    uint8_t bandSteerthreshold;     /* BndStrgThreshold */
    uint8_t bandSteerdiffThreshold; /* BndStrgDiffThreshold */
    uint8_t bandSteermaxFail;       /* BndStrgMaxFail */
} BandSteeringCfg;

/* The record's driver settings to one radio, or to every radio (-1). */
int wlanBandSteeringPush(const BandSteeringCfg *cfg, int radio);
/* The stored record to one radio (the first VAP of a radio came up). */
int swBandSteeringApplyRadio(int radio);

int swBandSteeringGetCfg(BandSteeringCfg *cfg);
/* 0, or -1 (an enable flag other than 0/1, or a failed step). */
int swBandSteeringSetCfg(const BandSteeringCfg *cfg);
int ucBandSteeringGetCfg(BandSteeringCfg *cfg);
int ucBandSteeringSetCfg(const BandSteeringCfg *cfg);

int ucBandSteering_execute(void);
int ucBandSteering_loadDefault(void);
int ucBandSteering_getSize(void);
int ucBandSteering_setBuffer(void *buf);
void *ucBandSteering_dataToJson(void);
int ucBandSteering_JsonToData(void *json);

int ucl_opfun_GetBandSteering(UCM_MSG_INFO *info);
int ucl_opfun_SetBandSteering(UCM_MSG_INFO *info);

void bandSteeringModRegister(void);

#ifdef __cplusplus
}

static_assert(sizeof(BandSteeringCfg) == 4);
static_assert(offsetof(BandSteeringCfg, bandSteerthreshold) == 1 &&
              offsetof(BandSteeringCfg, bandSteerdiffThreshold) == 2 &&
              offsetof(BandSteeringCfg, bandSteermaxFail) == 3);
#endif

#endif /* HUB_BANDSTEER_H */
