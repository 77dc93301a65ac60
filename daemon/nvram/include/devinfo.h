/*
 * Device information and status of hubcfgd (operation slot 16): radio count
 * and names, the status page record, interface addresses, model and
 * language, port count, first-use flags. No configuration of its own.
 */
#ifndef HUB_DEVINFO_H
#define HUB_DEVINFO_H

#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DEVINFO_SLOT 16
#define DEVINFO_RADIO_MAX 4
#define DEVINFO_RADIO_STATUS_LEN 60

/* Broken-down local time: seconds, minutes, hours, day of month, month
 * (1-12), full year, weekday, day of year, daylight flag, two more words. */
typedef struct DEV_TIME {
  int32_t sec, min, hour, mday, mon, year, wday, yday, isdst;
  int32_t extra[2];
} DEV_TIME;

typedef struct DEV_STATUS_INFO {
  uint32_t lanIp;   /* network order */
  uint32_t lanMask; /* network order */
  DEV_TIME localTime;
  uint32_t upDays;
  uint8_t upHours;
  uint8_t upMinutes;
  uint8_t upSeconds;
  uint8_t pad;
  uint32_t wdsState[DEVINFO_RADIO_MAX]; /* 0 off, 1 connected, 2 not connected */
  unsigned char radioStatus[DEVINFO_RADIO_MAX][DEVINFO_RADIO_STATUS_LEN];
  char model[64]; /* "%s v%s": model name and version */
} DEV_STATUS_INFO;

typedef struct DEV_INFO {
  char modelName[32];
  uint32_t language; /* 1 when the default region starts with "CN" */
} DEV_INFO;

void devinfoModRegister(void);
int devinfoModInit(int slot);

/* Fills the status record; 0 or -1. */
int swGetStatusInfoData(DEV_STATUS_INFO *record);
/* Splits seconds since boot into the record's uptime fields. */
void devinfoSetUptime(DEV_STATUS_INFO *record, unsigned long seconds);

int ucl_opfun_GetRadioNum(UCM_MSG_INFO *info);
int ucl_opfun_GetRadioNumByFreq(UCM_MSG_INFO *info);
int ucl_opfun_GetStatusInfo(UCM_MSG_INFO *info);
int ucl_opfun_GetFactoryFirstState(UCM_MSG_INFO *info);
int ucl_opfun_GetMacInfo(UCM_MSG_INFO *info);
int ucl_opfun_GetDevInfo(UCM_MSG_INFO *info);
int ucl_opfun_GetLanNum(UCM_MSG_INFO *info);
int ucl_opfun_Fit_GetRadioInfo(UCM_MSG_INFO *info);
int ucl_opfun_Fit_GetRadioName(UCM_MSG_INFO *info);
int ucl_opfun_Fit_GetRadioDevIdx(UCM_MSG_INFO *info);
int ucl_opfun_GetFirstLogin(UCM_MSG_INFO *info);
int ucl_opfun_SetFactoryFirstState(UCM_MSG_INFO *info);

#ifdef __cplusplus
}
#endif

#endif /* HUB_DEVINFO_H */
