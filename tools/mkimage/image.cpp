// Firmware upgrade images (see image.h).
#include "image.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "flashdev.h"
#include "nvram.h"
#include "nvupgrade.h"
#include "seal.h"

namespace mkimage {

namespace {

// Partitions the default choice in carriedBlocks skips even when the layout gives them data; a
// list of names passed as only is not filtered by this set.
const std::set<std::string> kNeverCarried = {"factoryBoot", "factoryInfo", "art", "rootfs_data", "log"};

// Offset of the first data block in a web image; the directory must end at or before it.
constexpr uint32_t kWebDataStart = 0x1000;
// Each carried block starts at a multiple of 16 within the debug content or the web image.
constexpr uint32_t kAlign = 16;

// Most significant byte first, the order be32 reads back: 0x00012345 is stored as 00 01 23 45.
void putBe32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

uint32_t be32(const unsigned char *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Exact-name linear search; the first partition with that name wins, null when there is none.
const mkflash::Partition *find(const mkflash::Layout &L, const std::string &name) {
  for (const auto &p : L.partitions)
    if (p.name == name) return &p;
  return nullptr;
}

// The bytes a partition holds in the flash image: a framed partition its
// frame, a raw one without trailing erased bytes.
std::vector<unsigned char> partitionBytes(const std::vector<unsigned char> &flash, const mkflash::Partition &p) {
  const unsigned char *b = flash.data() + p.base;
  // A framed partition's first four bytes are its big-endian length; a value other than the erased
  // 0xFFFFFFFF that fits with the frame head in the partition gives frame head plus that many
  // bytes, e.g. length 0x200 yields FLASH_FRAME_HEAD_LEN + 0x200 bytes.
  if (!nm_lib_isRawPtn(p.name.c_str())) {
    const uint32_t n = be32(b);
    if (n != 0xFFFFFFFFu && uint64_t{n} + FLASH_FRAME_HEAD_LEN <= p.size)
      return std::vector<unsigned char>(b, b + FLASH_FRAME_HEAD_LEN + n);
  }
  // Raw partitions, and framed ones whose length is erased or too large, are cut before their
  // trailing 0xFF bytes; an all-erased partition yields an empty vector.
  uint32_t n = p.size;
  while (n > 0 && b[n - 1] == 0xFF) --n;
  return std::vector<unsigned char>(b, b + n);
}

// Grows v with the given byte up to `to`; never shrinks it.
void pad(std::vector<unsigned char> &v, size_t to, unsigned char with) {
  if (v.size() < to) v.resize(to, with);
}

}  // namespace

// Builds the whole flash image once and slices every block out of it, so each block holds the
// bytes the layout would put on flash.
std::vector<Block> carriedBlocks(const mkflash::Layout &L, const std::vector<std::string> &only) {
  const std::vector<unsigned char> flash = mkflash::build(L);
  std::vector<std::string> names;
  auto add = [&names](const std::string &n) {
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  // partition-table and oxHead come first in that order; add drops repeats, so a name given twice
  // keeps its first position.
  add("partition-table");
  add("oxHead");
  if (only.empty()) {
    for (const auto &c : L.contents)
      if ((c.kind == "data" || c.kind == "fill") && kNeverCarried.count(c.ptn) == 0) add(c.ptn);
  } else {
    for (const auto &n : only) add(n);
  }
  std::vector<Block> out;
  for (const auto &n : names) {
    const mkflash::Partition *p = find(L, n);
    if (p == nullptr) throw mkflash::LayoutError("image", "no partition " + n + " in the layout");
    // partition-table is carried only when a layout content of kind "index" targets it, even if
    // the partition itself exists.
    if (n == "partition-table") {
      bool indexed = false;
      for (const auto &c : L.contents) indexed = indexed || (c.kind == "index" && c.ptn == n);
      if (!indexed) throw mkflash::LayoutError("image", "the layout has no partition-index partition-table");
    }
    Block b{n, partitionBytes(flash, *p)};
    // An empty block, such as a raw partition that is all 0xFF, is an error rather than a
    // zero-length entry.
    if (b.data.empty()) throw mkflash::LayoutError("image", "partition " + n + " has no data");
    out.push_back(std::move(b));
  }
  return out;
}

// The key has to be in the digest field before hashing because the hashed range starts at that
// field; the digest then replaces the key.
void sealDebugImage(std::vector<unsigned char> &image) {
  std::memcpy(image.data() + NM_IMAGE_DIGEST_OFF, md5_getImageKey(), SEAL_KEY_LEN);
  unsigned char digest[SEAL_DIGEST_LEN];
  md5_make_digest(digest, image.data() + NM_IMAGE_DIGEST_OFF, image.size() - NM_IMAGE_DIGEST_OFF);
  std::memcpy(image.data() + NM_IMAGE_DIGEST_OFF, digest, sizeof digest);
}

// Content starts with NM_UPGRADE_PTN_TABLE_OFF zero bytes for the upgrade-info text, then the
// index, then the other blocks at 16-byte alignment; the info text is copied over that start once
// all offsets are known.
std::vector<unsigned char> debugImage(const mkflash::Layout &L, const std::vector<std::string> &only) {
  const std::vector<Block> blocks = carriedBlocks(L, only);
  std::vector<unsigned char> content(NM_UPGRADE_PTN_TABLE_OFF, 0);
  std::string info;
  // The partition table's frame: length, frame bytes, 4 carried bytes, index text.
  for (const auto &b : blocks) {
    if (b.name != "partition-table") continue;
    if (b.data.size() < FLASH_FRAME_HEAD_LEN + 4) throw mkflash::LayoutError("image", "empty partition index");
    // Skips the frame head, keeping the 4 carried bytes and the index text, then adds a zero byte
    // so the text ends there.
    content.insert(content.end(), b.data.begin() + FLASH_FRAME_HEAD_LEN, b.data.end());
    content.push_back(0);
  }
  for (const auto &b : blocks) {
    if (b.name == "partition-table") continue;
    // The base written in each info line is the content offset after padding: a content size of
    // 0x1234 becomes 0x1240.
    pad(content, (content.size() + kAlign - 1) / kAlign * kAlign, 0);
    char line[96];
    std::snprintf(line, sizeof line, "fwup-ptn %s base 0x%zx size 0x%zx\n", b.name.c_str(), content.size(),
                  b.data.size());
    info += line;
    content.insert(content.end(), b.data.begin(), b.data.end());
  }
  // The info text is copied over the zeroed start of content, so its length is bounded here before
  // the copy.
  if (info.size() >= NM_UPGRADE_INFO_MAX) throw mkflash::LayoutError("image", "too many partitions for the upgrade-info text");
  std::memcpy(content.data(), info.data(), info.size());
  // Short content is zero-padded so head plus content reach NM_IMAGE_LEN_MIN.
  pad(content, NM_IMAGE_LEN_MIN - NM_IMAGE_CONTENT_OFF, 0);

  // Head and content in one allocation (GCC 12 misreads an insert behind
  // the head as an out-of-bounds copy).
  std::vector<unsigned char> image(NM_IMAGE_CONTENT_OFF + content.size(), 0);
  std::copy(content.begin(), content.end(), image.begin() + NM_IMAGE_CONTENT_OFF);
  if (image.size() > NM_IMAGE_LEN_MAX)
    throw mkflash::LayoutError("image", "image of " + std::to_string(image.size()) + " bytes is longer than " +
                                            std::to_string(NM_IMAGE_LEN_MAX));
  // Sealing must be the last change, since any later write inside the digested range would leave
  // the digest stale.
  putBe32(image.data(), static_cast<uint32_t>(image.size()));
  sealDebugImage(image);
  return image;
}

// A 0x1000-byte head with the head marker, a big-endian 16-bit block count and one zero-filled
// directory entry per block (name cut to NM_WEB_DIR_NAME_LEN, big-endian start offset), then the
// blocks at 16-byte boundaries with 0xFF filler; no length field or digest is written.
std::vector<unsigned char> webImage(const mkflash::Layout &L, const std::vector<std::string> &only) {
  const std::vector<Block> blocks = carriedBlocks(L, only);
  const size_t dirEnd = NM_WEB_DIR_OFF + NM_WEB_DIR_ENTRY_LEN * blocks.size();
  // Checked up front so every directory write in the loop lands inside the first 0x1000 bytes.
  if (dirEnd > kWebDataStart) throw mkflash::LayoutError("image", "too many partitions for the directory");
  std::vector<unsigned char> image(kWebDataStart, 0);
  std::memcpy(image.data() + NM_WEB_MARKER_OFF, nm_headMarker, NM_HEAD_MARKER_LEN);
  image[NM_WEB_DIR_NUM_OFF] = static_cast<unsigned char>(blocks.size() >> 8);
  image[NM_WEB_DIR_NUM_OFF + 1] = static_cast<unsigned char>(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    pad(image, (image.size() + kAlign - 1) / kAlign * kAlign, 0xFF);
    // e is taken after pad, which may reallocate, and is not used after the insert, which may
    // reallocate again.
    unsigned char *e = image.data() + NM_WEB_DIR_OFF + NM_WEB_DIR_ENTRY_LEN * i;
    std::memset(e, 0, NM_WEB_DIR_ENTRY_LEN);
    std::memcpy(e, blocks[i].name.data(), std::min<size_t>(blocks[i].name.size(), NM_WEB_DIR_NAME_LEN));
    putBe32(e + NM_WEB_DIR_ADDR_OFF, static_cast<uint32_t>(image.size()));
    image.insert(image.end(), blocks[i].data.begin(), blocks[i].data.end());
  }
  return image;
}

}  // namespace mkimage
