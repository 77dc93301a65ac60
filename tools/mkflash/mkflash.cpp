// mkflash: builds a complete flash image from a readable layout description,
// or shows what an image holds.
//
//   mkflash [-o IMAGE] LAYOUT      build IMAGE (default flash.img) from LAYOUT
//   mkflash --show IMAGE           print the device head and the factory records
//
// The layout language: layout.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "factoryinfo.h"
#include "layout.h"
#include "nvram.h"

namespace {

// Prints "mkflash: WHERE: MSG" to standard error and ends the process with status 1, so a failure
// while writing the output never returns to main.
[[noreturn]] void fail(const std::string &where, const std::string &msg) {
  std::fprintf(stderr, "mkflash: %s: %s\n", where.c_str(), msg.c_str());
  std::exit(1);
}

// Loads the whole image into memory and returns 1 when it cannot be opened or ends before the
// device head does, so every later read of head bytes stays inside the buffer; otherwise prints
// and returns 0.
int show(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "mkflash: cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<unsigned char> img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (img.size() < NM_DEVICE_HEAD_OFFSET + NM_DEVICE_HEAD_LEN) {
    std::fprintf(stderr, "mkflash: %s is too small to hold a device head\n", path.c_str());
    return 1;
  }
  NM_PTN_ENTRY table[NM_PTN_NUM_MAX];
  NM_HEAD_INFO info;
  nm_lib_parseDeviceHead(img.data() + NM_DEVICE_HEAD_OFFSET, NM_DEVICE_HEAD_LEN, table, &info);
  // The marker is compared apart from the parse, so an image without it still has its parsed head
  // fields printed, with "missing" beside them.
  const bool marker = std::memcmp(img.data() + NM_DEVICE_HEAD_OFFSET + NM_HEAD_MARKER_OFF, nm_headMarker,
                                  NM_HEAD_MARKER_LEN) == 0;
  std::printf("flash size:    0x%zx\n", img.size());
  std::printf("head marker:   %s\n", marker ? "ok" : "missing");
  std::printf("firmware ID:   %s\n", info.fwIdStr);
  std::printf("description:   %s\n", info.description);
  std::printf("soft version:  %s\n", info.swVersion);
  std::printf("partitions:    %d\n", info.ptnNum);
  for (int i = 0; i < info.ptnNum; ++i)
    std::printf("  %-12s base 0x%08x size 0x%08x %s\n", table[i].name, table[i].base, table[i].size,
                nm_lib_isRawPtn(table[i].name) ? "raw" : "framed");
  for (int i = 0; i < info.ptnNum; ++i) {
    if (std::strcmp(table[i].name, "factoryInfo") != 0) continue;
    // Widening base to 64 bits keeps base + FI_BLOCK_LEN from wrapping; a factoryInfo block that
    // would run past the image end stops the search.
    if (uint64_t{table[i].base} + FI_BLOCK_LEN > img.size()) break;
    std::printf("factory records:\n");
    FI_TABLE t;
    // Flushed first so the heading comes out ahead of anything fi_build writes itself.
    std::fflush(stdout);
    fi_build(&t, img.data() + table[i].base, FI_BLOCK_LEN);
  }
  for (int i = 0; i < info.ptnNum; ++i) {
    if (std::strcmp(table[i].name, "art") != 0) continue;
    std::printf("calibration:  ");
    // At most four radios, and only those whose two marker bytes lie inside the partition; a
    // 0x2000-byte art partition covers r = 0 (510) and r = 1 (4606), but not r = 2 (8702 + 2 >
    // 8192).
    for (uint32_t r = 0; r < 4 && 510 + 4096 * r + 2 <= table[i].size; ++r) {
      const unsigned char *m = img.data() + table[i].base + 510 + 4096 * r;
      std::printf(" radio %u %s", r, m[0] == 0x34 && m[1] == 0x12 ? "calibrated" : "-");
    }
    std::printf("\n");
  }
  return 0;
}

void usage() {
  std::fprintf(stderr, "usage: mkflash [-o IMAGE] LAYOUT\n       mkflash --show IMAGE\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  std::string out = "flash.img", layout;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // --show ends argument handling at once: the next argument is the image, and any earlier -o or
    // later words are ignored.
    if (a == "--show") {
      if (i + 1 >= argc) usage();
      return show(argv[i + 1]);
    }
    if (a == "-o") {
      if (i + 1 >= argc) usage();
      out = argv[++i];
    } else if (a == "-h" || a == "--help") {
      usage();
    } else if (layout.empty()) {
      layout = a;
    } else {
      usage();
    }
  }
  if (layout.empty()) usage();
  mkflash::Layout L;
  std::vector<unsigned char> img;
  try {
    mkflash::readLayout(layout, L);
    img = mkflash::build(L);
  } catch (const mkflash::LayoutError &e) {
    std::fprintf(stderr, "mkflash: %s\n", e.what());
    return 1;
  }
  // The image goes to OUT.tmp and is renamed over OUT only after a complete write, so a failed run
  // leaves an earlier OUT as it was.
  const std::string tmp = out + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) fail(out, "cannot write");
    f.write(reinterpret_cast<const char *>(img.data()), static_cast<std::streamsize>(img.size()));
    if (!f) fail(out, "cannot write");
  }
  if (std::rename(tmp.c_str(), out.c_str()) != 0) fail(out, std::string("cannot write: ") + std::strerror(errno));
  return 0;
}
