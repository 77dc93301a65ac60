// Controller-managed MAC filter: the slot-10 operations, the "MACFILTERFIT"
// configuration module, and both filters' steps in the SSID application.
#include <cstdio>
#include <cstring>

#include "macfilter_internal.h"
#include "ssidapp.h"
#include "ucl_op.h"
#include "wlan.h"
#include "wlan_opout.h"

namespace {

// Expands at each use site, so __func__ and __LINE__ name the operation that calls fitOp rather
// than fitOp itself.
#define MFF_ORIGIN (wlanop::Origin{"[UCL_MACFILTERFIT_ERROR]", __func__, __LINE__})

// The 3006-byte request in, the int32 result out, under the radio lock.
template <typename Action>
int fitOp(UCM_MSG_INFO *info, wlanop::Origin o, const char *failMsg, Action &&action) {
    if (info == nullptr) return -1;
    // The size must match the request record exactly; a shorter or longer request is refused
    // before any wireless state is touched.
    if (info->inSize != static_cast<int>(sizeof(FitMacFilterCfg))) {
        std::printf("%s%s %d: size error:in %d != need %d\n", o.tag, o.func, o.line, info->inSize,
                    static_cast<int>(sizeof(FitMacFilterCfg)));
        return -1;
    }
    if (info->pInData == nullptr) {
        std::printf("%s%s %d: fitMacFilterCfg is NULL\n", o.tag, o.func, o.line);
        return -1;
    }
    // The handlers rewrite the request's apIdx field while they walk the SSIDs, so they work on
    // this local copy and the dispatcher's input buffer stays as sent.
    FitMacFilterCfg req;
    std::memcpy(&req, info->pInData, sizeof req);
    // The operation returns 0 whenever the record and the lock were had; the handler's own result
    // travels only in the int32 output, and a nonzero one is also logged with failMsg.
    return wlanop::underRadioLock<int32_t>(info, sizeof(int32_t), o, [&](int32_t *out) {
        *out = action(req);
        if (*out != 0) std::printf("%s%s %d: %s\n", o.tag, o.func, o.line, failMsg);
    });
}

// Operation ids 0x01 to 0x06 of the slot map to the handlers below, and UCL_OP_END closes the
// table.
const UCL_FUNC_DATA kFitOps[] = {
    {0, nullptr},
    {UCL_OPID(MACFILTERFIT_SLOT, 0x01), ucl_opfun_fit_AddOnlyMacFilterItem},
    {UCL_OPID(MACFILTERFIT_SLOT, 0x02), ucl_opfun_fit_DelOnlyMacFilterItem},
    {UCL_OPID(MACFILTERFIT_SLOT, 0x03), ucl_opfun_fit_ClearAndAddMacfilterItem},
    {UCL_OPID(MACFILTERFIT_SLOT, 0x04), ucl_opfun_fit_DenyAllMacfilter},
    {UCL_OPID(MACFILTERFIT_SLOT, 0x05), ucl_opfun_fit_CleanMacfilterBySsid},
    {UCL_OPID(MACFILTERFIT_SLOT, 0x06), ucl_opfun_fit_AddMacfilterByApIdx},
    {UCL_OP_END, nullptr},
};

// Slots of the configuration module record, in the order of UCL_MOD_CFG: execute, defaults, size,
// buffer, the two JSON conversions, and the controller-mode defaults.
const UCL_MOD_CFG kFitModCfg = {
    "MACFILTERFIT",
    ucMacFilterFit_execute,
    ucMacFilterFit_loadDefault,
    ucMacFilterFit_getSize,
    ucMacFilterFit_setBuffer,
    ucMacFilterFit_dataToJson,
    ucMacFilterFit_JsonToData,
    ucMacFilterFit_loadFitDefault,
};

// Registration results are ORed, and the SSID application steps are installed even when a
// registration failed.
int fitModInit(int slot) {
    int rc = ucl_op_addMod(slot, kFitOps);
    rc |= ucl_op_setModCfg(slot, &kFitModCfg);
    macfilterSetSsidAppSteps();
    return rc;
}

// The SSID application's steps; a filter whose store is not there (its
// module not loaded) has nothing to push.
int fatStep(int radio) { return macfilter::haveArea() ? swMacFilterReload(radio) : 0; }
// A negative apIdx pushes every SSID of the radio; any other value pushes only that VAP.
int fitStep(int radio, int apIdx) {
    if (!macfilterfit::haveArea()) return 0;
    return apIdx < 0 ? wlanMacFilterFitInit(radio) : wlanMacFilterFitInitByApIdx(apIdx, radio);
}

}  // namespace

extern "C" {

int ucl_opfun_fit_AddOnlyMacFilterItem(UCM_MSG_INFO *info) {
    return fitOp(info, MFF_ORIGIN, "Add MacFilter Item For Fit AP Failed",
                 [](FitMacFilterCfg &r) { return swFitAddOnlyMacFilterItem(&r); });
}

int ucl_opfun_fit_DelOnlyMacFilterItem(UCM_MSG_INFO *info) {
    return fitOp(info, MFF_ORIGIN, "Delete MacFilter Item For Fit AP Failed",
                 [](FitMacFilterCfg &r) { return swFitDelOnlyMacFilterItem(&r); });
}

int ucl_opfun_fit_ClearAndAddMacfilterItem(UCM_MSG_INFO *info) {
    return fitOp(info, MFF_ORIGIN, "Clean and Add MacFilter Item For Fit AP Failed",
                 [](FitMacFilterCfg &r) { return swFitClearAndAddMacFilterItem(&r); });
}

int ucl_opfun_fit_DenyAllMacfilter(UCM_MSG_INFO *info) {
    return fitOp(info, MFF_ORIGIN, "Deny All MacFilter Item Failed", [](FitMacFilterCfg &) { return 0; });
}

int ucl_opfun_fit_CleanMacfilterBySsid(UCM_MSG_INFO *info) {
    return fitOp(info, MFF_ORIGIN, "Deny All MacFilter Item Failed",
                 [](FitMacFilterCfg &r) { return swFitCleanMacfilterBySsid(&r); });
}

int ucl_opfun_fit_AddMacfilterByApIdx(UCM_MSG_INFO *info) {
    return fitOp(info, MFF_ORIGIN, "Add MacFilter Item Failed",
                 [](FitMacFilterCfg &r) { return swFitAddMacfilterByApIdx(&r); });
}

// The slot's operations and module are set up later, when the registry calls fitModInit with the
// slot.
void macfilterfitModRegister(void) { ucl_op_registerOpApiArray(MACFILTERFIT_SLOT, fitModInit); }

// The standalone and the controller-managed filter steps are handed to the SSID application
// together, so it runs both.
void macfilterSetSsidAppSteps(void) { wlanSetMacFilterSteps(fatStep, fitStep); }

}  // extern "C"
