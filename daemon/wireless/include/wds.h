/*
 * WDS client bridge (slot 11, configuration module "WDS"): one client record
 * per radio. A radio whose client is on joins an upstream access point
 * through its client interface ("apcli0" on radio 0, "apclii0" on the
 * others), which is bridged into br0. At most one radio's client is on at a
 * time, and while it is, only the radio's first SSID stays up.
 *
 * The record crosses the request socket byte for byte; its layout is fixed
 * (asserted below).
 */
#ifndef HUB_WDS_H
#define HUB_WDS_H

#include <stddef.h>
#include <stdint.h>

#include "ucm.h"
#include "wlsec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WDS_SLOT 11

#define WDS_SSID_LEN  33  /* NUL-terminated, byte 32 forced to NUL */
#define WDS_BSSID_LEN 19  /* "AA-BB-CC-DD-EE-FF" or with ":", byte 18 forced to NUL */
#define WDS_FIRST_VAP_MAC_LEN 18

#define WDS_DEFAULT_BSSID "00-00-00-00-00-01"
#define WDS_BRIDGE "br0"

/* Status of a radio's client (swGetWdsStatusInfo). */
#define WDS_STATUS_OFF           0
#define WDS_STATUS_CONNECTED     1
#define WDS_STATUS_NOT_CONNECTED 2

typedef struct WdsCfg {
    int32_t radioID;
    int32_t enable;
    char ssid[WDS_SSID_LEN];
    char bssid[WDS_BSSID_LEN];
    uint32_t wds;      /* stored and reported */
    uint32_t channel;  /* stored and reported */
    uint32_t codeType;
    SecCfg sec;
} WdsCfg;

/* The default record of a radio. */
void wdsDefaultCfg(int radio, WdsCfg *out);
/* Band default of the channel field: 1 on a 2.4 GHz radio; on a 5 GHz radio
 * 36 when the radio supports the lower band, else 149. */
uint32_t wdsDefaultChannel(int radio);

/* 0 when the record can go to the driver and the dat file whole, else -1
 * with a console line naming what is refused: a BSSID text that is not six
 * hex pairs separated by all "-" or all ":" (or an empty text), a multicast
 * BSSID, an SSID or key text with a line break or that fills its field
 * without a terminator. Pure. */
int wdsCheckCfg(const WdsCfg *cfg);
/* The BSSID text as the driver takes it: "-" turned into ":". */
void wdsBssidForDriver(const char *bssid, char out[WDS_BSSID_LEN]);

/* ---- store (module semaphore) ---- */
int ucGetWdsCfg(WdsCfg *out, int radio);
int ucSetWdsCfg(const WdsCfg *in, int radio);
int ucGetWdsEnabled(int radio);

/* ---- reads and changes (callers hold the radio lock) ---- */
int swGetWdsEnabled(int radio);
/* 1 when the radio's client is on; 0 when off or not configured (quiet). */
int swWdsClientOn(int radio);
/* The first radio whose client is on, or -1. */
int swWdsFirstRadio(void);
int swGetWdsCfg(WdsCfg *out, int radio);
int swSetWdsCfg(const WdsCfg *in, int radio);
int swGetWdsClientVapName(char *buf, int radio); /* buf: 16 bytes */
int swGetFirstVapIdx(int radio);
int swGetFirstVapName(char *buf, int radio);     /* buf: 16 bytes */
int swGetFirstVapMac(unsigned char *mac, int radio);
int swGetWdsStatusInfo(int32_t *status, int radio);
/* Wireless start-up: the enable sequence for a radio whose client is on. */
int swWdsInit(int radio);
/* The driver sequence of the client keys (also after an SSID edit). */
int swWdsUpdate(const WdsCfg *cfg, int radio);
/* The driver sequence with the stored record, when the radio's client is on. */
int swWdsReapply(int radio);

/* ---- configuration module callbacks ---- */
int ucWds_execute(void);
int ucWds_loadDefault(void);
int ucWds_getSize(void);
int ucWds_setBuffer(void *buf);
void *ucWds_dataToJson(void);
int ucWds_JsonToData(void *json);

/* ---- operations ---- */
int ucl_opfun_GetWdsCfg(UCM_MSG_INFO *info);
int ucl_opfun_SetWdsCfg(UCM_MSG_INFO *info);
int ucl_opfun_GetFirstVapMac(UCM_MSG_INFO *info);

void wdsModRegister(void);

#ifdef __cplusplus
}

static_assert(sizeof(WdsCfg) == 440);
static_assert(offsetof(WdsCfg, enable) == 4);
static_assert(offsetof(WdsCfg, ssid) == 8);
static_assert(offsetof(WdsCfg, bssid) == 41);
static_assert(offsetof(WdsCfg, wds) == 60);
static_assert(offsetof(WdsCfg, channel) == 64);
static_assert(offsetof(WdsCfg, codeType) == 68);
static_assert(offsetof(WdsCfg, sec) == 72);
#endif

#endif /* HUB_WDS_H */
