// Device identity: host name, identity files in /tmp, firmware version numbers.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "factoryinfo.h"
#include "nvram.h"
#include "productinfo.h"

namespace {

// Filled only by sysInfo_init; until then every getter returns empty text or 0.
struct SysInfo {
  char modelName[33];
  char hwVersion[17];
  char productString[65];
  char fwVersion[65];
  // major from bit 16 up, minor in bits 8-15, patch in bits 0-7.
  uint32_t versionNumber;
  uint32_t buildDate;
  uint32_t release;
};

SysInfo gSys;

// Writes text to path, replacing its content. false when it cannot be opened.
bool writeFile(const char *path, const char *text) {
  FILE *f = std::fopen(path, "w");
  if (f == nullptr) return false;
  std::fputs(text, f);
  // Also reports failure from fclose, since buffered text reaches the file only when it is flushed
  // on close.
  return std::fclose(f) == 0;
}

const char *skipSpace(const char *s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
  return s;
}

// Parses a signed decimal after whitespace and clamps it to [lo, hi]; on ERANGE it picks lo for
// negative overflow and hi otherwise. On success s moves past the digits; with no digits s has
// still moved past the whitespace and false is returned.
bool parseInt(const char *&s, long lo, long hi, long *out) {
  s = skipSpace(s);
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (end == s) return false;
  if (errno == ERANGE || v < lo) v = v < 0 ? lo : hi;
  if (v > hi) v = hi;
  *out = v;
  s = end;
  return true;
}

// Skips whitespace, then consumes word only when the text starts with it; on false, s may already
// have moved past whitespace.
bool literal(const char *&s, const char *word) {
  s = skipSpace(s);
  const size_t n = std::strlen(word);
  if (std::strncmp(s, word, n) != 0) return false;
  s += n;
  return true;
}

}  // namespace

extern "C" int sysInfo_parseFwVersion(const char *text, int *major, int *minor, int *patch, unsigned long *date,
                                      long *release) {
  long v[3] = {0, 0, 0};
  unsigned long d = 0;
  long rel = 0;
  int found = 0;
  const char *s = text != nullptr ? text : "";
  do {
    if (!parseInt(s, INT_MIN, INT_MAX, &v[0])) break;
    ++found;
    if (*s != '.') break;
    ++s;
    if (!parseInt(s, INT_MIN, INT_MAX, &v[1])) break;
    ++found;
    if (*s != '.') break;
    ++s;
    if (!parseInt(s, INT_MIN, INT_MAX, &v[2])) break;
    ++found;
    if (!literal(s, "Build")) break;
    s = skipSpace(s);
    char hex[9] = {};
    size_t n = 0;
    while (n < 8 && s[n] != '\0' && std::strchr("0123456789abcdefABCDEF", s[n]) != nullptr) ++n;
    if (n == 0) break;
    std::memcpy(hex, s, n);
    d = std::strtoul(hex, nullptr, 16);
    s += n;
    ++found;
    if (!literal(s, "Rel.")) break;
    if (!parseInt(s, LONG_MIN, LONG_MAX, &rel)) break;
    ++found;
  } while (false);
  if (major) *major = static_cast<int>(v[0]);
  if (minor) *minor = static_cast<int>(v[1]);
  if (patch) *patch = static_cast<int>(v[2]);
  if (date) *date = d;
  if (release) *release = rel;
  return found;
}

extern "C" int sysInfo_init(void) {
  // Nothing is written when nm_init fails.
  if (nm_init() != 0) return -1;

  // Model name and hardware version come from gInfo as it stands; without a loaded product file
  // they are empty, and so is the host name written below.
  std::snprintf(gSys.modelName, sizeof gSys.modelName, "%s", prod_getModelName());
  std::snprintf(gSys.hwVersion, sizeof gSys.hwVersion, "%s", prod_getModelVersion());
  std::snprintf(gSys.productString, sizeof gSys.productString, "%s:%s", gSys.modelName, gSys.hwVersion);

  if (!writeFile("/proc/sys/kernel/hostname", gSys.modelName)) {
    std::printf("[device_error: %s:%d]failed to open /proc/sys/kernel/hostname!\r\n", __func__, __LINE__);
    return -1;
  }
  char line[128];
  std::snprintf(line, sizeof line, "%s:%s\r\n", gSys.modelName, gSys.hwVersion);
  if (!writeFile("/tmp/device-info", line)) {
    std::printf("[device_error: %s:%d]failed to open /tmp/device-info!\r\n", __func__, __LINE__);
    return -1;
  }

  char text[NM_SW_VERSION_LEN + 1] = {};
  nm_api_getSoftVersion(text, sizeof text);
  std::printf("Firmware Version: %s\n", text);
  int major = 0, minor = 0, patch = 0;
  unsigned long date = 0;
  long release = 0;
  sysInfo_parseFwVersion(text, &major, &minor, &patch, &date, &release);
  // Packs the parts, so 1.2.3 gives 0x010203.
  gSys.versionNumber = (static_cast<uint32_t>(major) << 16) + (static_cast<uint32_t>(minor) << 8) +
                       static_cast<uint32_t>(patch);
  gSys.buildDate = static_cast<uint32_t>(date);
  gSys.release = static_cast<uint32_t>(release);
  std::printf("sn1:%d sn2:%d sn3:%d, sn: %lx, date: %08lx, time: %ld\n", major, minor, patch,
              static_cast<unsigned long>(gSys.versionNumber), date, release);
  // Rebuilt from the packed number, so each part shows only its low byte, and the build is printed
  // as eight hex digits: 1.2.3 with date 0x20a and release 7 gives "1.2.3 Build 0000020a Rel. 7".
  std::snprintf(gSys.fwVersion, sizeof gSys.fwVersion, "%d.%d.%d Build %08x Rel. %d",
                static_cast<int>((gSys.versionNumber >> 16) & 0xFF), static_cast<int>((gSys.versionNumber >> 8) & 0xFF),
                static_cast<int>(gSys.versionNumber & 0xFF), gSys.buildDate, static_cast<int>(gSys.release));
  std::snprintf(line, sizeof line, "%s\r\n", gSys.fwVersion);
  // Each write returns -1 on failure; files written earlier stay as they are.
  if (!writeFile("/tmp/firmware-version", line)) {
    std::printf("[device_error: %s:%d]failed to open /tmp/firmware-version!\r\n", __func__, __LINE__);
    return -1;
  }
  if (!writeFile("/tmp/vendor", "ORVANIX\r\n")) {
    std::printf("[device_error: %s:%d]failed to open /tmp/vendor!\r\n", __func__, __LINE__);
    return -1;
  }
  return 0;
}

extern "C" const char *sysInfo_getModelName(void) { return gSys.modelName; }
extern "C" const char *sysInfo_getHwVersion(void) { return gSys.hwVersion; }
extern "C" const char *sysInfo_getProductString(void) { return gSys.productString; }
extern "C" const char *sysInfo_getFwVersion(void) { return gSys.fwVersion; }
extern "C" uint32_t sysInfo_getVersionNumber(void) { return gSys.versionNumber; }
extern "C" uint32_t sysInfo_getBuildDate(void) { return gSys.buildDate; }
extern "C" uint32_t sysInfo_getReleaseNumber(void) { return gSys.release; }

// Pass straight through to the factory-info functions and return their result.
extern "C" int sysInfo_getFactoryMac(unsigned char mac[6]) { return fi_getMacAddr(mac); }
extern "C" int sysInfo_setFactoryMac(const unsigned char mac[6]) { return fi_setMacAddr(mac); }
