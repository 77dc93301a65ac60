// The lock a module keeps around its stored record: a binary semaphore made
// on first use, taken for the lifetime of a guard object.
#pragma once

#include <semaphore.h>

#include <mutex>

#include "palcore.h"

namespace ucm {

struct ModuleLock {
    sem_t *sem = nullptr;
    std::once_flag once;

    // Makes the semaphore (once); a module may call it at init.
    void ready() {
        std::call_once(once, [this] { sem = ucl_semCreate(0, 1); });
    }
};

// Usage: `ModuleLock gLock; using Guard = ucm::LockGuard<gLock>;` then
// `Guard g;` holds the lock until the end of the scope.
template <ModuleLock &L>
class LockGuard {
public:
    LockGuard() {
        L.ready();
        if (L.sem != nullptr) ucl_semTake(L.sem, -1);
    }
    ~LockGuard() {
        if (L.sem != nullptr) ucl_semGive(L.sem);
    }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;
};

}  // namespace ucm
