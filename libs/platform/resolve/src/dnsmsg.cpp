// DNS query encoding and reply decoding for the one-shot resolver.
#include "dnsmsg.h"

#include <cstring>

namespace resolve {
namespace {

constexpr size_t kMaxLabel = 63;

uint16_t rd16(std::span<const uint8_t> b, size_t at)
{
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

constexpr uint8_t fold(uint8_t c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}

// Skips an encoded name at `pos`; false when it runs past the end or is not
// a valid label sequence.
bool skipName(std::span<const uint8_t> b, size_t &pos)
{
    for (;;) {
        if (pos >= b.size())
            return false;
        const uint8_t len = b[pos];
        if (len == 0) {
            ++pos;
            return true;
        }
        if ((len & 0xC0) == 0xC0) { // compression pointer ends the name
            if (pos + 2 > b.size())
                return false;
            pos += 2;
            return true;
        }
        if (len & 0xC0)
            return false;
        pos += 1 + size_t(len);
    }
}

} // namespace

size_t buildQuery(const char *name, uint16_t id, std::span<uint8_t, kMaxQuery> out)
{
    if (name == nullptr)
        return 0;
    size_t end = 0;
    while (name[end] != '\0' && name[end] != '/') {
        if (end > kMaxName) // far longer than any encodable name
            return 0;
        ++end;
    }
    if (end == 0)
        return 0;

    std::memset(out.data(), 0, kHeaderLen);
    out[0] = static_cast<uint8_t>(id >> 8);
    out[1] = static_cast<uint8_t>(id);
    out[2] = 0x01; // flags 0x0100: recursion desired
    out[5] = 1;    // one question

    size_t pos = kHeaderLen;
    size_t start = 0;
    while (start < end) {
        size_t dot = start;
        while (dot < end && name[dot] != '.')
            ++dot;
        const size_t len = dot - start;
        if (len == 0 || len > kMaxLabel) // empty label in the middle, or too long
            return 0;
        if (pos - kHeaderLen + 1 + len + 1 > kMaxName)
            return 0;
        out[pos++] = static_cast<uint8_t>(len);
        std::memcpy(&out[pos], name + start, len);
        pos += len;
        start = dot + 1; // a dot at the very end leaves an empty last label: nothing added
    }
    out[pos++] = 0;
    out[pos++] = 0;
    out[pos++] = 1; // type A
    out[pos++] = 0;
    out[pos++] = 1; // class IN
    return pos;
}

ReplyResult parseReply(std::span<const uint8_t> reply, std::span<const uint8_t> query)
{
    constexpr ReplyResult notOurs{ReplyKind::NotOurs, 0};
    constexpr ReplyResult none{ReplyKind::Final, 0};
    if (reply.size() < kHeaderLen || query.size() < kHeaderLen)
        return notOurs;
    if (reply[0] != query[0] || reply[1] != query[1] || !(reply[2] & 0x80))
        return notOurs;
    if ((reply[3] & 0x0F) != 0)
        return none;

    // The question must be the one asked.
    const auto question = query.subspan(kHeaderLen);
    if (rd16(reply, 4) != 1 || reply.size() < kHeaderLen + question.size())
        return notOurs;
    for (size_t i = 0; i < question.size(); ++i)
        if (fold(reply[kHeaderLen + i]) != fold(question[i]))
            return notOurs;

    size_t pos = kHeaderLen + question.size();
    const unsigned answers = rd16(reply, 6);
    for (unsigned i = 0; i < answers; ++i) {
        if (!skipName(reply, pos) || pos + 10 > reply.size())
            return none;
        const uint16_t type = rd16(reply, pos);
        const uint16_t dataLen = rd16(reply, pos + 8);
        pos += 10;
        if (pos + dataLen > reply.size())
            return none;
        if (type == 1 && dataLen == 4) {
            uint32_t addr;
            std::memcpy(&addr, &reply[pos], 4);
            return {ReplyKind::Final, addr};
        }
        pos += dataLen;
    }
    return none;
}

} // namespace resolve
