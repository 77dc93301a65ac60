// Running one shell command in a child process and waiting for it.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cmdmsg.h"

namespace {

// The child of a possibly multi-threaded daemon: only write() between fork
// and exec.
void childReport(const char *fmt, const char *func, int line, const char *command, int err) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, fmt, func, line, command, err);
  if (n > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
    (void)w;
  }
}

// Descriptors of the daemon (its request socket, flash and GPIO devices)
// must not live on in the commands it starts, some of which keep running
// in the background.
void closeInheritedDescriptors() {
#ifdef SYS_close_range
  constexpr unsigned kCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC
  if (::syscall(SYS_close_range, 3u, ~0u, kCloexec) == 0) return;
#endif
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (max > 0 && max < 65536 ? max : 1024); ++fd) ::close(static_cast<int>(fd));
}

// The one test setting that reaches the programs the daemon starts: the
// discovery daemon's tick (board/README.md). The device never sets it, so
// commands start with an empty environment there.
const char *testSettingEntry() {
  static char entry[64];
  static const bool have = [] {
    const char *v = std::getenv("HUB_LANBEACON_TICK_MSEC");
    if (v == nullptr || std::strlen(v) > 16) return false;
    std::snprintf(entry, sizeof entry, "HUB_LANBEACON_TICK_MSEC=%s", v);
    return true;
  }();
  return have ? entry : nullptr;
}

}  // namespace

extern "C" int oxSystemEx(const char *command) {
  if (command == nullptr) {
    std::printf("[Error]%s %d: command is NULL\n", __func__, __LINE__);
    return -1;
  }
  std::fflush(stdout);
  const char *setting = testSettingEntry();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::printf("[Error]%s %d: create thread with command %s failed\n", __func__, __LINE__, command);
    return -1;
  }
  if (pid == 0) {
    // The command starts with the default signal mask and the default
    // handling of the signals the daemon catches or ignores.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGCHLD, SIG_DFL);
    closeInheritedDescriptors();
    char shName[] = "sh";
    char dashC[] = "-c";
    char *const argv[] = {shName, dashC, const_cast<char *>(command), nullptr};
    char *const envp[] = {const_cast<char *>(setting), nullptr};
    ::execve("/bin/sh", argv, envp);
    childReport("[Error]%s %d: execute command %s failed, errno: %d\n", "oxSystemEx", __LINE__, command, errno);
    ::_exit(127);
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    std::printf("[Error]%s %d: wait for executing command %s failed, errno: %d\n", __func__, __LINE__, command,
                errno);
    return -1;
  }
  return 0;
}

extern "C" int execFormatCmd(const char *format, ...) {
  if (format == nullptr) return oxSystemEx(nullptr);
  char cmd[CMD_EXEC_LEN];
  va_list ap;
  va_start(ap, format);
  const int len = std::vsnprintf(cmd, sizeof cmd, format, ap);
  va_end(ap);
  // A command cut to fit the buffer is a different command: refused.
  if (len < 0) {
    std::printf("[Error]%s %d: command cannot be formatted, not run: %s\n", __func__, __LINE__, format);
    return -1;
  }
  if (len >= CMD_EXEC_LEN) {
    std::printf("[Error]%s %d: command of %d characters is longer than %d, not run: %.64s...\n", __func__, __LINE__,
                len, CMD_EXEC_LEN - 1, cmd);
    return -1;
  }
  return oxSystemEx(cmd);
}
