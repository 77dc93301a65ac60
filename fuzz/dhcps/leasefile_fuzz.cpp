// The board's lease-table adapter reading a lease file of any length and
// content: at most the table's records, each bound exactly when it has time
// left, host names terminated within their field.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "leaseshm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static unsigned char table[leaseshm::kTableMax * leaseshm::kTableRecord + 7];
    const size_t n = leaseshm::convert(data, size, table, sizeof table);
    if (n > leaseshm::kTableMax) std::abort();
    if (size >= leaseshm::kFileHead && n != std::min((size - leaseshm::kFileHead) / leaseshm::kFileRecord,
                                                     leaseshm::kTableMax))
        std::abort();
    for (size_t i = 0; i < leaseshm::kTableMax; ++i) {
        const unsigned char *r = table + i * leaseshm::kTableRecord;
        uint32_t state, remaining;
        std::memcpy(&state, r, 4);
        std::memcpy(&remaining, r + 56, 4);
        if (i >= n && (state != 0 || remaining != 0)) std::abort();
        if (i < n && (state == leaseshm::kBound) != (remaining != 0)) std::abort();
        if (std::memchr(r + 4, 0, 32) == nullptr) std::abort();
    }
    return 0;
}
