// The command worker and its queue: cmdMsg, sleepMsg, killMsg and their
// fallbacks to direct execution.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "cmdmsg.h"
#include "cmdmsg_internal.h"
#include "private_queue.h"

static_assert(offsetof(CMD_MSG, text) == sizeof(long), "message: the type, then the text");
static_assert(sizeof(CMD_MSG) >= sizeof(long) + CMD_MSG_TEXT_LEN, "message text");

namespace {

// Only the daemon's user sends to the worker: whatever reaches the queue runs
// as a shell command with the daemon's rights.
constexpr int kQueueMode = 0600;
// The longest text one message carries whole (the NUL takes the last byte).
constexpr size_t kMaxText = CMD_MSG_TEXT_LEN - 1;
// How much of a refused command the console shows.
constexpr int kShownHead = 64;

// Cleared for good by the first send failure that a retry does not cure.
std::atomic<int> gWorkerEnabled{1};

// The worker this process forked, and whether it has been seen to end.
std::mutex gWorkerLock;
pid_t gWorkerPid = 0;
pid_t gWorkerParent = 0;
bool gWorkerGone = false;

void flushOut() { std::fflush(stdout); }

bool startupComplete() { return &g_startupComplete != nullptr && g_startupComplete != 0; }
bool startedStandalone() { return &g_startedStandalone != nullptr && g_startedStandalone != 0; }

bool queueUsable() { return startedStandalone() && startupComplete() && gWorkerEnabled.load() != 0; }
bool killQueueUsable() { return startupComplete() && gWorkerEnabled.load() != 0; }

// True once the worker that this process forked has ended. Only the process
// that forked it can tell; any other process takes it to be running.
bool workerGone() {
  std::lock_guard<std::mutex> lock(gWorkerLock);
  if (gWorkerGone) return true;
  if (gWorkerPid <= 0 || gWorkerParent != ::getpid()) return false;
  int status = 0;
  const pid_t r = ::waitpid(gWorkerPid, &status, WNOHANG);
  if (r == gWorkerPid || (r < 0 && errno == ECHILD)) gWorkerGone = true;
  return gWorkerGone;
}

void runMessage(const CMD_MSG &m, bool worker) {
  switch (m.type) {
    case CMD_MSG_TYPE_CMD:
      std::printf("[cmd_msg]-----cmd:%s\n\r", m.text);
      flushOut();
      oxSystemEx(m.text);
      break;
    case CMD_MSG_TYPE_SLEEP: {
      const int seconds = std::atoi(m.text);
      if (seconds != 0) {
        std::printf("[cmd_msg]-----sleep:%d second\n\r", seconds);
        flushOut();
        if (seconds > 0) oxcom_sleep(static_cast<unsigned>(seconds));
      }
      break;
    }
    case CMD_MSG_TYPE_KILL:
      std::printf("[cmd_msg]-----cmd:%s\n\r", m.text);
      flushOut();
      findSystemProc(m.text, 15);
      break;
    default:
      std::printf("[cmd_msg_error: %s:%d]unknown msg type %ld\n\r", worker ? "cmdMsgReceive" : "cmdMsgDrain",
                  __LINE__, m.type);
      flushOut();
      break;
  }
}

// One message off the queue, checked: true when m holds a whole message of
// at most kMaxText characters. Longer messages (taken off whole so that
// they cannot block the queue) and texts without their NUL are reported and
// dropped: a command cut to fit is a different command. n is the receive's
// result, -1 with errno on failure.
bool receiveWhole(int id, CMD_MSG &m, int flags, const char *who, ssize_t &n) {
  // One byte more than a message may hold shows a message that is too long.
  struct {
    long type;
    char text[CMD_MSG_TEXT_LEN + 1];
  } in{};
  n = ::msgrcv(id, &in, sizeof in.text, 0, flags | MSG_NOERROR);
  if (n < 0) return false;
  if (static_cast<size_t>(n) > CMD_MSG_TEXT_LEN || std::memchr(in.text, '\0', static_cast<size_t>(n)) == nullptr) {
    std::printf("[cmd_msg_error: %s:%d]message of type %ld does not hold one whole text of at most %d characters,"
                " dropped\n\r",
                who, __LINE__, in.type, static_cast<int>(kMaxText));
    flushOut();
    return false;
  }
  m.type = in.type;
  std::memcpy(m.text, in.text, CMD_MSG_TEXT_LEN);
  return true;
}

// After the worker has ended: what it left in its queue runs here, in order,
// before anything newer, and the queue without reader goes away. A queue at
// the key that is not the daemon's own is not read.
void drainAfterWorker() {
  if (!workerGone()) return;
  static std::mutex drainLock;
  std::lock_guard<std::mutex> lock(drainLock);
  const int id = privateQueueFind(CMD_MSG_KEY);
  if (id < 0) return;
  for (;;) {
    CMD_MSG m{};
    ssize_t n = 0;
    if (receiveWhole(id, m, IPC_NOWAIT, "cmdMsgDrain", n)) {
      runMessage(m, false);
      continue;
    }
    if (n >= 0 || errno == EINTR) continue;
    break;
  }
  ::msgctl(id, IPC_RMID, nullptr);
}

// Once the daemon runs its commands itself, a worker that ends later (it
// noticed its queue was removed) is still reaped: it must not stay a zombie.
void reapWorkerIfEnded() {
  if (gWorkerEnabled.load() == 0) (void)workerGone();
}

// The queue failed for good: every later call does its own work, after what
// an ended worker left behind.
void switchToDirect() {
  gWorkerEnabled.store(0);
  drainAfterWorker();
}

[[noreturn]] void workerMain() {
  int rc = std::system("echo 4096 > /proc/sys/kernel/msgmni");
  rc = std::system("echo 819200 > /proc/sys/kernel/msgmnb");
  (void)rc;
  const int id = privateQueueOpen(CMD_MSG_KEY, kQueueMode);
  if (id < 0) {
    std::printf("[cmd_msg_error: %s:%d]cmd receive msg queue create failed.\n\r", __func__, __LINE__);
    flushOut();
    ::_exit(0);
  }
  for (;;) {
    CMD_MSG m{};
    ssize_t n = 0;
    if (receiveWhole(id, m, 0, "cmdMsgReceive", n)) {
      runMessage(m, true);
      continue;
    }
    if (n >= 0 || errno == EINTR) continue;
    if (errno == EIDRM || errno == EINVAL) {
      // The queue was removed: nothing can reach this worker any more; the
      // daemon's next send fails and it runs its commands itself.
      std::printf("[cmd_msg_error: %s:%d]cmd msg queue removed, worker ends.\n\r", __func__, __LINE__);
      flushOut();
      ::_exit(0);
    }
    timespec ts{0, 100 * 1000 * 1000};
    ::nanosleep(&ts, nullptr);
  }
}

// A text that does not fit one message whole: reported, and the caller's
// work is refused. len is the text's full length.
void reportTooLong(const char *func, int line, const char *what, size_t len, const char *text) {
  std::printf("[cmd_msg_error: %s:%d]%s of %zu characters is longer than %d, not run: %.*s...\n\r", func, line,
              what, len, static_cast<int>(kMaxText), kShownHead, text);
  flushOut();
}

}  // namespace

extern "C" int cmdMsgReceiveStart(void) {
  flushOut();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::printf("[cmd_msg_error: %s:%d]fork\n\r", __func__, __LINE__);
    return -1;
  }
  if (pid == 0) workerMain();
  std::lock_guard<std::mutex> lock(gWorkerLock);
  gWorkerPid = pid;
  gWorkerParent = ::getpid();
  gWorkerGone = false;
  return pid;
}

extern "C" int cmdMsgSend(const char *text, long type) {
  if (text == nullptr) return -1;
  const size_t len = std::strlen(text);
  if (len > kMaxText) {
    reportTooLong(__func__, __LINE__, "text", len, text);
    return -1;
  }
  if (workerGone()) {
    std::printf("[cmd_msg_error: %s:%d]cmd worker has ended\r\n\n\r", __func__, __LINE__);
    return -1;
  }
  // Only the daemon's own queue: a queue at the key that others could read
  // or fill is not the worker's. A valid identifier may be 0.
  const int id = privateQueueFind(CMD_MSG_KEY);
  if (id < 0) {
    std::printf("[cmd_msg_error: %s:%d]no correct msg queue\r\n\n\r", __func__, __LINE__);
    return -1;
  }
  CMD_MSG m{};
  m.type = type;
  std::memcpy(m.text, text, len + 1);
  if (::msgsnd(id, &m, CMD_MSG_TEXT_LEN, IPC_NOWAIT) != 0) {
    std::printf("[cmd_msg_error: %s:%d]msg send failed, %d, errno:%d\r\n\n\r", __func__, __LINE__, id, errno);
    return -1;
  }
  return 0;
}

extern "C" int cmdMsg(const char *format, ...) {
  char cmd[CMD_MSG_TEXT_LEN];
  if (format == nullptr) return oxSystemEx(nullptr);
  va_list ap;
  va_start(ap, format);
  const int len = std::vsnprintf(cmd, sizeof cmd, format, ap);
  va_end(ap);
  // A command that does not fit one message is refused on every path, also
  // when it would run here: what works before start-up must not change
  // meaning once the worker takes over.
  if (len < 0) {
    std::printf("[cmd_msg_error: %s:%d]command cannot be formatted, not run: %s\n\r", __func__, __LINE__, format);
    flushOut();
    return -1;
  }
  if (static_cast<size_t>(len) > kMaxText) {
    reportTooLong(__func__, __LINE__, "command", static_cast<size_t>(len), cmd);
    return -1;
  }

  if (queueUsable()) {
    if (cmdMsgSend(cmd, CMD_MSG_TYPE_CMD) == 0) return 0;
    std::printf("[cmd_msg_error: %s:%d]#####cmdMsgSend failed, wait for 3 seconds to try again.\n\r", __func__,
                __LINE__);
    flushOut();
    oxcom_sleep(3);
    if (cmdMsgSend(cmd, CMD_MSG_TYPE_CMD) == 0) return 0;
    std::printf("[cmd_msg_error: %s:%d]#####cmdMsgSend failed again. Use original execFormatCmd from now on.\n\r",
                __func__, __LINE__);
    switchToDirect();
  }
  reapWorkerIfEnded();
  std::printf("[cmd_msg]>>>>>%s\n\r", cmd);
  return oxSystemEx(cmd);
}

extern "C" int sleepMsg(int seconds) {
  if (queueUsable()) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", seconds);
    if (cmdMsgSend(text, CMD_MSG_TYPE_SLEEP) == 0) return 0;
    std::printf("[cmd_msg_error: %s:%d]cmdMsgSend failed. Use original sleep from now on.\n\r", __func__, __LINE__);
    switchToDirect();
  }
  reapWorkerIfEnded();
  if (seconds > 0) oxcom_sleep(static_cast<unsigned>(seconds));
  return 0;
}

extern "C" int killMsg(const char *pattern) {
  if (pattern == nullptr) return 0;
  // A cut pattern matches more processes than the whole one: refused, on
  // every path alike.
  const size_t len = std::strlen(pattern);
  if (len > kMaxText) {
    reportTooLong(__func__, __LINE__, "kill pattern", len, pattern);
    return -1;
  }
  if (killQueueUsable()) {
    if (cmdMsgSend(pattern, CMD_MSG_TYPE_KILL) == 0) return 0;
    std::printf("[cmd_msg_error: %s:%d]cmdMsgSend failed. Use original sleep from now on.\n\r", __func__, __LINE__);
    switchToDirect();
  }
  reapWorkerIfEnded();
  return findSystemProc(pattern, 15);
}

extern "C" int cmdMsgWorkerEnabled(void) { return gWorkerEnabled.load(); }

extern "C" void cmdMsg_resetState(void) {
  gWorkerEnabled.store(1);
  std::lock_guard<std::mutex> lock(gWorkerLock);
  gWorkerPid = 0;
  gWorkerParent = 0;
  gWorkerGone = false;
}

extern "C" pid_t cmdMsg_workerPid(void) {
  std::lock_guard<std::mutex> lock(gWorkerLock);
  return gWorkerPid;
}
