// Tasks as detached threads, delays counted in clock ticks.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "clock.h"
#include "opcall.h"
#include "pal_stack.h"

namespace {
// Smallest stack given to a task, whatever size the caller asks for.
constexpr size_t kMinStack = 16 * 1024;

pthread_once_t g_rateOnce = PTHREAD_ONCE_INIT;
// Ticks per second. It stays 100 when sysconf reports no positive value.
int g_rate = 100;

void readRate() {
    const long r = sysconf(_SC_CLK_TCK);
    if (r > 0) g_rate = static_cast<int>(r);
}
}  // namespace

extern "C" long task_create(const char* /*name*/, int /*priority*/, int /*options*/, int stackSize, TASK_ENTRY entry,
                            void* arg) {
    // A null entry fails with errno EINVAL before any thread attribute is made.
    if (!entry) {
        errno = EINVAL;
        return -1;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // At least 16 KiB, and never below what the C library accepts.
    const size_t asked = stackSize > 0 ? static_cast<size_t>(stackSize) : 0;
    const size_t stack = pal_stack_size_fit(asked < kMinStack ? kMinStack : asked);
    int r = pthread_attr_setstacksize(&attr, stack);
    if (r != 0) {
        printf("pthread_attr_setstacksize %zu failed\n", stack);
        pthread_attr_destroy(&attr);
        errno = r;
        return -1;
    }
    pthread_t tid;
    r = pthread_create(&tid, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        printf("pthread_create failed");
        errno = r;
        return -1;
    }
    // The thread is detached, so this value is only its pthread_t cast to long and cannot be
    // joined.
    return static_cast<long>(tid);
}

extern "C" int sysClkRateGet(void) {
    // The clock rate is read from sysconf once per process and cached.
    pthread_once(&g_rateOnce, readRate);
    return g_rate;
}

extern "C" int task_delay(int ticks) {
    if (ticks <= 0) return 0;
    const int rate = sysClkRateGet();
    // Less than a second of ticks sleeps in microseconds: 25 ticks at 100 per second is 250000 µs.
    // Longer delays sleep whole seconds and drop the remainder, so 250 ticks is 2 s.
    if (ticks < rate) {
        pal_usleep(static_cast<unsigned>(static_cast<int64_t>(ticks) * 1000000 / rate));
    } else {
        pal_sleep(static_cast<unsigned>(ticks / rate));
    }
    return 0;
}
