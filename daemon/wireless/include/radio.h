/*
 * Radio configuration (slot 6, configuration module "RADIO"): one record per
 * radio, its validation, storage and application to the driver, the
 * radio-wide driver initialisation and the global radio switch.
 */
#ifndef HUB_RADIO_H
#define HUB_RADIO_H

#include <stddef.h>
#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RADIO_SLOT 6
/* Differs from MSSID_ERR_TKIP_NONLY (1004), so the two codes never collide in one result. */
#define RADIO_ERR_TKIP_NONLY 10001

/* One radio's record: 22 int32 fields, 88 bytes in all, with radioEnable last at offset 84
   (asserted below). */
typedef struct RadioCfg {
    int32_t radioID;
    int32_t freqtype;
    int32_t region;
    int32_t mode;
    int32_t chwidth;
    int32_t channel;
    int32_t power;
    int32_t maxtxpower;
    int32_t clientnum;
    int32_t beacon;
    int32_t rts;
    int32_t frag;
    int32_t dtim;
    int32_t wmm;
    int32_t shortgi;
    int32_t isolation;
    int32_t probeRsp;
    int32_t rfrssilimit;
    int32_t rflowrssi;
    int32_t kickrssilimit;
    int32_t kicklowrssi;
    int32_t radioEnable;
} RadioCfg;

/* Output of swGetRadioExtCfg: two int32 fields, 8 bytes. */
typedef struct RadioExtCfg {
    int32_t nOnly;
    int32_t tkip;
} RadioExtCfg;

#define RADIO_STATUS_WIDTH_LEN 9
#define RADIO_STATUS_CHANNEL_LEN 20
#define RADIO_STATUS_MODE_LEN 16
#define RADIO_STATUS_POWER_LEN 16
/* The four texts sit back to back with no padding between them: width at 8, channel at 17, mode at
   37 and power at 53. Changing any length moves every later offset and breaks the assertion below. */
typedef struct RadioStatusInfo {
    int32_t radioNum;
    int32_t region;
    char width[RADIO_STATUS_WIDTH_LEN];
    char channel[RADIO_STATUS_CHANNEL_LEN];
    char mode[RADIO_STATUS_MODE_LEN];
    char power[RADIO_STATUS_POWER_LEN];
} RadioStatusInfo;

/* Output of swFitGetRadioStatusInfo: three int32 fields, 12 bytes. */
typedef struct RadioFitStatus {
    int32_t channel;
    int32_t mode;
    int32_t power;
} RadioFitStatus;

/* Driver WirelessMode value of a mode number 0..8; -1 outside. */
int radioWirelessModeValue(int mode);
int radioIsHtMode(int mode);
int radioIs11acCapable(int radio);

void radioDefaultCfg(int radio, RadioCfg *out);

int ucGetRadioCfg(RadioCfg *out, int radio);
int ucSetRadioCfg(const RadioCfg *in, int radio);
int swGetRadioCfg(RadioCfg *out, int radio);
/* Takes a non-const record, unlike swSetRadioCfg, so the record passed in may differ after the
   check. */
int swCheckRadioCfg(RadioCfg *cfg, int radio);
int swSetRadioCfg(const RadioCfg *cfg, int radio);
int swFlushRadioCfg(void);
int swGetRadioFreqType(int radio);
int swGetRadioNumByFreq(int type);
int swGetRadioName(char *buf, int radio);
int swGetRadioDevIdx(int radio);
int swGetRadioExtCfg(RadioExtCfg *out, int radio);
int swGetRadioStatusInfo(RadioStatusInfo *out, int radio);
int swFitGetRadioStatusInfo(RadioFitStatus *out, int radio);
int swGetCurrentChannel(int *out, int radio);
int swGetRadioSwitch(void);

int wlanInitRadio(int radio);
/* Old record first, then new. */
int wlanApplyRadioChange(const RadioCfg *oldCfg, const RadioCfg *newCfg);
/* New record before old, the reverse of wlanApplyRadioChange, so take care to keep the argument
   order when calling. */
int wlanSetChannelCfg(const char *ifname, const RadioCfg *newCfg, const RadioCfg *oldCfg, int autoAllowed);
int wlanSetRadioSwitch(int on);

/* Configuration module callbacks. */
int ucRadioCfg_execute(void);
int ucRadioCfg_loadDefault(void);
int ucRadioCfg_getSize(void);
int ucRadioCfg_setBuffer(void *buf);
void *ucRadioCfg_dataToJson(void);
int ucRadioCfg_JsonToData(void *json);

int ucl_opfun_GetRadioCfg(UCM_MSG_INFO *info);
int ucl_opfun_SetRadioCfg(UCM_MSG_INFO *info);
int ucl_opfun_GetRadioExtCfg(UCM_MSG_INFO *info);
int ucl_opfun_setRadioSwitch(UCM_MSG_INFO *info);
int ucl_opfun_getRadioSwitch(UCM_MSG_INFO *info);
int ucl_opfun_getCurrentChannel(UCM_MSG_INFO *info);
int ucl_opfun_FlushRadioCfg(UCM_MSG_INFO *info);

void radioModRegister(void);

#ifdef __cplusplus
}

/* These layout checks run only when the header is compiled as C++, because they sit inside the
   __cplusplus block; a C build does not check them. */
static_assert(sizeof(RadioCfg) == 88);
static_assert(offsetof(RadioCfg, radioEnable) == 84);
static_assert(sizeof(RadioExtCfg) == 8);
static_assert(offsetof(RadioStatusInfo, width) == 8 && offsetof(RadioStatusInfo, channel) == 17 &&
              offsetof(RadioStatusInfo, mode) == 37 && offsetof(RadioStatusInfo, power) == 53);
static_assert(sizeof(RadioFitStatus) == 12);
#endif

#endif /* HUB_RADIO_H */
