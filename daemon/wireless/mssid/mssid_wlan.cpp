// SSID application, driver layer: an SSID item becomes a running VAP (up, in
// the LAN bridge, with its per-SSID driver settings), is torn down, edited
// (rebuilt only when its SSID text or security changes), re-asserted; the
// start of every SSID of a radio, the rate limit and the first SSID's VLAN.
// Every step is a command through the command service and, where the driver
// keeps the value, an update of the radio's dat file; a sequence runs every
// step and returns the OR of their results. Callers hold the radio lock.
#include <cstdio>
#include <cstring>

#include "cmdmsg.h"
#include "mssid.h"
#include "productinfo.h"
#include "radio.h"
#include "ssidapp.h"
#include "ssidapp_internal.h"
#include "wlan.h"
#include "wlsec.h"

// Each public entry point checks the radio and VAP index, resolves the VAP interface name and then
// issues driver commands, mostly through vapKey and radioKey, which pair an iwpriv setting with
// its dat-file entry. wlanCreateVap brings one item up and wlanDownVap takes it down. editVap
// compares the old and new item to choose between changing settings in place and a full
// down-plus-rebuild. swMssidInit walks the radio's item table at start-up, while the rate-limit
// and VLAN entry points change one setting of an existing VAP. A nonzero result means at least one
// step failed, though later steps still ran.
#define MSSID_ERR(fmt, ...) std::printf("[UCL_MSSID_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace {

// Zero when the low-RSSI association check is off, -1 when it is on with a zero limit, otherwise
// the limit itself: rflowrssi 1 with rfrssilimit -70 gives -70. kickValue follows the same rule
// for the kick threshold.
int assocValue(const RadioCfg &c) { return c.rflowrssi == 0 ? 0 : (c.rfrssilimit == 0 ? -1 : c.rfrssilimit); }
int kickValue(const RadioCfg &c) { return c.kicklowrssi == 0 ? 0 : (c.kickrssilimit == 0 ? -1 : c.kickrssilimit); }

bool validRadio(int radio) { return radio >= 0 && radio < prod_getRadioNum() && radio < WLAN_RADIO_MAX; }

// The product's per-radio SSID count bounds the index, but a count below 1 or above WLAN_VAP_MAX
// falls back to WLAN_VAP_MAX; with a count of 4, only indices 0 to 3 pass.
bool validApIdx(int apIdx) {
    const int n = prod_getMssidNumPerRadio();
    return apIdx >= 0 && apIdx < (n > WLAN_VAP_MAX || n < 1 ? WLAN_VAP_MAX : n);
}

// "iwpriv V set KEY=N" and the per-VAP dat field KEY = N.
int vapKey(const char *v, int apIdx, int radio, const char *key, int value) {
    int rc = cmdMsg("iwpriv %s set %s=%d", v, key, value);
    return rc | wlanUpdateVapCfg2Dat(key, apIdx, nullptr, value, radio);
}

// "iwpriv V set KEY=N" and the radio dat key.
int radioKey(const char *v, int radio, const char *key, int value) {
    int rc = cmdMsg("iwpriv %s set %s=%d", v, key, value);
    return rc | wlanUpdateCfg2Dat(key, nullptr, value, radio);
}

void pause(int seconds) {
    if (seconds > 0) sleepMsg(seconds);
}

// Driver value of a rate limit type 1, 2, 3; -1 for any other.
int rateLimitValue(int type) { return type >= 1 && type <= 3 ? type - 1 : -1; }

int sendRateLimit(const char *v, int type, uint32_t up, uint32_t down) {
    int rc = cmdMsg("iwpriv %s set RateLimitType=%d", v, type);
    rc |= cmdMsg("iwpriv %s set RateLimitUp=%d", v, static_cast<int>(up));
    return rc | cmdMsg("iwpriv %s set RateLimitDown=%d", v, static_cast<int>(down));
}

// A disabled VLAN is always sent as 0, whatever the vlan field holds.
int vlanValue(const MssidItem &item) { return item.enableVlan != 0 ? item.vlan : 0; }

// Rebuild of an edited item: creation, security, network types and, in fat
// mode, the radio's MAC filter.
int rebuild(const MssidItem &item, int radio) {
    // The VAP is created and brought up first; security, network types and, outside fit mode, the
    // MAC filter are then applied to it, with all results ORed.
    int rc = wlanCreateVap(&item, radio);
    rc |= wlanSetApSecurity(&item, radio);
    rc |= wlanReloadNetworkType(radio);
    if (wlanIsFitMode() == 0) rc |= ssidapp::hooks().applyMacFilter(radio);
    return rc;
}

// The table position of the radio's item with apIdx, -1 when none.
int positionOfApIdx(int apIdx, int radio, MssidItem *out) {
    const int count = swGetMssidCount(radio);
    for (int i = 0; i < count; ++i) {
        if (swGetMssidItemByIndex(out, i, radio) == 0 && out->apIdx == apIdx) return i;
    }
    return -1;
}

enum class EditKind { Normal, Guide };

// The enable flags select the case: off to off does nothing, on to off only takes the VAP down,
// off to on rebuilds from the new item, and on to on compares the two items field by field.
int editVap(const MssidItem *oldItem, const MssidItem *newItem, EditKind kind) {
    if (oldItem == nullptr || newItem == nullptr) return -1;
    const int radio = newItem->radioIdx;
    if (!validRadio(radio) || !validApIdx(newItem->apIdx)) return -1;
    const bool wasOn = oldItem->enable != 0, isOn = newItem->enable != 0;
    if (!wasOn && !isOn) return 0;
    if (wasOn && !isOn) return wlanDownVap(oldItem->apIdx, radio);
    if (!wasOn) return rebuild(*newItem, radio);

    char v[WLAN_NAME_LEN];
    if (wlanGetVapName(v, sizeof v, newItem->apIdx, radio) != 0) return -1;
    const int apIdx = newItem->apIdx;
    // Both comparisons cover every byte of the field, so a difference anywhere in the SSID buffer
    // or security record, even past the terminator, counts as a change.
    const bool ssidChanged = std::memcmp(oldItem->ssid, newItem->ssid, sizeof newItem->ssid) != 0;
    const bool secChanged = std::memcmp(&oldItem->sec, &newItem->sec, sizeof newItem->sec) != 0;
    const bool secured = oldItem->sec.secMode != SEC_MODE_OPEN || newItem->sec.secMode != SEC_MODE_OPEN;
    const std::string ssid = ssidapp::itemSsid(*newItem);
    int rc = 0;

    // A changed SSID or security record is a rebuild case when either side is not open. Renaming a
    // PSK SSID through wlanEditVap takes the VAP down and rebuilds it, while the guide path keeps
    // it up.
    if ((ssidChanged || secChanged) && secured) {
        if (kind == EditKind::Normal) {
            rc = wlanDownVap(oldItem->apIdx, radio);
            return rc | rebuild(*newItem, radio);
        }
        // The setup guide changes SSID and security in place, the VAP stays up;
        // the SSID goes last (it restarts the BSS).
        if (oldItem->ssidBc != newItem->ssidBc) rc |= vapKey(v, apIdx, radio, "HideSSID", newItem->ssidBc == 0 ? 1 : 0);
        if (oldItem->isolation != newItem->isolation)
            rc |= vapKey(v, apIdx, radio, "NoForwarding", newItem->isolation != 0 ? 1 : 0);
        rc |= vapKey(v, apIdx, radio, "VLANID", vlanValue(*newItem));
        rc |= ssidapp::sendSsid(v, apIdx, radio, ssid);
        rc |= wlanSetApSecurity(newItem, radio);
        rc |= wlanReloadNetworkType(radio);
        if (wlanIsFitMode() == 0) rc |= ssidapp::hooks().applyMacFilter(radio);
        return rc;
    }
    if (ssidChanged) rc |= ssidapp::sendSsid(v, apIdx, radio, ssid);
    if (oldItem->ssidBc != newItem->ssidBc) rc |= vapKey(v, apIdx, radio, "HideSSID", newItem->ssidBc == 0 ? 1 : 0);
    if (oldItem->isolation != newItem->isolation)
        rc |= vapKey(v, apIdx, radio, "NoForwarding", newItem->isolation != 0 ? 1 : 0);
    if (oldItem->isGuestNet != newItem->isGuestNet) rc |= wlanReloadNetworkType(radio);
    // Without a security change, the VLAN ID and SSID are re-sent even if unchanged, so the SSID
    // goes out last; a changed SSID is therefore sent twice.
    if (!secChanged) {
        rc |= vapKey(v, apIdx, radio, "VLANID", vlanValue(*newItem));
        rc |= ssidapp::sendSsid(v, apIdx, radio, ssid);
        return rc;
    }
    // A security change between two open records also lands here and rebuilds the VAP.
    rc |= wlanDownVap(oldItem->apIdx, radio);
    return rc | rebuild(*newItem, radio);
}

}  // namespace

extern "C" {

int wlanCreateVap(const MssidItem *item, int radio) {
    if (item == nullptr || !validRadio(radio) || !validApIdx(item->apIdx)) {
        MSSID_ERR("Invalid radio index\n");
        return -1;
    }
    const int apIdx = item->apIdx;
    char v[WLAN_NAME_LEN];
    char w[WLAN_NAME_LEN];
    if (wlanGetVapName(v, sizeof v, apIdx, radio) != 0 || wlanGetWifiName(w, sizeof w, radio) != 0) return -1;
    // A value below zero from wlanRadioIsEnabled means no VAP of this radio is up yet, so this VAP
    // is the radio's first and also does the radio-wide setup.
    const bool first = wlanRadioIsEnabled(radio) < 0;
    const bool fit = wlanIsFitMode() != 0;
    RadioCfg r;
    int rc = 0;
    // A failed read still carries on with the radio defaults, but the result is marked as failed.
    if (swGetRadioCfg(&r, radio) != 0) {
        radioDefaultCfg(radio, &r);
        rc = -1;
    }
    const int settle = wlanDriverBackend()->vapUpPause;

    // During start-up, a first VAP other than index 0 gets the radio interface brought up and down
    // once before the VAP itself comes up.
    if (wlanInStartup() != 0 && apIdx != 0 && first) {
        rc |= cmdMsg("ifconfig %s up", w);
        pause(settle);
        rc |= cmdMsg("ifconfig %s down", w);
    }
    pause(settle);
    rc |= cmdMsg("ifconfig %s up", v);
    rc |= cmdMsg("brctl addif %s %s", prod_getBridgeName(), v);
    wlanVapConfig(radio, apIdx, 1);
    if (first) {
        // Scanning stays off for the radio-wide setup and is turned back on at the end of this
        // function.
        rc |= radioKey(v, radio, "kvScanEnable", 0);
        rc |= wlanInitRadio(radio);
        rc |= ssidapp::hooks().applyBandSteering(radio);
    }
    rc |= ssidapp::sendSsid(v, apIdx, radio, ssidapp::itemSsid(*item));
    rc |= vapKey(v, apIdx, radio, "HideSSID", item->ssidBc == 0 ? 1 : 0);
    rc |= vapKey(v, apIdx, radio, "NoForwarding", item->isolation != 0 ? 1 : 0);
    rc |= cmdMsg("ifconfig %s txqueuelen 1000", v);
    rc |= vapKey(v, apIdx, radio, "AssocReqRssiThres", assocValue(r));
    rc |= vapKey(v, apIdx, radio, "KickStaRssiLow", kickValue(r));
    // The driver gets ten times the stored power: power 50 is sent as 500.
    rc |= radioKey(v, radio, "TxPower", 10 * r.power);
    rc |= vapKey(v, apIdx, radio, "WmmCapable", r.wmm != 0 ? 1 : 0);
    rc |= radioKey(v, radio, "BeaconPeriod", r.beacon);
    rc |= vapKey(v, apIdx, radio, "VLANID", vlanValue(*item));
    if (fit) {
        rc |= radioKey(v, radio, "RTSThreshold", r.rts);
        rc |= radioKey(v, radio, "ForbidProbe", r.probeRsp != 0 ? 0 : 1);
        rc |= radioKey(v, radio, "DtimPeriod", r.dtim);
        rc |= ssidapp::hooks().applyFitMacFilter(radio, apIdx);
        // An unknown limit type is logged and sent as 0, so the rest of the VAP setup still
        // completes.
        int type = rateLimitValue(item->limitType);
        if (type < 0) {
            MSSID_ERR("unknown ratelimit type. %d\n", item->limitType);
            type = 0;
        }
        rc |= sendRateLimit(v, type, item->upRate, item->downRate);
    }
    if (first) rc |= radioKey(v, radio, "kvScanEnable", 1);
    return rc;
}

int wlanDownVap(int apIdx, int radio) {
    if (!validRadio(radio) || !validApIdx(apIdx)) {
        MSSID_ERR("Invalid radio index\n");
        return -1;
    }
    char v[WLAN_NAME_LEN];
    if (wlanGetVapName(v, sizeof v, apIdx, radio) != 0) return -1;
    // The SSID is cleared before the interface goes down and leaves the bridge.
    int rc = cmdMsg("iwpriv %s set SSID=", v);
    rc |= cmdMsg("ifconfig %s down", v);
    rc |= cmdMsg("brctl delif %s %s", prod_getBridgeName(), v);
    wlanVapConfig(radio, apIdx, 0);
    return rc;
}

int wlanEditVap(const MssidItem *oldItem, const MssidItem *newItem) {
    return editVap(oldItem, newItem, EditKind::Normal);
}

int wlanEditGuideVap(const MssidItem *oldItem, const MssidItem *newItem) {
    return editVap(oldItem, newItem, EditKind::Guide);
}

int swMssidInit(int radio) {
    if (!validRadio(radio)) {
        MSSID_ERR("Invalid radio index\n");
        return -1;
    }
    int rc = 0;
    // Items are created only when swGetMssidEnabled returns 1. Disabled items are skipped, and
    // unreadable ones are skipped with the result marked failed. Network types and the MAC filter
    // are applied in every case.
    if (swGetMssidEnabled(radio) == 1) {
        const int count = swGetMssidCount(radio);
        for (int i = 0; i < count; ++i) {
            MssidItem item;
            if (swGetMssidItemByIndex(&item, i, radio) != 0) {
                rc |= -1;
                continue;
            }
            if (item.enable == 0) continue;
            rc |= wlanCreateVap(&item, radio);
            rc |= wlanSetApSecurity(&item, radio);
        }
    }
    rc |= wlanReloadNetworkType(radio);
    rc |= wlanIsFitMode() != 0 ? ssidapp::hooks().applyFitMacFilter(radio, -1) : ssidapp::hooks().applyMacFilter(radio);
    return rc;
}

int wlanReassertSsid(int radio) {
    if (!validRadio(radio)) return -1;
    // The returned value is used as the apIdx of an enabled VAP; when none is enabled there is
    // nothing to re-send, which is not an error.
    const int apIdx = wlanRadioIsEnabled(radio);
    if (apIdx < 0) return 0;
    MssidItem item;
    if (swGetMssidItemByApIdx(&item, apIdx, radio) != 0) return -1;
    char v[WLAN_NAME_LEN];
    if (wlanGetVapName(v, sizeof v, apIdx, radio) != 0) return -1;
    return ssidapp::sendSsid(v, apIdx, radio, ssidapp::itemSsid(item));
}

int swSetMssidRateLimit(const MssidRateLimit *rate, int apIdx, int radio) {
    if (rate == nullptr || !validRadio(radio)) return -1;
    MssidItem item;
    const int pos = positionOfApIdx(apIdx, radio, &item);
    if (pos < 0) {
        MSSID_ERR("ssid with apIdx %d radioIdx =%d not exist\n", apIdx, radio);
        return -1;
    }
    // Type 2 reaches the driver as 1, and an unknown type fails before any command. The driver is
    // updated before the stored record, which is written at the table position found above; a
    // store failure is logged and ORed in.
    const int type = rateLimitValue(rate->limitType);
    if (type < 0) {
        MSSID_ERR("unknown ratelimit type.\n");
        return -1;
    }
    char v[WLAN_NAME_LEN];
    if (wlanGetVapName(v, sizeof v, apIdx, radio) != 0) return -1;
    int rc = sendRateLimit(v, type, rate->upRate, rate->downRate);
    if (ucSetMssidRateLimit(rate, pos, radio) != 0) {
        MSSID_ERR("ssid rate limit set cfg ERROR\n");
        rc |= -1;
    }
    return rc;
}

int wlanEditMainSsidVid(int vid, int radio) {
    if (!validRadio(radio)) return -1;
    MssidItem item;
    // The first table position is used whatever its apIdx, and the VID is sent as given without
    // checking enableVlan.
    if (swGetMssidItemByIndex(&item, 0, radio) != 0) return -1;
    char v[WLAN_NAME_LEN];
    if (wlanGetVapName(v, sizeof v, item.apIdx, radio) != 0) return -1;
    return vapKey(v, item.apIdx, radio, "VLANID", vid);
}

}  // extern "C"
