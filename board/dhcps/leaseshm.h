// The board's lease-table adapter: the DHCP server program of the board
// writes its leases to a file when asked (SIGUSR1); the daemon reads them
// from the System V shared memory table the device's server fills. This
// converts the one into the other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace leaseshm {

constexpr size_t kFileHead = 8;     // big-endian time the file was written
constexpr size_t kFileRecord = 36;  // expires (remaining s, BE), address, MAC[6], host name[20], 2 pad
constexpr size_t kTableRecord = 60;
constexpr size_t kTableMax = 253;
constexpr uint32_t kBound = 5;

// Converts the lease file's bytes into table records (table: room for
// kTableMax records of kTableRecord bytes, cleared first). The number of
// records written.
size_t convert(const unsigned char *file, size_t len, unsigned char *table, size_t tableSize);

}  // namespace leaseshm
