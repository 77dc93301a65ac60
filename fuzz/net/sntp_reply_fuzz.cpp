// Input: four bytes of time zone (minutes, little-endian), then the reply
// as the socket gives it (any length; the client's buffer holds 1600 bytes).
// A reply is applied exactly when it holds 48 to 1599 bytes, and then the
// clock's fraction is a valid number of nanoseconds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sntp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    int32_t tz;
    std::memcpy(&tz, data, 4);
    // A copy of exactly the reply's length, so a read past it is caught.
    const std::vector<uint8_t> reply(data + 4, data + size);
    timespec t{-1, -1};
    const int rc = sntpParseReply(reply.data(), reply.size(), tz, &t);
    const bool applicable = reply.size() >= SNTP_PACKET_LEN && reply.size() < SNTP_REPLY_MAX;
    if (!applicable && rc == 0) std::abort();
    if (rc == 0 && (t.tv_nsec < 0 || t.tv_nsec > 999999999)) std::abort();
    if (rc == 0 && applicable && sizeof(time_t) == 8) {
        // The time zone moves the clock by exactly its minutes.
        timespec utc{};
        if (sntpParseReply(reply.data(), reply.size(), 0, &utc) != 0) std::abort();
        if (static_cast<int64_t>(t.tv_sec) - static_cast<int64_t>(utc.tv_sec) != static_cast<int64_t>(tz) * 60) std::abort();
    }
    return 0;
}
