/*
 * Lowest wireless layer of hubcfgd: names of radios and VAPs, the table of
 * VAPs that are up and the per-radio VAP iterator, the driver's dat files
 * (one KEY=VALUE text file per radio, kept in step with every driver
 * command), the radio lock that serialises all wireless work, the driver
 * queries and the wireless start-up.
 *
 * Every driver command goes through the command service (cmdMsg), so a
 * command and the dat edit that mirrors it run in the order issued.
 */
#ifndef HUB_WLAN_H
#define HUB_WLAN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WLAN_RADIO_MAX        4     /* per-radio tables are sized for this */
#define WLAN_VAP_MAX          8     /* VAPs per radio at most */
#define WLAN_NAME_LEN         16    /* interface name buffers */
#define WLAN_WDS_APIDX        16    /* apIdx value of a radio's WDS client */
#define WLAN_DAT_LINE_MAX     1250  /* characters of one dat line */
#define WLAN_DAT_FIELD_MAX    15    /* characters of one per-VAP field */
#define WLAN_DAT_KEY_MAX      31    /* characters of a dat key */
#define WLAN_NO_NUMBER        (-1024) /* "no integer value" of the dat updates */
#define WLAN_ITER_NAMES       10
#define WLAN_ITER_NAME_LEN    8

/* ---- radio lock ---- */
int wlanRadioLock(void);
int wlanRadioUnlock(void);

/* ---- VAP state table ---- */
void wlanVapConfig(int radio, int apIdx, int value);
int wlanVapIsEnabled(int radio, int apIdx);
int wlanRadioIsEnabled(int radio);
void wlanVapTableClear(void);

/* ---- names ---- */
int wlanGetVapName(char *buf, int len, int apIdx, int radio);
int wlanGetWifiName(char *buf, int len, int radio);
int wlanGetWifiMac(char *buf, int len, int radio);
int wlanGetFirstUpVapIdx(int radio);
/* The base MAC increased by radio in its low 24 bits (pure; used by
 * wlanGetWifiMac). */
void wlanMacAddRadio(const unsigned char base[6], int radio, unsigned char out[6]);
/* The device base MAC, or the built-in fallback when it is not a valid
 * unicast address. */
void wlanBaseMac(unsigned char out[6]);

/* ---- VAP iterator ---- */
typedef struct WlanVapIterator {
    int32_t apCount;
    int32_t total;
    int32_t wdsCount;
    char names[WLAN_ITER_NAMES][WLAN_ITER_NAME_LEN];
} WlanVapIterator;

#define WLAN_ITER_ALL   0
#define WLAN_ITER_AP    1
#define WLAN_ITER_WDS   2
#define WLAN_ITER_FIRST 3

int wlanVapIteraterInit(WlanVapIterator *iter, int radio);
int wlanVapIterateExecute(const WlanVapIterator *iter, int type, const char *command, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

/* ---- dat files ---- */
/* Working and master dat file of a radio (paths below the root directory). */
const char *wlanDatPath(int radio);
const char *wlanDatMasterPath(int radio);
int wlanUpdateDatByKey(const char *key, const char *value, int radio);
int wlanUpdateCfg2Dat(const char *key, const char *text, int number, int radio);
int wlanUpdateCfg2DatWithIdx(const char *key, int index, const char *text, int number, int radio);
int wlanUpdateVapCfg2Dat(const char *key, int apIdx, const char *text, int number, int radio);
int wlanUpdateCfg2AllVap(const char *key, const char *text, int number, int radio);
/* The value of KEY in the radio's working dat file into buf; 0, or -1 when
 * the file or the key is missing. */
int wlanReadDatValue(const char *key, int radio, char *buf, size_t len);

/* ---- what the SSID and WDS modules tell this layer ----
 * The SSID items of a radio in table order and the radio's WDS client. Until
 * those modules register their source, every radio has one SSID (apIdx 0,
 * enabled, normal network) and no WDS client. */
typedef struct WlanSsidItem {
    int apIdx;
    int enable;
    int isGuestNet;
    int tkipOnly;  /* TKIP is the only cipher of the item */
} WlanSsidItem;

typedef struct WlanSsidView {
    int ssidEnabled;  /* the radio's SSIDs are globally enabled */
    int wdsEnabled;   /* the radio's WDS client is enabled */
    int count;
    WlanSsidItem items[WLAN_VAP_MAX];
} WlanSsidView;

typedef struct WlanSsidSource {
    int (*view)(int radio, WlanSsidView *out);
    /* Brings every enabled SSID of the radio up (VAP creation); OR of results. */
    int (*startRadioVaps)(int radio);
    /* Starts the radio's WDS client. */
    int (*startWds)(int radio);
    /* Re-sends the SSID of the first VAP that is up. */
    int (*resendFirstSsid)(int radio);
    /* Re-applies the radio's rate sets (fit mode). */
    int (*applyRateSets)(int radio);
} WlanSsidSource;

void wlanSetSsidSource(const WlanSsidSource *src); /* NULL: the built-in one */
int wlanGetSsidView(int radio, WlanSsidView *out);
int wlanStartRadioVaps(int radio);
int wlanStartWds(int radio);
int wlanResendFirstSsid(int radio);
int wlanApplyRateSets(int radio);

/* ---- driver queries (one seam, two backends) ---- */
typedef struct WlanDriverBackend {
    const char *name;
    /* 0 and *channel, or -1 */
    int (*curChannel)(const char *ifname, int *channel);
    int (*curMac)(const char *ifname, unsigned char mac[6]);
    int (*wdsStatus)(const char *ifname, int *status);
    /* Hands the 28-byte network type record to the kernel (socket option 195). */
    int (*networkType)(const unsigned char *rec, size_t len);
    /* The flash partition table that names the calibration partition. */
    const char *mtdTable;
    /* Seconds the driver needs to settle after automatic channel selection
     * was started (a pause in the command stream). */
    int autoChannelPause;
    /* Seconds the driver needs before a VAP comes up (a pause in the
     * command stream before each VAP creation). */
    int vapUpPause;
    /* Seconds the driver needs after a WDS client's pre-shared key (a pause
     * in the command stream before the client's BSSID and SSID). */
    int clientKeyPause;
    /* The driver's tables; each fills buf (cap bytes) and sets *len to the
     * length of the reply; 0, or -1 when the driver cannot answer.
     * Station table of the radio of ifname: int32 count, 40-byte entries. */
    int (*staTable)(const char *ifname, unsigned char *buf, size_t cap, size_t *len);
    /* Text of the radio's last site survey (empty before the first). */
    int (*surveyText)(const char *ifname, char *buf, size_t cap, size_t *len);
    /* Access points the radio hears: int32 count, 72-byte entries. */
    int (*neighborTable)(const char *ifname, unsigned char *buf, size_t cap, size_t *len);
    /* Hands a VAP its neighbour list (WLAN_VAP_NEIGHBOR_LEN bytes). */
    int (*setNeighborList)(const char *ifname, const unsigned char *list, size_t len);
} WlanDriverBackend;

#define WLAN_STA_TABLE_BUF      24576 /* reply buffer of the station table */
#define WLAN_STA_ENTRY_LEN      40
#define WLAN_STA_TABLE_FULL     4004  /* count + 100 entries: a reply with stations */
#define WLAN_SURVEY_BUF         65535 /* reply buffer of the survey text */
#define WLAN_NEIGHBOR_TAB_BUF   18436 /* count + 256 neighbour entries */
#define WLAN_NEIGHBOR_ENTRY_LEN 72
#define WLAN_VAP_NEIGHBOR_LEN   904   /* a VAP's neighbour list */

extern const WlanDriverBackend wlanIoctlBackend;  /* the device's driver */
extern const WlanDriverBackend wlanBoardBackend;  /* the simulated board's driver */
/* The backend in use: the board's when the simulated driver's state
 * directory exists, else the device's; NULL restores that choice. */
void wlanSetDriverBackend(const WlanDriverBackend *b);
const WlanDriverBackend *wlanDriverBackend(void);

int wlanGetCurChannel(const char *ifname);
int wlanGetCurMac(const char *ifname, unsigned char mac[6]);
int wlanGetWdsStatus(const char *ifname);
int wlanKickStation(int radio, const char *mac);

#define WLAN_NETTYPE_LEN 28
#define WLAN_NETTYPE_OPT 195
/* Builds the network type record of a radio (pure); 0 or -1. */
int wlanBuildNetworkType(int radio, unsigned char rec[WLAN_NETTYPE_LEN]);
int wlanReloadNetworkType(int radio);

/* ---- driver daemons and start-up ---- */
int wlanRestart8021xDaemon(int radio);
int wlanInitDat(void);
int wlanInitRadioDat(int radio);
int wlanIsDUTCalc(void);
int getArtMtdName(char *buf, int size);
int wlanInitBridgeMac(void);
int wlanStartAllRadio(void);
int wlanInit(void);

/* The wireless-initialised mark: set by wlanInit once the radios are
 * calibrated and started; the daemon starts its services only then. */
int wlanIsInitialised(void);

/* 1 in controller-managed (fit) mode, read from the mode pin once. */
int wlanIsFitMode(void);
/* Tests: the mode to report; -1 reads the mode pin again. */
void wlanSetFitMode(int fit);
/* 1 while the daemon is still starting up. */
int wlanInStartup(void);

/* ---- where the files live (tests move them below a directory of their own) ---- */
void wlanSetRootDir(const char *dir); /* NULL or "": the real paths */
const char *wlanRootDir(void);

/* Steps of the start-up that other modules own; tests replace them. */
typedef struct WlanStartupHooks {
    int (*startVelp)(void);
    int (*applyLan)(void);
    int (*noCalLed)(void);
} WlanStartupHooks;
void wlanSetStartupHooks(const WlanStartupHooks *h); /* NULL: the defaults */

#ifdef __cplusplus
}
#endif

#endif /* HUB_WLAN_H */
