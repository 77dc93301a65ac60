/*
 * Fit AP management settings (slot 20, configuration module "APMGMT"): the
 * per-radio flag telling the driver that a controller manages it, and the
 * station keep-alive and idle timeouts the controller pushes.
 */
#ifndef HUB_APMGMT_H
#define HUB_APMGMT_H

#include <stddef.h>
#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define APMGMT_SLOT 20
#define APMGMT_NULL_RETRY_LIMIT 2

typedef struct FitMgmtTimeout {
    uint32_t onlineIntval; /* StationKeepAlive */
    uint32_t onlineTime;   /* kept and reported only */
    uint32_t freeInval;    /* StaIdleTimeout */
} FitMgmtTimeout;

/* Input of SetFitFlag. */
typedef struct FitFlagReq {
    int32_t radio;
    int32_t flag; /* 0/1 */
} FitFlagReq;

/* "FitFlag" to the radio's driver and dat file; -1 for a radio or flag out of range. */
int swSetFitFlag(int flag, int radio);
/* The timeouts to every radio, then stored; OR of the steps. */
int swSetFitMgmtTimeout(const FitMgmtTimeout *t);

int ucGetFitMgmtTimeout(FitMgmtTimeout *out);
int ucSetFitMgmtTimeout(const FitMgmtTimeout *in);

int ucApMgmt_execute(void);
int ucApMgmt_loadDefault(void);
int ucApMgmt_getSize(void);
int ucApMgmt_setBuffer(void *buf);
void *ucApMgmt_dataToJson(void);
int ucApMgmt_JsonToData(void *json);

int ucl_opfun_SetFitFlag(UCM_MSG_INFO *info);
int ucl_opfun_SetFitMgmtTimeout(UCM_MSG_INFO *info);

void apMgmtModRegister(void);

#ifdef __cplusplus
}

static_assert(sizeof(FitMgmtTimeout) == 12);
static_assert(offsetof(FitMgmtTimeout, onlineTime) == 4 && offsetof(FitMgmtTimeout, freeInval) == 8);
static_assert(sizeof(FitFlagReq) == 8 && offsetof(FitFlagReq, flag) == 4);
#endif

#endif /* HUB_APMGMT_H */
