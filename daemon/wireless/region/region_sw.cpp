// Region store (current and temporary record per band), channel
// conversions, the mode / width / channel lists and the slot-7 operations.
#include <semaphore.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "addrconv.h"
#include "palcore.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "radio.h"
#include "region.h"
#include "ucl_op.h"
#include "wlan.h"
#include "wlan_opout.h"

#define REGION_ERR(fmt, ...) std::printf("[UCL_REGION_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace {

// Frequency types 0 and 1 index the store arrays. Type 0 reads REG_DOMAIN2 and type 1 reads
// REG_DOMAIN5.
constexpr int kFreqTypes = 2;
// Region files larger than this are rejected whole by getRegionInfoFromFile.
constexpr size_t kRegionFileMax = 1 << 20;

// gCurrent is the committed record per type. gTemp is the working copy that swGetMode writes and
// the width and channel lists read; swSaveTmpRegionInfo commits it.
RegionInfo gCurrent[kFreqTypes];
RegionInfo gTemp[kFreqTypes];
sem_t *gRegionSem = nullptr;
std::once_flag gSemOnce;
// Keeps each path string alive so the pointer from regionFilePath stays valid until the next call
// for the same type.
std::string gFilePath[kFreqTypes];

const char *const kModeNames[REGION_MODE_COUNT] = {"802.11b",    "802.11g", "802.11n",  "802.11b/g",   "802.11b/g/n",
                                                   "802.11a",    "802.11n", "802.11a/n", "802.11a/n/ac"};
const char *const kWidthNames[REGION_WIDTH_COUNT] = {"20MHz", "40MHz", "20/40MHz", "80MHz"};

// Copies into or out of the store under its semaphore.
class StoreGuard {
public:
    // call_once makes concurrent first guards create only one semaphore. If creation failed,
    // guards take nothing and the copies run without it.
    StoreGuard() {
        std::call_once(gSemOnce, [] { gRegionSem = ucl_semCreate(0, 1); });
        if (gRegionSem != nullptr) ucl_semTake(gRegionSem, -1);
    }
    ~StoreGuard() {
        if (gRegionSem != nullptr) ucl_semGive(gRegionSem);
    }
    StoreGuard(const StoreGuard &) = delete;
    StoreGuard &operator=(const StoreGuard &) = delete;
};

bool validFreqType(int t) { return t == 0 || t == 1; }

// The arguments of the stored-record copies: a record and a known frequency
// type.  Messages name the copy that was called.
bool recordArgsValid(const void *record, int freqType, const char *func) {
    if (record == nullptr) {
        std::printf("[UCL_REGION_ERROR]%s %d: pRegionData is NULL\n", func, __LINE__);
        return false;
    }
    if (!validFreqType(freqType)) {
        std::printf("[UCL_REGION_ERROR]%s %d: invalid freqType\n", func, __LINE__);
        return false;
    }
    return true;
}

// The radio must be below both the product's radio count and WLAN_RADIO_MAX.
int freqTypeOfRadio(int radio) {
    if (radio < 0 || radio >= prod_getRadioNum() || radio >= WLAN_RADIO_MAX) {
        REGION_ERR("Invalid radio index\n");
        return -1;
    }
    const int t = swGetRadioFreqType(radio);
    if (!validFreqType(t)) {
        REGION_ERR("invalid freqType\n");
        return -1;
    }
    return t;
}

// 40 MHz needs either bit; 80 MHz below needs both.
bool flags40(int32_t f) { return (f & (REGION_FLAG_40A | REGION_FLAG_40B)) != 0; }
bool flags80(int32_t f) { return (f & REGION_FLAG_80) != 0 && (f & REGION_FLAG_80B) != 0; }

// Band bit of RADIO_SPT_FREQ_BAND a 5 GHz frequency needs; 0 for none.
int bandBitOf5G(int f) {
    if (f >= 5180 && f <= 5240) return 0x2;
    if (f >= 5260 && f <= 5320) return 0x4;
    if (f >= 5500 && f <= 5700) return 0x8;
    if (f >= 5745 && f <= 5825) return 0x10;
    return 0;
}

#define REGION_ORIGIN (wlanop::Origin{"[UCL_REGION_ERROR]", __func__, __LINE__})

// Common checks of the list operations: input record and output buffer.
bool readInput(UCM_MSG_INFO *info, RegionOpIn *in) {
    if (info->pInData == nullptr) {
        REGION_ERR("pInData is NULL!\n");
        return false;
    }
    if (info->inSize != static_cast<int>(sizeof(RegionOpIn))) {
        REGION_ERR("size error in %d != need %d\n", info->inSize, static_cast<int>(sizeof(RegionOpIn)));
        return false;
    }
    std::memcpy(in, info->pInData, sizeof *in);
    return true;
}


// Entry 0 is a placeholder and UCL_OP_END ends the table. Operations 1..5 of REGION_SLOT map to
// the handlers below.
const UCL_FUNC_DATA kRegionOps[] = {
    {0, nullptr},
    {UCL_OPID(REGION_SLOT, 1), ucl_opfun_GetRegionCode},
    {UCL_OPID(REGION_SLOT, 2), ucl_opfun_GetMode},
    {UCL_OPID(REGION_SLOT, 3), ucl_opfun_GetChWidth},
    {UCL_OPID(REGION_SLOT, 4), ucl_opfun_GetChannel},
    {UCL_OPID(REGION_SLOT, 5), ucl_opfun_Fit_GetChanIndex},
    {UCL_OP_END, nullptr},
};

int regionModInit(int slot) { return ucl_op_addMod(slot, kRegionOps); }

}  // namespace

extern "C" {

// Out-of-range values give an empty string rather than null.
const char *regionModeName(int mode) { return mode >= 0 && mode < REGION_MODE_COUNT ? kModeNames[mode] : ""; }
const char *regionWidthName(int width) {
    return width >= 0 && width < REGION_WIDTH_COUNT ? kWidthNames[width] : "";
}

// Any nonzero freqType is treated as type 1, and the path is rebuilt on every call.
const char *regionFilePath(int freqType) {
    const int t = freqType == 0 ? 0 : 1;
    gFilePath[t] = std::string(wlanRootDir()) + (t == 0 ? "/etc/reg_domain/REG_DOMAIN2" : "/etc/reg_domain/REG_DOMAIN5");
    return gFilePath[t].c_str();
}

// Reads the whole file in 4 KiB chunks, up to kRegionFileMax, then parses the text. A missing
// section still succeeds with zero channels. An error before parsing leaves *record as it was.
// regionCode is truncated to 16 bits.
int getRegionInfoFromFile(RegionInfo *record, int regionCode, int radio) {
    if (record == nullptr) {
        REGION_ERR("pRegionInfo is NULL\n");
        return -1;
    }
    if (radio < 0 || radio >= prod_getRadioNum() || radio >= WLAN_RADIO_MAX) {
        REGION_ERR("Invalid radio index\n");
        return -1;
    }
    const int t = swGetRadioFreqType(radio);
    if (!validFreqType(t)) {
        REGION_ERR("radioIdx is not 2G and 5G\n");
        return -1;
    }
    FILE *f = std::fopen(regionFilePath(t), "rb");
    if (f == nullptr) {
        REGION_ERR("Reading file error\n");
        return -1;
    }
    std::vector<char> text;
    char buf[4096];
    size_t n;
    bool tooBig = false;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (text.size() + n > kRegionFileMax) {
            tooBig = true;
            break;
        }
        text.insert(text.end(), buf, buf + n);
    }
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (tooBig || readError) {
        REGION_ERR("Reading file error\n");
        return -1;
    }
    return regionParseText(text.data(), text.size(), static_cast<uint16_t>(regionCode), record);
}

int ucGetRegionInfo(RegionInfo *record, int freqType) {
    if (!recordArgsValid(record, freqType, __func__)) return -1;
    StoreGuard g;
    *record = gCurrent[freqType];
    return 0;
}

// Writing both copies discards any pending temporary edit for that type.
int ucSetRegionInfo(const RegionInfo *record, int freqType) {
    if (!recordArgsValid(record, freqType, __func__)) return -1;
    StoreGuard g;
    gCurrent[freqType] = *record;
    gTemp[freqType] = *record;
    return 0;
}

int swGetRegionInfo(RegionInfo *record, int radio) {
    const int t = freqTypeOfRadio(radio);
    return t < 0 ? -1 : ucGetRegionInfo(record, t);
}

int swSetRegionInfo(const RegionInfo *record, int radio) {
    const int t = freqTypeOfRadio(radio);
    return t < 0 ? -1 : ucSetRegionInfo(record, t);
}

int swGetTmpRegionInfo(RegionInfo *record, int radio) {
    if (record == nullptr) {
        REGION_ERR("pRegionData is NULL\n");
        return -1;
    }
    const int t = freqTypeOfRadio(radio);
    if (t < 0) return -1;
    StoreGuard g;
    *record = gTemp[t];
    return 0;
}

int swSetTmpRegionInfo(const RegionInfo *record, int radio) {
    if (record == nullptr) {
        REGION_ERR("pRegionData is NULL\n");
        return -1;
    }
    const int t = freqTypeOfRadio(radio);
    if (t < 0) return -1;
    StoreGuard g;
    gTemp[t] = *record;
    return 0;
}

int swSaveTmpRegionInfo(int radio) {
    const int t = freqTypeOfRadio(radio);
    if (t < 0) return -1;
    StoreGuard g;
    gCurrent[t] = gTemp[t];
    return 0;
}

// The index is 1-based; 0, or anything past channelNum, returns -1.
int swGetFreqByChanIndex(int index, int radio) {
    RegionInfo r;
    if (swGetRegionInfo(&r, radio) != 0) return -1;
    if (index < 1 || index > REGION_CHANNEL_MAX || index > r.channelNum) {
        REGION_ERR("Invalid channel index\n");
        return -1;
    }
    return r.channels[index - 1].frequency;
}

// Index 0 is Auto and returns 0. Every error also returns 0, so callers cannot tell it apart from
// Auto.
int swGetChannelByChannelIndex(int index, int radio) {
    if (index == 0) return 0;
    RegionInfo r;
    if (swGetRegionInfo(&r, radio) != 0) return 0;
    if (index < 1 || index - 1 >= r.channelNum) {
        REGION_ERR("Invalid channelIndex %d, radioIdx:%d, regionInfo.channelNum:%d\n", index - 1, radio, r.channelNum);
        return 0;
    }
    return r.channels[index - 1].channel;
}

// Channel 0 maps to index 0; a match returns its 1-based position.
int swGetChanIndexByChannel(int channel, int radio) {
    if (channel == 0) return 0;
    RegionInfo r;
    if (swGetRegionInfo(&r, radio) != 0) return -1;
    for (int i = 0; i < r.channelNum; ++i)
        if (r.channels[i].channel == channel) return i + 1;
    REGION_ERR("Invalid channel %d, not found in region file\n", channel);
    return -1;
}

// For each radio, re-reads its configured region from file and stores it. A failure for one radio
// sets rc to -1 but does not stop the remaining radios.
int swInitRegionInfo(void) {
    { StoreGuard g; }  // creates the semaphore
    int rc = 0;
    for (int radio = 0; radio < prod_getRadioNum() && radio < WLAN_RADIO_MAX; ++radio) {
        RadioCfg cfg;
        if (swGetRadioCfg(&cfg, radio) != 0) {
            rc = -1;
            continue;
        }
        RegionInfo r;
        if (!validFreqType(cfg.freqtype)) {
            REGION_ERR("invalid freqType\n");
            rc = -1;
            continue;
        }
        if (ucGetRegionInfo(&r, cfg.freqtype) != 0) {
            rc = -1;
            continue;
        }
        if (getRegionInfoFromFile(&r, cfg.region, radio) != 0) rc = -1;
        // When the file read fails before parsing, r still holds the current record, so the store
        // keeps its old contents. -1 | 0 stays -1.
        rc |= ucSetRegionInfo(&r, cfg.freqtype);
    }
    return rc;
}

// Loads the file only when the requested code differs from the committed one. The result goes to
// gTemp only, so the width and channel lists reflect the candidate region before it is saved.
// gTemp is written even when the file read failed, and that failure is the return value.
int swGetMode(int radio, int regionCode, RegionListEntry out[REGION_MODE_COUNT]) {
    const int t = freqTypeOfRadio(radio);
    if (t < 0 || out == nullptr) return -1;
    RegionInfo r;
    if (ucGetRegionInfo(&r, t) != 0) return -1;
    int rc = 0;
    if (r.regionCode != static_cast<uint16_t>(regionCode)) rc = getRegionInfoFromFile(&r, regionCode, radio);
    {
        StoreGuard g;
        gTemp[t] = r;
    }
    const bool ac = radioIs11acCapable(radio) != 0;
    for (int m = 0; m < REGION_MODE_COUNT; ++m) {
        std::snprintf(out[m].name, sizeof out[m].name, "%s", kModeNames[m]);
        out[m].value = m;
        // Type 0 allows modes 0..4. Type 1 allows modes 5..8, but mode 8 (802.11a/n/ac) only on an
        // 11ac-capable radio.
        if (t == 0)
            out[m].allowed = m <= 4 ? 1 : 0;
        else
            out[m].allowed = (m >= 5 && (m != 8 || ac)) ? 1 : 0;
    }
    return rc;
}

// Uses gTemp, as set by swGetMode. Legacy modes (b, g and b/g on type 0; a on type 1) allow only
// 20MHz.
int swGetChWidth(int radio, int mode, RegionListEntry out[REGION_WIDTH_COUNT]) {
    RegionInfo r;
    if (out == nullptr || swGetTmpRegionInfo(&r, radio) != 0) return -1;
    const int t = freqTypeOfRadio(radio);
    bool any40 = false;
    bool any80 = false;
    for (int i = 0; i < r.channelNum && i < REGION_CHANNEL_MAX; ++i) {
        any40 = any40 || flags40(r.channels[i].flags);
        any80 = any80 || flags80(r.channels[i].flags);
    }
    const bool legacy = (t == 0 && (mode == 0 || mode == 1 || mode == 3)) || (t == 1 && mode == 5);
    int allowed[REGION_WIDTH_COUNT];
    allowed[0] = 1;
    allowed[1] = allowed[2] = (!legacy && any40) ? 1 : 0;
    // 80MHz needs type 1, an 11ac-capable radio, mode 8, and some channel with both 80 MHz bits.
    allowed[3] = (t == 1 && radioIs11acCapable(radio) != 0 && mode == 8 && any80) ? 1 : 0;
    static constexpr int kPlain[REGION_WIDTH_COUNT] = {0, 1, 2, 3};
    static constexpr int kHt40First[REGION_WIDTH_COUNT] = {2, 0, 1, 3};
    // Example: type 0, mode 4, one 40A channel gives the order 20/40MHz, 20MHz, 40MHz, 80MHz with
    // allowed 1,1,1,0.
    const int *order = allowed[2] != 0 ? kHt40First : kPlain;
    for (int i = 0; i < REGION_WIDTH_COUNT; ++i) {
        const int w = order[i];
        std::snprintf(out[i].name, sizeof out[i].name, "%s", kWidthNames[w]);
        out[i].value = w;
        out[i].allowed = allowed[w];
    }
    return 0;
}

int swGetChannel(int radio, int width, ChannelList *out) {
    RegionInfo r;
    if (out == nullptr || swGetTmpRegionInfo(&r, radio) != 0) return -1;
    const int band = prod_getRadioSptFreqBand(radio);
    std::memset(out, 0, sizeof *out);
    // Entry 0 is Auto. Entry i is channel index i, matching swGetChannelByChannelIndex.
    std::snprintf(out->entries[0].name, sizeof out->entries[0].name, "Auto");
    out->entries[0].allowed = 1;
    // Keeps the highest entry written at entries[REGION_CHANNEL_MAX - 1].
    const int n = r.channelNum < REGION_CHANNEL_MAX ? r.channelNum : REGION_CHANNEL_MAX - 1;
    int maxPower = 0;
    for (int i = 1; i <= n; ++i) {
        const RegionChannel &c = r.channels[i - 1];
        ChannelListEntry &e = out->entries[i];
        // Power is recorded for every channel, even disallowed ones, and Auto gets the maximum
        // over all of them.
        e.maxPower = static_cast<uint16_t>(c.maxPower);
        if (c.maxPower > maxPower) maxPower = c.maxPower;
        bool ok = false;
        if (width == 0) ok = (c.flags & REGION_FLAG_20) != 0;
        if (width == 1 || width == 2) ok = flags40(c.flags);
        if (width == 3) ok = flags80(c.flags);
        const int bit = bandBitOf5G(c.frequency);
        // A 5 GHz channel is dropped when the radio's band mask lacks its bit or the mask is
        // negative. An unknown width leaves ok false.
        if (bit != 0 && (band < 0 || (band & bit) == 0)) ok = false;
        if (!ok) continue;
        int len = 0;
        char name[ADDRCONV_CHAN_STR_LEN];
        mhz2ChannelName(name, &len, static_cast<unsigned>(c.frequency));
        std::snprintf(e.name, sizeof e.name, "%s", name);
        e.chanIndex = static_cast<uint16_t>(i);
        e.allowed = 1;
    }
    out->entries[0].maxPower = static_cast<uint16_t>(maxPower);
    // The count excludes Auto. Disallowed entries keep an empty name and allowed 0.
    out->count = static_cast<uint16_t>(n);
    return 0;
}

// ---- operations ----

int ucl_opfun_GetRegionCode(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    // Always reports the region of radio 0's band. The output is attached even when the lookup
    // fails.
    auto *out = static_cast<uint16_t *>(wlanop::alloc(sizeof(uint16_t), REGION_ORIGIN));
    if (out == nullptr) return -1;
    RegionInfo r;
    if (swGetRegionInfo(&r, 0) != 0)
        REGION_ERR("Get Region Info Failed\n");
    else
        *out = r.regionCode;
    wlanop::setOutput(info, out, sizeof(uint16_t));
    return 0;
}

int ucl_opfun_GetMode(UCM_MSG_INFO *info) {
    RegionOpIn in;
    if (info == nullptr || !readInput(info, &in)) return -1;
    return wlanop::underRadioLock<RegionListEntry>(info, sizeof(RegionListEntry) * REGION_MODE_COUNT, REGION_ORIGIN, [&](RegionListEntry *out) {
        // A failure is only logged; the operation's result comes from underRadioLock.
        if (swGetMode(in.radio, in.param, out) != 0) REGION_ERR("Get Mode Info Failed\n");
    });
}

int ucl_opfun_GetChWidth(UCM_MSG_INFO *info) {
    RegionOpIn in;
    if (info == nullptr || !readInput(info, &in)) return -1;
    return wlanop::underRadioLock<RegionListEntry>(info, sizeof(RegionListEntry) * REGION_WIDTH_COUNT, REGION_ORIGIN, [&](RegionListEntry *out) {
        if (swGetChWidth(in.radio, in.param, out) != 0) REGION_ERR("Get Channel Width Info Failed\n");
    });
}

int ucl_opfun_GetChannel(UCM_MSG_INFO *info) {
    RegionOpIn in;
    if (info == nullptr || !readInput(info, &in)) return -1;
    return wlanop::underRadioLock<ChannelList>(info, sizeof(ChannelList), REGION_ORIGIN, [&](ChannelList *out) {
        if (swGetChannel(in.radio, in.param, out) != 0) REGION_ERR("Get Channel Info Failed\n");
    });
}

int ucl_opfun_Fit_GetChanIndex(UCM_MSG_INFO *info) {
    RegionOpIn in;
    if (info == nullptr || !readInput(info, &in)) return -1;
    auto *out = static_cast<int32_t *>(wlanop::alloc(sizeof(int32_t), REGION_ORIGIN));
    if (out == nullptr) return -1;
    *out = swGetChanIndexByChannel(in.param, in.radio);
    wlanop::setOutput(info, out, sizeof(int32_t));
    return 0;
}

// Registers regionModInit, which adds kRegionOps for REGION_SLOT.
void regionModRegister(void) { ucl_op_registerOpApiArray(REGION_SLOT, regionModInit); }

}  // extern "C"
