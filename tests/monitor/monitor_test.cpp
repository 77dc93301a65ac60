// The monitor process on the simulated board: the GPIO simulator's button,
// mode switch, LED and watchdog, the monitor's fixed queue key.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gpio.h"
#include "test_util.h"
#include "monitor.h"
#include "productinfo.h"

// The configuration store's factory load, as the monitor calls it (in the
// monitor's process): leaves a mark.
extern "C" int usrconf_load_factory_setting(void) {
  FILE *f = std::fopen("/tmp/factory-loads", "a");
  if (f != nullptr) {
    std::fputs("factory\n", f);
    std::fclose(f);
  }
  return 0;
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testutil::env;
using testutil::shell;
using testutil::slurp;
using testutil::waitFor;

std::string boardLogPath() { return testutil::boardStatePath("board.log"); }

std::string watchdog() { return shell("boardgpio watchdog"); }
int factoryLoads() {
  return testutil::countOf(slurp("/tmp/factory-loads"), "factory");
}

struct LedEvent {
  long ms;  // time of day in milliseconds
  bool on;
};

// LED changes in the board log after offset.
std::vector<LedEvent> ledEvents(size_t offset) {
  const std::string log = slurp(boardLogPath());
  std::vector<LedEvent> out;
  static const std::regex re(R"((\d\d):(\d\d):(\d\d)\.(\d{3}) gpio: LED (on|off))");
  const std::string tail = offset < log.size() ? log.substr(offset) : "";
  for (std::sregex_iterator it(tail.begin(), tail.end(), re), end; it != end; ++it) {
    const auto &m = *it;
    const long ms = ((std::stol(m[1]) * 60 + std::stol(m[2])) * 60 + std::stol(m[3])) * 1000 + std::stol(m[4]);
    out.push_back({ms, m[5] == "on"});
  }
  return out;
}

class Monitor : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::internal::CaptureStdout();
    readOxConfig();
    gpio_loadAssignment();
    testing::internal::GetCapturedStdout();
  }

  void SetUp() override {
    // The board as after a power cycle: the GPIO driver restarted, switch in
    // standalone position, button released, no status files, no queue.
    shell("boardgpio mode fat; boardgpio release");
    ASSERT_EQ(std::system((env("HUB_SOURCE") + "/board/boot.d/40-gpio").c_str()), 0);
    gpio_close();
    unlink(MONITOR_UPGRADE_STATUS_FILE);
    unlink(MONITOR_WTP_STATUS_FILE);
    unlink("/tmp/factory-loads");
    unlink(kLog);
    removeQueue();
    ASSERT_EQ(watchdog(), "off\n");
  }

  void TearDown() override {
    if (monitor_ > 0) {
      kill(monitor_, SIGKILL);
      waitpid(monitor_, nullptr, 0);
    }
    removeQueue();
  }

  static void removeQueue() {
    const int id = msgget(MONITOR_MSG_KEY, 0);
    if (id >= 0) msgctl(id, IPC_RMID, nullptr);
  }

  // Starts the monitor with its console in kLog and waits for its queue and
  // for the watchdog start.
  void startMonitor() {
    monitor_ = testutil::startWithConsole(kLog, monitor_start);
    ASSERT_GT(monitor_, 0);
    ASSERT_TRUE(waitFor([] { return msgget(MONITOR_MSG_KEY, 0) >= 0; }, 3000));
    ASSERT_TRUE(waitFor([] { return watchdog() == "running\n"; }, 3000));
  }

  static std::string monitorLog() { return slurp(kLog); }
  static size_t boardLogSize() { return slurp(boardLogPath()).size(); }

  // The feed stopped and the hardware time-out reset the board.
  static void expectBoardReset() {
    EXPECT_TRUE(waitFor([] { return watchdog() == "expired\n"; }, 5000)) << watchdog();
    EXPECT_NE(slurp(boardLogPath()).find("watchdog time-out: resetting the board"), std::string::npos);
  }

  static constexpr const char *kLog = "/tmp/monitor.log";
  pid_t monitor_ = -1;
};

// Events alternate, with the given period on average; single steps stretch when the machine is busy.
void expectBlinking(const std::vector<LedEvent>& ev, size_t from, double periodMs) {
  for (size_t i = from + 1; i < ev.size(); ++i) EXPECT_NE(ev[i].on, ev[i - 1].on) << i;
  const double mean = double(ev.back().ms - ev[from].ms) / double(ev.size() - 1 - from);
  EXPECT_GT(mean, periodMs * 0.7);
  EXPECT_LT(mean, periodMs * 1.5);
}

TEST_F(Monitor, RebootRequestStopsTheFeed) {
  for (const int value : {1, 10}) {
    if (value != 1) SetUp();
    startMonitor();
    EXPECT_EQ(monitor_requestReboot(value), 0);
    ASSERT_TRUE(waitFor([] { return watchdog() == "stopped\n"; }, 2000)) << value;
    expectBoardReset();
    EXPECT_NE(monitorLog().find("@@@@set feed dog stop\nstop feed dog\r\n"), std::string::npos) << monitorLog();
    TearDown();
    monitor_ = -1;
  }
}

TEST_F(Monitor, QueueBelongsToTheDaemonsUser) {
  startMonitor();
  msqid_ds ds{};
  ASSERT_EQ(msgctl(msgget(MONITOR_MSG_KEY, 0), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0600);
}

// A queue at the key that others could write to (left by an older firmware)
// is replaced, and the reboot request planted in it is never read.
TEST_F(Monitor, WorldWritableQueueIsReplacedUnread) {
  const int planted = msgget(MONITOR_MSG_KEY, IPC_CREAT | 0666);
  ASSERT_GE(planted, 0);
  struct {
    long type;
    int value;
  } m{1, 1};
  ASSERT_EQ(msgsnd(planted, &m, sizeof m.value, IPC_NOWAIT), 0);
  startMonitor();
  msqid_ds ds{};
  ASSERT_EQ(msgctl(msgget(MONITOR_MSG_KEY, 0), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0600);
  EXPECT_EQ(ds.msg_qnum, 0u);
  usleep(1500000);  // three rounds of the monitor
  EXPECT_EQ(watchdog(), "running\n");
}

// The watchdog is fed only while the monitor's own handle stays open: other
// handles come and go, a killed monitor resets the board.
TEST_F(Monitor, KilledMonitorResetsTheBoard) {
  startMonitor();
  EXPECT_EQ(gpio_getMode(), 0);  // a handle of this process
  gpio_close();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(watchdog(), "running\n");

  kill(monitor_, SIGKILL);
  waitpid(monitor_, nullptr, 0);
  monitor_ = -1;
  EXPECT_TRUE(waitFor([] { return watchdog() == "stopped\n"; }, 1000)) << watchdog();
  expectBoardReset();
  EXPECT_NE(slurp(boardLogPath()).find("watchdog feed stopped (the handle that armed it was closed)"),
            std::string::npos);
}

// The monitor outlives the daemon that forked it, notices that it is gone and
// reboots the device.
TEST_F(Monitor, DaemonGoneStopsTheFeed) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t daemon = fork();
  if (daemon == 0) {
    const pid_t m = testutil::startWithConsole(kLog, monitor_start);
    (void)!write(fds[1], &m, sizeof m);
    _exit(0);
  }
  close(fds[1]);
  ASSERT_EQ(read(fds[0], &monitor_, sizeof monitor_), static_cast<ssize_t>(sizeof monitor_));
  close(fds[0]);
  waitpid(daemon, nullptr, 0);
  ASSERT_GT(monitor_, 0);
  ASSERT_TRUE(waitFor([] { return watchdog() != "off\n"; }, 3000));
  EXPECT_TRUE(waitFor([] { return watchdog() == "stopped\n"; }, 2000)) << watchdog();
  EXPECT_NE(monitorLog().find("!!!hubcfgd exited\r\nstop feed dog\r\n"), std::string::npos) << monitorLog();
  expectBoardReset();
  // Not this process's child: TearDown only kills it.
}

TEST_F(Monitor, RequestWithoutMonitorStopsTheFeedItself) {
  // Before any monitor made its queue.
  testing::internal::CaptureStdout();
  EXPECT_EQ(monitor_send(MONITOR_MSG_STOP_FEED, 1), -1);
  EXPECT_EQ(monitor_requestReboot(1), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("no correct msg queue\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("stop watchdog failed\r\n"), std::string::npos) << out;
  expectBoardReset();

  // A monitor that died: its queue is still there, nobody reads it.
  SetUp();
  startMonitor();
  kill(monitor_, SIGKILL);
  std::this_thread::sleep_for(100ms);
  testing::internal::CaptureStdout();
  EXPECT_EQ(monitor_requestReboot(1), 0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("stop watchdog failed\r\n"), std::string::npos) << out;
  expectBoardReset();
  monitor_ = -1;

  // The blinking request has no such fallback.
  removeQueue();
  testing::internal::CaptureStdout();
  EXPECT_EQ(monitor_requestNoCalBlink(), -1);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("dut no cal led start failed\r\n"), std::string::npos) << out;
}

TEST_F(Monitor, ButtonHeldFourSecondsDoesNothingFiveSecondsResets) {
  startMonitor();
  shell("boardgpio hold 4");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(factoryLoads(), 0);
  EXPECT_EQ(watchdog(), "running\n");

  const size_t before = boardLogSize();
  const auto t0 = Clock::now();
  shell("boardgpio hold 5");
  ASSERT_TRUE(waitFor([] { return watchdog() != "running\n"; }, 6000));
  // 9 press rounds of 500 ms, ten 400 ms blinks, 250 ms, the 100 ms stop.
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - t0).count(), 8.0);
  EXPECT_EQ(factoryLoads(), 1);
  EXPECT_NE(monitorLog().find("@@@@set feed dog stop with button\n"), std::string::npos) << monitorLog();
  int offs = 0;
  for (const auto &e : ledEvents(before)) offs += e.on ? 0 : 1;
  EXPECT_EQ(offs, 10);
  expectBoardReset();
}

TEST_F(Monitor, ButtonHeldOnWhileTheBoardGoesDownResetsOnce) {
  startMonitor();
  shell("boardgpio press");
  ASSERT_TRUE(waitFor([] { return watchdog() == "stopped\n"; }, 12000));
  std::this_thread::sleep_for(1500ms);
  shell("boardgpio release");
  EXPECT_EQ(factoryLoads(), 1);
}

TEST_F(Monitor, MovingTheModeSwitchReboots) {
  startMonitor();
  std::this_thread::sleep_for(600ms);
  shell("boardgpio mode fit");
  ASSERT_TRUE(waitFor([] { return watchdog() == "stopped\n"; }, 2000));
  EXPECT_NE(monitorLog().find("!!!mode change\r\n"), std::string::npos) << monitorLog();
  EXPECT_NE(monitorLog().find("stop feed dog\r\n"), std::string::npos) << monitorLog();
  EXPECT_EQ(factoryLoads(), 0);
  expectBoardReset();
}

TEST_F(Monitor, UpgradeBlinksAtOneHertzAndIgnoresTheButton) {
  std::ofstream(MONITOR_UPGRADE_STATUS_FILE) << "1\n";
  startMonitor();
  const size_t before = boardLogSize();
  shell("boardgpio hold 5");
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(factoryLoads(), 0);
  EXPECT_EQ(watchdog(), "running\n");
  const auto ev = ledEvents(before);
  ASSERT_GE(ev.size(), 10u);
  expectBlinking(ev, 0, 500);
  // A mode change is not watched either while the upgrade runs.
  shell("boardgpio mode fit");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(watchdog(), "running\n");
  unlink(MONITOR_UPGRADE_STATUS_FILE);
  EXPECT_TRUE(waitFor([] { return watchdog() == "stopped\n"; }, 3000));
}

TEST_F(Monitor, FitModeBlinksUntilJoinedToTheController) {
  shell("boardgpio mode fit");
  startMonitor();
  const size_t before = boardLogSize();
  std::this_thread::sleep_for(4500ms);
  const auto ev = ledEvents(before);
  ASSERT_GE(ev.size(), 3u);
  expectBlinking(ev, 0, 1000);
  std::ofstream(MONITOR_WTP_STATUS_FILE) << "run\n";
  std::this_thread::sleep_for(2200ms);
  const size_t joined = boardLogSize();
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(ledEvents(joined).empty());
  EXPECT_EQ(shell("boardgpio led"), "on\n");
  EXPECT_EQ(watchdog(), "running\n");
}

TEST_F(Monitor, NotCalibratedBlinking) {
  startMonitor();
  const size_t before = boardLogSize();
  EXPECT_EQ(monitor_requestNoCalBlink(), 0);
  std::this_thread::sleep_for(3000ms);
  const auto ev = ledEvents(before);
  ASSERT_GE(ev.size(), 4u);
  expectBlinking(ev, 1, 500);
  // With the blinking on, a reboot request still stops the feed.
  EXPECT_EQ(monitor_requestReboot(1), 0);
  EXPECT_TRUE(waitFor([] { return watchdog() == "stopped\n"; }, 2000));
}

TEST_F(Monitor, EndsWhenTheButtonCannotBeRead) {
  startMonitor();
  const std::string pid = slurp("/dev/.boardgpio.pid");
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(kill(std::atoi(pid.c_str()), SIGKILL), 0);
  int st = 0;
  ASSERT_TRUE(waitFor([&] { return waitpid(monitor_, &st, WNOHANG) == monitor_; }, 3000));
  monitor_ = -1;
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
