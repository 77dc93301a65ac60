// Debug-mode upgrade on a flash image file: images from mkimage's library and
// the board's product layouts, the checks of the upgrade table, the write
// with its move / preserve / clear rules, and a flash left untouched by every
// refused image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "flashdev.h"
#include "image.h"
#include "layout.h"
#include "nvram.h"
#include "nvupgrade.h"
#include "seal.h"
#include "test_util.h"

namespace {

using testutil::captured;
using Bytes = std::vector<unsigned char>;

// Source tree root, from which the board's layouts are read.
const std::string kSrc = HUB_SOURCE_DIR;
// Product string handed to the upgrade code through the productString hook; SetUp resets it, and
// the support-list test changes it for each case.
const char *g_product = "OAP320:1.0";
const char *productString() { return g_product; }

// A layout description given as text, read with the product files at hand.
mkflash::Layout layoutFrom(const std::string &text) {
  // Reads the text as if it were a file beside the product layouts: the reader answers that one
  // path with the given text and takes every other path, such as an included file, from disk.
  mkflash::Layout L;
  const std::string self = kSrc + "/board/products/ap-dual/upgrade-test.layout";
  mkflash::readLayout(self, L, [&](const std::string &path, std::string &out) {
    if (path == self) {
      out = text;
      return true;
    }
    return mkflash::readFromDisk(path, out);
  });
  return L;
}

// The new firmware of the tests: same map as the board's, new version, data.
std::string newFirmware(const std::string &extra = "", const std::string &support = "OAP320:1.0") {
  // support goes between SupportList: and the newline of the support-list text, and extra is
  // appended after the last line, so callers can add layout lines.
  return "include ../../flash/common.layout\n"
         "firmware-id 4F58A3200100000000000000000001A0\n"
         "description \"OAP320 v1\"\n"
         "soft-version \"1.3.0 Build 20260101 Rel. 50000\"\n"
         "text support-list \"SupportList:\\n" + support + "\\n\"\n"
         "text soft-version \"soft_ver:1.3.0 Build 20260101 Rel. 50000\\n\"\n"
         "text kernel \"kernel 1.3.0\\n\"\n"
         "text rootfs \"root file system 1.3.0\\n\"\n" + extra;
}

// A 16-byte digest, used to compare whole flash images compactly.
Bytes md5(const Bytes &b) {
  Bytes d(16);
  md5_make_digest(d.data(), b.data(), b.size());
  return d;
}

class Upgrade : public ::testing::Test {
 protected:
  // Each test starts from a fresh flash file built from the board's full layout, and the flash
  // device is then pointed at it.
  void SetUp() override {
    char tmpl[] = "/tmp/upgrade_test.XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
    mkflash::Layout L;
    mkflash::readLayout(kSrc + "/board/products/ap-dual/flash.layout", L);
    write(mkflash::build(L));
    flash_setDevicePath(path_.c_str());
    // The upgrade state and environment are reset before the hooks are set; sleeps return at once
    // and each watchdog stop is counted.
    nm_resetForTest();
    nm_upgradeClear();
    nm_upgradeResetEnv();
    nm_upgradeEnv()->sleepMs = [](int) {};
    nm_upgradeEnv()->stopWatchdog = [] { ++watchdogStops; };
    nm_upgradeEnv()->productString = productString;
    watchdogStops = 0;
    g_product = "OAP320:1.0";
    // nm_init runs after the device path and hooks are in place; its console output is ignored.
    captured([] { nm_init(); });
  }
  // Undoes SetUp and removes the flash file.
  void TearDown() override {
    nm_upgradeResetEnv();
    nm_upgradeClear();
    flash_setDevicePath(nullptr);
    nm_resetForTest();
    std::remove(path_.c_str());
  }
  void write(const Bytes &b) {
    std::ofstream f(path_, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  Bytes flash() const {
    std::ifstream f(path_, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // Builds and writes the content of a debug-mode image; the build result.
  int run(const Bytes &image, std::string *console = nullptr, bool write = true) {
    // The upgrade content starts NM_IMAGE_CONTENT_OFF bytes into the image; len is what follows.
    const unsigned char *content = image.data() + NM_IMAGE_CONTENT_OFF;
    const int len = static_cast<int>(image.size() - NM_IMAGE_CONTENT_OFF);
    int rc = -1;
    const std::string out = captured([&] {
      // The write runs only after a successful build and when write is set; a failed write becomes
      // -1, while a failed build keeps its own code, such as NM_UPGRADE_BAD_IMAGE.
      rc = nm_buildUpgradeStruct(content, len);
      if (rc == 0 && write) rc = nm_upgradeFwupFile(content, len) == 0 ? 0 : -1;
    });
    if (console) *console = out;
    return rc;
  }
  // Reads the whole flash file again on each call and returns n bytes from the given offset.
  std::string text(uint32_t at, size_t n) const {
    const Bytes f = flash();
    return std::string(reinterpret_cast<const char *>(f.data()) + at, n);
  }
  static int watchdogStops;
  std::string path_;
};
// Counts stopWatchdog calls; SetUp sets it to 0 before each test.
int Upgrade::watchdogStops = 0;

TEST_F(Upgrade, ImageReplacesFirmwareAndKeepsFactoryDataAndConfiguration) {
  const Bytes before = flash();
  const Bytes image = mkimage::debugImage(layoutFrom(newFirmware()), {});
  std::string out;
  ASSERT_EQ(run(image, &out), 0) << out;
  EXPECT_TRUE(testutil::contains(out, "Firmware supports OAP320:1.0, check OK..\n"));
  EXPECT_TRUE(testutil::contains(out, "\r\nDone.\r\n"));
  // The watchdog is stopped exactly once for a written image; refused images in a later test must
  // leave it at 0.
  EXPECT_EQ(watchdogStops, 1);
  const Bytes after = flash();
  // The new identity and data are in flash.
  NM_PTN_ENTRY table[NM_PTN_NUM_MAX];
  NM_HEAD_INFO info;
  // Parses the device head now in flash to read the software version back.
  nm_lib_parseDeviceHead(after.data() + NM_DEVICE_HEAD_OFFSET, NM_DEVICE_HEAD_LEN, table, &info);
  EXPECT_STREQ(info.swVersion, "1.3.0 Build 20260101 Rel. 50000");
  // The kernel and rootfs texts from the layout are found at the offsets of the board's map.
  EXPECT_EQ(text(0x70000, 13), "kernel 1.3.0\n");
  EXPECT_EQ(text(0x270000, 23), "root file system 1.3.0\n");
  // Factory records, calibration, configuration, log and boot loader: untouched.
  for (const auto &[base, size] : std::vector<std::pair<uint32_t, uint32_t>>{
           {0x000000, 0x40000}, {0x40000, 0x10000}, {0x50000, 0x10000}, {0xfb0000, 0x30000}, {0xfe0000, 0x20000}})
    EXPECT_TRUE(std::equal(before.begin() + base, before.begin() + base + size, after.begin() + base)) << base;
  uint32_t written = 0, total = 0;
  int done = 0;
  // The progress record reports the write as done.
  nm_getUpgradeProgress(&written, &total, &done);
  EXPECT_EQ(done, 1);
  // After the upgrade the runtime table marks the kernel partition as used.
  EXPECT_EQ(nm_lib_ptnNameToEntry(nm_getRuntimeTable(), "kernel")->usedFlag, 1u);
}

TEST_F(Upgrade, PartitionsTheImageLacksAreMovedKeptOrCleared) {
  // New map: rootfs shrinks, "log" moves down, a new partition "extra" takes
  // its old place; the configuration stays where it is.
  mkflash::Layout L = layoutFrom(newFirmware());
  // rootfs starts at 0x270000, so at 0xd10000 bytes it ends at 0xf80000, where log is moved; extra
  // takes 0xfe0000 to 0x1000000, the old log area.
  for (auto &p : L.partitions) {
    if (p.name == "rootfs") p.size = 0xd10000;
    if (p.name == "log") p.base = 0xf80000;
  }
  L.partitions.push_back({"extra", 0xfe0000, 0x20000});
  Bytes f = flash();
  // Marks the old log and the configuration, so moved and kept content can be told apart from
  // cleared areas.
  std::memcpy(f.data() + 0xfe0000, "old log", 7);
  std::memcpy(f.data() + 0xfb0000 + 8, "config", 6);
  write(f);
  const Bytes image = mkimage::debugImage(L, {});
  std::string out;
  ASSERT_EQ(run(image, &out), 0) << out;
  EXPECT_EQ(text(0xf80000, 7), "old log");             // moved with its content
  EXPECT_EQ(text(0xfe0000, 0x20000), std::string(0x20000, '\0'));  // new: cleared
  const Bytes after = flash();
  // The configuration area from 0xfb0000 up to 0xfe0000 is byte for byte as before.
  EXPECT_TRUE(std::equal(f.begin() + 0xfb0000, f.begin() + 0xfe0000, after.begin() + 0xfb0000));
  // The new partition is added to the runtime table.
  EXPECT_NE(nm_lib_ptnNameToEntry(nm_getRuntimeTable(), "extra"), nullptr);
}

// A refused-image case: an edit of the content, the expected build code and a text the console
// output must contain.
struct BadImage {
  const char *what;
  std::function<void(Bytes &content)> edit;  // edits the upgrade content
  int code;
  const char *message;
};

// Replaces the first occurrence of from in the upgrade-info text.
void editInfo(Bytes &c, const std::string &from, const std::string &to) {
  // The info text is read as a NUL-terminated string from the start of the content.
  std::string info(reinterpret_cast<const char *>(c.data()));
  const size_t at = info.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  info.replace(at, from.size(), to);
  ASSERT_LT(info.size(), NM_UPGRADE_INFO_MAX);
  // Clears everything before the partition table, so a shorter text leaves no old tail behind and
  // stays terminated.
  std::memset(c.data(), 0, NM_UPGRADE_PTN_TABLE_OFF);
  std::memcpy(c.data(), info.data(), info.size());
}

void editIndex(Bytes &c, const std::string &from, const std::string &to) {
  // The index text starts at NM_UPGRADE_PTN_INDEX_OFF and is edited in place; the assertion keeps
  // the result no longer than the text already there.
  std::string idx(reinterpret_cast<const char *>(c.data()) + NM_UPGRADE_PTN_INDEX_OFF);
  const size_t at = idx.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  idx.replace(at, from.size(), to);
  ASSERT_LE(idx.size(), std::strlen(reinterpret_cast<const char *>(c.data()) + NM_UPGRADE_PTN_INDEX_OFF));
  std::memset(c.data() + NM_UPGRADE_PTN_INDEX_OFF, ' ', idx.size());
  std::memcpy(c.data() + NM_UPGRADE_PTN_INDEX_OFF, idx.data(), idx.size());
}

TEST_F(Upgrade, RefusedImagesLeaveFlashByteForByte) {
  // Index edits keep their length: partition-tablX, log in place of art and the changed base
  // values have as many characters as what they replace.
  const std::vector<BadImage> cases = {
      {"info names a partition the index lacks",
       [](Bytes &c) { editInfo(c, "fwup-ptn kernel", "fwup-ptn kernal"); }, NM_UPGRADE_BAD_IMAGE,
       "invalid partition-index-file para id.\r\n"},
      {"unknown info key", [](Bytes &c) { editInfo(c, "fwup-ptn kernel base", "fwup-ptn kernel bass"); },
       NM_UPGRADE_BAD_IMAGE, "invalid para id.\r\n"},
      {"bad start value", [](Bytes &c) { editInfo(c, "fwup-ptn kernel base 0x", "fwup-ptn kernel base 1k"); },
       NM_UPGRADE_BAD_IMAGE, "parse upgradeInfo start value failed.\r\n"},
      {"bad length value", [](Bytes &c) { editInfo(c, " size 0x", " size -0x"); }, NM_UPGRADE_BAD_IMAGE,
       "parse upgradeInfo len value failed.\r\n"},
      {"data past the end of the image", [](Bytes &c) { editInfo(c, " size 0x", " size 0x7fff"); },
       NM_UPGRADE_BAD_IMAGE, "update data end out of fwup-file.\r\n"},
      {"no partition table in the index", [](Bytes &c) { editIndex(c, "partition partition-table", "partition partition-tablX"); },
       NM_UPGRADE_BAD_IMAGE, "no partition-table in fwup-file.\r\n"},
      {"duplicate partition in the index", [](Bytes &c) { editIndex(c, "partition art", "partition log"); },
       NM_UPGRADE_BAD_IMAGE, "parse new ptn-index failed.\r\n"},
      {"overlapping partitions", [](Bytes &c) { editIndex(c, "partition art base 0x50000", "partition art base 0x40000"); },
       NM_UPGRADE_BAD_IMAGE, "overlaps"},
      {"partition outside the flash", [](Bytes &c) { editIndex(c, "partition log base 0xfe0000", "partition log base 0xff0000"); },
       NM_UPGRADE_BAD_IMAGE, "outside the flash"},
      {"required partition missing", [](Bytes &c) { editIndex(c, "partition factoryBoot", "partition factoryBooX"); },
       NM_UPGRADE_BAD_IMAGE, "ptn \"factoryBoot\" not found whether in fwup-file or NVRAM.\r\n"},
  };
  // " size 0x7fff" puts 7fff in front of the original hex digits, so the size runs far past the
  // image; art at 0x40000 lands on the 0x10000-byte partition kept there; log at 0xff0000 with
  // 0x20000 bytes would end past 0x1000000.
  const Bytes before = flash();
  const Bytes good = mkimage::debugImage(layoutFrom(newFirmware()), {});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = good;
    Bytes content(image.begin() + NM_IMAGE_CONTENT_OFF, image.end());
    c.edit(content);
    std::copy(content.begin(), content.end(), image.begin() + NM_IMAGE_CONTENT_OFF);
    std::string out;
    EXPECT_EQ(run(image, &out), c.code);
    EXPECT_TRUE(testutil::contains(out, c.message)) << out;
    // A refused image must leave the flash digest unchanged and must not stop the watchdog.
    EXPECT_EQ(md5(flash()), md5(before));
    EXPECT_EQ(watchdogStops, 0);
  }
}

TEST_F(Upgrade, SupportListDecidesByProductPrefix) {
  struct Case {
    const char *list;
    const char *device;
    int code;
  };
  // The device string must begin a line of the list: text after it on that line is allowed,
  // earlier lines are passed over, and OAP320:1 is refused because it is shorter than the device
  // string.
  const std::vector<Case> cases = {
      {"OAP320:1.0", "OAP320:1.0", 0},
      {"OAP320:1.0 (any text after)", "OAP320:1.0", 0},
      {"OAP110:2.1\\r\\n\\r\\nOAP320:1.0", "OAP320:1.0", 0},
      {"OAP110:2.1", "OAP320:1.0", NM_UPGRADE_NOT_SUPPORTED},
      {"OAP320:1", "OAP320:1.0", NM_UPGRADE_NOT_SUPPORTED},
  };
  const Bytes before = flash();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.list);
    g_product = c.device;
    const Bytes image = mkimage::debugImage(layoutFrom(newFirmware("", c.list)), {});
    std::string out;
    // write is false, so only the build and its support check run; the flash is compared once,
    // after all cases.
    EXPECT_EQ(run(image, &out, false), c.code);
    if (c.code != 0) {
      EXPECT_TRUE(testutil::contains(out, "Firmware not supports OAP320:1.0, check failed..\n")) << out;
      EXPECT_TRUE(testutil::contains(out, "hardware version not support\r\n"));
    }
    // Drops the parsed upgrade state before the next case builds its own.
    nm_upgradeClear();
  }
  EXPECT_EQ(md5(flash()), md5(before));
}

TEST(UpgradePieces, LargeDataIsWrittenIn64KiBAlignedPieces) {
  struct Case {
    uint32_t base, len;
    std::vector<uint32_t> pieces;
  };
  // 0x70000 is 64 KiB aligned, so 200000 bytes split into three 65536-byte pieces and 3392; from
  // 0x71000 the first piece stops at the next boundary, 0x80000, after 61440 bytes, leaving 70000
  // - 61440 = 8560.
  const std::vector<Case> cases = {
      {0x70000, 200000, {65536, 65536, 65536, 3392}},
      {0x70000, 65536, {65536}},
      {0x71000, 70000, {61440, 8560}},
      {0x70000, 10, {10}},
  };
  for (const auto &c : cases) {
    uint32_t sizes[64];
    // sizes has room for 64 pieces, and 64 is passed as the limit.
    const int n = nm_lib_upgradePieces(c.base, c.len, sizes, 64);
    ASSERT_EQ(n, static_cast<int>(c.pieces.size()));
    EXPECT_EQ(std::vector<uint32_t>(sizes, sizes + n), c.pieces);
  }
}

TEST(MkImage, DebugImageIsSealedAndWebImageHasItsHeads) {
  mkflash::Layout L = layoutFrom(newFirmware());
  Bytes d = mkimage::debugImage(L, {});
  // The image's first 4 bytes hold its total length, big-endian, and the seal covers everything
  // after them with the image key.
  ASSERT_GE(d.size(), NM_IMAGE_LEN_MIN);
  EXPECT_EQ((uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | d[3]), d.size());
  EXPECT_EQ(seal_checkArea(d.data() + 4, d.size() - 4, md5_getImageKey()), 1);
  const std::string info(reinterpret_cast<const char *>(d.data()) + NM_IMAGE_CONTENT_OFF);
  // The info lists the partitions the image writes; none of the names in the second loop may
  // appear, and log has a leading space so it is matched only as a separate word.
  for (const char *p : {"fwup-ptn oxHead", "fwup-ptn kernel", "fwup-ptn rootfs", "fwup-ptn support-list"})
    EXPECT_TRUE(testutil::contains(info, p)) << info;
  for (const char *p : {"factoryInfo", "art", "rootfs_data", "factoryBoot", " log"})
    EXPECT_FALSE(testutil::contains(info, p)) << p;

  Bytes w = mkimage::webImage(L, {});
  // The web image carries the head marker at its fixed offset, and the oxHead entry's target
  // carries it again at 0x204, with the version at 0x218.
  EXPECT_EQ(std::memcmp(w.data() + NM_WEB_MARKER_OFF, nm_headMarker, NM_HEAD_MARKER_LEN), 0);
  const unsigned n = unsigned{w[NM_WEB_DIR_NUM_OFF]} << 8 | w[NM_WEB_DIR_NUM_OFF + 1];
  bool head = false;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned char *e = w.data() + NM_WEB_DIR_OFF + NM_WEB_DIR_ENTRY_LEN * i;
    if (std::strncmp(reinterpret_cast<const char *>(e), "oxHead", 12) != 0) continue;
    const uint32_t o = uint32_t{e[12]} << 24 | uint32_t{e[13]} << 16 | uint32_t{e[14]} << 8 | e[15];
    EXPECT_EQ(std::memcmp(w.data() + o + 0x204, nm_headMarker, NM_HEAD_MARKER_LEN), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(w.data()) + o + 0x218, "1.3.0 Build 20260101 Rel. 50000");
    head = true;
  }
  EXPECT_TRUE(head);
  // An unknown option name makes debugImage throw.
  EXPECT_THROW(mkimage::debugImage(L, {"nosuch"}), mkflash::LayoutError);
}

}  // namespace
