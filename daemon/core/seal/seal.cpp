// Digests and the block cipher of the sealing library, over nettle.
#include "seal.h"

#include <nettle/cbc.h>
#include <nettle/des.h>
#include <nettle/md5.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Adapters with nettle's block-function signature, so the CBC helpers can drive DES through a void
// context.
void desEncryptBlocks(const void *ctx, size_t len, uint8_t *dst, const uint8_t *src) {
  nettle_des_encrypt(static_cast<const des_ctx *>(ctx), len, dst, src);
}

void desDecryptBlocks(const void *ctx, size_t len, uint8_t *dst, const uint8_t *src) {
  nettle_des_decrypt(static_cast<const des_ctx *>(ctx), len, dst, src);
}

// Constant-time comparison of two digests.
bool sameDigest(const unsigned char *a, const unsigned char *b) {
  // ORs every byte difference instead of stopping at the first mismatch, so timing does not depend
  // on where the digests differ.
  unsigned diff = 0;
  for (size_t i = 0; i < SEAL_DIGEST_LEN; ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// Null data or zero length yields the MD5 of zero bytes.
extern "C" void md5_make_digest(unsigned char *out, const void *data, size_t len) {
  if (out == nullptr) return;
  md5_ctx ctx;
  nettle_md5_init(&ctx);
  if (len > 0 && data != nullptr) nettle_md5_update(&ctx, len, static_cast<const uint8_t *>(data));
  nettle_md5_digest(&ctx, MD5_DIGEST_SIZE, out);
}

// A null expected digest counts as a mismatch (0).
extern "C" int md5_verify_digest(const unsigned char *expected, const void *data, size_t len) {
  if (expected == nullptr) return 0;
  unsigned char digest[SEAL_DIGEST_LEN];
  md5_make_digest(digest, data, len);
  return sameDigest(digest, expected) ? 1 : 0;
}

extern "C" int des_min_do(const unsigned char *in, int inLen, unsigned char *out, int outCap,
                          const unsigned char *key, int mode) {
  if (in == nullptr || out == nullptr || key == nullptr || inLen <= 0 || outCap <= 0) return -1;
  if (mode != 0 && mode != 1) return -1;
  const size_t n = static_cast<size_t>(inLen);
  // Rounds up to whole 8-byte blocks: inLen 13 gives 16, and encryption writes 16 bytes.
  // Decrypting 13 bytes fails at the next check.
  const size_t blocks = (n + DES_BLOCK_SIZE - 1) / DES_BLOCK_SIZE * DES_BLOCK_SIZE;
  if (mode == 0 && blocks != n) return -1;
  if (blocks > static_cast<size_t>(outCap)) return -1;

  des_ctx ctx;
  // nettle_des_set_key returns zero for weak keys, which are refused.
  if (!nettle_des_set_key(&ctx, key)) return -1;  // weak key
  // Work on a padded copy: the caller's input may be shorter than a block
  // multiple, and may be the output buffer itself.
  std::vector<uint8_t> buf(blocks, 0);
  std::memcpy(buf.data(), in, n);
  // A fresh zero IV on every call, so equal plaintexts under one key give equal ciphertexts.
  uint8_t iv[DES_BLOCK_SIZE] = {};
  if (mode == 1)
    nettle_cbc_encrypt(&ctx, desEncryptBlocks, DES_BLOCK_SIZE, iv, blocks, out, buf.data());
  else
    nettle_cbc_decrypt(&ctx, desDecryptBlocks, DES_BLOCK_SIZE, iv, blocks, out, buf.data());
  // Wipes the key schedule before returning.
  std::memset(&ctx, 0, sizeof ctx);
  return static_cast<int>(blocks);
}

extern "C" int seal_signArea(unsigned char *area, size_t len, const unsigned char *key) {
  if (area == nullptr || key == nullptr || len < SEAL_DIGEST_LEN) return -1;
  // The key overwrites the digest bytes for hashing, then the digest replaces it, so the key is
  // never left in the area.
  std::memcpy(area, key, SEAL_KEY_LEN);
  unsigned char digest[SEAL_DIGEST_LEN];
  md5_make_digest(digest, area, len);
  std::memcpy(area, digest, SEAL_DIGEST_LEN);
  return 0;
}

extern "C" int seal_checkArea(unsigned char *area, size_t len, const unsigned char *key) {
  if (area == nullptr || key == nullptr || len < SEAL_DIGEST_LEN) return 0;
  unsigned char saved[SEAL_DIGEST_LEN];
  // The stored digest is saved and the key is hashed in its place. The saved bytes are put back,
  // so the area is unchanged whatever the result.
  std::memcpy(saved, area, SEAL_DIGEST_LEN);
  std::memcpy(area, key, SEAL_KEY_LEN);
  const int ok = md5_verify_digest(saved, area, len);
  std::memcpy(area, saved, SEAL_DIGEST_LEN);
  return ok;
}
