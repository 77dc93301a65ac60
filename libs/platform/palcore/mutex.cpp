// Recursive PAL mutexes with a polled time-out, and named semaphores.
#include "palcore.h"
#include "palcore_internal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <new>

// Recursion is kept on top of a plain pthread mutex: owner says who holds it, depth counts the
// takes beyond the first.
struct pal_mutex {
    pthread_mutex_t mutex;
    const char *name;
    // Read without the lock by any taker; only the holder ever stores its own identifier here, so
    // a match means the caller already holds the mutex.
    std::atomic<pthread_t> owner; // 0 when free
    // 0 after the first take; each recursive take adds one and each give removes one until the
    // last give unlocks.
    int depth;                    // extra takes by the owner
};

struct pal_sem {
    sem_t sem;
    const char *name;
};

extern "C" {
// Mirrors whether ctrl_c_depth is above zero.
int ctrl_c_blocked = 0;
}

namespace {

// Longest single sleep between polls: 100 ms.
constexpr long kMaxBackoffUs = 100000;

// Touched only by the main thread.
int ctrl_c_depth = 0;
sigset_t g_sigintSet;
pthread_once_t g_sigintOnce = PTHREAD_ONCE_INIT;

void makeSigintSet()
{
    sigemptyset(&g_sigintSet);
    sigaddset(&g_sigintSet, SIGINT);
}

// False for every thread until pal_thread_main_set has been called.
bool isMainThread(pthread_t self)
{
    const pthread_t main = pal_thread_main_get();
    return main != 0 && pthread_equal(main, self);
}

// ctrl_c_depth counts PAL mutexes the main thread holds; SIGINT is blocked only on the move from 0
// to 1.
void ctrl_c_block()
{
    if (ctrl_c_depth++ == 0) {
        pthread_sigmask(SIG_BLOCK, &g_sigintSet, nullptr);
        ctrl_c_blocked = 1;
    }
}

// SIGINT is unblocked only when the last held mutex is given.
void ctrl_c_unblock()
{
    PAL_ASSERT(ctrl_c_depth > 0);
    if (--ctrl_c_depth == 0) {
        pthread_sigmask(SIG_UNBLOCK, &g_sigintSet, nullptr);
        ctrl_c_blocked = 0;
    }
}

int lockPolled(pal_mutex *rm, int timeout)
{
    // A negative time-out waits, retrying on EINTR; the result is pthread's error code.
    if (timeout < 0) {
        int rc;
        do
            rc = pthread_mutex_lock(&rm->mutex);
        while (rc == EINTR);
        return rc;
    }
    // Sleeps double from 1 µs up to kMaxBackoffUs, each capped by the time left. Example, timeout
    // 10: sleeps 1, 2, 4, then the remaining 3, and returns ETIMEDOUT with no try after that last
    // sleep. Timeout 0 tries once and returns ETIMEDOUT.
    long remaining = timeout;
    long step = 1;
    for (;;) {
        int rc = pthread_mutex_trylock(&rm->mutex);
        if (rc != EBUSY)
            return rc;
        const long slice = remaining < step ? remaining : step;
        if (slice > 0)
            palcore::selectSleep(static_cast<unsigned long>(slice));
        if (slice >= remaining)
            return ETIMEDOUT;
        remaining -= slice;
        step = step * 2 > kMaxBackoffUs ? kMaxBackoffUs : step * 2;
    }
}

} // namespace

extern "C" PAL_MUTEX *pal_mutex_create(const char *name)
{
    // Builds the SIGINT set once, before any take can block it.
    pthread_once(&g_sigintOnce, makeSigintSet);
    auto *rm = static_cast<pal_mutex *>(std::malloc(sizeof(pal_mutex)));
    if (rm == nullptr)
        return nullptr;
    if (pthread_mutex_init(&rm->mutex, nullptr) != 0) {
        std::free(rm);
        return nullptr;
    }
    rm->name = name;
    // The atomic is constructed in place because the memory comes from malloc.
    new (&rm->owner) std::atomic<pthread_t>(0);
    rm->depth = 0;
    return rm;
}

extern "C" int pal_mutex_take_intern(PAL_MUTEX *rm, int timeout)
{
    PAL_ASSERT(rm);
    const pthread_t self = pal_thread_self();
    if (pthread_equal(rm->owner.load(), self)) {
        rm->depth++;
        return 0;
    }
    const bool isMain = isMainThread(self);
    // SIGINT is blocked before waiting, so it stays blocked for the whole time the main thread
    // holds the mutex; a failed wait undoes it.
    if (isMain)
        ctrl_c_block();
    if (lockPolled(rm, timeout) != 0) {
        if (isMain)
            ctrl_c_unblock();
        return -1;
    }
    // Holds because give clears owner before unlocking.
    PAL_ASSERT(rm->owner == 0);
    rm->owner.store(self);
    rm->depth = 0;
    return 0;
}

extern "C" int pal_mutex_give_intern(PAL_MUTEX *rm)
{
    PAL_ASSERT(rm);
    PAL_ASSERT(rm->owner == pal_thread_self());
    if (rm->depth > 0) {
        rm->depth--;
        return 0;
    }
    // Cleared before the unlock, so the next taker finds 0.
    rm->owner.store(0);
    const int rc = pthread_mutex_unlock(&rm->mutex);
    if (isMainThread(pthread_self()))
        ctrl_c_unblock();
    return rc == 0 ? 0 : -1;
}

extern "C" int pal_mutex_take_ox_debug(PAL_MUTEX *mutex, int timeout, const char *file, int line)
{
    (void)file;
    (void)line;
    return pal_mutex_take_intern(mutex, timeout);
}

extern "C" int pal_mutex_give_ox_debug(PAL_MUTEX *mutex, const char *file, int line)
{
    (void)file;
    (void)line;
    return pal_mutex_give_intern(mutex);
}

extern "C" void pal_mutex_destroy(PAL_MUTEX *rm)
{
    PAL_ASSERT(rm);
    const pthread_t owner = rm->owner.load();
    if (owner != 0 || rm->depth > 0) {
        char ownerName[80];
        // pal_thread_name leaves the name empty for an owner not made by pal_thread_create.
        pal_thread_name(owner, ownerName, sizeof ownerName);
        std::printf("WARNING: Mutex \"%s\" has not been unlocked before being destroyed.\n",
                    rm->name != nullptr ? rm->name : "");
        std::printf("\t Current owner is \"%s\"(%p) \n", ownerName,
                    reinterpret_cast<void *>(owner));
    }
    pthread_mutex_destroy(&rm->mutex);
    // Counterpart of the placement construction in pal_mutex_create.
    rm->owner.~atomic();
    std::free(rm);
}

extern "C" PAL_SEM *pal_sem_create(const char *name, int unused, unsigned int count)
{
    (void)unused;
    auto *s = static_cast<pal_sem *>(std::malloc(sizeof(pal_sem)));
    if (s == nullptr)
        return nullptr;
    if (sem_init(&s->sem, 0, count) != 0) {
        std::free(s);
        return nullptr;
    }
    s->name = name;
    return s;
}

extern "C" int pal_sem_take(PAL_SEM *s, int timeout)
{
    PAL_ASSERT(s);
    int rc;
    if (timeout < 0) {
        do
            rc = sem_wait(&s->sem);
        while (rc != 0 && errno == EINTR);
    } else if (timeout == 0) {
        rc = sem_trywait(&s->sem);
    } else {
        timespec deadline;
        // sem_timedwait takes an absolute CLOCK_REALTIME deadline, so changes to the system clock
        // move it.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeout / 1000000;
        deadline.tv_nsec += static_cast<long>(timeout % 1000000) * 1000;
        // Example: timeout 1500000 adds 1 s and 500000000 ns; a sum of 1 s or more of nanoseconds
        // carries one second.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        rc = sem_timedwait(&s->sem, &deadline);
    }
    return rc == 0 ? 0 : -1;
}

extern "C" int pal_sem_give(PAL_SEM *s)
{
    PAL_ASSERT(s);
    return sem_post(&s->sem) == 0 ? 0 : -1;
}

extern "C" void pal_sem_destroy(PAL_SEM *s)
{
    PAL_ASSERT(s);
    sem_destroy(&s->sem);
    std::free(s);
}
