// Device head parser: any 1536 bytes give a bounded, terminated table.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nvram.h"

// Discards standard output for the whole run, so anything the library prints goes nowhere.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  unsigned char head[NM_DEVICE_HEAD_LEN];
  std::memset(head, 0, sizeof head);
  // Shorter input is zero-padded and longer input is cut, so the parser always gets exactly
  // NM_DEVICE_HEAD_LEN bytes.
  std::memcpy(head, data, size < sizeof head ? size : sizeof head);
  NM_PTN_ENTRY table[NM_PTN_NUM_MAX];
  NM_HEAD_INFO info;
  const int n = nm_lib_parseDeviceHead(head, sizeof head, table, &info);
  // Aborts on a count outside 0 to NM_HEAD_PTN_MAX or a backFwIdNum above NM_BACK_FWID_MAX.
  if (n < 0 || n > static_cast<int>(NM_HEAD_PTN_MAX) || info.fwInfo.backFwIdNum > NM_BACK_FWID_MAX) std::abort();
  for (const auto &e : table)
    if (strnlen(e.name, sizeof e.name) >= sizeof e.name) std::abort();
  if (strnlen(info.description, sizeof info.description) > NM_FW_DESC_LEN) std::abort();
  if (strnlen(info.swVersion, sizeof info.swVersion) > NM_SW_VERSION_LEN) std::abort();
  // Only the lookup's reads of the table matter here, not its result.
  nm_lib_ptnNameToEntry(table, "rootfs_data");
  return 0;
}
