// Security of an SSID applied to its VAP: the driver's authentication and
// cipher keys, WEP keys, RADIUS parameters, pre-shared key and rekey
// interval, each mirrored in the radio's dat file, and the 802.1X daemon
// restarted for RADIUS-protected SSIDs. The SSID is sent last in every mode:
// the driver restarts the BSS with the settings it holds at that moment.
//
// User texts (SSID, WEP keys, RADIUS secret, pre-shared key) reach the shell
// only shell-quoted character by character; the dat layer quotes and escapes
// them for its substitution itself.
#include <sys/stat.h>
#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "addrconv.h"
#include "bandsteer.h"
#include "cmdmsg.h"
#include "mssid.h"
#include "productinfo.h"
#include "ssidapp.h"
#include "ssidapp_internal.h"
#include "wlan.h"
#include "wlsec.h"

#define SEC_ERR(fmt, ...) std::printf("[UCL_SEC_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define MSSID_ERR(fmt, ...) std::printf("[UCL_MSSID_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

// The LAN module's configured address (network order, 0 before it is
// loaded); the daemon links the LAN module, tests of this library need not.
extern "C" uint32_t swGetLanIp(void) __attribute__((weak));

namespace {

std::atomic<int (*)(int)> gMacFilterStep{nullptr};
std::atomic<int (*)(int, int)> gFitMacFilterStep{nullptr};
int macFilterStep(int radio) {
    int (*step)(int) = gMacFilterStep.load();
    return step != nullptr ? step(radio) : 0;
}
int fitMacFilterStep(int radio, int apIdx) {
    int (*step)(int, int) = gFitMacFilterStep.load();
    return step != nullptr ? step(radio, apIdx) : 0;
}
uint32_t defaultLanIp() {
    const uint32_t configured = swGetLanIp != nullptr ? swGetLanIp() : 0;
    return ntohl(configured != 0 ? configured : prod_getDefaultIp());
}

const WlanSsidAppHooks kDefaultHooks = {macFilterStep, fitMacFilterStep, swBandSteeringApplyRadio, defaultLanIp};
std::atomic<const WlanSsidAppHooks *> gHooks{&kDefaultHooks};
std::atomic<unsigned> gTextSeq{0};

// The text of a field: up to its terminator, at most cap bytes.
std::string fieldText(const char *field, size_t cap) { return std::string(field, strnlen(field, cap)); }

// A text fits when its field holds its terminator and it has no line break.
bool textFits(const char *field, size_t size) {
    const void *end = std::memchr(field, '\0', size);
    if (end == nullptr) return false;
    const std::string_view v(field, static_cast<size_t>(static_cast<const char *>(end) - field));
    return v.find_first_of("\r\n") == std::string_view::npos;
}

std::string quoted(const std::string &text) {
    std::string out(ADDRCONV_QUOTED_LEN(text.size()), '\0');
    if (StrToCharsN(text.c_str(), out.data(), out.size()) == nullptr) return {};
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool vapName(char (&buf)[WLAN_NAME_LEN], int apIdx, int radio) {
    return wlanGetVapName(buf, WLAN_NAME_LEN, apIdx, radio) == 0;
}

// "iwpriv V set KEY=WORD" and the per-VAP dat field KEY = WORD.
int vapWord(const char *v, int apIdx, int radio, const char *key, const char *word) {
    int rc = cmdMsg("iwpriv %s set %s=%s", v, key, word);
    return rc | wlanUpdateVapCfg2Dat(key, apIdx, word, WLAN_NO_NUMBER, radio);
}

int vapNumber(const char *v, int apIdx, int radio, const char *key, long long value) {
    int rc = cmdMsg("iwpriv %s set %s=%lld", v, key, value);
    const std::string text = std::to_string(value);
    return rc | wlanUpdateVapCfg2Dat(key, apIdx, text.c_str(), WLAN_NO_NUMBER, radio);
}

// The SSID to the driver and the numbered dat key SSIDn.
int sendSsid(const char *v, int apIdx, int radio, const std::string &ssid) {
    int rc = wlanSetUserText(v, "SSID", ssid.c_str());
    return rc | wlanUpdateCfg2DatWithIdx("SSID", apIdx + 1, ssid.c_str(), WLAN_NO_NUMBER, radio);
}

const char *wpaAuth(int ver) { return ver == SEC_WPA_VER_WPA ? "WPA" : ver == SEC_WPA_VER_WPA2 ? "WPA2" : "WPA1WPA2"; }
const char *pskAuth(int ver) {
    return ver == SEC_WPA_VER_WPA ? "WPAPSK" : ver == SEC_WPA_VER_WPA2 ? "WPA2PSK" : "WPAPSKWPA2PSK";
}
const char *cipher(int enc) { return enc == SEC_ENC_TKIP ? "TKIP" : enc == SEC_ENC_AES ? "AES" : "TKIPAES"; }

}  // namespace

namespace ssidapp {
const WlanSsidAppHooks &hooks() { return *gHooks.load(); }
std::string itemSsid(const MssidItem &item) { return fieldText(item.ssid, MSSID_SSID_CMP); }
int sendSsid(const char *v, int apIdx, int radio, const std::string &ssid) { return ::sendSsid(v, apIdx, radio, ssid); }
}  // namespace ssidapp

extern "C" {

void wlanSetSsidAppHooks(const WlanSsidAppHooks *h) { gHooks.store(h != nullptr ? h : &kDefaultHooks); }

void wlanSetMacFilterSteps(int (*fat)(int), int (*fit)(int, int)) {
    gMacFilterStep.store(fat);
    gFitMacFilterStep.store(fit);
}

int wlanCheckItemTexts(const MssidItem *item) {
    if (item == nullptr) return MSSID_ERR_FAIL;
    struct Field {
        const char *name;
        const char *text;
        size_t size;
    };
    Field fields[6] = {{"ssid", item->ssid, sizeof item->ssid}};
    size_t n = 1;
    const SecCfg &s = item->sec;
    if (s.secMode == SEC_MODE_WEP) {
        for (int k = 0; k < SEC_WEP_KEY_NUM; ++k) fields[n++] = {"wepKeyText", s.wepKey[k].text, sizeof s.wepKey[k].text};
    } else if (s.secMode == SEC_MODE_WPA_RADIUS) {
        fields[n++] = {"radiusPwd", s.radiusPwd, sizeof s.radiusPwd};
    } else if (s.secMode == SEC_MODE_WPA_PSK) {
        fields[n++] = {"pskPwd", s.pskPwd, sizeof s.pskPwd};
    }
    for (size_t i = 0; i < n; ++i) {
        if (!textFits(fields[i].text, fields[i].size)) {
            MSSID_ERR("%s is too long or holds a line break\n", fields[i].name);
            return MSSID_ERR_TEXT;
        }
    }
    return 0;
}

int wlanSetUserText(const char *ifname, const char *key, const char *text) {
    if (ifname == nullptr || key == nullptr || text == nullptr) return -1;
    const std::string q = quoted(text);
    if (q.empty() != (*text == '\0')) return -1;
    char cmd[CMD_MSG_TEXT_LEN + 1];
    const int len = std::snprintf(cmd, sizeof cmd, "iwpriv %s set %s=%s", ifname, key, q.c_str());
    if (len > 0 && len < CMD_MSG_TEXT_LEN) return cmdMsg("%s", cmd);

    // Too long for one command message: the text goes through a file that the
    // command reads ("$(cat F)" inside double quotes is never parsed again)
    // and removes. Each command has its own file, so queued commands never
    // read a later text.
    std::string dir = std::string(wlanRootDir()) + "/tmp/wireless/.text";
    mkdir((std::string(wlanRootDir()) + "/tmp/wireless").c_str(), 0755);
    mkdir(dir.c_str(), 0700);
    const std::string file = dir + "/" + ifname + "." + key + "." + std::to_string(gTextSeq.fetch_add(1));
    FILE *f = std::fopen(file.c_str(), "w");
    if (f == nullptr) {
        SEC_ERR("Can't open file %s\n", file.c_str());
        return -1;
    }
    const size_t tlen = std::strlen(text);
    const bool ok = std::fwrite(text, 1, tlen, f) == tlen;
    if (std::fclose(f) != 0 || !ok) {
        std::remove(file.c_str());
        return -1;
    }
    return cmdMsg("iwpriv %s set %s=\"$(cat %s)\"; rm -f %s", ifname, key, file.c_str(), file.c_str());
}

int wlanSetApSecurity(const MssidItem *item, int radio) {
    if (item == nullptr) return -1;
    char v[WLAN_NAME_LEN];
    const int apIdx = item->apIdx;
    if (!vapName(v, apIdx, radio)) return -1;
    const SecCfg &s = item->sec;
    const std::string ssid = ssidapp::itemSsid(*item);
    int rc = 0;
    switch (s.secMode) {
    case SEC_MODE_OPEN:
        rc |= vapWord(v, apIdx, radio, "AuthMode", "OPEN");
        rc |= vapWord(v, apIdx, radio, "EncrypType", "NONE");
        rc |= vapNumber(v, apIdx, radio, "IEEE8021X", 0);
        rc |= sendSsid(v, apIdx, radio, ssid);
        break;
    case SEC_MODE_WEP: {
        const unsigned k = s.wepKeySlt;
        const char *auth = s.wepAuthType == SEC_WEP_AUTH_OPEN     ? "OPEN"
                           : s.wepAuthType == SEC_WEP_AUTH_SHARED ? "SHARED"
                                                                  : "WEPAUTO";
        rc |= vapWord(v, apIdx, radio, "AuthMode", auth);
        rc |= vapWord(v, apIdx, radio, "EncrypType", "WEP");
        rc |= vapNumber(v, apIdx, radio, "IEEE8021X", 0);
        if (k >= 1 && k <= SEC_WEP_KEY_NUM) {
            const std::string key = fieldText(s.wepKey[k - 1].text, SEC_WEP_KEY_LEN - 1);
            const std::string driverKey = "Key" + std::to_string(k);
            rc |= wlanSetUserText(v, driverKey.c_str(), key.c_str());
            // Key k of BSS n, in the layout of the driver's dat file.
            const std::string datKey = driverKey + "Str" + std::to_string(apIdx + 1);
            rc |= wlanUpdateCfg2Dat(datKey.c_str(), key.c_str(), WLAN_NO_NUMBER, radio);
        } else {
            SEC_ERR("Invalid wep key index %u\n", k);
            rc |= -1;
        }
        rc |= vapNumber(v, apIdx, radio, "DefaultKeyID", k);
        rc |= sendSsid(v, apIdx, radio, ssid);
        break;
    }
    case SEC_MODE_WPA_RADIUS: {
        char ip[16];
        strconv_ip2Str(s.radiusIp, ip);
        rc |= vapWord(v, apIdx, radio, "RADIUS_Server", ip);
        rc |= vapNumber(v, apIdx, radio, "RADIUS_Port", s.radiusPort);
        const std::string secret = fieldText(s.radiusPwd, SEC_RADIUS_PWD_LEN - 1);
        rc |= wlanSetUserText(v, "RADIUS_Key", secret.c_str());
        rc |= wlanUpdateCfg2DatWithIdx("RADIUS_Key", apIdx + 1, secret.c_str(), WLAN_NO_NUMBER, radio);
        char own[16];
        strconv_ip2Str(ssidapp::hooks().lanIp(), own);
        rc |= cmdMsg("iwpriv %s set own_ip_addr=%s", v, own);
        rc |= wlanUpdateCfg2Dat("own_ip_addr", own, WLAN_NO_NUMBER, radio);
        rc |= vapNumber(v, apIdx, radio, "IEEE8021X", 0);
        rc |= vapWord(v, apIdx, radio, "AuthMode", wpaAuth(s.wpaVer));
        rc |= vapWord(v, apIdx, radio, "EncrypType", cipher(s.wpaEnc));
        rc |= vapNumber(v, apIdx, radio, "RekeyInterval", s.wpaKeyPeriod);
        rc |= sendSsid(v, apIdx, radio, ssid);
        rc |= wlanRestart8021xDaemon(radio);
        break;
    }
    case SEC_MODE_WPA_PSK: {
        rc |= vapWord(v, apIdx, radio, "AuthMode", pskAuth(s.pskVer));
        rc |= vapWord(v, apIdx, radio, "EncrypType", cipher(s.pskEnc));
        rc |= vapNumber(v, apIdx, radio, "IEEE8021X", 0);
        rc |= sendSsid(v, apIdx, radio, ssid);
        const std::string psk = fieldText(s.pskPwd, SEC_PSK_PWD_LEN - 1);
        rc |= wlanSetUserText(v, "WPAPSK", psk.c_str());
        rc |= wlanUpdateCfg2DatWithIdx("WPAPSK", apIdx + 1, psk.c_str(), WLAN_NO_NUMBER, radio);
        rc |= vapNumber(v, apIdx, radio, "RekeyInterval", s.pskKeyPeriod);
        rc |= vapWord(v, apIdx, radio, "RekeyMethod", "TIME");
        rc |= sendSsid(v, apIdx, radio, ssid);
        break;
    }
    default:
        SEC_ERR("wlanSecType unsupported");
        std::printf("\n");
        return -1;
    }
    return rc;
}

}  // extern "C"
