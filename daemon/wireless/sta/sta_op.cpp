// Station table (slot 15) and site survey (slot 17): their operations and
// the station collection of a radio.
#include <cstdio>
#include <cstring>

#include "mssid.h"
#include "poolmgr.h"
#include "radio.h"
#include "sta.h"
#include "ucl_op.h"
#include "wlan.h"
#include "wlan_internal.h"
#include "wlan_opout.h"

// Both macros print a fixed tag, the calling function and line; the format supplies the line
// ending.
#define STA_ERR(fmt, ...) std::printf("[UCL_STA_TABLE_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define SEARCH_ERR(fmt, ...) std::printf("[UCL_SEARCH_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace {

// Operation 0x01 reads a station table and 0x02 disconnects stations.
const UCL_FUNC_DATA kStaOps[] = {
    {0, nullptr},
    {UCL_OPID(STA_SLOT, 0x01), ucl_opfun_GetStaTable},
    {UCL_OPID(STA_SLOT, 0x02), ucl_opfun_KickSta},
    {UCL_OP_END, nullptr},
};

const UCL_FUNC_DATA kSearchOps[] = {
    {0, nullptr},
    {UCL_OPID(SEARCH_SLOT, 0x01), ucl_opfun_GetSearch},
    {UCL_OP_END, nullptr},
};

int staModInit(int slot) { return ucl_op_addMod(slot, kStaOps); }
int searchModInit(int slot) { return ucl_op_addMod(slot, kSearchOps); }

// Marks the operation as having no output record; info must not be null.
void noOutput(UCM_MSG_INFO *info) {
    info->pOutData = nullptr;
    info->outSize = 0;
    info->pfnFree = nullptr;
}

}  // namespace

extern "C" {

// apIdx -1 means every SSID of the radio; the table is emptied first and each VAP's stations are
// appended to it by wlanGetStaInfo.
int swGetRunTimeStaTable(StaTable *table, int apIdx, int radio) {
    if (table == nullptr) {
        STA_ERR("pData is NULL\n");
        return -1;
    }
    if (!wlan::validRadio(radio)) {
        STA_ERR("Invalid radio index\n");
        return -1;
    }
    table->count = 0;
    if (apIdx != -1) return wlanGetStaInfo(table, apIdx, radio);
    // A radio with its MSSID switch off yields an empty table and success.
    if (swGetMssidEnabled(radio) != 1) return 0;
    int rc = 0;
    const int count = swGetMssidCount(radio);
    for (int i = 0; i < count; ++i) {
        MssidItem item;
        // A failed lookup marks the result as failed, but the remaining SSIDs are still read.
        if (swGetMssidItemByIndex(&item, i, radio) != 0) {
            rc = -1;
            continue;
        }
        rc |= wlanGetStaInfo(table, item.apIdx, radio);
    }
    return rc;
}

int ucl_opfun_GetStaTable(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    // The request must be exactly one StaTableRequest; it is copied out so no alignment of pInData
    // is needed.
    if (info->inSize != static_cast<int>(sizeof(StaTableRequest))) {
        STA_ERR("Msg is error! pMsgInfo->inSize is %d\n", info->inSize);
        return -1;
    }
    if (info->pInData == nullptr) {
        STA_ERR("pInData is NULL\n");
        return -1;
    }
    StaTableRequest req;
    std::memcpy(&req, info->pInData, sizeof req);
    const char *fn = __func__;
    // The filler returns nothing, so a failed read is only logged and whatever the table holds by
    // then is what the caller gets.
    return wlanop::underRadioLock<StaTable>(
        info, sizeof(StaTable), wlanop::Origin{"[UCL_STA_TABLE_ERROR]", fn, __LINE__}, [&](StaTable *out) {
            if (swGetRunTimeStaTable(out, req.apIdx, req.radio) != 0)
                std::printf("[UCL_STA_TABLE_ERROR]%s %d: Get StaTable Failed\n", fn, __LINE__);
        });
}

int ucl_opfun_KickSta(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    if (info->pInData == nullptr || info->inSize != static_cast<int>(sizeof(StaKickRequest))) {
        STA_ERR("size error\n");
        return -1;
    }
    StaKickRequest req;
    std::memcpy(&req, info->pInData, sizeof req);
    // A negative count becomes 0 and one above STA_KICK_MAX is cut to it.
    const int count = req.count < 0 ? 0 : (req.count > STA_KICK_MAX ? STA_KICK_MAX : req.count);
    for (int i = 0; i < count; ++i) {
        char mac[STA_MAC_TEXT + 1];
        // Each MAC field is fixed-width text without a guaranteed terminator, so it is copied and
        // terminated here; the result of each kick is not checked.
        std::memcpy(mac, req.mac[i], STA_MAC_TEXT);
        mac[STA_MAC_TEXT] = '\0';
        wlanKickStation(req.radio, mac);
    }
    noOutput(info);
    return 0;
}

int ucl_opfun_GetSearch(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    if (info->pInData == nullptr) {
        SEARCH_ERR("pMsgInfo->pInData is NULL.\r\n");
        return -1;
    }
    if (info->inSize != static_cast<int>(sizeof(int32_t))) {
        SEARCH_ERR("Msg is error! pMsgInfo->inSize is %d\r\n", info->inSize);
        return -1;
    }
    int32_t radio = 0;
    std::memcpy(&radio, info->pInData, sizeof radio);
    // The lock is taken only for a valid radio; a failed lock is logged with the same radio
    // message.
    if (!wlan::validRadio(radio) || wlanRadioLock() != 0) {
        SEARCH_ERR("radio id error %d\r\n", radio);
        return -1;
    }
    WlanSsidView view{};
    // A site survey needs the radio's WDS client VAP; every failure after the lock releases it
    // before returning.
    if (wlanGetSsidView(radio, &view) != 0 || view.wdsEnabled == 0) {
        SEARCH_ERR("client VAP isn't available.\r\n");
        wlanRadioUnlock();
        return -1;
    }
    auto *out = static_cast<SurveyResult *>(ucl_memMalloc(sizeof(SurveyResult)));
    if (out == nullptr) {
        SEARCH_ERR("pMsgInfo->pOutData is NULL.\r\n");
        wlanRadioUnlock();
        return -1;
    }
    std::memset(out, 0, sizeof *out);
    RadioCfg cfg{};
    // If the radio configuration cannot be read, region, mode and channel width stay 0.
    if (swGetRadioCfg(&cfg, radio) == 0) {
        out->region = cfg.region;
        out->mode = cfg.mode;
        out->chwidth = cfg.chwidth;
    }
    char name[WLAN_NAME_LEN];
    // When the VAP name cannot be found, the result is still returned, with no entries.
    if (wlanGetVapName(name, sizeof name, WLAN_WDS_APIDX, radio) == 0) wlanScanAp(out, name, radio);
    wlanRadioUnlock();
    wlanop::setOutput(info, out, sizeof(SurveyResult));
    return 0;
}

void staModRegister(void) { ucl_op_registerOpApiArray(STA_SLOT, staModInit); }
void searchModRegister(void) { ucl_op_registerOpApiArray(SEARCH_SLOT, searchModInit); }

}  // extern "C"
