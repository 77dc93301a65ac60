// The whole device on the simulated board, hubcfgd as its firmware: whatever
// ends the daemon or its monitor, the watchdog is no longer fed, the board
// resets and the daemon serves again after the reboot.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>

#include "test_util.h"
#include "wire_client.h"

namespace {

using namespace std::chrono_literals;

using testutil::shell;

std::string state(const char *file) { return testutil::slurp(testutil::boardStatePath(file)); }

bool waitFor(const std::function<bool()> &cond, int ms) { return testutil::waitFor(cond, ms, 100ms); }

int boots() { return testutil::countOf(state("board.log"), "board: boot "); }

// Booted n times, the daemon serving and its monitor feeding the watchdog.
void waitForBoot(int n) {
  ASSERT_TRUE(waitFor([n] { return boots() >= n; }, 20000)) << state("board.log");
  ASSERT_TRUE(waitFor([] { return wire::accepting(); }, 20000)) << state("console.log");
  ASSERT_TRUE(waitFor([] { return shell("boardgpio watchdog") == "running\n"; }, 10000)) << state("board.log");
}

std::string comm(pid_t pid) {
  std::string c = testutil::slurp("/proc/" + std::to_string(pid) + "/comm");
  if (!c.empty() && c.back() == '\n') c.pop_back();
  return c;
}

pid_t parentOf(pid_t pid) {
  // "pid (comm) state ppid ...": comm may hold spaces, the last ')' ends it.
  const std::string st = testutil::slurp("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = st.rfind(')');
  if (close == std::string::npos) return 0;
  char stateChar = 0;
  int ppid = 0;
  if (std::sscanf(st.c_str() + close + 1, " %c %d", &stateChar, &ppid) != 2) return 0;
  return ppid;
}

// The daemon: the hubcfgd whose parent is not a hubcfgd (its children are).
pid_t daemonPid() {
  pid_t found = 0;
  DIR *d = opendir("/proc");
  while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid > 0 && comm(pid) == "hubcfgd" && comm(parentOf(pid)) != "hubcfgd") found = pid;
  }
  if (d != nullptr) closedir(d);
  return found;
}

// The process that armed the watchdog in the current boot, from the GPIO
// driver's log line.
pid_t monitorPid() {
  const std::string log = state("board.log");
  static const std::regex re(R"(gpio: watchdog running \(fed while pid (\d+) )");
  pid_t pid = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), re), end; it != end; ++it) pid = std::stoi((*it)[1]);
  return pid;
}

// Kills victim with SIGKILL; the board must reset and boot the daemon again.
void expectResetAfterKilling(pid_t victim, const std::string &why) {
  const int before = boots();
  const size_t logFrom = state("board.log").size();
  ASSERT_GT(victim, 1);
  ASSERT_EQ(kill(victim, SIGKILL), 0);
  waitForBoot(before + 1);
  const std::string log = state("board.log").substr(logFrom);
  const size_t stopped = log.find("gpio: watchdog feed stopped" + why);
  ASSERT_NE(stopped, std::string::npos) << log;
  const size_t fired = log.find("gpio: watchdog time-out: resetting the board", stopped);
  ASSERT_NE(fired, std::string::npos) << log;
  EXPECT_NE(log.find("board: boot " + std::to_string(before + 1), fired), std::string::npos) << log;
  EXPECT_EQ(boots(), before + 1);
}

TEST(DeviceWatchdog, KilledDaemonResetsTheBoard) {
  waitForBoot(1);
  const size_t consoleFrom = state("console.log").size();
  expectResetAfterKilling(daemonPid(), ":");
  const std::string console = state("console.log").substr(consoleFrom);
  EXPECT_NE(console.find("!!!hubcfgd exited\r\nstop feed dog\r\n"), std::string::npos) << console;
}

TEST(DeviceWatchdog, KilledMonitorResetsTheBoard) {
  waitForBoot(1);
  const pid_t monitor = monitorPid();
  ASSERT_GT(monitor, 0) << state("board.log");
  EXPECT_EQ(comm(monitor), "hubcfgd");
  EXPECT_EQ(parentOf(monitor), daemonPid());
  expectResetAfterKilling(monitor, " (the handle that armed it was closed)");
}

}  // namespace
