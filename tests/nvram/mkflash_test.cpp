// mkflash builds the products' flash images that the partition manager reads.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "factoryinfo.h"
#include "flashdev.h"
#include "nvram.h"
#include "test_util.h"

namespace {

// HUB_BINARY_DIR and HUB_SOURCE_DIR are macros that the build supplies.
const std::string kTool = std::string(HUB_BINARY_DIR) + "/bin/mkflash";
const std::string kSource = HUB_SOURCE_DIR;

struct ToolRun {
  int status;
  std::string output;
};

// Runs the tool through the shell with stderr merged into stdout and collects all of its output.
// The status is the exit code, or -1 when the process did not exit normally.
ToolRun run(const std::string &args) {
  const std::string cmd = kTool + " " + args + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// The process id in the name keeps concurrent test runs from sharing files.
std::string tempPath(const char *name) { return std::string("/tmp/mkflash_test.") + std::to_string(getpid()) + "." + name; }

using testutil::captured;

// One product: its layout directory, the line its support list must contain, the MAC its factory
// data must return, and how many radio slots in "art" must be marked.
struct ProductCase {
  const char *product;
  const char *supportLine;
  unsigned char mac[6];
  int radios;
};

TEST(Mkflash, ProductImages) {
  const std::vector<ProductCase> cases = {
      {"ap-dual", "OAP320:1.0", {0x00, 0xA0, 0xC9, 0x32, 0x00, 0x01}, 2},
      {"ap-single", "OAP110:2.1", {0x00, 0xA0, 0xC9, 0x11, 0x00, 0x02}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.product);
    const std::string img = tempPath(c.product);
    // Builds the image from the product's flash.layout, then points the flash layer at it and
    // resets both managers, as TestFlash::install does.
    const ToolRun r = run("-o " + img + " " + kSource + "/board/products/" + c.product + "/flash.layout");
    ASSERT_EQ(r.status, 0) << r.output;
    flash_setDevicePath(img.c_str());
    nm_resetForTest();
    fi_resetForTest();
    captured([] { ASSERT_EQ(nm_init(), 0); });

    NM_PTN_ENTRY *rt = nm_getRuntimeTable();
    // "partition-ta" is the 12 characters of "partition-table" that the device head keeps.
    for (const char *name : {"factoryBoot", "kernel", "rootfs", "rootfs_data", "factoryInfo", "art", "oxHead",
                             "support-list", "soft-version", "log", "partition-ta"})
      EXPECT_NE(nm_lib_ptnNameToEntry(rt, name), nullptr) << name;
    // The head partition must start exactly where the partition manager reads the device head.
    EXPECT_EQ(nm_lib_ptnNameToEntry(rt, "oxHead")->base, NM_DEVICE_HEAD_OFFSET);

    char ver[64];
    ASSERT_EQ(nm_api_getSoftVersion(ver, sizeof ver), 0);
    EXPECT_STREQ(ver, "1.2.3 Build 20210319 Rel. 45678");

    unsigned char mac[6];
    // Each factory-info getter returns the number of bytes it filled, which is its field's full
    // length.
    captured([&] { EXPECT_EQ(fi_getMacAddr(mac), 6); });
    EXPECT_EQ(0, std::memcmp(mac, c.mac, 6));
    unsigned char dsn[17], id[40], hw[32];
    captured([&] {
      EXPECT_EQ(fi_getDsn(dsn), 17);
      EXPECT_EQ(fi_getDeviceId(id), 40);
      EXPECT_EQ(fi_getHardwareId(hw), 32);
    });

    // Support list: framed text whose lines name the product.
    std::vector<unsigned char> buf(4096, 0);
    const int n = nm_api_readPtnFromNvram("support-list", buf.data(), static_cast<int>(buf.size()));
    // More than 12 bytes are needed to hold the 13-character "SupportList:\n" prefix. rfind at
    // position 0 tests for that prefix only.
    ASSERT_GT(n, 12);
    const std::string list(reinterpret_cast<char *>(buf.data()), static_cast<size_t>(n));
    EXPECT_EQ(list.rfind("SupportList:\n", 0), 0u);
    // The support line must appear as a whole line, with a newline on both sides.
    EXPECT_NE(list.find(std::string("\n") + c.supportLine + "\n"), std::string::npos);

    // The partition index behind its 4 bytes lists the same partitions, full names.
    const NM_PTN_ENTRY *pt = nm_lib_ptnNameToEntry(rt, "partition-ta");
    ASSERT_NE(pt, nullptr);
    // The read is capped at the partition size minus 8, the framed header length seen in the
    // framed-partition tests.
    const int m = read_framed_from_configflash(pt->base, buf.data(), pt->size - 8);
    ASSERT_GT(m, 4);
    NM_PTN_ENTRY index[NM_PTN_NUM_MAX];
    ASSERT_EQ(nm_lib_parsePtnIndexFile(index, reinterpret_cast<char *>(buf.data()) + 4), 0);
    const NM_PTN_ENTRY *full = nm_lib_ptnNameToEntry(index, "partition-table");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->base, pt->base);
    // Every runtime entry except the truncated head name must appear in the index with the same
    // base and size. The loop stops at the first empty name.
    for (int i = 0; i < NM_PTN_NUM_MAX && rt[i].name[0]; ++i) {
      if (std::strcmp(rt[i].name, "partition-ta") == 0) continue;
      const NM_PTN_ENTRY *e = nm_lib_ptnNameToEntry(index, rt[i].name);
      ASSERT_NE(e, nullptr) << rt[i].name;
      EXPECT_EQ(e->base, rt[i].base);
      EXPECT_EQ(e->size, rt[i].size);
    }

    // Calibration markers, one per radio.
    const NM_PTN_ENTRY *art = nm_lib_ptnNameToEntry(rt, "art");
    // Slot r is read at art base + 510 + 4096 * r, so slot 1 is at base + 4606. A one-radio
    // product must mark slot 0 only, and slots 1 to 3 must stay unmarked.
    for (int radio = 0; radio < 4; ++radio) {
      unsigned char mark[2];
      ASSERT_EQ(read_from_configflash(art->base + 510 + 4096 * radio, mark, 2), 2);
      EXPECT_EQ(mark[0] == 0x34 && mark[1] == 0x12, radio < c.radios) << "radio " << radio;
    }

    // The configuration store starts empty.
    EXPECT_EQ(nm_api_readPtnFromNvram("rootfs_data", buf.data(), 100), 0);

    const ToolRun show = run("--show " + img);
    EXPECT_EQ(show.status, 0);
    EXPECT_NE(show.output.find("head marker:   ok"), std::string::npos) << show.output;
    std::remove(img.c_str());
  }
  // Every image has been removed, so the device path is cleared.
  flash_setDevicePath(nullptr);
}

// One layout the tool must refuse: a label, the layout text, and a substring its error output must
// contain.
struct BadLayout {
  const char *what;
  std::string text;
  const char *message;
};

TEST(Mkflash, BadLayoutsAreRefused) {
  const std::string base = "size 0x80000\npartition oxHead 0x60000 0x1000\n";
  std::string many = "size 0x80000\npartition oxHead 0x60000 0x1000\n";
  // This gives oxHead plus p0 to p22, which is 24 partitions and one more than the 23 allowed.
  // Partition pN is 16 bytes at 16 * N.
  for (int i = 0; i < 23; ++i) many += "partition p" + std::to_string(i) + " " + std::to_string(i * 16) + " 16\n";
  // Worked limits: 0x7ff00 + 0x200 = 0x80100 passes the 0x80000 end. 0x60800 falls inside oxHead's
  // 0x60000 to 0x61000. "12345" is 5 bytes for a 4-byte partition. kernel_image_a and
  // kernel_image_b share the 12 characters "kernel_image".
  const std::vector<BadLayout> cases = {
      {"overlap", base + "partition a 0x60800 0x100\n", "partitions oxHead and a overlap"},
      {"outside", base + "partition a 0x7ff00 0x200\n", "lies outside the flash"},
      {"unknown", base + "colour red\n", "unknown statement 'colour'"},
      {"too many", many, "at most 23 partitions"},
      {"long name", base + "partition abcdefghijklmnopq 0 16\n", "1-15 characters"},
      {"bad number", base + "partition a 12k 16\n", "not a number: 12k"},
      {"bad id", base + "firmware-id 0011\n", "16 bytes"},
      {"odd hex", base + "partition factoryInfo 0 0x1000\nfactory factoryInfo 1 hex 123\n", "odd number of hex digits"},
      {"no head partition", "size 0x80000\npartition a 0 16\n", "no partition holds the device head"},
      {"data too big", base + "partition log 0 4\ntext log \"12345\"\n", "data larger than partition log"},
      {"unterminated", base + "description \"abc\n", "unterminated text"},
      {"missing include", "include nowhere.layout\n", "cannot read"},
      {"undeclared partition", base + "text kernel \"x\"\n", "no partition kernel"},
      {"names the head cannot tell apart", base + "partition kernel_image_a 0 16\npartition kernel_image_b 16 16\n",
       "share the 12 characters the device head keeps"},
      {"blank in a name", base + "partition \"a b\" 0 16\n", "printable characters without blanks"},
      {"control byte in a name", base + "partition \"a\\x01\" 0 16\n", "printable characters without blanks"},
  };
  const std::string layout = tempPath("layout");
  const std::string img = tempPath("bad.img");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary stream closes at the end of the statement, so the layout is complete before
    // the tool runs.
    std::ofstream(layout) << c.text;
    const ToolRun r = run("-o " + img + " " + layout);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // A refused layout must leave no output file behind, which is also why img is never removed.
    EXPECT_FALSE(std::ifstream(img).good());
  }
  std::remove(layout.c_str());
}

}  // namespace
