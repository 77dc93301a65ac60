// Controller-managed MAC filter: the controller's requests matched to the
// SSIDs by VLAN id (sw layer) and the lists pushed to a VAP (wlan layer),
// long lists through the address script. Commands run synchronously.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cmdmsg.h"
#include "macfilter_internal.h"
#include "mssid.h"
#include "wlan.h"

namespace {

// Accepts only a valid radio and an apIdx in [0, vapNum()); on refusal it logs the caller's
// function and line passed in by VAP_NAME.
bool vapName(char (&buf)[WLAN_NAME_LEN], int apIdx, int radio, const char *func, int line) {
    if (!macfilter::validRadio(radio) || apIdx < 0 || apIdx >= macfilter::vapNum() ||
        wlanGetVapName(buf, WLAN_NAME_LEN, apIdx, radio) != 0) {
        std::printf("[UCL_MACFILTERFIT_ERROR]%s %d: get vapname failed. \r\n", func, line);
        return false;
    }
    return true;
}
#define VAP_NAME(buf, a, r) vapName(buf, (a), (r), __func__, __LINE__)

// "iwpriv V set AccessPolicy=P" and the dat key AccessPolicy<apIdx>.
int setPolicy(const char *vap, int apIdx, int radio, int policy) {
    // The dat key is written even when the driver command fails, and the two results are ORed.
    // These functions use policy 1 with an address list and 0 once the list is emptied.
    const int rc = execFormatCmd("iwpriv %s set AccessPolicy=%d", vap, policy);
    return rc | wlanUpdateCfg2DatWithIdx("AccessPolicy", apIdx, nullptr, policy, radio);
}

// "iwpriv V set ACLClearAll=1" and an empty dat list AccessControlList<apIdx>.
int clearList(const char *vap, int apIdx, int radio) {
    const int rc = execFormatCmd("iwpriv %s set ACLClearAll=1", vap);
    // Writes an empty text with no number, so AccessControlList<apIdx> is left with no addresses.
    return rc | wlanUpdateCfg2DatWithIdx("AccessControlList", apIdx, "", WLAN_NO_NUMBER, radio);
}

// Every loop over a request goes through this clamp, so a macNum above MACFILTERFIT_MAC_MAX never
// reads past the grid.
int addresses(const FitMacFilterCfg &c) { return c.macNum > MACFILTERFIT_MAC_MAX ? MACFILTERFIT_MAC_MAX : c.macNum; }

bool listed(const FitMacFilterCfg &c, const uint8_t mac[6]) {
    for (int i = 0; i < addresses(c); ++i)
        if (std::memcmp(c.macFilterGrid[i], mac, 6) == 0) return true;
    return false;
}

// Order-sensitive: the same addresses in another order count as a different list and trigger a
// driver reload.
bool sameList(const FitMacFilterCfg &a, const FitMacFilterCfg &b) {
    return addresses(a) == addresses(b) &&
           std::memcmp(a.macFilterGrid, b.macFilterGrid, 6 * static_cast<size_t>(addresses(a))) == 0;
}

// Runs action(request with apIdx = the VAP) for every SSID of the request's
// radio whose VLAN id is the request's apIdx field; the OR of the results.
template <typename Action>
int forEachSsidOfVlan(FitMacFilterCfg *req, const char *func, Action &&action) {
    if (req == nullptr) {
        std::printf("[UCL_MACFILTERFIT_ERROR]%s %d: Invalid param.\r\n", func, __LINE__);
        return -1;
    }
    const int radio = req->radioId;
    MssidTable t;
    if (!macfilter::validRadio(radio) || swGetMssidTable(&t, radio) != 0) {
        std::printf("[UCL_MACFILTERFIT_ERROR]%s %d: get mssid table failed.\r\n", func, __LINE__);
        return -1;
    }
    if (req->macNum > MACFILTERFIT_MAC_MAX) {
        std::printf("[UCL_MACFILTERFIT_ERROR]%s %d: Error macNum %d\n", func, __LINE__, req->macNum);
        return -1;
    }
    const int vlan = req->apIdx;
    int rc = 0;
    for (int i = 0; i < t.count; ++i) {
        MssidItem it;
        if (ucGetMssidItem(&it, i, radio) != 0) {
            std::printf("[UCL_MACFILTERFIT_ERROR]%s %d: get mssid item failed.\r\n", func, __LINE__);
            return -1;
        }
        if (it.vlan != vlan) continue;
        // The wlan-layer functions take the VAP from list->apIdx, so the field must name this
        // SSID's VAP before the action runs; after the loop it holds the last match's apIdx.
        req->apIdx = static_cast<int16_t>(it.apIdx);
        rc |= action(*req, radio, static_cast<int>(it.apIdx));
    }
    return rc;
}

}  // namespace

extern "C" {

// Writes one iwpriv line per MACFILTERFIT_GROUP addresses, each address separated by ";". With a
// group size G, G*2+1 addresses give three lines, the last holding one address; a count of 0 gives
// a script with only the shebang.
int l_writeToTmpshellThenExec(const char *vap, const char *key, int count, const uint8_t (*macs)[6]) {
    if (vap == nullptr || key == nullptr || macs == nullptr || count < 0 || count > MACFILTERFIT_MAC_MAX) {
        std::printf("[%s(%d)]para is NULL\n", __func__, __LINE__);
        return -1;
    }
    std::string text = "#!/bin/sh\n";
    // About 18 bytes per address (17 for the text plus a separator), plus room for the line
    // framing.
    text.reserve(static_cast<size_t>(count) * 18 + 350);
    for (int i = 0; i < count; i += MACFILTERFIT_GROUP) {
        text += std::string("iwpriv ") + vap + " set " + key + "=\"";
        for (int k = i; k < count && k < i + MACFILTERFIT_GROUP; ++k) {
            if (k > i) text += ';';
            text += macfilter::macText(macs[k], true);
        }
        text += "\";\n";
    }
    // The path holds only the VAP's name and the fixed key. Whatever was at
    // the path goes first; the script is then made new, never through a file
    // or link someone left there, readable by its owner only.
    const std::string path = std::string(wlanRootDir()) + "/tmp/" + vap + key + ".sh";
    execFormatCmd("rm %s", path.c_str());
    // ENOENT just means nothing was there; any other unlink failure stops here, so the exclusive
    // create below cannot meet a leftover entry.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        std::printf("create file %s fail\n", path.c_str());
        return -1;
    }
    // O_EXCL with O_NOFOLLOW fails rather than reuse an existing file or follow a link. Mode 0400
    // takes effect only for later opens, so this descriptor can still write, and sh only needs to
    // read.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400);
    if (fd < 0) {
        std::printf("create file %s fail\n", path.c_str());
        return -1;
    }
    size_t off = 0;
    // Loops over partial writes; a zero or failed write ends the loop, and the size check below
    // then treats the file as not written.
    while (off < text.size()) {
        const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    const bool written = ::close(fd) == 0 && off == text.size();
    if (!written) {
        std::printf("Write file %s failed.\r\n", path.c_str());
        execFormatCmd("rm %s", path.c_str());
        return -1;
    }
    // The script is removed after it runs whether or not it succeeded, and both results are ORed.
    int rc = execFormatCmd("sh %s", path.c_str());
    rc |= execFormatCmd("rm %s", path.c_str());
    std::printf("[%s(%d)]%s macNum=%d\n", __func__, __LINE__, path.c_str(), count);
    return rc;
}

// The driver list is always cleared first, so the VAP ends up holding exactly the given list. An
// empty list leaves policy 0; otherwise policy 1 is set before the entries are added.
int wlanClearAndAddMacFilterItem(const FitMacFilterCfg *list) {
    if (list == nullptr) {
        MFF_ERR("para is NULL. \r\n");
        return -1;
    }
    char vap[WLAN_NAME_LEN];
    if (!VAP_NAME(vap, list->apIdx, list->radioId)) return -1;
    int rc = clearList(vap, list->apIdx, list->radioId);
    const int n = addresses(*list);
    if (n == 0) return rc | setPolicy(vap, list->apIdx, list->radioId, 0);
    rc |= setPolicy(vap, list->apIdx, list->radioId, 1);
    return rc | l_writeToTmpshellThenExec(vap, "ACLAddEntry", n, list->macFilterGrid);
}

// Nothing is cleared, and policy 1 is set even when the request holds no addresses. Addresses
// already on the VAP are sent again with the new ones.
int wlanAddOnlyMacFilterItem(const FitMacFilterCfg *list) {
    if (list == nullptr) {
        MFF_ERR("para is NULL. \r\n");
        return -1;
    }
    char vap[WLAN_NAME_LEN];
    if (!VAP_NAME(vap, list->apIdx, list->radioId)) return -1;
    int rc = setPolicy(vap, list->apIdx, list->radioId, 1);
    const int n = addresses(*list);
    if (n > 0) rc |= l_writeToTmpshellThenExec(vap, "ACLAddEntry", n, list->macFilterGrid);
    return rc;
}

// Reads the store before its caller updates it. When the request has as many addresses as the
// store (e.g. 3 and 3), the whole VAP list is cleared and policy set to 0, whatever the addresses
// are; otherwise only the requested addresses are deleted.
int wlanDelMacFilterItem(const FitMacFilterCfg *list) {
    if (list == nullptr) {
        MFF_ERR("para is NULL. \r\n");
        return -1;
    }
    char vap[WLAN_NAME_LEN];
    if (!VAP_NAME(vap, list->apIdx, list->radioId)) return -1;
    FitMacFilterCfg stored;
    if (ucGetMacFilterFitCfg(&stored, list->apIdx, list->radioId) != 0) return -1;
    const int n = addresses(*list);
    if (n == addresses(stored)) {
        const int rc = clearList(vap, list->apIdx, list->radioId);
        return rc | setPolicy(vap, list->apIdx, list->radioId, 0);
    }
    int rc = setPolicy(vap, list->apIdx, list->radioId, 1);
    if (n > 0) rc |= l_writeToTmpshellThenExec(vap, "ACLDelEntry", n, list->macFilterGrid);
    return rc;
}

// The radio and VAP from the arguments override whatever the stored record holds, so the push
// always lands on this VAP.
int wlanMacFilterFitInitByApIdx(int apIdx, int radio) {
    FitMacFilterCfg c;
    if (ucGetMacFilterFitCfg(&c, apIdx, radio) != 0) {
        MFF_ERR("get macfilter cfg failed.\r\n");
        return -1;
    }
    c.radioId = static_cast<uint8_t>(radio);
    c.apIdx = static_cast<int16_t>(apIdx);
    if (wlanClearAndAddMacFilterItem(&c) != 0) {
        MFF_ERR("set cfg to driver failed.\r\n");
        return -1;
    }
    return 0;
}

// Walks the SSID view in table order, never past WLAN_VAP_MAX items, and stops at the first VAP
// that fails.
int wlanMacFilterFitInit(int radio) {
    WlanSsidView view;
    if (!macfilter::validRadio(radio) || wlanGetSsidView(radio, &view) != 0) return -1;
    for (int i = 0; i < view.count && i < WLAN_VAP_MAX; ++i)
        if (wlanMacFilterFitInitByApIdx(view.items[i].apIdx, radio) != 0) return -1;
    return 0;
}

// The merge runs before the driver call, so a request that would overflow the store is refused
// with neither driver nor store changed. For example, 498 stored plus 3 new addresses fails on the
// third. Only the request's addresses go to the driver, while the merged list goes to the store.
int swFitAddOnlyMacFilterItem(FitMacFilterCfg *req) {
    return forEachSsidOfVlan(req, __func__, [](const FitMacFilterCfg &r, int radio, int apIdx) {
        FitMacFilterCfg stored;
        if (ucGetMacFilterFitCfg(&stored, apIdx, radio) != 0) {
            MFF_ERR("get mac cfg failed.\r\n");
            return -1;
        }
        // The stored list holds every address once and at most 500; a request
        // that would take it past that changes nothing.
        FitMacFilterCfg merged = stored;
        for (int i = 0; i < addresses(r); ++i) {
            if (listed(merged, r.macFilterGrid[i])) continue;
            if (merged.macNum >= MACFILTERFIT_MAC_MAX) {
                MFF_ERR("Error macNum %d\n", addresses(stored) + addresses(r));
                return -1;
            }
            std::memcpy(merged.macFilterGrid[merged.macNum++], r.macFilterGrid[i], 6);
        }
        if (wlanAddOnlyMacFilterItem(&r) != 0) {
            MFF_ERR("Set mac cfg to driver.\r\n");
            return -1;
        }
        merged.radioId = static_cast<uint8_t>(radio);
        merged.apIdx = static_cast<int16_t>(apIdx);
        if (ucSetMacFilterFitCfg(&merged, apIdx, radio) != 0) {
            MFF_ERR("Set mac cfg failed.\r\n");
            return -1;
        }
        return 0;
    });
}

// The driver step comes first because it compares against the stored count. The store then keeps,
// in their old order, the stored addresses the request does not name.
int swFitDelOnlyMacFilterItem(FitMacFilterCfg *req) {
    return forEachSsidOfVlan(req, __func__, [](const FitMacFilterCfg &r, int radio, int apIdx) {
        if (wlanDelMacFilterItem(&r) != 0) {
            MFF_ERR("Set mac cfg to driver failed.\r\n");
            return -1;
        }
        FitMacFilterCfg stored;
        if (ucGetMacFilterFitCfg(&stored, apIdx, radio) != 0) {
            MFF_ERR("get mac cfg failed.\r\n");
            return -1;
        }
        FitMacFilterCfg kept = stored;
        kept.macNum = 0;
        std::memset(kept.macFilterGrid, 0, sizeof kept.macFilterGrid);
        for (int i = 0; i < addresses(stored); ++i)
            if (!listed(r, stored.macFilterGrid[i])) std::memcpy(kept.macFilterGrid[kept.macNum++], stored.macFilterGrid[i], 6);
        if (ucSetMacFilterFitCfg(&kept, apIdx, radio) != 0) {
            MFF_ERR("Set mac cfg failed.\r\n");
            return -1;
        }
        return 0;
    });
}

// The store gets the new list before the driver, so a driver failure still leaves the new list
// stored. The driver is skipped when the list is unchanged.
int swFitClearAndAddMacFilterItem(FitMacFilterCfg *req) {
    return forEachSsidOfVlan(req, __func__, [](const FitMacFilterCfg &r, int radio, int apIdx) {
        FitMacFilterCfg old;
        if (ucGetMacFilterFitCfg(&old, apIdx, radio) != 0) return -1;
        if (ucSetMacFilterFitCfg(&r, apIdx, radio) != 0) {
            MFF_ERR("set mac to uc layer failed.\r\n");
            return -1;
        }
        if (sameList(old, r)) return 0;
        if (wlanClearAndAddMacFilterItem(&r) != 0) {
            MFF_ERR("set mac to driver failed.\r\n");
            return -1;
        }
        return 0;
    });
}

// Touches only the store, not the driver. An apIdx of -1 empties every VAP of the radio; an
// out-of-range apIdx empties none and yields -1.
int swFitCleanMacfilterBySsid(const FitMacFilterCfg *req) {
    if (req == nullptr || !macfilter::validRadio(req->radioId)) {
        MFF_ERR("Invalid param.\r\n");
        return -1;
    }
    const int radio = req->radioId;
    int rc = 0;
    for (int a = 0; a < macfilter::vapNum(); ++a) {
        if (req->apIdx != -1 && req->apIdx != a) continue;
        FitMacFilterCfg empty{};
        empty.radioId = static_cast<uint8_t>(radio);
        empty.apIdx = static_cast<int16_t>(a);
        rc |= ucSetMacFilterFitCfg(&empty, a, radio);
    }
    if (req->apIdx != -1 && (req->apIdx < 0 || req->apIdx >= macfilter::vapNum())) rc = -1;
    if (rc != 0) MFF_ERR("set mftCfg failed.\r\n");
    return rc;
}

// Here apIdx is used directly as the VAP index, with no VLAN matching.
int swFitAddMacfilterByApIdx(const FitMacFilterCfg *req) {
    if (req == nullptr) {
        MFF_ERR("Invalid param.\r\n");
        return -1;
    }
    if (req->macNum > MACFILTERFIT_MAC_MAX) {
        MFF_ERR("Error macNum %d\n", req->macNum);
        return -1;
    }
    const int radio = req->radioId, apIdx = req->apIdx;
    char vap[WLAN_NAME_LEN];
    if (!VAP_NAME(vap, apIdx, radio)) return -1;
    int rc = 0;
    // The deny-all count empties the VAP's list and sets policy 1 with no addresses. A count of 0
    // leaves the driver alone, and any other count replaces the list with the request's addresses.
    if (req->macNum == MACFILTERFIT_DENY_ALL) {
        rc |= clearList(vap, apIdx, radio);
        rc |= setPolicy(vap, apIdx, radio, 1);
    } else if (req->macNum != 0) {
        rc |= clearList(vap, apIdx, radio);
        rc |= wlanAddOnlyMacFilterItem(req);
    }
    // The request is stored even when a driver step failed; the failure shows only in the ORed
    // result.
    rc |= ucSetMacFilterFitCfg(req, apIdx, radio);
    if (rc != 0) MFF_ERR("Add macfilter failed.\r\n");
    return rc;
}

}  // extern "C"
