// Named threads with a creation handshake, and the thread list.
#include "palcore.h"
#include "pal_stack.h"
#include "palcore_internal.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/select.h>

namespace {

// One record per pal_thread_create thread, on g_threads from before pthread_create until
// pal_thread_exit frees it.
struct PalThreadRec {
    PAL_THREAD_FUNC entry;
    char *name;
    pthread_t thread; // written by the thread itself, under g_listMutex
    void *arg;
    size_t stackSize;
    // Given by the new thread once its identifier is stored; the creator waits on it.
    PAL_SEM *bootSem;
    PalThreadRec *next;
};

pthread_mutex_t g_listMutex = PTHREAD_MUTEX_INITIALIZER;
PalThreadRec *g_threads = nullptr; // newest first
std::atomic<pthread_t> g_mainThread{0};

// The caller holds g_listMutex; the pointer-to-pointer walk unlinks the head and inner records
// alike, and an absent record leaves the list unchanged.
void unlinkRec(PalThreadRec *rec)
{
    for (PalThreadRec **pp = &g_threads; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == rec) {
            *pp = rec->next;
            return;
        }
    }
}

void *trampoline(void *p)
{
    auto *rec = static_cast<PalThreadRec *>(p);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Detached, so nothing joins the thread and its resources go when it ends.
    pthread_detach(pthread_self());
    char taskName[16];
    // The buffer keeps 15 characters plus the terminator, the limit for a kernel task name.
    std::snprintf(taskName, sizeof taskName, "%s", rec->name);
    pthread_setname_np(pthread_self(), taskName);
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);

    // Written under the list mutex because pal_thread_exit and pal_thread_name compare it under
    // the same lock.
    pthread_mutex_lock(&g_listMutex);
    rec->thread = pthread_self();
    pthread_mutex_unlock(&g_listMutex);
    // The creator returns once the boot semaphore is given; it keeps its
    // own copies of the semaphore and the identifier, since this thread may
    // end (and free the record) before the creator runs again.
    pal_sem_give(rec->bootSem);
    // The entry's return value is dropped; ending here removes the record as well.
    rec->entry(rec->arg);
    pal_thread_exit(nullptr);
}

} // namespace

extern "C" pthread_t pal_thread_create(const char *name, size_t stackSize, int priority,
                                       PAL_THREAD_FUNC entry, void *arg)
{
    (void)priority;
    if (name == nullptr || entry == nullptr)
        return PAL_THREAD_ERROR;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return PAL_THREAD_ERROR;
    // A stack below the C library's minimum is raised to it, not refused.
    if (stackSize != 0 && pthread_attr_setstacksize(&attr, pal_stack_size_fit(stackSize)) != 0) {
        pthread_attr_destroy(&attr);
        return PAL_THREAD_ERROR;
    }

    // The record and the name copy come from the checked allocator; the name is copied because the
    // caller's string may not outlive the thread.
    auto *rec = static_cast<PalThreadRec *>(pal_alloc(sizeof(PalThreadRec), "PAL"));
    PAL_SEM *boot = pal_sem_create("threadBoot", 0, 0);
    const size_t nameLen = std::strlen(name) + 1;
    char *nameCopy = static_cast<char *>(pal_alloc(nameLen, "PAL"));
    // Any single failure frees whichever of the three allocations succeeded.
    if (rec == nullptr || boot == nullptr || nameCopy == nullptr) {
        if (rec != nullptr)
            pal_free(rec);
        if (nameCopy != nullptr)
            pal_free(nameCopy);
        if (boot != nullptr)
            pal_sem_destroy(boot);
        pthread_attr_destroy(&attr);
        return PAL_THREAD_ERROR;
    }
    std::memcpy(nameCopy, name, nameLen);
    *rec = PalThreadRec{entry, nameCopy, 0, arg, stackSize, boot, nullptr};

    // Linked before the thread exists, so it is already listed when the thread stores its
    // identifier.
    pthread_mutex_lock(&g_listMutex);
    rec->next = g_threads;
    g_threads = rec;
    pthread_mutex_unlock(&g_listMutex);

    pthread_t tid;
    // On failure the record is unlinked and everything made so far is released.
    if (pthread_create(&tid, &attr, trampoline, rec) != 0) {
        pthread_mutex_lock(&g_listMutex);
        unlinkRec(rec);
        pthread_mutex_unlock(&g_listMutex);
        pal_free(nameCopy);
        pal_free(rec);
        pal_sem_destroy(boot);
        pthread_attr_destroy(&attr);
        return PAL_THREAD_ERROR;
    }
    pthread_attr_destroy(&attr);
    // The record belongs to the new thread once it is running.
    pal_sem_take(boot, -1);
    pal_sem_destroy(boot);
    return tid;
}

extern "C" void pal_thread_exit(void *value)
{
    const pthread_t self = pthread_self();
    PalThreadRec *found = nullptr;
    pthread_mutex_lock(&g_listMutex);
    for (PalThreadRec *r = g_threads; r != nullptr; r = r->next) {
        // Records whose thread has not yet stored its identifier still hold 0 and are skipped.
        if (r->thread != 0 && pthread_equal(r->thread, self)) {
            found = r;
            break;
        }
    }
    // A thread not made by pal_thread_create is not found and simply exits.
    if (found != nullptr)
        unlinkRec(found);
    pthread_mutex_unlock(&g_listMutex);
    if (found != nullptr) {
        // Freed after the list mutex is given back; the record is already unlinked, so nothing
        // else can reach it.
        pal_free(found->name);
        pal_free(found);
    }
    pthread_exit(value);
}

extern "C" pthread_t pal_thread_self(void)
{
    return pthread_self();
}

extern "C" void pal_thread_main_set(pthread_t tid)
{
    g_mainThread.store(tid);
}

extern "C" pthread_t pal_thread_main_get(void)
{
    return g_mainThread.load();
}

extern "C" char *pal_thread_name(pthread_t tid, char *buf, int len)
{
    if (buf == nullptr || len <= 0)
        return nullptr;
    // Left empty when tid is not listed, so callers can print buf either way.
    buf[0] = '\0';
    char *result = nullptr;
    pthread_mutex_lock(&g_listMutex);
    for (PalThreadRec *r = g_threads; r != nullptr; r = r->next) {
        if (r->thread != 0 && pthread_equal(r->thread, tid)) {
            // snprintf cuts the name to len - 1 characters.
            std::snprintf(buf, static_cast<size_t>(len), "%s", r->name);
            result = buf;
            break;
        }
    }
    pthread_mutex_unlock(&g_listMutex);
    return result;
}

int palcore::selectSleep(unsigned long usecs)
{
    timeval tv;
    // Example: 2500000 µs becomes 2 s and 500000 µs.
    tv.tv_sec = static_cast<time_t>(usecs / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(usecs % 1000000);
    // With no descriptors select only waits; it returns -1 when a signal interrupts it.
    return select(0, nullptr, nullptr, nullptr, &tv);
}

extern "C" int pal_usleep(unsigned int usecs)
{
    return palcore::selectSleep(usecs);
}
