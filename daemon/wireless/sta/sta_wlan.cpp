// Driver layer of the station table, the site survey and the neighbour
// lists: the driver's replies are outside input, every length is checked
// before a byte of them is read.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "cmdmsg.h"
#include "mssid.h"
#include "sta.h"
#include "wlan.h"
#include "wlan_internal.h"

extern "C" {

// The reply is the text of the previous survey; each call also starts a new one, and the parsed
// text fills result.
int wlanScanAp(SurveyResult *result, const char *ifname, int radio) {
    if (ifname == nullptr) {
        WLAN_IOCTL_ERR("ifname is NULL.");
        std::printf("\n");
        return -1;
    }
    if (radio > 1 || radio < 0) {
        WLAN_IOCTL_ERR("radioID is error.");
        std::printf("\n");
        return -1;
    }
    if (result == nullptr) return -1;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[WLAN_SURVEY_BUF]);
    if (!buf) {
        WLAN_IOCTL_ERR("unable to malloc buffer to save ssid.\r\n");
        return -1;
    }
    size_t len = 0;
    if (wlanDriverBackend()->surveyText(ifname, buf.get(), WLAN_SURVEY_BUF, &len) != 0) return -1;
    // A length the backend reports beyond the buffer is cut to it, so parsing never reads past
    // buf.
    if (len > WLAN_SURVEY_BUF) len = WLAN_SURVEY_BUF;
    // The reply is the last survey; the next one runs now, for the next
    // call, outside the command stream (the caller waits for it).
    execFormatCmd("iwpriv %s set SiteSurvey=", ifname);
    wlanParseSurvey(buf.get(), len, radio, result);
    return 0;
}

int wlanGetStaInfo(StaTable *table, int apIdx, int radio) {
    if (table == nullptr) {
        WLAN_IOCTL_ERR("pData is NULL.\n");
        return -1;
    }
    MssidItem item{};
    // For the WDS client or an unknown apIdx the item is all zero, so the guest flag, code type
    // and VLAN are reported as 0.
    if (apIdx == WLAN_WDS_APIDX || swGetMssidItemByApIdx(&item, apIdx, radio) != 0) std::memset(&item, 0, sizeof item);
    char ssid[MSSID_SSID_LEN] = "";
    if (apIdx == WLAN_WDS_APIDX) {
        // The WDS client's upstream SSID, as the driver was given it.
        if (wlanReadDatValue("ApCliSsid", radio, ssid, sizeof ssid) != 0) ssid[0] = '\0';
    } else {
        std::memcpy(ssid, item.ssid, MSSID_SSID_CMP);
        ssid[MSSID_SSID_CMP] = '\0';
    }
    // Without an SSID the VAP counts as absent and nothing is read from the driver.
    if (ssid[0] == '\0') return -1;
    char name[WLAN_NAME_LEN];
    if (wlanGetVapName(name, sizeof name, apIdx, radio) != 0) return -1;
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[WLAN_STA_TABLE_BUF]);
    if (!buf) return -1;
    size_t len = 0;
    if (wlanDriverBackend()->staTable(name, buf.get(), WLAN_STA_TABLE_BUF, &len) != 0) return -1;
    if (len > WLAN_STA_TABLE_BUF) len = WLAN_STA_TABLE_BUF;
    // A reply shorter than WLAN_STA_TABLE_FULL is taken as no stations: success with nothing
    // appended.
    if (len < WLAN_STA_TABLE_FULL) {
        WLAN_IOCTL_ERR("Too short size %d(%d), maybe because no sta exist\n", static_cast<int>(len), WLAN_STA_TABLE_FULL);
        return 0;
    }
    int32_t count = 0;
    std::memcpy(&count, buf.get(), sizeof count);
    // The first four bytes hold the entry count in native order; a count outside 0 to
    // STA_TABLE_MAX rejects the whole reply.
    if (count > STA_TABLE_MAX || count < 0) {
        WLAN_IOCTL_ERR("MAX_NUMBER_OF_MAC %d, < pMacTab->Num\n", STA_TABLE_MAX);
        return -1;
    }
    for (int32_t k = 0; k < count; ++k) {
        const unsigned char *e = buf.get() + 4 + static_cast<size_t>(k) * WLAN_STA_ENTRY_LEN;
        // The driver table covers the whole interface; byte 0 of each entry holds a VAP index, and
        // only entries matching the low byte of apIdx are kept.
        if (e[0] != static_cast<unsigned char>(apIdx)) continue;
        // Entries are appended to what the table already holds, so the check is against the
        // table's total across calls.
        if (table->count >= STA_TABLE_MAX || table->count < 0) {
            WLAN_IOCTL_ERR("TA_TABLE_ENTRY_SIZE <= pData->staCnt\n");
            return -1;
        }
        StaInfo &s = table->sta[table->count];
        std::memset(&s, 0, sizeof s);
        // Bytes 1 to 6 are the station MAC, written as dash-separated upper-case hex.
        std::snprintf(s.mac, sizeof s.mac, "%02X-%02X-%02X-%02X-%02X-%02X", e[1], e[2], e[3], e[4], e[5], e[6]);
        std::memcpy(s.ssid, ssid, sizeof s.ssid);
        const int8_t signal = static_cast<int8_t>(e[10]);
        // Byte 10 is a signed signal; the text form is offset by 95, so -60 reads as "35".
        std::snprintf(s.signalText, sizeof s.signalText, "%d", signal + 95);
        uint32_t a = 0, c = 0;
        uint16_t b = 0;
        // memcpy reads the multi-byte fields without assuming alignment inside the buffer.
        std::memcpy(&a, e + 16, sizeof a);
        std::memcpy(&b, e + 20, sizeof b);
        std::memcpy(&c, e + 24, sizeof c);
        s.valueA = a;
        s.valueB = b;
        s.valueC = c;
        s.isGuestNet = static_cast<uint32_t>(item.isGuestNet);
        s.signal = signal;
        s.codeType = item.codeType;
        s.apIdx = static_cast<int16_t>(apIdx);
        s.vlan = item.vlan;
        s.radio = radio;
        ++table->count;
    }
    return 0;
}

int wlanGetNeighborTab(unsigned char *buffer, int radio) {
    if (buffer == nullptr) {
        WLAN_IOCTL_ERR("pData is null. \n");
        return -1;
    }
    char name[WLAN_NAME_LEN];
    if (wlanGetWifiName(name, sizeof name, radio) != 0) return -1;
    size_t len = 0;
    if (wlanDriverBackend()->neighborTable(name, buffer, WLAN_NEIGHBOR_TAB_BUF, &len) != 0) return -1;
    // Only a reply that fills the whole buffer is accepted, so apNeighborAssign can read
    // WLAN_NEIGHBOR_TAB_BUF bytes.
    if (len < WLAN_NEIGHBOR_TAB_BUF) {
        WLAN_IOCTL_ERR("Too short size %d(%d)\n", static_cast<int>(len), WLAN_NEIGHBOR_TAB_BUF);
        return -1;
    }
    return 0;
}

int wlanSetNeighborTab(const VapNeighborList *list, int radio, int apIdx) {
    if (list == nullptr) {
        WLAN_IOCTL_ERR("pData is null. \n");
        return -1;
    }
    char name[WLAN_NAME_LEN];
    if (wlanGetVapName(name, sizeof name, apIdx, radio) != 0) return -1;
    // A VAP whose network device is down is not given a list, and the call fails.
    if (IsSystemNetDevUp(name) == 0) return -1;
    unsigned char raw[WLAN_VAP_NEIGHBOR_LEN];
    // The list is sent as raw bytes; the assertion ties the driver record's length to the
    // structure's size.
    static_assert(sizeof raw == sizeof *list);
    std::memcpy(raw, list, sizeof raw);
    return wlanDriverBackend()->setNeighborList(name, raw, sizeof raw);
}

}  // extern "C"
