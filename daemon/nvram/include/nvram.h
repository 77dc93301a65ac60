/*
 * NVRAM partition manager ("Nvrammngr"): named access to the flash chip.
 *
 * The runtime table of up to 32 partitions comes from the device head that
 * the firmware placed at flash offset 0x60000. Raw partitions are written
 * byte for byte; every other partition is framed (big-endian u32 length at
 * its base, four frame bytes, the data from base + 8). All reads and writes
 * are serialised by the manager's lock.
 *
 * Functions return the number of bytes transferred or 0 on success, -1 on
 * failure; failures print a line beginning "[NM_Error](function) line: ".
 */
#ifndef HUB_NVRAM_H
#define HUB_NVRAM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NM_PTN_NUM_MAX 32
#define NM_PTN_NAME_LEN 16

/* Device head in flash (integers big-endian). */
#define NM_DEVICE_HEAD_OFFSET 0x60000u
#define NM_DEVICE_HEAD_LEN 1536u
#define NM_HEAD_FWID_OFF 0xB0u
#define NM_HEAD_DESC_OFF 0xC0u
#define NM_HEAD_BACKNUM_OFF 0xCCu
#define NM_HEAD_BACKIDS_OFF 0xD0u
#define NM_HEAD_MARKER_OFF 0x204u
#define NM_HEAD_SWVER_OFF 0x218u
#define NM_HEAD_PTNNUM_OFF 0x24Cu
#define NM_HEAD_PTN_OFF 0x250u
#define NM_HEAD_PTN_LEN 40u
#define NM_HEAD_PTN_NAME_OFF 4u
#define NM_HEAD_PTN_NAME_LEN 12u
#define NM_HEAD_PTN_BASE_OFF 16u
#define NM_HEAD_PTN_SIZE_OFF 20u
/* Records that lie wholly within the head: (1536 - 0x250) / 40 = 23. */
#define NM_HEAD_PTN_MAX ((NM_DEVICE_HEAD_LEN - NM_HEAD_PTN_OFF) / NM_HEAD_PTN_LEN)

#define NM_FWID_LEN 16
#define NM_BACK_FWID_MAX 8
#define NM_FW_DESC_LEN 12
#define NM_SW_VERSION_LEN 52
#define NM_HEAD_MARKER_LEN 20

/* The fixed marker of device heads and upgrade heads (firmware format constant). */
extern const unsigned char nm_headMarker[NM_HEAD_MARKER_LEN];

/* dataType of an upgrade-table entry */
#define NM_DATA_NONE 0
#define NM_DATA_IMAGE 1
#define NM_DATA_PRESERVED 2
#define NM_DATA_IN_PLACE 3

typedef struct NM_PTN_ENTRY {
  char name[NM_PTN_NAME_LEN]; /* NUL-terminated, at most 15 characters */
  uint32_t base;              /* flash offset of the first byte */
  uint32_t tail;              /* flash offset just past the end */
  uint32_t size;
  uint32_t usedFlag; /* 1: set by the partition-index parser */
  uint32_t reserved;
  unsigned char *data; /* upgrade use only */
  uint32_t dataLen;
  uint32_t dataType;
} NM_PTN_ENTRY;

typedef struct NM_FW_INFO {
  unsigned char fwId[NM_FWID_LEN];
  unsigned char backFwId[NM_BACK_FWID_MAX][NM_FWID_LEN];
  unsigned char backFwIdNum;
} NM_FW_INFO;

/* What the device head says besides the partition records. */
typedef struct NM_HEAD_INFO {
  NM_FW_INFO fwInfo;
  char fwIdStr[2 * NM_FWID_LEN + 1];
  char description[NM_FW_DESC_LEN + 1];
  char swVersion[NM_SW_VERSION_LEN + 1];
  uint32_t declaredPtnNum; /* as written in the head */
  int ptnNum;              /* records taken into the table */
} NM_HEAD_INFO;

/* Once per process (later calls return 0): lock, device head, runtime table. */
int nm_init(void);
int nm_isInitialized(void);

/* Parses a 1536-byte device head into table (32 entries) and info. Returns
 * the number of partitions taken, or -1 for NULL arguments or a short head. */
int nm_lib_parseDeviceHead(const unsigned char *head, size_t len, NM_PTN_ENTRY *table, NM_HEAD_INFO *info);

NM_PTN_ENTRY *nm_lib_ptnNameToEntry(NM_PTN_ENTRY *table, const char *name);
/* 1 for the raw partitions ("factoryBoot", "kernel", "rootfs", "art", "log",
 * "factoryInfo", "oxHead"), 0 for framed ones. */
int nm_lib_isRawPtn(const char *name);

int nm_api_writePtnToNvram(const char *name, const unsigned char *data, int len);
int nm_api_readPtnFromNvram(const char *name, unsigned char *buf, int len);
int nm_api_writePtnToNvramOffset(const char *name, const unsigned char *data, int len, uint32_t offset);
int nm_api_readPtnFromNvramOffset(const char *name, unsigned char *buf, int len, uint32_t offset);

/* Raw flash access by offset, under the lock. */
int nm_api_writeToNvram(uint32_t addr, const unsigned char *data, int len);
int nm_api_readFromNvram(uint32_t addr, unsigned char *buf, int len);

/* Firmware identity from the device head. */
int nm_api_getSoftVersion(char *buf, int size); /* always terminated; -1 when not initialised */
const char *nm_api_getFwIdStr(void);            /* 32 upper-case hex characters */
const char *nm_api_getFwDescription(void);
int nm_api_getFwInfo(NM_FW_INFO *out);

/* Prints the 32 runtime entries (command line), initialising first if needed. */
int nm_showPtnTable(void);

/* Splits text in place at " \t\r\n" into at most max - 1 tokens followed by
 * a NULL end mark. Returns the token count, -1 when there are more. */
int nm_lib_makeArgs(char *text, char **tokens, int max);

/* Parses a partition-index text ("partition NAME base N tail N size N ...")
 * into table (32 entries, cleared first). 0 or -1. */
int nm_lib_parsePtnIndexFile(NM_PTN_ENTRY *table, const char *text);

/* For the firmware upgrade: the tables, the lock, and the replacement of the
 * runtime layout (name, base, tail, size, usedFlag of every entry). */
NM_PTN_ENTRY *nm_getRuntimeTable(void);
NM_PTN_ENTRY *nm_getUpgradeTable(void);
int nm_lock(void);
int nm_unlock(void);
void nm_setRuntimeTable(const NM_PTN_ENTRY *table);

/* Tests only: forget the state so that the next nm_init reads flash again. */
void nm_resetForTest(void);

#ifdef __cplusplus
}
#endif

#endif /* HUB_NVRAM_H */
