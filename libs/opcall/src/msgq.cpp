// In-process message queue: a ring of fixed-size slots in one heap block,
// guarded by a mutex with not-full and not-empty conditions.
#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "opcall.h"

// The queue header and its ring share one malloc block, and ring points just past the header.
struct msg_q {
    uint32_t magic;  // MSG_Q_MAGIC while valid
    int count;       // queued messages
    int capacity;    // maximum messages
    int maxLen;      // maximum message length
    // readIdx is the oldest slot and writeIdx the next free one. Both wrap modulo capacity, and
    // count tells a full ring from an empty one when the two are equal.
    int readIdx;
    int writeIdx;
    unsigned char* ring;  // capacity slots of {int32 length, maxLen bytes}
    pthread_mutex_t mutex;
    pthread_cond_t notFull;
    pthread_cond_t notEmpty;
};

namespace {

// Each slot is a 4-byte length followed by maxLen bytes. With maxLen 100 a slot is 104 bytes, so
// slot 3 starts at ring + 312.
size_t slotSize(const MSG_Q* q) {
    return sizeof(int32_t) + static_cast<size_t>(q->maxLen);
}

unsigned char* slotAt(const MSG_Q* q, int idx) {
    return q->ring + slotSize(q) * static_cast<size_t>(idx);
}

bool valid(const MSG_Q* q) {
    return q && q->magic == MSG_Q_MAGIC;
}

// Waits on cond while pred() holds: timeout 0 fails at once, negative waits
// for ever, positive until now + timeout seconds.  0, or -1 on time-out.
template <typename Pred>
int waitWhile(MSG_Q* q, pthread_cond_t* cond, int timeout, Pred pred) {
    // The caller must hold q->mutex, which the condition waits release and take back.
    if (!pred()) return 0;
    if (timeout == 0) return -1;
    timespec until{};
    if (timeout > 0) {
        // The deadline uses CLOCK_MONOTONIC because msgQCreate gives both conditions that clock.
        // Timed waits compare against it.
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += timeout;
    }
    while (pred()) {
        int r = timeout < 0 ? pthread_cond_wait(cond, &q->mutex) : pthread_cond_timedwait(cond, &q->mutex, &until);
        // A time-out that arrives after the predicate has turned false still counts as success.
        if (r == ETIMEDOUT && pred()) return -1;
    }
    return 0;
}

}  // namespace

extern "C" MSG_Q* msgQCreate(int maxMsgs, int maxMsgLen, int /*options*/) {
    if (maxMsgs <= 0 || maxMsgLen <= 0) return nullptr;
    const size_t slot = sizeof(int32_t) + static_cast<size_t>(maxMsgLen);
    // The largest slot count whose total size does not wrap size_t once the header is added.
    const size_t maxSlots = (SIZE_MAX - sizeof(MSG_Q)) / slot;
    if (static_cast<size_t>(maxMsgs) > maxSlots) return nullptr;
    auto* block = static_cast<unsigned char*>(malloc(sizeof(MSG_Q) + slot * static_cast<size_t>(maxMsgs)));
    if (!block) return nullptr;
    // The header is constructed in place at the block's start. The magic is set only after the
    // mutex and conditions exist, so valid() fails before then.
    auto* q = new (block) MSG_Q;
    q->count = 0;
    q->capacity = maxMsgs;
    q->maxLen = maxMsgLen;
    q->readIdx = 0;
    q->writeIdx = 0;
    q->ring = block + sizeof(MSG_Q);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    bool ok = pthread_mutex_init(&q->mutex, nullptr) == 0;
    ok = ok && pthread_cond_init(&q->notFull, &ca) == 0;
    ok = ok && pthread_cond_init(&q->notEmpty, &ca) == 0;
    pthread_condattr_destroy(&ca);
    if (!ok) {
        free(block);
        return nullptr;
    }
    q->magic = MSG_Q_MAGIC;
    return q;
}

extern "C" int msgQOpen(void) {
    return 0;
}

extern "C" int msgQSend(MSG_Q* q, const void* data, int len, int timeout) {
    if (!valid(q) || !data || len <= 0) return -1;
    pthread_mutex_lock(&q->mutex);
    // The magic is tested again once the lock is held. A message longer than maxLen is refused,
    // not truncated.
    if (q->magic != MSG_Q_MAGIC || len > q->maxLen ||
        waitWhile(q, &q->notFull, timeout, [q] { return q->count >= q->capacity; }) != 0) {
        pthread_mutex_unlock(&q->mutex);
        return -1;
    }
    unsigned char* slot = slotAt(q, q->writeIdx);
    const int32_t stored = len;
    memcpy(slot, &stored, sizeof stored);
    memcpy(slot + sizeof stored, data, static_cast<size_t>(len));
    q->writeIdx = (q->writeIdx + 1) % q->capacity;
    // Receivers wait only while count is 0, so only the change from empty to one message wakes
    // them.
    if (q->count++ == 0) pthread_cond_broadcast(&q->notEmpty);
    pthread_mutex_unlock(&q->mutex);
    return 0;
}

extern "C" int msgQReceive(MSG_Q* q, void* buf, int size, int timeout) {
    if (!valid(q) || !buf || size <= 0) return -1;
    pthread_mutex_lock(&q->mutex);
    if (q->magic != MSG_Q_MAGIC || waitWhile(q, &q->notEmpty, timeout, [q] { return q->count == 0; }) != 0) {
        pthread_mutex_unlock(&q->mutex);
        return -1;
    }
    const unsigned char* slot = slotAt(q, q->readIdx);
    int32_t stored;
    memcpy(&stored, slot, sizeof stored);
    // Copies at most size bytes and still consumes the slot. A stored length of 80 with size 50
    // returns 50 and drops the other 30 bytes.
    const int n = stored < size ? stored : size;
    memcpy(buf, slot + sizeof stored, static_cast<size_t>(n));
    q->readIdx = (q->readIdx + 1) % q->capacity;
    // Senders wait only while the ring is full, so only the change from full to one free slot
    // wakes them.
    if (q->count-- == q->capacity) pthread_cond_broadcast(&q->notFull);
    pthread_mutex_unlock(&q->mutex);
    return n;
}

extern "C" int msgQDelete(MSG_Q* q) {
    if (!valid(q)) return -1;
    pthread_mutex_lock(&q->mutex);
    if (q->magic != MSG_Q_MAGIC) {
        pthread_mutex_unlock(&q->mutex);
        return -1;
    }
    pthread_cond_destroy(&q->notFull);
    pthread_cond_destroy(&q->notEmpty);
    q->magic = 0;
    pthread_mutex_unlock(&q->mutex);
    pthread_mutex_destroy(&q->mutex);
    // The header was built with placement new, so it is destroyed explicitly. A single free then
    // releases the header and the ring together.
    q->~msg_q();
    free(q);
    return 0;
}
