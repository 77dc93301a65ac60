// The 32-slot operation registry and the "OP MOD" dispatcher.
#include "ucl_op.h"

#include <cstdio>
#include <cstring>

#include "poolmgr.h"

// Registry built by ucl_op_modInit and freed by ucl_op_reset. While it is null, ucl_op_addMod,
// ucl_op_setModCfg and ucl_op_findOpfunc all refuse to work.
UCL_OPAPI_DATA* pOpapiData = nullptr;

namespace {

// Init function per slot, recorded by ucl_op_registerOpApiArray. It is kept until ucl_op_reset
// clears it, and ucl_op_modInit walks it in slot order.
UCL_INIT_DATA initData[UCL_MOD_NUM];
// Registrar functions that ucl_op_modInit calls before any init function. The count is forced to 0
// when the list is null.
const UCL_MOD_REGISTRAR* g_registrars = nullptr;
int g_registrarCount = 0;
// Hooks are copied by value, so the caller's struct need not outlive ucl_dispatcher_setHooks.
// All-null hooks mean ucl_op_dispatch saves nothing.
UCL_DISPATCH_HOOKS g_hooks{};

bool validSlot(int slot) {
    return slot >= 0 && slot < UCL_MOD_NUM;
}

// Ops whose changes are saved even while the cloud owns the configuration.
constexpr uint32_t kAlwaysSaved[] = {0x00020005, 0x0002000B, 0x00030002, 0x00050006, 0x001E0006};

// Linear scan of kAlwaysSaved. ucl_op_dispatch uses it to still save these op IDs while cloud
// configuration is on.
bool alwaysSaved(uint32_t opId) {
    for (uint32_t id : kAlwaysSaved)
        if (id == opId) return true;
    return false;
}

}  // namespace

// Registering the same slot again prints an error but still returns 0, and the last registration
// wins.
extern "C" int ucl_op_registerOpApiArray(int slot, UCL_MOD_INIT_FUNC init) {
    if (!validSlot(slot)) return -1;
    // Slot 0 stores iModIndex 0, so for slot 0 only a non-null pfnInit shows an earlier
    // registration.
    if (initData[slot].iModIndex != 0 || initData[slot].pfnInit) {
        printf("[error]%s %d: Replace the registered init func, modindex: %d\r\n", __func__, __LINE__, slot);
    }
    initData[slot].iModIndex = slot;
    initData[slot].pfnInit = init;
    return 0;
}

// Walks the array up to UCL_OP_END. Entry i must carry index i, and its module must equal slot.
// Otherwise the slot is emptied and -1 returned. A null array empties the slot and returns 0.
extern "C" int ucl_op_addMod(int slot, const UCL_FUNC_DATA* opArray) {
    if (!pOpapiData || !validSlot(slot)) return -1;
    UCL_MOD_DATA& m = pOpapiData->pModData[slot];
    m.pFuncData = opArray;
    m.opCount = 0;
    if (!opArray) return 0;
    int count = 0;
    for (const UCL_FUNC_DATA* e = opArray; e->opId != UCL_OP_END; ++e) {
        // Example: entries with indices 0, 1, 3 fail at the third, where count is 2. This rule
        // lets findOpfunc index the array directly.
        if (UCL_OPID_IDX(e->opId) != static_cast<uint32_t>(count)) {
            printf("[error]%s %d: Function sequence is error!\r\n", __func__, __LINE__);
            m.pFuncData = nullptr;
            m.opCount = 0;
            return -1;
        }
        if (e->opId != 0 && UCL_OPID_MOD(e->opId) != static_cast<uint32_t>(slot)) {
            printf("[error]%s %d: ModID is 0x%04x, OpID is 0x%08x\r\n", __func__, __LINE__, slot, e->opId);
            m.pFuncData = nullptr;
            m.opCount = 0;
            return -1;
        }
        ++count;
        // Stops after 0xFFFF entries, so a missing terminator ends the walk.
        if (count > 0xFFFF) {  // an array without its terminator
            printf("[error]%s %d: Function sequence is error!\r\n", __func__, __LINE__);
            m.pFuncData = nullptr;
            m.opCount = 0;
            return -1;
        }
    }
    // opCount is set only after a complete valid walk. It is the bound ucl_op_findOpfunc checks.
    m.opCount = count;
    return 0;
}

extern "C" int ucl_op_setModCfg(int slot, const UCL_MOD_CFG* cfg) {
    if (!pOpapiData || !validSlot(slot)) return -1;
    pOpapiData->pModData[slot].pModCfg = cfg;
    return 0;
}

extern "C" void ucl_op_setRegistrars(const UCL_MOD_REGISTRAR* list, int count) {
    g_registrars = list;
    g_registrarCount = list ? count : 0;
}

// Frees the registry and clears every init registration. Registrars and hooks are kept, so the
// next ucl_op_modInit starts from the registrars alone.
extern "C" void ucl_op_reset(void) {
    if (pOpapiData) {
        ucl_memFree(pOpapiData->pModData);
        ucl_memFree(pOpapiData);
        pOpapiData = nullptr;
    }
    memset(initData, 0, sizeof initData);
}

// The registry must exist before the registrars run, since the calls they make fail while
// pOpapiData is null. The first init failure returns -1 and leaves the registry allocated.
extern "C" int ucl_op_modInit(void) {
    auto* api = static_cast<UCL_OPAPI_DATA*>(ucl_memMalloc(sizeof(UCL_OPAPI_DATA)));
    auto* mods = static_cast<UCL_MOD_DATA*>(ucl_memMalloc(sizeof(UCL_MOD_DATA) * UCL_MOD_NUM));
    if (!api || !mods) {
        ucl_memFree(api);
        ucl_memFree(mods);
        return -1;
    }
    api->modCount = 0;
    api->pModData = mods;
    pOpapiData = api;

    const UCL_MOD_REGISTRAR* regs = g_registrars;
    int n = g_registrarCount;
    for (int i = 0; i < n; ++i)
        if (regs[i]) regs[i]();

    for (int slot = 0; slot < UCL_MOD_NUM; ++slot) {
        const UCL_INIT_DATA& e = initData[slot];
        // A non-zero iModIndex must equal its slot; zero is accepted in any slot.
        if (e.iModIndex != 0 && e.iModIndex != slot) {
            printf("[error]%s %d: Module sequence is error!\r\n", __func__, __LINE__);
            printf("[error]%s %d: iModIndex is %d, initData.iModIndex is %d\r\n", __func__, __LINE__, slot,
                   e.iModIndex);
            return -1;
        }
        if (e.pfnInit && e.pfnInit(slot) != 0) {
            printf("[error]%s %d: Init mod error, modID: 0x%04x.\r\n", __func__, __LINE__, e.iModIndex);
            return -1;
        }
        ++api->modCount;
    }
    return 0;
}

// Module and index from the ID select an entry. That entry's stored opId must then equal the full
// requested ID, otherwise null is returned.
extern "C" UCL_OP_FUNC ucl_op_findOpfunc(uint32_t opId) {
    if (!pOpapiData) {
        printf("[error]%s %d: pOpapiData is null\r\n", __func__, __LINE__);
        return nullptr;
    }
    uint32_t mod = UCL_OPID_MOD(opId);
    uint32_t idx = UCL_OPID_IDX(opId);
    if (mod >= UCL_MOD_NUM || idx >= static_cast<uint32_t>(pOpapiData->pModData[mod].opCount)) {
        printf("[error]%s %d: Op ID is error!\n", __func__, __LINE__);
        return nullptr;
    }
    const UCL_FUNC_DATA& e = pOpapiData->pModData[mod].pFuncData[idx];
    if (e.opId != opId) {
        printf("[error]%s %d: Op ID is error!\n", __func__, __LINE__);
        return nullptr;
    }
    if (!e.pfnOp) {
        printf("[error]%s %d: pFuncData is null!\n", __func__, __LINE__);
        return nullptr;
    }
    return e.pfnOp;
}

extern "C" void ucl_dispatcher_setHooks(const UCL_DISPATCH_HOOKS* hooks) {
    g_hooks = hooks ? *hooks : UCL_DISPATCH_HOOKS{};
}

// The first four bytes of input are the op ID, copied out with memcpy rather than read in place.
// The op receives the rest; for example, inSize 10 gives the op 6 bytes.
extern "C" int ucl_op_dispatch(UCM_MSG_INFO* info, int /*sess*/) {
    if (!info || !info->pInData || info->inSize < static_cast<int>(sizeof(uint32_t))) return -1;
    uint32_t opId;
    memcpy(&opId, info->pInData, sizeof opId);
    UCL_OP_FUNC fn = ucl_op_findOpfunc(opId);
    if (!fn) return -1;
    UCM_MSG_INFO op{};
    op.pInData = static_cast<unsigned char*>(info->pInData) + sizeof opId;
    op.inSize = info->inSize - static_cast<int>(sizeof opId);
    int rc = fn(&op);
    // The op's output and its free function go back to the caller, which sends and releases them.
    info->pOutData = op.pOutData;
    info->outSize = op.outSize;
    info->pfnFree = op.pfnFree;
    // The save runs whatever the op returned. While cloudConfigEnabled reports non-zero, only
    // kAlwaysSaved IDs are saved.
    bool cloudOwns = g_hooks.cloudConfigEnabled && g_hooks.cloudConfigEnabled() != 0;
    if ((!cloudOwns || alwaysSaved(opId)) && g_hooks.saveIfChanged) g_hooks.saveIfChanged();
    return rc;
}

// Registers the dispatcher with the request service first, then builds the registry.
extern "C" int ucl_dispatcher_init(void) {
    UCM_MOD_REG reg{};
    reg.modId = UCL_OP_MOD_ID;
    strncpy(reg.modName, UCL_OP_MOD_NAME, sizeof reg.modName - 1);
    reg.pfnMsgCallback = ucl_op_dispatch;
    if (ucm_mod_register(&reg) != 0) {
        printf("[error]%s %d: cm_modReg error.\n", __func__, __LINE__);
        return -1;
    }
    if (ucl_op_modInit() != 0) {
        printf("[error]%s %d: ucl_op_modInit error.\n", __func__, __LINE__);
        return -1;
    }
    return 0;
}
