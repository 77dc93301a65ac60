// Web-server IPC queue: the reader thread, the handler table, sending and
// cleaning.
#include "httpd_ipc.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <time.h>

#include "private_queue.h"

static_assert(sizeof(HTTPD_IPC_HDR) == HTTPD_IPC_HDR_LEN, "message head");
static_assert(offsetof(HTTPD_IPC_HDR, ipcType) == 16 && offsetof(HTTPD_IPC_HDR, reserved) == 20, "head fields");
static_assert(offsetof(HTTPD_IPC_MSG, text) == sizeof(long), "text follows the message type");

namespace {

void notImplemented(unsigned char *) { std::printf("not implemented\n"); }

// Every entry starts as the "not implemented" handler, also for
// registrations made before the queue is started.
struct HandlerTable {
  std::atomic<HTTPD_IPC_HANDLER> entry[HTTPD_IPC_TYPE_NUM][HTTPD_IPC_MODULE_NUM];
  HandlerTable() {
    for (auto &row : entry)
      for (auto &e : row) e.store(notImplemented);
  }
};

HandlerTable &table() {
  static HandlerTable t;
  return t;
}

// The queue carries requests to the daemon's handlers and answers to the web
// server, which runs as the daemon's user: nobody else may read or fill it.
constexpr int kQueueMode = 0600;

std::atomic<int> gMsqid{-1};
std::mutex gStartLock;
bool gStarted = false;

void sleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The queue of this daemon, or the existing one for programs that did not
// start it (only when it is private to this user).
int queueId() {
  const int id = gMsqid.load();
  return id >= 0 ? id : privateQueueFind(HTTPD_IPC_KEY);
}

// httpd_ipc_fetch with the receive's errno.
int fetch(HTTPD_IPC_MSG *msg, int *err) {
  *err = 0;
  std::memset(msg, 0, sizeof *msg);
  const ssize_t n = ::msgrcv(queueId(), msg, HTTPD_IPC_TEXT_LEN, HTTPD_IPC_DEST_DAEMON, 0);
  if (n < 0) {
    *err = errno;
    if (*err == E2BIG) {
      // A message longer than the buffer would stay at the head of the queue
      // and block every later one: take it off and drop it.
      ::msgrcv(queueId(), msg, HTTPD_IPC_TEXT_LEN, HTTPD_IPC_DEST_DAEMON, IPC_NOWAIT | MSG_NOERROR);
      std::memset(msg, 0, sizeof *msg);
      std::printf("IPC:message too long, dropped\n");
      return -1;
    }
    std::perror("httpd_ipc_fetch");
    errno = *err;
    return -1;
  }
  return httpd_ipc_check(msg, static_cast<int>(n));
}

void *readerThread(void *) {
  static HTTPD_IPC_MSG msg;
  for (;;) {
    int err = 0;
    const int n = fetch(&msg, &err);
    if (n >= 0) {
      httpd_ipc_dispatch(&msg);
      sleepMs(500);
      continue;
    }
    if (n != -1 || err == 0 || err == EINTR) continue;
    if (err == EIDRM || err == EINVAL) {
      // The queue was removed: make it again, as start-up does.
      const int id = privateQueueOpen(HTTPD_IPC_KEY, kQueueMode);
      if (id >= 0) {
        gMsqid.store(id);
        continue;
      }
      std::perror("msgget");
    }
    sleepMs(500);
  }
  return nullptr;
}

}  // namespace

extern "C" int httpd_ipc_start(void) {
  std::lock_guard<std::mutex> lock(gStartLock);
  table();
  if (gStarted) return 0;
  const int id = privateQueueOpen(HTTPD_IPC_KEY, kQueueMode);
  if (id < 0) {
    std::perror("msgget");
    return -1;
  }
  gMsqid.store(id);
  pthread_t t;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const int rc = pthread_create(&t, &attr, readerThread, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::printf("pthread_create failed !\n");
    return -1;
  }
  gStarted = true;
  return 0;
}

extern "C" int httpd_ipc_register(HTTPD_IPC_HANDLER handler, int ipcType, int module) {
  if (handler == nullptr || ipcType < 0 || ipcType >= HTTPD_IPC_TYPE_NUM || module < 0 ||
      module >= HTTPD_IPC_MODULE_NUM)
    return -1;
  auto &e = table().entry[ipcType][module];
  HTTPD_IPC_HANDLER expected = notImplemented;
  if (e.compare_exchange_strong(expected, handler) || expected == handler) return 0;
  std::printf("module %d ipc_type %d already registered\n", module, ipcType);
  return -1;
}

extern "C" int httpd_ipc_send(long receiver, int ipcType, const void *payload, int length) {
  if (length < 0 || length > HTTPD_IPC_PAYLOAD_MAX || (payload == nullptr && length > 0)) {
    std::printf("httpd_ipc_send:msg too log\n");
    return -1;
  }
  HTTPD_IPC_MSG msg{};
  msg.mtype = receiver;
  const HTTPD_IPC_HDR h{HTTPD_IPC_MAGIC, HTTPD_IPC_VERSION, static_cast<uint32_t>(receiver), HTTPD_IPC_MODULE_DAEMON,
                        static_cast<uint32_t>(ipcType), 0};
  std::memcpy(msg.text, &h, sizeof h);
  if (length > 0) std::memcpy(msg.text + HTTPD_IPC_HDR_LEN, payload, static_cast<size_t>(length));
  const int id = queueId();
  if (id < 0 || ::msgsnd(id, &msg, static_cast<size_t>(length) + HTTPD_IPC_HDR_LEN, IPC_NOWAIT) != 0) {
    std::perror("httpd_ipc_send:msgsnd");
    return -2;
  }
  return 0;
}

extern "C" int httpd_ipc_fetch(HTTPD_IPC_MSG *msg) {
  if (msg == nullptr) return -1;
  int err = 0;
  return fetch(msg, &err);
}

extern "C" int httpd_ipc_clean(long type) {
  const int id = queueId();
  if (id < 0) {
    std::printf("[%s:%d]msqid:%d clean msgid:%d count:%d\n", __func__, __LINE__, id, static_cast<int>(type), 0);
    return 0;
  }
  static thread_local HTTPD_IPC_MSG msg;
  int count = 0;
  for (;;) {
    const ssize_t n = ::msgrcv(id, &msg, HTTPD_IPC_TEXT_LEN, type, IPC_NOWAIT | MSG_NOERROR);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ++count;
  }
  std::printf("[%s:%d]clean msgid:%d count:%d\n", __func__, __LINE__, static_cast<int>(type), count);
  return count;
}

extern "C" int httpd_ipc_check(const HTTPD_IPC_MSG *msg, int n) {
  // The text behind what was received is cleared, so a short message reads
  // zeros in the fields it lacks.
  HTTPD_IPC_HDR h;
  std::memcpy(&h, msg->text, sizeof h);
  if (msg->mtype != HTTPD_IPC_DEST_DAEMON || h.dest != HTTPD_IPC_DEST_DAEMON) {
    std::printf("IPC:this msg is not for httpd\n");
    return -2;
  }
  if (h.magic != HTTPD_IPC_MAGIC) {
    std::printf("IPC:incorrect magic\n");
    return -3;
  }
  if (h.version != HTTPD_IPC_VERSION) {
    std::printf("IPC:unsupported version\n");
    return -4;
  }
  return n;
}

extern "C" void httpd_ipc_dispatch(HTTPD_IPC_MSG *msg) {
  if (msg == nullptr) return;
  HTTPD_IPC_HDR h;
  std::memcpy(&h, msg->text, sizeof h);
  if (h.ipcType >= HTTPD_IPC_TYPE_NUM || h.module >= HTTPD_IPC_MODULE_NUM) return;
  table().entry[h.ipcType][h.module].load()(msg->text);
}
