// VELP wire format: big-endian fields, the version 2 key, sealing and opening.
#include <cstring>

#include "seal.h"
#include "velp.h"

extern "C" {

uint32_t velpGet32(const unsigned char *p) {
    // Big-endian: the bytes 00 00 01 00 read as 256.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void velpPut32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void velpMakeKey(const char *user, const char *password, unsigned char key[8]) {
    // Each credential is cut to 15 characters, and the two are joined with no separator before
    // hashing; the key is the first 8 digest bytes.
    char text[2 * VELP_CRED_MAX + 2] = "";
    const size_t u = user != nullptr ? strnlen(user, VELP_CRED_MAX) : 0;
    const size_t p = password != nullptr ? strnlen(password, VELP_CRED_MAX) : 0;
    if (u > 0) std::memcpy(text, user, u);
    if (p > 0) std::memcpy(text + u, password, p);
    const size_t n = u + p > 2 * VELP_CRED_MAX + 1 ? 2 * VELP_CRED_MAX + 1 : u + p;
    unsigned char d[SEAL_DIGEST_LEN];
    md5_make_digest(d, text, n);
    std::memcpy(key, d, 8);
}

int velpSeal(unsigned char *pkt, size_t pktCap, unsigned char *out, size_t outCap, const unsigned char key[8]) {
    if (pkt == nullptr || out == nullptr || key == nullptr || pktCap < VELP_V2_HDR_LEN) return -1;
    const uint32_t n = velpGet32(pkt + VELP_OFF_LEN);
    // Leaves at least 8 bytes after the payload in pkt for the zero padding.
    if (n > pktCap - VELP_V2_HDR_LEN - 8) return -1;
    const size_t p = (size_t{n} + 7) & ~size_t{7};
    // Padding example: n=5 gives p=8 and zeroEnd=8; n=8 gives p=8 but zeroes up to 16, one block
    // past the counted length.
    const size_t zeroEnd = (size_t{n} & 7) == 0 ? size_t{n} + 8 : p;
    if (VELP_V2_HDR_LEN + p > outCap) return -1;
    // The digest field lies inside the hashed range, so it is zeroed first; velpOpen zeroes it in
    // the same way before verifying.
    std::memset(pkt + VELP_DIGEST_OFF, 0, SEAL_DIGEST_LEN);
    std::memset(pkt + VELP_V2_HDR_LEN + n, 0, zeroEnd - n);
    velpPut32(pkt + VELP_OFF_LEN, static_cast<uint32_t>(p));
    unsigned char d[SEAL_DIGEST_LEN];
    md5_make_digest(d, pkt, VELP_V2_HDR_LEN + p);
    std::memcpy(pkt + VELP_DIGEST_OFF, d, SEAL_DIGEST_LEN);
    // Only the header goes out in clear; memmove allows out and pkt to overlap.
    std::memmove(out, pkt, VELP_V2_HDR_LEN);
    // Mode 1 encrypts the padded payload; the output must be exactly p bytes long.
    if (p > 0 && des_min_do(pkt + VELP_V2_HDR_LEN, static_cast<int>(p), out + VELP_V2_HDR_LEN,
                            static_cast<int>(outCap - VELP_V2_HDR_LEN), key, 1) != static_cast<int>(p))
        return -1;
    return static_cast<int>(VELP_V2_HDR_LEN + p);
}

int velpOpen(const unsigned char *dgram, size_t len, unsigned char *out, size_t outCap, const unsigned char key[8]) {
    if (dgram == nullptr || out == nullptr || key == nullptr || len < VELP_V2_HDR_LEN) return -1;
    const uint32_t n = velpGet32(dgram + VELP_OFF_LEN);
    // One extra byte is required in out for the NUL written after the payload.
    if (n > len - VELP_V2_HDR_LEN || VELP_V2_HDR_LEN + size_t{n} + 1 > outCap) return -1;
    std::memmove(out, dgram, VELP_V2_HDR_LEN);
    if (n > 0 && des_min_do(dgram + VELP_V2_HDR_LEN, static_cast<int>(n), out + VELP_V2_HDR_LEN,
                            static_cast<int>(outCap - VELP_V2_HDR_LEN), key, 0) != static_cast<int>(n))
        return -1;
    unsigned char d[SEAL_DIGEST_LEN];
    std::memcpy(d, out + VELP_DIGEST_OFF, SEAL_DIGEST_LEN);
    // The digest is verified over the decrypted header and payload with the digest field zeroed,
    // matching how velpSeal computed it.
    std::memset(out + VELP_DIGEST_OFF, 0, SEAL_DIGEST_LEN);
    if (md5_verify_digest(d, out, VELP_V2_HDR_LEN + size_t{n}) == 0) return -1;
    // The NUL lets command handlers read the payload as a C string.
    out[VELP_V2_HDR_LEN + n] = 0;
    return 0;
}

}  // extern "C"
