// Upgrade content of a debug-mode image against the board's running layout:
// any bytes give a result code, and a refused image leaves no upgrade state;
// an accepted one only points into itself or at buffers of the upgrade.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "flashdev.h"
#include "layout.h"
#include "nvram.h"
#include "nvupgrade.h"

namespace {
std::string g_flash;
const char *product() { return "OAP320:1.0"; }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::freopen("/dev/null", "w", stdout);
  mkflash::Layout L;
  mkflash::readLayout(std::string(HUB_SOURCE_DIR) + "/board/products/ap-dual/flash.layout", L);
  const std::vector<unsigned char> img = mkflash::build(L);
  char tmpl[] = "/tmp/upgrade_fuzz_flash.XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0 || write(fd, img.data(), img.size()) != static_cast<ssize_t>(img.size())) std::abort();
  close(fd);
  g_flash = tmpl;
  flash_setDevicePath(g_flash.c_str());
  nm_upgradeEnv()->productString = product;
  if (nm_init() != 0) std::abort();
  std::atexit([] { unlink(g_flash.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<unsigned char> content(data, data + size);
  const int rc = nm_buildUpgradeStruct(content.data(), static_cast<int>(content.size()));
  const NM_PTN_ENTRY *t = nm_getUpgradeTable();
  if (rc != 0) {
    if (rc != NM_UPGRADE_BAD_IMAGE && rc != NM_UPGRADE_NOT_SUPPORTED) std::abort();
    for (int i = 0; i < NM_PTN_NUM_MAX; ++i)
      if (t[i].usedFlag != 0 || t[i].data != nullptr || t[i].name[0] != '\0') std::abort();
    return 0;
  }
  for (int i = 0; i < NM_PTN_NUM_MAX; ++i) {
    if (t[i].usedFlag != 1) continue;
    if (t[i].dataLen > t[i].size) std::abort();
    if (t[i].dataType == NM_DATA_IMAGE &&
        (t[i].data < content.data() || t[i].data + t[i].dataLen > content.data() + content.size()))
      std::abort();
  }
  nm_upgradeClear();
  return 0;
}
