// SNTP packets: the client's request and the time a server's reply sets.
#include <cstring>

#include "sntp.h"

namespace {

void putBe32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t getBe32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

constexpr size_t kTransmitOff = 40;

}  // namespace

extern "C" void sntpBuildRequest(uint8_t out[SNTP_PACKET_LEN], const struct timespec *now) {
    std::memset(out, 0, SNTP_PACKET_LEN);
    out[0] = 0x1B;  // leap 0, version 3, mode 3 (client)
    out[1] = 0;     // stratum
    out[2] = 4;     // poll
    out[3] = 0xFA;  // precision -6
    putBe32(out + 4, 0x00010000u);  // root delay 1.0
    putBe32(out + 8, 0x00010000u);  // root dispersion 1.0
    const uint32_t usec = static_cast<uint32_t>(now->tv_nsec / 1000);
    putBe32(out + kTransmitOff, static_cast<uint32_t>(static_cast<uint64_t>(now->tv_sec) + SNTP_UNIX_OFFSET));
    putBe32(out + kTransmitOff + 4, usec * 4294u + ((usec * 1981u) >> 11));
}

extern "C" int sntpParseReply(const uint8_t *reply, size_t len, int32_t tzMinutes, struct timespec *out) {
    // A reply must hold the transmit time it is applied from.
    if (reply == nullptr || out == nullptr || len < SNTP_PACKET_LEN || len >= SNTP_REPLY_MAX) return -1;
    const uint32_t sec = getBe32(reply + kTransmitOff);
    const uint32_t f = getBe32(reply + kTransmitOff + 4);
    // Seconds with the top bit clear lie in the era that began in 2036.
    const int64_t ntp = (sec & 0x80000000u) != 0 ? static_cast<int64_t>(sec) : static_cast<int64_t>(sec) + (INT64_C(1) << 32);
    const int64_t unixSec = ntp - SNTP_UNIX_OFFSET + static_cast<int64_t>(tzMinutes) * 60;
    const uint32_t usec = (f >> 12) - 759u * (((f >> 10) + 32768u) >> 16);
    out->tv_sec = static_cast<time_t>(unixSec);
    if (static_cast<int64_t>(out->tv_sec) != unixSec) return -1;  // beyond a 32-bit time_t
    out->tv_nsec = static_cast<long>(usec) * 1000;
    return 0;
}
