// Clocks and sleeps.
#include "clock.h"

#include <pthread.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

timespec readClock()
{
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

uint32_t usecsNow()
{
    const timespec ts = readClock();
    // The product wraps in 32 bits, so the value repeats every 2^32 microseconds, about 71.6
    // minutes.
    return static_cast<uint32_t>(ts.tv_sec) * 1000000u + static_cast<uint32_t>(ts.tv_nsec / 1000);
}

int selectWait(unsigned long sec, unsigned long usec)
{
    timeval tv;
    tv.tv_sec = static_cast<time_t>(sec);
    tv.tv_usec = static_cast<suseconds_t>(usec);
    return select(0, nullptr, nullptr, nullptr, &tv);
}

pthread_once_t g_limitOnce = PTHREAD_ONCE_INIT;
unsigned long g_busyWaitLimit = 0;

void readBusyWaitLimit()
{
    const long ticks = sysconf(_SC_CLK_TCK);
    // With 100 ticks per second this is 2000000 / 100 = 20000 microseconds, two 10 ms ticks; a
    // non-positive sysconf result counts as 100.
    g_busyWaitLimit = 2000000ul / static_cast<unsigned long>(ticks > 0 ? ticks : 100);
}

// Two scheduler ticks, in microseconds.
unsigned long busyWaitLimit()
{
    // pthread_once computes the limit once, even when several threads call first.
    pthread_once(&g_limitOnce, readBusyWaitLimit);
    return g_busyWaitLimit;
}

} // namespace

extern "C" uint32_t pal_time_usecs(void)
{
    return usecsNow();
}

extern "C" uint32_t pal_time_msecs(void)
{
    const timespec ts = readClock();
    return static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000);
}

extern "C" time_t pal_time(void)
{
    return time(nullptr);
}

extern "C" int pal_sleep(unsigned int seconds)
{
    return selectWait(seconds, 0);
}

extern "C" int pal_usleep(unsigned int usecs)
{
    if (usecs < busyWaitLimit()) {
        const uint32_t start = usecsNow();
        // Unsigned subtraction keeps the elapsed time right across a wrap of the clock; each pass
        // is a select with a zero timeout.
        while (usecsNow() - start < usecs)
            selectWait(0, 0);
        return 0;
    }
    // Splits the wait, e.g. 2500000 microseconds becomes 2 s and 500000 microseconds.
    return selectWait(usecs / 1000000, usecs % 1000000);
}
