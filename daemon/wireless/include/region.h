/*
 * Region and channel plan: the per-band region files, the current and
 * temporary region record of each band, channel index / number / frequency
 * conversions and the slot-7 operations that list the modes, widths and
 * channels a region allows.
 */
#ifndef HUB_REGION_H
#define HUB_REGION_H

#include <stddef.h>
#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define REGION_CHANNEL_MAX 66
#define REGION_SLOT 7

typedef struct RegionChannel {
    int32_t channel;
    int32_t frequency;
    int32_t flags;
    int32_t flags2;
    int32_t value5;
    int32_t maxPower;
    int32_t value7;
} RegionChannel;

typedef struct RegionInfo {
    uint16_t reserved;
    uint16_t regionCode;
    uint16_t channelNum;
    uint16_t pad;
    RegionChannel channels[REGION_CHANNEL_MAX];
} RegionInfo;

typedef struct RegionListEntry {
    char name[20];
    int32_t value;
    int32_t allowed;
} RegionListEntry;

typedef struct ChannelListEntry {
    char name[20];
    uint16_t chanIndex;
    uint16_t pad;
    int32_t allowed;
    uint16_t maxPower;
    uint16_t pad2;
} ChannelListEntry;

typedef struct ChannelList {
    uint16_t count;
    uint16_t pad;
    ChannelListEntry entries[REGION_CHANNEL_MAX];
} ChannelList;

/* One 8-byte input of the slot-7 operations. */
typedef struct RegionOpIn {
    int32_t radio;
    int32_t param;
} RegionOpIn;

#define REGION_FLAG_20      0x10000
#define REGION_FLAG_40A     0x20000
#define REGION_FLAG_40B     0x40000
#define REGION_FLAG_80      0x800000
#define REGION_FLAG_80B     0x100

#define REGION_MODE_COUNT  9
#define REGION_WIDTH_COUNT 4

/* Parses the section of regionCode out of region file text (pure; never
 * writes past the record: channels after the 66th are dropped). 0. */
int regionParseText(const char *text, size_t len, uint16_t regionCode, RegionInfo *record);
/* The region file of a frequency type (below the wireless root directory). */
const char *regionFilePath(int freqType);

int getRegionInfoFromFile(RegionInfo *record, int regionCode, int radio);
int swGetRegionInfo(RegionInfo *record, int radio);
int swSetRegionInfo(const RegionInfo *record, int radio);
int swGetTmpRegionInfo(RegionInfo *record, int radio);
int swSetTmpRegionInfo(const RegionInfo *record, int radio);
int swSaveTmpRegionInfo(int radio);
int ucGetRegionInfo(RegionInfo *record, int freqType);
int ucSetRegionInfo(const RegionInfo *record, int freqType);
int swGetFreqByChanIndex(int index, int radio);
int swGetChannelByChannelIndex(int index, int radio);
int swGetChanIndexByChannel(int channel, int radio);
int swInitRegionInfo(void);

int swGetMode(int radio, int regionCode, RegionListEntry out[REGION_MODE_COUNT]);
int swGetChWidth(int radio, int mode, RegionListEntry out[REGION_WIDTH_COUNT]);
int swGetChannel(int radio, int width, ChannelList *out);

/* Display names of the modes (0..8) and widths (0..3); "" outside. */
const char *regionModeName(int mode);
const char *regionWidthName(int width);

int ucl_opfun_GetRegionCode(UCM_MSG_INFO *info);
int ucl_opfun_GetMode(UCM_MSG_INFO *info);
int ucl_opfun_GetChWidth(UCM_MSG_INFO *info);
int ucl_opfun_GetChannel(UCM_MSG_INFO *info);
int ucl_opfun_Fit_GetChanIndex(UCM_MSG_INFO *info);

void regionModRegister(void);

#ifdef __cplusplus
}

static_assert(sizeof(RegionChannel) == 28);
static_assert(sizeof(RegionInfo) == 1856);
static_assert(offsetof(RegionInfo, channels) == 8);
static_assert(sizeof(RegionListEntry) == 28);
static_assert(offsetof(RegionListEntry, value) == 20 && offsetof(RegionListEntry, allowed) == 24);
static_assert(sizeof(ChannelListEntry) == 32);
static_assert(offsetof(ChannelListEntry, chanIndex) == 20 && offsetof(ChannelListEntry, allowed) == 24 &&
              offsetof(ChannelListEntry, maxPower) == 28);
static_assert(sizeof(ChannelList) == 2116 && offsetof(ChannelList, entries) == 4);
static_assert(sizeof(RegionOpIn) == 8);
#endif

#endif /* HUB_REGION_H */
