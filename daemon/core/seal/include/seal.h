/*
 * Sealing library: MD5 digests, the keyed-digest keys and the DES cipher
 * used for configuration blobs, firmware images, account passwords and the
 * factory test protocol.
 *
 * Keyed digest of an area whose first 16 bytes hold the digest:
 *   seal:  put the key in bytes 0-15, md5_make_digest over the whole area,
 *          write the digest over the key;
 *   check: save bytes 0-15, put the key there, md5_verify_digest with the
 *          saved bytes over the whole area.
 *
 * Key values are build settings (see this directory's CMakeLists.txt); they
 * are never printed.
 */
#ifndef HUB_SEAL_H
#define HUB_SEAL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SEAL_DIGEST_LEN 16
#define SEAL_KEY_LEN 16
#define SEAL_DES_KEY_LEN 8

/* MD5 (RFC 1321) of len bytes of data into out[16]. A NULL out does nothing. */
void md5_make_digest(unsigned char *out, const void *data, size_t len);

/* Non-zero when the MD5 of len bytes of data equals expected[16]. */
int md5_verify_digest(const unsigned char *expected, const void *data, size_t len);

/* The 16-byte key of configuration blobs and configuration files. */
const unsigned char *md5_getConfigKey(void);

/* The 16-byte key of firmware images. */
const unsigned char *md5_getImageKey(void);

/*
 * DES in CBC mode (zero IV), mode 1 encrypts, 0 decrypts.
 * Encryption of n bytes pads with zero bytes to a whole number of 8-byte
 * blocks; decryption takes a whole number of blocks and gives the same
 * number of bytes. Returns the number of bytes written to out, or -1 when
 * the arguments are bad (NULL pointers, negative or zero length, a
 * decryption input that is not a whole number of blocks, too little room,
 * a weak key, an unknown mode). In-place use (in == out) is allowed.
 */
int des_min_do(const unsigned char *in, int inLen, unsigned char *out, int outCap,
               const unsigned char *key, int mode);

/* The built-in 8-byte cipher key of the stored configuration blob. */
const unsigned char *seal_getConfigCipherKey(void);

/* Build-time default passwords of the administrator and guest accounts. */
const char *seal_getDefaultLoginPwd(void);
const char *seal_getDefaultGuestPwd(void);

/* Keyed digest helpers over an area whose first 16 bytes hold the digest. */
/* Writes the keyed digest into area[0..15]; -1 when area is NULL or len < 16. */
int seal_signArea(unsigned char *area, size_t len, const unsigned char *key);
/* 1 when area[0..15] holds the keyed digest of the area, 0 otherwise; the area is unchanged. */
int seal_checkArea(unsigned char *area, size_t len, const unsigned char *key);

#ifdef __cplusplus
}
#endif

#endif /* HUB_SEAL_H */
