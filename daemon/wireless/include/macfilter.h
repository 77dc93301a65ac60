/*
 * MAC filters of the wireless stations.
 *
 * Standalone (slot 9, configuration module "MACFILTER"): per radio one
 * address list and one policy (only the listed stations may associate, or
 * the listed stations are refused) for the VAPs selected by a bit mask,
 * pushed to the access control of every VAP of the radio (iwpriv and dat).
 *
 * Controller-managed (slot 10, configuration module "MACFILTERFIT"): one
 * address list per (radio, VAP) pushed by the controller; long lists reach
 * the driver through a generated script that adds or deletes 50 addresses
 * per driver command.
 *
 * The records cross the request socket byte for byte (asserted below).
 */
#ifndef HUB_MACFILTER_H
#define HUB_MACFILTER_H

#include <stddef.h>
#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MACFILTER_SLOT     9
#define MACFILTERFIT_SLOT  10

#define MACFILTER_COMMENT_LEN 256
#define MACFILTER_APIDX_MAX   8     /* apIdx 0..7 */
#define MACFILTER_ITEM_LIMIT  1024  /* bound on the product's MACFILTER_ITEM_MAX_NUM */

/* Result codes of add and edit. */
#define MACFILTER_OK         0
#define MACFILTER_ERR_FAIL   (-1)
#define MACFILTER_ERR_FULL   1000  /* the radio's list has MACFILTER_ITEM_MAX_NUM entries */
#define MACFILTER_ERR_EXIST  1001  /* address already listed for the same VAP under another key */

typedef struct MacFilterGlobal {
    int32_t radioIdx;
    int32_t enable;  /* filter on */
    int32_t rule;    /* 1: only listed stations may associate; 0: listed stations are refused */
    uint32_t ssid;   /* bit apIdx set: the filter applies to that VAP */
} MacFilterGlobal;

typedef struct MacFilterTable {
    int32_t radioIdx;
    int32_t count;
    int32_t keyMark;  /* last key handed out */
} MacFilterTable;

typedef struct MacFilterItem {
    int32_t radioIdx;
    int32_t key;
    int32_t enable;
    int32_t apIdx;
    uint8_t mac[6];
    uint8_t fitVlanId;
    char comment[MACFILTER_COMMENT_LEN];  /* byte 255 forced to NUL */
    uint8_t pad279;
} MacFilterItem;

/* Input of the get and delete operations (second word: unused, position or key). */
typedef struct MacFilterRequest {
    int32_t radioIdx;
    int32_t value;
} MacFilterRequest;

/* ---- standalone store primitives (module semaphore) ---- */
int ucGetMacFilterGlobal(MacFilterGlobal *out, int radio);
int ucSetMacFilterGlobal(const MacFilterGlobal *in, int radio);
int ucGetMacFilterTable(MacFilterTable *out, int radio);
int ucSetMacFilterTable(const MacFilterTable *in, int radio);
int ucGetMacFilterItem(MacFilterItem *out, int index, int radio);
int ucAddMacFilterItem(const MacFilterItem *item, int radio);  /* MACFILTER_ERR_FULL when full */
int ucEditMacFilterItem(const MacFilterItem *item, int index, int radio);
int ucDelMacFilterItem(int index, int radio);
int ucCleanMacFilterItem(int radio);

/* ---- standalone logic (callers hold the radio lock) ---- */
int swGetMacFilterGlobal(MacFilterGlobal *out, int radio);
int swSetMacFilterGlobal(const MacFilterGlobal *in, int radio);
int swGetMacFilterTable(MacFilterTable *out, int radio);
int swGetMacFilterItemByIndex(MacFilterItem *out, int index, int radio);
int swGetMacFilterItemByKey(MacFilterItem *out, int key, int radio);
int swGetMacFilterCount(int radio);
int swAddMacFilterItem(MacFilterItem *item, int radio);      /* result code */
int swEditMacFilterItem(MacFilterItem *item, int key, int radio); /* result code */
int swDelMacFilterItem(int key, int radio);
int swRefreshMacFilterItem(int radio);
/* An SSID of the radio was deleted: its entries go, its bit of the mask is
 * cleared and an empty mask switches the filter off. Nothing is sent. */
int swDelMacFilterItemByVapIdx(int apIdx, int radio);
int swCleanMacFilterItem(int radio);
/* The radio's lists and policies to every VAP of the radio (iwpriv and dat). */
int swMacFilterReload(int radio);

/* ---- standalone configuration callbacks ---- */
int ucMacFilter_execute(void);
int ucMacFilter_loadDefault(void);
int ucMacFilter_getSize(void);
int ucMacFilter_setBuffer(void *buf);
void *ucMacFilter_dataToJson(void);
int ucMacFilter_JsonToData(void *json);

/* ---- standalone operations ---- */
int ucl_opfun_GetMacFilterGlobal(UCM_MSG_INFO *info);
int ucl_opfun_SetMacFilterGlobal(UCM_MSG_INFO *info);
int ucl_opfun_GetMacFilterTable(UCM_MSG_INFO *info);
int ucl_opfun_GetMacFilterItemByIndex(UCM_MSG_INFO *info);
int ucl_opfun_GetMacFilterItemByKey(UCM_MSG_INFO *info);
int ucl_opfun_AddMacFilterItem(UCM_MSG_INFO *info);
int ucl_opfun_EditMacFilterItem(UCM_MSG_INFO *info);
int ucl_opfun_DelMacFilterItem(UCM_MSG_INFO *info);
int ucl_opfun_RefreshMacFilterItem(UCM_MSG_INFO *info);

void macfilterModRegister(void);

/* ---- controller-managed lists ---- */
#define MACFILTERFIT_MAC_MAX   500
#define MACFILTERFIT_DENY_ALL  255  /* macNum of an add-by-apIdx request: nobody may associate */
#define MACFILTERFIT_GROUP     50   /* addresses per driver command of the address script */

typedef struct FitMacFilterCfg {
    uint8_t radioId;
    uint8_t pad1;
    int16_t apIdx;    /* VLAN id in the add-only, delete-only and clear-and-add requests; -1: every VAP */
    uint16_t macNum;
    uint8_t macFilterGrid[MACFILTERFIT_MAC_MAX][6];
} FitMacFilterCfg;

int ucGetMacFilterFitCfg(FitMacFilterCfg *out, int apIdx, int radio);
int ucSetMacFilterFitCfg(const FitMacFilterCfg *in, int apIdx, int radio);

int swFitAddOnlyMacFilterItem(FitMacFilterCfg *req);
int swFitDelOnlyMacFilterItem(FitMacFilterCfg *req);
int swFitClearAndAddMacFilterItem(FitMacFilterCfg *req);
int swFitCleanMacfilterBySsid(const FitMacFilterCfg *req);
int swFitAddMacfilterByApIdx(const FitMacFilterCfg *req);

int wlanClearAndAddMacFilterItem(const FitMacFilterCfg *list);
int wlanAddOnlyMacFilterItem(const FitMacFilterCfg *list);
int wlanDelMacFilterItem(const FitMacFilterCfg *list);
int wlanMacFilterFitInitByApIdx(int apIdx, int radio);
int wlanMacFilterFitInit(int radio);
/* The address script: at most MACFILTERFIT_GROUP addresses per
 * "iwpriv VAP set KEY=..." line, written to /tmp/<vap><key>.sh, run, removed.
 * key is "ACLAddEntry" or "ACLDelEntry". 0 or -1. */
int l_writeToTmpshellThenExec(const char *vap, const char *key, int count, const uint8_t (*macs)[6]);

int ucMacFilterFit_execute(void);
int ucMacFilterFit_loadDefault(void);
int ucMacFilterFit_loadFitDefault(void);
int ucMacFilterFit_getSize(void);
int ucMacFilterFit_setBuffer(void *buf);
void *ucMacFilterFit_dataToJson(void);
int ucMacFilterFit_JsonToData(void *json);

int ucl_opfun_fit_AddOnlyMacFilterItem(UCM_MSG_INFO *info);
int ucl_opfun_fit_DelOnlyMacFilterItem(UCM_MSG_INFO *info);
int ucl_opfun_fit_ClearAndAddMacfilterItem(UCM_MSG_INFO *info);
int ucl_opfun_fit_DenyAllMacfilter(UCM_MSG_INFO *info);
int ucl_opfun_fit_CleanMacfilterBySsid(UCM_MSG_INFO *info);
int ucl_opfun_fit_AddMacfilterByApIdx(UCM_MSG_INFO *info);

void macfilterfitModRegister(void);

/* Installs both modules' steps into the SSID application (done by their
 * registration; tests call it directly). */
void macfilterSetSsidAppSteps(void);

#ifdef __cplusplus
}

static_assert(sizeof(MacFilterGlobal) == 16);
static_assert(offsetof(MacFilterGlobal, enable) == 4);
static_assert(offsetof(MacFilterGlobal, rule) == 8);
static_assert(offsetof(MacFilterGlobal, ssid) == 12);
static_assert(sizeof(MacFilterTable) == 12);
static_assert(sizeof(MacFilterItem) == 280);
static_assert(offsetof(MacFilterItem, key) == 4);
static_assert(offsetof(MacFilterItem, enable) == 8);
static_assert(offsetof(MacFilterItem, apIdx) == 12);
static_assert(offsetof(MacFilterItem, mac) == 16);
static_assert(offsetof(MacFilterItem, fitVlanId) == 22);
static_assert(offsetof(MacFilterItem, comment) == 23);
static_assert(sizeof(MacFilterRequest) == 8);
static_assert(sizeof(FitMacFilterCfg) == 3006);
static_assert(offsetof(FitMacFilterCfg, apIdx) == 2);
static_assert(offsetof(FitMacFilterCfg, macNum) == 4);
static_assert(offsetof(FitMacFilterCfg, macFilterGrid) == 6);
#endif

#endif /* HUB_MACFILTER_H */
