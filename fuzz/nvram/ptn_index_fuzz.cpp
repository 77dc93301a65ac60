// Partition-index text parser: any text is refused cleanly or gives a table
// of terminated, distinct names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nvram.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);  // terminated by c_str()
  NM_PTN_ENTRY table[NM_PTN_NUM_MAX];
  if (nm_lib_parsePtnIndexFile(table, text.c_str()) != 0) return 0;
  for (int i = 0; i < NM_PTN_NUM_MAX; ++i) {
    if (strnlen(table[i].name, NM_PTN_NAME_LEN) >= NM_PTN_NAME_LEN) std::abort();
    if (table[i].usedFlag != 1) continue;
    for (int j = 0; j < i; ++j)
      if (table[j].usedFlag == 1 && std::strcmp(table[i].name, table[j].name) == 0) std::abort();
  }
  return 0;
}
