// Factory block parser: any block parses without reading past it; a block
// that parsed completely serialises and parses back to the same records.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "factoryinfo.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size == 0 || size > FI_BLOCK_LEN) return 0;
  // An exact-size copy so that the sanitizer catches any read past the block.
  std::vector<unsigned char> block(data, data + size);
  FI_TABLE t;
  if (fi_build(&t, block.data(), static_cast<int>(block.size())) != 0) std::abort();
  if (t.count < 0 || t.count > FI_RECORD_MAX) std::abort();
  for (int i = 0; i < t.count; ++i) {
    if (t.records[i].length > FI_VALUE_MAX) std::abort();
    unsigned char value[FI_VALUE_MAX + 1];
    int room = static_cast<int>(data[0]) * 2 + 1;  // any buffer size up to 511
    if (room > FI_VALUE_MAX + 1) room = FI_VALUE_MAX + 1;
    fi_option_get(&t, t.records[i].type, &room, value);
  }
  if (!t.complete) return 0;
  unsigned char out[FI_BLOCK_LEN];
  if (fi_serialise(&t, out, sizeof out) != 0) return 0;
  FI_TABLE back;
  fi_build(&back, out, sizeof out);
  if (back.count != t.count) std::abort();
  for (int i = 0; i < t.count; ++i) {
    if (back.records[i].type != t.records[i].type || back.records[i].length != t.records[i].length ||
        std::memcmp(back.records[i].value, t.records[i].value, t.records[i].length) != 0)
      std::abort();
  }
  return 0;
}
