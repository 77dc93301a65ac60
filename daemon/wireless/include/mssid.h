/*
 * Multi-SSID configuration (slot 8, configuration module "MSSID"): per
 * radio a global on/off record, a table header and up to
 * MSSID_NUM_PER_RADIO SSID items; their validation, keys and VAP indexes,
 * storage, and the hand-over of every change to the SSID application layer
 * that drives the VAPs.
 *
 * The item, request and display records cross the request socket byte for
 * byte; their layouts are fixed (asserted below).
 */
#ifndef HUB_MSSID_H
#define HUB_MSSID_H

#include <stddef.h>
#include <stdint.h>

#include "ucm.h"
#include "wlsec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MSSID_SLOT 8

#define MSSID_SSID_LEN     33  /* SSID text buffer; 32 bytes are compared */
#define MSSID_SSID_CMP     32
#define MSSID_SSIDID_LEN   33
#define MSSID_REQ_KEYS     8
#define MSSID_REQ_TEXT_LEN 36
#define MSSID_DISPLAY_NUM  8
#define MSSID_VLAN_MAX     4094

/* Result codes of the add and edit operations. */
#define MSSID_OK              0
#define MSSID_ERR_FAIL        (-1)
#define MSSID_ERR_FULL        1000   /* the radio has MSSID_NUM_PER_RADIO items */
#define MSSID_ERR_SSID_EXIST  1001   /* SSID text used by another item of the radio */
#define MSSID_ERR_TKIP_NONLY  1004   /* TKIP-only security on an n-only radio */
#define MSSID_ERR_VLAN        31001  /* VLAN id out of range */

/* Rate limit types (limitType). */
#define MSSID_LIMIT_TYPE_1 1
#define MSSID_LIMIT_TYPE_2 2
#define MSSID_LIMIT_TYPE_3 3

typedef struct MssidGlobal {
    int32_t radioIdx;
    int32_t enable;  /* 1: the radio's SSIDs are switched on */
} MssidGlobal;

typedef struct MssidTable {
    int32_t radioIdx;
    int32_t count;    /* items in use */
    int32_t keyMark;  /* last key handed out */
} MssidTable;

typedef struct MssidItem {
    int32_t radioIdx;
    int32_t key;
    uint16_t apIdx;
    uint8_t pad10[2];
    int32_t enable;
    char ssid[MSSID_SSID_LEN];
    uint8_t pad49;
    uint16_t codeType;    /* 1: ssid is UTF-8, logged as GBK */
    uint16_t hasChinese;  /* kept for the client */
    uint16_t vlan;        /* 0..4094 */
    int32_t enableVlan;
    int32_t isGuestNet;
    int32_t ssidBc;
    int32_t isolation;
    int32_t limitType;    /* 1, 2 or 3 */
    uint32_t downRate;
    uint32_t upRate;
    SecCfg sec;
    char ssidId[MSSID_SSIDID_LEN];
    uint8_t pad485[3];
} MssidItem;

/* Input of the read and delete operations. */
typedef struct MssidRequest {
    int32_t radioIdx;
    int32_t keys[MSSID_REQ_KEYS];  /* delete by key */
    union {
        int32_t value;                  /* key, apIdx, table position or count */
        char ssid[MSSID_REQ_TEXT_LEN];  /* name operations */
    } arg;
} MssidRequest;

typedef struct MssidDisplayEntry {
    char ssid[MSSID_SSID_LEN];  /* byte 32 always NUL */
    uint8_t pad33[3];
    int32_t apIdx;
} MssidDisplayEntry;

typedef struct MssidDisplay {
    MssidDisplayEntry entry[MSSID_DISPLAY_NUM];  /* the first count filled */
} MssidDisplay;

/* Input of getMSsidItemBySsidId. */
typedef struct MssidSsidIdRequest {
    int32_t radioIdx;
    char ssidId[MSSID_REQ_TEXT_LEN];
} MssidSsidIdRequest;

/* Rate limit of one SSID, as the rate limit settings hand it over. */
typedef struct MssidRateLimit {
    uint8_t limitType;
    uint8_t pad1[3];
    uint32_t downRate;
    uint32_t upRate;
} MssidRateLimit;

/* ---- defaults ---- */
/* The default items of a radio: fat (one item) or fit (two items); the
 * number of items written to out (room for two). */
int mssidFatDefaultItems(int radio, MssidItem *out);
int mssidFitDefaultItems(int radio, MssidItem *out);
/* Default-named SSID text of a radio: the first word of COMPANY_NAME, the
 * band and the low bytes of the base MAC plus the radio index. withBand 0
 * gives the single-radio form "%s_%02X%02X". */
int mssidDefaultSsidName(char *buf, size_t len, int radio, int withBand);

/* ---- store primitives (module semaphore; index = table position) ---- */
int ucGetMssidGlobal(MssidGlobal *out, int radio);
int ucSetMssidGlobal(const MssidGlobal *in, int radio);
int ucGetMssidTable(MssidTable *out, int radio);
int ucSetMssidTable(const MssidTable *in, int radio);
int ucGetMssidItem(MssidItem *out, int index, int radio);
int ucAddMssidItem(const MssidItem *item, int radio);
int ucEditMssidItem(const MssidItem *item, int index, int radio);
int ucDelMssidItem(int key, int radio);
int ucSetMssidRateLimit(const MssidRateLimit *rate, int index, int radio);

/* ---- reads used by other modules ---- */
int swGetMssidEnabled(int radio);
int swGetMssidCount(int radio);
int swGetMssidTable(MssidTable *out, int radio);
int swGetMssidGlobal(MssidGlobal *out, int radio);
int swGetMssidItemByIndex(MssidItem *out, int position, int radio);
int swGetMssidItemByKey(MssidItem *out, int key, int radio);
int swGetMssidItemByName(MssidItem *out, const char *ssid, int radio);
int swGetMssidItemByApIdx(MssidItem *out, int apIdx, int radio);
int swGetMssidVapByIdx(int position, int radio);
int swGetMssidExistVapName(char *buf, int radio); /* buf: WLAN_NAME_LEN bytes */
int swMssidIsSecEnable(int radio);
int swMssidIsAnyVapTkip(int radio);

/* ---- validation and changes (callers hold the radio lock) ---- */
int wlanCheckMssidItem(const MssidItem *item, int radio); /* 0 or a result code */
int swAddMssidItem(MssidItem *item, int radio);
int swEditMssidItemByKey(MssidItem *item, int radio);
int swEditGuideMssidItemByKey(MssidItem *item, int radio);
int swEditMssidItemByApIdx(MssidItem *item, int radio);
int swDelMssidItemByKey(int key, int radio);
int swDelMssidItemByName(const char *ssid, int radio);
int swDelMssidItemByApIdx(int apIdx, int radio);
int swDelAllMssidItem(int radio);
int swSetMssidGlobal(const MssidGlobal *global, int radio);
int wlanMssidEnable(int radio);
int wlanMssidDisable(int radio);
int swEditMainSsidVid(int vid, int radio);
int swFlushMssidCfg(void);

/* ---- SSID application layer: items become VAPs (driver and dat file) ----
 * All return the OR of their step results and run under the radio lock. */
int wlanCreateVap(const MssidItem *item, int radio);
int wlanDownVap(int apIdx, int radio);
int wlanEditVap(const MssidItem *oldItem, const MssidItem *newItem);
int wlanEditGuideVap(const MssidItem *oldItem, const MssidItem *newItem);
/* Brings every enabled SSID of a radio up (wireless start-up, switching the
 * radio's SSIDs on). */
int swMssidInit(int radio);
/* Re-sends the SSID of the radio's first VAP that is up. */
int wlanReassertSsid(int radio);
int swSetMssidRateLimit(const MssidRateLimit *rate, int apIdx, int radio);
int wlanEditMainSsidVid(int vid, int radio);

/* ---- configuration module callbacks ---- */
int ucMssid_execute(void);
int ucMssid_loadDefault(void);
int ucMssid_loadFitDefault(void);
int ucMssid_getSize(void);
int ucMssid_setBuffer(void *buf);
void *ucMssid_dataToJson(void);
int ucMssid_JsonToData(void *json);

/* ---- operations ---- */
int ucl_opfun_GetMssidGlobal(UCM_MSG_INFO *info);
int ucl_opfun_SetMssidGlobal(UCM_MSG_INFO *info);
int ucl_opfun_GetMssidTable(UCM_MSG_INFO *info);
int ucl_opfun_GetMssidItemByIndex(UCM_MSG_INFO *info);
int ucl_opfun_GetMssidItemByKey(UCM_MSG_INFO *info);
int ucl_opfun_GetMssidItemByName(UCM_MSG_INFO *info);
int ucl_opfun_GetMssidItemByApIdx(UCM_MSG_INFO *info);
int ucl_opfun_AddMssidItem(UCM_MSG_INFO *info);
int ucl_opfun_EditMssidItemByKey(UCM_MSG_INFO *info);
int ucl_opfun_EditMssidItemByApIdx(UCM_MSG_INFO *info);
int ucl_opfun_DelMssidItemByKey(UCM_MSG_INFO *info);
int ucl_opfun_DelMssidItemByName(UCM_MSG_INFO *info);
int ucl_opfun_DelMssidItemByApIdx(UCM_MSG_INFO *info);
int ucl_opfun_DelAllMssidItem(UCM_MSG_INFO *info);
int ucl_opfun_EditMainSsidVid(UCM_MSG_INFO *info);
int ucl_opfun_GetMssidDisplayInfo(UCM_MSG_INFO *info);
int ucl_opfun_EditGuideMssidItemByKey(UCM_MSG_INFO *info);
int ucl_opfun_getMSsidItemBySsidId(UCM_MSG_INFO *info);
int ucl_opfun_flushCfg(UCM_MSG_INFO *info);

void mssidModRegister(void);
/* Makes the stored SSIDs what the wireless layer starts (done by the module's
 * registration; tests call it directly). */
void mssidSetAsSsidSource(void);

#ifdef __cplusplus
}

static_assert(sizeof(MssidGlobal) == 8);
static_assert(sizeof(MssidTable) == 12);
static_assert(sizeof(MssidItem) == 488);
static_assert(offsetof(MssidItem, key) == 4);
static_assert(offsetof(MssidItem, apIdx) == 8);
static_assert(offsetof(MssidItem, enable) == 12);
static_assert(offsetof(MssidItem, ssid) == 16);
static_assert(offsetof(MssidItem, codeType) == 50);
static_assert(offsetof(MssidItem, hasChinese) == 52);
static_assert(offsetof(MssidItem, vlan) == 54);
static_assert(offsetof(MssidItem, enableVlan) == 56);
static_assert(offsetof(MssidItem, isGuestNet) == 60);
static_assert(offsetof(MssidItem, ssidBc) == 64);
static_assert(offsetof(MssidItem, isolation) == 68);
static_assert(offsetof(MssidItem, limitType) == 72);
static_assert(offsetof(MssidItem, downRate) == 76);
static_assert(offsetof(MssidItem, upRate) == 80);
static_assert(offsetof(MssidItem, sec) == 84);
static_assert(offsetof(MssidItem, ssidId) == 452);
static_assert(sizeof(MssidRequest) == 72);
static_assert(offsetof(MssidRequest, keys) == 4);
static_assert(offsetof(MssidRequest, arg) == 36);
static_assert(sizeof(MssidDisplayEntry) == 40);
static_assert(offsetof(MssidDisplayEntry, apIdx) == 36);
static_assert(sizeof(MssidDisplay) == 320);
static_assert(sizeof(MssidSsidIdRequest) == 40);
static_assert(sizeof(MssidRateLimit) == 12);
#endif

#endif /* HUB_MSSID_H */
