// Sealing library: MD5, keyed digests, the DES cipher and the build settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "seal.h"

namespace {

// Converts bytes to lower-case hex, high nibble first, so 0xAB becomes "ab". The tests compare
// digests and cipher blocks as these strings.
std::string hex(const unsigned char *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Each text is checked three ways: the digest matches, verify accepts that digest, and verify
// returns 0 once one bit of the last byte is flipped.
TEST(Md5, Rfc1321Vectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &[text, digest] : cases) {
    unsigned char out[16];
    md5_make_digest(out, text.data(), text.size());
    EXPECT_EQ(hex(out, 16), digest) << text;
    // md5_verify_digest takes the expected digest first, then the data and its length, and returns
    // nonzero on a match.
    EXPECT_NE(md5_verify_digest(out, text.data(), text.size()), 0);
    out[15] ^= 1;
    EXPECT_EQ(md5_verify_digest(out, text.data(), text.size()), 0);
  }
}

TEST(KeyedDigest, SealAndCheck) {
  for (const unsigned char *key : {md5_getConfigKey(), md5_getImageKey()}) {
    std::vector<unsigned char> area(200);
    // Bytes follow i*7 modulo 256, so the area is not uniform and one flipped bit changes its
    // content.
    for (size_t i = 0; i < area.size(); ++i) area[i] = static_cast<unsigned char>(i * 7);
    // seal_signArea returns 0 and puts the digest in the first 16 bytes of the area, as the
    // following check proves.
    ASSERT_EQ(seal_signArea(area.data(), area.size(), key), 0);
    // The digest is the MD5 of the area with the key in its first 16 bytes.
    std::vector<unsigned char> keyed = area;
    std::memcpy(keyed.data(), key, 16);
    // Compares the area's first 16 bytes, now the stored digest, with MD5 of a copy whose first 16
    // bytes are the key.
    EXPECT_NE(md5_verify_digest(area.data(), keyed.data(), keyed.size()), 0);
    const std::vector<unsigned char> sealed = area;
    // seal_checkArea returns 1 for an intact area; flipping a bit past the digest makes it return
    // 0.
    EXPECT_EQ(seal_checkArea(area.data(), area.size(), key), 1);
    EXPECT_EQ(area, sealed);  // checking leaves the area as it was
    area[100] ^= 0x80;
    EXPECT_EQ(seal_checkArea(area.data(), area.size(), key), 0);
  }
  // An area of fewer than 16 bytes has no room for the digest, so signing it returns -1.
  unsigned char small[15] = {};
  EXPECT_EQ(seal_signArea(small, sizeof small, md5_getConfigKey()), -1);
  // The two keys differ: an image sealed with one does not check with the other.
  EXPECT_NE(std::memcmp(md5_getConfigKey(), md5_getImageKey(), 16), 0);
  std::vector<unsigned char> area(64, 1);
  seal_signArea(area.data(), area.size(), md5_getImageKey());
  // With the config key in place of the image key the digest no longer matches, so the check
  // returns 0.
  EXPECT_EQ(seal_checkArea(area.data(), area.size(), md5_getConfigKey()), 0);
}

TEST(Des, KnownAnswer) {
  // FIPS 46 worked example: the first CBC block with a zero IV is plain DES.
  const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  const unsigned char plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  unsigned char out[8];
  // des_min_do takes input, input length, output, output capacity, an 8-byte key and a direction
  // flag (1 encrypts, 0 decrypts), and returns the number of bytes written.
  ASSERT_EQ(des_min_do(plain, 8, out, 8, key, 1), 8);
  EXPECT_EQ(hex(out, 8), "85e813540f0ab405");
}

TEST(Des, RoundTripPadsToWholeBlocks) {
  const unsigned char *key = seal_getConfigCipherKey();
  for (int n : {1, 7, 8, 9, 15, 16, 17, 1000}) {
    SCOPED_TRACE(n);
    std::vector<unsigned char> in(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) in[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 13 + 1);
    // The length is rounded up to whole 8-byte blocks: 1 to 8 give 8, 9 gives 16, 1000 stays 1000.
    const int blocks = (n + 7) / 8 * 8;
    // Eight extra bytes filled with 0xEE act as a guard, so any write past the padded length shows
    // up.
    std::vector<unsigned char> enc(static_cast<size_t>(blocks) + 8, 0xEE);
    ASSERT_EQ(des_min_do(in.data(), n, enc.data(), static_cast<int>(enc.size()), key, 1), blocks);
    EXPECT_EQ(enc[static_cast<size_t>(blocks)], 0xEE);  // nothing written past the blocks
    std::vector<unsigned char> dec(static_cast<size_t>(blocks));
    // Decrypting returns the padded length, not n, so the caller has to keep the original length.
    ASSERT_EQ(des_min_do(enc.data(), blocks, dec.data(), blocks, key, 0), blocks);
    EXPECT_EQ(0, std::memcmp(dec.data(), in.data(), in.size()));
    for (int i = n; i < blocks; ++i) EXPECT_EQ(dec[static_cast<size_t>(i)], 0);  // zero padding follows
    // In place.
    std::vector<unsigned char> buf = enc;
    // The same buffer is used for input and output, so decrypting in place must give the same
    // plaintext.
    ASSERT_EQ(des_min_do(buf.data(), blocks, buf.data(), blocks, key, 0), blocks);
    EXPECT_EQ(0, std::memcmp(buf.data(), in.data(), in.size()));
  }
}

// Every failure here is a result below 1. The cases are: padded input larger than the output, a
// decrypt length that is not whole blocks, a length of zero or below, a direction other than 0 or
// 1, a null input or key, and the key named weak.
TEST(Des, BadArgumentsFail) {
  const unsigned char *key = seal_getConfigCipherKey();
  unsigned char in[16] = {}, out[16];
  const unsigned char weak[8] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
  EXPECT_LT(des_min_do(in, 9, out, 8, key, 1), 1);   // 16 bytes do not fit 8
  EXPECT_LT(des_min_do(in, 12, out, 16, key, 0), 1);  // not whole blocks
  EXPECT_LT(des_min_do(in, 0, out, 16, key, 1), 1);
  EXPECT_LT(des_min_do(in, -8, out, 16, key, 1), 1);
  EXPECT_LT(des_min_do(in, 8, out, 16, key, 2), 1);
  EXPECT_LT(des_min_do(nullptr, 8, out, 16, key, 1), 1);
  EXPECT_LT(des_min_do(in, 8, out, 16, nullptr, 1), 1);
  EXPECT_LT(des_min_do(in, 8, out, 16, weak, 1), 1);
}

TEST(BuildSettings, DefaultPasswordsAndKeys) {
  // The default password getters must return the build's HUB_TEST_LOGIN_PWD and HUB_TEST_GUEST_PWD
  // texts.
  EXPECT_STREQ(seal_getDefaultLoginPwd(), HUB_TEST_LOGIN_PWD);
  EXPECT_STREQ(seal_getDefaultGuestPwd(), HUB_TEST_GUEST_PWD);
  const unsigned char zero[16] = {};
  EXPECT_NE(std::memcmp(md5_getConfigKey(), zero, 16), 0);
  EXPECT_NE(std::memcmp(seal_getConfigCipherKey(), zero, 8), 0);
}

}  // namespace
