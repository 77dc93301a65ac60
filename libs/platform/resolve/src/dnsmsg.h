// DNS query encoding and reply decoding for the one-shot resolver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace [[gnu::visibility("hidden")]] resolve {

inline constexpr size_t kHeaderLen = 12;
inline constexpr size_t kMaxName = 255;                       // encoded name, with its final zero
inline constexpr size_t kMaxQuery = kHeaderLen + kMaxName + 4; // + type and class
inline constexpr size_t kReplyBuf = 1500;

// Encodes the query for `name` (up to its end or first '/') with identifier
// `id` into `out`; returns its length, or 0 when the name cannot be encoded
// (empty, an empty label other than the last, a label over 63 bytes, or
// longer than a DNS name may be).
size_t buildQuery(const char *name, uint16_t id, std::span<uint8_t, kMaxQuery> out);

enum class ReplyKind {
    NotOurs, // not a response to this query: keep waiting
    Final,   // the answer to this query (address possibly 0)
};

struct ReplyResult {
    ReplyKind kind;
    uint32_t addr; // network order; 0 = not found
};

// Decodes `reply` as the answer to `query` (as built by buildQuery).
ReplyResult parseReply(std::span<const uint8_t> reply, std::span<const uint8_t> query);

} // namespace resolve
