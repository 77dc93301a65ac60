// Input: two bytes of region code (little-endian), then the region file text.
// The record must hold at most its capacity (nothing written around it) and
// keep the requested code.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "region.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    uint16_t code;
    std::memcpy(&code, data, 2);
    const char *text = reinterpret_cast<const char *>(data + 2);
    const size_t len = size - 2;
    // Guard bytes around the record catch a write past its end.
    struct {
        unsigned char before[64];
        RegionInfo r;
        unsigned char after[64];
    } box;
    std::memset(&box, 0x5A, sizeof box);
    if (regionParseText(text, len, code, &box.r) != 0) std::abort();
    for (unsigned char b : box.before)
        if (b != 0x5A) std::abort();
    for (unsigned char b : box.after)
        if (b != 0x5A) std::abort();
    if (box.r.regionCode != code || box.r.channelNum > REGION_CHANNEL_MAX || box.r.reserved != 0) std::abort();
    // Parsing is a pure function of the text.
    RegionInfo again;
    regionParseText(text, len, code, &again);
    if (std::memcmp(&again, &box.r, sizeof again) != 0) std::abort();
    return 0;
}
