// Configuration backup files: any bytes give one of the restore's result
// codes, and the file is given back unchanged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sysmgmt.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  std::vector<unsigned char> file(data, data + size);
  size_t blobLen = 0;
  const int rc = swCheckConfigFile(file.data(), file.size(), "OAP320:1.0", &blobLen);
  switch (rc) {
    case -1: case SYSMGMT_OK: case SYSMGMT_BAD_FILE: case SYSMGMT_WRONG_PRODUCT: case SYSMGMT_WRONG_FORMAT: break;
    default: std::abort();
  }
  if (rc == SYSMGMT_OK && blobLen + 4 > size) std::abort();
  if (size != 0 && std::memcmp(file.data(), data, size) != 0) std::abort();
  return 0;
}
