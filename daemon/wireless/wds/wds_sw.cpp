// WDS client, sequencing: the record check, saving a record (which radio may
// have its client on, which driver sequence a change needs), the client's
// status and names, the radio's first SSID VAP, start-up and re-application.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mssid.h"
#include "wds_internal.h"
#include "wlan.h"

namespace {

// Returns true and prints an error when the index is outside the product's radios; BAD_RADIO
// passes the calling function and line, so each message names the caller rather than this helper.
bool badRadio(int radio, const char *func, int line) {
    if (wds::validRadio(radio)) return false;
    std::printf("[UCL_WDS_ERROR]%s %d: Invalid radio index\n", func, line);
    return true;
}
#define BAD_RADIO(r) badRadio((r), __func__, __LINE__)

// Six hex pairs separated by all "-" or all ":".
bool bssidText(const char *field, unsigned char mac[6]) {
    // The text must end inside the field and be exactly 17 characters long: six pairs and five
    // separators.
    const void *end = std::memchr(field, '\0', WDS_BSSID_LEN);
    if (end == nullptr) return false;
    const std::string_view v(field, static_cast<size_t>(static_cast<const char *>(end) - field));
    if (v.size() != 17) return false;
    // The separator is taken from the third character, so "00-11:22:33:44:55" fails at its second
    // separator.
    const char sep = v[2];
    if (sep != '-' && sep != ':') return false;
    for (size_t i = 0; i < 17; ++i) {
        const unsigned char ch = static_cast<unsigned char>(v[i]);
        if (i % 3 == 2 ? v[i] != sep : std::isxdigit(ch) == 0) return false;
    }
    // Each pair is parsed from its own terminated two-character copy, so "A4" gives 0xA4.
    for (int i = 0; i < 6; ++i) {
        const char pair[3] = {v[static_cast<size_t>(i) * 3], v[static_cast<size_t>(i) * 3 + 1], '\0'};
        mac[i] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
    }
    return true;
}

// A text fits when its field holds its terminator and it has no line break.
bool textFits(const char *field, size_t size) {
    const void *end = std::memchr(field, '\0', size);
    if (end == nullptr) return false;
    const std::string_view v(field, static_cast<size_t>(static_cast<const char *>(end) - field));
    return v.find_first_of("\r\n") == std::string_view::npos;
}

// Compares the settings byte for byte, so any differing byte counts as a security change and
// bounces the client.
bool sameSec(const SecCfg &a, const SecCfg &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The record as it is stored: radio index, terminated texts.
WdsCfg normalised(const WdsCfg &in, int radio) {
    // Forces the slot's radio index, turns enable into 0 or 1 so that 5 and 1 compare equal, and
    // terminates both texts so the check always finds their ends.
    WdsCfg c = in;
    c.radioID = radio;
    c.enable = c.enable != 0 ? 1 : 0;
    c.ssid[WDS_SSID_LEN - 1] = '\0';
    c.bssid[WDS_BSSID_LEN - 1] = '\0';
    return c;
}

bool anyClientOn() { return swWdsFirstRadio() >= 0; }

// Looks at every radio except the given one, reading the stored records.
bool otherClientOn(int radio) {
    for (int r = 0; r < wds::radioNum(); ++r)
        if (r != radio && swWdsClientOn(r) != 0) return true;
    return false;
}

}  // namespace

extern "C" {

int wdsCheckCfg(const WdsCfg *cfg) {
    if (cfg == nullptr) return -1;
    unsigned char mac[6];
    if (!bssidText(cfg->bssid, mac)) {
        WDS_ERR("Invalid bssid: six hex pairs separated by '-' or ':' expected\n");
        return -1;
    }
    // The low bit of the first octet marks a group address, so "01:00:5E:00:00:01" gives 0x01 and
    // is refused.
    if ((mac[0] & 0x01) != 0) {
        WDS_ERR("Invalid bssid: multicast address\n");
        return -1;
    }
    if (!textFits(cfg->ssid, sizeof cfg->ssid)) {
        WDS_ERR("Invalid ssid: line break\n");
        return -1;
    }
    const SecCfg &s = cfg->sec;
    // Open mode checks no key text; WEP checks only the selected key; every other mode checks the
    // pre-shared key.
    if (s.secMode == SEC_MODE_WEP) {
        if (s.wepKeySlt < 1 || s.wepKeySlt > SEC_WEP_KEY_NUM) {
            WDS_ERR("Invalid wep key index %u\n", s.wepKeySlt);
            return -1;
        }
        // Slots count from 1, so slot 1 uses wepKey[0].
        if (!textFits(s.wepKey[s.wepKeySlt - 1].text, sizeof s.wepKey[0].text)) {
            WDS_ERR("Invalid wep key text\n");
            return -1;
        }
    } else if (s.secMode != SEC_MODE_OPEN && !textFits(s.pskPwd, sizeof s.pskPwd)) {
        WDS_ERR("Invalid psk text\n");
        return -1;
    }
    return 0;
}

void wdsBssidForDriver(const char *bssid, char out[WDS_BSSID_LEN]) {
    size_t i = 0;
    // Copies at most WDS_BSSID_LEN-1 characters and turns each '-' into ':', so
    // "00-11-22-33-44-55" becomes "00:11:22:33:44:55"; a null input gives an empty text.
    for (; bssid != nullptr && i + 1 < WDS_BSSID_LEN && bssid[i] != '\0'; ++i) out[i] = bssid[i] == '-' ? ':' : bssid[i];
    out[i] = '\0';
}

int swGetWdsEnabled(int radio) {
    if (BAD_RADIO(radio)) return -1;
    return ucGetWdsEnabled(radio);
}

int swGetWdsCfg(WdsCfg *out, int radio) {
    if (out == nullptr) {
        WDS_ERR("pClientData is NULL\n");
        return -1;
    }
    if (BAD_RADIO(radio)) return -1;
    return ucGetWdsCfg(out, radio);
}

int swSetWdsCfg(const WdsCfg *in, int radio) {
    if (in == nullptr) {
        WDS_ERR("pClientData is NULL\n");
        return -1;
    }
    if (BAD_RADIO(radio)) return -1;
    const WdsCfg next = normalised(*in, radio);
    WdsCfg old;
    if (ucGetWdsCfg(&old, radio) != 0) return -1;
    // An unchanged record returns 0 before any check or driver command.
    if (std::memcmp(&next, &old, sizeof old) == 0) return 0;
    if (wdsCheckCfg(&next) != 0) return -1;
    // Read before anything is stored, so it reflects the old state.
    const bool anyOn = anyClientOn();

    if (old.enable == 0 && next.enable != 0) {
        if (otherClientOn(radio)) {
            WDS_ERR("the other radio's wds is open, can't open this radio %d!\n", radio);
            return -1;
        }
        // Nothing is stored when the client cannot come up.
        if (swGetMssidEnabled(radio) != 1) {
            WDS_ERR("mssid is disabled\n");
            return -1;
        }
        // The record is stored before the sequence runs, so it stays on even when a sequence step
        // reports failure.
        if (ucSetWdsCfg(&next, radio) != 0) return -1;
        return wds::enableSequence(next, radio) == 0 ? 0 : -1;
    }
    if (old.enable != 0 && next.enable == 0) {
        // Turning off needs some radio's client to read as on; after storing, the client leaves
        // the bridge and the radio's SSIDs are restarted.
        if (!anyOn) {
            WDS_ERR("state of wds is wrong, please try again!\n");
            return -1;
        }
        if (ucSetWdsCfg(&next, radio) != 0) return -1;
        return wds::disableSequence(radio) == 0 ? 0 : -1;
    }
    if (ucSetWdsCfg(&next, radio) != 0) return -1;
    // When enable is unchanged the record is stored; with the client off nothing reaches the
    // driver.
    if (old.enable == 0) return 0;
    int rc = 0;
    // A security change takes the client out of the bridge and back before the keys are resent;
    // any other change only resends the keys.
    if (!sameSec(old.sec, next.sec)) rc |= wds::bounceClient(radio);
    rc |= swWdsUpdate(&next, radio);
    return rc == 0 ? 0 : -1;
}

int swGetWdsClientVapName(char *buf, int radio) {
    if (buf == nullptr || BAD_RADIO(radio)) return -1;
    return wlanGetVapName(buf, WLAN_NAME_LEN, WLAN_WDS_APIDX, radio);
}

int swGetFirstVapIdx(int radio) {
    if (BAD_RADIO(radio)) return -1;
    MssidItem it;
    // The first SSID is entry 0 of the radio's list; an empty or unreadable list gives -1.
    if (swGetMssidCount(radio) <= 0 || swGetMssidItemByIndex(&it, 0, radio) != 0) return -1;
    return it.apIdx;
}

int swGetFirstVapName(char *buf, int radio) {
    if (buf == nullptr) return -1;
    const int apIdx = swGetFirstVapIdx(radio);
    if (apIdx < 0) return -1;
    return wlanGetVapName(buf, WLAN_NAME_LEN, apIdx, radio);
}

int swGetFirstVapMac(unsigned char *mac, int radio) {
    if (mac == nullptr) return -1;
    char name[WLAN_NAME_LEN];
    if (swGetFirstVapName(name, radio) != 0) {
        WDS_ERR("Get first vap name error!");
        std::printf("\n");
        return -1;
    }
    return wlanGetCurMac(name, mac);
}

int swGetWdsStatusInfo(int32_t *status, int radio) {
    if (status == nullptr || BAD_RADIO(radio)) return -1;
    const int on = ucGetWdsEnabled(radio);
    if (on < 0) return -1;
    // A disabled record reports off without asking the driver; otherwise a driver status of 1
    // means connected and any other value not connected.
    if (on == 0) {
        *status = WDS_STATUS_OFF;
        return 0;
    }
    char c[WLAN_NAME_LEN];
    if (swGetWdsClientVapName(c, radio) != 0) return -1;
    *status = wlanGetWdsStatus(c) == 1 ? WDS_STATUS_CONNECTED : WDS_STATUS_NOT_CONNECTED;
    return 0;
}

int swWdsInit(int radio) {
    if (BAD_RADIO(radio)) return -1;
    WdsCfg c;
    if (ucGetWdsCfg(&c, radio) != 0) return -1;
    // At start-up a stored enabled client runs the full enable sequence; a disabled one gets no
    // driver command.
    if (c.enable == 0) return 0;
    return wds::enableSequence(c, radio);
}

int swWdsReapply(int radio) {
    if (BAD_RADIO(radio)) return -1;
    // Only resends the keys of a client that reads as on; unlike swSetWdsCfg it leaves the bridge
    // and the other SSIDs alone.
    if (swWdsClientOn(radio) == 0) return 0;
    WdsCfg c;
    if (ucGetWdsCfg(&c, radio) != 0) return -1;
    return swWdsUpdate(&c, radio);
}

}  // extern "C"
