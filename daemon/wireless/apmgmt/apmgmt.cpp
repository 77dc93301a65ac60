// Fit AP management settings: the controller-managed flag of a radio, the
// station keep-alive and idle timeouts (sent to every radio and stored), the
// "APMGMT" JSON object and the slot-20 operations.
#include <cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "apmgmt.h"
#include "cmdmsg.h"
#include "productinfo.h"
#include "ucl_op.h"
#include "ucm_lock.h"
#include "wlan.h"

// Puts the module tag, the calling function and the line in front of each message. The format must
// be a string literal because it is pasted after that prefix.
#define APMGMT_ERR(fmt, ...) std::printf("[UCL_APMGMT_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace {

// Stays null until ucApMgmt_setBuffer hands over the store's area. Until then the get and set
// primitives and both JSON conversions return -1 or null.
FitMgmtTimeout *gCfg = nullptr;  // in the store's data area
// Guards each copy into and out of gCfg. modInit makes it ready before any operation is added.
ucm::ModuleLock gLock;
using CfgGuard = ucm::LockGuard<gLock>;

// Ties a JSON key to a timeout field through a member pointer. dataToJson and JsonToData walk the
// same table, so their keys cannot drift apart.
struct Field {
    const char *key;
    uint32_t FitMgmtTimeout::*member;
};
const Field kFields[] = {
    {"onlineIntval", &FitMgmtTimeout::onlineIntval},
    {"onlineTime", &FitMgmtTimeout::onlineTime},
    {"freeInval", &FitMgmtTimeout::freeInval},
};

// Clamps the product's radio count into 0..WLAN_RADIO_MAX. A count of -1 gives 0, so every loop
// over radios then does nothing.
int radioCount() {
    const int n = prod_getRadioNum();
    return n < 0 ? 0 : (n > WLAN_RADIO_MAX ? WLAN_RADIO_MAX : n);
}

// "iwpriv N set KEY=VALUE" and the radio's dat key KEY.
int radioKey(const char *n, int radio, const char *key, uint32_t value) {
    // The iwpriv result is ORed with the dat update, so the dat file is written even when the
    // command fails, and a nonzero result from either step reaches the caller (0 | -1 gives -1).
    int rc = cmdMsg("iwpriv %s set %s=%u", n, key, value);
    const std::string text = std::to_string(value);
    return rc | wlanUpdateCfg2Dat(key, text.c_str(), WLAN_NO_NUMBER, radio);
}

// Size and presence of an operation's input; false with the message.
bool inputOk(const UCM_MSG_INFO *info, int size, const char *func, int line) {
    // Both messages carry the function and line passed in by the caller, so they point at the
    // operation rather than at this helper.
    if (info == nullptr || info->pInData == nullptr) {
        std::printf("[UCL_APMGMT_ERROR]%s %d: pMsgData is NULL!\n", func, line);
        return false;
    }
    // The size must match exactly because the input is copied byte for byte into a fixed record: 8
    // bytes for SetFitFlag, 12 for the timeouts.
    if (info->inSize != size) {
        std::printf("[UCL_APMGMT_ERROR]%s %d: Msg is error! pMsgInfo->inSize is %d!\n", func, line, info->inSize);
        return false;
    }
    return true;
}

// The zero first entry and UCL_OP_END bracket the table given to ucl_op_addMod. Operation 1 of the
// slot sets the flag and operation 2 sets the timeouts.
const UCL_FUNC_DATA kOps[] = {
    {0, nullptr},
    {UCL_OPID(APMGMT_SLOT, 1), ucl_opfun_SetFitFlag},
    {UCL_OPID(APMGMT_SLOT, 2), ucl_opfun_SetFitMgmtTimeout},
    {UCL_OP_END, nullptr},
};

const UCL_MOD_CFG kModCfg = {
    "APMGMT",
    ucApMgmt_execute,
    ucApMgmt_loadDefault,
    ucApMgmt_getSize,
    ucApMgmt_setBuffer,
    ucApMgmt_dataToJson,
    ucApMgmt_JsonToData,
    nullptr,  // the same defaults in fit mode
};

// A failed semaphore is only reported and registration still goes ahead. The OR of the two
// registration results is returned.
int modInit(int slot) {
    gLock.ready();
    if (gLock.sem == nullptr) APMGMT_ERR("ucApMgmt Sem create error\n");
    int rc = ucl_op_addMod(slot, kOps);
    rc |= ucl_op_setModCfg(slot, &kModCfg);
    return rc;
}

}  // namespace

extern "C" {

int swSetFitFlag(int flag, int radio) {
    // The upper bound is the clamped count, so radio 2 is refused on a product reporting two
    // radios.
    if (radio < 0 || radio >= radioCount()) {
        APMGMT_ERR("Invalid radio index\n");
        return -1;
    }
    // The driver knows 0 and 1 only; another value would leave the dat file
    // saying what the driver refused.
    if (flag != 0 && flag != 1) {
        APMGMT_ERR("Invalid fit flag %d\n", flag);
        return -1;
    }
    char n[WLAN_NAME_LEN];
    // A radio whose name cannot be looked up returns -1 before any command or dat write.
    if (wlanGetWifiName(n, sizeof n, radio) != 0) return -1;
    return radioKey(n, radio, "FitFlag", static_cast<uint32_t>(flag));
}

int swSetFitMgmtTimeout(const FitMgmtTimeout *t) {
    if (t == nullptr) {
        APMGMT_ERR("pTimeout is NULL\n");
        return -1;
    }
    int rc = 0;
    // A radio whose name lookup fails sets the result to -1, but the loop still goes on to the
    // remaining radios.
    for (int r = 0; r < radioCount(); ++r) {
        char n[WLAN_NAME_LEN];
        if (wlanGetWifiName(n, sizeof n, r) != 0) {
            rc = -1;
            continue;
        }
        rc |= radioKey(n, r, "StationKeepAlive", t->onlineIntval);
        // nullRetryLimit is always the fixed APMGMT_NULL_RETRY_LIMIT (2). onlineTime is never sent
        // to a radio.
        rc |= radioKey(n, r, "nullRetryLimit", APMGMT_NULL_RETRY_LIMIT);
        rc |= radioKey(n, r, "StaIdleTimeout", t->freeInval);
    }
    // The record is stored after the radios whatever they returned, and the store result is ORed
    // into the same code.
    rc |= ucSetFitMgmtTimeout(t);
    return rc;
}

int ucGetFitMgmtTimeout(FitMgmtTimeout *out) {
    if (out == nullptr || gCfg == nullptr) {
        APMGMT_ERR("pTimeout is NULL\n");
        return -1;
    }
    // The whole 12-byte record is copied under the lock, so a reader never sees half of a
    // concurrent set.
    CfgGuard g;
    *out = *gCfg;
    return 0;
}

int ucSetFitMgmtTimeout(const FitMgmtTimeout *in) {
    if (in == nullptr || gCfg == nullptr) {
        APMGMT_ERR("pTimeout is NULL\n");
        return -1;
    }
    CfgGuard g;
    *gCfg = *in;
    return 0;
}

// The stored timeouts reach the driver only through the operation.
int ucApMgmt_execute(void) { return 0; }

// Every default timeout field is zero.
int ucApMgmt_loadDefault(void) {
    const FitMgmtTimeout zero{};
    return ucSetFitMgmtTimeout(&zero);
}

// The store reserves this many bytes (12, asserted in the header) and passes the area to
// setBuffer.
int ucApMgmt_getSize(void) { return static_cast<int>(sizeof(FitMgmtTimeout)); }

int ucApMgmt_setBuffer(void *buf) {
    gCfg = static_cast<FitMgmtTimeout *>(buf);
    return 0;
}

void *ucApMgmt_dataToJson(void) {
    if (gCfg == nullptr) {
        APMGMT_ERR("ucApMgmtTimeout config is NULL\n");
        return nullptr;
    }
    FitMgmtTimeout t;
    // Reads through the locked copy, not gCfg directly. If any number cannot be added, the partial
    // object is deleted and null is returned.
    if (ucGetFitMgmtTimeout(&t) != 0) return nullptr;
    cJSON *obj = cJSON_CreateObject();
    if (obj == nullptr) return nullptr;
    for (const Field &f : kFields) {
        if (cJSON_AddNumberToObject(obj, f.key, t.*(f.member)) == nullptr) {
            cJSON_Delete(obj);
            return nullptr;
        }
    }
    return obj;
}

// A key that is missing, not a number or outside 32 bits leaves its field.
int ucApMgmt_JsonToData(void *json) {
    const cJSON *obj = static_cast<const cJSON *>(json);
    if (obj == nullptr || gCfg == nullptr) {
        APMGMT_ERR("apmgmt config is NULL\n");
        return -1;
    }
    FitMgmtTimeout t;
    // Starts from the stored record, so keys that are absent keep their values. For example, an
    // object holding only freeInval changes that field alone.
    if (ucGetFitMgmtTimeout(&t) != 0) return -1;
    for (const Field &f : kFields) {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, f.key);
        // The bounds are the uint32_t range. A fraction is truncated by the cast, so 3.7 is stored
        // as 3.
        if (cJSON_IsNumber(v) && v->valuedouble >= 0 && v->valuedouble <= 4294967295.0)
            t.*(f.member) = static_cast<uint32_t>(v->valuedouble);
    }
    return ucSetFitMgmtTimeout(&t);
}

int ucl_opfun_SetFitFlag(UCM_MSG_INFO *info) {
    if (!inputOk(info, sizeof(FitFlagReq), __func__, __LINE__)) return -1;
    FitFlagReq req;
    std::memcpy(&req, info->pInData, sizeof req);
    // The radio lock is held only around the driver and dat writes. It is released before the
    // result is checked, so every path that took it also unlocks it.
    if (wlanRadioLock() != 0) {
        APMGMT_ERR("Lock Radio Error\n");
        return -1;
    }
    const int rc = swSetFitFlag(req.flag, req.radio);
    wlanRadioUnlock();
    if (rc != 0) {
        APMGMT_ERR("Set fit ap flag ERROR\n");
        return -1;
    }
    return 0;
}

int ucl_opfun_SetFitMgmtTimeout(UCM_MSG_INFO *info) {
    if (!inputOk(info, sizeof(FitMgmtTimeout), __func__, __LINE__)) return -1;
    FitMgmtTimeout t;
    std::memcpy(&t, info->pInData, sizeof t);
    if (wlanRadioLock() != 0) {
        APMGMT_ERR("Lock Radio Error\n");
        return -1;
    }
    // The ORed detail from swSetFitMgmtTimeout is reduced to 0 or -1 for the caller.
    const int rc = swSetFitMgmtTimeout(&t);
    wlanRadioUnlock();
    if (rc != 0) {
        APMGMT_ERR("Set fit ap management timeout ERROR\n");
        return -1;
    }
    return 0;
}

// Registers modInit for slot 20. The operations and callbacks are added only when the framework
// calls it.
void apMgmtModRegister(void) { ucl_op_registerOpApiArray(APMGMT_SLOT, modInit); }

}  // extern "C"
