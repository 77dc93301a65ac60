// SSID module: the slot-8 operations and the "MSSID" configuration module.
#include <cstdio>
#include <cstring>

#include "mssid_internal.h"
#include "poolmgr.h"
#include "ucl_op.h"
#include "wlan.h"
#include "wlan_opout.h"

namespace {

// Expands at each use, so messages printed by the shared helpers below name the ucl_opfun_ entry
// point and line that called them, not the helper itself.
#define MSSID_ORIGIN (wlanop::Origin{"[UCL_MSSID_ERROR]", __func__, __LINE__})

// The input record of an operation: present and exactly `size` bytes, copied
// out of the request. nullWhat names the input in the console message.
template <typename T>
bool readInput(const UCM_MSG_INFO *info, T *out, const char *nullWhat, wlanop::Origin o) {
    // A null info fails with -1 and no message, since there is no request to describe.
    if (info == nullptr) return false;
    if (info->pInData == nullptr) {
        std::printf("%s%s %d: %s is NULL\n", o.tag, o.func, o.line, nullWhat);
        return false;
    }
    // The input size must equal sizeof(T) exactly, and it is checked before the copy, so memcpy
    // never reads past pInData. An MssidRequest sent four bytes short prints the size it got and
    // fails with -1.
    if (info->inSize != static_cast<int>(sizeof(T))) {
        std::printf("%s%s %d: Msg is error! pMsgInfo->inSize is %d\n", o.tag, o.func, o.line, info->inSize);
        return false;
    }
    // The operation works on this local copy, never on the request buffer.
    std::memcpy(out, info->pInData, sizeof(T));
    return true;
}

// Runs change() under the radio lock for an operation without output.
template <typename Change>
int withoutOutput(UCM_MSG_INFO *info, wlanop::Origin o, Change &&change) {
    // If the lock cannot be taken, change() does not run and the output fields are left untouched;
    // the caller gets -1.
    if (wlanRadioLock() != 0) {
        std::printf("%s%s %d: Lock Radio Error\n", o.tag, o.func, o.line);
        return -1;
    }
    // change() runs with the radio lock held. Its failures are only logged, so the operation still
    // returns 0 once the lock is released.
    change();
    wlanRadioUnlock();
    // There is no output, so all three fields are cleared and the framework has nothing to hand
    // back or free.
    info->pOutData = nullptr;
    info->outSize = 0;
    info->pfnFree = nullptr;
    return 0;
}

// An item read from a request for the Get operations: the all-zero item
// when the read fails.
template <typename Read>
int itemOutput(UCM_MSG_INFO *info, wlanop::Origin o, Read &&read) {
    // A nonzero result from read is not passed on as the operation's result. Instead the output
    // item is zeroed, so the caller never gets a half-filled MssidItem.
    return wlanop::underRadioLock<MssidItem>(info, sizeof(MssidItem), o, [&](MssidItem *out) {
        if (read(out) != 0) std::memset(out, 0, sizeof *out);
    });
}

// The SSID text of a request (its 36 bytes need not hold a NUL).
void requestText(const MssidRequest &req, char (&out)[MSSID_REQ_TEXT_LEN + 1]) {
    // All MSSID_REQ_TEXT_LEN bytes are copied and the extra byte is set to NUL. A name that fills
    // the whole field still ends up as a C string, while a shorter name keeps its own earlier NUL.
    std::memcpy(out, req.arg.ssid, MSSID_REQ_TEXT_LEN);
    out[MSSID_REQ_TEXT_LEN] = '\0';
}

// An add or edit: the 488-byte item in, the int32 result out; a radio
// switched off is reasserted afterwards.
template <typename Change>
int itemChange(UCM_MSG_INFO *info, wlanop::Origin o, const char *failMsg, Change &&change) {
    // The item is read and size-checked before any lock is taken, so a bad input fails with -1
    // without touching the radio lock.
    MssidItem item;
    if (!readInput(info, &item, "pItem", o)) return -1;
    return wlanop::underRadioLock<int32_t>(info, sizeof(int32_t), o, [&](int32_t *out) {
        // change is called with the item's own radioIdx as its radio argument, and that same value
        // later picks the radio to reassert.
        const int radio = item.radioIdx;
        *out = change(&item, radio);
        // change's result code goes back to the caller as the int32 output; a nonzero code only
        // adds a console line.
        if (*out != 0) std::printf("%s%s %d: %s\n", o.tag, o.func, o.line, failMsg);
        // The radio-off reassert runs whether or not the change succeeded, but only when radioIdx
        // is in range.
        if (mssid::validRadio(radio)) mssid::reassertRadioOff(radio);
    });
}

// Operation table for MSSID_SLOT: sub-ids 0x01 to 0x13 map to the handlers below, UCL_OP_END
// closes the list, and the first row is {0, nullptr}.
const UCL_FUNC_DATA kMssidOps[] = {
    {0, nullptr},
    {UCL_OPID(MSSID_SLOT, 0x01), ucl_opfun_GetMssidGlobal},
    {UCL_OPID(MSSID_SLOT, 0x02), ucl_opfun_SetMssidGlobal},
    {UCL_OPID(MSSID_SLOT, 0x03), ucl_opfun_GetMssidTable},
    {UCL_OPID(MSSID_SLOT, 0x04), ucl_opfun_GetMssidItemByIndex},
    {UCL_OPID(MSSID_SLOT, 0x05), ucl_opfun_GetMssidItemByKey},
    {UCL_OPID(MSSID_SLOT, 0x06), ucl_opfun_GetMssidItemByName},
    {UCL_OPID(MSSID_SLOT, 0x07), ucl_opfun_GetMssidItemByApIdx},
    {UCL_OPID(MSSID_SLOT, 0x08), ucl_opfun_AddMssidItem},
    {UCL_OPID(MSSID_SLOT, 0x09), ucl_opfun_EditMssidItemByKey},
    {UCL_OPID(MSSID_SLOT, 0x0a), ucl_opfun_EditMssidItemByApIdx},
    {UCL_OPID(MSSID_SLOT, 0x0b), ucl_opfun_DelMssidItemByKey},
    {UCL_OPID(MSSID_SLOT, 0x0c), ucl_opfun_DelMssidItemByName},
    {UCL_OPID(MSSID_SLOT, 0x0d), ucl_opfun_DelMssidItemByApIdx},
    {UCL_OPID(MSSID_SLOT, 0x0e), ucl_opfun_DelAllMssidItem},
    {UCL_OPID(MSSID_SLOT, 0x0f), ucl_opfun_EditMainSsidVid},
    {UCL_OPID(MSSID_SLOT, 0x10), ucl_opfun_GetMssidDisplayInfo},
    {UCL_OPID(MSSID_SLOT, 0x11), ucl_opfun_EditGuideMssidItemByKey},
    {UCL_OPID(MSSID_SLOT, 0x12), ucl_opfun_getMSsidItemBySsidId},
    {UCL_OPID(MSSID_SLOT, 0x13), ucl_opfun_flushCfg},
    {UCL_OP_END, nullptr},
};

// Callbacks of the "MSSID" configuration module, in the field order UCL_MOD_CFG declares.
const UCL_MOD_CFG kMssidModCfg = {
    "MSSID",
    ucMssid_execute,
    ucMssid_loadDefault,
    ucMssid_getSize,
    ucMssid_setBuffer,
    ucMssid_dataToJson,
    ucMssid_JsonToData,
    ucMssid_loadFitDefault,
};

// Passed to the framework by mssidModRegister. The two registration results are OR-ed, so any
// nonzero value means at least one of them failed. mssidSetAsSsidSource runs either way.
int mssidModInit(int slot) {
    int rc = ucl_op_addMod(slot, kMssidOps);
    rc |= ucl_op_setModCfg(slot, &kMssidModCfg);
    mssidSetAsSsidSource();
    return rc;
}

}  // namespace

extern "C" {

// The request carries only the radio index; the output is that radio's MssidGlobal.
int ucl_opfun_GetMssidGlobal(UCM_MSG_INFO *info) {
    MssidRequest req;
    if (!readInput(info, &req, "pInData", MSSID_ORIGIN)) return -1;
    return wlanop::underRadioLock<MssidGlobal>(info, sizeof(MssidGlobal), MSSID_ORIGIN, [&](MssidGlobal *out) {
        if (swGetMssidGlobal(out, req.radioIdx) != 0) MSSID_ERR("Get Mssid Global Failed\n");
    });
}

// The radio comes from the MssidGlobal record itself, not from a separate request.
int ucl_opfun_SetMssidGlobal(UCM_MSG_INFO *info) {
    MssidGlobal in;
    if (!readInput(info, &in, "pCfg", MSSID_ORIGIN)) return -1;
    return withoutOutput(info, MSSID_ORIGIN, [&] {
        if (swSetMssidGlobal(&in, in.radioIdx) != 0) MSSID_ERR("Set Mssid Global Failed\n");
    });
}

int ucl_opfun_GetMssidTable(UCM_MSG_INFO *info) {
    MssidRequest req;
    if (!readInput(info, &req, "pInData", MSSID_ORIGIN)) return -1;
    return wlanop::underRadioLock<MssidTable>(info, sizeof(MssidTable), MSSID_ORIGIN, [&](MssidTable *out) {
        if (swGetMssidTable(out, req.radioIdx) != 0) MSSID_ERR("Get Mssid Table Failed\n");
    });
}

// Here req.arg.value is a position in the radio's table, not a key.
int ucl_opfun_GetMssidItemByIndex(UCM_MSG_INFO *info) {
    MssidRequest req;
    if (!readInput(info, &req, "pInData", MSSID_ORIGIN)) return -1;
    return itemOutput(info, MSSID_ORIGIN, [&](MssidItem *out) {
        const int rc = swGetMssidItemByIndex(out, req.arg.value, req.radioIdx);
        if (rc != 0) MSSID_ERR("Get Mssid Item by Index Failed\n");
        return rc;
    });
}

// Here req.arg.value is matched against each stored item's key.
int ucl_opfun_GetMssidItemByKey(UCM_MSG_INFO *info) {
    MssidRequest req;
    if (!readInput(info, &req, "pInData", MSSID_ORIGIN)) return -1;
    return itemOutput(info, MSSID_ORIGIN, [&](MssidItem *out) {
        const int rc = swGetMssidItemByKey(out, req.arg.value, req.radioIdx);
        if (rc != 0) MSSID_ERR("Get Mssid Item by Key Failed\n");
        return rc;
    });
}

int ucl_opfun_GetMssidItemByName(UCM_MSG_INFO *info) {
    MssidRequest req;
    if (!readInput(info, &req, "pInData", MSSID_ORIGIN)) return -1;
    // The extra byte lets requestText terminate a name that fills the whole field.
    char name[MSSID_REQ_TEXT_LEN + 1];
    requestText(req, name);
    return itemOutput(info, MSSID_ORIGIN, [&](MssidItem *out) {
        const int rc = swGetMssidItemByName(out, name, req.radioIdx);
        if (rc != 0) MSSID_ERR("Get Mssid Item by Key Failed\n");
        return rc;
    });
}

// Here req.arg.value is matched against each item's apIdx.
int ucl_opfun_GetMssidItemByApIdx(UCM_MSG_INFO *info) {
    MssidRequest req;
    if (!readInput(info, &req, "pInData", MSSID_ORIGIN)) return -1;
    return itemOutput(info, MSSID_ORIGIN, [&](MssidItem *out) {
        const int rc = swGetMssidItemByApIdx(out, req.arg.value, req.radioIdx);
        if (rc != 0) MSSID_ERR("Get Mssid Item by Key Failed\n");
        return rc;
    });
}

// Add and the edits share itemChange: read the item, change it under the lock, return the code,
// then reassert the radio-off state.
int ucl_opfun_AddMssidItem(UCM_MSG_INFO *info) {
    return itemChange(info, MSSID_ORIGIN, "Add Mssid Item Failed", swAddMssidItem);
}

int ucl_opfun_EditMssidItemByKey(UCM_MSG_INFO *info) {
    return itemChange(info, MSSID_ORIGIN, "Edit Mssid Item By Key Failed", swEditMssidItemByKey);
}

// The item is found by apIdx, and the stored key is kept.
int ucl_opfun_EditMssidItemByApIdx(UCM_MSG_INFO *info) {
    return itemChange(info, MSSID_ORIGIN, "Edit Mssid Item By Key Failed", swEditMssidItemByApIdx);
}

// Found by key like the plain edit, but the VAP is changed through wlanEditGuideVap.
int ucl_opfun_EditGuideMssidItemByKey(UCM_MSG_INFO *info) {
    return itemChange(info, MSSID_ORIGIN, "Edit Guide Mssid Item By Key Failed", swEditGuideMssidItemByKey);
}

int ucl_opfun_DelMssidItemByKey(UCM_MSG_INFO *info) {
    MssidRequest req;
    if (!readInput(info, &req, "pInData", MSSID_ORIGIN)) return -1;
    return withoutOutput(info, MSSID_ORIGIN, [&] {
        // req.arg.value counts how many entries of req.keys to use, clamped to 0..MSSID_REQ_KEYS.
        // A value of 3 with keys {4, 9, 2} deletes 4, then 9, then 2.
        int n = req.arg.value;
        if (n < 0) n = 0;
        if (n > MSSID_REQ_KEYS) n = MSSID_REQ_KEYS;
        // In list order; the first key that fails ends the list.
        for (int i = 0; i < n; ++i) {
            // Deletions made before a failing key are not undone.
            if (swDelMssidItemByKey(req.keys[i], req.radioIdx) != 0) {
                MSSID_ERR("Delete Mssid Item By Key Failed\n");
                break;
            }
        }
        // The reassert runs once, after the whole list.
        if (mssid::validRadio(req.radioIdx)) mssid::reassertRadioOff(req.radioIdx);
    });
}

int ucl_opfun_DelMssidItemByName(UCM_MSG_INFO *info) {
    MssidRequest req;
    if (!readInput(info, &req, "pInData", MSSID_ORIGIN)) return -1;
    char name[MSSID_REQ_TEXT_LEN + 1];
    requestText(req, name);
    // The name is matched over the 32 significant bytes, the same way as the Get-by-name
    // operation.
    return withoutOutput(info, MSSID_ORIGIN, [&] {
        if (swDelMssidItemByName(name, req.radioIdx) != 0) MSSID_ERR("Delete Mssid Item By Key Failed\n");
        if (mssid::validRadio(req.radioIdx)) mssid::reassertRadioOff(req.radioIdx);
    });
}

int ucl_opfun_DelMssidItemByApIdx(UCM_MSG_INFO *info) {
    MssidRequest req;
    if (!readInput(info, &req, "pInData", MSSID_ORIGIN)) return -1;
    // req.arg.value is the apIdx; swDelMssidItemByApIdx checks its range.
    return withoutOutput(info, MSSID_ORIGIN, [&] {
        if (swDelMssidItemByApIdx(req.arg.value, req.radioIdx) != 0) MSSID_ERR("Delete Mssid Item By Key Failed\n");
        if (mssid::validRadio(req.radioIdx)) mssid::reassertRadioOff(req.radioIdx);
    });
}

int ucl_opfun_DelAllMssidItem(UCM_MSG_INFO *info) {
    MssidRequest req;
    if (!readInput(info, &req, "pInData", MSSID_ORIGIN)) return -1;
    // Every item of the radio is removed, and its MAC filter is cleared and switched off.
    return withoutOutput(info, MSSID_ORIGIN, [&] {
        if (swDelAllMssidItem(req.radioIdx) != 0) MSSID_ERR("Delete Mssid Item By Key Failed\n");
        if (mssid::validRadio(req.radioIdx)) mssid::reassertRadioOff(req.radioIdx);
    });
}

int ucl_opfun_EditMainSsidVid(UCM_MSG_INFO *info) {
    // The request record: radio index at 0, VLAN id (uint16) at 36.
    MssidRequest req;
    if (!readInput(info, &req, "pInData", MSSID_ORIGIN)) return -1;
    uint16_t vid;
    // The two bytes are copied with memcpy rather than read through a uint16_t pointer, in host
    // byte order. As an unsigned value the id is never negative, so only the upper bound in
    // swEditMainSsidVid can refuse it.
    std::memcpy(&vid, req.arg.ssid, sizeof vid);
    return wlanop::underRadioLock<int32_t>(info, sizeof(int32_t), MSSID_ORIGIN, [&](int32_t *out) {
        *out = swEditMainSsidVid(vid, req.radioIdx);
        if (*out != 0) MSSID_ERR("Edit Mssid Vlan ID Failed\n");
    });
}

int ucl_opfun_GetMssidDisplayInfo(UCM_MSG_INFO *info) {
    MssidRequest req;
    if (!readInput(info, &req, "pInData", MSSID_ORIGIN)) return -1;
    return wlanop::underRadioLock<MssidDisplay>(info, sizeof(MssidDisplay), MSSID_ORIGIN, [&](MssidDisplay *out) {
        // The output record is the module-wide display list, built from the stored items in table
        // order.
        const int count = swGetMssidCount(req.radioIdx);
        // A negative count, meaning a bad radio or a failed table read, ends the work before any
        // entry is filled.
        if (count < 0) {
            MSSID_ERR("Get Mssid Display Information Failed\n");
            return;
        }
        // The loop stops at MSSID_DISPLAY_NUM even when the radio holds more items.
        for (int i = 0; i < count && i < MSSID_DISPLAY_NUM; ++i) {
            MssidItem it;
            // A failed read stops the loop; entries filled before it stay in the output.
            if (ucGetMssidItem(&it, i, req.radioIdx) != 0) {
                MSSID_ERR("Get Mssid Display Information Failed\n");
                return;
            }
            // Only MSSID_SSID_CMP bytes are copied, followed by a NUL, so the display text is cut
            // at the same length that sameSsid compares.
            std::memcpy(out->entry[i].ssid, it.ssid, MSSID_SSID_CMP);
            out->entry[i].ssid[MSSID_SSID_CMP] = '\0';
            out->entry[i].apIdx = it.apIdx;
        }
    });
}

int ucl_opfun_getMSsidItemBySsidId(UCM_MSG_INFO *info) {
    // This handler checks its input itself rather than through readInput, so the messages differ
    // from the other handlers.
    if (info == nullptr || info->pInData == nullptr) {
        MSSID_ERR("pInData is NULL\n");
        return -1;
    }
    if (info->inSize != static_cast<int>(sizeof(MssidSsidIdRequest))) {
        MSSID_ERR("size error\n");
        return -1;
    }
    MssidSsidIdRequest req;
    std::memcpy(&req, info->pInData, sizeof req);
    char id[MSSID_SSIDID_LEN];
    // At most MSSID_SSIDID_LEN - 1 bytes are kept, and the last byte is always NUL.
    std::memcpy(id, req.ssidId, MSSID_SSIDID_LEN - 1);
    id[MSSID_SSIDID_LEN - 1] = '\0';
    // The output is allocated before the lock and freed here if the lock fails.
    auto *out = static_cast<MssidItem *>(wlanop::alloc(sizeof(MssidItem), MSSID_ORIGIN));
    if (out == nullptr) return -1;
    if (wlanRadioLock() != 0) {
        MSSID_ERR("radio id error\n");
        ucl_memFree(out);
        return -1;
    }
    // A negative count skips the search entirely; a failed item read ends it early.
    const int count = swGetMssidCount(req.radioIdx);
    for (int i = 0; i < count; ++i) {
        MssidItem it;
        if (ucGetMssidItem(&it, i, req.radioIdx) != 0) break;
        // An empty requested id matches no item. strncmp stops at id's NUL, so the stored id must
        // end at the same place.
        if (id[0] != '\0' && std::strncmp(it.ssidId, id, MSSID_SSIDID_LEN) == 0) {
            *out = it;
            break;
        }
    }
    wlanRadioUnlock();
    // The output is set and 0 returned whether or not an item matched.
    wlanop::setOutput(info, out, sizeof(MssidItem));
    return 0;
}

int ucl_opfun_flushCfg(UCM_MSG_INFO *info) {
    // No input record is needed. The lock is not taken here, because swFlushMssidCfg takes it for
    // each radio in turn.
    if (info == nullptr) return -1;
    auto *out = static_cast<int32_t *>(wlanop::alloc(sizeof(int32_t), MSSID_ORIGIN));
    if (out == nullptr) return -1;
    *out = swFlushMssidCfg();
    wlanop::setOutput(info, out, sizeof(int32_t));
    return 0;
}

// Hands mssidModInit to the framework, which later runs it for MSSID_SLOT.
void mssidModRegister(void) { ucl_op_registerOpApiArray(MSSID_SLOT, mssidModInit); }

}  // extern "C"
