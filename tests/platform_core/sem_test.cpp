/*
 * Exercises the palcore semaphore calls. A semaphore hands out as many takes as the second
 * argument of ucl_semCreate before further takes block. A time-out of 0 tries once, and any other
 * time-out waits until a give. A null handle is refused with a printed message. One unit is enough
 * to serialize three threads that update a shared counter. Each test creates its own semaphore and
 * deletes it before it ends.
 */
#include "palcore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(UclSem, BinarySemaphoreTakeGiveTry)
{
    sem_t *h = ucl_semCreate(0, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ucl_semTake(h, -1), 0);
    // The single unit is already held, so a zero time-out fails at once with -1 instead of
    // waiting.
    EXPECT_EQ(ucl_semTake(h, 0), -1) << "time-out 0 tries once";
    EXPECT_EQ(ucl_semGive(h), 0);
    EXPECT_EQ(ucl_semTake(h, 0), 0);
    EXPECT_EQ(ucl_semGive(h), 0);
    EXPECT_EQ(ucl_semDelete(h), 0);
}

TEST(UclSem, CountingSemaphoreHandsOutItsCount)
{
    sem_t *h = ucl_semCreate(0, 3);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ucl_semTake(h, 0), 0) << i;
    EXPECT_EQ(ucl_semTake(h, 0), -1);
    EXPECT_EQ(ucl_semDelete(h), 0);
}

// Any time-out other than 0 waits without limit: a take with 120 is still
// blocked well after 120 ms and returns only once the semaphore is given.
TEST(UclSem, PositiveTimeoutWaitsWithoutLimit)
{
    // The values 1 and 120 are positive time-outs, and -1 is the explicit wait-forever case, run
    // alongside them as a baseline.
    for (int timeout : {1, 120, -1}) {
        sem_t *h = ucl_semCreate(0, 0);
        ASSERT_NE(h, nullptr);
        // The value 99 is one that ucl_semTake never returns in these tests, so it still reads 99
        // after 300 ms only if the take has not come back.
        std::atomic<int> result{99};
        std::thread waiter([&] { result = ucl_semTake(h, timeout); });
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(result.load(), 99) << "timeout " << timeout << " returned early";
        // The give must come before the join, or the join would wait forever on the blocked
        // thread.
        EXPECT_EQ(ucl_semGive(h), 0);
        waiter.join();
        EXPECT_EQ(result.load(), 0) << timeout;
        EXPECT_EQ(ucl_semDelete(h), 0);
    }
}

TEST(UclSem, NullHandleIsRefusedWithMessage)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(ucl_semTake(nullptr, -1), -1);
    EXPECT_EQ(ucl_semGive(nullptr), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "sem is NULL, check it\nsem is NULL, check it\n");
    EXPECT_EQ(ucl_semDelete(nullptr), -1);
}

TEST(UclSem, GuardsSharedCounterAcrossThreads)
{
    sem_t *h = ucl_semCreate(0, 1);
    ASSERT_NE(h, nullptr);
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            ASSERT_EQ(ucl_semTake(h, -1), 0);
            // The read and the write are split to widen the window between them, so missing
            // exclusion would show up as lost increments below 3 × 20000 = 60000.
            long v = counter;
            counter = v + 1;
            ASSERT_EQ(ucl_semGive(h), 0);
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 60000);
    EXPECT_EQ(ucl_semDelete(h), 0);
}

} // namespace
