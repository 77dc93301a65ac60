/*
 * Turns the lease file's 36-byte records, after its 8-byte header, into zeroed 60-byte table
 * records holding state, host name, MAC, address and remaining seconds.
 */
#include <cstring>

#include "leaseshm.h"

namespace leaseshm {

size_t convert(const unsigned char *file, size_t len, unsigned char *table, size_t tableSize) {
    // Caps records at what the buffer holds or kTableMax; e.g. tableSize 600 gives 10.
    const size_t room = tableSize / kTableRecord < kTableMax ? tableSize / kTableRecord : kTableMax;
    std::memset(table, 0, room * kTableRecord);
    // The table is cleared even for a missing or headerless file, so it then shows no leases.
    if (file == nullptr || len < kFileHead) return 0;
    size_t n = 0;
    for (size_t off = kFileHead; off + kFileRecord <= len && n < room; off += kFileRecord) {
        const unsigned char *r = file + off;
        const uint32_t remaining = static_cast<uint32_t>(r[0]) << 24 | static_cast<uint32_t>(r[1]) << 16 |
                                   static_cast<uint32_t>(r[2]) << 8 | r[3];
        unsigned char *t = table + n * kTableRecord;
        // Only leases with seconds left count as bound.
        const uint32_t state = remaining != 0 ? kBound : 0;
        std::memcpy(t, &state, 4);
        // Host name: at most 20 bytes in the file, not always terminated.
        size_t hl = 0;
        while (hl < 20 && r[14 + hl] != 0) ++hl;
        std::memcpy(t + 4, r + 14, hl);
        std::memcpy(t + 36, r + 8, 6);
        std::memcpy(t + 52, r + 4, 4);  // address, network order as in the file
        // Stored in host byte order, unlike the big-endian file value.
        std::memcpy(t + 56, &remaining, 4);
        ++n;
    }
    return n;
}

}  // namespace leaseshm
