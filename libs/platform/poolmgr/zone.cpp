// Guarded zones: a buddy allocator over one power-of-two heap area.
#include "poolmgr.h"

#include "palcore.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The head guard fills the 4 bytes just before the address oxMalloc returns, and the tail guard
// fills the 4 bytes just after the requested size. oxFree only compares them and reports a
// mismatch; it changes no user bytes.
constexpr uint32_t kHeadGuard = 0xAAAAAAAAu;
constexpr uint32_t kTailGuard = 0x55555555u;
constexpr size_t kGuardSize = 4;

// Clearing the lowest set bit with v & (v - 1) leaves zero only for a single-bit value: 8 & 7 is
// 0, while 12 & 11 is 8.
bool isPowerOfTwo(long v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

// Counts right shifts until one bit is left, giving floor(log2(v)): 16 gives 4, and 1 or less
// gives 0.
int log2Of(long v)
{
    int n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

uint32_t readWord(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void writeWord(uint8_t *p, uint32_t v)
{
    std::memcpy(p, &v, sizeof v);
}

OX_MEM_PAGE *pageOf(LIST_NODE *n)
{
    return reinterpret_cast<OX_MEM_PAGE *>(n); // the node is the first member
}

long totalSize(const OX_MEM_ZONE *z)
{
    return static_cast<long>(z->pageSize) * z->pageCnt;
}

// Prints three rows over orders 0 ... maxOrder: the order, its block size in K (pageSize * 2^order
// / 1024, so 512-byte pages give 0.5K, 1K, 2K ...) and its free block count.
void printStats(const OX_MEM_ZONE *z)
{
    const long total = totalSize(z);
    std::printf("memory zone name is %s.\n", z->name);
    std::printf("used size = %dB\t", z->usedSize);
    std::printf("total size = %dB\t", static_cast<int>(total));
    std::printf("%.2f%%\t", total > 0 ? z->usedSize * 100.0 / static_cast<double>(total) : 0.0);
    std::printf("freePageCnt = %d\n", z->freePageCnt);
    for (int o = 0; o <= z->maxOrder; ++o)
        std::printf("%d\t", o);
    std::printf("\n");
    for (int o = 0; o <= z->maxOrder; ++o) {
        const double kib = z->pageSize / 1024.0 * static_cast<double>(1L << o);
        if (kib < 1)
            std::printf("%.1fK\t", kib);
        else
            std::printf("%dK\t", static_cast<int>(kib));
    }
    std::printf("\n");
    for (int o = 0; o <= z->maxOrder; ++o)
        std::printf("%d\t", z->freeArea[o].count);
    std::printf("\n");
}

// Also tears down a partly built zone from oxMemInit: freeing a null part does nothing, and the
// lock is deleted only when it was created.
void freeParts(OX_MEM_ZONE *z)
{
    std::free(z->memory);
    std::free(z->pages);
    std::free(z->freeArea);
    if (z->lock != nullptr)
        ucl_semDelete(z->lock);
    std::free(z);
}

} // namespace

// Example: size 65536 with pageSize 4096 gives 16 pages, maxOrder 4 and five free-area entries,
// and the whole area starts as one free order-4 block headed by page 0. Both sizes are powers of
// two and pageSize is below size, so there are always at least two pages.
extern "C" OX_MEM_ZONE *oxMemInit(const char *name, int size, int pageSize)
{
    if (name == nullptr || size <= 0 || !isPowerOfTwo(size) || pageSize >= size)
        return nullptr;
    switch (pageSize) {
    case 256: case 512: case 1024: case 2048: case 4096:
        break;
    default:
        return nullptr;
    }
    auto *z = static_cast<OX_MEM_ZONE *>(std::calloc(1, sizeof(OX_MEM_ZONE)));
    if (z == nullptr)
        return nullptr;
    z->pageSize = pageSize;
    z->pageCnt = size / pageSize;
    z->maxOrder = log2Of(z->pageCnt);
    z->freePageCnt = z->pageCnt;
    z->memory = static_cast<uint8_t *>(std::calloc(1, static_cast<size_t>(size)));
    z->pages = static_cast<OX_MEM_PAGE *>(std::calloc(static_cast<size_t>(z->pageCnt),
                                                      sizeof(OX_MEM_PAGE)));
    z->freeArea = static_cast<OX_FREE_AREA *>(std::calloc(static_cast<size_t>(z->maxOrder) + 1,
                                                          sizeof(OX_FREE_AREA)));
    if (z->memory == nullptr || z->pages == nullptr || z->freeArea == nullptr) {
        freeParts(z);
        return nullptr;
    }
    for (int o = 0; o <= z->maxOrder; ++o)
        INIT_LIST_HEAD(&z->freeArea[o].list);
    z->pages[0].order = z->maxOrder;
    z->pages[0].size = 0;
    listInsert(&z->pages[0].node, &z->freeArea[z->maxOrder].list);
    z->freeArea[z->maxOrder].count = 1;
    z->lock = ucl_semCreate(0, 1);
    if (z->lock == nullptr) {
        freeParts(z);
        return nullptr;
    }
    // strncpy leaves no terminator for names of 16 bytes or more, so the last byte is forced to
    // zero and longer names are cut to 15 characters.
    std::strncpy(z->name, name, sizeof z->name);
    z->name[sizeof z->name - 1] = '\0';
    return z;
}

extern "C" void oxMemDestroy(OX_MEM_ZONE *zone)
{
    if (zone == nullptr)
        return;
    // The lock is taken and never given back, because the semaphore is deleted with the zone. Live
    // allocations are only reported, and their memory is freed as well.
    if (ucl_semTake(zone->lock, -1) != 0)
        return;
    if (zone->freePageCnt != zone->pageCnt)
        std::printf("zone(%s) has some memory to be oxFree\n", zone->name);
    freeParts(zone);
}

extern "C" void *oxMalloc(OX_MEM_ZONE *zone, size_t size)
{
    // A size equal to the whole area passes this check. With the 8 guard bytes it needs pageCnt +
    // 1 pages, so k ends above maxOrder and the search below reports no idle block.
    if (zone == nullptr || size == 0 ||
        size > static_cast<size_t>(zone->pageSize) << zone->maxOrder)
        return nullptr;
    if (ucl_semTake(zone->lock, -1) != 0)
        return nullptr;

    // The requested bytes plus both guards are rounded up to whole pages, and k is the smallest
    // order that holds them. With 256-byte pages, 600 bytes need (600 + 8 + 255) / 256 = 3 pages,
    // so k = 2, a 4-page block.
    const size_t pages = (size + 2 * kGuardSize + static_cast<size_t>(zone->pageSize) - 1) /
                         static_cast<size_t>(zone->pageSize);
    int k = 0;
    while ((static_cast<size_t>(1) << k) < pages)
        ++k;
    int j = k;
    while (j <= zone->maxOrder && zone->freeArea[j].count == 0)
        ++j;
    if (j > zone->maxOrder) {
        std::puts("can not found idle block");
        printStats(zone);
        ucl_semGive(zone->lock);
        return nullptr;
    }

    // The block comes from the head of the list. freePageCnt drops by the full 2^k pages, not by
    // the pages actually needed, which matches what oxFree gives back.
    OX_MEM_PAGE *page = pageOf(zone->freeArea[j].list.next);
    page->order = k;
    page->size = static_cast<int32_t>(size);
    listRemove(&page->node, &zone->freeArea[j].list);
    zone->freeArea[j].count--;
    zone->usedSize += static_cast<int32_t>(size);
    zone->freePageCnt -= 1 << k;

    // Split: the upper half of the block becomes a free block one order down.
    while (j > k) {
        // Example with j = 3 and k = 1: page + 4 becomes a free order-2 block, then page + 2
        // becomes a free order-1 block, and page keeps 2 pages.
        OX_MEM_PAGE *buddy = page + (1 << (j - 1));
        buddy->order = j - 1;
        buddy->size = 0;
        listInsert(&buddy->node, &zone->freeArea[j - 1].list);
        zone->freeArea[j - 1].count++;
        --j;
    }

    const long index = page - zone->pages;
    uint8_t *addr = zone->memory + index * zone->pageSize;
    writeWord(addr, kHeadGuard);
    writeWord(addr + kGuardSize + size, kTailGuard);
    ucl_semGive(zone->lock);
    return addr + kGuardSize;
}

extern "C" void oxFree(OX_MEM_ZONE *zone, void *ptr)
{
    if (zone == nullptr || ptr == nullptr || reinterpret_cast<uintptr_t>(ptr) == kGuardSize)
        return;
    if (ucl_semTake(zone->lock, -1) != 0)
        return;

    const auto addr = reinterpret_cast<uintptr_t>(ptr);
    const auto base = reinterpret_cast<uintptr_t>(zone->memory);
    const uintptr_t total = static_cast<uintptr_t>(totalSize(zone));
    // Only the start of a live allocation is accepted: anything else (a
    // foreign pointer, one inside a block, a second free) would corrupt the
    // free lists.
    if (addr < base + kGuardSize || addr - kGuardSize - base >= total ||
        (addr - kGuardSize - base) % static_cast<uintptr_t>(zone->pageSize) != 0 ||
        zone->pages[(addr - kGuardSize - base) / static_cast<uintptr_t>(zone->pageSize)].size == 0) {
        std::printf("zone(%s) ptr outof range\n", zone->name);
        ucl_semGive(zone->lock);
        return;
    }
    long i = static_cast<long>((addr - kGuardSize - base) / static_cast<uintptr_t>(zone->pageSize));
    OX_MEM_PAGE *page = &zone->pages[i];
    auto *user = static_cast<uint8_t *>(ptr);

    // Damaged guards are reported together with the zone statistics, but the block is freed
    // anyway. The tail guard is looked for at the size recorded by oxMalloc.
    if (readWord(user - kGuardSize) != kHeadGuard) {
        std::printf("ahead of the ptr has modify, zone(%s) size=%d\n", zone->name, page->size);
        printStats(zone);
    }
    if (readWord(user + page->size) != kTailGuard) {
        std::printf("behind of the ptr has modify, zone(%s) size=%d\n", zone->name, page->size);
        printStats(zone);
    }

    int order = page->order;
    zone->freePageCnt += 1 << order;
    zone->usedSize -= page->size;
    // A size of 0 marks the page as not live, so a second oxFree of the same pointer fails the
    // range check above.
    page->size = 0;

    // Merges upward while the buddy (index i XOR 2^order) heads a free block of the same order.
    // Freeing page 6 at order 1 checks page 4; after merging into page 4 at order 2, it checks
    // page 0.
    while (order < zone->maxOrder) {
        OX_MEM_PAGE *buddy = &zone->pages[i ^ (1L << order)];
        if (buddy->order != order || buddy->size != 0)
            break;
        listRemove(&buddy->node, &zone->freeArea[order].list);
        zone->freeArea[order].count--;
        buddy->order = 0;
        i &= ~(1L << order);
        ++order;
    }
    // Only the final merged block goes onto a free list; the absorbed buddies were taken off
    // theirs inside the loop.
    page = &zone->pages[i];
    page->order = order;
    page->size = 0;
    listInsert(&page->node, &zone->freeArea[order].list);
    zone->freeArea[order].count++;
    ucl_semGive(zone->lock);
}
