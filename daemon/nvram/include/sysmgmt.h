/*
 * System management of hubcfgd (operation slot 2): factory reset, reboot,
 * save, configuration backup and restore, the web firmware upgrade
 * (take / check / continue / release with progress), versions, identities,
 * limits and free memory. No configuration of its own.
 *
 * Configuration backup file: u32 total length T (the device's byte order)
 * followed by the stored configuration blob (T - 4 bytes). "hubcfgd -b"
 * writes the same file.
 */
#ifndef HUB_SYSMGMT_H
#define HUB_SYSMGMT_H

#include <stddef.h>
#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SYSMGMT_SLOT 2

#define SYSMGMT_UPLOAD_FILE "/tmp/httpUploadFile.bin"
#define SYSMGMT_STATUS_FILE "/tmp/upgradeStatus"
#define SYSMGMT_CHECK_SCRIPT "/usr/sbin/checkFirmware.sh"
#define SYSMGMT_FLASH_TOOL "/usr/sbin/dkmgt_firmware_upgrade"

/* Result codes. */
#define SYSMGMT_OK 0
#define SYSMGMT_RELOAD_FAILED 404
#define SYSMGMT_BAD_FILE 50001
#define SYSMGMT_WRONG_PRODUCT 50003
#define SYSMGMT_NOT_POSSIBLE 50004
#define SYSMGMT_WRONG_FORMAT 50005
#define SYSMGMT_CHECK_SCRIPT_BASE 49920

#define SYSMGMT_BACKUP_BUF_LEN 0x20000
#define SYSMGMT_BACKUP_MIN 149 /* the 144-byte blob head, 4 length bytes and one byte */
#define SYSMGMT_UPGRADE_TIMEOUT_SEC 30

/* Output records. */
typedef struct SYS_DUT_INFO {
  uint32_t productId;
  char modelName[64];
  uint32_t one;
} SYS_DUT_INFO;

typedef struct SYS_GLOBAL_CFG {
  uint32_t userNum;
  uint32_t sessionTime;
  uint16_t radioNum;
  uint16_t radioMaxSta;
  uint32_t mssidNumPerRadio;
} SYS_GLOBAL_CFG;

typedef struct SYS_FIRM_CHECK {
  int32_t status;
  char version[52];
  unsigned char reserved[12];
} SYS_FIRM_CHECK;

typedef struct SYS_PROGRESS {
  uint32_t written;
  uint32_t total;
} SYS_PROGRESS;

/* What the module needs from the device; the daemon's defaults, tests
 * replace single entries. */
typedef struct SYSMGMT_ENV {
  const char *uploadPath;
  const char *statusPath;
  const char *checkScript;
  const char *flashTool;
  /* Runs a shell command; the wait status as system() gives it. */
  int (*runShell)(const char *cmd);
  /* Asks the watchdog service for a reboot. */
  int (*requestReboot)(int value);
  int (*fitMode)(void);
  /* The ping watchdog's stand-down: 1 stood down, 0 refused. */
  int (*pwdogStandDown)(void);
  /* Starts the flashing thread (detached). 0 or -1. */
  int (*startFlashing)(void);
  /* Seconds the flashing thread waits before it stops the services. */
  int flashDelaySec;
  /* Signals the processes whose command line holds pattern (process search
   * of the command service). */
  int (*killProc)(const char *pattern, int signal);
} SYSMGMT_ENV;

SYSMGMT_ENV *sysmgmt_env(void);
void sysmgmt_resetEnv(void);
/* Forgets the upgrade state (tests). */
void sysmgmt_resetState(void);

void sysmgmtModRegister(void);
int sysmgmtModInit(int slot);

/* A: factory settings loaded and saved; swResetUsrconf also asks for the reboot. */
int swResetUsrconfSettings(void);
int swResetUsrconf(void);
/* B: the backup file into buf (room bytes, at least 4 + 145): its length T, or -1. */
int swGetConfigData(unsigned char *buf, int room);
/* Checks a backup file held in memory (size bytes; the digest field is used
 * as work space and put back). The result code; on 0 *blobLen is T - 4. */
int swCheckConfigFile(unsigned char *file, size_t size, const char *product, size_t *blobLen);
/* E: restore from the upload file. The result code. */
int swCheckAndRestoreConfig(void);
/* Checks a web image's head: 0 with its version (52 characters, terminated
 * in version[52]) or -1. */
int swCheckWebImage(const unsigned char *image, size_t len, char version[53]);
/* The web path. */
int swCheckFirm(SYS_FIRM_CHECK *out);
int swContinueUpgrade(uint32_t flag);
void swSoftUpgrade(void);
int swTakeState(void);
void firmwareLockSetBlock(void);
void swReleaseState(void);
int swUpgradeTaken(void);

int ucl_opfun_configReset(UCM_MSG_INFO *info);
int ucl_opfun_configReboot(UCM_MSG_INFO *info);
int ucl_opfun_configBackup(UCM_MSG_INFO *info);
int ucl_opfun_getSoftVersion(UCM_MSG_INFO *info);
int ucl_opfun_upgradeFW(UCM_MSG_INFO *info);
int ucl_opfun_getProcess(UCM_MSG_INFO *info);
int ucl_opfun_checkFirm(UCM_MSG_INFO *info);
int ucl_opfun_releaseState(UCM_MSG_INFO *info);
int ucl_opfun_getHardVersion(UCM_MSG_INFO *info);
int ucl_opfun_takeState(UCM_MSG_INFO *info);
int ucl_opfun_restoreConfig(UCM_MSG_INFO *info);
int ucl_opfun_getMemFree(UCM_MSG_INFO *info);
int ucl_opfun_configSave(UCM_MSG_INFO *info);
int ucl_opfun_configState(UCM_MSG_INFO *info);
int ucl_opfun_getDutInfo(UCM_MSG_INFO *info);
int ucl_opfun_getGlobalConfig(UCM_MSG_INFO *info);
int ucl_opfun_getDeviceID(UCM_MSG_INFO *info);
int ucl_opfun_getHardwareID(UCM_MSG_INFO *info);
int ucl_opfun_getFirmwareInfo(UCM_MSG_INFO *info);

#ifdef __cplusplus
}
#endif

#endif /* HUB_SYSMGMT_H */
