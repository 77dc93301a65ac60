// A flash image file for tests: erased bytes, a device head and partitions.
#ifndef HUB_TEST_FLASH_IMAGE_H
#define HUB_TEST_FLASH_IMAGE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "factoryinfo.h"
#include "flashdev.h"
#include "nvram.h"

// One partition record for the device head: its name, its start offset in the flash and its length
// in bytes.
struct TestPtn {
  std::string name;
  uint32_t base;
  uint32_t size;
};

// The partitions of the test flash (512 KiB).
inline std::vector<TestPtn> testPartitions() {
  // Every partition lies inside the default 512 KiB image. "log" and "tiny" are only 16 bytes
  // each, so the tests can reach their bounds with a few bytes of data.
  return {
      {"factoryInfo", 0x10000, 0x10000}, {"art", 0x20000, 0x10000},   {"log", 0x30000, 16},
      {"tiny", 0x30100, 16},             {"rootfs_data", 0x40000, 0x20000}, {"oxHead", 0x60000, 0x1000},
  };
}

// Holds an in-memory image filled with 0xFF and the path of a temporary file. Tests edit the
// image, then save() or install() writes it out for the flash layer to read. Copying is deleted so
// that no two objects unlink the same file.
class TestFlash {
 public:
  explicit TestFlash(size_t size = 0x80000) : img_(size, 0xFF) {
    char tmpl[] = "/tmp/hubflash.XXXXXX";
    // mkstemp replaces the X's and creates the file. The descriptor is closed at once because
    // save() and load() reopen the file by path.
    const int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    path_ = tmpl;
  }
  ~TestFlash() {
    unlink(path_.c_str());
    // Clears the flash layer's device path so that no later test reads this deleted file.
    flash_setDevicePath(nullptr);
  }
  TestFlash(const TestFlash &) = delete;
  TestFlash &operator=(const TestFlash &) = delete;

  // Writes v most significant byte first, so 0x00020000 becomes 00 02 00 00.
  static void put32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
  }

  // Writes the device head; declared overrides the partition count written.
  void head(const std::vector<TestPtn> &ptns, const char *version = "1.2.3 Build 20210319 Rel. 45678",
            int64_t declared = -1) {
    unsigned char *h = img_.data() + NM_DEVICE_HEAD_OFFSET;
    // The whole head is zeroed first, so short names and the version string end in zero bytes.
    std::memset(h, 0, NM_DEVICE_HEAD_LEN);
    for (int i = 0; i < NM_FWID_LEN; ++i) h[NM_HEAD_FWID_OFF + i] = static_cast<unsigned char>(0xA0 + i);
    std::memcpy(h + NM_HEAD_DESC_OFF, "TESTFW", 6);
    std::memcpy(h + NM_HEAD_MARKER_OFF, nm_headMarker, NM_HEAD_MARKER_LEN);
    std::snprintf(reinterpret_cast<char *>(h + NM_HEAD_SWVER_OFF), NM_SW_VERSION_LEN, "%s", version);
    // A negative declared writes the real record count. Tests pass larger, smaller or 0xFFFFFFFF
    // counts to see how the parser bounds them.
    put32(h + NM_HEAD_PTNNUM_OFF, declared >= 0 ? static_cast<uint32_t>(declared) : static_cast<uint32_t>(ptns.size()));
    // At most NM_HEAD_PTN_MAX records are written, whatever count was declared. A name at least as
    // long as its field is cut to the field's length and gets no terminator.
    for (size_t i = 0; i < ptns.size() && i < NM_HEAD_PTN_MAX; ++i) {
      unsigned char *rec = h + NM_HEAD_PTN_OFF + i * NM_HEAD_PTN_LEN;
      std::memcpy(rec + NM_HEAD_PTN_NAME_OFF, ptns[i].name.data(),
                  ptns[i].name.size() < NM_HEAD_PTN_NAME_LEN ? ptns[i].name.size() : NM_HEAD_PTN_NAME_LEN);
      put32(rec + NM_HEAD_PTN_BASE_OFF, ptns[i].base);
      put32(rec + NM_HEAD_PTN_SIZE_OFF, ptns[i].size);
    }
  }

  void bytes(uint32_t offset, const std::vector<unsigned char> &data) {
    // The caller must keep offset plus data.size() within the image.
    std::memcpy(img_.data() + offset, data.data(), data.size());
  }

  // Saves the image and points the flash layer and the managers at it.
  void install() {
    // Order matters: the file must hold the current image before the path is set and both managers
    // are reset, so the next init reads this image.
    save();
    flash_setDevicePath(path_.c_str());
    nm_resetForTest();
    fi_resetForTest();
  }

  void save() const {
    FILE *f = std::fopen(path_.c_str(), "wb");
    std::fwrite(img_.data(), 1, img_.size(), f);
    std::fclose(f);
  }

  // Returns what is in the file, not img_, so tests see what the partition manager wrote. The
  // result is cut to the number of bytes actually read.
  std::vector<unsigned char> load() const {
    std::vector<unsigned char> out(img_.size());
    FILE *f = std::fopen(path_.c_str(), "rb");
    const size_t n = std::fread(out.data(), 1, out.size(), f);
    std::fclose(f);
    out.resize(n);
    return out;
  }

  const std::string &path() const { return path_; }
  std::vector<unsigned char> &image() { return img_; }

 private:
  std::vector<unsigned char> img_;
  std::string path_;
};

#endif
