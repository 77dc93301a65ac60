// Checked heap allocator: every block is framed by a header and an end
// sentinel and kept on a doubly linked list of live blocks.
#include "palcore.h"
#include "palcore_internal.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <pthread.h>

namespace {

// Written into every header at allocation and checked by checkedHeader and checkedHeaderRealloc
// before a block is released.
constexpr uint32_t kStartSentinel = 0xAAAAAAAAu;
// Stored in the 4 bytes right after the rounded user size, so a write past the end of the block
// changes it.
constexpr uint32_t kEndSentinel = 0xBBBBBBBBu;
constexpr const char *kUnknownName = "UNKOWN";

// The frame is malloc'd as header, then size bytes of user data, then the 4-byte end sentinel; the
// caller only ever sees user_data_start.
struct PalMemHdr {
    uint32_t start_sentinel;
    const char *name;
    uint32_t size;       // requested length rounded up to a multiple of 4
    PalMemHdr *next;     // towards newer blocks
    PalMemHdr *prev;     // towards older blocks
#if UINTPTR_MAX > 0xFFFFFFFFu
    uint64_t alignPad;   // keeps the user data 16-byte aligned on 64-bit hosts
#endif
    void *user_data_start;
    PalMemHdr *back;     // this header; the word right before the user data
};
#if UINTPTR_MAX > 0xFFFFFFFFu
// At 64 bytes the header keeps user data on malloc's 16-byte alignment; the 28-byte 32-bit header
// leaves it on 4 bytes.
static_assert(sizeof(PalMemHdr) == 64);
#else
static_assert(sizeof(PalMemHdr) == 28);
#endif
// back must be the last field, because the free checks read the pointer-sized word directly in
// front of the user data.
static_assert(offsetof(PalMemHdr, back) + sizeof(void *) == sizeof(PalMemHdr));

// Largest length whose rounding and framing cannot overflow.
constexpr size_t kMaxLen = 0xFFFFFFFFu - sizeof(PalMemHdr) - 2 * sizeof(uint32_t);

// Set once, by the first allocation; every later one only reads it.
std::atomic<PAL_MUTEX *> g_allocMutex{nullptr};
// Walking prev from here visits every live block from newest to oldest; guarded by g_allocMutex.
PalMemHdr *g_allocHead = nullptr; // newest block
pthread_mutex_t g_preinitMutex = PTHREAD_MUTEX_INITIALIZER;

// Example: 5 gives 8, 8 stays 8, 0 stays 0.
constexpr size_t roundUp4(size_t n)
{
    return (n + 3) & ~static_cast<size_t>(3);
}

unsigned char *endSentinelAddr(const PalMemHdr *h)
{
    return static_cast<unsigned char *>(h->user_data_start) + h->size;
}

uint32_t endSentinelOf(const PalMemHdr *p)
{
    uint32_t v;
    // memcpy reads the sentinel without depending on the alignment of that address.
    std::memcpy(&v, endSentinelAddr(p), sizeof v);
    return v;
}

// The frame checks of pal_free; stop the process on any violation.
PalMemHdr *checkedHeader(void *addr)
{
    const auto a = reinterpret_cast<uintptr_t>(addr);
#if UINTPTR_MAX > 0xFFFFFFFFu
    // The lowest and highest 4 KiB of the address space are rejected before the word in front of
    // the pointer is read; a NULL pointer stops the process here.
    PAL_ASSERT((a >= 0x1000) && (a < 0xfffffffffffff000));
#else
    PAL_ASSERT((a >= 0x1000) && (a < 0xfffff000));
#endif
    PalMemHdr *p;
    std::memcpy(&p, static_cast<unsigned char *>(addr) - sizeof(PalMemHdr *), sizeof p);
    // The header reached through back must name this very pointer as its user data.
    PAL_ASSERT(p->user_data_start == addr);
    PAL_ASSERT(((p)->start_sentinel == 0xaaaaaaaa));
    PAL_ASSERT((endSentinelOf(p) == 0xbbbbbbbb));
    return p;
}

// The same checks, as pal_realloc states them.
PalMemHdr *checkedHeaderRealloc(void *ptr)
{
    const auto a = reinterpret_cast<uintptr_t>(ptr);
#if UINTPTR_MAX > 0xFFFFFFFFu
    PAL_ASSERT((a >= 0x1000) && (a < 0xfffffffffffff000));
#else
    PAL_ASSERT((a >= 0x1000) && (a < 0xfffff000));
#endif
    PalMemHdr *mb;
    std::memcpy(&mb, static_cast<unsigned char *>(ptr) - sizeof(PalMemHdr *), sizeof mb);
    PAL_ASSERT(mb->user_data_start == ptr);
    PAL_ASSERT(((mb)->start_sentinel == 0xaaaaaaaa));
    PAL_ASSERT((endSentinelOf(mb) == 0xbbbbbbbb));
    return mb;
}

void releaseBlock(PalMemHdr *p)
{
    // Timeout -1 waits without limit; any failure to take the mutex stops the process.
    PAL_ASSERT(pal_mutex_take_intern(g_allocMutex, -1) == 0);
    // The head is the newest block, so it can have no newer neighbour; any other live block must
    // have one. The mutex is given back before an assertion stops the process.
    if (p == g_allocHead) {
        if (p->next != nullptr) {
            pal_mutex_give_intern(g_allocMutex);
            PAL_ASSERT(p->next == NULL);
        }
        g_allocHead = p->prev;
    } else {
        if (p->next == nullptr) {
            pal_mutex_give_intern(g_allocMutex);
            PAL_ASSERT(p->next != NULL);
        }
        // The newer neighbour is relinked to skip p.
        p->next->prev = p->prev;
    }
    if (p->prev != nullptr)
        p->prev->next = p->next;
    pal_mutex_give_intern(g_allocMutex);

    const size_t total = sizeof(PalMemHdr) + p->size + sizeof(uint32_t);
    // The whole frame, header through end sentinel, is filled with 0xCC before free, so neither
    // sentinel keeps its value in those bytes.
    std::memset(p, 0xCC, total);
    std::free(p);
}

} // namespace

extern "C" int _pal_alloc_preinit(void)
{
    // Fast path once the mutex exists; otherwise the preinit mutex serialises creation and the
    // value is checked again under it.
    if (g_allocMutex.load(std::memory_order_acquire) != nullptr)
        return 0;
    pthread_mutex_lock(&g_preinitMutex);
    if (g_allocMutex.load(std::memory_order_relaxed) == nullptr)
        g_allocMutex.store(pal_mutex_create("pal_alloc"), std::memory_order_release);
    const bool made = g_allocMutex.load(std::memory_order_relaxed) != nullptr;
    pthread_mutex_unlock(&g_preinitMutex);
    // A failed creation leaves the pointer NULL, so the next call tries again.
    return made ? 0 : -1;
}

extern "C" void *pal_alloc(size_t len, const char *name)
{
    if (_pal_alloc_preinit() != 0) {
        std::puts("pal_alloc init mutex failed\r");
        return nullptr;
    }
    if (len > kMaxLen)
        return nullptr;
    const size_t size = roundUp4(len);
    // Example on a 64-bit host: len 5 rounds to 8, malloc gets 64 + 8 + 4 = 76 bytes, user data
    // starts at offset 64 and the end sentinel at 72.
    auto *p = static_cast<PalMemHdr *>(std::malloc(sizeof(PalMemHdr) + size + sizeof(uint32_t)));
    if (p == nullptr)
        return nullptr;
    p->start_sentinel = kStartSentinel;
    p->name = name != nullptr ? name : kUnknownName;
    p->size = static_cast<uint32_t>(size);
#if UINTPTR_MAX > 0xFFFFFFFFu
    p->alignPad = 0;
#endif
    p->user_data_start = reinterpret_cast<unsigned char *>(p) + sizeof(PalMemHdr);
    p->back = p;
    std::memcpy(endSentinelAddr(p), &kEndSentinel, sizeof kEndSentinel);

    // The frame is filled in before the mutex is taken, so the lock is held only while linking.
    PAL_ASSERT(pal_mutex_take_intern(g_allocMutex, -1) == 0);
    p->next = nullptr;
    p->prev = g_allocHead;
    if (g_allocHead != nullptr)
        g_allocHead->next = p;
    g_allocHead = p;
    pal_mutex_give_intern(g_allocMutex);
    return p->user_data_start;
}

extern "C" void *pal_calloc(size_t count, size_t size, const char *name)
{
    // Rejects products above kMaxLen without multiplying; size 0 passes and yields a zero-length
    // block.
    if (size != 0 && count > kMaxLen / size)
        return nullptr;
    const size_t len = roundUp4(count * size);
    void *p = pal_alloc(len, name);
    if (p != nullptr)
        std::memset(p, 0, len);
    return p;
}

extern "C" void pal_free(void *ptr)
{
    releaseBlock(checkedHeader(ptr));
}

extern "C" void *pal_realloc(void *ptr, size_t len, const char *name)
{
    // Length 0 only frees; a NULL ptr with length 0 does nothing.
    if (len == 0) {
        if (ptr != nullptr)
            pal_free(ptr);
        return nullptr;
    }
    // Allocating before checking and releasing ptr leaves the old block intact when this fails.
    void *fresh = pal_alloc(len, name);
    if (fresh == nullptr || ptr == nullptr)
        return fresh;
    PalMemHdr *mb = checkedHeaderRealloc(ptr);
    // Copies the smaller of the old rounded size and the new length: an old 10-byte block (size
    // 12) grown to 20 copies 12 bytes; shrunk to 6 it copies 6.
    std::memcpy(fresh, ptr, mb->size < len ? mb->size : len);
    releaseBlock(mb);
    return fresh;
}
