// GPIO requests on the GPIO character device or the board's GPIO simulator.
#include "gpio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "productinfo.h"

// send and recv compare byte counts against these sizes, so the records must keep this exact
// layout to match the simulator's.
static_assert(sizeof(GPIO_SIM_REQ) == 8 && sizeof(GPIO_SIM_REPLY) == 12, "GPIO simulator records");

namespace {

// None means there is no descriptor. Socket routes requests through simRequest, and Device routes
// them through ioctl.
enum class Kind { None, Device, Socket };

// A plain mutex so that a forked child (the monitor) can take it over: the
// atfork handlers hold it across fork.
pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
// This makes pthread_atfork get registered only once, on the first Locked construction.
pthread_once_t gAtforkOnce = PTHREAD_ONCE_INIT;
std::string gPath = GPIO_DEVICE_PATH;
int gFd = -1;
Kind gKind = Kind::None;
pid_t gOwner = 0;  // process that opened gFd
// It is zero-initialized, so loaded stays 0 until gpio_loadAssignment fills the fields.
GPIO_ASSIGN gAssign = {};

void atforkPrepare() { pthread_mutex_lock(&gLock); }
void atforkRelease() { pthread_mutex_unlock(&gLock); }
// Prepare takes gLock before fork, and both parent and child release it afterwards. The child
// therefore never inherits gLock held by a thread that does not exist in it.
void installAtfork() { pthread_atfork(atforkPrepare, atforkRelease, atforkRelease); }

class Locked {
 public:
  Locked() {
    pthread_once(&gAtforkOnce, installAtfork);
    pthread_mutex_lock(&gLock);
  }
  ~Locked() { pthread_mutex_unlock(&gLock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

// Resetting the kind together with the descriptor makes the next openLocked open again.
void closeLocked() {
  if (gFd >= 0) ::close(gFd);
  gFd = -1;
  gKind = Kind::None;
}

// The caller must hold gLock, since this reads and writes gFd, gKind and gOwner.
int openLocked() {
  // A connection to the simulator belongs to one process: a forked child
  // gets its own so that replies cannot cross.
  if (gFd >= 0 && gKind == Kind::Socket && gOwner != ::getpid()) closeLocked();
  if (gFd >= 0) return 0;
  struct stat st {};
  // A socket path is connected to as a SOCK_SEQPACKET client, and any other existing path is
  // opened read-only as the device. A failed stat leaves gFd at -1.
  if (::stat(gPath.c_str(), &st) == 0) {
    if (S_ISSOCK(st.st_mode)) {
      const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // sun_path must hold the path plus its terminator, and the memcpy copies that NUL too. A
      // path of sizeof sun_path characters or more is never connected.
      if (fd >= 0 && gPath.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, gPath.c_str(), gPath.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
          gFd = fd;
          gKind = Kind::Socket;
        }
      }
      // This closes the socket when connect failed or the path was too long, so no descriptor is
      // left behind.
      if (gFd < 0 && fd >= 0) ::close(fd);
    } else {
      gFd = ::open(gPath.c_str(), O_RDONLY | O_CLOEXEC);
      if (gFd >= 0) gKind = Kind::Device;
    }
  }
  if (gFd < 0) {
    std::printf("----------------------open device ox_gpio_chrdev failed\n");
    return -1;
  }
  // The owner is recorded for both kinds but is only compared for sockets.
  gOwner = ::getpid();
  return 0;
}

// One request record goes out and one reply record comes back. The caller holds gLock, so request
// and reply pairs from different threads cannot interleave.
int simRequest(uint32_t request, int arg, int *out) {
  const GPIO_SIM_REQ req{request, arg};
  ssize_t n;
  do {
    n = ::send(gFd, &req, sizeof req, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof req)) {
    closeLocked();  // the simulator went away: reconnect at the next use
    errno = EIO;
    return -1;
  }
  GPIO_SIM_REPLY reply{};
  do {
    n = ::recv(gFd, &reply, sizeof reply, 0);
  } while (n < 0 && errno == EINTR);
  // SOCK_SEQPACKET keeps message boundaries, so a reply of any other size counts as a lost
  // connection.
  if (n != static_cast<ssize_t>(sizeof reply)) {
    closeLocked();
    errno = EIO;
    return -1;
  }
  // A failing request carries the simulator's errno, and the connection stays open.
  if (reply.rc < 0) {
    errno = reply.err;
    return -1;
  }
  if (out != nullptr) *out = reply.value;
  return reply.rc;
}

void sleepMs(long ms) {
  // 1250 ms becomes 1 s plus 250000000 ns. nanosleep writes the remaining time back into ts, so
  // after a signal only the remainder is slept.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" int gpio_requestReadsValue(uint32_t request) {
  // These three requests fill an int through a pointer. Every other request passes arg by value.
  return request == GPIO_IOCTL_GET_LED || request == GPIO_IOCTL_GET_RESET || request == GPIO_IOCTL_GET_MODE;
}

extern "C" int gpio_loadAssignment(void) {
  Locked lock;
  // The ten values are read only once, under the lock, and later calls return 0 at once.
  if (gAssign.loaded) return 0;
  gAssign.ledBit = prod_getSysLedBit();
  gAssign.ledOn = prod_getSysLedOn();
  gAssign.resetBit = prod_getResetFacBit();
  gAssign.resetOn = prod_getResetFacOn();
  gAssign.modeBit = prod_getApModeBit();
  gAssign.modeFit = prod_getApModeFit();
  gAssign.wdEnBit = prod_getWdEnBit();
  gAssign.wdOn = prod_getWdOn();
  gAssign.wdClkBit = prod_getWdClkBit();
  gAssign.wdFeedBit = prod_getWdFeedBit();
  gAssign.loaded = 1;
  return 0;
}

extern "C" const GPIO_ASSIGN *gpio_getAssignment(void) { return &gAssign; }

extern "C" void gpio_showAssignment(void) {
  gpio_loadAssignment();
  std::printf("led: %d, on: %d\r\n", gAssign.ledBit, gAssign.ledOn);
  std::printf("reset: %d, on: %d\r\n", gAssign.resetBit, gAssign.resetOn);
  std::printf("mode: %d, fitap: %d\r\n", gAssign.modeBit, gAssign.modeFit);
  std::printf("wd gpio: %d, en: %d, clk: %d, feed: %d\r\n", gAssign.wdEnBit, gAssign.wdOn, gAssign.wdClkBit,
              gAssign.wdFeedBit);
}

extern "C" int gpio_open(void) {
  Locked lock;
  return openLocked();
}

extern "C" int gpio_request(uint32_t request, int arg, int *out) {
  Locked lock;
  if (openLocked() != 0) return -1;
  const bool reads = gpio_requestReadsValue(request) != 0;
  // A reading request without out fails with EINVAL before anything is sent.
  if (reads && out == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (gKind == Kind::Socket) return simRequest(request, arg, reads ? out : nullptr);
  // Reading requests hand ioctl the int pointer. The others pass arg converted to unsigned long.
  if (reads) return ::ioctl(gFd, static_cast<unsigned long>(request), out);
  return ::ioctl(gFd, static_cast<unsigned long>(request), static_cast<unsigned long>(arg));
}

extern "C" int gpio_ledOn(void) {
  gpio_loadAssignment();
  return gpio_request(GPIO_IOCTL_SET_LED, gAssign.ledOn, nullptr);
}

extern "C" int gpio_ledOff(void) {
  gpio_loadAssignment();
  // The off-level is 1 - on, so an on-level of 1 gives 0 and an on-level of 0 gives 1.
  return gpio_request(GPIO_IOCTL_SET_LED, 1 - gAssign.ledOn, nullptr);
}

extern "C" int gpio_ledIsOn(void) {
  gpio_loadAssignment();
  // The level is preset to the off-level, and the request's result is not checked, so a failed
  // read reports the LED as off.
  int level = 1 - gAssign.ledOn;
  gpio_request(GPIO_IOCTL_GET_LED, 0, &level);
  return level == gAssign.ledOn ? 1 : 0;
}

extern "C" int gpio_getMode(void) {
  int mode = 0;
  // Any failure reads as 0, the same as a mode pin at 0.
  if (gpio_request(GPIO_IOCTL_GET_MODE, 0, &mode) != 0) return 0;
  return mode;
}

extern "C" int gpio_readReset(int *level) {
  if (level == nullptr) return -1;
  return gpio_request(GPIO_IOCTL_GET_RESET, 0, level) == 0 ? 0 : -1;
}

extern "C" int gpio_resetPressed(void) {
  gpio_loadAssignment();
  int level = 0;
  if (gpio_readReset(&level) != 0) return -1;
  // The button is pressed when the level matches the pressed level. For example, resetOn 0 with a
  // read level of 0 returns 1.
  return level == gAssign.resetOn ? 1 : 0;
}

extern "C" int gpio_watchdogStart(void) { return gpio_request(GPIO_IOCTL_WDT_START, 0, nullptr); }

extern "C" int gpio_stopFeedNow(void) {
  // Both requests are always sent, even when the first one fails. The result is 0 only if both
  // succeed.
  const int a = gpio_request(GPIO_IOCTL_WDT_START, 0, nullptr);
  sleepMs(100);
  const int b = gpio_request(GPIO_IOCTL_WDT_STOP, 0, nullptr);
  return a == 0 && b == 0 ? 0 : -1;
}

extern "C" void gpio_greeting(void) {
  gpio_loadAssignment();
  gpio_open();
  // Round 0 runs off, 250 ms, on, and each later round adds a 250 ms pause first. That is seven
  // sleeps, 1750 ms in all, ending with the LED on.
  for (int round = 0; round < 4; ++round) {
    if (round > 0) sleepMs(250);
    gpio_ledOff();
    sleepMs(250);
    gpio_ledOn();
  }
}

extern "C" void gpio_close(void) {
  Locked lock;
  closeLocked();
}

extern "C" void gpio_setDevicePath(const char *path) {
  Locked lock;
  // Closing under the lock makes the next request open the new path.
  closeLocked();
  gPath = path != nullptr ? path : GPIO_DEVICE_PATH;
}
