/*
 * Operation registry of hubcfgd: 32 module slots, each with an op array and
 * an optional configuration descriptor, and the dispatcher that serves
 * operations as request-service module 88 ("OP MOD").
 */
#ifndef HUB_UCL_OP_H
#define HUB_UCL_OP_H

#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UCL_MOD_NUM        32
#define UCL_OP_MOD_ID      88
#define UCL_OP_MOD_NAME    "OP MOD"
#define UCL_OP_END         0xFFFFFFFFu
#define UCL_MOD_NAME_LEN   32

#define UCL_OPID(slot, idx) ((((uint32_t)(slot)) << 16) | (uint32_t)(idx))
#define UCL_OPID_MOD(op)    ((uint32_t)(op) >> 16)
#define UCL_OPID_IDX(op)    ((uint32_t)(op) & 0xFFFFu)

typedef int (*UCL_OP_FUNC)(UCM_MSG_INFO *info);

/* One op array entry. */
typedef struct ucl_func_data {
    uint32_t opId;
    UCL_OP_FUNC pfnOp;
} UCL_FUNC_DATA;

/* Configuration descriptor of a module (read-only data of the module). */
typedef struct ucl_mod_cfg {
    char name[UCL_MOD_NAME_LEN];          /* key in the configuration JSON object */
    int (*pfnExecute)(void);              /* apply the current configuration */
    int (*pfnLoadDefault)(void);          /* factory defaults (standalone) */
    int (*pfnGetSize)(void);              /* bytes of the module's data area */
    int (*pfnSetBuffer)(void *buf);       /* start of the module's data area */
    void *(*pfnToJson)(void);             /* build the module's JSON object (a cJSON *) */
    int (*pfnFromJson)(void *json);       /* load the data area from its JSON object */
    int (*pfnLoadFitDefault)(void);       /* factory defaults in fit mode; optional */
} UCL_MOD_CFG;

typedef struct ucl_mod_data {
    int opCount;
    const UCL_MOD_CFG *pModCfg;
    const UCL_FUNC_DATA *pFuncData;
} UCL_MOD_DATA;

typedef struct ucl_opapi_data {
    int modCount;
    UCL_MOD_DATA *pModData;  /* UCL_MOD_NUM entries */
} UCL_OPAPI_DATA;

typedef int (*UCL_MOD_INIT_FUNC)(int slot);

typedef struct ucl_init_data {
    int iModIndex;               /* slot number, 0 while empty */
    UCL_MOD_INIT_FUNC pfnInit;
} UCL_INIT_DATA;

extern UCL_OPAPI_DATA *pOpapiData;

int ucl_op_registerOpApiArray(int slot, UCL_MOD_INIT_FUNC init);
int ucl_op_addMod(int slot, const UCL_FUNC_DATA *opArray);
int ucl_op_setModCfg(int slot, const UCL_MOD_CFG *cfg);
int ucl_op_modInit(void);
UCL_OP_FUNC ucl_op_findOpfunc(uint32_t opId);
int ucl_dispatcher_init(void);

/* The op dispatcher: the "OP MOD" message callback. */
int ucl_op_dispatch(UCM_MSG_INFO *info, int sess);

/* ---- the modules of the daemon ---- */

/* A module's registration function: calls ucl_op_registerOpApiArray for its slot. */
typedef void (*UCL_MOD_REGISTRAR)(void);
/* Sets the registration functions that ucl_op_modInit calls (the daemon's
 * module list at start-up; a test registry in tests). */
void ucl_op_setRegistrars(const UCL_MOD_REGISTRAR *list, int count);
/* Drops the registry so that it can be built again (tests). */
void ucl_op_reset(void);

/* ---- what the dispatcher asks of the configuration store ---- */

typedef struct ucl_dispatch_hooks {
    /* 1 when cloud configuration ("cloudConfigEnable") is on. */
    int (*cloudConfigEnabled)(void);
    /* Saves the configuration when it changed since the last save; 0 or -1. */
    int (*saveIfChanged)(void);
} UCL_DISPATCH_HOOKS;

void ucl_dispatcher_setHooks(const UCL_DISPATCH_HOOKS *hooks);

#ifdef __cplusplus
}
#endif

#endif
