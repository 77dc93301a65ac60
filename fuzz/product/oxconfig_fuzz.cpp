// Product information parser: any text gives bounded, terminated values.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "productinfo.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

namespace {
// Aborts on a null value or one longer than max characters; strnlen stops at max + 1, which is
// just enough to tell the two apart.
void bounded(const char *s, size_t max) {
  if (s == nullptr || strnlen(s, max + 1) > max) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  readOxConfigText(reinterpret_cast<const char *>(data), size);
  bounded(prod_getLoginPwd(), 20);
  bounded(prod_getModelName(), 64);
  bounded(prod_getModelVersion(), 16);
  bounded(prod_getDefaultIpStr(), 18);
  bounded(prod_getRegionName(), 2);
  bounded(prod_getCalScriptName(), 32);
  bounded(prod_getCompanyName(), 40);
  const int radios = prod_getRadioNum();
  if (radios < 0 || radios > PRODUCT_RADIO_MAX) std::abort();
  // The loop runs from -1 to PRODUCT_RADIO_MAX, one past each end of the valid range. Any index
  // outside 0 to radios - 1 must give -1 for the device index, and frequency modes are checked
  // only for configured radios.
  for (int r = -1; r <= PRODUCT_RADIO_MAX; ++r) {
    const int v = prod_getRadioDevIdx(r);
    if ((r < 0 || r >= radios) && v != -1) std::abort();
    const int mode = prod_getRadioSptFreqMode(r);
    if (r >= 0 && r < radios && (mode < 0 || mode > 4)) std::abort();
    prod_isRadio5G(r);
  }
  // The session time must come out positive whatever the text held.
  if (prod_getSessionTime() <= 0) std::abort();
  return 0;
}
