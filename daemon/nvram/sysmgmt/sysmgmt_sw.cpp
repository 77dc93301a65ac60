// System management: factory reset, backup and restore, and the web firmware
// upgrade (take / check / continue / release).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "cmdmsg.h"
#include "gpio.h"
#include "monitor.h"
#include "nvram.h"
#include "oxtimer.h"
#include "productinfo.h"
#include "pwdog.h"
#include "seal.h"
#include "syslog.h"
#include "sysmgmt.h"
#include "usrconf.h"

#define UTIL_ERR(fmt, ...) std::printf("[utilities_error: %s:%d]" fmt, __func__, __LINE__, ##__VA_ARGS__)

// These asserts fix the byte size and field offsets of the shared message structures, so a field
// change that shifts the layout stops the build instead of changing what peers read.
static_assert(sizeof(SYS_DUT_INFO) == 72, "DUT information is 72 bytes");
static_assert(offsetof(SYS_DUT_INFO, modelName) == 4 && offsetof(SYS_DUT_INFO, one) == 68);
static_assert(sizeof(SYS_GLOBAL_CFG) == 16, "global limits are 16 bytes");
static_assert(offsetof(SYS_GLOBAL_CFG, radioNum) == 8 && offsetof(SYS_GLOBAL_CFG, radioMaxSta) == 10 &&
              offsetof(SYS_GLOBAL_CFG, mssidNumPerRadio) == 12);
static_assert(sizeof(SYS_FIRM_CHECK) == 68, "firmware check is 68 bytes");
static_assert(offsetof(SYS_FIRM_CHECK, version) == 4 && offsetof(SYS_FIRM_CHECK, reserved) == 56);
static_assert(sizeof(SYS_PROGRESS) == 8, "progress is 8 bytes");

namespace {

// Offsets in the stored blob (its information area starts at 16).
constexpr size_t kBlobProductOff = USRCONF_INFO_OFF + USRCONF_INFO_PRODUCT_OFF;   // 24
constexpr size_t kBlobFormatOff = USRCONF_INFO_OFF + USRCONF_INFO_FORMAT_OFF;     // 88
constexpr size_t kBlobUpgradeOff = USRCONF_INFO_OFF + USRCONF_INFO_UPGRADE_OFF;   // 92
constexpr size_t kBlobFlagsOff = USRCONF_INFO_OFF + USRCONF_INFO_FLAGS_OFF;       // 96
static_assert(kBlobProductOff == 24 && kBlobFormatOff == 88 && kBlobUpgradeOff == 92 && kBlobFlagsOff == 96);
// Caps how much of the stored configuration a backup asks for; with room = 0x30000, want = 0x2FFFC
// is cut down to this value.
constexpr int kBlobMaxRead = 0x1FFFC;

int defaultShell(const char *cmd) { return std::system(cmd); }
// Fit mode is reported as 1 whenever gpio_getMode returns non-zero, and as 0 otherwise.
int defaultFit() { return gpio_getMode() != 0 ? 1 : 0; }
int defaultStartFlashing();

const SYSMGMT_ENV kDefaultEnv = {
    SYSMGMT_UPLOAD_FILE, SYSMGMT_STATUS_FILE, SYSMGMT_CHECK_SCRIPT, SYSMGMT_FLASH_TOOL, defaultShell,
    monitor_requestReboot, defaultFit, swPwdogStandDown, defaultStartFlashing, 3, findSystemProc,
};
// Every function here calls its hooks and paths through g_env, so swapping a field via sysmgmt_env
// changes the behaviour of all of them; sysmgmt_resetEnv copies the defaults back.
SYSMGMT_ENV g_env = kDefaultEnv;

// Upgrade lock: 0 is free, 1 is held. Only swTakeState sets it; firmwareLockSetBlock and the timer
// handler clear it.
std::atomic<int> g_taken{0};
// Stays -1 until swTakeState first creates the timer; later takes reuse and re-arm it.
OX_TIMER_ID g_timer = -1;

// Writes least significant byte first whatever the host order, so 0x01020304 is stored as 04 03 02
// 01.
void putLe32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void disarmTimer() {
  // A zero timeout disarms the timer; nothing happens if it was never created.
  if (g_timer >= 0) oxSetTimer(g_timer, 0, 0);
}

// The timer's clean-up runs as a signal handler: only unlink and the flag.
void onUpgradeTimer(int) {
  // Frees the lock in the same way as firmwareLockSetBlock. A take that never reaches continue,
  // check failure or release is undone when SYSMGMT_UPGRADE_TIMEOUT_SEC runs out.
  unlink(g_env.uploadPath);
  g_taken = 0;
  unlink(g_env.statusPath);
}

// Closes the descriptor when the scope ends, so every early return closes it; a negative fd means
// there is nothing to close.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

extern "C" {

SYSMGMT_ENV *sysmgmt_env(void) { return &g_env; }
void sysmgmt_resetEnv(void) { g_env = kDefaultEnv; }
void sysmgmt_resetState(void) {
  // Disarms before clearing so a pending expiry cannot act on a later take.
  disarmTimer();
  g_taken = 0;
}

int swUpgradeTaken(void) { return g_taken.load(); }

// ---- A: factory reset ----

int swResetUsrconfSettings(void) {
  std::printf("####################[swResetUsrconf]####################\n");
  const int rc = usrconf_load_factory_setting();
  std::printf("####################[swResetUsrconf][usrconf_load_factory_setting DONE]####################\n");
  std::fflush(stdout);
  return rc;
}

int swResetUsrconf(void) {
  // A reboot is requested even when loading the factory settings fails; the caller still gets that
  // result.
  const int rc = swResetUsrconfSettings();
  g_env.requestReboot(1);
  return rc;
}

// ---- B: backup ----

int swGetConfigData(unsigned char *buf, int room) {
  if (buf == nullptr || room < SYSMGMT_BACKUP_MIN) {
    UTIL_ERR("swGetConfigData error\n\r");
    return -1;
  }
  // The first 4 bytes of buf are kept for the length word, so the blob is read in behind them.
  int want = room - 4;
  if (want > kBlobMaxRead) want = kBlobMaxRead;
  const int n = usrconf_getConfigBlob(buf + 4, want);
  // A read that returns no more than the header counts as a failed read.
  if (n <= USRCONF_HEAD_LEN) {
    UTIL_ERR("read flash error\n\r");
    UTIL_ERR("swGetConfigData error\n\r");
    return -1;
  }
  // The length word counts itself: a 1000-byte blob gives total = 1004, which is also the return
  // value.
  const uint32_t total = static_cast<uint32_t>(n) + 4;
  std::memcpy(buf, &total, 4);  // the device's own byte order
  syslogAdd(0x50701005);
  return static_cast<int>(total);
}

// ---- E: restore ----

int swCheckConfigFile(unsigned char *file, size_t size, const char *product, size_t *blobLen) {
  if (file == nullptr || size < 4) {
    UTIL_ERR("read failed\n\r");
    return -1;
  }
  uint32_t total;
  // memcpy avoids an unaligned read; the word is taken in host order, the same order
  // swGetConfigData writes.
  std::memcpy(&total, file, 4);
  if (total < SYSMGMT_BACKUP_MIN || total > SYSMGMT_BACKUP_BUF_LEN) {
    UTIL_ERR("config size is out of range, nFileBytes = %d bytes, RAW_CONFIG_BUF_LEN = %d, USRCFG_HEAD_LEN + "
             "sizeof(int) = %d\n\n\r",
             static_cast<int>(total), USRCONF_RAW_BUF_LEN, USRCONF_HEAD_LEN + 4);
    return SYSMGMT_BAD_FILE;
  }
  if (size < total) {
    // The file was cut short: its length word promises more than it holds.
    UTIL_ERR("read failed\n\r");
    return SYSMGMT_BAD_FILE;
  }
  unsigned char *blob = file + 4;
  // n is the blob length without the length word; it is handed back through blobLen.
  const size_t n = total - 4;
  unsigned char digest[SEAL_DIGEST_LEN];
  // The digest is stored at the start of the blob. It is verified with the config key written over
  // those bytes, then copied back, so the buffer ends up as it was whatever the result.
  std::memcpy(digest, blob, sizeof digest);
  std::memcpy(blob, md5_getConfigKey(), SEAL_KEY_LEN);
  const bool ok = md5_verify_digest(digest, blob, n) != 0;
  std::memcpy(blob, digest, sizeof digest);
  if (!ok) {
    UTIL_ERR("md5 verify failed\n\r");
    return SYSMGMT_BAD_FILE;
  }
  // Padding own with zeros makes strncmp compare a fixed USRCONF_PRODUCT_LEN bytes; a null product
  // compares as the empty string.
  char own[USRCONF_PRODUCT_LEN] = {};
  std::snprintf(own, sizeof own, "%s", product ? product : "");
  if (std::strncmp(reinterpret_cast<const char *>(blob + kBlobProductOff), own, USRCONF_PRODUCT_LEN) != 0)
    return SYSMGMT_WRONG_PRODUCT;
  // Only the high byte of the format version must match, so a stored 0x0205 is accepted when
  // USRCONF_FORMAT_VERSION is 0x0203.
  const unsigned high = blob[kBlobFormatOff + 1];  // little-endian u16
  if (high != (USRCONF_FORMAT_VERSION >> 8)) {
    UTIL_ERR("version verify failed\n\r");
    return SYSMGMT_WRONG_FORMAT;
  }
  if (blobLen) *blobLen = n;
  return SYSMGMT_OK;
}

int swCheckAndRestoreConfig(void) {
  // The timer is disarmed before the file is opened, so its handler cannot unlink the upload while
  // it is being read.
  disarmTimer();
  int result;
  {
    Fd f(open(g_env.uploadPath, O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) {
      UTIL_ERR("open failed\n\r");
      firmwareLockSetBlock();
      return SYSMGMT_NOT_POSSIBLE;
    }
    // The whole file is read (at most the largest backup and one byte more,
    // to see whether it is longer than its length word says).
    std::unique_ptr<unsigned char[]> file(new (std::nothrow) unsigned char[SYSMGMT_BACKUP_BUF_LEN + 1]);
    size_t size = 0;
    if (file) {
      for (;;) {
        // Retries after EINTR and adds up short reads until EOF, an error, or the buffer is full.
        const ssize_t r = read(f.fd, file.get() + size, SYSMGMT_BACKUP_BUF_LEN + 1 - size);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        size += static_cast<size_t>(r);
        if (size == SYSMGMT_BACKUP_BUF_LEN + 1) break;
      }
    }
    size_t blobLen = 0;
    // A failed allocation or fewer than 4 bytes gives -1 without checking the content.
    if (!file || size < 4) {
      UTIL_ERR("read failed\n\r");
      result = -1;
    } else {
      result = swCheckConfigFile(file.get(), size, sysInfo_getProductString(), &blobLen);
    }
    if (result == SYSMGMT_OK) {
      unsigned char *blob = file.get() + 4;
      // The counters of this device stay as it loaded them.
      putLe32(blob + kBlobUpgradeOff, usrconf_getUpgradeTimes());
      putLe32(blob + kBlobFlagsOff, usrconf_getFlags());
      // Success is a return value of 1; the third argument points at the information area inside
      // the same blob.
      if (usrconf_reload_without_cloudinfo(blob, static_cast<int>(blobLen), blob + USRCONF_INFO_OFF) != 1) {
        UTIL_ERR("reload config without cloud info failed\n\r");
        result = SYSMGMT_RELOAD_FAILED;
      }
    }
  }
  // Every path that opened the file ends here, so the upload is deleted and the lock freed
  // whatever the result; a reboot follows only on success.
  firmwareLockSetBlock();
  if (result == SYSMGMT_OK) {
    syslogAdd(0x50701003);
    g_env.requestReboot(1);
  }
  return result;
}

// ---- D and the clean-up ----

void firmwareLockSetBlock(void) {
  // Safe to call when the lock is not held; unlink of a missing file only fails.
  unlink(g_env.uploadPath);
  g_taken = 0;
  unlink(g_env.statusPath);
}

void swReleaseState(void) {
  disarmTimer();
  firmwareLockSetBlock();
}

int swTakeState(void) {
  int expected = 0;
  // Compare-exchange lets exactly one caller move the lock from 0 to 1; any later caller gets -1
  // until it is freed.
  if (!g_taken.compare_exchange_strong(expected, 1)) return -1;
  // Failure to write the status file is ignored; the take still counts.
  if (FILE *f = std::fopen(g_env.statusPath, "w")) {
    std::fprintf(f, "%d\n", 1);
    std::fclose(f);
  }
  // The timer is created once on SIGRTMIN + 6. If creation fails the lock is held with no timeout.
  if (g_timer < 0) g_timer = oxCreateTimer(SIGRTMIN + 6, onUpgradeTimer);
  if (g_timer >= 0) oxSetTimer(g_timer, SYSMGMT_UPGRADE_TIMEOUT_SEC, 0);
  return 0;
}

// ---- the web image ----

int swCheckWebImage(const unsigned char *image, size_t len, char version[53]) {
  auto be32 = [](const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  };
  version[0] = '\0';
  if (image == nullptr || len < 0x220 || std::memcmp(image + 0x204, nm_headMarker, NM_HEAD_MARKER_LEN) != 0) {
    UTIL_ERR("can't find CUSTOM UPGRADE HEAD\n\r");
    return -1;
  }
  // With count 3, entries sit at 0x220, 0x234 and 0x248; each must end inside len.
  const unsigned count = (unsigned{image[0x21E]} << 8) | image[0x21F];
  uint64_t o = 0;
  for (unsigned i = 0; i < count; ++i) {
    const uint64_t at = 0x220 + 20ull * i;
    if (at + 20 > len) {
      UTIL_ERR("directory entry %u outside the image\n\r", i);
      return -1;
    }
    const uint32_t off = be32(image + at + 12);
    if (off >= len) {
      UTIL_ERR("directory entry %u outside the image\n\r", i);
      return -1;
    }
    // The last entry named oxHead sets o. With none, o stays 0 and the outer head is read again as
    // the one holding the version.
    if (strncmp(reinterpret_cast<const char *>(image + at), "oxHead", 12) == 0) o = off;
  }
  // uint64_t keeps o + 0x26A from wrapping; an oxHead at 0x10000 has its version read from
  // 0x10218.
  if (o + 0x218 + 52 > len || std::memcmp(image + o + 0x204, nm_headMarker, NM_HEAD_MARKER_LEN) != 0) {
    UTIL_ERR("can't find CUSTOM OX HEAD\n\r");
    return -1;
  }
  const unsigned char *v = image + o + 0x218;
  // The 52-byte version field must contain a NUL; version[52] is set anyway, so the copy always
  // ends in one.
  if (memchr(v, 0, 52) == nullptr) {
    UTIL_ERR("software version without terminator\n\r");
    return -1;
  }
  std::memcpy(version, v, 52);
  version[52] = '\0';
  return 0;
}

// Always returns 0; the result is in out->status: -1 for spawn, signal or file failures,
// SYSMGMT_CHECK_SCRIPT_BASE plus the exit code when the script fails, or else swCheckWebImage's
// result.
int swCheckFirm(SYS_FIRM_CHECK *out) {
  std::memset(out, 0, sizeof *out);
  char cmd[256];
  std::snprintf(cmd, sizeof cmd, "%s %s", g_env.checkScript, g_env.uploadPath);
  const int st = g_env.runShell(cmd);
  int status = 0;
  if (st == -1) {
    status = -1;
  } else if (WIFSIGNALED(st)) {
    std::printf("check firmware failed,exit code = [%d]\n", WTERMSIG(st));
    status = -1;
  } else if (WEXITSTATUS(st) != 0) {
    UTIL_ERR("check firmware failed!,%d\n\n\r", WEXITSTATUS(st));
    // A script that exits with 2 reports SYSMGMT_CHECK_SCRIPT_BASE + 2.
    status = SYSMGMT_CHECK_SCRIPT_BASE + WEXITSTATUS(st);
  } else {
    Fd f(open(g_env.uploadPath, O_RDONLY | O_CLOEXEC));
    struct stat sb{};
    if (f.fd < 0) {
      UTIL_ERR("open failed\n\r");
      status = -1;
    } else if (fstat(f.fd, &sb) != 0 || sb.st_size <= 0) {
      UTIL_ERR("get up size failed\n\r");
      status = -1;
    } else {
      const size_t len = static_cast<size_t>(sb.st_size);
      // Mapped read-only and unmapped before the descriptor closes, so the image is checked
      // without copying it into memory.
      void *m = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, f.fd, 0);
      if (m == MAP_FAILED) {
        UTIL_ERR("mmap failed\n\r");
        status = -1;
      } else {
        char version[53];
        status = swCheckWebImage(static_cast<const unsigned char *>(m), len, version);
        if (status == 0) std::memcpy(out->version, version, sizeof out->version);
        munmap(m, len);
      }
    }
  }
  out->status = status;
  // A failed check discards the upload and frees the lock; on success the timer keeps running, so
  // swContinueUpgrade must come before it expires.
  if (status != 0) {
    disarmTimer();
    firmwareLockSetBlock();
  }
  return 0;
}

int swContinueUpgrade(uint32_t flag) {
  // Disarmed first so the timer cannot delete the upload once flashing is under way.
  disarmTimer();
  const bool fit = g_env.fitMode() != 0;
  // In fit mode the lock is not required, only a readable upload file.
  if ((!fit && !g_taken) || access(g_env.uploadPath, R_OK) != 0) {
    UTIL_ERR("upgrade file has been remove\n\r");
    return SYSMGMT_NOT_POSSIBLE;
  }
  // A zero return from pwdogStandDown refuses the upgrade and leaves the lock and file as they
  // are.
  if (g_env.pwdogStandDown() == 0) return SYSMGMT_NOT_POSSIBLE;
  if (fit) {
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "ifconfig %s down", prod_getBridgeName());
    g_env.runShell(cmd);
  }
  // The reset-pending mark and the upgrade counter are written before flashing starts, so they are
  // kept even if the thread cannot start.
  if (flag != 0) usrconf_setResetPending(1);
  usrconf_addUpgradeTimes();
  std::printf("\r\nUPGRADE: This might take several minutes.Please DO NOT POWER OFF the device!\r\n");
  std::fflush(stdout);
  // On success the flashing thread frees the lock when it is done; only a start failure frees it
  // here.
  if (g_env.startFlashing() != 0) {
    firmwareLockSetBlock();
    return SYSMGMT_NOT_POSSIBLE;
  }
  return SYSMGMT_OK;
}

void swSoftUpgrade(void) {
  struct timespec ts{g_env.flashDelaySec, 0};
  // Waits flashDelaySec in full, resuming the remaining time after each interrupting signal.
  while (ts.tv_sec > 0 && nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  static const struct {
    const char *pattern;
    int signal;
  } kStopped[] = {
      {"/usr/sbin/checkHttp.sh", SIGKILL},    {"httpd", SIGKILL},
      {"/usr/bin/debug_server/tmp", SIGTERM}, {"/sbin/wlanmonitor", SIGTERM},
      {"/usr/sbin/WTP/etc/capwap/", SIGKILL}, {"/usr/sbin/checkwtp.sh", SIGKILL},
      {"/usr/sbin/lanbeacon", SIGKILL},       {"/usr/sbin/start_cloud_client.sh", SIGKILL},
  };
  // The listed processes are stopped before the flash tool runs.
  for (const auto &s : kStopped) g_env.killProc(s.pattern, s.signal);
  g_env.runShell("killall -9 cloud-brd");
  g_env.runShell("killall -9 cloud-client");
  char cmd[256];
  std::snprintf(cmd, sizeof cmd, "%s -U -f %s -p 0x60000 -u %s", g_env.flashTool, "/dev/flash_chrdev",
                g_env.uploadPath);
  const int st = g_env.runShell(cmd);
  if (st != -1 && WIFSIGNALED(st))
    std::printf("upgrade firmware failed,exit code = [%d]\n", WTERMSIG(st));
  else if (st == -1 || WEXITSTATUS(st) != 0)
    UTIL_ERR("upgrade failed!\n\r");
  std::fflush(stdout);
  // A reboot is requested whether or not the flash tool succeeded.
  g_env.requestReboot(1);
}

}  // extern "C"

namespace {

void *flashingThread(void *) {
  swSoftUpgrade();
  // Frees the lock after flashing; the reboot has only been requested by then.
  firmwareLockSetBlock();
  return nullptr;
}

int defaultStartFlashing() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Detached because no one joins it; its resources go back when it returns.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  const int rc = pthread_create(&t, &attr, flashingThread, nullptr);
  pthread_attr_destroy(&attr);
  return rc == 0 ? 0 : -1;
}

}  // namespace
