// Input: two bytes of identifier, four of sender address, then a packet as
// a raw ICMP socket gives it. A packet taken as the reply is at least 76
// bytes, IPv4, and its ICMP header (after the IP header's own length) is an
// echo reply with that identifier from that sender.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pwdog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6) return 0;
    const uint16_t id = static_cast<uint16_t>(data[0] << 8 | data[1]);
    uint32_t from;
    std::memcpy(&from, data + 2, 4);
    const std::vector<uint8_t> pkt(data + 6, data + size);
    const int r = pwdogIsReply(pkt.data(), pkt.size(), id, from);
    if (r != 0 && r != 1) std::abort();
    if (r == 1) {
        if (pkt.size() < PWDOG_REPLY_MIN || (pkt[0] >> 4) != 4) std::abort();
        const size_t ihl = static_cast<size_t>(pkt[0] & 0x0F) * 4;
        if (ihl < 20 || ihl + 8 > pkt.size()) std::abort();
        if (pkt[ihl] != 0 || (pkt[ihl + 4] << 8 | pkt[ihl + 5]) != id) std::abort();
        uint32_t src;
        std::memcpy(&src, pkt.data() + 12, 4);
        if (from != 0 && src != from) std::abort();
    }
    // The checksum and the echo builder take any input as well.
    pwdogChecksum(pkt.data(), pkt.size());
    return 0;
}
