// WDS client, driver layer: the client keys (ApCli*) through iwpriv on the
// client interface, each mirrored in the radio's dat file under the same
// name, and the client interface's place in the LAN bridge. A sequence runs
// every step and returns the OR of their results. Callers hold the radio lock.
//
// User texts (upstream SSID, WEP keys, pre-shared key) reach the shell only
// shell-quoted character by character (wlanSetUserText); the dat layer
// quotes and escapes them for its substitution itself.
#include <cstdio>
#include <cstring>
#include <string>

#include "cmdmsg.h"
#include "mssid.h"
#include "ssidapp.h"
#include "syslog.h"
#include "wds_internal.h"
#include "wlan.h"

namespace {

bool clientName(char (&buf)[WLAN_NAME_LEN], int radio) { return swGetWdsClientVapName(buf, radio) == 0; }

// "iwpriv C set KEY=WORD" and the radio dat key KEY = WORD.
int word(const char *c, int radio, const char *key, const char *value) {
    int rc = cmdMsg("iwpriv %s set %s=%s", c, key, value);
    return rc | wlanUpdateCfg2Dat(key, value, WLAN_NO_NUMBER, radio);
}

int number(const char *c, int radio, const char *key, int value) {
    int rc = cmdMsg("iwpriv %s set %s=%d", c, key, value);
    return rc | wlanUpdateCfg2Dat(key, nullptr, value, radio);
}

// A user text to the driver (quoted) and to the dat key of the same name.
int text(const char *c, int radio, const char *key, const std::string &value) {
    int rc = wlanSetUserText(c, key, value.c_str());
    return rc | wlanUpdateCfg2Dat(key, value.c_str(), WLAN_NO_NUMBER, radio);
}

std::string fieldText(const char *field, size_t cap) { return std::string(field, strnlen(field, cap)); }

const char *cipher(int enc) { return enc == SEC_ENC_TKIP ? "TKIP" : enc == SEC_ENC_AES ? "AES" : "TKIPAES"; }
const char *wepAuth(int type) {
    return type == SEC_WEP_AUTH_OPEN ? "OPEN" : type == SEC_WEP_AUTH_SHARED ? "SHARED" : "WEPAUTO";
}

}  // namespace

namespace wds {

int bounceClient(int radio) {
    char c[WLAN_NAME_LEN];
    if (!clientName(c, radio)) return -1;
    int rc = cmdMsg("brctl delif %s %s", WDS_BRIDGE, c);
    rc |= cmdMsg("ifconfig %s down", c);
    rc |= cmdMsg("ifconfig %s up", c);
    return rc | cmdMsg("brctl addif %s %s", WDS_BRIDGE, c);
}

int enableSequence(const WdsCfg &cfg, int radio) {
    if (swGetMssidEnabled(radio) != 1) {
        WDS_ERR("mssid is disabled\n");
        return -1;
    }
    int rc = 0;
    // Only the radio's first SSID stays up.
    const int count = swGetMssidCount(radio);
    for (int i = 1; i < count; ++i) {
        MssidItem it;
        if (swGetMssidItemByIndex(&it, i, radio) != 0) {
            WDS_ERR("swGetMssidItemByIndex failure\n");
            rc = -1;
            continue;
        }
        if (it.enable != 0) rc |= wlanDownVap(it.apIdx, radio);
    }
    char c[WLAN_NAME_LEN];
    if (!clientName(c, radio)) return -1;
    rc |= cmdMsg("ifconfig %s up", c);
    rc |= cmdMsg("brctl addif %s %s", WDS_BRIDGE, c);
    rc |= swWdsUpdate(&cfg, radio);
    syslogAdd(WDS_LOG_ENABLED, bandOf(radio));
    return rc;
}

int disableSequence(int radio) {
    char c[WLAN_NAME_LEN];
    if (!clientName(c, radio)) return -1;
    int rc = cmdMsg("brctl delif %s %s", WDS_BRIDGE, c);
    rc |= cmdMsg("ifconfig %s down", c);
    // The driver's client stops too, so that its keys and the dat file say
    // the client is off.
    rc |= number(c, radio, "ApCliEnable", 0);
    MssidItem first;
    if (swGetMssidCount(radio) > 0 && swGetMssidItemByIndex(&first, 0, radio) == 0 && first.enable != 0)
        rc |= wlanDownVap(first.apIdx, radio);
    if (swGetMssidEnabled(radio) == 1) rc |= swMssidInit(radio);
    syslogAdd(WDS_LOG_DISABLED, bandOf(radio));
    return rc;
}

}  // namespace wds

extern "C" {

int swWdsUpdate(const WdsCfg *cfg, int radio) {
    if (cfg == nullptr) {
        WDS_ERR("pClientData is NULL\n");
        return -1;
    }
    if (!wds::validRadio(radio)) {
        WDS_ERR("Invalid radio index\n");
        return -1;
    }
    char c[WLAN_NAME_LEN];
    if (!clientName(c, radio)) return -1;
    const SecCfg &s = cfg->sec;
    const std::string ssid = fieldText(cfg->ssid, WDS_SSID_LEN - 1);

    int rc = number(c, radio, "ApCliEnable", 0);
    if (s.secMode == SEC_MODE_OPEN) {
        rc |= word(c, radio, "ApCliAuthMode", "OPEN");
        rc |= word(c, radio, "ApCliEncrypType", "NONE");
    } else if (s.secMode == SEC_MODE_WEP) {
        const unsigned k = s.wepKeySlt;
        rc |= word(c, radio, "ApCliAuthMode", wepAuth(s.wepAuthType));
        rc |= word(c, radio, "ApCliEncrypType", "WEP");
        if (k >= 1 && k <= SEC_WEP_KEY_NUM) {
            char key[16];
            std::snprintf(key, sizeof key, "ApCliKey%u", k);
            rc |= text(c, radio, key, fieldText(s.wepKey[k - 1].text, SEC_WEP_KEY_LEN));
        } else {
            WDS_ERR("Invalid wep key index %u\n", k);
            rc = -1;
        }
        rc |= number(c, radio, "ApCliDefaultKeyID", static_cast<int>(k));
    } else {
        rc |= word(c, radio, "ApCliAuthMode", "WPAPSKWPA2PSK");
        rc |= word(c, radio, "ApCliEncrypType", cipher(s.pskEnc));
        rc |= text(c, radio, "ApCliSsid", ssid);
        rc |= text(c, radio, "ApCliWPAPSK", fieldText(s.pskPwd, SEC_PSK_PWD_LEN));
        const int settle = wlanDriverBackend()->clientKeyPause;
        if (settle > 0) rc |= sleepMsg(settle);
    }
    char bssid[WDS_BSSID_LEN];
    wdsBssidForDriver(cfg->bssid, bssid);
    rc |= word(c, radio, "ApCliBssid", bssid);
    rc |= text(c, radio, "ApCliSsid", ssid);
    rc |= number(c, radio, "ApCliEnable", 1);
    rc |= cmdMsg("iwpriv %s set SiteSurvey=", c);
    return rc;
}

}  // extern "C"
