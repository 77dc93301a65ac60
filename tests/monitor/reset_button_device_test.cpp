// The whole device on the simulated board: hubcfgd is the board's firmware
// (restarted at every boot), the session is a person at the device.
//
// A configuration that is not the factory one is put in flash and the device
// rebooted ("hubcfgd -e"); then the reset button is held for five seconds.
// The monitor loads the factory settings and stops feeding the watchdog, the
// board resets, and the device comes up again from the factory configuration
// that is now in flash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nvram.h"
#include "seal.h"
#include "test_util.h"
#include "usrconf.h"
#include "wire_client.h"

namespace {

using namespace std::chrono_literals;

using testutil::shell;

std::string state(const char *file) { return testutil::slurp(testutil::boardStatePath(file)); }

bool waitFor(const std::function<bool()> &cond, int ms) { return testutil::waitFor(cond, ms, 100ms); }

bool serving() { return wire::accepting(); }

int boots() {
  return testutil::countOf(state("board.log"), "board: boot ");
}

// The device is up: booted n times and its daemon serving.
void waitForBoot(int n) {
  ASSERT_TRUE(waitFor([n] { return boots() >= n; }, 20000)) << state("board.log");
  ASSERT_TRUE(waitFor(serving, 20000)) << state("console.log");
  ASSERT_TRUE(waitFor([] { return shell("boardgpio watchdog") == "running\n"; }, 10000));
}

std::vector<unsigned char> storedBlob() {
  std::vector<unsigned char> blob(USRCONF_READ_MAX);
  const int n = nm_api_readPtnFromNvram(USRCONF_PARTITION, blob.data(), static_cast<int>(blob.size()));
  blob.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return blob;
}

unsigned char infoByte(const std::vector<unsigned char> &blob, int off) { return blob.at(USRCONF_INFO_OFF + off); }

TEST(DeviceResetButton, HoldingFiveSecondsBootsTheFactorySettings) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(nm_init(), 0);
  testing::internal::GetCapturedStdout();
  waitForBoot(1);

  // First boot on a fresh flash: the factory configuration was written.
  std::vector<unsigned char> blob;
  ASSERT_TRUE(waitFor([&] { return (blob = storedBlob()).size() > USRCONF_HEAD_LEN; }, 10000));
  EXPECT_EQ(infoByte(blob, USRCONF_INFO_FACTORY_OFF), 1);
  EXPECT_EQ(infoByte(blob, USRCONF_INFO_FSTATE_OFF), 1);

  // A user's configuration: not from a factory load, accounts changed.
  blob[USRCONF_INFO_OFF + USRCONF_INFO_FACTORY_OFF] = 0;
  blob[USRCONF_INFO_OFF + USRCONF_INFO_FSTATE_OFF] = 0;
  ASSERT_EQ(seal_signArea(blob.data(), blob.size(), md5_getConfigKey()), 0);
  ASSERT_EQ(nm_api_writePtnToNvram(USRCONF_PARTITION, blob.data(), static_cast<int>(blob.size())),
            static_cast<int>(blob.size()));

  // Reboot from the console; the device comes up with that configuration.
  EXPECT_EQ(std::system("/usr/sbin/hubcfgd -e >/dev/null"), 0);
  waitForBoot(2);
  std::this_thread::sleep_for(1s);
  std::vector<unsigned char> user = storedBlob();
  ASSERT_EQ(user.size(), blob.size());
  EXPECT_EQ(infoByte(user, USRCONF_INFO_FSTATE_OFF), 0) << "the user configuration was not kept";
  EXPECT_EQ(infoByte(user, USRCONF_INFO_FACTORY_OFF), 0);

  // Holding the button for four seconds does nothing.
  const size_t consoleBefore = state("console.log").size();
  shell("boardgpio hold 4");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(boots(), 2);
  EXPECT_EQ(shell("boardgpio watchdog"), "running\n");

  // Five seconds: factory settings, feed stopped, the board resets.
  shell("boardgpio hold 5");
  waitForBoot(3);
  const std::string console = state("console.log").substr(consoleBefore);
  EXPECT_NE(console.find("@@@@set feed dog stop with button"), std::string::npos) << console;
  EXPECT_NE(console.find("load factory setting done."), std::string::npos) << console;
  const std::string log = state("board.log");
  const size_t held = log.rfind("reset button pressed");
  ASSERT_NE(held, std::string::npos);
  EXPECT_NE(log.find("watchdog time-out: resetting the board", held), std::string::npos) << log;
  EXPECT_NE(log.find("board: boot 3", held), std::string::npos) << log;

  std::vector<unsigned char> factory = storedBlob();
  ASSERT_GT(factory.size(), USRCONF_HEAD_LEN);
  EXPECT_EQ(seal_checkArea(factory.data(), factory.size(), md5_getConfigKey()), 1);
  EXPECT_EQ(infoByte(factory, USRCONF_INFO_FACTORY_OFF), 1);
  EXPECT_EQ(infoByte(factory, USRCONF_INFO_FSTATE_OFF), 1);
  EXPECT_EQ(boots(), 3);
}

}  // namespace
