// Rate sets: the record's check, its application to a radio (driver commands
// mirrored in the dat file), the multicast rate, the slot-23 operations and
// the "RATESET" configuration module.
#include <algorithm>
#include <cstring>
#include <string>

#include "cmdmsg.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "radio.h"
#include "rateset.h"
#include "rateset_internal.h"
#include "ucl_op.h"
#include "wlan.h"

namespace {

// Legacy rates in 500 kbit/s; a rate's position is its bit in the masks.
// Positions 0-3 are the CCK rates, 4-11 the OFDM rates.
constexpr int kLegacy[RATESET_LEGACY_NUM] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
// Positions below this are CCK rates, multicast PHY 1. The rest are OFDM, PHY 2, with MCS equal to
// position minus 4.
constexpr int kCckCount = 4;
// Numeric comparisons against this treat every rate of 48 or more, such as 72, 96 and 108, as
// meeting it. Bit 8 is 48's position in kLegacy.
constexpr int kOfdm24Mbit = 48;  // 24 Mbit/s, the g set's mandatory supported rate
constexpr int kOfdm24MbitBit = 8;

// The only VHT basic MCS maps passed to the driver; rateSetVhtMap replaces any other with
// kVhtFallback.
constexpr uint16_t kVhtMaps[] = {0xFFC0, 0xFFD5, 0xFFEA, 0xFFF0, 0xFFF5, 0xFFFA, 0xFFFC, 0xFFFD, 0xFFFE};
constexpr uint16_t kVhtFallback = 0xFFEA;

bool validRadio(int radio) { return radio >= 0 && radio < prod_getRadioNum() && radio < WLAN_RADIO_MAX; }

// Entry counts as read from the list; a stored record read from an old
// configuration may hold any count, the list has 36 entries.
int basicCount(const RateSetPhy &p) { return std::min<int>(p.nfixedrates, RATESET_LIST_LEN); }
int supportedCount(const RateSetPhy &p) { return std::min<int>(p.nextendrates, RATESET_LIST_LEN); }
// Supported entries sit at the end of the list. With 36 entries and nextendrates 3 they are
// rates[33..35], while basic entries start at rates[0].
const uint8_t *supportedBegin(const RateSetPhy &p) { return p.rates + RATESET_LIST_LEN - supportedCount(p); }

// An unknown rate is logged and returns -1, and maskOf leaves it out of the mask.
int positionOrWarn(int rate) {
    const int pos = rateSetLegacyPos(rate);
    if (pos < 0) RATESET_ERR("Can't find rate index.\n\r");
    return pos;
}

// Example: rates {2, 11, 48} are at positions 0, 2 and 8, giving mask 0x105. Duplicates set the
// same bit.
unsigned maskOf(const uint8_t *rates, int count) {
    unsigned mask = 0;
    for (int i = 0; i < count; ++i) {
        const int pos = positionOrWarn(rates[i]);
        if (pos >= 0) mask |= 1u << pos;
    }
    return mask;
}

// "iwpriv N set KEY=VALUE" and the radio's dat key KEY.
int radioKey(const char *n, int radio, const char *key, unsigned value) {
    int rc = cmdMsg("iwpriv %s set %s=%u", n, key, value);
    const std::string text = std::to_string(value);
    return rc | wlanUpdateCfg2Dat(key, text.c_str(), WLAN_NO_NUMBER, radio);
}

// For the g set, if no basic or supported rate is 48 or higher, bit 8 is forced into the supported
// mask. For example, basic {2,4} and supported {12,18} give BasicRate 0x3 and SupportedRate 0x130.
int applyLegacy(const char *n, int radio, char set, const RateSetPhy &p) {
    const int nb = basicCount(p), ns = supportedCount(p);
    unsigned basic = maskOf(p.rates, nb);
    unsigned supported = maskOf(supportedBegin(p), ns);
    if (set == 'g') {
        const bool has24 = std::any_of(p.rates, p.rates + nb, [](uint8_t r) { return r >= kOfdm24Mbit; }) ||
                           std::any_of(supportedBegin(p), p.rates + RATESET_LIST_LEN,
                                       [](uint8_t r) { return r >= kOfdm24Mbit; });
        if (!has24) supported |= 1u << kOfdm24MbitBit;
    }
    int rc = radioKey(n, radio, "BasicRate", basic);
    return rc | radioKey(n, radio, "SupportedRate", supported);
}

// Sends the highest MCS plus one, so basic {0,7} gives HtBasicMcs 8. An empty basic or supported
// part sends nothing for that key.
int applyHt(const char *n, int radio, const RateSetPhy &p) {
    int rc = 0;
    const int nb = basicCount(p), ns = supportedCount(p);
    if (nb > 0) rc |= radioKey(n, radio, "HtBasicMcs", *std::max_element(p.rates, p.rates + nb) + 1u);
    if (ns > 0)
        rc |= radioKey(n, radio, "HtSupportedMcs",
                       *std::max_element(supportedBegin(p), p.rates + RATESET_LIST_LEN) + 1u);
    return rc;
}

// The multicast PHY mode and MCS from the set the radio's mode takes them
// from: that set's multicast rate, or its highest basic rate.
int applyMcast(const char *n, const RateSetCfg &c, int mode) {
    if (mode < 0 || mode > 8) {
        RATESET_ERR("Invalid wireless mode!\n\r");
        return -1;
    }
    if (mode == 2 || mode == 6) return 0;
    const RateSetPhy &p = mode == 1 ? c.rate11g : (mode == 5 || mode == 7 || mode == 8) ? c.rate11a : c.rate11b;
    const int nb = basicCount(p);
    if (nb == 0) return 0;
    // Takes the numeric maximum. For example, basic {2,22,12} picks 22, position 3, giving PHY 1
    // and MCS 3, while 48 gives PHY 2 and MCS 4. A rate missing from the table sends PHY 0 and MCS
    // 0.
    const int rate = p.mcastrate != 0 ? p.mcastrate : *std::max_element(p.rates, p.rates + nb);
    const int pos = rateSetLegacyPos(rate);
    unsigned phy = 0, mcs = 0;
    if (pos >= 0 && pos < kCckCount) {
        phy = 1;
        mcs = static_cast<unsigned>(pos);
    } else if (pos >= kCckCount) {
        phy = 2;
        mcs = static_cast<unsigned>(pos - kCckCount);
    }
    int rc = cmdMsg("iwpriv %s set McastPhyMode=%u", n, phy);
    return rc | cmdMsg("iwpriv %s set McastMcs=%u", n, mcs);
}

// Each count, and their sum, must fit the list so basic and supported entries cannot overlap; 20
// plus 20 exceeds 36 and is rejected. Legacy rates must be in kLegacy, and HT entries at most
// RATESET_HT_MCS_MAX. Only the first bad rate is reported, basic before supported.
int checkPhy(const char *name, const RateSetPhy &p, bool legacy) {
    if (p.nfixedrates > RATESET_LIST_LEN || p.nextendrates > RATESET_LIST_LEN ||
        p.nfixedrates + p.nextendrates > RATESET_LIST_LEN) {
        RATESET_ERR("%s: %d basic and %d supported entries do not fit the list.\n\r", name, p.nfixedrates,
                    p.nextendrates);
        return -1;
    }
    auto bad = [&](uint8_t r) { return legacy ? rateSetLegacyPos(r) < 0 : r > RATESET_HT_MCS_MAX; };
    const uint8_t *basicEnd = p.rates + p.nfixedrates;
    const uint8_t *supported = p.rates + RATESET_LIST_LEN - p.nextendrates;
    const uint8_t *b = std::find_if(p.rates, basicEnd, bad);
    const uint8_t *s = std::find_if(supported, p.rates + RATESET_LIST_LEN, bad);
    if (b != basicEnd || s != p.rates + RATESET_LIST_LEN) {
        RATESET_ERR("%s: invalid rate %d.\n\r", name, b != basicEnd ? *b : *s);
        return -1;
    }
    // A multicast rate of 0 means none and passes. For the HT set the multicast rate is not
    // checked.
    if (legacy && p.mcastrate != 0 && rateSetLegacyPos(p.mcastrate) < 0) {
        RATESET_ERR("%s: invalid multicast rate %d.\n\r", name, p.mcastrate);
        return -1;
    }
    return 0;
}

// Row 0 is empty, ops 1 and 2 of RATESET_SLOT read and write the record, and UCL_OP_END terminates
// the table.
const UCL_FUNC_DATA kRateSetOps[] = {
    {0, nullptr},
    {UCL_OPID(RATESET_SLOT, 1), ucl_opfun_rateSet_getCfg},
    {UCL_OPID(RATESET_SLOT, 2), ucl_opfun_rateSet_setCfg},
    {UCL_OP_END, nullptr},
};

const UCL_MOD_CFG kRateSetModCfg = {
    "RATESET",
    ucRateSet_execute,
    ucRateSet_loadDefault,
    ucRateSet_getSize,
    ucRateSet_setBuffer,
    ucRateSet_dataToJson,
    ucRateSet_JsonToData,
    nullptr,  // the same defaults in fit mode
};

// The module lock is set up before the operations and callbacks are registered. Both registration
// results are ORed.
int rateSetModInit(int slot) {
    ratesetLockSetup();
    int rc = ucl_op_addMod(slot, kRateSetOps);
    rc |= ucl_op_setModCfg(slot, &kRateSetModCfg);
    return rc;
}

// Hands the buffer to the framework, which frees it with ucl_memFree.
void setOutput(UCM_MSG_INFO *info, void *data, int size) {
    info->pOutData = data;
    info->outSize = size;
    info->pfnFree = ucl_memFree;
}

}  // namespace

extern "C" {

// Maps a mask position to its rate, for example 3 to 22. Positions outside the table give -1.
int rateSetLegacyRate(int pos) { return pos >= 0 && pos < RATESET_LEGACY_NUM ? kLegacy[pos] : -1; }

// Linear search returning the first matching position. For example, 22 gives 3 and 5 gives -1.
int rateSetLegacyPos(int rate) {
    for (int i = 0; i < RATESET_LEGACY_NUM; ++i)
        if (kLegacy[i] == rate) return i;
    return -1;
}

// Returns 0 on a match. The a, b and g ranges do not overlap, so each mode matches at most one
// legacy set. Mode 4 also matches n, and mode 8 matches a, n and v. Unknown letters give -1.
int rateSetModeMatches(char set, int mode) {
    bool m = false;
    switch (set) {
    case 'a': m = mode >= 5 && mode <= 8; break;
    case 'b': m = mode == 0; break;
    case 'g': m = mode == 1 || mode == 3 || mode == 4; break;
    case 'n': m = mode == 2 || mode == 4 || mode == 6 || mode == 7 || mode == 8; break;
    case 'v': m = mode == 8; break;
    default: break;
    }
    return m ? 0 : -1;
}

uint16_t rateSetVhtMap(uint16_t map) {
    if (std::find(std::begin(kVhtMaps), std::end(kVhtMaps), map) != std::end(kVhtMaps)) return map;
    RATESET_ERR("Invalid vht mcs.\n\r");
    return kVhtFallback;
}

// All four sets are checked even after a failure, so every problem is logged. vhtBasicMcs is not
// checked here; rateSetVhtMap handles it when applying.
int swRateSetCheck(const RateSetCfg *cfg) {
    if (cfg == nullptr) return -1;
    int rc = checkPhy("rate_11a", cfg->rate11a, true);
    rc |= checkPhy("rate_11b", cfg->rate11b, true);
    rc |= checkPhy("rate_11g", cfg->rate11g, true);
    rc |= checkPhy("rate_11n", cfg->rate11n, false);
    return rc != 0 ? -1 : 0;
}

// Uses the radio's stored mode. A legacy set is applied only if it is non-empty and matches the
// mode. The HT set is applied for n modes and the VHT map only for mode 8. WirelessMode is resent
// when its value is not negative, and multicast settings go last.
int swRateSetApply(const RateSetCfg *cfg, int radio) {
    if (cfg == nullptr || !validRadio(radio)) {
        RATESET_ERR("parameters error!\n\r");
        return -1;
    }
    RadioCfg r;
    if (ucGetRadioCfg(&r, radio) != 0) {
        RATESET_ERR("Can't get radio cfg.!\n\r");
        return -1;
    }
    char n[WLAN_NAME_LEN];
    if (wlanGetWifiName(n, sizeof n, radio) != 0) return -1;
    int rc = 0;
    const struct {
        char set;
        const RateSetPhy &p;
    } legacy[] = {{'a', cfg->rate11a}, {'b', cfg->rate11b}, {'g', cfg->rate11g}};
    for (const auto &l : legacy)
        if ((l.p.nfixedrates != 0 || l.p.nextendrates != 0) && rateSetModeMatches(l.set, r.mode) == 0)
            rc |= applyLegacy(n, radio, l.set, l.p);
    if (rateSetModeMatches('n', r.mode) == 0) rc |= applyHt(n, radio, cfg->rate11n);
    if (rateSetModeMatches('v', r.mode) == 0) rc |= radioKey(n, radio, "VhtBasicMcs", rateSetVhtMap(cfg->vhtBasicMcs));
    const int wm = radioWirelessModeValue(r.mode);
    if (wm >= 0) rc |= radioKey(n, radio, "WirelessMode", static_cast<unsigned>(wm));
    rc |= applyMcast(n, *cfg, r.mode);
    return rc;
}

int swRateSetApplyRadio(int radio) {
    // Returns 0 with nothing sent when no store area was handed to the module.
    if (!ratesetHasStore()) return 0;  // the module is not part of this program
    RateSetCfg c;
    if (ucRateSet_getCfg(&c) != 0) return -1;
    return swRateSetApply(&c, radio);
}

int swRateSetSetCfg(const RateSetCfg *cfg, int radio) {
    RateSetCfg old;
    if (cfg == nullptr || ucRateSet_getCfg(&old) != 0) return -1;
    // An identical record returns 0 before the radio is validated.
    if (std::memcmp(&old, cfg, sizeof old) == 0) return 0;
    if (!validRadio(radio)) {
        RATESET_ERR("parameters error!\n\r");
        return -1;
    }
    if (swRateSetCheck(cfg) != 0) return -1;
    if (wlanRadioLock() != 0) {
        RATESET_ERR("Lock Radio Error\n\n\r");
        return -1;
    }
    // The record is stored even when applying it failed, and either failure turns the result into
    // -1. Both steps run while the radio lock is held.
    int rc = swRateSetApply(cfg, radio);
    rc |= ucRateSet_setCfg(cfg);
    wlanRadioUnlock();
    return rc != 0 ? -1 : 0;
}

// Output layout: a zeroed RATESET_IO_LEN buffer, the int32 result at byte 4 and the record at
// RATESET_IO_CFG_OFFSET. The record starts zeroed. A failed read is reported only through the
// result field, and the function still returns 0.
int ucl_opfun_rateSet_getCfg(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    auto *out = static_cast<unsigned char *>(ucl_memMalloc(RATESET_IO_LEN));
    if (out == nullptr) {
        RATESET_ERR("ucl_memMalloc failed.\n\r");
        return -1;
    }
    std::memset(out, 0, RATESET_IO_LEN);
    RateSetCfg c{};
    const int32_t result = ucRateSet_getCfg(&c) == 0 ? 0 : -1;
    std::memcpy(out + sizeof(int32_t), &result, sizeof result);
    std::memcpy(out + RATESET_IO_CFG_OFFSET, &c, sizeof c);
    setOutput(info, out, RATESET_IO_LEN);
    return 0;
}

// The input must be exactly RATESET_IO_LEN bytes, with the radio as int32 at byte 0 and the record
// at RATESET_IO_CFG_OFFSET. The outcome of swRateSetSetCfg goes to byte 4 of the output, and once
// that buffer is allocated the function itself returns 0.
int ucl_opfun_rateSet_setCfg(UCM_MSG_INFO *info) {
    if (info == nullptr || info->pInData == nullptr) {
        RATESET_ERR("pMsgData is NULL!\n\r");
        return -1;
    }
    if (info->inSize != RATESET_IO_LEN) {
        RATESET_ERR("Msg is error! pMsgInfo->inSize is %d!\n\r", info->inSize);
        return -1;
    }
    int32_t radio;
    RateSetCfg c;
    std::memcpy(&radio, info->pInData, sizeof radio);
    std::memcpy(&c, static_cast<const unsigned char *>(info->pInData) + RATESET_IO_CFG_OFFSET, sizeof c);
    auto *out = static_cast<unsigned char *>(ucl_memMalloc(RATESET_SET_OUT_LEN));
    if (out == nullptr) {
        RATESET_ERR("malloc for pMsgInfo->pOutData failed!\n\r");
        return -1;
    }
    std::memset(out, 0, RATESET_SET_OUT_LEN);
    const int32_t result = swRateSetSetCfg(&c, radio);
    std::memcpy(out + sizeof(int32_t), &result, sizeof result);
    setOutput(info, out, RATESET_SET_OUT_LEN);
    return 0;
}

// Registers rateSetModInit for RATESET_SLOT, and it runs with the slot as its argument.
void rateSetModRegister(void) { ucl_op_registerOpApiArray(RATESET_SLOT, rateSetModInit); }

}  // extern "C"
