// MAC filter: checks and sequencing of the changes (sw layer) and the driver
// sequence that pushes a radio's list and policy to its VAPs (wlan layer).
#include <string>
#include <vector>

#include "addrconv.h"
#include "cmdmsg.h"
#include "macfilter_internal.h"
#include "syslog.h"
#include "wlan.h"

namespace {

// Returns true when the radio is invalid, the reverse of macfilter_uc's checkRadio, so callers
// read it as an error test.
bool badRadio(int radio, const char *func, int line) {
    if (macfilter::validRadio(radio)) return false;
    std::printf("[UCL_MACFILTER_ERROR]%s %d: Invalid radio index\n", func, line);
    return true;
}
#define BAD_RADIO(r) badRadio((r), __func__, __LINE__)

// Snapshot of the radio's entries in stored order. It stops at the first failed read, and a bad
// radio (count -1) gives an empty vector. Each read takes the store lock separately, so the
// snapshot is not taken in one locked step.
std::vector<MacFilterItem> entries(int radio) {
    std::vector<MacFilterItem> v;
    const int n = swGetMacFilterCount(radio);
    for (int i = 0; i < n; ++i) {
        MacFilterItem it;
        if (ucGetMacFilterItem(&it, i, radio) != 0) break;
        v.push_back(it);
    }
    return v;
}

// Position of the entry with key, -1 when none.
int positionOf(int key, int radio, MacFilterItem *out) {
    const int n = swGetMacFilterCount(radio);
    for (int i = 0; i < n; ++i) {
        MacFilterItem it;
        if (ucGetMacFilterItem(&it, i, radio) != 0) return -1;
        if (it.key == key) {
            if (out != nullptr) *out = it;
            return i;
        }
    }
    return -1;
}

// Another entry with the same address for the same VAP.
bool listedElsewhere(const MacFilterItem &item, int radio) {
    for (const MacFilterItem &it : entries(radio))
        if (it.key != item.key && it.apIdx == item.apIdx && std::memcmp(it.mac, item.mac, 6) == 0) return true;
    return false;
}

// What an add or edit may store: an entry of this radio for one of its VAPs
// with a station address (not zero, broadcast or group).
bool acceptable(const MacFilterItem &item, int radio) {
    if (item.radioIdx != radio) {
        MF_ERR("radioID %d != need radioID %d\n", item.radioIdx, radio);
        return false;
    }
    if (item.apIdx < 0 || item.apIdx >= macfilter::vapNum()) {
        MF_ERR("Invalid apIdx %d\n", item.apIdx);
        return false;
    }
    if (ChkValidMacAddr(item.mac) == 0) {
        MF_ERR("Invalid mac %s\n", macfilter::macText(item.mac, false).c_str());
        return false;
    }
    return true;
}

// Changes reach the driver at once through swMacFilterReload only when wlanIsFitMode() returns 0.
bool fat() { return wlanIsFitMode() == 0; }

// The driver's policy for VAP apIdx: 1 only listed stations, 2 listed
// stations refused, 0 no filter.
int policyOf(const MacFilterGlobal &g, int apIdx) {
    if (g.enable == 0 || !macfilter::bit(g.ssid, apIdx)) return 0;
    return g.rule != 0 ? 1 : 2;
}

}  // namespace

extern "C" {

int swGetMacFilterGlobal(MacFilterGlobal *out, int radio) {
    if (BAD_RADIO(radio)) return -1;
    return ucGetMacFilterGlobal(out, radio);
}

int swGetMacFilterTable(MacFilterTable *out, int radio) {
    if (BAD_RADIO(radio)) return -1;
    return ucGetMacFilterTable(out, radio);
}

// Returns -1 for a bad radio; otherwise the stored count, already clamped to the slots by
// ucGetMacFilterTable.
int swGetMacFilterCount(int radio) {
    MacFilterTable t;
    if (swGetMacFilterTable(&t, radio) != 0) return -1;
    return t.count;
}

int swGetMacFilterItemByIndex(MacFilterItem *out, int index, int radio) {
    if (BAD_RADIO(radio)) return -1;
    return ucGetMacFilterItem(out, index, radio);
}

int swGetMacFilterItemByKey(MacFilterItem *out, int key, int radio) {
    if (BAD_RADIO(radio)) return -1;
    if (positionOf(key, radio, out) < 0) {
        MF_ERR("Invalid key\n");
        return -1;
    }
    return 0;
}

// An identical record returns 0 before the radio check and without a reload. A syslog entry is
// written only when enable switches on or off.
int swSetMacFilterGlobal(const MacFilterGlobal *in, int radio) {
    if (in == nullptr) {
        MF_ERR("pCfg is NULL\n");
        return -1;
    }
    if (BAD_RADIO(radio)) return -1;
    MacFilterGlobal old;
    if (ucGetMacFilterGlobal(&old, radio) != 0) return -1;
    if (std::memcmp(&old, in, sizeof old) == 0) return 0;
    if (in->radioIdx != radio) {
        MF_ERR("radioID %d != need radioID %d\n", in->radioIdx, radio);
        return -1;
    }
    if (old.enable == 0 && in->enable != 0) syslogAdd(MF_LOG_ENABLED);
    if (old.enable != 0 && in->enable == 0) syslogAdd(MF_LOG_DISABLED);
    if (ucSetMacFilterGlobal(in, radio) != 0) return -1;
    return fat() ? swMacFilterReload(radio) : 0;
}

// Returns MACFILTER_* codes, not -1. The order is: duplicate check, full check, new key in the
// table, stored entry, then the fat-mode reload.
int swAddMacFilterItem(MacFilterItem *item, int radio) {
    if (item == nullptr) {
        MF_ERR("pItem is NULL\n");
        return MACFILTER_ERR_FAIL;
    }
    if (BAD_RADIO(radio) || !acceptable(*item, radio)) return MACFILTER_ERR_FAIL;
    const std::string mac = macfilter::macText(item->mac, false);
    item->key = 0;  // the key is handed out below; no stored entry has key 0
    if (listedElsewhere(*item, radio)) {
        syslogAdd(MF_LOG_EXIST, mac.c_str());
        MF_ERR("mac exist!\n");
        return MACFILTER_ERR_EXIST;
    }
    MacFilterTable t;
    if (ucGetMacFilterTable(&t, radio) != 0) return MACFILTER_ERR_FAIL;
    // Compares against the clamped count, so a table holding itemMax() entries refuses one more.
    if (t.count >= macfilter::itemMax()) {
        syslogAdd(MF_LOG_FULL, macfilter::itemMax());
        MF_ERR("MacFilter number of radio %d has reach maxinum value\n", radio);
        return MACFILTER_ERR_FULL;
    }
    // Example: keyMark 7 gives the new entry key 8. The table is stored before the entry, so a
    // failed add leaves keyMark advanced and key 8 is not handed out again.
    t.keyMark += 1;
    item->key = t.keyMark;
    item->comment[MACFILTER_COMMENT_LEN - 1] = '\0';
    int rc = ucSetMacFilterTable(&t, radio);
    if (rc == 0) rc = ucAddMacFilterItem(item, radio);
    if (rc == 0 && fat()) rc = swMacFilterReload(radio);
    syslogAdd(rc == 0 ? MF_LOG_ADD_OK : MF_LOG_ADD_FAILED, mac.c_str());
    return rc == 0 ? MACFILTER_OK : MACFILTER_ERR_FAIL;
}

// The key argument replaces item->key. The duplicate check runs before the key lookup, so an
// unknown key whose address is already listed reports MACFILTER_ERR_EXIST. An unchanged entry
// returns MACFILTER_OK without a reload.
int swEditMacFilterItem(MacFilterItem *item, int key, int radio) {
    if (item == nullptr) {
        MF_ERR("pItem is NULL\n");
        return MACFILTER_ERR_FAIL;
    }
    if (BAD_RADIO(radio) || !acceptable(*item, radio)) return MACFILTER_ERR_FAIL;
    item->key = key;
    item->comment[MACFILTER_COMMENT_LEN - 1] = '\0';
    if (listedElsewhere(*item, radio)) {
        syslogAdd(MF_LOG_EXIST, macfilter::macText(item->mac, false).c_str());
        MF_ERR("mac exist!\n");
        return MACFILTER_ERR_EXIST;
    }
    MacFilterItem old;
    const int at = positionOf(key, radio, &old);
    if (at < 0) {
        MF_ERR("Invalid key\n");
        return MACFILTER_ERR_FAIL;
    }
    if (std::memcmp(&old, item, sizeof old) == 0) return MACFILTER_OK;
    int rc = ucEditMacFilterItem(item, at, radio);
    if (rc == 0 && fat()) rc = swMacFilterReload(radio);
    return rc == 0 ? MACFILTER_OK : MACFILTER_ERR_FAIL;
}

// Removes the entry from the store only; unlike add and edit it does not reload the driver. The
// store's return code is passed through.
int swDelMacFilterItem(int key, int radio) {
    if (BAD_RADIO(radio)) return -1;
    MacFilterItem it;
    const int at = positionOf(key, radio, &it);
    if (at < 0) {
        MF_ERR("Invalid key\n");
        return -1;
    }
    const int rc = ucDelMacFilterItem(at, radio);
    syslogAdd(rc == 0 ? MF_LOG_DEL_OK : MF_LOG_DEL_FAILED, macfilter::macText(it.mac, false).c_str());
    return rc;
}

int swRefreshMacFilterItem(int radio) {
    if (BAD_RADIO(radio)) return -1;
    return fat() ? swMacFilterReload(radio) : 0;
}

// Walks from the end, so each deletion shifts only entries already visited. With [A(v1), B(v2),
// C(v1)] and apIdx 1, index 2 then index 0 go, leaving [B]. The VAP's bit is then cleared, and the
// filter is disabled once no bit remains.
int swDelMacFilterItemByVapIdx(int apIdx, int radio) {
    if (BAD_RADIO(radio)) return -1;
    std::vector<MacFilterItem> all = entries(radio);
    int rc = 0;
    for (int i = static_cast<int>(all.size()) - 1; i >= 0; --i)
        if (all[static_cast<size_t>(i)].apIdx == apIdx) rc |= ucDelMacFilterItem(i, radio);
    MacFilterGlobal g;
    if (ucGetMacFilterGlobal(&g, radio) != 0) return -1;
    if (apIdx >= 0 && apIdx < 32) g.ssid &= ~(1u << apIdx);
    if (g.ssid == 0) g.enable = 0;
    return rc | ucSetMacFilterGlobal(&g, radio);
}

int swCleanMacFilterItem(int radio) {
    if (BAD_RADIO(radio)) return -1;
    return ucCleanMacFilterItem(radio);
}

// Returns 0 without driver commands when the radio's SSID is disabled. rc ORs every step, so one
// failure gives a nonzero result, but the remaining steps still run.
int swMacFilterReload(int radio) {
    if (BAD_RADIO(radio)) return -1;
    WlanSsidView view;
    if (wlanGetSsidView(radio, &view) != 0) return -1;
    if (view.ssidEnabled == 0) return 0;
    MacFilterGlobal g;
    if (ucGetMacFilterGlobal(&g, radio) != 0) return -1;
    const std::vector<MacFilterItem> all = entries(radio);
    const int vaps = macfilter::vapNum();

    int rc = 0;
    // Marks the VAPs whose SSID appears in the view. Only these got their list cleared and policy
    // set, so only these receive entries next.
    bool hasSsid[MACFILTER_APIDX_MAX] = {};
    char vap[WLAN_NAME_LEN];
    // For each VAP in the view: clear the driver list and the stored AccessControlList, then set
    // and store the policy.
    for (int i = 0; i < view.count && i < WLAN_VAP_MAX; ++i) {
        const int a = view.items[i].apIdx;
        if (a < 0 || a >= vaps || wlanGetVapName(vap, sizeof vap, a, radio) != 0) continue;
        hasSsid[a] = true;
        rc |= cmdMsg("iwpriv %s set ACLClearAll=1", vap);
        rc |= wlanUpdateCfg2DatWithIdx("AccessControlList", a, "", WLAN_NO_NUMBER, radio);
        const int policy = policyOf(g, a);
        rc |= cmdMsg("iwpriv %s set AccessPolicy=%d", vap, policy);
        rc |= wlanUpdateCfg2DatWithIdx("AccessPolicy", a, nullptr, policy, radio);
    }
    // Entries of a VAP without an SSID wait until it has one.
    for (const MacFilterItem &it : all) {
        if (g.enable == 0 || !macfilter::bit(g.ssid, it.apIdx) || it.apIdx >= vaps || !hasSsid[it.apIdx]) continue;
        if (wlanGetVapName(vap, sizeof vap, it.apIdx, radio) != 0) continue;
        rc |= cmdMsg("iwpriv %s set ACLAddEntry=\"%s\"", vap, macfilter::macText(it.mac, true).c_str());
    }
    // Rewrites AccessControlList for every VAP from all its entries, whether or not filtering is
    // on. Example: two entries for VAP 0 give "AA:BB:CC:DD:EE:FF;11:22:33:44:55:66", and a VAP
    // with no entries gets an empty list.
    for (int a = 0; a < vaps; ++a) {
        std::string list;
        for (const MacFilterItem &it : all) {
            if (it.apIdx != a) continue;
            if (!list.empty()) list += ';';
            list += macfilter::macText(it.mac, true);
        }
        rc |= wlanUpdateCfg2DatWithIdx("AccessControlList", a, list.c_str(), WLAN_NO_NUMBER, radio);
    }
    return rc;
}

}  // extern "C"
