// SSID module: look-ups for other modules, the item check, and the
// sequencing of additions, edits, deletions and the global switch (store
// first, then the VAPs through the SSID application layer).
#include <cstdio>
#include <cstring>

#include "cmdmsg.h"
#include "macfilter.h"
#include "mssid_internal.h"
#include "radio.h"
#include "rateset.h"
#include "ssidapp.h"
#include "syslog.h"
#include "wds.h"
#include "wlan.h"

using mssid::itemNum;
using mssid::logItem;
using mssid::validRadio;

namespace {

// Returns true when the radio is out of range, after printing the caller's function and line that
// BAD_RADIO passes in.
bool badRadio(int radio, const char *func, int line) {
    if (validRadio(radio)) return false;
    std::printf("[UCL_MSSID_ERROR]%s %d: Invalid radio index\n", func, line);
    return true;
}
#define BAD_RADIO(r) badRadio((r), __func__, __LINE__)

// Position of the first item for which pred holds, -1 when none.
template <typename Pred>
int findItem(int radio, MssidItem *out, Pred &&pred) {
    // A negative count means no iterations and a result of -1. A failed item read also returns -1,
    // so a caller cannot tell it apart from "not found". out is written only on a match.
    const int count = swGetMssidCount(radio);
    for (int i = 0; i < count; ++i) {
        MssidItem it;
        if (ucGetMssidItem(&it, i, radio) != 0) return -1;
        if (pred(it)) {
            if (out != nullptr) *out = it;
            return i;
        }
    }
    return -1;
}

int findByKey(int radio, int key, MssidItem *out) {
    // When several items share a key, only the first one in table order is found.
    return findItem(radio, out, [key](const MssidItem &it) { return it.key == key; });
}
int findByApIdx(int radio, int apIdx, MssidItem *out) {
    return findItem(radio, out, [apIdx](const MssidItem &it) { return it.apIdx == apIdx; });
}

// The item check and the SSID-in-use check; 0 or the result code. `self`
// tells which stored item is the one being edited (none for an addition:
// then the input's key decides).
template <typename IsSelf>
int checkItem(const MssidItem &item, int radio, IsSelf &&isSelf) {
    // Field checks run first; the SSID-in-use scan only runs once they pass.
    const int rc = wlanCheckMssidItem(&item, radio);
    if (rc != 0) {
        logItem(MSSID_LOG_INVALID_CFG, item);
        MSSID_ERR("Check mssid item failed\n");
        return rc;
    }
    // An item counts as a clash when its text equals the input's over 32 bytes and isSelf rejects
    // it. For example, editing key 6 to the text key 6 already has is not a clash.
    const int other = findItem(radio, nullptr, [&](const MssidItem &it) {
        return mssid::sameSsid(it.ssid, item.ssid) && !isSelf(it);
    });
    if (other >= 0) {
        logItem(MSSID_LOG_EXIST, item);
        MSSID_ERR("Ssid exist!\n");
        // A clash returns MSSID_ERR_SSID_EXIST rather than the check's code.
        return MSSID_ERR_SSID_EXIST;
    }
    return 0;
}

// Lowest apIdx no item of the radio uses; -1 when all are used.
int freeApIdx(int radio) {
    // Each candidate apIdx gets a full table scan. If items use apIdx 0, 1 and 3, the result is 2.
    for (int a = 0; a < itemNum(); ++a)
        if (findByApIdx(radio, a, nullptr) < 0) return a;
    return -1;
}

}  // namespace

// In standalone mode a radio that is switched off stays off whatever the
// VAP changes did.
int mssid::reassertRadioOff(int radio) {
    // In fit mode this does nothing and returns 0.
    if (wlanIsFitMode() != 0) return 0;
    RadioCfg c;
    // Nothing is sent when the radio config cannot be read or the radio is enabled.
    if (ucGetRadioCfg(&c, radio) != 0 || c.radioEnable != 0) return 0;
    char name[WLAN_NAME_LEN];
    if (wlanGetWifiName(name, sizeof name, radio) != 0) return -1;
    // The RadioOn=0 command is sent even when the driver may already be off.
    return cmdMsg("iwpriv %s set RadioOn=0", name);
}

namespace {

// The radio's WDS client is on (only its first SSID stays up meanwhile).
bool wdsClientOn(int radio) { return swWdsClientOn(radio) != 0; }

// ByApIdx finds the stored item by apIdx and keeps its key. ByKey and Guide find it by key, and
// Guide changes the VAP through wlanEditGuideVap.
enum class EditKind { ByKey, ByApIdx, Guide };

int editItem(MssidItem *item, int radio, EditKind kind) {
    if (item == nullptr) {
        MSSID_ERR("pItem is NULL\n");
        return -1;
    }
    if (BAD_RADIO(radio)) return -1;
    // The radio argument overrides whatever radioIdx the input carried.
    item->radioIdx = radio;
    MssidItem old;
    const int at = kind == EditKind::ByApIdx ? findByApIdx(radio, item->apIdx, &old)
                                             : findByKey(radio, item->key, &old);
    // The stored item being edited is not "another item" with the same text.
    const int rc = checkItem(*item, radio, [&](const MssidItem &it) {
        // When no stored item matches, self is judged from the input's key or apIdx, as for an
        // addition. The field and SSID checks therefore still run, and their error is reported
        // ahead of the not-found error.
        if (at < 0) return kind == EditKind::ByApIdx ? it.apIdx == item->apIdx : it.key == item->key;
        // A stored item is the one being edited only when both its key and its apIdx match.
        return it.key == old.key && it.apIdx == old.apIdx;
    });
    if (rc != 0) return rc;
    if (at < 0) {
        if (kind == EditKind::ByApIdx)
            MSSID_ERR("ssid with apIdx %d not exist\n", item->apIdx);
        else
            MSSID_ERR("ssid with key %d not exist\n", item->key);
        logItem(MSSID_LOG_SET_FAILED, *item);
        return -1;
    }
    // The identity always comes from the stored item. ByKey thus cannot move an SSID to another
    // apIdx, and ByApIdx cannot change its key.
    item->apIdx = old.apIdx;
    if (kind == EditKind::ByApIdx) item->key = old.key;

    int result = 0;
    // An edit whose bytes equal the stored item skips the store and the VAP work, yet still logs
    // SET_OK and returns MSSID_OK.
    if (std::memcmp(item, &old, sizeof old) != 0) {
        result = ucEditMssidItem(item, at, radio);
        // The VAP is changed only after the store succeeds and while the SSID function reads
        // exactly 1; a failed read (-1) counts as off.
        if (result == 0 && swGetMssidEnabled(radio) == 1) {
            result |= kind == EditKind::Guide ? wlanEditGuideVap(&old, item) : wlanEditVap(&old, item);
            // The WDS client is reapplied only for edits by apIdx made while it is on. All results
            // are OR-ed, so any nonzero step gives MSSID_ERR_FAIL.
            if (kind == EditKind::ByApIdx && wdsClientOn(radio)) result |= swWdsReapply(radio);
        }
    }
    logItem(result == 0 ? MSSID_LOG_SET_OK : MSSID_LOG_SET_FAILED, *item);
    return result == 0 ? MSSID_OK : MSSID_ERR_FAIL;
}

// Removes the item at position `at` (read into it) and takes its VAP down.
int deleteItem(const MssidItem &it, int radio) {
    // The item is removed from the store first. If that fails, the store's code is returned and
    // the VAP is left alone.
    int rc = ucDelMssidItem(it.key, radio);
    if (rc != 0) return rc;
    // While the function is on, the VAP goes down only if the item was enabled, but its MAC filter
    // entries are removed in either case. The filter result is not counted, and the log line is
    // written only in this branch.
    if (swGetMssidEnabled(radio) == 1) {
        if (it.enable != 0) rc |= wlanDownVap(it.apIdx, radio);
        swDelMacFilterItemByVapIdx(it.apIdx, radio);
        logItem(rc == 0 ? MSSID_LOG_DELETE_OK : MSSID_LOG_DELETE_FAILED, it);
    }
    return rc;
}

// ---- the wireless layer's view of the stored SSIDs ----

int sourceView(int radio, WlanSsidView *out) {
    *out = WlanSsidView{};
    // Only an enable value of exactly 1 counts; a read failure reports the function as off.
    out->ssidEnabled = swGetMssidEnabled(radio) == 1 ? 1 : 0;
    out->wdsEnabled = wdsClientOn(radio) ? 1 : 0;
    const int count = swGetMssidCount(radio);
    // At most WLAN_VAP_MAX items are copied, and count follows each filled slot. After a read
    // failure, count covers only the items copied so far, and the result is -1.
    for (int i = 0; i < count && i < WLAN_VAP_MAX; ++i) {
        MssidItem it;
        if (ucGetMssidItem(&it, i, radio) != 0) return -1;
        out->items[i] = WlanSsidItem{it.apIdx, it.enable != 0 ? 1 : 0, it.isGuestNet != 0 ? 1 : 0,
                                     wlanSecIsTkipOnly(&it.sec)};
        out->count = i + 1;
    }
    return 0;
}

// The wireless layer starts a radio's VAPs through swMssidInit.
int sourceStartVaps(int radio) { return swMssidInit(radio); }

// The WDS client and the rate sets belong to their own modules.
const WlanSsidSource kSource = {sourceView, sourceStartVaps, swWdsInit, wlanReassertSsid, swRateSetApplyRadio};

}  // namespace

// Called from mssidModInit, so the source is set each time the module is registered on a slot.
extern "C" void mssidSetAsSsidSource(void) { wlanSetSsidSource(&kSource); }

extern "C" {

// ---- look-ups ----

int swGetMssidGlobal(MssidGlobal *out, int radio) {
    if (BAD_RADIO(radio)) return -1;
    return ucGetMssidGlobal(out, radio);
}

int swGetMssidTable(MssidTable *out, int radio) {
    if (BAD_RADIO(radio)) return -1;
    return ucGetMssidTable(out, radio);
}

// Returns the stored enable value, or -1. Callers test for == 1, so -1 acts as off.
int swGetMssidEnabled(int radio) {
    MssidGlobal g;
    if (swGetMssidGlobal(&g, radio) != 0) return -1;
    return g.enable;
}

// Returns -1 for a bad radio or a failed table read; callers using it as a loop bound then do
// nothing.
int swGetMssidCount(int radio) {
    MssidTable t;
    if (swGetMssidTable(&t, radio) != 0) return -1;
    return t.count;
}

int swGetMssidItemByIndex(MssidItem *out, int position, int radio) {
    if (BAD_RADIO(radio) || out == nullptr) return -1;
    // An empty table is refused before the position is read. Range checks on the position are left
    // to ucGetMssidItem.
    if (swGetMssidCount(radio) <= 0 || ucGetMssidItem(out, position, radio) != 0) {
        char what[32];
        // 32 bytes hold the longest text, "index -2147483648".
        std::snprintf(what, sizeof what, "index %d", position);
        syslogAdd(MSSID_LOG_GET_FAILED, static_cast<const char *>(what));
        return -1;
    }
    return 0;
}

int swGetMssidItemByKey(MssidItem *out, int key, int radio) {
    if (BAD_RADIO(radio) || out == nullptr) return -1;
    if (findByKey(radio, key, out) < 0) {
        MSSID_ERR("key %d not found in radio %d\n", key, radio);
        char what[32];
        std::snprintf(what, sizeof what, "key %d", key);
        syslogAdd(MSSID_LOG_GET_FAILED, static_cast<const char *>(what));
        return -1;
    }
    return 0;
}

int swGetMssidItemByName(MssidItem *out, const char *ssid, int radio) {
    if (BAD_RADIO(radio) || out == nullptr || ssid == nullptr) return -1;
    // Names are compared over the 32 significant bytes, so longer names with the same first 32
    // bytes match the first such stored item.
    if (findItem(radio, out, [ssid](const MssidItem &it) { return mssid::sameSsid(it.ssid, ssid); }) < 0) {
        char name[MSSID_SSID_LEN];
        // The echoed text is limited to MSSID_SSID_CMP characters, even when the caller's text is
        // longer or not terminated in time.
        std::snprintf(name, sizeof name, "%.*s", MSSID_SSID_CMP, ssid);
        MSSID_ERR("ssid %s not found in radio %d\n", name, radio);
        syslogAdd(MSSID_LOG_GET_FAILED, static_cast<const char *>(name));
        return -1;
    }
    return 0;
}

int swGetMssidItemByApIdx(MssidItem *out, int apIdx, int radio) {
    if (BAD_RADIO(radio) || out == nullptr) return -1;
    if (findByApIdx(radio, apIdx, out) < 0) {
        MSSID_ERR("apIdx %d not found in radio %d\n", apIdx, radio);
        char what[32];
        std::snprintf(what, sizeof what, "apIdx %d", apIdx);
        syslogAdd(MSSID_LOG_GET_FAILED, static_cast<const char *>(what));
        return -1;
    }
    return 0;
}

// Returns the apIdx at the given position. Since apIdx is unsigned 16-bit, the -1 failure value
// cannot be confused with it.
int swGetMssidVapByIdx(int position, int radio) {
    MssidItem it;
    if (swGetMssidItemByIndex(&it, position, radio) != 0) {
        MSSID_ERR("Get Mssid Item Failed\n");
        return -1;
    }
    return it.apIdx;
}

int swGetMssidExistVapName(char *buf, int radio) {
    if (buf == nullptr || BAD_RADIO(radio)) return -1;
    MssidItem first;
    // While the WDS client is on, a name is given only when the first item can be read and is
    // enabled.
    if (wdsClientOn(radio) && (ucGetMssidItem(&first, 0, radio) != 0 || first.enable == 0)) return -1;
    MssidItem it;
    // Uses the first enabled item in table order; buf must hold WLAN_NAME_LEN bytes.
    if (findItem(radio, &it, [](const MssidItem &i) { return i.enable != 0; }) < 0) return -1;
    return wlanGetVapName(buf, WLAN_NAME_LEN, it.apIdx, radio);
}

int swMssidIsSecEnable(int radio) {
    if (BAD_RADIO(radio)) return -1;
    // Returns 1 when any enabled item uses a security mode other than open, 0 when none does, and
    // -1 for a bad radio.
    return findItem(radio, nullptr, [](const MssidItem &i) { return i.enable != 0 && i.sec.secMode != SEC_MODE_OPEN; }) >= 0
               ? 1
               : 0;
}

int swMssidIsAnyVapTkip(int radio) {
    if (BAD_RADIO(radio)) return -1;
    // With the function off this returns 0 without scanning; with it on, disabled items count too.
    if (swGetMssidEnabled(radio) != 1) return 0;
    return findItem(radio, nullptr, [](const MssidItem &i) { return wlanSecIsTkipOnly(&i.sec) != 0; }) >= 0 ? 1 : 0;
}

// ---- checks and changes ----

int wlanCheckMssidItem(const MssidItem *item, int radio) {
    if (item == nullptr) {
        MSSID_ERR("pItem is NULL\n");
        return MSSID_ERR_FAIL;
    }
    // Only the upper bound is checked here.
    if (item->vlan > MSSID_VLAN_MAX) {
        MSSID_ERR("Vlan ID is out of range!\n");
        return MSSID_ERR_VLAN;
    }
    if (wlanSecIsTkipOnly(&item->sec) != 0) {
        RadioCfg c;
        // TKIP-only security is refused when the radio mode is 2 or 6. If the radio config cannot
        // be read, this check passes.
        if (ucGetRadioCfg(&c, radio) == 0 && (c.mode == 2 || c.mode == 6)) {
            MSSID_ERR("Tkip and 11n only conflict\n");
            return MSSID_ERR_TKIP_NONLY;
        }
    }
    // Texts the dat file and the driver commands cannot carry whole.
    return wlanCheckItemTexts(item);
}

int swAddMssidItem(MssidItem *item, int radio) {
    if (item == nullptr) {
        MSSID_ERR("pItem is NULL\n");
        return -1;
    }
    if (BAD_RADIO(radio)) return -1;
    item->radioIdx = radio;
    const int key = item->key;
    // Here self means a stored item with the input's key, so that item may already carry the same
    // text.
    int rc = checkItem(*item, radio, [key](const MssidItem &it) { return it.key == key; });
    if (rc != 0) return rc;

    MssidTable t;
    if (swGetMssidTable(&t, radio) != 0) return -1;
    // Capacity is itemNum() per radio; the FULL log line carries that number.
    if (t.count >= itemNum()) {
        syslogAdd(MSSID_LOG_FULL, itemNum());
        MSSID_ERR("Ssid number of radio %d has reach maxinum value\n", radio);
        return MSSID_ERR_FULL;
    }
    if (wlanIsFitMode() == 0) {
        // Standalone: this module hands out the identity.
        const int apIdx = freeApIdx(radio);
        if (apIdx < 0) return MSSID_ERR_FULL;
        // The key comes from a counter stored in the table: keyMark 5 gives key 6 and stores 6.
        // The counter is written before the item is added.
        t.keyMark += 1;
        if (ucSetMssidTable(&t, radio) != 0) return -1;
        item->key = t.keyMark;
        item->apIdx = static_cast<uint16_t>(apIdx);
    } else {
        // The controller gives key and apIdx.
        if (item->apIdx >= itemNum()) {
            // In fit mode the controller's apIdx must be below itemNum(), and its key must not be
            // in use yet.
            MSSID_ERR("apIdx:%d of radio:%d out of range\n", item->apIdx, radio);
            return -1;
        }
        if (findByKey(radio, item->key, nullptr) >= 0) {
            MSSID_ERR("key:%d of radio:%d already used\n", item->key, radio);
            return -1;
        }
    }
    // apIdx uniqueness is checked in both modes, right before the store.
    if (findByApIdx(radio, item->apIdx, nullptr) >= 0) {
        MSSID_ERR("apIdx:%d of radio:%d already used\n", item->apIdx, radio);
        return -1;
    }
    // A disabled item, or any item while the function is off, is only stored, with no VAP created.
    rc = ucAddMssidItem(item, radio);
    if (rc == 0 && swGetMssidEnabled(radio) == 1 && item->enable != 0) {
        rc |= wlanCreateVap(item, radio);
        // The three VAP steps all run even after one fails, and their results are OR-ed.
        rc |= wlanSetApSecurity(item, radio);
        rc |= wlanReloadNetworkType(radio);
    }
    logItem(rc == 0 ? MSSID_LOG_CREATE_OK : MSSID_LOG_CREATE_FAILED, *item);
    return rc == 0 ? MSSID_OK : MSSID_ERR_FAIL;
}

// The three edit entry points differ only in the EditKind they pass.
int swEditMssidItemByKey(MssidItem *item, int radio) { return editItem(item, radio, EditKind::ByKey); }
int swEditGuideMssidItemByKey(MssidItem *item, int radio) { return editItem(item, radio, EditKind::Guide); }
int swEditMssidItemByApIdx(MssidItem *item, int radio) { return editItem(item, radio, EditKind::ByApIdx); }

int swDelMssidItemByKey(int key, int radio) {
    if (BAD_RADIO(radio)) return -1;
    MssidItem it;
    // Only the first item with this key is deleted.
    if (findByKey(radio, key, &it) < 0) {
        MSSID_ERR("ssid with key %d not exist\n", key);
        return -1;
    }
    return deleteItem(it, radio);
}

int swDelMssidItemByName(const char *ssid, int radio) {
    if (BAD_RADIO(radio) || ssid == nullptr) return -1;
    MssidItem it;
    // A missed name is logged as GET_FAILED by the look-up.
    if (swGetMssidItemByName(&it, ssid, radio) != 0) return -1;
    return deleteItem(it, radio);
}

int swDelMssidItemByApIdx(int apIdx, int radio) {
    if (BAD_RADIO(radio)) return -1;
    // apIdx must lie in 0..itemNum()-1 before the look-up.
    if (apIdx < 0 || apIdx >= itemNum()) {
        MSSID_ERR("Invalid radio index\n");
        return -1;
    }
    MssidItem it;
    if (findByApIdx(radio, apIdx, &it) < 0) {
        MSSID_ERR("ssid with apIdx %d not exist\n", apIdx);
        return -1;
    }
    return deleteItem(it, radio);
}

int swDelAllMssidItem(int radio) {
    if (BAD_RADIO(radio)) return -1;
    // The enable state is read once, before any item is removed.
    const bool on = swGetMssidEnabled(radio) == 1;
    // A MAC filter that is on loses its entries and is switched off.
    MacFilterGlobal filter;
    // The filter is cleared and switched off only when its settings can be read and it is on.
    if (swGetMacFilterGlobal(&filter, radio) == 0 && filter.enable != 0) {
        swCleanMacFilterItem(radio);
        filter.enable = 0;
        ucSetMacFilterGlobal(&filter, radio);
    }
    int rc = 0;
    // Walks positions from the last one down to 0.
    for (int i = swGetMssidCount(radio) - 1; i >= 0; --i) {
        MssidItem it;
        // A read failure returns -1 at once; items already deleted stay deleted.
        if (ucGetMssidItem(&it, i, radio) != 0) return -1;
        if (on && it.enable != 0) rc |= wlanDownVap(it.apIdx, radio);
        // The store deletion runs even if taking the VAP down failed.
        rc |= ucDelMssidItem(it.key, radio);
        // No entry stays bound to the VAP.
        swDelMacFilterItemByVapIdx(it.apIdx, radio);
    }
    return rc;
}

// Expects the stored enable to be 1 already, so swSetMssidGlobal writes the store before calling
// this.
int wlanMssidEnable(int radio) {
    if (swGetMssidEnabled(radio) != 1) {
        std::printf("[error]%s %d: Mssid is disabled, change config first\n", __func__, __LINE__);
        return -1;
    }
    return swMssidInit(radio);
}

// Expects the stored enable to be 0; it takes down the VAP of each enabled item and leaves the
// items stored.
int wlanMssidDisable(int radio) {
    if (swGetMssidEnabled(radio) != 0) {
        std::printf("[error]%s %d: Mssid is enabled, change config first\n", __func__, __LINE__);
        return -1;
    }
    int rc = 0;
    const int count = swGetMssidCount(radio);
    for (int i = 0; i < count; ++i) {
        MssidItem it;
        if (ucGetMssidItem(&it, i, radio) != 0) return -1;
        if (it.enable != 0) rc |= wlanDownVap(it.apIdx, radio);
    }
    return rc;
}

int swSetMssidGlobal(const MssidGlobal *global, int radio) {
    if (global == nullptr) {
        MSSID_ERR("pNewCfg is null\n");
        return -1;
    }
    if (BAD_RADIO(radio)) return -1;
    MssidGlobal old;
    if (ucGetMssidGlobal(&old, radio) != 0) return -1;
    // Only the enable flag is taken from the input, normalised to 0 or 1, with the radio argument
    // as the record's radio. An enable of 5 is stored as 1.
    MssidGlobal next{radio, global->enable != 0 ? 1 : 0};
    // An unchanged setting returns 0 without any write.
    if (std::memcmp(&next, &old, sizeof old) == 0) return 0;
    if (ucSetMssidGlobal(&next, radio) != 0) return -1;
    // The store is written first because wlanMssidEnable and wlanMssidDisable check the stored
    // value. VAP work happens only when the flag actually flips.
    if ((old.enable != 0) == (next.enable != 0)) return 0;
    return next.enable != 0 ? wlanMssidEnable(radio) : wlanMssidDisable(radio);
}

int swEditMainSsidVid(int vid, int radio) {
    if (BAD_RADIO(radio)) return -1;
    // Ids from 0 to MSSID_VLAN_MAX pass; anything else returns MSSID_ERR_VLAN.
    if (vid < 0 || vid > MSSID_VLAN_MAX) {
        MSSID_ERR("Vlan ID is out of range!\n");
        return MSSID_ERR_VLAN;
    }
    return wlanEditMainSsidVid(vid, radio);
}

int swFlushMssidCfg(void) {
    int result = 0;
    // Each radio is handled under its own lock. Failures do not stop the loop, and the last
    // nonzero code is the result.
    for (int r = 0; r < mssid::radioNum(); ++r) {
        // If the lock fails, that radio is skipped and the result is -1.
        if (wlanRadioLock() != 0) {
            std::printf("[error]%s %d: radio lock error\n", __func__, __LINE__);
            result = -1;
            continue;
        }
        MssidGlobal on{r, 1};
        // Switching the function on here brings up the VAPs of the radio's stored items through
        // wlanMssidEnable.
        int rc = swSetMssidGlobal(&on, r);
        if (rc != 0) result = rc;
        // The default item starts zeroed, so every field not set below is 0.
        MssidItem it{};
        it.radioIdx = r;
        it.enable = 1;
        it.vlan = 1;
        it.ssidBc = 1;
        it.limitType = MSSID_LIMIT_TYPE_1;
        it.sec.secMode = SEC_MODE_OPEN;
        it.sec.pskVer = SEC_WPA_VER_MIXED;
        it.sec.pskEnc = SEC_ENC_AES;
        it.sec.wepKeySlt = 1;
        // The last argument is 0 on a single-radio product and 1 otherwise.
        mssidDefaultSsidName(it.ssid, sizeof it.ssid, r, mssid::radioNum() == 1 ? 0 : 1);
        // The item goes through the normal addition. It gets its key and apIdx there, and if a
        // stored item already has this name, MSSID_ERR_SSID_EXIST is recorded.
        rc = swAddMssidItem(&it, r);
        if (rc != 0) result = rc;
        wlanRadioUnlock();
    }
    return result;
}

}  // extern "C"
