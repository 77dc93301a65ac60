// Process-wide block pool: 1,024 blocks of 512 bytes, a byte map of busy
// blocks and one binary semaphore that serialises every map change.
#include "poolmgr.h"

#include "palcore.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace {

constexpr int kBlkSize = UCL_MEM_BLK_SIZE;
constexpr int kBlkNum = UCL_MEM_BLK_NUM;
constexpr std::size_t kPoolSize = static_cast<std::size_t>(kBlkSize) * kBlkNum;
// A run of every block minus the 16-byte header is the most ucl_memMalloc can hand out.
constexpr std::size_t kMaxMallocSize = kPoolSize - UCL_MEM_HDR_SIZE;
// The header stays in the run with the descriptor's four words.
struct MemHdr {
    uint32_t address;  // low 32 bits of the run's address
    int32_t length;
    // First block of the run; ucl_memFree requires it to match the block the pointer lies in.
    int32_t index;
    int32_t spare;
};
static_assert(sizeof(MemHdr) == UCL_MEM_HDR_SIZE);
static_assert(offsetof(MemHdr, length) == 4 && offsetof(MemHdr, index) == 8 &&
              offsetof(MemHdr, spare) == 12);
#if UINTPTR_MAX == 0xFFFFFFFFu
// On the board the descriptor itself is the 16-byte record.
static_assert(sizeof(UCL_MEM_BLK) == 16);
static_assert(offsetof(UCL_MEM_BLK, length) == 4 && offsetof(UCL_MEM_BLK, index) == 8 &&
              offsetof(UCL_MEM_BLK, spare) == 12);
#endif

alignas(64) unsigned char g_pool[kPoolSize];
// One byte per block, nonzero while the block belongs to a run.
unsigned char g_busy[kBlkNum];
// NULL until ucl_initMemPool succeeds; lock and unlock then fail through ucl_semTake and
// ucl_semGive.
std::atomic<sem_t *> g_poolLock{nullptr};
pthread_mutex_t g_initMutex = PTHREAD_MUTEX_INITIALIZER;

// Fails ucl_isMemBlkValid, which is how callers see that an allocation failed.
constexpr UCL_MEM_BLK kEmptyBlk = {nullptr, 0, -1, 0};

unsigned char *blockAddr(int index)
{
    return g_pool + static_cast<std::size_t>(index) * kBlkSize;
}

// A descriptor describes a run of this pool: its address is the start of
// its first block and all its blocks lie inside the pool.
bool runInPool(const UCL_MEM_BLK &blk)
{
    if (blk.index < 0 || blk.index >= kBlkNum || blk.length <= 0 || blk.length % kBlkSize != 0)
        return false;
    // Written as a division so index plus count cannot overflow: index 1020 with 5 blocks fails,
    // since only 4 remain.
    if (blk.length / kBlkSize > kBlkNum - blk.index)
        return false;
    return blk.address == blockAddr(blk.index);
}

int lockPool()
{
    // ucl_semTake treats every time-out other than 0 as unlimited, so 120 waits without limit.
    return ucl_semTake(g_poolLock.load(std::memory_order_acquire), 120) == 0 ? 0 : -1;
}

void unlockPool()
{
    ucl_semGive(g_poolLock.load(std::memory_order_acquire));
}

} // namespace

extern "C" int ucl_initMemPool(void)
{
    pthread_mutex_lock(&g_initMutex);
    int rc = 0;
    // Only the first successful call clears the pool and the map; after a failed semaphore
    // creation the pointer stays NULL and a later call retries.
    if (g_poolLock.load(std::memory_order_acquire) == nullptr) {
        std::memset(g_pool, 0, sizeof g_pool);
        std::memset(g_busy, 0, sizeof g_busy);
        sem_t *lock = ucl_semCreate(0, 1);
        if (lock != nullptr)
            g_poolLock.store(lock, std::memory_order_release);
        else
            rc = -1;
    }
    pthread_mutex_unlock(&g_initMutex);
    return rc;
}

extern "C" UCL_MEM_BLK *ucl_allocMemBlk(UCL_MEM_BLK *blk, int nblocks)
{
    if (blk == nullptr)
        return nullptr;
    *blk = kEmptyBlk;
    if (lockPool() != 0)
        return blk;
    if (nblocks > 0 && nblocks <= kBlkNum) {
        int s = 0;
        // First fit: the window [s, s + nblocks) must be wholly free.
        while (s + nblocks - 1 < kBlkNum) {
            int busy = -1;
            for (int j = s; j < s + nblocks; ++j) {
                if (g_busy[j] != 0) {
                    busy = j;
                    break;
                }
            }
            if (busy >= 0) {
                // The block right behind a busy one never starts a run.
                s = busy + 2;
                continue;
            }
            // Blocks are marked before the lock is given, so no other caller can claim them.
            std::memset(g_busy + s, 1, static_cast<std::size_t>(nblocks));
            blk->address = blockAddr(s);
            blk->length = nblocks * kBlkSize;
            blk->index = s;
            blk->spare = 0;
            break;
        }
    }
    unlockPool();
    return blk;
}

extern "C" int ucl_freeMemBlk(UCL_MEM_BLK *blk)
{
    if (blk == nullptr || !ucl_isMemBlkValid(blk) || !runInPool(*blk))
        return -1;
    if (lockPool() != 0)
        return -1;
    // The run's data is zeroed along with its map bytes.
    std::memset(blk->address, 0, static_cast<std::size_t>(blk->length));
    std::memset(g_busy + blk->index, 0, static_cast<std::size_t>(blk->length / kBlkSize));
    unlockPool();
    return 0;
}

extern "C" int ucl_reAllocMemBlkAndCopy(UCL_MEM_BLK *blk, int nblocks)
{
    if (blk == nullptr)
        return -1;
    // A descriptor with NULL address and length 0 counts as empty and is only allocated, not
    // copied or freed.
    const bool empty = blk->address == nullptr && blk->length == 0;
    if (!empty && !runInPool(*blk))
        return -1;
    UCL_MEM_BLK fresh;
    ucl_allocMemBlk(&fresh, nblocks);
    if (!ucl_isMemBlkValid(&fresh))
        return -1;
    // A new run shorter than the old one is given back and the call fails, e.g. 3 blocks held and
    // 2 asked for.
    if (fresh.length < blk->length) {
        ucl_freeMemBlk(&fresh);
        return -1;
    }
    if (!empty) {
        std::memcpy(fresh.address, blk->address, static_cast<std::size_t>(blk->length));
        // The whole old run is copied before ucl_freeMemBlk zeroes it.
        ucl_freeMemBlk(blk);
    }
    *blk = fresh;
    return 0;
}

extern "C" int ucl_isMemBlkValid(const UCL_MEM_BLK *blk)
{
    if (blk == nullptr)
        return 0;
    // Only the fields are checked; runInPool checks that the run lies in this pool.
    return blk->address != nullptr && blk->length != 0 && blk->index >= 0 &&
                   blk->index < kBlkNum
               ? 1
               : 0;
}

extern "C" int ucl_memPoolLock(void)
{
    // The same binary semaphore guards every map change, so a thread holding it that then
    // allocates or frees waits on itself.
    return ucl_semTake(g_poolLock.load(std::memory_order_acquire), -1) == 0 ? 0 : -1;
}

extern "C" int ucl_memPoolUnlock(void)
{
    return ucl_semGive(g_poolLock.load(std::memory_order_acquire)) == 0 ? 0 : -1;
}

extern "C" void *ucl_memMalloc(size_t size)
{
    if (size > kMaxMallocSize)
        return nullptr;
    // Smallest number of blocks that holds size + 16 bytes.
    const int nblocks = static_cast<int>((size + 527) / kBlkSize);
    // Example with 512-byte blocks: 496 bytes plus the header fit in 1 block, 497 need 2, and 0
    // still takes 1.
    UCL_MEM_BLK blk;
    ucl_allocMemBlk(&blk, nblocks);
    if (!ucl_isMemBlkValid(&blk))
        return nullptr;
    // The header in the run's first 16 bytes lets ucl_memFree rebuild the descriptor from the user
    // pointer alone.
    const MemHdr hdr = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(blk.address)),
                        blk.length, blk.index, 0};
    std::memcpy(blk.address, &hdr, sizeof hdr);
    return static_cast<unsigned char *>(blk.address) + UCL_MEM_HDR_SIZE;
}

extern "C" void ucl_memFree(void *ptr)
{
    if (ptr == nullptr)
        return;
    // Only the start of a run + 16 inside the pool can be ours.
    const auto addr = reinterpret_cast<uintptr_t>(ptr);
    const auto base = reinterpret_cast<uintptr_t>(g_pool);
    // Pointers outside the pool are ignored without a message.
    if (addr < base + UCL_MEM_HDR_SIZE || addr >= base + kPoolSize)
        return;
    const uintptr_t off = addr - UCL_MEM_HDR_SIZE - base;
    // The header must start on a block boundary, so pointers into the middle of a run are ignored.
    if (off % kBlkSize != 0)
        return;
    MemHdr hdr;
    std::memcpy(&hdr, g_pool + off, sizeof hdr);
    UCL_MEM_BLK blk = {blockAddr(static_cast<int>(off / kBlkSize)), hdr.length, hdr.index,
                       hdr.spare};
    // The stored address and index must match the block found; the stored length is then checked
    // by runInPool inside ucl_freeMemBlk.
    if (hdr.address != static_cast<uint32_t>(reinterpret_cast<uintptr_t>(blk.address)) ||
        hdr.index != static_cast<int32_t>(off / kBlkSize))
        return;
    ucl_freeMemBlk(&blk);
}

extern "C" void ucl_memPrint(void)
{
    int busy = 0;
    // Before initialisation the map is counted without the lock.
    const bool locked = g_poolLock.load(std::memory_order_acquire) != nullptr && lockPool() == 0;
    for (unsigned char b : g_busy)
        busy += b != 0 ? 1 : 0;
    if (locked)
        unlockPool();
    std::puts("===================memPool information===================\r");
    std::printf("memPool size: %d\r\n", kBlkNum);
    std::printf("free count: %d\r\n", kBlkNum - busy);
    std::printf("busy count: %d\r\n", busy);
    std::puts("===================memPool         end====================\r");
}
