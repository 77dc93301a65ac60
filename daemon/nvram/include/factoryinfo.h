/*
 * Factory information records: the per-unit identity written at the factory
 * (MAC address, device ID, hardware ID, DSN code) as type-length-value
 * records in the first 1024 bytes of the raw partition "factoryInfo".
 * Values are stored as raw bytes or as hex text of twice the length; the
 * stored form of each record decides which, and writes keep it.
 */
#ifndef HUB_FACTORYINFO_H
#define HUB_FACTORYINFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FI_BLOCK_LEN 1024
#define FI_RECORD_MAX 16
#define FI_VALUE_MAX 511

#define FI_TYPE_MAC 1
#define FI_TYPE_DEVICE_ID 3
#define FI_TYPE_HARDWARE_ID 4
#define FI_TYPE_RAW 5
#define FI_TYPE_DSN 7

#define FI_MAC_LEN 6
#define FI_DEVICE_ID_LEN 40
#define FI_HARDWARE_ID_LEN 32
#define FI_RAW_LEN 128
#define FI_DSN_LEN 17

typedef struct FI_RECORD {
  uint16_t type;
  uint16_t length;
  unsigned char value[FI_VALUE_MAX + 1]; /* kept NUL-terminated */
} FI_RECORD;

typedef struct FI_TABLE {
  int count;
  /* 0 when the block held more than the table can keep or a record that runs
   * past the block; such a block is read but never rewritten. */
  int complete;
  FI_RECORD records[FI_RECORD_MAX];
} FI_TABLE;

/* Reads record type into dst (len bytes). Returns len or -1. */
int nm_api_readFactoryInfoFromNvram(unsigned char *dst, int len, int type);
/* Writes record type from src (len bytes) and rewrites the block. len or -1. */
int nm_api_writeFactoryInfoToNvram(const unsigned char *src, int len, int type);

/* Parses a block of len bytes (FI_BLOCK_LEN from flash) into table. 0 or -1. */
int fi_build(FI_TABLE *table, const unsigned char *block, int len);
/* First record of type: with *size greater than its length, copies the value
 * and a terminator and sets *size to the length. 0, or -1. */
int fi_option_get(const FI_TABLE *table, int type, int *size, unsigned char *value);
/* Serialises table into block (FI_BLOCK_LEN bytes, zeroed, ends with FF FF). 0 or -1 when it does not fit. */
int fi_serialise(const FI_TABLE *table, unsigned char *block, int len);

/* Hex text <-> bytes: pairs of characters with strtoul base 16 until the
 * terminator; bytes as "%02X". */
void dkmgt_str_to_hex(unsigned char *bytes, const char *text);
void dkmgt_hex_to_str(char *text, const unsigned char *bytes, int len);

/* Thin getters and setters: len (6, 40, 32, 17) or -1. */
int fi_getMacAddr(unsigned char mac[FI_MAC_LEN]);
int fi_setMacAddr(const unsigned char mac[FI_MAC_LEN]);
int fi_getDeviceId(unsigned char id[FI_DEVICE_ID_LEN]);
int fi_setDeviceId(const unsigned char id[FI_DEVICE_ID_LEN]);
int fi_getHardwareId(unsigned char id[FI_HARDWARE_ID_LEN]);
int fi_setHardwareId(const unsigned char id[FI_HARDWARE_ID_LEN]);
int fi_getDsn(unsigned char dsn[FI_DSN_LEN]);
int fi_setDsn(const unsigned char dsn[FI_DSN_LEN]);

/* Tests only: drop the parsed table so the next access reads flash again. */
void fi_resetForTest(void);

#ifdef __cplusplus
}
#endif

#endif /* HUB_FACTORYINFO_H */
