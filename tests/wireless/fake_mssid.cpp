/*
 * Keeps four per-radio SSID tables in one function-local static array, so tests fill them through
 * radio() and empty them with reset(), while the extern "C" functions read items by position or
 * apIdx and write rate limits into the same tables. Each returns 0 on success and -1 on a miss.
 */
#include "fake_mssid.h"

namespace fakemssid {

Radio &radio(int r) {
    static Radio radios[4];
    // Any index below 0 or above 3 falls back to radio 0's table.
    return radios[r < 0 || r >= 4 ? 0 : r];
}

void reset() {
    for (int r = 0; r < 4; ++r) radio(r) = Radio{};
}

}  // namespace fakemssid

extern "C" {

int swGetMssidEnabled(int r) { return fakemssid::radio(r).enabled; }
int swGetMssidCount(int r) { return static_cast<int>(fakemssid::radio(r).items.size()); }

int swGetMssidItemByIndex(MssidItem *out, int position, int r) {
    const auto &items = fakemssid::radio(r).items;
    if (out == nullptr || position < 0 || position >= static_cast<int>(items.size())) return -1;
    *out = items[static_cast<size_t>(position)];
    return 0;
}

int swGetMssidItemByApIdx(MssidItem *out, int apIdx, int r) {
    for (const auto &it : fakemssid::radio(r).items) {
        if (it.apIdx == apIdx) {
            *out = it;
            return 0;
        }
    }
    return -1;
}

int ucSetMssidRateLimit(const MssidRateLimit *rate, int index, int r) {
    auto &items = fakemssid::radio(r).items;
    if (rate == nullptr || index < 0 || index >= static_cast<int>(items.size())) return -1;
    auto &it = items[static_cast<size_t>(index)];
    // Only the three rate fields are copied; every other field of the item stays as it was.
    it.limitType = rate->limitType;
    it.downRate = rate->downRate;
    it.upRate = rate->upRate;
    return 0;
}

}  // extern "C"
