// DNS replies from the network fed to the resolver's reply decoder.
// Input: one mode byte, a name length byte, the name, then the reply.
// Mode bit 0 splices the query's identifier and question into the reply so
// that the answer records, not the header checks, get exercised.
#include "dnsmsg.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace resolve;
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    size_t nameLen = data[1];
    data += 2;
    size -= 2;
    if (nameLen > size)
        nameLen = size;
    std::string name(reinterpret_cast<const char *>(data), nameLen);
    data += nameLen;
    size -= nameLen;

    uint8_t query[kMaxQuery];
    size_t queryLen = buildQuery(name.c_str(), 4242, std::span<uint8_t, kMaxQuery>(query));
    if (queryLen == 0)
        queryLen = buildQuery("host.lan", 4242, std::span<uint8_t, kMaxQuery>(query));
    if (queryLen < kHeaderLen + 5 || queryLen > kMaxQuery)
        abort();
    if (query[queryLen - 5] != 0) // the name ends with a zero byte
        abort();

    std::vector<uint8_t> reply(data, data + size); // exact size: reads past it are caught
    if ((mode & 1) && reply.size() >= queryLen) {
        std::memcpy(reply.data(), query, 2);
        reply[2] |= 0x80;
        reply[3] &= 0xF0;
        reply[4] = 0;
        reply[5] = 1;
        std::memcpy(reply.data() + kHeaderLen, query + kHeaderLen, queryLen - kHeaderLen);
    }
    const ReplyResult r = parseReply(reply, std::span<const uint8_t>(query, queryLen));
    if (r.kind == ReplyKind::NotOurs && r.addr != 0)
        abort();
    if (r.addr != 0) { // the address must be 4 bytes of the reply's answer section
        bool found = false;
        for (size_t i = queryLen; i + 4 <= reply.size() && !found; ++i)
            found = std::memcmp(&reply[i], &r.addr, 4) == 0;
        if (!found)
            abort();
    }
    return 0;
}
