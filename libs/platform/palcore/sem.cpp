// Bare semaphores: a heap-allocated POSIX unnamed semaphore per handle.
#include "palcore.h"

#include <cstdio>
#include <cstdlib>

namespace {

int semIsNull(const sem_t *sem)
{
    if (sem == nullptr) {
        std::puts("sem is NULL, check it");
        return 1;
    }
    return 0;
}

} // namespace

extern "C" sem_t *ucl_semCreate(int pshared, unsigned int value)
{
    auto *sem = static_cast<sem_t *>(std::malloc(sizeof(sem_t)));
    if (sem == nullptr)
        return nullptr;
    if (sem_init(sem, pshared, value) != 0) {
        std::free(sem);
        return nullptr;
    }
    return sem;
}

extern "C" int ucl_semTake(sem_t *sem, int timeout)
{
    if (semIsNull(sem))
        return -1;
    // Only 0 is special: every other time-out waits without limit. An
    // interruption by a signal is reported to the caller, not retried.
    if (timeout == 0)
        return sem_trywait(sem);
    return sem_wait(sem);
}

extern "C" int ucl_semGive(sem_t *sem)
{
    if (semIsNull(sem))
        return -1;
    return sem_post(sem);
}

extern "C" int ucl_semDelete(sem_t *sem)
{
    if (sem == nullptr)
        return -1;
    int rc = sem_destroy(sem);
    if (rc == 0)
        std::free(sem);
    return rc;
}
