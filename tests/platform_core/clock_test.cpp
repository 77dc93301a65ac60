/*
 * Checks the platform clocks against CLOCK_MONOTONIC and time(), and checks that the sleep calls
 * wait at least the requested time. Each sleep is measured twice: once by the platform's own
 * microsecond counter and once by std::chrono::steady_clock.
 */
#include "clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

uint32_t expectedUsecs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The product wraps modulo 2^32, like the 32-bit value pal_time_usecs returns. For example,
    // 5000 s gives 5e9 mod 2^32 = 705032704, so the unsigned difference in the test stays small
    // across a wrap.
    return static_cast<uint32_t>(ts.tv_sec) * 1000000u + static_cast<uint32_t>(ts.tv_nsec / 1000);
}

uint32_t expectedMsecs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000);
}

TEST(PalClock, ClocksFollowTheMonotonicClockWithWrap)
{
    const uint32_t us = pal_time_usecs();
    EXPECT_LT(expectedUsecs() - us, 100000u); // wrapping difference
    const uint32_t ms = pal_time_msecs();
    EXPECT_LE(expectedMsecs() - ms, 100u);
    const time_t now = time(nullptr);
    // Only an upper bound is checked, so pal_time may also read earlier than time(); one second of
    // slack covers the two calls straddling a second boundary.
    EXPECT_LE(pal_time() - now, 1);
}

TEST(PalClock, SleepsLastAtLeastTheTime)
{
    // Below two ticks the wait polls the clock; above it sleeps in select().
    for (unsigned us : {0u, 1u, 100u, 999u, 5000u, 19999u, 20000u, 45000u}) {
        const uint32_t start = pal_time_usecs();
        const auto t0 = Clock::now();
        EXPECT_EQ(pal_usleep(us), 0) << us;
        // The platform counter must advance by at least the request, with the difference taken
        // modulo 2^32 as above.
        EXPECT_GE(pal_time_usecs() - start, us) << us;
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
        // Both clocks count whole microseconds: allow one of quantisation.
        EXPECT_GE(took.count() + 1, static_cast<long>(us)) << us;
        // 200 ms of slack absorbs scheduling delays on a loaded host or an emulator.
        EXPECT_LT(took.count(), static_cast<long>(us) + 200000) << us;
    }
    const auto t0 = Clock::now();
    // pal_sleep counts seconds: 0 plus 1 must take at least 1000 ms in total.
    EXPECT_EQ(pal_sleep(0), 0);
    EXPECT_EQ(pal_sleep(1), 0);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(),
              1000);
}

} // namespace
