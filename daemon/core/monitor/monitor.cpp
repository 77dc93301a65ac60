// The monitor process: reset button, LED patterns and the watchdog feed.
#include "monitor.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "gpio.h"
#include "private_queue.h"

static_assert(sizeof(MONITOR_MSG::value) == 4, "message text: one int");

// The configuration store's factory load (the program that starts the
// monitor provides it).
extern "C" int usrconf_load_factory_setting(void);

namespace {
// The configuration reset a long press runs; NULL: the store's factory load.
int (*g_factoryReset)(void) = nullptr;
}  // namespace

extern "C" void monitor_setFactoryReset(int (*reset)(void)) { g_factoryReset = reset; }

namespace {

std::mutex gLock;
pid_t gMonitorPid = 0;
pid_t gMonitorParent = 0;
bool gMonitorGone = false;

void sleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void say(const char *text) {
  std::puts(text);
  std::fflush(stdout);
}

bool fileExists(const char *path) { return ::access(path, F_OK) == 0; }

// True once the monitor that this process forked has ended; any other
// process takes it to be running.
bool monitorGone() {
  std::lock_guard<std::mutex> lock(gLock);
  if (gMonitorGone) return true;
  if (gMonitorPid <= 0 || gMonitorParent != ::getpid()) return false;
  int status = 0;
  const pid_t r = ::waitpid(gMonitorPid, &status, WNOHANG);
  if (r == gMonitorPid || (r < 0 && errno == ECHILD)) gMonitorGone = true;
  return gMonitorGone;
}

class Monitor {
 public:
  // parent: the daemon that forked the monitor.
  Monitor(int msqid, pid_t parent) : msqid_(msqid), parent_(parent) {}

  [[noreturn]] void run() {
    mode_ = gpio_getMode();
    gpio_watchdogStart();
    for (;;) round();
  }

 private:
  void stopFeed() { gpio_stopFeedNow(); }

  void round() {
    // 1. An upgrade is running: blink at 1 Hz, watch nothing else.
    if (fileExists(MONITOR_UPGRADE_STATUS_FILE)) {
      gpio_ledOff();
      sleepMs(500);
      gpio_ledOn();
      sleepMs(500);
      return;
    }
    // The daemon is gone (the monitor was handed to another parent): the
    // device cannot serve any more, so it reboots.
    if (!daemonGone_ && ::getppid() != parent_) {
      say("!!!hubcfgd exited\r");
      daemonGone_ = true;
      rebootPending_ = true;
    }
    // 2. The mode switch moved.
    if (gpio_getMode() != mode_) {
      say("!!!mode change\r");
      rebootPending_ = true;
    }
    // 3.-5. Reboot requests.
    if (rebootPending_ && noCalBlink_) {
      say("stop feed dog\r");
      stopFeed();
    } else if (!takeMessage()) {
      if (rebootPending_) {
        say("stop feed dog\r");
        stopFeed();
      }
    }
    // 6. The reset button.
    long pause = 500;
    if (gpio_getAssignment()->loaded) {
      const int pressed = gpio_resetPressed();
      if (pressed < 0) {
        gpio_close();
        std::fflush(stdout);
        ::_exit(0);
      }
      if (pressed == 0) {
        pause = released();
      } else {
        this->pressed();
      }
    }
    sleepMs(pause);
  }

  // Step 4: one message without waiting. True when it stopped the feed (the
  // rest of the reboot handling is skipped this round).
  bool takeMessage() {
    MONITOR_MSG m{};
    ssize_t n;
    do {
      n = ::msgrcv(msqid_, &m, sizeof m.value, 0, IPC_NOWAIT | MSG_NOERROR);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    if (m.type == MONITOR_MSG_NOCAL_LED && m.value != 0) {
      noCalBlink_ = true;
    } else if (m.type == MONITOR_MSG_STOP_FEED) {
      say("@@@@set feed dog stop");
      say("stop feed dog\r");
      stopFeed();
      rebootPending_ = true;
      return true;
    }
    return false;
  }

  // Step 7. The pause before the next round.
  long released() {
    presses_ = 0;
    if (noCalBlink_) {
      gpio_request(GPIO_IOCTL_SET_LED, toggle_, nullptr);
      toggle_ = 1 - toggle_;
      return 500;
    }
    if (mode_ != 0 && !fileExists(MONITOR_WTP_STATUS_FILE)) {
      gpio_ledOff();
      sleepMs(1000);
      gpio_ledOn();
      return 1000;
    }
    return 500;
  }

  // Step 8.
  void pressed() {
    if (++presses_ <= MONITOR_RESET_PRESS_ROUNDS || buttonReset_) return;
    // Once per boot: a button still held while the board goes down does not
    // start another factory load (and flash write).
    buttonReset_ = true;
    for (int i = 0; i < 10; ++i) {
      gpio_ledOff();
      sleepMs(200);
      gpio_ledOn();
      sleepMs(200);
    }
    std::fflush(stdout);
    (g_factoryReset ? g_factoryReset : usrconf_load_factory_setting)();
    say("@@@@set feed dog stop with button");
    sleepMs(250);
    stopFeed();
    rebootPending_ = true;
  }

  int msqid_;
  pid_t parent_;
  bool daemonGone_ = false;
  int mode_ = 0;
  bool rebootPending_ = false;
  bool noCalBlink_ = false;
  bool buttonReset_ = false;
  int toggle_ = 1;
  int presses_ = 0;
};

[[noreturn]] void monitorMain(pid_t parent) {
  // Only the daemon's user sends to the monitor; a queue at the key that
  // others could reach is replaced, never read.
  const int id = privateQueueOpen(MONITOR_MSG_KEY, 0600);
  if (id < 0) {
    std::printf("can't create msg queue id: %0x\r\n", MONITOR_MSG_KEY);
    std::fflush(stdout);
    ::_exit(1);
  }
  Monitor(id, parent).run();
}

}  // namespace

extern "C" int monitor_start(void) {
  std::fflush(stdout);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    return -1;
  }
  if (pid == 0) monitorMain(parent);
  std::lock_guard<std::mutex> lock(gLock);
  gMonitorPid = pid;
  gMonitorParent = ::getpid();
  gMonitorGone = false;
  return pid;
}

extern "C" int monitor_send(long type, int value) {
  // A valid queue identifier may be 0: only -1 means there is none.
  const int id = privateQueueFind(MONITOR_MSG_KEY);
  if (id < 0) {
    say("no correct msg queue\r");
    return -1;
  }
  MONITOR_MSG m{type, value};
  if (::msgsnd(id, &m, sizeof m.value, IPC_NOWAIT) != 0) {
    std::printf("msg send failed, %d\r\n", errno);
    std::fflush(stdout);
    return -1;
  }
  return 0;
}

extern "C" int monitor_requestReboot(int value) {
  if (!monitorGone() && monitor_send(MONITOR_MSG_STOP_FEED, value) == 0) return 0;
  say("stop watchdog failed\r");
  // Nobody would stop the feed: do it here, the reboot must not be lost.
  return gpio_stopFeedNow();
}

extern "C" int monitor_requestNoCalBlink(void) {
  if (monitor_send(MONITOR_MSG_NOCAL_LED, 1) == 0) return 0;
  say("dut no cal led start failed\r");
  return -1;
}
