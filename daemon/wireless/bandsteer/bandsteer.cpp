// Band steering: the stored record, its "BANDSTEERING" JSON object, the
// driver settings of a radio and the slot-24 operations (which do not take
// the radio lock: the settings are radio-wide keys of their own).
#include <cJSON.h>

#include <cstdio>
#include <cstring>

#include "bandsteer.h"
#include "cmdmsg.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "ucl_op.h"
#include "ucm_lock.h"
#include "wlan.h"

// Same prefixing as in the other modules, so the format must again be a literal.
#define BS_ERR(fmt, ...) std::printf("[UCL_BANDSTEERING_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace {

// Defaults in field order: steering off, threshold 20, diff threshold 4, max fail 10.
constexpr BandSteeringCfg kDefault = {0, 20, 4, 10};

// Stays null until setBuffer. swBandSteeringApplyRadio treats null as success, while the get and
// set primitives return -1.
BandSteeringCfg *gCfg = nullptr;  // in the store's data area
ucm::ModuleLock gLock;
using CfgGuard = ucm::LockGuard<gLock>;

// One table drives both JSON directions. The fields are uint8_t, which is why JsonToData bounds
// values to 0..255.
struct Field {
    const char *key;
    uint8_t BandSteeringCfg::*member;
};
const Field kFields[] = {
    {"bandSteerEnable", &BandSteeringCfg::bandSteerEnable},
    {"bandSteerthreshold", &BandSteeringCfg::bandSteerthreshold},
    {"bandSteerdiffThreshold", &BandSteeringCfg::bandSteerdiffThreshold},
    {"bandSteermaxFail", &BandSteeringCfg::bandSteermaxFail},
};

// Clamps the product's radio count into 0..WLAN_RADIO_MAX, so a negative count means no radios are
// pushed.
int radioCount() {
    const int n = prod_getRadioNum();
    return n < 0 ? 0 : (n > WLAN_RADIO_MAX ? WLAN_RADIO_MAX : n);
}

// All five commands run even after one fails, and their results are ORed. BndStrgCheckTime is
// always BANDSTEERING_CHECK_TIME (2000) and is not part of the record.
int pushOne(const BandSteeringCfg &c, int radio) {
    char n[WLAN_NAME_LEN];
    if (wlanGetWifiName(n, sizeof n, radio) != 0) return -1;
    int rc = cmdMsg("iwpriv %s set BndStrgEnable=%d", n, c.bandSteerEnable);
    rc |= cmdMsg("iwpriv %s set BndStrgCheckTime=%d", n, BANDSTEERING_CHECK_TIME);
    rc |= cmdMsg("iwpriv %s set BndStrgThreshold=%d", n, c.bandSteerthreshold);
    rc |= cmdMsg("iwpriv %s set BndStrgDiffThreshold=%d", n, c.bandSteerdiffThreshold);
    rc |= cmdMsg("iwpriv %s set BndStrgMaxFail=%d", n, c.bandSteermaxFail);
    return rc;
}

// The zero first entry and UCL_OP_END bracket the table. Operation 1 gets the record and operation
// 2 sets it.
const UCL_FUNC_DATA kOps[] = {
    {0, nullptr},
    {UCL_OPID(BANDSTEERING_SLOT, 1), ucl_opfun_GetBandSteering},
    {UCL_OPID(BANDSTEERING_SLOT, 2), ucl_opfun_SetBandSteering},
    {UCL_OP_END, nullptr},
};

const UCL_MOD_CFG kModCfg = {
    "BANDSTEERING",
    ucBandSteering_execute,
    ucBandSteering_loadDefault,
    ucBandSteering_getSize,
    ucBandSteering_setBuffer,
    ucBandSteering_dataToJson,
    ucBandSteering_JsonToData,
    nullptr,  // the same defaults in fit mode
};

// A failed semaphore is only reported. The OR of the two registration results is returned.
int modInit(int slot) {
    gLock.ready();
    if (gLock.sem == nullptr) BS_ERR("BandSteering sem create error\n");
    int rc = ucl_op_addMod(slot, kOps);
    rc |= ucl_op_setModCfg(slot, &kModCfg);
    return rc;
}

// Returns a zero-filled buffer from ucl_memAlloc. The operations hand it to the framework together
// with ucl_memFree as pfnFree.
void *outRecord(size_t size) {
    void *p = ucl_memMalloc(size);
    if (p != nullptr) std::memset(p, 0, size);
    return p;
}

}  // namespace

extern "C" {

int wlanBandSteeringPush(const BandSteeringCfg *cfg, int radio) {
    if (cfg == nullptr) return -1;
    // A radio of zero or more selects one radio, and one at or past the clamped count gives -1.
    // Any negative radio pushes to every radio and ORs the results, carrying on past a failed
    // radio.
    if (radio >= 0) return radio < radioCount() ? pushOne(*cfg, radio) : -1;
    int rc = 0;
    for (int r = 0; r < radioCount(); ++r) rc |= pushOne(*cfg, r);
    return rc;
}

int swBandSteeringApplyRadio(int radio) {
    if (gCfg == nullptr) return 0;  // the module is not part of this program
    BandSteeringCfg c;
    // Works from a locked copy, so a concurrent set cannot change the values halfway through the
    // five commands.
    if (ucBandSteeringGetCfg(&c) != 0) return -1;
    return wlanBandSteeringPush(&c, radio);
}

int ucBandSteeringGetCfg(BandSteeringCfg *cfg) {
    if (cfg == nullptr || gCfg == nullptr) {
        BS_ERR("bandSteeringCfg is NULL\n");
        return -1;
    }
    // The 4-byte record is copied whole under the lock.
    CfgGuard g;
    *cfg = *gCfg;
    return 0;
}

int ucBandSteeringSetCfg(const BandSteeringCfg *cfg) {
    if (cfg == nullptr || gCfg == nullptr) {
        BS_ERR("bandSteeringCfg is NULL\n");
        return -1;
    }
    CfgGuard g;
    *gCfg = *cfg;
    return 0;
}

int swBandSteeringGetCfg(BandSteeringCfg *cfg) { return ucBandSteeringGetCfg(cfg); }

int swBandSteeringSetCfg(const BandSteeringCfg *cfg) {
    if (cfg == nullptr) {
        BS_ERR("bandSteeringCfg is NULL.\r\n");
        return -1;
    }
    BandSteeringCfg old;
    if (ucBandSteeringGetCfg(&old) != 0) {
        BS_ERR("get bandsteering cfg failed.\r\n");
        return -1;
    }
    // An identical record returns 0 before the enable check or any command, so re-sending the
    // stored settings touches no radio.
    if (std::memcmp(&old, cfg, sizeof old) == 0) return 0;
    // The driver takes 0 or 1; any other value would be refused by the
    // driver after the other radios took it.
    if (cfg->bandSteerEnable > 1) {
        BS_ERR("invalid enable flag %d.\r\n", cfg->bandSteerEnable);
        return -1;
    }
    // The record is pushed to every radio first, then stored even if a radio failed. A failure in
    // either step makes the result -1.
    int rc = wlanBandSteeringPush(cfg, -1);
    rc |= ucBandSteeringSetCfg(cfg);
    if (rc != 0) {
        BS_ERR("set bandsteering cfg failed.\r\n");
        return -1;
    }
    return 0;
}

// The stored record reaches a radio when its first VAP comes up.
int ucBandSteering_execute(void) { return 0; }

// Stores kDefault only and sends nothing to the driver.
int ucBandSteering_loadDefault(void) { return ucBandSteeringSetCfg(&kDefault); }

// The store reserves 4 bytes (asserted in the header) for setBuffer.
int ucBandSteering_getSize(void) { return static_cast<int>(sizeof(BandSteeringCfg)); }

int ucBandSteering_setBuffer(void *buf) {
    gCfg = static_cast<BandSteeringCfg *>(buf);
    return 0;
}

void *ucBandSteering_dataToJson(void) {
    BandSteeringCfg c;
    if (gCfg == nullptr) {
        BS_ERR("BandSteering config is NULL\n");
        return nullptr;
    }
    if (ucBandSteeringGetCfg(&c) != 0) return nullptr;
    cJSON *obj = cJSON_CreateObject();
    if (obj == nullptr) return nullptr;
    for (const Field &f : kFields) {
        // If any number cannot be added, the partial object is deleted and null is returned.
        if (cJSON_AddNumberToObject(obj, f.key, c.*(f.member)) == nullptr) {
            cJSON_Delete(obj);
            return nullptr;
        }
    }
    return obj;
}

// A key of another type, or a number outside the field, leaves the field as it was.
int ucBandSteering_JsonToData(void *json) {
    if (gCfg == nullptr) {
        BS_ERR("BandSteering config is NULL\n");
        return -1;
    }
    BandSteeringCfg c;
    // Starts from the stored record, so missing keys keep their values.
    if (ucBandSteeringGetCfg(&c) != 0) return -1;
    const cJSON *obj = static_cast<const cJSON *>(json);
    for (const Field &f : kFields) {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, f.key);
        // For example, 300 or -1 leaves the field unchanged, and 20.9 is stored as 20 by the cast.
        if (cJSON_IsNumber(v) && v->valuedouble >= 0 && v->valuedouble <= 255)
            c.*(f.member) = static_cast<uint8_t>(v->valuedouble);
    }
    return ucBandSteeringSetCfg(&c);
}

int ucl_opfun_GetBandSteering(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    // On success the buffer belongs to the framework through pfnFree. On failure it is freed here
    // before returning -1.
    auto *out = static_cast<BandSteeringCfg *>(outRecord(sizeof(BandSteeringCfg)));
    if (out == nullptr) {
        BS_ERR("no memory.\r\n");
        return -1;
    }
    if (swBandSteeringGetCfg(out) != 0) {
        BS_ERR("swBandSteeringGetCfg failed.\r\n");
        ucl_memFree(out);
        return -1;
    }
    info->pOutData = out;
    info->outSize = sizeof(BandSteeringCfg);
    info->pfnFree = ucl_memFree;
    return 0;
}

int ucl_opfun_SetBandSteering(UCM_MSG_INFO *info) {
    if (info == nullptr || info->pInData == nullptr) {
        BS_ERR("pMsgData is NULL!\r\n");
        return -1;
    }
    // The input must be exactly 4 bytes, one per field.
    if (info->inSize != static_cast<int>(sizeof(BandSteeringCfg))) {
        BS_ERR("Msg is error! pMsg->inSize is %d.\r\n", info->inSize);
        return -1;
    }
    BandSteeringCfg in;
    std::memcpy(&in, info->pInData, sizeof in);
    auto *out = static_cast<int32_t *>(outRecord(sizeof(int32_t)));
    if (out == nullptr) {
        BS_ERR("malloc outdata failed.\r\n");
        return -1;
    }
    // The set's own result goes back as a 4-byte code. The operation still returns 0 once that
    // output exists, so the caller has to read the code to learn whether the set failed.
    const int32_t rc = swBandSteeringSetCfg(&in);
    if (rc != 0) BS_ERR("set bandsteering failed.\r\n");
    std::memcpy(out, &rc, sizeof rc);
    info->pOutData = out;
    info->outSize = sizeof(int32_t);
    info->pfnFree = ucl_memFree;
    return 0;
}

// Registers modInit for slot 24. The operations and callbacks are added when the framework calls
// it.
void bandSteeringModRegister(void) { ucl_op_registerOpApiArray(BANDSTEERING_SLOT, modInit); }

}  // extern "C"
