// Radio module, driver layer: the radio-wide driver initialisation, the
// application of a changed record, mode / width / channel commands and the
// global radio switch. Each driver command is mirrored in the dat file.
#include <atomic>
#include <cstdio>

#include "cmdmsg.h"
#include "productinfo.h"
#include "radio.h"
#include "radio_internal.h"
#include "region.h"
#include "wlan.h"

namespace {

// Parameters of the driver's thermal "tpc" command: the high and low criteria, recheck time and
// RF-off criterion. Entry 0 serves radio 0 and entry 1 serves every other radio.
struct Thermal {
    int high, low, recheck, rfOff;
};
constexpr Thermal kThermal[2] = {{110, 100, 60, 124}, {105, 95, 60, 124}};

// The last state set through wlanSetRadioSwitch, starting at 1. It is never read back from the
// drivers.
std::atomic<int> gRadioSwitch{1};

// Sends 0 while the low-RSSI check is off. When it is on, a limit of 0 becomes -1, so an enabled
// check is never sent as the off value. For example, flag 1 with limit -75 sends -75, and flag 1
// with limit 0 sends -1.
int assocValue(const RadioCfg &c) { return c.rflowrssi == 0 ? 0 : (c.rfrssilimit == 0 ? -1 : c.rfrssilimit); }
int kickValue(const RadioCfg &c) { return c.kicklowrssi == 0 ? 0 : (c.kickrssilimit == 0 ? -1 : c.kickrssilimit); }

// "iwpriv N set KEY=value" and the same value under datKey in the dat file.
int setRadioKey(const char *n, int radio, const char *key, const char *datKey, int value) {
    int rc = cmdMsg("iwpriv %s set %s=%d", n, key, value);
    return rc | wlanUpdateCfg2Dat(datKey, nullptr, value, radio);
}

// Width commands to every VAP of the radio, and every VAP field of the dat keys.
int sendWidth(const WlanVapIterator &it, int radio, int ht, int vht, bool withVht) {
    int rc = wlanVapIterateExecute(&it, WLAN_ITER_ALL, "iwpriv", "set HtBw=%u", static_cast<unsigned>(ht));
    rc |= wlanUpdateCfg2AllVap("HT_BW", nullptr, ht, radio);
    if (withVht) {
        rc |= wlanVapIterateExecute(&it, WLAN_ITER_ALL, "iwpriv", "set VhtBw=%u", static_cast<unsigned>(vht));
        rc |= wlanUpdateCfg2AllVap("VHT_BW", nullptr, vht, radio);
    }
    return rc;
}

// Fit-mode keys of the initialisation and of a change (probe answers, RTS,
// guard interval or fragmentation, DTIM); with old == nullptr all of them.
int fitKeys(const char *n, int radio, const RadioCfg &c, const RadioCfg *old) {
    int rc = 0;
    if (old == nullptr || old->probeRsp != c.probeRsp)
        rc |= setRadioKey(n, radio, "ForbidProbe", "ForbidProbe", c.probeRsp != 0 ? 0 : 1);
    if (old == nullptr || old->rts != c.rts) rc |= setRadioKey(n, radio, "RTSThreshold", "RTSThreshold", c.rts);
    if (radioIsHtMode(c.mode) != 0) {
        if (old == nullptr || old->shortgi != c.shortgi) {
            const int gi = c.shortgi != 0 ? 1 : 0;
            rc |= setRadioKey(n, radio, "HtGi", "HT_GI", gi);
            if (radio != 0) rc |= setRadioKey(n, radio, "datagi", "VHT_SGI", gi);
        }
    } else if (old == nullptr || old->frag != c.frag) {
        rc |= setRadioKey(n, radio, "FragThreshold", "FragThreshold", c.frag);
    }
    if (old == nullptr || old->dtim != c.dtim) rc |= setRadioKey(n, radio, "DtimPeriod", "DtimPeriod", c.dtim);
    return rc;
}

// With an iterator the driver values go to every VAP of the radio; without one, as at
// initialisation, only interface n gets them. The dat file is updated for all VAPs in both cases.
int rssiKeys(int radio, const RadioCfg &c, const WlanVapIterator *it, const char *n) {
    int rc = 0;
    if (it != nullptr) {
        rc |= wlanVapIterateExecute(it, WLAN_ITER_ALL, "iwpriv", "set AssocReqRssiThres=%d", assocValue(c));
    } else {
        rc |= cmdMsg("iwpriv %s set AssocReqRssiThres=%d", n, assocValue(c));
    }
    rc |= wlanUpdateCfg2AllVap("AssocReqRssiThres", nullptr, assocValue(c), radio);
    if (it != nullptr) {
        rc |= wlanVapIterateExecute(it, WLAN_ITER_ALL, "iwpriv", "set KickStaRssiLow=%d", kickValue(c));
    } else {
        rc |= cmdMsg("iwpriv %s set KickStaRssiLow=%d", n, kickValue(c));
    }
    rc |= wlanUpdateCfg2AllVap("KickStaRssiLow", nullptr, kickValue(c), radio);
    return rc;
}

}  // namespace

extern "C" {

int swGetRadioSwitch(void) { return gRadioSwitch.load(); }

// Sends WirelessMode, then the width, then the channel. chwidth 0 gives HtBw 0, 1 gives HtBw 1
// with VhtBw 0, and any other value gives both 1. VhtBw is sent only for radios other than 0.
// Channel commands are sent only when there is no old record or the channel index changed.
int wlanSetChannelCfg(const char *n, const RadioCfg *c, const RadioCfg *old, int autoAllowed) {
    if (n == nullptr || c == nullptr) return -1;
    const int radio = c->radioID;
    WlanVapIterator it;
    if (wlanVapIteraterInit(&it, radio) != 0) return -1;
    int rc = setRadioKey(n, radio, "WirelessMode", "WirelessMode", radioWirelessModeValue(c->mode));
    const bool other = radio != 0;
    switch (c->chwidth) {
    case 0:
        rc |= sendWidth(it, radio, 0, 0, other);
        break;
    case 1:
        rc |= sendWidth(it, radio, 1, 0, other);
        break;
    default:
        rc |= sendWidth(it, radio, 1, 1, other);
        break;
    }
    if (old == nullptr || old->channel != c->channel) {
        // Index 0 means automatic channel. Without autoAllowed nothing at all is sent for it.
        if (c->channel == 0) {
            if (autoAllowed != 0) {
                rc |= cmdMsg("iwpriv %s set AutoChannelSel=2", n);
                rc |= wlanUpdateCfg2Dat("AutoChannelSelect", nullptr, 2, radio);
                const int pause = wlanDriverBackend()->autoChannelPause;
                // Waits after the automatic selection only when the backend asks for a positive
                // pause.
                if (pause > 0) sleepMsg(pause);
            }
        } else {
            // The extension channel is 1 only on radio 0 with an index below 6. For example, index
            // 3 gives 1 and index 7 gives 0, and every other radio always gets 0.
            const int ext = (radio == 0 && c->channel < 6) ? 1 : 0;
            rc |= cmdMsg("iwpriv %s set HtExtcha=%u", n, static_cast<unsigned>(ext));
            rc |= wlanUpdateCfg2Dat("HT_EXTCHA", nullptr, ext, radio);
            const int ch = swGetChannelByChannelIndex(c->channel, radio);
            rc |= cmdMsg("iwpriv %s set Channel=%u", n, static_cast<unsigned>(ch));
            rc |= wlanUpdateCfg2Dat("Channel", nullptr, ch, radio);
        }
    }
    // Radio 1 with a nonzero width gets its width again after the channel commands: chwidth 1
    // gives HtBw 1 and VhtBw 0, and 2 gives both 1.
    if (radio == 1 && c->chwidth != 0) rc |= sendWidth(it, radio, 1, c->chwidth == 1 ? 0 : 1, true);
    return rc;
}

// Compares the two records field by field and sends only what changed. A region change saves the
// temporary region info and reruns the channel settings even when mode, width and channel are
// equal. In fit mode, rate sets are reapplied after any channel rerun. RSSI keys and the first
// SSID are always resent.
int wlanApplyRadioChange(const RadioCfg *old, const RadioCfg *c) {
    if (old == nullptr || c == nullptr) return -1;
    const int radio = c->radioID;
    char n[WLAN_NAME_LEN];
    if (wlanGetWifiName(n, sizeof n, radio) != 0) return -1;
    WlanVapIterator it;
    if (wlanVapIteraterInit(&it, radio) != 0) return -1;
    const bool fit = wlanIsFitMode() != 0;
    int rc = 0;
    if (old->region != c->region) {
        rc |= swSaveTmpRegionInfo(radio);
        rc |= wlanSetChannelCfg(n, c, old, 1);
        if (fit) rc |= wlanApplyRateSets(radio);
    } else if (old->mode != c->mode || old->chwidth != c->chwidth || old->channel != c->channel) {
        rc |= wlanSetChannelCfg(n, c, old, 1);
        if (fit) rc |= wlanApplyRateSets(radio);
    }
    // The driver and dat value is ten times the record's power, so 10 is sent as 100.
    if (old->power != c->power) rc |= setRadioKey(n, radio, "TxPower", "TxPower", 10 * c->power);
    if (old->isolation != c->isolation) rc |= wlanReloadNetworkType(radio);
    if (old->wmm != c->wmm) {
        rc |= wlanVapIterateExecute(&it, WLAN_ITER_ALL, "iwpriv", "set WmmCapable=%d", c->wmm != 0 ? 1 : 0);
        rc |= wlanUpdateCfg2AllVap("WmmCapable", nullptr, c->wmm != 0 ? 1 : 0, radio);
    }
    if (old->beacon != c->beacon) {
        // The beacon period goes only to AP VAPs, while the dat key is per radio.
        rc |= wlanVapIterateExecute(&it, WLAN_ITER_AP, "iwpriv", "set BeaconPeriod=%d", c->beacon);
        rc |= wlanUpdateCfg2Dat("BeaconPeriod", nullptr, c->beacon, radio);
    }
    if (old->clientnum != c->clientnum) rc |= setRadioKey(n, radio, "MaxRadioStaNum", "MaxRadioStaNum", c->clientnum);
    rc |= rssiKeys(radio, *c, &it, n);
    if (fit) rc |= fitKeys(n, radio, *c, old);
    rc |= wlanResendFirstSsid(radio);
    return rc;
}

// Reads the record through swGetRadioCfg, which logs its own failure, and addresses VAP 0's name
// rather than the radio's wifi name. Passing no old record makes every channel and fit key be
// sent. Automatic channel is allowed only while wlanInStartup() is nonzero.
int wlanInitRadio(int radio) {
    RadioCfg c;
    if (swGetRadioCfg(&c, radio) != 0) return -1;
    char n[WLAN_NAME_LEN];
    if (wlanGetVapName(n, sizeof n, 0, radio) != 0) return -1;
    const Thermal &t = kThermal[radio == 0 ? 0 : 1];
    // For radio 0 the thresholds read h_th-110, l_th-100, REC_T-60, RFOFF_th-124. The same values
    // are then mirrored to the dat keys.
    int rc = cmdMsg("iwpriv %s set tpc=h_en-1_h_th-%d_l_en-1_l_th-%d_REC_T-%d_RFOFF_en-1_RFOFF_th-%d_Type-1", n, t.high,
                    t.low, t.recheck, t.rfOff);
    rc |= wlanUpdateCfg2Dat("ThermalHighEn", nullptr, 1, radio);
    rc |= wlanUpdateCfg2Dat("ThermalHighCriteria", nullptr, t.high, radio);
    rc |= wlanUpdateCfg2Dat("ThermalLowEn", nullptr, 1, radio);
    rc |= wlanUpdateCfg2Dat("ThermalLowCriteria", nullptr, t.low, radio);
    rc |= wlanUpdateCfg2Dat("ThermalRecheckTime", nullptr, t.recheck, radio);
    rc |= wlanUpdateCfg2Dat("ThermalRFOffEn", nullptr, 1, radio);
    rc |= wlanUpdateCfg2Dat("ThermalRFOffCriteria", nullptr, t.rfOff, radio);
    rc |= wlanUpdateCfg2Dat("ThermalUcType", nullptr, 1, radio);
    rc |= setRadioKey(n, radio, "CountryRegion", "CountryRegion", 1);
    rc |= setRadioKey(n, radio, "CountryRegionABand", "CountryRegionABand", 10);
    rc |= setRadioKey(n, radio, "MaxTxPower", "MaxTxPower", c.maxtxpower);
    rc |= setRadioKey(n, radio, "MaxRadioStaNum", "MaxRadioStaNum", c.clientnum);
    rc |= setRadioKey(n, radio, "PktAggregate", "PktAggregate", 1);
    rc |= cmdMsg("iwpriv %s set WmmCapable=%d", n, c.wmm != 0 ? 1 : 0);
    rc |= wlanUpdateCfg2AllVap("WmmCapable", nullptr, c.wmm != 0 ? 1 : 0, radio);
    rc |= setRadioKey(n, radio, "BeaconPeriod", "BeaconPeriod", c.beacon);
    rc |= setRadioKey(n, radio, "TxPower", "TxPower", 10 * c.power);
    rc |= wlanSetChannelCfg(n, &c, nullptr, wlanInStartup());
    const bool fit = wlanIsFitMode() != 0;
    if (fit) rc |= wlanApplyRateSets(radio);
    rc |= rssiKeys(radio, c, nullptr, n);
    if (fit) rc |= fitKeys(n, radio, c, nullptr);
    return rc;
}

// Acts only on a transition between 0 and 1. Any other value of on, or the current state, sends
// nothing and returns 0. Radios whose name lookup fails are skipped, but the new state is stored
// even when commands fail.
int wlanSetRadioSwitch(int on) {
    int rc = 0;
    if ((on == 1 && gRadioSwitch.load() == 0) || (on == 0 && gRadioSwitch.load() == 1)) {
        for (int r = 0; r < prod_getRadioNum() && r < WLAN_RADIO_MAX; ++r) {
            char n[WLAN_NAME_LEN];
            if (wlanGetWifiName(n, sizeof n, r) != 0) continue;
            rc |= cmdMsg("iwpriv %s set RadioOn=%d", n, on);
        }
        gRadioSwitch.store(on);
    }
    return rc;
}

}  // extern "C"
