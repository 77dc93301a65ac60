// System management operations (slot 2).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "factoryinfo.h"
#include "lan.h"
#include "monitor.h"
#include "nvram.h"
#include "nvupgrade.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "syslog.h"
#include "sysmgmt.h"
#include "ucl_op.h"
#include "usrconf.h"

// Registers the system management operations for slot 2 and implements each one as a handler that
// checks the request, calls into the configuration, upgrade, product and factory modules, and
// hands back an output record. Most replies come from the pool through outRecord, zero-filled and
// released by the message's pfnFree; the backup reply is the only one taken with malloc and
// released with free. Module init also points the monitor's factory reset at
// swResetUsrconfSettings. Handlers return -1 when the request is malformed or the reply cannot be
// allocated.
#define UTIL_ERR(fmt, ...) std::printf("[utilities_error: %s:%d]" fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace {

// Entry 0 is an empty placeholder and UCL_OP_END closes the table; op numbers 0x01 to 0x13 follow
// the table order.
const UCL_FUNC_DATA kSysOps[] = {
    {0, nullptr},
    {UCL_OPID(SYSMGMT_SLOT, 0x01), ucl_opfun_configReset},
    {UCL_OPID(SYSMGMT_SLOT, 0x02), ucl_opfun_configReboot},
    {UCL_OPID(SYSMGMT_SLOT, 0x03), ucl_opfun_configBackup},
    {UCL_OPID(SYSMGMT_SLOT, 0x04), ucl_opfun_getSoftVersion},
    {UCL_OPID(SYSMGMT_SLOT, 0x05), ucl_opfun_upgradeFW},
    {UCL_OPID(SYSMGMT_SLOT, 0x06), ucl_opfun_getProcess},
    {UCL_OPID(SYSMGMT_SLOT, 0x07), ucl_opfun_checkFirm},
    {UCL_OPID(SYSMGMT_SLOT, 0x08), ucl_opfun_releaseState},
    {UCL_OPID(SYSMGMT_SLOT, 0x09), ucl_opfun_getHardVersion},
    {UCL_OPID(SYSMGMT_SLOT, 0x0a), ucl_opfun_takeState},
    {UCL_OPID(SYSMGMT_SLOT, 0x0b), ucl_opfun_restoreConfig},
    {UCL_OPID(SYSMGMT_SLOT, 0x0c), ucl_opfun_getMemFree},
    {UCL_OPID(SYSMGMT_SLOT, 0x0d), ucl_opfun_configSave},
    {UCL_OPID(SYSMGMT_SLOT, 0x0e), ucl_opfun_configState},
    {UCL_OPID(SYSMGMT_SLOT, 0x0f), ucl_opfun_getDutInfo},
    {UCL_OPID(SYSMGMT_SLOT, 0x10), ucl_opfun_getGlobalConfig},
    {UCL_OPID(SYSMGMT_SLOT, 0x11), ucl_opfun_getDeviceID},
    {UCL_OPID(SYSMGMT_SLOT, 0x12), ucl_opfun_getHardwareID},
    {UCL_OPID(SYSMGMT_SLOT, 0x13), ucl_opfun_getFirmwareInfo},
    {UCL_OP_END, nullptr},
};

// An output record of size bytes from the pool, zero-filled; NULL after the
// allocation message (what names the record in it).
void *outRecord(UCM_MSG_INFO *info, size_t size, const char *what, const char *fn, int line) {
  void *p = ucl_memMalloc(size);
  if (p == nullptr) {
    std::printf("[utilities_error: %s:%d]malloc for %s failed!\n\r", fn, line, what);
    return nullptr;
  }
  std::memset(p, 0, size);
  // The message now carries the buffer, with ucl_memFree as its release.
  info->pOutData = p;
  info->outSize = static_cast<int>(size);
  info->pfnFree = ucl_memFree;
  return p;
}
#define OUT(info, size, what) outRecord(info, size, what, __func__, __LINE__)

// Only a non-null message is required; any input data is ignored.
bool noInput(UCM_MSG_INFO *info) { return info != nullptr; }

bool sizedInput(UCM_MSG_INFO *info, int size, const char *fn, int line) {
  if (info == nullptr || info->pInData == nullptr) {
    std::printf("[utilities_error: %s:%d]pMsgData is NULL!\n\r", fn, line);
    return false;
  }
  // The payload must be exactly size bytes; longer or shorter requests are refused.
  if (info->inSize != size) {
    std::printf("[utilities_error: %s:%d]Msg is error! pMsgInfo->inSize is %d!\n\r", fn, line, info->inSize);
    return false;
  }
  return true;
}
#define SIZED(info, size) sizedInput(info, size, __func__, __LINE__)

int putU32(UCM_MSG_INFO *info, uint32_t v, const char *what, const char *fn, int line) {
  void *p = outRecord(info, 4, what, fn, line);
  if (p == nullptr) return -1;
  // Copied in host byte order.
  std::memcpy(p, &v, 4);
  return 0;
}
#define PUT32(info, v, what) putU32(info, static_cast<uint32_t>(v), what, __func__, __LINE__)

}  // namespace

extern "C" {

int sysmgmtModInit(int slot) {
  // The monitor's factory reset then loads and saves factory settings without the reboot that
  // swResetUsrconf requests.
  monitor_setFactoryReset(swResetUsrconfSettings);
  return ucl_op_addMod(slot, kSysOps);
}

void sysmgmtModRegister(void) { ucl_op_registerOpApiArray(SYSMGMT_SLOT, sysmgmtModInit); }

int ucl_opfun_configReset(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  std::printf("####################[ucl_opfun_configReset][getDefaultLanIpAddr cfgData= %0x]\n",
              prod_getDefaultIp());
  swResetUsrconf();
  const uint32_t lan = swGetLanIp();  // of the reset configuration
  std::printf("####################[ucl_opfun_configReset][swGetLanIp cfgData= %0x]\n", lan);
  // Replies with the reset configuration's LAN address as 4 bytes.
  return PUT32(info, lan, "cfgData");
}

int ucl_opfun_configReboot(UCM_MSG_INFO *info) {
  // The 4-byte payload is required but not read; the watchdog service is always asked with the
  // value 1.
  if (!SIZED(info, 4)) return -1;
  return sysmgmt_env()->requestReboot(1) == 0 ? 0 : -1;
}

int ucl_opfun_configBackup(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  // A fixed 128 KiB buffer; swGetConfigData is told it has this much room.
  auto *buf = static_cast<unsigned char *>(std::malloc(SYSMGMT_BACKUP_BUF_LEN));
  if (buf == nullptr) {
    UTIL_ERR("malloc for cfgData failed!\n\r");
    return -1;
  }
  const int n = swGetConfigData(buf, SYSMGMT_BACKUP_BUF_LEN);
  if (n < 0) {
    std::free(buf);
    return -1;
  }
  info->pOutData = buf;
  info->outSize = n;
  // Released with free, matching the malloc above, unlike the pool records.
  info->pfnFree = std::free;
  return 0;
}

int ucl_opfun_getSoftVersion(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  auto *p = static_cast<char *>(OUT(info, 64, "cfgData"));
  if (p == nullptr) return -1;
  // Truncated to 63 characters and a NUL.
  std::snprintf(p, 64, "%s", sysInfo_getFwVersion());
  return 0;
}

int ucl_opfun_upgradeFW(UCM_MSG_INFO *info) {
  if (!SIZED(info, 4)) return -1;
  uint32_t flag;
  // memcpy avoids an unaligned read; the flag and the reply both travel in host order.
  std::memcpy(&flag, info->pInData, 4);
  const int rc = swContinueUpgrade(flag);
  return PUT32(info, rc, "cfgData");
}

int ucl_opfun_getProcess(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  auto *p = static_cast<SYS_PROGRESS *>(OUT(info, sizeof(SYS_PROGRESS), "cfgData"));
  if (p == nullptr) return -1;
  uint32_t written = 0, total = 0;
  int done = 0;
  nm_getUpgradeProgress(&written, &total, &done);
  // The reply never has total 0: nothing known gives written/1, and a finished run with total 0
  // gives 1/1.
  if (total == 0) {
    p->written = done ? 1 : written;
    p->total = 1;
  } else {
    p->written = written;
    p->total = total;
  }
  return 0;
}

int ucl_opfun_checkFirm(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  auto *p = static_cast<SYS_FIRM_CHECK *>(OUT(info, sizeof(SYS_FIRM_CHECK), "cfgData"));
  if (p == nullptr) return -1;
  // The handler returns swCheckFirm's result, and the record holds whatever it filled in.
  return swCheckFirm(p);
}

int ucl_opfun_releaseState(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  swReleaseState();
  return 0;
}

int ucl_opfun_getHardVersion(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  auto *p = static_cast<char *>(OUT(info, 64, "cfgData"));
  if (p == nullptr) return -1;
  std::snprintf(p, 64, "%s", sysInfo_getProductString());
  return 0;
}

int ucl_opfun_takeState(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  return PUT32(info, swTakeState(), "state");
}

int ucl_opfun_restoreConfig(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  return PUT32(info, swCheckAndRestoreConfig(), "status");
}

int ucl_opfun_getMemFree(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  // All ones is the reply when /proc/meminfo cannot be opened or has no MemFree line.
  uint32_t value = 0xFFFFFFFFu;
  if (FILE *f = std::fopen("/proc/meminfo", "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
      unsigned long kb = 0;
      if (std::sscanf(line, "MemFree: %lu kB", &kb) == 1) {
        // kB times 1024: 65536 kB gives 67108864.
        value = static_cast<uint32_t>(kb * 1024);
        break;
      }
    }
    std::fclose(f);
  } else {
    UTIL_ERR("/proc/uptime open failed!\n\r");
  }
  return PUT32(info, value, "cfgData");
}

int ucl_opfun_configSave(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  int rc;
  // _usrconf_save reports success as 1; each outcome adds its own syslog entry and the status
  // reply is 0 or -1.
  if (_usrconf_save() == 1) {
    syslogAdd(0x50701004);
    rc = 0;
  } else {
    syslogAdd(0x20701007);
    rc = -1;
  }
  return PUT32(info, rc, "status");
}

int ucl_opfun_configState(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  // usrconf_isChanged's result reduced to 0 or 1.
  return PUT32(info, usrconf_isChanged() ? 1 : 0, "status");
}

int ucl_opfun_getDutInfo(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  auto *p = static_cast<SYS_DUT_INFO *>(OUT(info, sizeof(SYS_DUT_INFO), "cfgData"));
  if (p == nullptr) return -1;
  p->productId = static_cast<uint32_t>(prod_getProductId());
  std::snprintf(p->modelName, sizeof p->modelName, "%s", prod_getModelName());
  p->one = 1;
  return 0;
}

int ucl_opfun_getGlobalConfig(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  auto *p = static_cast<SYS_GLOBAL_CFG *>(OUT(info, sizeof(SYS_GLOBAL_CFG), "cfgData"));
  if (p == nullptr) return -1;
  p->userNum = static_cast<uint32_t>(prod_getUserNum());
  p->sessionTime = static_cast<uint32_t>(prod_getSessionTime());
  p->radioNum = static_cast<uint16_t>(prod_getRadioNum());
  p->radioMaxSta = static_cast<uint16_t>(prod_getRadioMaxSta());
  p->mssidNumPerRadio = static_cast<uint32_t>(prod_getMssidNumPerRadio());
  return 0;
}

int ucl_opfun_getDeviceID(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  auto *p = static_cast<unsigned char *>(OUT(info, 48, "cfgData"));
  if (p == nullptr) return -1;
  // A failed read yields an all-zero 48-byte ID and still returns 0.
  if (fi_getDeviceId(p) < 0) std::memset(p, 0, 48);
  return 0;
}

int ucl_opfun_getHardwareID(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  auto *p = static_cast<unsigned char *>(OUT(info, 48, "cfgData"));
  if (p == nullptr) return -1;
  if (fi_getHardwareId(p) < 0) std::memset(p, 0, 48);
  return 0;
}

int ucl_opfun_getFirmwareInfo(UCM_MSG_INFO *info) {
  if (!noInput(info)) return -1;
  auto *p = static_cast<NM_FW_INFO *>(OUT(info, sizeof(NM_FW_INFO), "fwInfo"));
  if (p == nullptr) return -1;
  // The result is ignored: before nm_init succeeds the reply stays the zero-filled record.
  nm_api_getFwInfo(p);
  return 0;
}

}  // extern "C"
