// WDS client module: the slot-11 operations and the "WDS" configuration
// module. Every operation runs under the radio lock.
#include <cstdio>
#include <cstring>

#include "poolmgr.h"
#include "ucl_op.h"
#include "wds_internal.h"
#include "wlan.h"

// The DHCP server's smart client follows the first radio whose client is
// on; the daemon links that module, tests of this library need not.
extern "C" void dhcpsSetWdsSource(int (*firstWdsRadio)(void)) __attribute__((weak));

namespace {

// The input record of an operation: present and exactly `size` bytes.
template <typename T>
bool readInput(const UCM_MSG_INFO *info, T *out, const char *func, int line) {
    if (info == nullptr || info->pInData == nullptr) {
        std::printf("[UCL_WDS_ERROR]%s %d: pInData is Null\n", func, line);
        return false;
    }
    if (info->inSize != static_cast<int>(sizeof(T))) {
        std::printf("[UCL_WDS_ERROR]%s %d: Msg is error! pMsgInfo->inSize is %d!\n", func, line, info->inSize);
        return false;
    }
    std::memcpy(out, info->pInData, sizeof(T));
    return true;
}

// A cleared output record of size bytes, filled by fill() under the radio
// lock; fill's failure fails the operation (no output).
template <typename Fill>
int output(UCM_MSG_INFO *info, size_t size, const char *func, int line, Fill &&fill) {
    void *out = ucl_memMalloc(size);
    if (out == nullptr) {
        std::printf("[UCL_WDS_ERROR]%s %d: ucl_memMalloc fail\n", func, line);
        return -1;
    }
    std::memset(out, 0, size);
    if (wlanRadioLock() != 0) {
        std::printf("[UCL_WDS_ERROR]%s %d: Lock Radio Error\n", func, line);
        ucl_memFree(out);
        return -1;
    }
    const int rc = fill(out);
    wlanRadioUnlock();
    if (rc != 0) {
        ucl_memFree(out);
        return -1;
    }
    info->pOutData = out;
    info->outSize = static_cast<int>(size);
    info->pfnFree = ucl_memFree;
    return 0;
}

const UCL_FUNC_DATA kWdsOps[] = {
    {0, nullptr},
    {UCL_OPID(WDS_SLOT, 0x01), ucl_opfun_GetWdsCfg},
    {UCL_OPID(WDS_SLOT, 0x02), ucl_opfun_SetWdsCfg},
    {UCL_OPID(WDS_SLOT, 0x03), ucl_opfun_GetFirstVapMac},
    {UCL_OP_END, nullptr},
};

const UCL_MOD_CFG kWdsModCfg = {
    "WDS",
    ucWds_execute,
    ucWds_loadDefault,
    ucWds_getSize,
    ucWds_setBuffer,
    ucWds_dataToJson,
    ucWds_JsonToData,
    ucWds_loadDefault,
};

int wdsModInit(int slot) {
    int rc = ucl_op_addMod(slot, kWdsOps);
    rc |= ucl_op_setModCfg(slot, &kWdsModCfg);
    if (dhcpsSetWdsSource != nullptr) dhcpsSetWdsSource(swWdsFirstRadio);
    return rc;
}

}  // namespace

extern "C" {

int ucl_opfun_GetWdsCfg(UCM_MSG_INFO *info) {
    int32_t radio;
    if (!readInput(info, &radio, __func__, __LINE__)) return -1;
    return output(info, sizeof(WdsCfg), __func__, __LINE__, [&](void *out) {
        WdsCfg c;
        if (swGetWdsCfg(&c, radio) != 0) {
            WDS_ERR("swGetWdsCfg fail\n");
            return -1;
        }
        std::memcpy(out, &c, sizeof c);
        return 0;
    });
}

int ucl_opfun_SetWdsCfg(UCM_MSG_INFO *info) {
    WdsCfg in;
    if (!readInput(info, &in, __func__, __LINE__)) return -1;
    return output(info, sizeof(int32_t), __func__, __LINE__, [&](void *out) {
        const int32_t rc = swSetWdsCfg(&in, in.radioID);
        if (rc != 0) WDS_ERR("swSetWdsCfg fail\n");
        std::memcpy(out, &rc, sizeof rc);
        return 0;
    });
}

int ucl_opfun_GetFirstVapMac(UCM_MSG_INFO *info) {
    int32_t radio;
    if (!readInput(info, &radio, __func__, __LINE__)) return -1;
    return output(info, WDS_FIRST_VAP_MAC_LEN, __func__, __LINE__, [&](void *out) {
        if (swGetFirstVapMac(static_cast<unsigned char *>(out), radio) != 0) {
            WDS_ERR("swGetFirstVapMac fail\n");
            return -1;
        }
        return 0;
    });
}

void wdsModRegister(void) { ucl_op_registerOpApiArray(WDS_SLOT, wdsModInit); }

}  // extern "C"
