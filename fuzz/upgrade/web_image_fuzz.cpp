// Web image heads: any bytes are accepted with a terminated version text or
// refused, never read outside.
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
  // An exact-size copy, so that the sanitizer sees any read past the end.
  std::vector<unsigned char> image(data, data + size);
  char version[53];
  std::memset(version, 'x', sizeof version);
  const int rc = swCheckWebImage(image.empty() ? nullptr : image.data(), image.size(), version);
  if (rc != 0 && rc != -1) std::abort();
  if (rc == 0 && strnlen(version, sizeof version) > 52) std::abort();
  return 0;
}
