/*
 * Tests a block pool of 1024 blocks of 512 bytes. Memory is handed out either as raw pointers from
 * ucl_memMalloc and ucl_memFree or through UCL_MEM_BLK descriptors holding an address, a length,
 * an index and a spare field. The pool is set up once per suite. SetUp and TearDown require zero
 * busy blocks, counted by parsing the text that ucl_memPrint writes to stdout, so each test must
 * free everything it takes. The expected behaviour is that a malloc'd pointer sits 16 bytes after
 * a header at the start of its run, that allocation is first fit but never starts a run right
 * behind a busy block, and that freed blocks read back as zero.
 */
#include "poolmgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class BlockPool : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(ucl_initMemPool(), 0); }
    // Every test leaves the pool as it found it: empty.
    void SetUp() override { ASSERT_EQ(busyCount(), 0); }
    void TearDown() override { EXPECT_EQ(busyCount(), 0) << "test leaked blocks"; }

    static std::string printed()
    {
        testing::internal::CaptureStdout();
        ucl_memPrint();
        return testing::internal::GetCapturedStdout();
    }
    // The count follows the 12-character label "busy count: ". A missing label gives -1, which
    // also fails the zero checks in SetUp and TearDown.
    static int busyCount()
    {
        std::string out = printed();
        auto pos = out.find("busy count: ");
        if (pos == std::string::npos)
            return -1;
        return std::stoi(out.substr(pos + 12));
    }
    // Block index of ucl_memMalloc memory: read from the run's header.
    static int32_t indexOf(const void *p)
    {
        int32_t idx;
        std::memcpy(&idx, static_cast<const unsigned char *>(p) - 8, 4);
        return idx;
    }
    static int32_t lengthOf(const void *p)
    {
        int32_t len;
        std::memcpy(&len, static_cast<const unsigned char *>(p) - 12, 4);
        return len;
    }
};

TEST_F(BlockPool, MallocBlockCounts)
{
    const struct {
        size_t size;
        // The block count is (size + 16 + 511) / 512. For example, 497 + 527 = 1024 gives 2
        // blocks, and 524273 + 527 = 524800 gives 1025 blocks, more than the pool has. SIZE_MAX -
        // 520 plus 527 would wrap past zero, and that case checks it is still refused.
        int blocks; // 0: refused
    } cases[] = {
        {0, 1},    {4, 1},    {496, 1},        {497, 2},        {1008, 2},
        {1009, 3}, {4096, 9}, {524272, 1024}, {524273, 0},     {SIZE_MAX, 0},
        {SIZE_MAX - 520, 0},
    };
    for (const auto &c : cases) {
        void *p = ucl_memMalloc(c.size);
        if (c.blocks == 0) {
            EXPECT_EQ(p, nullptr) << c.size;
            EXPECT_EQ(busyCount(), 0) << c.size;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(busyCount(), c.blocks) << c.size;
        // The header length counts whole blocks, including the 16 header bytes.
        EXPECT_EQ(lengthOf(p), c.blocks * 512) << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << "user data alignment";
        std::memset(p, 0x5A, c.size); // the whole request is usable (ASan checks)
        ucl_memFree(p);
        EXPECT_EQ(busyCount(), 0) << c.size;
    }
}

TEST_F(BlockPool, MemoryReadsZeroAfterReuse)
{
    auto *p = static_cast<unsigned char *>(ucl_memMalloc(1000));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xFF, 1000);
    ucl_memFree(p);
    auto *q = static_cast<unsigned char *>(ucl_memMalloc(1000));
    // The same request after a free lands on the same run, so this shows the earlier 0xFF bytes
    // were cleared.
    ASSERT_EQ(q, p) << "first fit reuses the same run";
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(q[i], 0) << i;
    ucl_memFree(q);
}

// First fit with the skip rule: the block right behind a busy block is
// never the start of a run.
TEST_F(BlockPool, FirstFitSkipsBlockBehindBusyBlock)
{
    // The pool is empty here, so b0 takes block 0, b2 takes block 2 (block 1 follows busy block
    // 0), and big takes blocks 4 to 6 (block 3 follows busy block 2).
    UCL_MEM_BLK b0, b2, b, big;
    ucl_allocMemBlk(&b0, 1);
    ASSERT_EQ(b0.index, 0);
    ucl_allocMemBlk(&b2, 1);
    EXPECT_EQ(b2.index, 2) << "block 1 is skipped";
    ucl_allocMemBlk(&big, 3);
    EXPECT_EQ(big.index, 4);
    EXPECT_EQ(big.length, 3 * 512);

    ASSERT_EQ(ucl_freeMemBlk(&b0), 0);
    // With blocks 0 and 1 free but block 2 busy, the first gap is only two blocks long, so the
    // three-block request has to go past the end of big.
    ucl_allocMemBlk(&b, 3);
    EXPECT_EQ(b.index, 8) << "block 7 is free but follows busy block 6";
    ASSERT_EQ(ucl_freeMemBlk(&b), 0);
    ucl_allocMemBlk(&b, 2);
    EXPECT_EQ(b.index, 0) << "first fit";
    ASSERT_EQ(ucl_freeMemBlk(&b), 0);
    ASSERT_EQ(ucl_freeMemBlk(&b2), 0);
    ASSERT_EQ(ucl_freeMemBlk(&big), 0);
}

// With the skip rule single-block runs land on every other block, so 512
// of them fill the pool.
TEST_F(BlockPool, ExhaustionGivesNullAndEmptyDescriptor)
{
    std::vector<void *> ptrs;
    for (void *p; (p = ucl_memMalloc(100)) != nullptr;)
        ptrs.push_back(p);
    // 1024 blocks / 2 = 512 single-block runs.
    EXPECT_EQ(ptrs.size(), 512u);
    EXPECT_EQ(busyCount(), 512);
    // The descriptor is filled with junk first to show that a failed allocation overwrites every
    // field with the empty form {nullptr, 0, -1, 0}.
    UCL_MEM_BLK d = {reinterpret_cast<void *>(1), 5, 5, 5};
    // ucl_allocMemBlk returns the descriptor it was given, even when it fails.
    EXPECT_EQ(ucl_allocMemBlk(&d, 1), &d);
    EXPECT_EQ(d.address, nullptr);
    EXPECT_EQ(d.length, 0);
    EXPECT_EQ(d.index, -1);
    EXPECT_EQ(d.spare, 0);
    for (void *p : ptrs)
        ucl_memFree(p);
    // 524272 bytes is the largest request that fits: 524272 + 527 = 524799 gives 1024 blocks, the
    // whole pool.
    void *whole = ucl_memMalloc(524272);
    EXPECT_NE(whole, nullptr) << "freed blocks merge back into one run";
    ucl_memFree(whole);
}

TEST_F(BlockPool, ReallocGrowsAndCopiesButRefusesToShrink)
{
    UCL_MEM_BLK d;
    ucl_allocMemBlk(&d, 2);
    ASSERT_TRUE(ucl_isMemBlkValid(&d));
    for (int i = 0; i < 1024; ++i)
        static_cast<unsigned char *>(d.address)[i] = static_cast<unsigned char>(i * 7);
    const UCL_MEM_BLK before = d;

    // Asking for fewer blocks than the run has is refused, as is asking for 2000 blocks, more than
    // the pool holds. Both refusals leave the descriptor and the old run as they were.
    EXPECT_EQ(ucl_reAllocMemBlkAndCopy(&d, 1), -1);
    EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0) << "descriptor unchanged";
    EXPECT_EQ(busyCount(), 2) << "old run kept, new run released";
    EXPECT_EQ(ucl_reAllocMemBlkAndCopy(&d, 2000), -1);
    EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);

    // Growing moves the data to a new run, copies the old 1024 bytes, leaves the added bytes zero
    // and frees the old run; the busy count of 4 shows the old two blocks are gone.
    ASSERT_EQ(ucl_reAllocMemBlkAndCopy(&d, 4), 0);
    EXPECT_EQ(d.length, 4 * 512);
    EXPECT_NE(d.index, before.index);
    EXPECT_EQ(busyCount(), 4);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(static_cast<unsigned char *>(d.address)[i], static_cast<unsigned char>(i * 7));
    for (int i = 1024; i < 2048; ++i)
        ASSERT_EQ(static_cast<unsigned char *>(d.address)[i], 0);
    // The old run was cleared when it was freed.
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(static_cast<unsigned char *>(before.address)[i], 0);
    EXPECT_EQ(ucl_freeMemBlk(&d), 0);

    UCL_MEM_BLK empty = {nullptr, 0, -1, 0};
    // A descriptor in the empty form has no data to copy, so growing it only allocates.
    ASSERT_EQ(ucl_reAllocMemBlkAndCopy(&empty, 1), 0) << "an empty descriptor just allocates";
    EXPECT_TRUE(ucl_isMemBlkValid(&empty));
    EXPECT_EQ(ucl_freeMemBlk(&empty), 0);
    EXPECT_EQ(ucl_reAllocMemBlkAndCopy(nullptr, 1), -1);
}

TEST_F(BlockPool, DescriptorValidityAndRefusedFrees)
{
    static unsigned char outside[1024];
    UCL_MEM_BLK real;
    ucl_allocMemBlk(&real, 1);
    const struct {
        UCL_MEM_BLK d;
        int valid;
    } cases[] = {
        {real, 1},
        {{nullptr, 0, -1, 0}, 0},
        {{real.address, 0, 0, 0}, 0},
        {{nullptr, 512, 0, 0}, 0},
        {{real.address, 512, -1, 0}, 0},
        {{real.address, 512, 1024, 0}, 0},
        {{real.address, 512, 1023, 0}, 1},
        {{outside, 512, 3, 0}, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ucl_isMemBlkValid(&c.d), c.valid) << c.d.index << "/" << c.d.length;
    EXPECT_EQ(ucl_isMemBlkValid(nullptr), 0);

    // Valid-looking descriptors that do not describe a run of the pool are
    // refused and touch nothing.
    std::memset(outside, 0x77, sizeof outside);
    // Block 0 of the pool starts index * 512 bytes before this run's address.
    auto *base = static_cast<unsigned char *>(real.address) - real.index * 512;
    // ucl_freeMemBlk checks more than ucl_isMemBlkValid: the address must belong to the pool, must
    // match the index, the run must fit inside the pool and the length must be whole blocks.
    UCL_MEM_BLK foreign[] = {
        {outside, 512, 3, 0},                         // not in the pool
        {real.address, 512, real.index + 1, 0},       // address is not that of the index
        {base + 1023 * 512, 1024, 1023, 0},           // run past the pool's end
        {real.address, 100, real.index, 0},           // not whole blocks
    };
    for (auto &f : foreign)
        EXPECT_EQ(ucl_freeMemBlk(&f), -1) << f.index << "/" << f.length;
    // The refused free did not clear the outside buffer, and the one real block stays busy.
    EXPECT_EQ(outside[0], 0x77);
    EXPECT_EQ(busyCount(), 1);
    EXPECT_EQ(ucl_freeMemBlk(nullptr), -1);

    const UCL_MEM_BLK copy = real;
    EXPECT_EQ(ucl_freeMemBlk(&real), 0);
    // Freeing releases the run but does not reset the caller's descriptor, so the caller must drop
    // it.
    EXPECT_EQ(std::memcmp(&real, &copy, sizeof real), 0) << "free leaves the descriptor alone";
}

TEST_F(BlockPool, FreeIgnoresNullAndForeignPointers)
{
    ucl_memFree(nullptr);
    // A forged header in front of a pointer outside the pool.
    alignas(16) unsigned char fake[64] = {};
    // As int32 values at fake[0..15], the header gives length 512 at offset 4 and index 0 at
    // offset 8. This makes fake + 16 look like the user pointer of block 0.
    const int32_t hdr[4] = {0, 512, 0, 0};
    std::memcpy(fake, hdr, sizeof hdr);
    void *p = ucl_memMalloc(10);
    ASSERT_NE(p, nullptr);
    ucl_memFree(fake + 16);
    ucl_memFree(static_cast<unsigned char *>(p) + 8); // inside the run, not its start
    // Neither pointer marks the start of a pool run, so both frees are ignored and the real run
    // stays busy.
    EXPECT_EQ(busyCount(), 1);
    ucl_memFree(p);
}

TEST_F(BlockPool, SecondInitKeepsThePool)
{
    auto *p = static_cast<char *>(ucl_memMalloc(20));
    ASSERT_NE(p, nullptr);
    std::strcpy(p, "kept");
    // Calling ucl_initMemPool again succeeds without resetting the pool, so live allocations and
    // their contents survive.
    EXPECT_EQ(ucl_initMemPool(), 0);
    EXPECT_STREQ(p, "kept");
    EXPECT_EQ(busyCount(), 1);
    ucl_memFree(p);
}

TEST_F(BlockPool, PrintGivesExactStatistics)
{
    // The 1-byte request needs 1 block, so 3 are busy and 1024 - 3 = 1021 are free. Every line of
    // the output ends in \r\n.
    void *a = ucl_memMalloc(600); // (600 + 527) / 512 = 2 blocks
    void *b = ucl_memMalloc(1);
    EXPECT_EQ(printed(), "===================memPool information===================\r\n"
                         "memPool size: 1024\r\n"
                         "free count: 1021\r\n"
                         "busy count: 3\r\n"
                         "===================memPool         end====================\r\n");
    ucl_memFree(a);
    ucl_memFree(b);
}

TEST_F(BlockPool, PoolLockBlocksAllocation)
{
    // While the main thread holds the pool lock, ucl_memMalloc in another thread has to wait. The
    // 100 ms sleep only gives that thread time to reach the lock.
    ASSERT_EQ(ucl_memPoolLock(), 0);
    std::atomic<bool> done{false};
    void *p = nullptr;
    std::thread t([&] {
        p = ucl_memMalloc(8);
        done = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(done.load());
    ASSERT_EQ(ucl_memPoolUnlock(), 0);
    t.join();
    EXPECT_NE(p, nullptr);
    ucl_memFree(p);
}

// Threads allocating and freeing at once never share a block.
TEST_F(BlockPool, ConcurrentAllocationsDoNotOverlap)
{
    constexpr int kThreads = 4;
    std::atomic<int> failures{0};
    auto work = [&](int id) {
        for (int round = 0; round < 300; ++round) {
            std::vector<std::pair<unsigned char *, size_t>> held;
            for (int k = 0; k < 8; ++k) {
                // Sizes run from 1 to 1500 bytes, that is 1 to 3 blocks, and they differ per
                // thread and per round so that runs of different lengths interleave.
                size_t size = 1 + static_cast<size_t>((round * 31 + k * 97 + id * 13) % 1500);
                auto *p = static_cast<unsigned char *>(ucl_memMalloc(size));
                // A null pointer only means the pool is full for the moment; that allocation is
                // skipped.
                if (p == nullptr)
                    continue;
                // Fresh memory must read zero, since freed blocks are cleared.
                for (size_t i = 0; i < size; ++i)
                    if (p[i] != 0)
                        failures++;
                std::memset(p, id + 1, size);
                held.emplace_back(p, size);
            }
            for (auto &[p, size] : held) {
                // Any other thread given an overlapping block would have overwritten this thread's
                // id + 1 pattern.
                for (size_t i = 0; i < size; ++i)
                    if (p[i] != id + 1) {
                        failures++;
                        break;
                    }
                ucl_memFree(p);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(work, i);
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
