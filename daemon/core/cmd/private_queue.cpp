// System V message queues private to the daemon's user.
#include "private_queue.h"

#include <cerrno>
#include <cstdio>

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

namespace {

// Group and other permission bits: any of them set makes a queue foreign, e.g. mode 0640 & 0077 =
// 0040.
constexpr int kOthersBits = 0077;
// Another process may remove or make a queue at the key between two steps;
// a few rounds settle any such race.
constexpr int kAttempts = 8;

// Owner and creator must both be the effective user, so a queue made by another user stays foreign
// even after its owner is changed to us.
bool isPrivate(const msqid_ds &ds) {
  const uid_t me = ::geteuid();
  return ds.msg_perm.uid == me && ds.msg_perm.cuid == me && (ds.msg_perm.mode & kOthersBits) == 0;
}

}  // namespace

extern "C" int privateQueueCheck(int id) {
  if (id < 0) return 0;
  msqid_ds ds{};
  if (::msgctl(id, IPC_STAT, &ds) != 0) return 0;
  return isPrivate(ds) ? 1 : 0;
}

extern "C" int privateQueueFind(key_t key) {
  const int id = ::msgget(key, 0);
  if (id < 0) return -1;
  // A queue that exists but is not private gets EACCES, so senders can tell it apart from a
  // missing queue (ENOENT from msgget).
  if (privateQueueCheck(id) == 0) {
    errno = EACCES;
    return -1;
  }
  return id;
}

extern "C" int privateQueueOpen(key_t key, int mode) {
  // Only the owner bits of mode survive: 0644 becomes 0600.
  const int perm = mode & 0700;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // IPC_EXCL makes creation succeed only when nothing is at key; on EEXIST the existing queue is
    // examined and either kept or removed, and the next round creates again.
    int id = ::msgget(key, IPC_CREAT | IPC_EXCL | perm);
    if (id >= 0) return id;
    if (errno != EEXIST) return -1;
    id = ::msgget(key, 0);
    if (id < 0) {
      if (errno == ENOENT) continue;  // removed meanwhile: make it
      return -1;
    }
    msqid_ds ds{};
    if (::msgctl(id, IPC_STAT, &ds) == 0) {
      if (isPrivate(ds)) return id;
      std::printf("[ipc]queue 0x%08x open to others (mode %03o, owner %u, creator %u): removed, made again\n",
                  static_cast<unsigned>(key), static_cast<unsigned>(ds.msg_perm.mode & 0777),
                  static_cast<unsigned>(ds.msg_perm.uid), static_cast<unsigned>(ds.msg_perm.cuid));
    } else if (errno == EINVAL || errno == EIDRM) {
      continue;
    } else {
      std::printf("[ipc]queue 0x%08x cannot be examined (errno %d): removed, made again\n",
                  static_cast<unsigned>(key), errno);
    }
    std::fflush(stdout);
    if (::msgctl(id, IPC_RMID, nullptr) != 0 && errno != EINVAL && errno != EIDRM) return -1;
  }
  // Eight rounds without a usable queue end as EEXIST.
  errno = EEXIST;
  return -1;
}
