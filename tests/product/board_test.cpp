// Product information, identity, GPIO and stand-ins on the simulated board.
// Runs inside board/sandbox: the product's config.ox, its flash image and the
// GPIO simulator are in place.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "factoryinfo.h"
#include "flashdev.h"
#include "gpio.h"
#include "nvram.h"
#include "productinfo.h"
#include "test_util.h"

namespace {

// The values each simulated product is expected to report. A zero-filled entry with a null model
// marks an unknown product.
struct Expected {
  const char *model;
  const char *hwVersion;
  int radios;
  int ledOn;
  unsigned char mac[6];
};

const std::map<std::string, Expected> kProducts = {
    {"ap-dual", {"OAP320", "1.0", 2, 0, {0x00, 0xA0, 0xC9, 0x32, 0x00, 0x01}}},
    {"ap-single", {"OAP110", "2.1", 1, 1, {0x00, 0xA0, 0xC9, 0x11, 0x00, 0x02}}},
};

// Picks the entry named by BOARD_PRODUCT. An unset or unknown name returns the zero-filled entry,
// whose null model makes SetUp fail.
const Expected &product() {
  const char *p = std::getenv("BOARD_PRODUCT");
  static const Expected none{};
  // Building a std::string from a null pointer is undefined, so an unset variable is looked up as
  // the empty name.
  auto it = kProducts.find(p ? p : "");
  return it == kProducts.end() ? none : it->second;
}

using testutil::boardLog;
using testutil::captured;
using testutil::shell;
using testutil::slurp;
using testutil::waitFor;

class Board : public testing::Test {
 protected:
  // Every test reloads the flash and product data, so each one starts from values read fresh from
  // the board's files.
  void SetUp() override {
    ASSERT_NE(product().model, nullptr) << "unknown BOARD_PRODUCT";
    captured([] { ASSERT_EQ(nm_init(), 0); });
    captured([] { ASSERT_EQ(readOxConfig(), 0); });
  }
};

TEST_F(Board, ProductInformationOfTheBoard) {
  EXPECT_STREQ(prod_getModelName(), product().model);
  EXPECT_STREQ(prod_getModelVersion(), product().hwVersion);
  EXPECT_EQ(prod_getRadioNum(), product().radios);
  EXPECT_EQ(prod_getSysLedOn(), product().ledOn);
  EXPECT_STREQ(prod_getCompanyName(), "ORVANIX Networks");
  // On these products the device index of each radio equals the radio's number, and asking for one
  // past the last radio gives -1.
  for (int r = 0; r < product().radios; ++r) EXPECT_EQ(prod_getRadioDevIdx(r), r);
  EXPECT_EQ(prod_getRadioDevIdx(product().radios), -1);
}

TEST_F(Board, IdentityIsPublished) {
  // sysInfo_init prints the identity lines, sets the host name and writes the identity files
  // checked below.
  const std::string out = captured([] { ASSERT_EQ(sysInfo_init(), 0); });
  EXPECT_NE(out.find("Firmware Version: 1.2.3 Build 20210319 Rel. 45678\n"), std::string::npos) << out;
  EXPECT_NE(out.find("sn1:1 sn2:2 sn3:3, sn: 10203, date: 20210319, time: 45678\n"), std::string::npos) << out;
  char host[256] = {};
  // Passing one byte less than the buffer keeps the zeroed last byte as a terminator, because
  // gethostname need not terminate a truncated name.
  gethostname(host, sizeof host - 1);
  EXPECT_STREQ(host, product().model);
  EXPECT_EQ(slurp("/tmp/device-info"), std::string(product().model) + ":" + product().hwVersion + "\r\n");
  EXPECT_EQ(slurp("/tmp/firmware-version"), "1.2.3 Build 20210319 Rel. 45678\r\n");
  EXPECT_EQ(slurp("/tmp/vendor"), "ORVANIX\r\n");
  // 66051 = 1 × 65536 + 2 × 256 + 3, so major, minor and patch of 1.2.3 take one byte each.
  EXPECT_EQ(sysInfo_getVersionNumber(), 66051u);
  EXPECT_EQ(sysInfo_getReleaseNumber(), 45678u);
  // The eight digits of the Build field are taken as hexadecimal digits, not converted from
  // decimal.
  EXPECT_EQ(sysInfo_getBuildDate(), 0x20210319u);
  EXPECT_EQ(std::string(sysInfo_getProductString()), std::string(product().model) + ":" + product().hwVersion);
  unsigned char mac[6];
  captured([&] { ASSERT_EQ(sysInfo_getFactoryMac(mac), 6); });
  EXPECT_EQ(0, std::memcmp(mac, product().mac, 6));
}

TEST_F(Board, MissingProductFileKeepsFallbacks) {
  // The file is moved aside to make it missing and is renamed back at the end of the test.
  ASSERT_EQ(std::rename(PRODUCT_INFO_PATH, "/etc/product_info/config.ox.away"), 0);
  const std::string out = captured([] { EXPECT_EQ(readOxConfig(), -1); });
  EXPECT_NE(out.find("failed to open /etc/product_info/config.ox!\r\n"), std::string::npos) << out;
  // A failed read leaves the empty and zero fallbacks, not the values SetUp loaded.
  EXPECT_STREQ(prod_getModelName(), "");
  EXPECT_EQ(prod_getRadioNum(), 0);
  ASSERT_EQ(std::rename("/etc/product_info/config.ox.away", PRODUCT_INFO_PATH), 0);
}

TEST_F(Board, FlashDeviceIsTheImage) {
  unsigned char head[20];
  // The 20-byte head marker read from the device head area of the flash image must match
  // nm_headMarker.
  ASSERT_EQ(read_from_configflash(NM_DEVICE_HEAD_OFFSET + NM_HEAD_MARKER_OFF, head, sizeof head), 20);
  EXPECT_EQ(0, std::memcmp(head, nm_headMarker, sizeof head));
  const unsigned char data[] = "kept in flash";
  // The payload is written to a partition and read back. sizeof includes the terminator, and the
  // read returns the written length even though the buffer holds 64.
  ASSERT_EQ(nm_api_writePtnToNvram("rootfs_data", data, sizeof data), static_cast<int>(sizeof data));
  unsigned char back[64] = {};
  EXPECT_EQ(nm_api_readPtnFromNvram("rootfs_data", back, sizeof back), static_cast<int>(sizeof data));
  EXPECT_STREQ(reinterpret_cast<char *>(back), "kept in flash");
}

TEST_F(Board, GreetingShowsInTheBoardLog) {
  // Only log lines written after this offset count, so output from earlier tests is ignored.
  const size_t before = boardLog().size();
  gpio_greeting();
  EXPECT_EQ(gpio_ledIsOn(), 1);
  EXPECT_EQ(shell("boardgpio led"), "on\n");
  const std::string log = boardLog().substr(before);
  std::string seen;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("gpio: LED off") != std::string::npos) seen += '0';
    if (line.find("gpio: LED on") != std::string::npos) seen += '1';
  }
  // The greeting blinks the LED through four off/on pairs and leaves it on.
  EXPECT_EQ(seen, "01010101") << log;
}

TEST_F(Board, ModePinAndResetButton) {
  // The boardgpio tool sets the simulated pin: fit reads back as mode 1 and fat as mode 0.
  shell("boardgpio mode fit");
  EXPECT_EQ(gpio_getMode(), 1);
  shell("boardgpio mode fat");
  EXPECT_EQ(gpio_getMode(), 0);
  shell("boardgpio press");
  EXPECT_EQ(gpio_resetPressed(), 1);
  shell("boardgpio release");
  EXPECT_EQ(gpio_resetPressed(), 0);
  const std::string out = captured([] { gpio_showAssignment(); });
  EXPECT_NE(out.find("led: "), std::string::npos);
  EXPECT_NE(out.find("wd gpio: "), std::string::npos);
}

TEST_F(Board, ForkedProcessGetsItsOwnConnection) {
  ASSERT_EQ(gpio_open(), 0);
  gpio_ledOn();
  // The child reads the mode and the reset pin while the parent reads the LED, so both processes
  // use the device at the same time.
  const pid_t child = fork();
  if (child == 0) {
    int ok = 0;
    // It expects the values left by ModePinAndResetButton: mode fat and the button released.
    for (int i = 0; i < 200; ++i) ok += gpio_getMode() == 0 && gpio_resetPressed() == 0;
    // _exit ends the child without running the exit handlers and buffered output inherited from
    // the test process, and its status carries the result back.
    _exit(ok == 200 ? 0 : 1);
  }
  int good = 0;
  for (int i = 0; i < 200; ++i) good += gpio_ledIsOn() == 1;
  int st = 0;
  waitpid(child, &st, 0);
  EXPECT_EQ(good, 200);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST_F(Board, NoDeviceMeansNoRequest) {
  // With no device, gpio_getMode prints the open failure and returns 0. Passing nullptr afterwards
  // restores the usual path, so gpio_open works again.
  gpio_setDevicePath("/dev/no_such_gpio");
  const std::string out = captured([] { EXPECT_EQ(gpio_getMode(), 0); });
  EXPECT_NE(out.find("----------------------open device ox_gpio_chrdev failed"), std::string::npos);
  gpio_setDevicePath(nullptr);
  EXPECT_EQ(gpio_open(), 0);
}

TEST_F(Board, StandInsRecordTheirCalls) {
  // The programs installed under /usr/sbin record their arguments in /run/calls/<name> and log the
  // exec line to the board log.
  EXPECT_EQ(std::system("/usr/sbin/switch phyreg w 0 0 1140"), 0);
  EXPECT_EQ(slurp("/run/calls/switch"), "phyreg w 0 0 1140\n");
  EXPECT_NE(boardLog().find("exec: /usr/sbin/switch phyreg w 0 0 1140\n"), std::string::npos);
  EXPECT_EQ(std::system("insmod /lib/modules/x/logindns.ko init_type=1"), 0);
  EXPECT_NE(slurp("/run/calls/insmod").find("/lib/modules/x/logindns.ko init_type=1\n"), std::string::npos);

  // A daemon stand-in keeps running until it is killed.
  const pid_t pid = fork();
  if (pid == 0) {
    // execl returns only if it fails, and 127 is the usual exit status for a command that cannot
    // be run.
    execl("/usr/sbin/httpd", "/usr/sbin/httpd", static_cast<char *>(nullptr));
    _exit(127);
  }
  // A program started with no arguments records an empty line.
  ASSERT_TRUE(waitFor([] { return slurp("/run/calls/httpd") == "\n"; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // WNOHANG returns 0 while the child still runs, so this shows the daemon has not exited by
  // itself. It is then killed and reaped.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Last: stopping the feed resets the board (without firmware the reset is only logged).
TEST_F(Board, WatchdogFeedStopResetsTheBoard) {
  ASSERT_EQ(gpio_watchdogStart(), 0);
  EXPECT_EQ(shell("boardgpio watchdog"), "running\n");
  ASSERT_EQ(gpio_stopFeedNow(), 0);
  EXPECT_EQ(shell("boardgpio watchdog"), "stopped\n");
  // Once the feed stops, the simulated watchdog expires and the board log records a reboot.
  EXPECT_TRUE(waitFor([] { return shell("boardgpio watchdog") == "expired\n"; }, 6000));
  EXPECT_TRUE(waitFor([] { return boardLog().find("board: reboot") != std::string::npos; }, 3000)) << boardLog();
  EXPECT_NE(boardLog().find("gpio: watchdog feed stopped"), std::string::npos);
}

}  // namespace

// hubcfgd -m shows the pins of the product file, not the empty assignment it
// starts with.
TEST(GpioOption, ShowsTheProductsPins) {
  // config.ox is read as KEY=VALUE lines, skipping empty lines, comment lines and lines without
  // '='.
  std::map<std::string, std::string> ox;
  std::ifstream f("/etc/product_info/config.ox");
  for (std::string line; std::getline(f, line);) {
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    ox[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const char *key : {"SYS_LED_BIT", "SYS_LED_ON", "RESET_FAC_BIT", "RESET_FAC_ON", "AP_MODE_BIT", "AP_MODE_FIT",
                          "WD_EN_BIT", "WD_ON", "WD_CLK_BIT", "WD_FEED_BIT"})
    ASSERT_TRUE(ox.count(key)) << key;
  // This builds the four lines, ending in \r\n, that hubcfgd -m prints for these pins.
  const std::string want = "led: " + ox["SYS_LED_BIT"] + ", on: " + ox["SYS_LED_ON"] + "\r\n" +
                           "reset: " + ox["RESET_FAC_BIT"] + ", on: " + ox["RESET_FAC_ON"] + "\r\n" +
                           "mode: " + ox["AP_MODE_BIT"] + ", fitap: " + ox["AP_MODE_FIT"] + "\r\n" +
                           "wd gpio: " + ox["WD_EN_BIT"] + ", en: " + ox["WD_ON"] + ", clk: " + ox["WD_CLK_BIT"] +
                           ", feed: " + ox["WD_FEED_BIT"] + "\r\n";
  const std::string out = shell("/usr/sbin/hubcfgd -m");
  // Only the end of the output is compared, because other text may come before the pin list.
  EXPECT_TRUE(out.size() >= want.size() && out.compare(out.size() - want.size(), want.size(), want) == 0)
      << "got:\n" << out << "want:\n" << want;
}
