/*
 * System V message queues that only the daemon's own user can reach.
 *
 * The daemon's queues sit at fixed keys, so a queue at such a key may
 * already exist when the daemon starts: left by an older firmware with wider
 * permissions, or made by somebody else. Whatever such a queue holds may have
 * been put there by anybody, so it is never read: it is removed and made
 * again. A queue counts as private when this process's effective user both
 * owns and created it and its mode grants nothing to group or others.
 */
#ifndef HUB_PRIVATE_QUEUE_H
#define HUB_PRIVATE_QUEUE_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The queue at key for the side that makes it: a private queue that exists
 * is used as it is (its messages stay); any other queue at key is removed and
 * a new one is made with mode (group and other bits are dropped). The
 * identifier, or -1 with errno set (EPERM when a foreign queue cannot be
 * removed). */
int privateQueueOpen(key_t key, int mode);

/* The existing queue at key when it is private, for senders; -1 when there is
 * none (errno ENOENT) or it is not private (errno EACCES). Never creates. */
int privateQueueFind(key_t key);

/* 1 when the queue id is private as above, else 0. */
int privateQueueCheck(int id);

#ifdef __cplusplus
}
#endif

#endif /* HUB_PRIVATE_QUEUE_H */
