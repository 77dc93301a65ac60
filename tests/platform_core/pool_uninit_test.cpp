/*
 * Checks the pool before ucl_initMemPool: ucl_memMalloc returns null, ucl_allocMemBlk empties the
 * descriptor, ucl_memPoolLock returns -1, and a null-semaphore message is printed. After init,
 * allocation works.
 */
#include "poolmgr.h"

#include <gtest/gtest.h>

#include <string>

// Runs in its own process: nothing may call ucl_initMemPool before this.
TEST(BlockPoolUninitialised, AllocationFailsUntilInit)
{
    // Stdout is captured around all three calls, because the failure message is printed rather
    // than returned.
    testing::internal::CaptureStdout();
    void *p = ucl_memMalloc(4);
    UCL_MEM_BLK d;
    ucl_allocMemBlk(&d, 1);
    const int lockRc = ucl_memPoolLock();
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(d.address, nullptr);
    EXPECT_EQ(d.length, 0);
    EXPECT_EQ(d.index, -1);
    EXPECT_EQ(lockRc, -1);
    EXPECT_NE(out.find("sem is NULL, check it"), std::string::npos);

    ASSERT_EQ(ucl_initMemPool(), 0);
    p = ucl_memMalloc(4);
    EXPECT_NE(p, nullptr);
    ucl_memFree(p);
}
