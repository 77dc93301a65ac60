// boardgpio: the simulated board's GPIO driver and its controls.
//
//   boardgpio serve              serve "/dev/ox_gpio_chrdev" (started by a boot hook)
//   boardgpio power-on           state at power-on: LED lit by the boot loader,
//                                watchdog not started (run by the boot hook)
//   boardgpio status             LED, reset button, mode pin and watchdog
//   boardgpio press | release    hold down / let go of the reset button
//   boardgpio hold SECONDS       press, wait, release
//   boardgpio mode fit|fat       move the mode switch
//   boardgpio led                "on" or "off"
//   boardgpio watchdog           "off", "running", "stopped" or "expired"
//
// The state lives in files under $BOARD_STATE/gpio/ that tests and people may
// also read and write directly: "led" (level), "reset" (level), "mode" (1 =
// controller-managed), "watchdog" (state). The levels that mean "LED on" and
// "button pressed" come from the product information. LED changes and
// watchdog events go to the board log.
//
// The watchdog behaves like the hardware behind a kernel driver: the first
// start request arms it and the driver feeds it on behalf of the connection
// that armed it. Feeding stops when a stop request comes or when that
// connection is closed (its process ended, however it ended); the board then
// resets after the hardware time-out ($BOARD_WDT_TIMEOUT seconds, 2 by
// default).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gpio.h"
#include "productinfo.h"

namespace {

// The board's persistent state directory ($BOARD_STATE).
std::string boardState() {
  const char *s = std::getenv("BOARD_STATE");
  if (s != nullptr && *s != '\0') return s;
  struct stat st {};
  return ::stat("/board", &st) == 0 ? "/board" : "/mnt/board";
}

std::string stateDir() { return boardState() + "/gpio"; }

std::string logPath() { return boardState() + "/board.log"; }

std::string readFile(const std::string &name, const std::string &fallback) {
  std::ifstream f(stateDir() + "/" + name);
  std::string v;
  if (!(f >> v)) return fallback;
  return v;
}

void writeFile(const std::string &name, const std::string &value) {
  const std::string path = stateDir() + "/" + name;
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << value << "\n";
  }
  std::rename(tmp.c_str(), path.c_str());
}

int readLevel(const std::string &name, int fallback) {
  const std::string v = readFile(name, "");
  if (v.empty()) return fallback;
  return std::atoi(v.c_str()) != 0 ? 1 : 0;
}

void boardLog(const std::string &text) {
  FILE *f = std::fopen(logPath().c_str(), "a");
  if (f == nullptr) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  std::fprintf(f, "%02d:%02d:%02d.%03ld gpio: %s\n", t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000000,
               text.c_str());
  std::fclose(f);
}

struct Levels {
  int ledOn = 0;    // level that lights the LED
  int resetOn = 0;  // level of the pressed button
};

Levels productLevels() {
  readOxConfig();
  return Levels{prod_getSysLedOn() != 0 ? 1 : 0, prod_getResetFacOn() != 0 ? 1 : 0};
}

using Clock = std::chrono::steady_clock;

class Simulator {
 public:
  explicit Simulator(const Levels &lv) : lv_(lv) {
    const char *t = std::getenv("BOARD_WDT_TIMEOUT");
    if (t != nullptr && std::atof(t) > 0) timeout_ = std::chrono::milliseconds(static_cast<long>(std::atof(t) * 1000));
  }

  // conn: the connection the request came on; pid: its process.
  GPIO_SIM_REPLY handle(const GPIO_SIM_REQ &req, int conn, pid_t pid) {
    GPIO_SIM_REPLY r{0, 0, 0};
    switch (req.request) {
      case GPIO_IOCTL_SET_LED: {
        const int level = req.arg != 0 ? 1 : 0;
        if (level != readLevel("led", 1 - lv_.ledOn)) {
          writeFile("led", std::to_string(level));
          boardLog(std::string("LED ") + (level == lv_.ledOn ? "on" : "off"));
        }
        break;
      }
      case GPIO_IOCTL_GET_LED:
        r.value = readLevel("led", 1 - lv_.ledOn);
        break;
      case GPIO_IOCTL_GET_RESET:
        r.value = readLevel("reset", 1 - lv_.resetOn);
        break;
      case GPIO_IOCTL_GET_MODE:
        r.value = readLevel("mode", 0);
        break;
      case GPIO_IOCTL_WDT_START:
        // Arms the watchdog once; later start requests (the first half of
        // stopping the feed) change nothing.
        if (owner_ < 0 && !stopped_) {
          owner_ = conn;
          writeFile("watchdog", "running");
          boardLog("watchdog running (fed while pid " + std::to_string(pid) + " keeps its handle open)");
        }
        break;
      case GPIO_IOCTL_WDT_STOP:
        stopFeed("");
        break;
      default:
        r.rc = -1;
        r.err = ENOTTY;
        break;
    }
    return r;
  }

  // A connection was closed: when it armed the watchdog nobody feeds it any more.
  void closed(int conn) {
    if (conn != owner_) return;
    owner_ = -1;
    stopFeed(" (the handle that armed it was closed)");
  }

  // Milliseconds until the watchdog fires, -1 when it is fed.
  int pollTimeout() const {
    if (!stopped_ || fired_) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
  }

  void tick() {
    if (!stopped_ || fired_ || Clock::now() < deadline_) return;
    fired_ = true;
    writeFile("watchdog", "expired");
    boardLog("watchdog time-out: resetting the board");
    const pid_t p = fork();
    if (p == 0) {
      execlp("board-reboot", "board-reboot", static_cast<char *>(nullptr));
      _exit(127);
    }
  }

 private:
  void stopFeed(const std::string &why) {
    if (stopped_) return;
    stopped_ = true;
    deadline_ = Clock::now() + timeout_;
    writeFile("watchdog", "stopped");
    boardLog("watchdog feed stopped" + why + ": the board resets in " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count()) + " ms");
  }

  Levels lv_;
  int owner_ = -1;  // the connection that armed the watchdog
  std::chrono::milliseconds timeout_{2000};
  bool stopped_ = false;
  bool fired_ = false;
  Clock::time_point deadline_{};
};

int serve(const std::string &path) {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGCHLD, SIG_IGN);  // board-reboot children are not waited for
  const Levels lv = productLevels();
  ::mkdir(stateDir().c_str(), 0755);
  Simulator sim(lv);

  const int lfd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (lfd < 0 || path.size() >= sizeof addr.sun_path) {
    std::perror("boardgpio: socket");
    return 1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(lfd, 16) != 0) {
    std::perror("boardgpio: bind");
    return 1;
  }
  ::chmod(path.c_str(), 0666);

  std::vector<pollfd> fds{{lfd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds.data(), fds.size(), sim.pollTimeout());
    if (n < 0 && errno != EINTR) return 1;
    sim.tick();
    if (n <= 0) continue;
    for (size_t i = fds.size(); i-- > 1;) {
      if (fds[i].revents == 0) continue;
      GPIO_SIM_REQ req{};
      const ssize_t got = ::recv(fds[i].fd, &req, sizeof req, 0);
      if (got != static_cast<ssize_t>(sizeof req)) {
        sim.closed(fds[i].fd);
        ::close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<long>(i));
        continue;
      }
      ucred peer{};
      socklen_t len = sizeof peer;
      if (::getsockopt(fds[i].fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) peer.pid = 0;
      const GPIO_SIM_REPLY reply = sim.handle(req, fds[i].fd, peer.pid);
      ::send(fds[i].fd, &reply, sizeof reply, MSG_NOSIGNAL);
    }
    if (fds[0].revents & POLLIN) {
      const int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) fds.push_back({c, POLLIN, 0});
    }
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: boardgpio status | press | release | hold SECONDS | mode fit|fat | led | watchdog | "
               "serve [SOCKET]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "serve") return serve(argc > 2 ? argv[2] : GPIO_DEVICE_PATH);
  ::mkdir(stateDir().c_str(), 0755);
  const Levels lv = productLevels();
  auto setReset = [&](bool pressed) {
    writeFile("reset", std::to_string(pressed ? lv.resetOn : 1 - lv.resetOn));
    boardLog(pressed ? "reset button pressed" : "reset button released");
  };
  if (cmd == "power-on" && argc == 2) {
    writeFile("led", std::to_string(lv.ledOn));
    writeFile("watchdog", "off");
  } else if (cmd == "press" && argc == 2) {
    setReset(true);
  } else if (cmd == "release" && argc == 2) {
    setReset(false);
  } else if (cmd == "hold" && argc == 3) {
    const double s = std::atof(argv[2]);
    setReset(true);
    timespec ts{static_cast<time_t>(s), static_cast<long>((s - static_cast<time_t>(s)) * 1e9)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    setReset(false);
  } else if (cmd == "mode" && argc == 3 && (std::string(argv[2]) == "fit" || std::string(argv[2]) == "fat")) {
    const bool fit = std::string(argv[2]) == "fit";
    writeFile("mode", fit ? "1" : "0");
    boardLog(std::string("mode switch set to ") + (fit ? "fit" : "fat"));
  } else if (cmd == "led" && argc == 2) {
    std::printf("%s\n", readLevel("led", 1 - lv.ledOn) == lv.ledOn ? "on" : "off");
  } else if (cmd == "watchdog" && argc == 2) {
    std::printf("%s\n", readFile("watchdog", "off").c_str());
  } else if (cmd == "status" && argc == 2) {
    const int led = readLevel("led", 1 - lv.ledOn);
    const int reset = readLevel("reset", 1 - lv.resetOn);
    std::printf("led: %s (level %d)\n", led == lv.ledOn ? "on" : "off", led);
    std::printf("reset: %s (level %d)\n", reset == lv.resetOn ? "pressed" : "released", reset);
    std::printf("mode: %s\n", readLevel("mode", 0) ? "fit" : "fat");
    std::printf("watchdog: %s\n", readFile("watchdog", "off").c_str());
  } else {
    return usage();
  }
  return 0;
}
