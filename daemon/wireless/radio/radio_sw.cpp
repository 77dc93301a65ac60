// Radio module: validation and sequencing of radio changes, the slot-6
// operations and the "RADIO" configuration module.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "addrconv.h"
#include "cmdmsg.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "radio.h"
#include "radio_internal.h"
#include "region.h"
#include "syslog.h"
#include "ucl_op.h"
#include "wlan.h"
#include "wlan_opout.h"

namespace {

// Set requests arrive as a RadioCfg copied out of the message. Under the radio lock, swSetRadioCfg
// validates and normalizes it with swCheckRadioCfg, compares it with the stored record, stores it
// and, outside fit mode, applies the difference to the driver. Get requests carry only a 4-byte
// radio index, which readRadioIndex checks. radioModRegister hands radioModInit to the op layer,
// which installs the operation table and the "RADIO" module whose execute hook starts the wireless
// subsystem. radioWirelessModeValue reads the table declared here.
constexpr int kWirelessMode[9] = {1, 4, 6, 0, 9, 2, 11, 8, 14};

// Valid indices are bounded by both the product's radio count and WLAN_RADIO_MAX; the loops below
// count up from 0 and stop at the first invalid index.
bool validRadio(int radio) { return radio >= 0 && radio < prod_getRadioNum() && radio < WLAN_RADIO_MAX; }

void radioName(int radio, char *buf) {
    // The buffer is left empty when the name cannot be read, so log entries still get a string.
    buf[0] = '\0';
    if (wlanGetWifiName(buf, WLAN_NAME_LEN, radio) != 0) buf[0] = '\0';
}

// True when any enabled SSID of the radio is TKIP-only; an unreadable view counts as none.
bool tkipOnlyInUse(int radio) {
    WlanSsidView v;
    if (wlanGetSsidView(radio, &v) != 0) return false;
    for (int i = 0; i < v.count; ++i)
        if (v.items[i].enable != 0 && v.items[i].tkipOnly != 0) return true;
    return false;
}

#define RADIO_ORIGIN (wlanop::Origin{"[UCL_RADIO_ERROR]", __func__, __LINE__})

// The radio index input of the Get operations.
bool readRadioIndex(UCM_MSG_INFO *info, int32_t *radio) {
    // The Get operations take exactly one int32_t, and any other input size is rejected before the
    // radio lock is taken.
    if (info->pInData == nullptr) {
        RADIO_ERR("pInData is NULL\n");
        return false;
    }
    if (info->inSize != static_cast<int>(sizeof(int32_t))) {
        RADIO_ERR("Msg is error! pMsgInfo->inSize is %d\n", info->inSize);
        return false;
    }
    std::memcpy(radio, info->pInData, sizeof *radio);
    return true;
}

// Each entry ties an operation number in RADIO_SLOT to its handler, and the table closes with
// UCL_OP_END.
const UCL_FUNC_DATA kRadioOps[] = {
    {0, nullptr},
    {UCL_OPID(RADIO_SLOT, 1), ucl_opfun_GetRadioCfg},
    {UCL_OPID(RADIO_SLOT, 2), ucl_opfun_SetRadioCfg},
    {UCL_OPID(RADIO_SLOT, 3), ucl_opfun_GetRadioExtCfg},
    {UCL_OPID(RADIO_SLOT, 4), ucl_opfun_setRadioSwitch},
    {UCL_OPID(RADIO_SLOT, 5), ucl_opfun_getRadioSwitch},
    {UCL_OPID(RADIO_SLOT, 6), ucl_opfun_getCurrentChannel},
    {UCL_OPID(RADIO_SLOT, 7), ucl_opfun_FlushRadioCfg},
    {UCL_OP_END, nullptr},
};

const UCL_MOD_CFG kRadioModCfg = {
    "RADIO",
    ucRadioCfg_execute,
    ucRadioCfg_loadDefault,
    ucRadioCfg_getSize,
    ucRadioCfg_setBuffer,
    ucRadioCfg_dataToJson,
    ucRadioCfg_JsonToData,
    nullptr,  // the same defaults in fit mode
};

// Both registration steps run and their results are ORed.
int radioModInit(int slot) {
    int rc = ucl_op_addMod(slot, kRadioOps);
    rc |= ucl_op_setModCfg(slot, &kRadioModCfg);
    return rc;
}

}  // namespace

extern "C" {

// Modes 0 to 8 index the table; anything else gives -1.
int radioWirelessModeValue(int mode) { return mode >= 0 && mode < 9 ? kWirelessMode[mode] : -1; }

int radioIsHtMode(int mode) { return mode == 2 || mode == 4 || mode == 6 || mode == 7 || mode == 8; }

// Only product frequency modes 2 and 4 count, and only then does swCheckRadioCfg admit wireless
// mode 8.
int radioIs11acCapable(int radio) {
    const int m = prod_getRadioSptFreqMode(radio);
    return m == 2 || m == 4 ? 1 : 0;
}

int swGetRadioFreqType(int radio) {
    RadioCfg c;
    if (ucGetRadioCfg(&c, radio) != 0) {
        RADIO_ERR("Get radio config error\n");
        return -1;
    }
    return c.freqtype;
}

// Each radio's stored freqtype is compared; a radio whose record cannot be read gives -1 and is
// not counted.
int swGetRadioNumByFreq(int type) {
    if (type < 0 || type > 1) {
        RADIO_ERR("Invalid freq type %d\n", type);
        return -1;
    }
    int n = 0;
    for (int r = 0; validRadio(r); ++r)
        if (swGetRadioFreqType(r) == type) ++n;
    return n;
}

int swGetRadioName(char *buf, int radio) {
    if (buf == nullptr) {
        RADIO_ERR("wifiName is NULL\n");
        return -1;
    }
    if (!validRadio(radio)) {
        RADIO_ERR("Invalid radio index\n");
        return -1;
    }
    return wlanGetWifiName(buf, WLAN_NAME_LEN, radio);
}

int swGetRadioDevIdx(int radio) { return prod_getRadioDevIdx(radio); }

// Works on the record in place. Some fields are corrected instead of rejected (the region, a zero
// power and the on/off flags), and the rest must be in range or -1 is returned. The band's
// temporary region record may also be rewritten along the way.
int swCheckRadioCfg(RadioCfg *cfg, int radio) {
    if (cfg == nullptr) {
        RADIO_ERR("pData is NULL\n");
        return -1;
    }
    if (cfg->radioID != radio) {
        RADIO_ERR("RadioIdx not match\n");
        return -1;
    }
    if (!validRadio(radio)) {
        RADIO_ERR("Invalid radio index\n");
        return -1;
    }
    // An out-of-range region falls back to 156.
    if (cfg->region < 1 || cfg->region > 5002) cfg->region = 156;
    if (cfg->freqtype < 0 || cfg->freqtype > 1) {
        RADIO_ERR("Invalid freq type %d\n", cfg->freqtype);
        return -1;
    }
    if (cfg->chwidth < 0 || cfg->chwidth > 3) {
        RADIO_ERR("Invalid channel width %d\n", cfg->chwidth);
        return -1;
    }
    // A new region is applied from the band's temporary record (the one the
    // client browsed); when the client did not browse it, it is read now, so
    // that the channel index is checked and applied in the record's own region.
    RegionInfo cur{};
    RegionInfo tmp{};
    // Region data is used only when both records are readable and the band type is unchanged;
    // otherwise freq stays -1 and any nonzero channel is rejected.
    const bool haveRegion = swGetRegionInfo(&cur, radio) == 0 && swGetTmpRegionInfo(&tmp, radio) == 0 &&
                            cfg->freqtype == swGetRadioFreqType(radio);
    // A region that is neither current nor already in the temporary record is loaded from file
    // into it, so the channel lookup below uses the new region.
    if (haveRegion && cur.regionCode != cfg->region && tmp.regionCode != cfg->region &&
        getRegionInfoFromFile(&tmp, cfg->region, radio) == 0)
        swSetTmpRegionInfo(&tmp, radio);
    // Channel 0 skips the band check; swGetRadioStatusInfo reports the driver's current channel
    // for it.
    if (cfg->channel != 0) {
        int freq = -1;
        if (haveRegion) {
            const RegionInfo &r = cur.regionCode != cfg->region ? tmp : cur;
            // The channel is a 1-based index into the region's table. For example, channel 3 whose
            // entry holds 2422 sets bit 0x1, which passes only with freqtype 0 and a product band
            // mask that has that bit.
            if (r.regionCode == cfg->region && cfg->channel >= 1 && cfg->channel <= r.channelNum &&
                cfg->channel <= REGION_CHANNEL_MAX)
                freq = r.channels[cfg->channel - 1].frequency;
        }
        const int band = prod_getRadioSptFreqBand(radio);
        int bit = 0;
        if (freq >= 2412 && freq <= 2472) bit = 0x1;
        if (freq >= 5180 && freq <= 5240) bit = 0x2;
        if (freq >= 5260 && freq <= 5320) bit = 0x4;
        if (freq >= 5500 && freq <= 5700) bit = 0x8;
        if (freq >= 5745 && freq <= 5825) bit = 0x10;
        const bool bandOfType = cfg->freqtype == 0 ? (freq >= 2412 && freq <= 2484) : (freq >= 4900);
        if (bit == 0 || band < 0 || (band & bit) == 0 || !bandOfType) {
            RADIO_ERR("Invalid channelIndex %d -> freq %d, radio %d not support this band\n", cfg->channel, freq,
                      radio);
            return -1;
        }
    }
    // A zero power is raised to 1 before the range check.
    if (cfg->power == 0) cfg->power = 1;
    if (cfg->power < 1 || cfg->power > 100) {
        RADIO_ERR("Invalid tx power %d\n", cfg->power);
        return -1;
    }
    // A radio without 11ac support accepts modes 0 to 7 only. After that, freqtype 0 needs modes 0
    // to 4 and freqtype 1 needs modes 5 and up.
    const int modeLimit = radioIs11acCapable(radio) != 0 ? 9 : 8;
    if (cfg->mode < 0 || cfg->mode >= modeLimit) {
        RADIO_ERR("Invalid wireless mode %d\n", cfg->mode);
        return -1;
    }
    if ((cfg->freqtype == 0 && cfg->mode > 4) || (cfg->freqtype == 1 && cfg->mode < 5)) {
        RADIO_ERR("Freq type %d and wireless mode %d conflict\n", cfg->freqtype, cfg->mode);
        return -1;
    }
    if (cfg->clientnum < 1 || cfg->clientnum > prod_getRadioMaxSta()) {
        RADIO_ERR("Invalid max client number %d\n", cfg->clientnum);
        return -1;
    }
    if (cfg->beacon < 40 || cfg->beacon > 2000) {
        RADIO_ERR("Invalid beacon interval %d\n", cfg->beacon);
        return -1;
    }
    if (cfg->rts < 1 || cfg->rts > 2346) {
        RADIO_ERR("Invalid rts value %d\n", cfg->rts);
        return -1;
    }
    if (cfg->frag < 256 || cfg->frag > 2346) {
        RADIO_ERR("Invalid fragment value %d\n", cfg->frag);
        return -1;
    }
    if (cfg->dtim < 1 || cfg->dtim > 255) {
        RADIO_ERR("Invalid DTIM value %d\n", cfg->dtim);
        return -1;
    }
    if (cfg->rfrssilimit < -127 || cfg->rfrssilimit > 0 || cfg->kickrssilimit < -127 || cfg->kickrssilimit > 0) {
        RADIO_ERR("Invalid rssi threshold %d %d\n", cfg->rfrssilimit, cfg->kickrssilimit);
        return -1;
    }
    if (cfg->maxtxpower < 1 || cfg->maxtxpower > 100) {
        RADIO_ERR("Invalid max tx power %d\n", cfg->maxtxpower);
        return -1;
    }
    // The flags are collapsed to 0 or 1, so the byte comparison in swSetRadioCfg sees no change
    // when a different nonzero value is sent.
    for (int32_t *b : {&cfg->wmm, &cfg->shortgi, &cfg->isolation, &cfg->probeRsp, &cfg->rflowrssi, &cfg->kicklowrssi,
                       &cfg->radioEnable})
        *b = *b != 0 ? 1 : 0;
    // Modes 2 and 6, which swGetRadioExtCfg reports as nOnly, are refused while a TKIP-only SSID
    // is enabled, with a distinct error code.
    if (tkipOnlyInUse(radio) && (cfg->mode == 2 || cfg->mode == 6)) {
        RADIO_ERR("11n only and TKIP conflict\n");
        return RADIO_ERR_TKIP_NONLY;
    }
    return 0;
}

int swSetRadioCfg(const RadioCfg *in, int radio) {
    if (in == nullptr) {
        RADIO_ERR("pData is NULL\n");
        return -1;
    }
    // The caller's record is copied because the check rewrites fields.
    RadioCfg next = *in;
    char name[WLAN_NAME_LEN] = "";
    // The name is looked up before validation so the invalid-config log entry can carry it.
    if (radio >= 0 && radio < WLAN_RADIO_MAX) radioName(radio, name);
    const int check = swCheckRadioCfg(&next, radio);
    if (check != 0) {
        syslogAdd(RADIO_LOG_INVALID_CFG, name);
        RADIO_ERR("Check radio config failed\n");
        return check;
    }
    RadioCfg old;
    if (swGetRadioCfg(&old, radio) != 0) return -1;
    // An identical record is neither stored nor applied but is still logged as a successful set.
    if (std::memcmp(&old, &next, sizeof old) == 0) {
        syslogAdd(RADIO_LOG_SET_OK, name);
        return 0;
    }
    int rc = ucSetRadioCfg(&next, radio);
    if (rc == 0 && wlanIsFitMode() == 0) {
        // The radio is switched on before the change is applied and off only after it, so the
        // apply step always runs with the radio on.
        if (old.radioEnable == 0 && next.radioEnable != 0) rc |= cmdMsg("iwpriv %s set RadioOn=1", name);
        rc |= wlanApplyRadioChange(&old, &next);
        if (old.radioEnable != 0 && next.radioEnable == 0) rc |= cmdMsg("iwpriv %s set RadioOn=0", name);
    }
    syslogAdd(rc == 0 ? RADIO_LOG_SET_OK : RADIO_LOG_SET_FAILED, name);
    return rc;
}

int swFlushRadioCfg(void) {
    int rc = 0;
    for (int r = 0; validRadio(r); ++r) {
        RadioCfg d;
        radioDefaultCfg(r, &d);
        // The lock is taken per radio, and a failure returns at once, leaving earlier radios
        // already reset to defaults.
        if (wlanRadioLock() != 0) {
            RADIO_ERR("Lock Radio Error\n");
            return -1;
        }
        rc |= swSetRadioCfg(&d, r);
        wlanRadioUnlock();
    }
    return rc;
}

int swGetRadioExtCfg(RadioExtCfg *out, int radio) {
    if (out == nullptr) {
        RADIO_ERR("pData is NULL\n");
        return -1;
    }
    RadioCfg c;
    if (swGetRadioCfg(&c, radio) != 0) return -1;
    out->nOnly = (c.mode == 2 || c.mode == 6) ? 1 : 0;
    out->tkip = tkipOnlyInUse(radio) ? 1 : 0;
    return 0;
}

int swGetCurrentChannel(int *out, int radio) {
    if (out == nullptr) {
        RADIO_ERR("pCurrentChannel is NULL\n");
        return -1;
    }
    if (!validRadio(radio)) {
        RADIO_ERR("Invalid radio index\n");
        return -1;
    }
    // The index from wlanRadioIsEnabled names the VAP whose interface is queried; below zero, no
    // VAP is up.
    const int idx = wlanRadioIsEnabled(radio);
    if (idx < 0) {
        RADIO_ERR("No vap exist maybe\n");
        return -1;
    }
    char name[WLAN_NAME_LEN];
    if (wlanGetVapName(name, sizeof name, idx, radio) != 0) return -1;
    *out = wlanGetCurChannel(name);
    return 0;
}

int swGetRadioStatusInfo(RadioStatusInfo *out, int radio) {
    if (out == nullptr) {
        RADIO_ERR("pData is NULL\n");
        return -1;
    }
    RadioCfg c;
    if (swGetRadioCfg(&c, radio) != 0) return -1;
    std::memset(out, 0, sizeof *out);
    out->radioNum = prod_getRadioNum();
    out->region = c.region;
    std::snprintf(out->width, sizeof out->width, "%s", regionWidthName(c.chwidth));
    if (wlanRadioIsEnabled(radio) < 0) {
        std::snprintf(out->channel, sizeof out->channel, "N/A");
    } else {
        int ch = 0;
        if (c.channel == 0) {
            swGetCurrentChannel(&ch, radio);
        } else {
            const int f = swGetFreqByChanIndex(c.channel, radio);
            // The frequency becomes a channel number: below 5001 it is (f-2407)/5, so 2437 gives
            // 6; from 5001 up it is (f-5000)/5, so 5180 gives 36.
            if (f > 0) ch = f < 5001 ? (f - 2407) / 5 : (f - 5000) / 5;
        }
        std::snprintf(out->channel, sizeof out->channel, "%-3d", ch);
    }
    std::snprintf(out->mode, sizeof out->mode, "%s", regionModeName(c.mode));
    std::snprintf(out->power, sizeof out->power, "%ddBm", c.power);
    return 0;
}

int swFitGetRadioStatusInfo(RadioFitStatus *out, int radio) {
    if (out == nullptr) {
        RADIO_ERR("pData is NULL\n");
        return -1;
    }
    RadioCfg c;
    if (swGetRadioCfg(&c, radio) != 0) return -1;
    int ch = 0;
    if (swGetCurrentChannel(&ch, radio) != 0) return 0;  // no VAP: left as it was
    out->channel = ch;
    out->mode = c.mode;
    out->power = c.power;
    return 0;
}

// ---- operations ----

int ucl_opfun_GetRadioCfg(UCM_MSG_INFO *info) {
    int32_t radio;
    if (info == nullptr || !readRadioIndex(info, &radio)) return -1;
    return wlanop::underRadioLock<RadioCfg>(info, sizeof(RadioCfg), RADIO_ORIGIN, [&](RadioCfg *out) {
        if (swGetRadioCfg(out, radio) != 0) RADIO_ERR("Get Radio Cfg Failed\n");
    });
}

int ucl_opfun_SetRadioCfg(UCM_MSG_INFO *info) {
    if (info == nullptr || info->pInData == nullptr) {
        RADIO_ERR("pMsgData is NULL\n");
        return -1;
    }
    if (info->inSize != static_cast<int>(sizeof(RadioCfg))) {
        RADIO_ERR("Msg is error! pMsgInfo->inSize is %d\n", info->inSize);
        return -1;
    }
    RadioCfg in;
    std::memcpy(&in, info->pInData, sizeof in);
    return wlanop::underRadioLock<int32_t>(info, sizeof(int32_t), RADIO_ORIGIN, [&](int32_t *out) {
        *out = swSetRadioCfg(&in, in.radioID);
        if (*out != 0) RADIO_ERR("Set Radio Cfg Failed\n");
    });
}

int ucl_opfun_GetRadioExtCfg(UCM_MSG_INFO *info) {
    int32_t radio;
    if (info == nullptr || !readRadioIndex(info, &radio)) return -1;
    return wlanop::underRadioLock<RadioExtCfg>(info, sizeof(RadioExtCfg), RADIO_ORIGIN, [&](RadioExtCfg *out) {
        if (swGetRadioExtCfg(out, radio) != 0) RADIO_ERR("Get Extern Radio Information Failed\n");
    });
}

int ucl_opfun_setRadioSwitch(UCM_MSG_INFO *info) {
    if (info == nullptr || info->pInData == nullptr) {
        std::printf("[error]%s %d: pMsgData is NULL!\n", __func__, __LINE__);
        return -1;
    }
    if (info->inSize != static_cast<int>(sizeof(int32_t))) {
        std::printf("[error]%s %d: Msg is error! pMsg->inSize is %d\n", __func__, __LINE__, info->inSize);
        return -1;
    }
    int32_t on;
    std::memcpy(&on, info->pInData, sizeof on);
    return wlanop::underRadioLock<unsigned char>(info, sizeof(int32_t), RADIO_ORIGIN, [&](unsigned char *out) {
        out[0] = static_cast<unsigned char>(wlanSetRadioSwitch(on));
    });
}

int ucl_opfun_getRadioSwitch(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    return wlanop::underRadioLock<int32_t>(info, sizeof(int32_t), RADIO_ORIGIN,
                                           [](int32_t *out) { *out = swGetRadioSwitch(); });
}

int ucl_opfun_getCurrentChannel(UCM_MSG_INFO *info) {
    if (info == nullptr || info->pInData == nullptr) {
        RADIO_ERR("pInData is NULL\n");
        return -1;
    }
    if (info->inSize != static_cast<int>(sizeof(int32_t))) {
        RADIO_ERR("in size don't match, %d %d.\r\n", info->inSize, static_cast<int>(sizeof(int32_t)));
        return -1;
    }
    int32_t radio;
    std::memcpy(&radio, info->pInData, sizeof radio);
    return wlanop::underRadioLock<int32_t>(info, sizeof(int32_t), RADIO_ORIGIN, [&](int32_t *out) {
        int ch = 0;
        // A failed lookup is answered with channel 0 rather than an error.
        if (swGetCurrentChannel(&ch, radio) != 0) ch = 0;
        *out = ch;
    });
}

int ucl_opfun_FlushRadioCfg(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    // No lock is taken here because swFlushRadioCfg locks per radio; the flush result travels in
    // the reply while the operation itself returns 0.
    auto *out = static_cast<int32_t *>(wlanop::alloc(sizeof(int32_t), RADIO_ORIGIN));
    if (out == nullptr) return -1;
    const int rc = swFlushRadioCfg();
    if (rc != 0) RADIO_ERR("Flush Radio Cfg Failed\n");
    *out = rc;
    wlanop::setOutput(info, out, sizeof(int32_t));
    return 0;
}

// ---- "RADIO" configuration module: the wireless start-up ----

int ucRadioCfg_execute(void) {
    std::printf("\n========   [%s:%d]wlan starts here    ========\n\n", __func__, __LINE__);
    // wlanInit does the wireless start-up, and its result picks the success or failure log entry.
    const int rc = wlanInit();
    syslogAdd(rc == 0 ? RADIO_LOG_INIT_OK : RADIO_LOG_INIT_FAILED);
    return rc;
}

void radioModRegister(void) { ucl_op_registerOpApiArray(RADIO_SLOT, radioModInit); }

}  // extern "C"
