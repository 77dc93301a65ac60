// dkmgt_firmware_upgrade on the simulated board: writes the partitions of a
// web image into the flash device (the board's flash image) the way the
// device's own tool does.
//
//   dkmgt_firmware_upgrade -U -f FLASH -p HEAD_OFFSET -u IMAGE
//
// The image's directory names its partitions and where they start in the
// image; the device head in the image (directory entry "oxHead") gives each
// partition's flash base and size. A partition's data runs to the next
// directory entry (or the end of the image), never past its size. The device
// head is written last. Exit status 0, or 1 with a line on stderr and, for a
// bad image, nothing written.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nvram.h"
#include "nvupgrade.h"

namespace {

uint32_t be32(const unsigned char *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int fail(const std::string &msg) {
  std::fprintf(stderr, "dkmgt_firmware_upgrade: %s\n", msg.c_str());
  return 1;
}

struct Piece {
  std::string name;
  uint32_t off = 0, len = 0, base = 0;
};

}  // namespace

int main(int argc, char **argv) {
  std::string flash, image;
  unsigned long headOff = NM_DEVICE_HEAD_OFFSET;
  bool upgrade = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-U") {
      upgrade = true;
    } else if ((a == "-f" || a == "-p" || a == "-u") && i + 1 < argc) {
      const char *v = argv[++i];
      if (a == "-f") flash = v;
      if (a == "-u") image = v;
      if (a == "-p") headOff = std::strtoul(v, nullptr, 0);
    } else {
      return fail("usage: dkmgt_firmware_upgrade -U -f FLASH -p HEAD_OFFSET -u IMAGE");
    }
  }
  if (!upgrade || flash.empty() || image.empty())
    return fail("usage: dkmgt_firmware_upgrade -U -f FLASH -p HEAD_OFFSET -u IMAGE");
  std::ifstream in(image, std::ios::binary);
  if (!in) return fail("cannot read " + image);
  const std::vector<unsigned char> img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t size = img.size();
  if (size < NM_WEB_DIR_OFF || std::memcmp(img.data() + NM_WEB_MARKER_OFF, nm_headMarker, NM_HEAD_MARKER_LEN) != 0)
    return fail("no upgrade head");
  const unsigned count = (unsigned{img[NM_WEB_DIR_NUM_OFF]} << 8) | img[NM_WEB_DIR_NUM_OFF + 1];
  std::vector<Piece> pieces;
  long head = -1;
  for (unsigned i = 0; i < count; ++i) {
    const size_t at = NM_WEB_DIR_OFF + NM_WEB_DIR_ENTRY_LEN * i;
    if (at + NM_WEB_DIR_ENTRY_LEN > size) return fail("directory outside the image");
    Piece p;
    p.name.assign(reinterpret_cast<const char *>(img.data() + at),
                  strnlen(reinterpret_cast<const char *>(img.data() + at), NM_WEB_DIR_NAME_LEN));
    p.off = be32(img.data() + at + NM_WEB_DIR_ADDR_OFF);
    if (p.off >= size) return fail("partition " + p.name + " outside the image");
    if (p.name == "oxHead") head = static_cast<long>(pieces.size());
    pieces.push_back(p);
  }
  if (head < 0 || pieces[head].off + NM_DEVICE_HEAD_LEN > size ||
      std::memcmp(img.data() + pieces[head].off + NM_HEAD_MARKER_OFF, nm_headMarker, NM_HEAD_MARKER_LEN) != 0)
    return fail("no device head in the image");
  NM_PTN_ENTRY table[NM_PTN_NUM_MAX];
  NM_HEAD_INFO info;
  if (nm_lib_parseDeviceHead(img.data() + pieces[head].off, NM_DEVICE_HEAD_LEN, table, &info) < 0)
    return fail("bad device head");
  for (auto &p : pieces) {
    const NM_PTN_ENTRY *e = nullptr;
    for (int k = 0; k < info.ptnNum && e == nullptr; ++k)
      if (std::strncmp(table[k].name, p.name.c_str(), NM_WEB_DIR_NAME_LEN) == 0) e = &table[k];
    if (e == nullptr) return fail("partition " + p.name + " not in the device head");
    uint32_t end = static_cast<uint32_t>(size);
    for (const auto &q : pieces)
      if (q.off > p.off) end = std::min(end, q.off);
    p.base = e->base;
    p.len = std::min(end - p.off, e->size);
    if (p.name == "oxHead" && p.base != headOff) return fail("device head not at the head offset");
  }
  const int fd = open(flash.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + flash);
  // The device head last: until it is written the board keeps its old layout.
  std::stable_partition(pieces.begin(), pieces.end(), [](const Piece &p) { return p.name != "oxHead"; });
  for (const auto &p : pieces) {
    std::printf("write %-12s 0x%08x..0x%08x\n", p.name.c_str(), p.base, p.base + p.len);
    if (pwrite(fd, img.data() + p.off, p.len, p.base) != static_cast<ssize_t>(p.len)) {
      close(fd);
      return fail("write failed at " + std::to_string(p.base));
    }
  }
  fsync(fd);
  close(fd);
  std::printf("upgrade done: %s\n", info.swVersion);
  return 0;
}
