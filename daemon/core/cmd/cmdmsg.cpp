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

static_assert(offsetof(CMD_MSG, text) == sizeof(long), "message: the type, then the text");
static_assert(sizeof(CMD_MSG) >= sizeof(long) + CMD_MSG_TEXT_LEN, "message text");

namespace {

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

// After the worker has ended: what it left in its queue runs here, in order,
// before anything newer, and the queue without reader goes away.
void drainAfterWorker() {
  if (!workerGone()) return;
  static std::mutex drainLock;
  std::lock_guard<std::mutex> lock(drainLock);
  const int id = ::msgget(CMD_MSG_KEY, 0);
  if (id < 0) return;
  for (;;) {
    CMD_MSG m{};
    const ssize_t n = ::msgrcv(id, &m, CMD_MSG_TEXT_LEN, 0, IPC_NOWAIT | MSG_NOERROR);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    m.text[n < CMD_MSG_TEXT_LEN ? n : CMD_MSG_TEXT_LEN - 1] = '\0';
    runMessage(m, false);
  }
  ::msgctl(id, IPC_RMID, nullptr);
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
  const int id = ::msgget(CMD_MSG_KEY, IPC_CREAT | 0666);
  if (id < 0) {
    std::printf("[cmd_msg_error: %s:%d]cmd receive msg queue create failed.\n\r", __func__, __LINE__);
    flushOut();
    ::_exit(0);
  }
  for (;;) {
    CMD_MSG m{};
    // MSG_NOERROR: an oversized message from elsewhere is cut, not left at
    // the head of the queue for ever.
    const ssize_t n = ::msgrcv(id, &m, CMD_MSG_TEXT_LEN, 0, MSG_NOERROR);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EIDRM || errno == EINVAL) {
        // The queue was removed: nothing can reach this worker any more; the
        // daemon's next send fails and it runs its commands itself.
        std::printf("[cmd_msg_error: %s:%d]cmd msg queue removed, worker ends.\n\r", __func__, __LINE__);
        flushOut();
        ::_exit(0);
      }
      timespec ts{0, 100 * 1000 * 1000};
      ::nanosleep(&ts, nullptr);
      continue;
    }
    m.text[n < CMD_MSG_TEXT_LEN ? n : CMD_MSG_TEXT_LEN - 1] = '\0';
    runMessage(m, true);
  }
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
  if (workerGone()) {
    std::printf("[cmd_msg_error: %s:%d]cmd worker has ended\r\n\n\r", __func__, __LINE__);
    return -1;
  }
  // A valid queue identifier may be 0: only -1 means there is none.
  const int id = ::msgget(CMD_MSG_KEY, 0);
  if (id < 0) {
    std::printf("[cmd_msg_error: %s:%d]no correct msg queue\r\n\n\r", __func__, __LINE__);
    return -1;
  }
  CMD_MSG m{};
  m.type = type;
  std::snprintf(m.text, sizeof m.text, "%s", text);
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
  std::vsnprintf(cmd, sizeof cmd, format, ap);
  va_end(ap);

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
  if (seconds > 0) oxcom_sleep(static_cast<unsigned>(seconds));
  return 0;
}

extern "C" int killMsg(const char *pattern) {
  if (pattern == nullptr) return 0;
  if (killQueueUsable()) {
    if (cmdMsgSend(pattern, CMD_MSG_TYPE_KILL) == 0) return 0;
    std::printf("[cmd_msg_error: %s:%d]cmdMsgSend failed. Use original sleep from now on.\n\r", __func__, __LINE__);
    switchToDirect();
  }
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
