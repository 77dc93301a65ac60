// MAC filter: the slot-9 operations and the "MACFILTER" configuration module.
#include <cstdio>
#include <cstring>

#include "macfilter_internal.h"
#include "poolmgr.h"
#include "ucl_op.h"
#include "wlan.h"
#include "wlan_opout.h"

namespace {

// Captures the log tag and the call site's function and line. This lets messages printed inside
// the templates name the opfun that used them.
#define MF_ORIGIN (wlanop::Origin{"[UCL_MACFILTER_ERROR]", __func__, __LINE__})

// The input record: present ("<what> is NULL") and exactly sizeof(T) bytes.
template <typename T>
bool readInput(const UCM_MSG_INFO *info, T *out, const char *what, wlanop::Origin o) {
    // Copies only when inSize equals sizeof(T) exactly; one byte more or less is refused with a
    // size error. A null info fails without printing anything.
    if (info == nullptr) return false;
    if (info->pInData == nullptr) {
        std::printf("%s%s %d: %s is NULL\n", o.tag, o.func, o.line, what);
        return false;
    }
    if (info->inSize != static_cast<int>(sizeof(T))) {
        std::printf("%s%s %d: size error:in %d != need %d\n", o.tag, o.func, o.line, info->inSize,
                    static_cast<int>(sizeof(T)));
        return false;
    }
    std::memcpy(out, info->pInData, sizeof(T));
    return true;
}

// A read: the output is allocated first; a bad request then leaves it
// cleared and the operation succeeds. fill runs under the radio lock.
template <typename Out, typename Fill>
int readOp(UCM_MSG_INFO *info, wlanop::Origin o, Fill &&fill) {
    // When the radio lock fails, the output is freed and -1 returned with no output set. A failure
    // inside fill is only logged; the operation still returns 0 with whatever fill left in the
    // output.
    if (info == nullptr) return -1;
    auto *out = static_cast<Out *>(wlanop::alloc(sizeof(Out), o));
    if (out == nullptr) return -1;
    MacFilterRequest req;
    if (!readInput(info, &req, "pInData", o)) {
        wlanop::setOutput(info, out, sizeof(Out));
        return 0;
    }
    if (wlanRadioLock() != 0) {
        std::printf("%s%s %d: Lock Radio Error\n", o.tag, o.func, o.line);
        ucl_memFree(out);
        return -1;
    }
    // fill runs while the radio lock is held, so it sees the list and global record without
    // interleaving from other operations.
    fill(req, out);
    wlanRadioUnlock();
    wlanop::setOutput(info, out, sizeof(Out));
    return 0;
}

// A change without output, under the radio lock.
template <typename In, typename Change>
int changeOp(UCM_MSG_INFO *info, const char *what, wlanop::Origin o, Change &&change) {
    // Fails on bad input or lock failure; otherwise returns 0 whatever the change did. The output
    // fields are cleared so the caller has nothing to free.
    In in;
    if (!readInput(info, &in, what, o)) return -1;
    if (wlanRadioLock() != 0) {
        std::printf("%s%s %d: Lock Radio Error\n", o.tag, o.func, o.line);
        return -1;
    }
    change(in);
    wlanRadioUnlock();
    info->pOutData = nullptr;
    info->outSize = 0;
    info->pfnFree = nullptr;
    return 0;
}

// A change with an int32 result.
template <typename In, typename Change>
int resultOp(UCM_MSG_INFO *info, const char *what, wlanop::Origin o, Change &&change) {
    In in;
    if (!readInput(info, &in, what, o)) return -1;
    // The change's return value is the 4-byte output. The operation's own return covers only the
    // input check and the radio-lock step.
    return wlanop::underRadioLock<int32_t>(info, sizeof(int32_t), o, [&](int32_t *out) { *out = change(in); });
}

// Operation table for the slot: a {0, nullptr} first entry, ids 0x01 to 0x09, then the UCL_OP_END
// terminator.
const UCL_FUNC_DATA kMacFilterOps[] = {
    {0, nullptr},
    {UCL_OPID(MACFILTER_SLOT, 0x01), ucl_opfun_GetMacFilterGlobal},
    {UCL_OPID(MACFILTER_SLOT, 0x02), ucl_opfun_SetMacFilterGlobal},
    {UCL_OPID(MACFILTER_SLOT, 0x03), ucl_opfun_GetMacFilterTable},
    {UCL_OPID(MACFILTER_SLOT, 0x04), ucl_opfun_GetMacFilterItemByIndex},
    {UCL_OPID(MACFILTER_SLOT, 0x05), ucl_opfun_GetMacFilterItemByKey},
    {UCL_OPID(MACFILTER_SLOT, 0x06), ucl_opfun_AddMacFilterItem},
    {UCL_OPID(MACFILTER_SLOT, 0x07), ucl_opfun_EditMacFilterItem},
    {UCL_OPID(MACFILTER_SLOT, 0x08), ucl_opfun_DelMacFilterItem},
    {UCL_OPID(MACFILTER_SLOT, 0x09), ucl_opfun_RefreshMacFilterItem},
    {UCL_OP_END, nullptr},
};

// Configuration module callbacks in the order UCL_MOD_CFG expects. ucMacFilter_loadDefault fills
// both the default and the second default position.
const UCL_MOD_CFG kMacFilterModCfg = {
    "MACFILTER",
    ucMacFilter_execute,
    ucMacFilter_loadDefault,
    ucMacFilter_getSize,
    ucMacFilter_setBuffer,
    ucMacFilter_dataToJson,
    ucMacFilter_JsonToData,
    ucMacFilter_loadDefault,  // one default set for both modes
};

// The two registration results are OR-ed, so a failure of either gives a nonzero rc. The SSID
// application steps are set up in every case.
int macfilterModInit(int slot) {
    int rc = ucl_op_addMod(slot, kMacFilterOps);
    rc |= ucl_op_setModCfg(slot, &kMacFilterModCfg);
    macfilterSetSsidAppSteps();
    return rc;
}

}  // namespace

extern "C" {

int ucl_opfun_GetMacFilterGlobal(UCM_MSG_INFO *info) {
    return readOp<MacFilterGlobal>(info, MF_ORIGIN, [](const MacFilterRequest &req, MacFilterGlobal *out) {
        if (swGetMacFilterGlobal(out, req.radioIdx) != 0) MF_ERR("Get MacFilter Global Failed\n");
    });
}

int ucl_opfun_SetMacFilterGlobal(UCM_MSG_INFO *info) {
    return changeOp<MacFilterGlobal>(info, "pCfg", MF_ORIGIN, [](const MacFilterGlobal &in) {
        if (swSetMacFilterGlobal(&in, in.radioIdx) != 0) MF_ERR("Set MacFilter Global Failed\n");
    });
}

int ucl_opfun_GetMacFilterTable(UCM_MSG_INFO *info) {
    return readOp<MacFilterTable>(info, MF_ORIGIN, [](const MacFilterRequest &req, MacFilterTable *out) {
        if (swGetMacFilterTable(out, req.radioIdx) != 0) MF_ERR("Get MacFilter Table Failed\n");
    });
}

// On failure the item is zeroed, so the caller gets an empty item instead of a partly filled one.
int ucl_opfun_GetMacFilterItemByIndex(UCM_MSG_INFO *info) {
    return readOp<MacFilterItem>(info, MF_ORIGIN, [](const MacFilterRequest &req, MacFilterItem *out) {
        if (swGetMacFilterItemByIndex(out, req.value, req.radioIdx) != 0) {
            std::memset(out, 0, sizeof *out);
            MF_ERR("Get MacFilter Item by Index Failed\n");
        }
    });
}

int ucl_opfun_GetMacFilterItemByKey(UCM_MSG_INFO *info) {
    return readOp<MacFilterItem>(info, MF_ORIGIN, [](const MacFilterRequest &req, MacFilterItem *out) {
        if (swGetMacFilterItemByKey(out, req.value, req.radioIdx) != 0) {
            std::memset(out, 0, sizeof *out);
            MF_ERR("Get MacFilter Item by Key Failed\n");
        }
    });
}

// The lambda takes a mutable item because swAddMacFilterItem writes the new key into it.
// MACFILTER_ERR_EXIST and MACFILTER_ERR_FULL reach the caller as the result.
int ucl_opfun_AddMacFilterItem(UCM_MSG_INFO *info) {
    return resultOp<MacFilterItem>(info, "pItem", MF_ORIGIN, [](MacFilterItem &in) {
        const int rc = swAddMacFilterItem(&in, in.radioIdx);
        if (rc != 0) MF_ERR("Add MacFilter Item Failed\n");
        return rc;
    });
}

// The key carried in the item picks the entry to replace.
int ucl_opfun_EditMacFilterItem(UCM_MSG_INFO *info) {
    return resultOp<MacFilterItem>(info, "pItem", MF_ORIGIN, [](MacFilterItem &in) {
        const int rc = swEditMacFilterItem(&in, in.key, in.radioIdx);
        if (rc != 0) MF_ERR("Edit MacFilter Item Failed\n");
        return rc;
    });
}

// There is no result output, so a failed delete is only logged and the operation still returns 0.
int ucl_opfun_DelMacFilterItem(UCM_MSG_INFO *info) {
    return changeOp<MacFilterRequest>(info, "pInData", MF_ORIGIN, [](const MacFilterRequest &req) {
        if (swDelMacFilterItem(req.value, req.radioIdx) != 0) MF_ERR("Delete MacFilter Item Failed\n");
    });
}

// Any nonzero refresh result is reported as -1.
int ucl_opfun_RefreshMacFilterItem(UCM_MSG_INFO *info) {
    return resultOp<MacFilterRequest>(info, "pInData", MF_ORIGIN, [](const MacFilterRequest &req) {
        const int rc = swRefreshMacFilterItem(req.radioIdx);
        if (rc != 0) MF_ERR("Refresh MacFilter Item Failed\n");
        return rc != 0 ? -1 : 0;
    });
}

// Registers macfilterModInit for MACFILTER_SLOT; the operation and module tables are installed
// when it runs.
void macfilterModRegister(void) { ucl_op_registerOpApiArray(MACFILTER_SLOT, macfilterModInit); }

}  // extern "C"
