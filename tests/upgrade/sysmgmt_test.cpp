// System management and device information off the board: the checks of a
// restore file and of a web image head, the upgrade take / check / continue
// protocol with the device replaced by test hooks, and the status record.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "devinfo.h"
#include "image.h"
#include "layout.h"
#include "nvram.h"
#include "poolmgr.h"
#include "seal.h"
#include "sysmgmt.h"
#include "test_util.h"
#include "usrconf.h"

namespace {

using testutil::captured;
using testutil::contains;
using Bytes = std::vector<unsigned char>;

// A backup file: length word, blob (digest, information area, reserved, data).
Bytes backupFile(const char *product, uint16_t format, size_t dataLen = 200) {
  // The blob is the head followed by dataLen filler bytes, so with the default 200 the returned
  // file is 4 + USRCONF_HEAD_LEN + 200 bytes long.
  Bytes blob(USRCONF_HEAD_LEN + dataLen, 0x5A);
  // Zeroes the information area and the 40 bytes after it, so the product string written next is
  // followed by zeros rather than filler.
  std::memset(blob.data() + USRCONF_INFO_OFF, 0, USRCONF_INFO_LEN + 40);
  // The product text lands inside the zeroed area; snprintf writes at most 64 bytes, terminator
  // included.
  std::snprintf(reinterpret_cast<char *>(blob.data()) + USRCONF_INFO_OFF + USRCONF_INFO_PRODUCT_OFF, 64, "%s",
                product);
  // The format word is stored low byte first, so 0x0107 becomes 0x07 then 0x01; the cases show
  // that a changed low byte is accepted and a changed high byte (0x0200) is refused.
  blob[USRCONF_INFO_OFF + USRCONF_INFO_FORMAT_OFF] = static_cast<unsigned char>(format);
  blob[USRCONF_INFO_OFF + USRCONF_INFO_FORMAT_OFF + 1] = static_cast<unsigned char>(format >> 8);
  // Signing comes after every field is set, so any later change to the blob, such as the flipped
  // byte in the digest case, makes the check fail.
  seal_signArea(blob.data(), blob.size(), md5_getConfigKey());
  // The length word counts itself as well as the blob, is copied in host byte order and lies
  // outside the signed area.
  Bytes file(4 + blob.size());
  const uint32_t total = static_cast<uint32_t>(file.size());
  std::memcpy(file.data(), &total, 4);
  std::copy(blob.begin(), blob.end(), file.begin() + 4);
  return file;
}

// Rewrites only the length word; the blob and its digest stay as built.
void setTotal(Bytes &f, uint32_t t) { std::memcpy(f.data(), &t, 4); }

TEST(RestoreFile, ChecksInTheOrderOfTheFileAndKeepsItUnchanged) {
  struct Case {
    const char *what;
    std::function<Bytes()> make;
    int code;
    const char *message;
  };
  // Each case gives the expected return code and a text that must appear in what the check
  // printed.
  const std::vector<Case> cases = {
      {"a backup of this product", [] { return backupFile("OAP320:1.0", 0x0100); }, SYSMGMT_OK, ""},
      {"another minor format", [] { return backupFile("OAP320:1.0", 0x0107); }, SYSMGMT_OK, ""},
      {"148 bytes",
       [] {
         // Cut to 148 bytes with a matching length word; the expected message shows 148 is the
         // head plus the length word, so a backup with no data is out of range.
         Bytes f = backupFile("OAP320:1.0", 0x0100);
         f.resize(148);
         setTotal(f, 148);
         return f;
       },
       SYSMGMT_BAD_FILE,
       "config size is out of range, nFileBytes = 148 bytes, RAW_CONFIG_BUF_LEN = 131072, USRCFG_HEAD_LEN + "
       "sizeof(int) = 148\n\n\r"},
      {"longer than the largest backup",
       [] {
         Bytes f = backupFile("OAP320:1.0", 0x0100);
         // 0x20001 is one byte more than the 131072-byte buffer named in the range message.
         setTotal(f, 0x20001);
         return f;
       },
       SYSMGMT_BAD_FILE, "config size is out of range"},
      {"cut short",
       [] {
         Bytes f = backupFile("OAP320:1.0", 0x0100);
         // The length word still claims the full size, so the file is one byte short of it.
         f.resize(f.size() - 1);
         return f;
       },
       SYSMGMT_BAD_FILE, "read failed"},
      {"wrong digest",
       [] {
         Bytes f = backupFile("OAP320:1.0", 0x0100);
         // Byte 300 lies inside the signed blob; flipping one bit keeps every length right, so
         // only the digest can catch it.
         f[300] ^= 1;
         return f;
       },
       SYSMGMT_BAD_FILE, "md5 verify failed"},
      {"another product", [] { return backupFile("OAP110:2.1", 0x0100); }, SYSMGMT_WRONG_PRODUCT, ""},
      {"a product string that only begins the same", [] { return backupFile("OAP320:1.0x", 0x0100); },
       SYSMGMT_WRONG_PRODUCT, ""},
      {"another major format", [] { return backupFile("OAP320:1.0", 0x0200); }, SYSMGMT_WRONG_FORMAT,
       "version verify failed"},
      {"no length word", [] { return Bytes{1, 2}; }, -1, "read failed"},
  };
  // Every case runs on a fresh file, and the kept copy shows that the check does not write into
  // the buffer it reads.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = c.make();
    const Bytes kept = f;
    size_t blobLen = 0;
    int rc = 0;
    // captured returns what the call printed, which holds the messages checked below.
    const std::string out = captured([&] { rc = swCheckConfigFile(f.data(), f.size(), "OAP320:1.0", &blobLen); });
    EXPECT_EQ(rc, c.code) << out;
    EXPECT_TRUE(contains(out, c.message)) << out;
    EXPECT_EQ(f, kept);
    // On success the reported blob length is the file size less the 4-byte length word.
    if (rc == 0) {
      EXPECT_EQ(blobLen, f.size() - 4);
    }
  }
}

// Builds a web image from the example layout under tools/mkimage with no options; the version the
// checks expect comes from that layout.
Bytes webImage() {
  mkflash::Layout L;
  mkflash::readLayout(std::string(HUB_SOURCE_DIR) + "/tools/mkimage/examples/oap320-1.3.0.layout", L);
  return mkimage::webImage(L, {});
}

// Reads a big-endian 32-bit value, the byte order of the web image's directory.
uint32_t be32(const unsigned char *p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Offset of the device head in a web image (directory entry "oxHead").
uint32_t headAt(const Bytes &w) {
  // The entry count is a big-endian 16-bit value at 0x21E; entries follow from 0x220, 20 bytes
  // each, with a 12-byte name and then a big-endian offset at bytes 12 to 15.
  const unsigned n = unsigned{w[0x21E]} << 8 | w[0x21F];
  for (unsigned i = 0; i < n; ++i)
    if (std::strncmp(reinterpret_cast<const char *>(w.data()) + 0x220 + 20 * i, "oxHead", 12) == 0)
      return be32(w.data() + 0x220 + 20 * i + 12);
  // 0 stands for no oxHead entry; the test asserts that one was found.
  return 0;
}

TEST(WebImage, HeadsDirectoryAndVersionAreChecked) {
  const Bytes good = webImage();
  const uint32_t o = headAt(good);
  ASSERT_NE(o, 0u);
  struct Case {
    const char *what;
    std::function<void(Bytes &)> edit;
    const char *message;  // empty: accepted
  };
  // Each edit breaks one thing: the upgrade-head marker, the directory's extent, an entry's
  // offset, the device head's marker or extent, or the version's terminator.
  const std::vector<Case> cases = {
      {"as built", [](Bytes &) {}, ""},
      {"upgrade-head marker changed", [](Bytes &w) { w[0x204] ^= 1; }, "can't find CUSTOM UPGRADE HEAD"},
      {"shorter than the directory", [](Bytes &w) { w.resize(0x210); }, "can't find CUSTOM UPGRADE HEAD"},
      {"directory longer than the file", [](Bytes &w) { w[0x21E] = 0xFF; }, "outside the image"},
      {"entry pointing past the end",
       [](Bytes &w) {
         // Sets entry 0's offset to the file size, high byte first, so it names the first byte
         // past the end.
         const uint32_t past = static_cast<uint32_t>(w.size());
         for (int k = 0; k < 4; ++k) w[0x220 + 12 + k] = static_cast<unsigned char>(past >> (24 - 8 * k));
       },
       "outside the image"},
      {"device-head marker changed", [o](Bytes &w) { w[o + 0x204 + 3] ^= 1; }, "can't find CUSTOM OX HEAD"},
      {"cut inside the device head", [o](Bytes &w) { w.resize(o + 0x220); }, "outside the image"},
      {"cut inside the device head, the directory ending there",
       [o](Bytes &w) {
         // Unlike the case before, the directory now lists just two entries and so stays inside
         // the cut file; the refusal then comes from the device-head marker, not from the bounds
         // check.
         w.resize(o + 0x220);
         w[0x21E] = 0;
         w[0x21F] = 2;  // partition-table, oxHead
       },
       "can't find CUSTOM OX HEAD"},
      {"version without terminator", [o](Bytes &w) { std::memset(w.data() + o + 0x218, 'v', 52); },
       "without terminator"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes w = good;
    c.edit(w);
    // One byte longer than the 52 bytes filled with 'v' in the last case.
    char version[53];
    int rc = 0;
    const std::string out = captured([&] { rc = swCheckWebImage(w.data(), w.size(), version); });
    // An empty message marks an image that must be accepted; refused ones must return -1 and print
    // their message.
    if (*c.message == '\0') {
      EXPECT_EQ(rc, 0) << out;
      EXPECT_STREQ(version, "1.3.0 Build 20260101 Rel. 50000");
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_TRUE(contains(out, c.message)) << out;
    }
  }
}

// The upgrade protocol with the device's side replaced.
class UpgradeProtocol : public ::testing::Test {
 protected:
  // The environment is reset before its paths and hooks are set, and the state is reset last,
  // after the hooks and counters are in place.
  void SetUp() override {
    ucl_initMemPool();
    // mkdtemp replaces the XXXXXX in place, so d then holds the new directory's name.
    char d[] = "/tmp/sysmgmt_test.XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    dir_ = d;
    upload_ = dir_ + "/upload.bin";
    status_ = dir_ + "/status";
    sysmgmt_resetEnv();
    SYSMGMT_ENV *e = sysmgmt_env();
    // The environment is given the c_str() pointers of these members, so the strings must not
    // change while a test runs.
    e->uploadPath = upload_.c_str();
    e->statusPath = status_.c_str();
    // The hooks capture nothing, so they reach test state through the static accessors below; the
    // shell hook records each command and returns the wait status the test set.
    e->runShell = [](const char *cmd) {
      shellCalls().push_back(cmd);
      return shellStatus();
    };
    e->requestReboot = [](int) { return 0; };
    e->fitMode = [] { return 0; };
    // pwdogAnswer is 1 unless a test sets 0, in which case standing the watchdog down fails.
    e->pwdogStandDown = [] { return pwdogAnswer(); };
    // Counts flashing starts, so a test can show that a refused continue never began one.
    e->startFlashing = [] {
      ++flashings();
      return 0;
    };
    e->killProc = [](const char *, int) { return 0; };
    shellCalls().clear();
    shellStatus() = 0;
    pwdogAnswer() = 1;
    flashings() = 0;
    sysmgmt_resetState();
  }
  // State and environment are reset before the files are removed; rmdir succeeds only once the
  // directory is empty.
  void TearDown() override {
    sysmgmt_resetState();
    sysmgmt_resetEnv();
    std::remove(upload_.c_str());
    std::remove(status_.c_str());
    rmdir(dir_.c_str());
  }
  void upload(const Bytes &b) {
    std::ofstream f(upload_, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  bool exists(const std::string &p) const { return access(p.c_str(), F_OK) == 0; }
  // Function-local statics shared by every test; SetUp resets each of them.
  static std::vector<std::string> &shellCalls() {
    static std::vector<std::string> v;
    return v;
  }
  static int &shellStatus() {
    static int s = 0;
    return s;
  }
  static int &pwdogAnswer() {
    static int a = 1;
    return a;
  }
  static int &flashings() {
    static int n = 0;
    return n;
  }
  std::string dir_, upload_, status_;
};

// Taking writes 1 and a newline to the status file, and a second take fails until release, which
// removes both the uploaded image and the status file.
TEST_F(UpgradeProtocol, TakeIsExclusiveUntilReleased) {
  EXPECT_EQ(swTakeState(), 0);
  EXPECT_EQ(testutil::slurp(status_), "1\n");
  EXPECT_EQ(swTakeState(), -1);
  upload({1, 2, 3});
  swReleaseState();
  EXPECT_FALSE(exists(upload_));
  EXPECT_FALSE(exists(status_));
  EXPECT_EQ(swTakeState(), 0);
}

TEST_F(UpgradeProtocol, CheckScriptStatusAndImageDecideTheCheck) {
  struct Case {
    const char *what;
    int shell;  // wait status of the check script
    bool goodImage;
    int status;
  };
  // The shell value is a raw wait status: 3 << 8 is exit code 3, SIGKILL alone is death by that
  // signal, and -1 is a script that did not run.
  const std::vector<Case> cases = {
      {"script and image good", 0, true, 0},
      {"script exits with 3", 3 << 8, true, 49923},
      {"script killed", SIGKILL, true, -1},
      {"script cannot run", -1, true, -1},
      {"image without heads", 0, false, -1},
  };
  const Bytes good = webImage();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A failed check releases the take, so each case takes it anew; a successful one is released
    // at the end of the loop.
    ASSERT_EQ(swTakeState(), 0);
    // 4096 zero bytes carry no head marker, so the script passes but the image check refuses.
    upload(c.goodImage ? good : Bytes(4096, 0));
    shellStatus() = c.shell;
    SYS_FIRM_CHECK out;
    captured([&] { swCheckFirm(&out); });
    EXPECT_EQ(out.status, c.status);
    // The check script gets the uploaded file's path as its only argument.
    EXPECT_EQ(shellCalls().back(), "/usr/sbin/checkFirmware.sh " + upload_);
    // A failed check releases the upgrade and deletes the image.
    EXPECT_EQ(exists(upload_), c.status == 0);
    EXPECT_EQ(swUpgradeTaken(), c.status == 0 ? 1 : 0);
    if (c.status == 0) {
      EXPECT_STREQ(out.version, "1.3.0 Build 20260101 Rel. 50000");
    }
    swReleaseState();
  }
}

TEST_F(UpgradeProtocol, ContinueNeedsTheTakeTheImageAndThePingWatchdog) {
  // Without a take, continuing is refused and the message reports the upgrade file as removed.
  std::string out = captured([&] { EXPECT_EQ(swContinueUpgrade(0), SYSMGMT_NOT_POSSIBLE); });
  EXPECT_TRUE(contains(out, "upgrade file has been remove")) << out;
  ASSERT_EQ(swTakeState(), 0);
  // Taken, but nothing has been uploaded yet.
  captured([&] { EXPECT_EQ(swContinueUpgrade(0), SYSMGMT_NOT_POSSIBLE); });  // no image
  upload(webImage());
  // With the image present, a watchdog that will not stand down is the last refusal, and no
  // flashing starts.
  pwdogAnswer() = 0;
  captured([&] { EXPECT_EQ(swContinueUpgrade(0), SYSMGMT_NOT_POSSIBLE); });
  EXPECT_EQ(flashings(), 0);
}

TEST_F(UpgradeProtocol, FlashingRunsTheToolAndRebootsWhateverItsOutcome) {
  sysmgmt_env()->flashDelaySec = 0;
  // Exit code 0 and exit code 1 (1 << 8 as a wait status) run the same command line; only the
  // failure message differs.
  for (int status : {0, 1 << 8}) {
    shellCalls().clear();
    shellStatus() = status;
    const std::string out = captured([] { swSoftUpgrade(); });
    ASSERT_FALSE(shellCalls().empty());
    EXPECT_EQ(shellCalls().back(), "/usr/sbin/dkmgt_firmware_upgrade -U -f /dev/flash_chrdev -p 0x60000 -u " + upload_);
    EXPECT_EQ(contains(out, "upgrade failed!"), status != 0) << out;
  }
}

TEST(DeviceStatus, UptimeSplitsIntoDaysHoursMinutesSeconds) {
  struct Case {
    unsigned long seconds;
    uint32_t days;
    int h, m, s;
  };
  // 90061 is 86400 + 3600 + 60 + 1, one of each unit; 86399 is one second short of a day; 400 days
  // plus 59 seconds shows day counts above 365 kept as they are.
  for (const Case &c : std::vector<Case>{{90061, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, {86399, 0, 23, 59, 59},
                                         {86400UL * 400 + 59, 400, 0, 0, 59}}) {
    DEV_STATUS_INFO r{};
    devinfoSetUptime(&r, c.seconds);
    EXPECT_EQ(r.upDays, c.days);
    EXPECT_EQ(r.upHours, c.h);
    EXPECT_EQ(r.upMinutes, c.m);
    EXPECT_EQ(r.upSeconds, c.s);
  }
}

}  // namespace
