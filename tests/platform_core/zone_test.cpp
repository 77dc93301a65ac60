/*
 * Tests the poolmgr zone allocator. oxMemInit cuts a zone into pages kept as free blocks of
 * 2^order pages. oxMalloc rounds a request plus a 4-byte guard on each side up to such a block,
 * splitting larger blocks as needed. oxFree checks both guards, returns the block and merges free
 * buddies back together. Pointers that are not the start of a live block are refused with a
 * message, and a failed allocation prints the zone's statistics. Each zone is owned by a ZonePtr,
 * so it is destroyed when its test ends.
 */
#include "poolmgr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Lets unique_ptr call oxMemDestroy on scope exit, including when a failed ASSERT leaves the test
// early.
struct ZoneDeleter {
    void operator()(OX_MEM_ZONE *z) const { oxMemDestroy(z); }
};
using ZonePtr = std::unique_ptr<OX_MEM_ZONE, ZoneDeleter>;

// Reads the zone's count of free blocks of one order straight from freeArea, where order o means a
// block of 2^o pages.
int freeBlocks(const OX_MEM_ZONE *z, int order)
{
    return z->freeArea[order].count;
}

TEST(OxZone, InitRefusesBadGeometry)
{
    const struct {
        const char *name;
        int size;
        int page;
    } bad[] = {
        {nullptr, 65536, 1024}, {"z", 0, 256},      {"z", -4096, 256}, {"z", 65535, 1024},
        {"z", 65536, 1000},     {"z", 65536, 8192}, {"z", 1024, 1024}, {"z", 512, 1024},
        {"z", 65536, 128},
    };
    // Each row breaks the geometry: a null name, a size of zero or below, a size that is not a
    // multiple of the page (65535/1024), a page that is not a power of two (1000), a page equal to
    // or larger than the size, or a page of 128, while 256 is accepted elsewhere.
    for (const auto &b : bad)
        EXPECT_EQ(oxMemInit(b.name, b.size, b.page), nullptr) << b.size << "/" << b.page;
}

TEST(OxZone, GeometryAndNameCut)
{
    ZonePtr z(oxMemInit("a-very-long-zone-name", 65536, 1024));
    ASSERT_NE(z, nullptr);
    // 65536 / 1024 = 64 pages = 2^6, so the top order is 6 and the whole zone starts as one free
    // order-6 block.
    EXPECT_EQ(z->pageCnt, 64);
    EXPECT_EQ(z->maxOrder, 6);
    EXPECT_EQ(z->freePageCnt, 64);
    EXPECT_EQ(freeBlocks(z.get(), 6), 1);
    // The name is kept only up to its first 15 characters.
    EXPECT_STREQ(z->name, "a-very-long-zon");
}

TEST(OxZone, OrdersSplitsAndGuards)
{
    ZonePtr z(oxMemInit("zone", 65536, 1024));
    ASSERT_NE(z, nullptr);
    const struct {
        size_t size;
        int pages;
    } cases[] = {{1, 1}, {1016, 1}, {1017, 2}, {2040, 2}, {2041, 4}, {5000, 8}};
    for (const auto &c : cases) {
        auto *p = static_cast<uint8_t *>(oxMalloc(z.get(), c.size));
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(z->freePageCnt, 64 - c.pages) << c.size;
        // usedSize counts the requested bytes only, not the guards or the rounding to pages.
        EXPECT_EQ(z->usedSize, static_cast<int>(c.size));
        // The returned pointer sits 4 bytes past a page boundary, just after the head guard.
        EXPECT_EQ((p - 4 - z->memory) % 1024, 0);
        uint32_t head, tail;
        std::memcpy(&head, p - 4, 4);
        std::memcpy(&tail, p + c.size, 4);
        EXPECT_EQ(head, 0xAAAAAAAAu);
        EXPECT_EQ(tail, 0x55555555u);
        // Writing exactly c.size bytes must leave both guards whole, so the free that follows
        // prints nothing.
        std::memset(p, 0x3C, c.size);
        testing::internal::CaptureStdout();
        oxFree(z.get(), p);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.size;
        EXPECT_EQ(z->freePageCnt, 64);
        EXPECT_EQ(z->usedSize, 0);
        // Each free merges the buddies all the way back up, so the next case starts from one
        // order-6 block again.
        EXPECT_EQ(freeBlocks(z.get(), 6), 1) << "merged back into one block";
    }
    // One page out of 64: splits leave one free block of each order 0..5.
    void *p = oxMalloc(z.get(), 10);
    // 64 = 1 + 1 + 2 + 4 + 8 + 16 + 32: the used page plus one free buddy at each order from 0 to
    // 5.
    for (int o = 0; o < 6; ++o)
        EXPECT_EQ(freeBlocks(z.get(), o), 1) << o;
    EXPECT_EQ(freeBlocks(z.get(), 6), 0);
    oxFree(z.get(), p);
}

TEST(OxZone, FillFreeInMixedOrderMergesBack)
{
    // 16384 / 256 = 64 pages, again one order-6 block. Here 248 + 8 = 256 fits one page, while 249
    // needs two.
    ZonePtr z(oxMemInit("mix", 16384, 256));
    ASSERT_NE(z, nullptr);
    std::vector<void *> ptrs;
    size_t sizes[] = {1, 300, 700, 100, 2000, 248, 249, 1};
    // The sizes repeat every eight rounds until oxMalloc returns null because no block is left.
    for (int round = 0; round < 40; ++round) {
        void *p = oxMalloc(z.get(), sizes[round % 8]);
        if (p == nullptr)
            break;
        ptrs.push_back(p);
    }
    ASSERT_GT(ptrs.size(), 10u);
    // Free odd ones, then even ones backwards.
    for (size_t i = 1; i < ptrs.size(); i += 2)
        oxFree(z.get(), ptrs[i]);
    // Masking off the low bit of the last index gives the last even index, for example 10 for 11
    // pointers. The signed i can drop below zero and end the loop.
    for (long i = static_cast<long>((ptrs.size() - 1) & ~size_t{1}); i >= 0; i -= 2)
        oxFree(z.get(), ptrs[static_cast<size_t>(i)]);
    EXPECT_EQ(z->freePageCnt, z->pageCnt);
    EXPECT_EQ(z->usedSize, 0);
    EXPECT_EQ(freeBlocks(z.get(), z->maxOrder), 1);
    for (int o = 0; o < z->maxOrder; ++o)
        EXPECT_EQ(freeBlocks(z.get(), o), 0) << o;
    // 16384 - 8 is the largest request whose two guards still fit the whole zone, so it succeeds
    // only if everything merged back into one block.
    void *all = oxMalloc(z.get(), 16384 - 8);
    EXPECT_NE(all, nullptr) << "the whole zone is one block again";
    oxFree(z.get(), all);
}

TEST(OxZone, ExhaustionPrintsStatistics)
{
    // 1024 / 256 gives 4 pages, orders 0 to 2.
    ZonePtr z(oxMemInit("tiny", 1024, 256));
    ASSERT_NE(z, nullptr);
    // A request of zero bytes is refused, and so is 1025, which is larger than the whole zone.
    EXPECT_EQ(oxMalloc(z.get(), 0), nullptr);
    EXPECT_EQ(oxMalloc(z.get(), 1025), nullptr);
    void *a = oxMalloc(z.get(), 500); // 2 pages
    void *b = oxMalloc(z.get(), 10);  // 1 page
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    testing::internal::CaptureStdout();
    // a took an order-1 block and b one page, leaving only one page free, while 300 + 8 needs two.
    // The report shows used 500 + 10 = 510 bytes, which is 49.80% of 1024. It then lists the
    // orders, their block sizes in K, and the free blocks per order: one of order 0.
    EXPECT_EQ(oxMalloc(z.get(), 300), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can not found idle block\n"
              "memory zone name is tiny.\n"
              "used size = 510B\ttotal size = 1024B\t49.80%\tfreePageCnt = 1\n"
              "0\t1\t2\t\n"
              "0.2K\t0.5K\t1K\t\n"
              "1\t0\t0\t\n");
    oxFree(z.get(), a);
    oxFree(z.get(), b);
}

TEST(OxZone, DamagedGuardsAreReportedAndBlockStillFreed)
{
    ZonePtr z(oxMemInit("guard", 4096, 256));
    ASSERT_NE(z, nullptr);
    auto *p = static_cast<uint8_t *>(oxMalloc(z.get(), 20));
    // This overwrites the first byte of the tail guard.
    p[20] = 0; // one byte past the block
    testing::internal::CaptureStdout();
    oxFree(z.get(), p);
    std::string out = testing::internal::GetCapturedStdout();
    // rfind with a start of 0 matches only at position 0, so this checks that the output begins
    // with the tail-guard message followed by the zone statistics.
    EXPECT_EQ(out.rfind("behind of the ptr has modify, zone(guard) size=20\n"
                        "memory zone name is guard.\n",
                        0),
              0u)
        << out;
    EXPECT_EQ(out.find("ahead of"), std::string::npos);
    // The block is returned despite the damage, so all 4096 / 256 = 16 pages are free again.
    EXPECT_EQ(z->freePageCnt, 16);

    p = static_cast<uint8_t *>(oxMalloc(z.get(), 20));
    // This overwrites the last byte of the head guard.
    p[-1] = 0;
    testing::internal::CaptureStdout();
    oxFree(z.get(), p);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("ahead of the ptr has modify, zone(guard) size=20\n", 0), 0u) << out;
    EXPECT_EQ(z->freePageCnt, 16);
}

TEST(OxZone, ForeignAndRepeatedFreesChangeNothing)
{
    ZonePtr z(oxMemInit("strict", 4096, 256));
    ASSERT_NE(z, nullptr);
    auto *p = static_cast<uint8_t *>(oxMalloc(z.get(), 100));
    auto *q = static_cast<uint8_t *>(oxMalloc(z.get(), 100));
    int outside = 0;
    // Each pointer must be refused: one outside the zone, one inside p's block but not at its
    // start, one past the zone's end, and the start of the free page after q, since p and q each
    // fit one page (100 + 8 ≤ 256).
    void *bad[] = {&outside, p + 16, z->memory + 4096 + 4, q + 256 /* free page after q */};
    for (void *b : bad) {
        testing::internal::CaptureStdout();
        oxFree(z.get(), b);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "zone(strict) ptr outof range\n");
    }
    // 16 - 2 = 14: none of the refused frees gave a page back.
    EXPECT_EQ(z->freePageCnt, 14);
    oxFree(z.get(), p);
    testing::internal::CaptureStdout();
    oxFree(z.get(), p); // second free
    // A second free of p is refused like a foreign pointer, and the count stays at 15.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "zone(strict) ptr outof range\n");
    EXPECT_EQ(z->freePageCnt, 15);
    // A null pointer, a null zone and a tiny address must leave the zone as it is, as the count
    // after q's free shows.
    oxFree(z.get(), nullptr);
    oxFree(nullptr, q);
    oxFree(z.get(), reinterpret_cast<void *>(4));
    oxFree(z.get(), q);
    EXPECT_EQ(z->freePageCnt, 16);
    // With q back, all 16 pages merge into a single order-4 block.
    EXPECT_EQ(freeBlocks(z.get(), z->maxOrder), 1);
}

TEST(OxZone, DestroyWarnsAboutLiveAllocations)
{
    OX_MEM_ZONE *z = oxMemInit("leaky", 4096, 256);
    ASSERT_NE(z, nullptr);
    ASSERT_NE(oxMalloc(z, 10), nullptr);
    testing::internal::CaptureStdout();
    // Destroying a zone that still has a live block prints this one warning line.
    oxMemDestroy(z);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "zone(leaky) has some memory to be oxFree\n");
    oxMemDestroy(nullptr);
}

} // namespace
