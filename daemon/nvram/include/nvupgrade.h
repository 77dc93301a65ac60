/*
 * Firmware images: the debug-mode image written by the partition manager and
 * the head of the web image handed to the flashing tool.
 *
 * Debug-mode image (integers big-endian):
 *   0      4     total length L, NM_IMAGE_LEN_MIN <= L <= NM_IMAGE_LEN_MAX
 *   4      16    keyed MD5 over bytes 4 .. L-1 (image key in the field)
 *   20     4096  not interpreted
 *   4116   ...   upgrade content:
 *     0      upgrade-info text ("fwup-ptn NAME base N size N ..."), NUL-terminated
 *     0x800  4 bytes carried with the partition table
 *     0x804  partition-index text, NUL-terminated
 *     ...    partition data referenced by the upgrade-info text
 *
 * Web image: upgrade-head marker at 0x204, u16 directory count at 0x21E,
 * directory entries of 20 bytes at 0x220 (name char[12], u32 offset); the
 * entry "oxHead" points at a device head (marker at +0x204, software version
 * text at +0x218).
 */
#ifndef HUB_NVUPGRADE_H
#define HUB_NVUPGRADE_H

#include <stddef.h>
#include <stdint.h>

#include "nvram.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NM_IMAGE_LEN_MIN 6164u
#define NM_IMAGE_LEN_MAX 8394772u
#define NM_IMAGE_DIGEST_OFF 4u
#define NM_IMAGE_CONTENT_OFF 4116u
#define NM_UPGRADE_INFO_MAX 2048u
#define NM_UPGRADE_PTN_TABLE_OFF 0x800u
#define NM_UPGRADE_PTN_INDEX_OFF 0x804u

/* Result codes of nm_buildUpgradeStruct (shared with the web path). */
#define NM_UPGRADE_BAD_IMAGE 50001
#define NM_UPGRADE_NOT_SUPPORTED 50003

/* Web image head. */
#define NM_WEB_MARKER_OFF 0x204u
#define NM_WEB_DIR_NUM_OFF 0x21Eu
#define NM_WEB_DIR_OFF 0x220u
#define NM_WEB_DIR_ENTRY_LEN 20u
#define NM_WEB_DIR_NAME_LEN 12u
#define NM_WEB_DIR_ADDR_OFF 12u

/* Checks the upgrade content (len bytes) against the running layout and fills
 * the upgrade table. 0, NM_UPGRADE_BAD_IMAGE or NM_UPGRADE_NOT_SUPPORTED; a
 * failure leaves no upgrade state behind. content must stay valid until
 * nm_upgradeFwupFile returns. */
int nm_buildUpgradeStruct(const unsigned char *content, int len);

/* Writes the upgrade table built from content to flash, then stops the
 * watchdog feed. 0 or -1. */
int nm_upgradeFwupFile(const unsigned char *content, int len);

/* Progress of the running (or last) write. */
void nm_getUpgradeProgress(uint32_t *written, uint32_t *total, int *done);

/* What the upgrade needs from the rest of the daemon. */
typedef struct NM_UPGRADE_ENV {
  void (*sleepMs)(int ms);
  /* Stops the services that use flash or the network before the write. */
  void (*stopServices)(void);
  /* Stops the hardware watchdog feed (the board resets shortly after). */
  void (*stopWatchdog)(void);
  /* The device's product string ("model:version"). */
  const char *(*productString)(void);
  /* Flash write of one piece; NULL: the partition manager's raw / framed write.
   * Returns len or -1. */
  int (*writePiece)(uint32_t addr, const unsigned char *data, uint32_t len, int framed);
} NM_UPGRADE_ENV;

NM_UPGRADE_ENV *nm_upgradeEnv(void);
void nm_upgradeResetEnv(void);

/* Splits a write of len bytes at base into the pieces the writer uses (at
 * most max); the count, or -1 when max is too small. */
int nm_lib_upgradePieces(uint32_t base, uint32_t len, uint32_t *sizes, int max);

/* Forgets every upgrade state (tests). */
void nm_upgradeClear(void);

#ifdef __cplusplus
}
#endif

#endif /* HUB_NVUPGRADE_H */
