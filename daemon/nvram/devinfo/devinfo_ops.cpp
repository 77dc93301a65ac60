// Device information and status operations (slot 16).
#include "devinfo.h"

#include <net/if.h>
#include <sys/sysinfo.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "addrconv.h"
#include "lan.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "sntp.h"
#include "radio.h"
#include "ucl_op.h"
#include "usrconf.h"
#include "wds.h"
#include "wlan.h"

// Eleven 32-bit words, the nine time fields and the two extra ones: 11 × 4 = 44 bytes.
static_assert(sizeof(DEV_TIME) == 44, "the time record is 44 bytes");
// 4 + 4 (LAN address and mask) + 44 (time) + 4 (days) + 4 (hours, minutes, seconds, pad) + 16
// (four WDS words) + 240 (4 × 60 status bytes) + 64 (model) = 380.
static_assert(sizeof(DEV_STATUS_INFO) == 380, "DEV_STATUS_INFO is 380 bytes");
// The offsets follow the same sum: 8 + 44 = 52 for the days, 56 to 58 for the three byte fields,
// 60 + 16 = 76 for the radio status and 76 + 4 × 60 = 316 for the model.
static_assert(offsetof(DEV_STATUS_INFO, lanMask) == 4 && offsetof(DEV_STATUS_INFO, localTime) == 8 &&
                  offsetof(DEV_STATUS_INFO, upDays) == 52 && offsetof(DEV_STATUS_INFO, upHours) == 56 &&
                  offsetof(DEV_STATUS_INFO, upMinutes) == 57 && offsetof(DEV_STATUS_INFO, upSeconds) == 58 &&
                  offsetof(DEV_STATUS_INFO, wdsState) == 60 && offsetof(DEV_STATUS_INFO, radioStatus) == 76 &&
                  offsetof(DEV_STATUS_INFO, model) == 316,
              "DEV_STATUS_INFO layout");
// A 32-byte model name, then the language word at 32, 4 bytes long: 36 in all.
static_assert(sizeof(DEV_INFO) == 36 && offsetof(DEV_INFO, language) == 32, "device information is 36 bytes");

// Prefixes each message with the calling function and line.
#define STATUS_ERR(fmt, ...) std::printf("[UCL_STATUS_INFO_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace {

// Handed to ucl_op_addMod by devinfoModInit; each id combines slot 16 with a sub-number, and the
// UCL_OP_END entry closes the list.
const UCL_FUNC_DATA kDevOps[] = {
    {0, nullptr},
    {UCL_OPID(DEVINFO_SLOT, 0x01), ucl_opfun_GetRadioNum},
    {UCL_OPID(DEVINFO_SLOT, 0x02), ucl_opfun_GetRadioNumByFreq},
    {UCL_OPID(DEVINFO_SLOT, 0x03), ucl_opfun_GetStatusInfo},
    {UCL_OPID(DEVINFO_SLOT, 0x04), ucl_opfun_GetFactoryFirstState},
    {UCL_OPID(DEVINFO_SLOT, 0x05), ucl_opfun_GetMacInfo},
    {UCL_OPID(DEVINFO_SLOT, 0x06), ucl_opfun_GetDevInfo},
    {UCL_OPID(DEVINFO_SLOT, 0x07), ucl_opfun_GetLanNum},
    {UCL_OPID(DEVINFO_SLOT, 0x08), ucl_opfun_Fit_GetRadioInfo},
    {UCL_OPID(DEVINFO_SLOT, 0x09), ucl_opfun_Fit_GetRadioName},
    {UCL_OPID(DEVINFO_SLOT, 0x0a), ucl_opfun_Fit_GetRadioDevIdx},
    {UCL_OPID(DEVINFO_SLOT, 0x0b), ucl_opfun_GetFirstLogin},
    {UCL_OPID(DEVINFO_SLOT, 0x0c), ucl_opfun_SetFactoryFirstState},
    {UCL_OP_END, nullptr},
};

// Allocates a zeroed output record of size bytes and hangs it on info together with ucl_memFree,
// which passes ownership to the message. On allocation failure it logs with the caller's function
// and line, leaves info unchanged and returns null.
void *outRecord(UCM_MSG_INFO *info, size_t size, const char *fn, int line) {
  void *p = ucl_memMalloc(size);
  if (p == nullptr) {
    std::printf("[UCL_STATUS_INFO_ERROR]%s %d: malloc for pMsgInfo->pOutData failed!\n", fn, line);
    return nullptr;
  }
  // Later steps rely on the zero fill: the radio name gets its terminator from it, and an unknown
  // radio index yields an all-zero record.
  std::memset(p, 0, size);
  info->pOutData = p;
  info->outSize = static_cast<int>(size);
  info->pfnFree = ucl_memFree;
  return p;
}
#define OUT(info, size) outRecord(info, size, __func__, __LINE__)

// Rejects a null message or input, then any input whose size is not exactly size, larger as well
// as smaller.
bool sizedInput(UCM_MSG_INFO *info, int size, const char *nullMsg, const char *fn, int line) {
  if (info == nullptr || info->pInData == nullptr) {
    std::printf("[UCL_STATUS_INFO_ERROR]%s %d: %s", fn, line, nullMsg);
    return false;
  }
  if (info->inSize != size) {
    std::printf("[UCL_STATUS_INFO_ERROR]%s %d: Msg is error! pMsgInfo->inSize is %d!\n", fn, line, info->inSize);
    return false;
  }
  return true;
}
#define SIZED(info, size, msg) sizedInput(info, size, msg, __func__, __LINE__)

// Writes v as a 4-byte record in host byte order; 0, or -1 when the allocation fails.
int putU32(UCM_MSG_INFO *info, uint32_t v, const char *fn, int line) {
  void *p = outRecord(info, 4, fn, line);
  if (p == nullptr) return -1;
  std::memcpy(p, &v, 4);
  return 0;
}
#define PUT32(info, v) putU32(info, static_cast<uint32_t>(v), __func__, __LINE__)

// Only called after SIZED has confirmed 4 input bytes; memcpy reads them without assuming
// alignment.
uint32_t readU32(const UCM_MSG_INFO *info) {
  uint32_t v;
  std::memcpy(&v, info->pInData, 4);
  return v;
}

// Clamps the product's count into 0 to DEVINFO_RADIO_MAX: -1 gives 0 and 6 gives 4, so wdsState
// and radioStatus are never indexed past their four rows.
int radioCount() {
  const int n = prod_getRadioNum();
  return n < 0 ? 0 : (n > DEVINFO_RADIO_MAX ? DEVINFO_RADIO_MAX : n);
}

// The unsigned compare also rejects negative indexes sent as 32-bit words, which arrive as large
// values.
bool validRadio(uint32_t r) { return r < static_cast<uint32_t>(radioCount()); }

}  // namespace

extern "C" {

// devinfoModRegister registers this function for slot 16; it adds the operation table for the
// slot.
int devinfoModInit(int slot) { return ucl_op_addMod(slot, kDevOps); }
void devinfoModRegister(void) { ucl_op_registerOpApiArray(DEVINFO_SLOT, devinfoModInit); }

// Example: 90061 seconds gives 90061 / 86400 = 1 day, 3661 / 3600 = 1 hour, 90061 % 3600 = 61, so
// 1 minute, and 1 second.
void devinfoSetUptime(DEV_STATUS_INFO *record, unsigned long seconds) {
  record->upDays = static_cast<uint32_t>(seconds / 86400);
  record->upHours = static_cast<uint8_t>(seconds % 86400 / 3600);
  record->upMinutes = static_cast<uint8_t>(seconds % 3600 / 60);
  record->upSeconds = static_cast<uint8_t>(seconds % 60);
}

// Returns -1 only for a null record or a failed radio lock; any other source that cannot be read
// leaves its fields zero.
int swGetStatusInfoData(DEV_STATUS_INFO *record) {
  if (record == nullptr) {
    STATUS_ERR("pData is NULL\n");
    return -1;
  }
  // Cleared first so that each source that fails leaves zeros rather than stale bytes.
  std::memset(record, 0, sizeof *record);
  swGetLanIpMaskInUse(&record->lanIp, &record->lanMask);
  // The device clock's local time, as the time module gives it (left zero when it cannot be read).
  SNTP_TIME t{};
  if (swGetSntpSystemTime(&t) == 0) {
    record->localTime = DEV_TIME{t.sec, t.min, t.hour, t.mday, t.mon, t.year, t.wday, t.yday, t.isdst, {0, 0}};
  }
  struct sysinfo si{};
  // When sysinfo fails, the uptime stays zero.
  if (sysinfo(&si) == 0) devinfoSetUptime(record, static_cast<unsigned long>(si.uptime));
  // On this failure the record is partly filled; ucl_opfun_GetStatusInfo frees it.
  if (wlanRadioLock() != 0) {
    STATUS_ERR("Radio lock failed\n");
    return -1;
  }
  for (int r = 0; r < radioCount(); ++r) {
    int32_t wds = WDS_STATUS_OFF;
    // Written only on success; otherwise the row keeps the zero from the memset.
    if (swGetWdsStatusInfo(&wds, r) == 0) record->wdsState[r] = static_cast<uint32_t>(wds);
    RadioStatusInfo st{};
    if (swGetRadioStatusInfo(&st, r) == 0) {
      // Copies at most 60 bytes of the radio status; a smaller structure leaves the rest of the
      // row zero.
      const size_t n = sizeof st < DEVINFO_RADIO_STATUS_LEN ? sizeof st : DEVINFO_RADIO_STATUS_LEN;
      std::memcpy(record->radioStatus[r], &st, n);
      // The block ends inside the power text (at 53): keep it terminated.
      record->radioStatus[r][DEVINFO_RADIO_STATUS_LEN - 1] = '\0';
    }
  }
  // Every path that took the lock reaches this unlock, since the loop does not return.
  wlanRadioUnlock();
  // Truncated to 63 characters with a terminator by snprintf.
  std::snprintf(record->model, sizeof record->model, "%s v%s", prod_getModelName(), prod_getModelVersion());
  return 0;
}

// Sends the product's count as it is, without the clamp that radioCount applies.
int ucl_opfun_GetRadioNum(UCM_MSG_INFO *info) {
  if (info == nullptr) return -1;
  return PUT32(info, prod_getRadioNum());
}

int ucl_opfun_GetRadioNumByFreq(UCM_MSG_INFO *info) {
  if (!SIZED(info, 4, "pInData is NULL\n")) return -1;
  const uint32_t band = readU32(info);
  // Only bands 0 and 1 are asked; any other value returns -1, which arrives as 0xFFFFFFFF.
  return PUT32(info, band <= 1 ? swGetRadioNumByFreq(static_cast<int>(band)) : -1);
}

// The record belongs to the message once the three fields are set; on failure it is freed here and
// info stays unchanged.
int ucl_opfun_GetStatusInfo(UCM_MSG_INFO *info) {
  if (info == nullptr) return -1;
  auto *p = static_cast<DEV_STATUS_INFO *>(ucl_memMalloc(sizeof(DEV_STATUS_INFO)));
  if (p == nullptr) {
    STATUS_ERR("no memory\n");
    return -1;
  }
  if (swGetStatusInfoData(p) != 0) {
    ucl_memFree(p);
    return -1;
  }
  info->pOutData = p;
  info->outSize = sizeof(DEV_STATUS_INFO);
  info->pfnFree = ucl_memFree;
  return 0;
}

int ucl_opfun_GetFactoryFirstState(UCM_MSG_INFO *info) {
  if (info == nullptr) return -1;
  return PUT32(info, usrconf_getFactoryState());
}

int ucl_opfun_GetMacInfo(UCM_MSG_INFO *info) {
  if (!SIZED(info, 16, "accountEntryData is NULL!\n")) return -1;
  char name[IFNAMSIZ + 1] = {};
  std::memcpy(name, info->pInData, 16);
  // The 16 input bytes need not be terminated; with the common IFNAMSIZ of 16 the terminator goes
  // at index 15, which keeps 15 characters.
  name[16 < IFNAMSIZ ? 16 : IFNAMSIZ - 1] = '\0';
  // An empty name or one the kernel does not know is refused before the MAC lookup.
  if (name[0] == '\0' || if_nametoindex(name) == 0) {
    STATUS_ERR("This Interface hasn't been actived! %s\n", name);
    return -1;
  }
  unsigned char mac[6];
  if (GetMacByName(mac, name) == nullptr) {
    STATUS_ERR("This Interface hasn't been actived! %s\n", name);
    return -1;
  }
  void *p = OUT(info, 6);
  if (p == nullptr) return -1;
  std::memcpy(p, mac, 6);
  return 0;
}

// The model name is cut to 31 characters; language is 1 when the region begins with "CN", so "CN"
// and "CNxx" both match.
int ucl_opfun_GetDevInfo(UCM_MSG_INFO *info) {
  if (info == nullptr) return -1;
  auto *p = static_cast<DEV_INFO *>(ucl_memMalloc(sizeof(DEV_INFO)));
  if (p == nullptr) {
    std::printf("[error]%s %d: malloc for cfgData failed!", __func__, __LINE__);
    return -1;
  }
  std::memset(p, 0, sizeof *p);
  std::snprintf(p->modelName, sizeof p->modelName, "%s", prod_getModelName());
  p->language = std::strncmp(prod_getRegionName(), "CN", 2) == 0 ? 1 : 0;
  info->pOutData = p;
  info->outSize = sizeof(DEV_INFO);
  info->pfnFree = ucl_memFree;
  return 0;
}

int ucl_opfun_GetLanNum(UCM_MSG_INFO *info) {
  if (info == nullptr) return -1;
  return PUT32(info, prod_getAllPortNumber());
}

// The output is allocated before the index is checked: an invalid index still succeeds with an
// all-zero record, and a failed query is zeroed again.
int ucl_opfun_Fit_GetRadioInfo(UCM_MSG_INFO *info) {
  if (!SIZED(info, 4, "pInData is NULL\n")) return -1;
  const uint32_t r = readU32(info);
  auto *p = static_cast<RadioFitStatus *>(OUT(info, sizeof(RadioFitStatus)));
  if (p == nullptr) return -1;
  if (validRadio(r) && swFitGetRadioStatusInfo(p, static_cast<int>(r)) != 0) std::memset(p, 0, sizeof *p);
  return 0;
}

// A 16-byte record with at most 15 name characters; an invalid index succeeds with an empty name.
int ucl_opfun_Fit_GetRadioName(UCM_MSG_INFO *info) {
  if (!SIZED(info, 4, "pInData is NULL\n")) return -1;
  const uint32_t r = readU32(info);
  auto *p = static_cast<char *>(OUT(info, 16));
  if (p == nullptr) return -1;
  if (validRadio(r)) {
    char name[64] = {};
    swGetRadioName(name, static_cast<int>(r));
    std::memcpy(p, name, strnlen(name, 15));  // the record is zero-filled: terminated
  }
  return 0;
}

int ucl_opfun_Fit_GetRadioDevIdx(UCM_MSG_INFO *info) {
  if (!SIZED(info, 4, "pInData is NULL\n")) return -1;
  const uint32_t r = readU32(info);
  // An invalid index sends -1.
  return PUT32(info, validRadio(r) ? swGetRadioDevIdx(static_cast<int>(r)) : -1);
}

// Sends the same factory state as ucl_opfun_GetFactoryFirstState.
int ucl_opfun_GetFirstLogin(UCM_MSG_INFO *info) {
  if (info == nullptr) return -1;
  return PUT32(info, usrconf_getFactoryState());
}

int ucl_opfun_SetFactoryFirstState(UCM_MSG_INFO *info) {
  if (!SIZED(info, 4, "pInData is NULL\n")) return -1;
  // The word is passed on as given, with no range check here.
  usrconf_setFactoryState(static_cast<int>(readU32(info)));
  return 0;
}

}  // extern "C"
