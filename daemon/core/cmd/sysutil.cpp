// System helpers shared by the modules: processes by command line, network
// interface checks, the first word of a file, interface counters and a sleep
// that survives signals.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/if_ether.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "cmdmsg.h"

namespace {

// At most 4095 bytes of a command line are read, so a longer one is matched on its start only.
constexpr size_t kCmdlineRead = 4095;
constexpr unsigned short kEthPaeProto = 0x888E;  // 802.1X EAPOL

// Owns one descriptor and closes it on destruction when it is not negative, so every early return
// below releases it. Copying is deleted so that it is closed only once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The command line of one process, arguments joined without separators.
bool readCmdline(const char *pidName, std::string &out) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/cmdline", pidName);
  // O_CLOEXEC keeps the descriptor out of programs that another thread forks and execs meanwhile.
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  char buf[kCmdlineRead];
  size_t got = 0;
  // Reads until end of file or a full buffer; a read interrupted by a signal is repeated.
  while (got < sizeof buf) {
    const ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // The NULs between arguments are dropped and blanks inside them are kept: "sh\0-c\0sleep 5\0"
  // becomes "sh-csleep 5".
  out.clear();
  for (size_t i = 0; i < got; ++i)
    if (buf[i] != '\0') out.push_back(buf[i]);
  return true;
}

// Zeroed first and copied with at most IFNAMSIZ - 1 characters, so the name always ends in a NUL;
// a longer name is cut.
void copyIfName(char (&dst)[IFNAMSIZ], const char *name) {
  std::memset(dst, 0, sizeof dst);
  std::strncpy(dst, name, sizeof dst - 1);
}

// Layouts of /proc/net/dev, told apart by its second header line.
enum class DevLayout { Oldest, Middle, Current };

}  // namespace

// Blanks of the pattern are removed before matching: "udhcpc -i" is looked for as "udhcpc-i".
extern "C" int findSystemProc(const char *pattern, int signal) {
  if (pattern == nullptr) return 0;
  std::string pat;
  for (const char *p = pattern; *p != '\0'; ++p)
    if (!isBlank(*p)) pat.push_back(*p);
  // An empty pattern would match every process of the system.
  if (pat.empty()) return 0;

  DIR *dir = ::opendir("/proc");
  if (dir == nullptr) {
    std::printf("findSystemProc(): Cannot open /proc\r");
    return 0;
  }
  std::vector<pid_t> matches;
  std::string cmdline;
  bool outOfMemory = false;
  while (dirent *e = ::readdir(dir)) {
    // Only the numeric entries of /proc are processes.
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    // Growing the command line string or the match list can throw bad_alloc; it is caught so the
    // directory is still closed and 0 returned.
    try {
      if (!readCmdline(e->d_name, cmdline)) continue;
      if (cmdline.find(pat) != std::string::npos) matches.push_back(static_cast<pid_t>(std::atol(e->d_name)));
    } catch (const std::bad_alloc &) {
      outOfMemory = true;
      break;
    }
  }
  ::closedir(dir);
  if (outOfMemory) {
    std::printf("findSystemProc(): Out of memeory!\r");
    return 0;
  }
  if (matches.empty()) return 0;
  // Signals go out only after the whole scan. The result is 1 for any match, also with signal 0 or
  // when kill fails.
  if (signal != 0)
    for (const pid_t pid : matches) ::kill(pid, signal == 15 ? SIGTERM : SIGKILL);
  return 1;
}

extern "C" int swWlanCheckNetDev(const char *name) {
  if (name == nullptr) return 0;
  Fd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEthPaeProto)));
  if (fd.get() < 0) {
    std::printf("swWlanCheckNetDev: Create socket fail !\n\r");
    return 0;
  }
  ifreq ifr{};
  copyIfName(ifr.ifr_name, name);
  // SIOCGIFINDEX succeeds only for an interface that exists; the socket serves only as the handle
  // for the ioctl.
  return ::ioctl(fd.get(), SIOCGIFINDEX, &ifr) == 0 ? 1 : 0;
}

extern "C" int IsSystemNetDevUp(const char *name) {
  if (name == nullptr) return 0;
  Fd fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    std::printf("IsSystemNetDevUp: Create socket fail !\n\r");
    return 0;
  }
  ifreq ifr{};
  copyIfName(ifr.ifr_name, name);
  if (::ioctl(fd.get(), SIOCGIFFLAGS, &ifr) != 0) return 0;
  // IFF_UP is the administrative up flag, not link state.
  return (ifr.ifr_flags & IFF_UP) != 0 ? 1 : 0;
}

extern "C" int oxcom_readFirstWord(const char *path, char *buf, int size) {
  if (buf == nullptr || size < 1) {
    errno = EINVAL;
    std::perror("Input null str.");
    return -1;
  }
  FILE *f = path != nullptr ? std::fopen(path, "re") : nullptr;
  if (f == nullptr) {
    if (path == nullptr) errno = EINVAL;
    std::perror("Open path failed.");
    return -1;
  }
  // Cleared first so buf is a NUL-terminated string even for an empty file.
  std::memset(buf, 0, static_cast<size_t>(size));
  std::string line(static_cast<size_t>(size), '\0');
  if (std::fgets(line.data(), size, f) != nullptr) {
    const char *p = line.c_str();
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    int n = 0;
    while (p[n] != '\0' && !std::isspace(static_cast<unsigned char>(p[n])) && n < size - 1) {
      buf[n] = p[n];
      ++n;
    }
  }
  std::fclose(f);
  return 0;
}

extern "C" int oxcom_getNetDevStatsFrom(const char *path, const char *name, OX_NETDEV_STATS *stats) {
  if (path == nullptr || name == nullptr || stats == nullptr) return -1;
  FILE *f = std::fopen(path, "re");
  if (f == nullptr) {
    std::perror("open /proc/net/dev failed: ");
    return -1;
  }
  char line[512];
  DevLayout layout = DevLayout::Oldest;
  // Two header lines; the second names the columns.
  if (std::fgets(line, sizeof line, f) == nullptr || std::fgets(line, sizeof line, f) == nullptr) {
    std::fclose(f);
    return -1;
  }
  // "compressed" in the header means 16 columns per interface, "bytes" without it 13, neither 11
  // columns of packet counters only.
  if (std::strstr(line, "compressed") != nullptr)
    layout = DevLayout::Current;
  else if (std::strstr(line, "bytes") != nullptr)
    layout = DevLayout::Middle;

  int rc = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const char *p = line;
    while (isBlank(*p)) ++p;
    // The name ends at the colon, so "eth0:1234 5" works even when the first number follows the
    // colon without a blank.
    const char *colon = std::strchr(p, ':');
    if (colon == nullptr) continue;
    char ifName[16] = {};
    const size_t len = static_cast<size_t>(colon - p);
    // A longer name is no interface of ours; cut to 15 characters it could
    // pass for one.
    if (len >= sizeof ifName) continue;
    std::memcpy(ifName, p, len);
    if (std::strcmp(ifName, name) != 0) continue;

    // Up to 16 numbers are parsed; strtoull skips blanks, and columns that are missing stay 0.
    unsigned long long v[16] = {};
    const char *q = colon + 1;
    int count = 0;
    while (count < 16) {
      char *end = nullptr;
      const unsigned long long x = std::strtoull(q, &end, 10);
      if (end == q) break;
      v[count++] = x;
      q = end;
    }
    OX_NETDEV_STATS s{};
    // Narrowing keeps the low 32 bits: a count of 4294967296 is stored as 0.
    auto u32 = [](unsigned long long x) { return static_cast<uint32_t>(x); };
    switch (layout) {
      case DevLayout::Current:
        s.rxBytes = v[0], s.rxPackets = v[1], s.rxErrors = u32(v[2]), s.rxDropped = u32(v[3]);
        s.rxFifo = u32(v[4]), s.rxFrame = u32(v[5]), s.rxCompressed = u32(v[6]), s.rxMulticast = u32(v[7]);
        s.txBytes = v[8], s.txPackets = v[9], s.txErrors = u32(v[10]), s.txDropped = u32(v[11]);
        s.txFifo = u32(v[12]), s.txCollisions = u32(v[13]), s.txCarrier = u32(v[14]), s.txCompressed = u32(v[15]);
        break;
      case DevLayout::Middle:
        s.rxBytes = v[0], s.rxPackets = v[1], s.rxErrors = u32(v[2]), s.rxDropped = u32(v[3]);
        s.rxFifo = u32(v[4]), s.rxFrame = u32(v[5]);
        s.txBytes = v[6], s.txPackets = v[7], s.txErrors = u32(v[8]), s.txDropped = u32(v[9]);
        s.txFifo = u32(v[10]), s.txCollisions = u32(v[11]), s.txCarrier = u32(v[12]);
        break;
      case DevLayout::Oldest:
        s.rxPackets = v[0], s.rxErrors = u32(v[1]), s.rxDropped = u32(v[2]), s.rxFifo = u32(v[3]);
        s.rxFrame = u32(v[4]);
        s.txPackets = v[5], s.txErrors = u32(v[6]), s.txDropped = u32(v[7]), s.txFifo = u32(v[8]);
        s.txCollisions = u32(v[9]), s.txCarrier = u32(v[10]);
        break;
    }
    *stats = s;
    // Only the first line naming the interface counts.
    rc = 0;
    break;
  }
  std::fclose(f);
  return rc;
}

extern "C" int oxcom_getNetDevStats(const char *name, OX_NETDEV_STATS *stats) {
  return oxcom_getNetDevStatsFrom("/proc/net/dev", name, stats);
}

extern "C" int oxcom_sleep(unsigned int seconds) {
  timespec ts{static_cast<time_t>(seconds), 0};
  // nanosleep writes the time still left into ts, so each retry after a signal sleeps only the
  // remainder; any other error ends the loop, and 0 is returned anyway.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return 0;
}
