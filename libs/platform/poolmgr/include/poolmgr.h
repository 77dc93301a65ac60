/*
 * libpoolmgr: the process-wide block pool (ucl_memMalloc and friends)
 * and the guarded zone allocator (oxMem*).
 *
 * Plain C interface, usable from C and C++.
 */
#ifndef HUB_POOLMGR_H
#define HUB_POOLMGR_H

#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>

#include "lists.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Block pool                                                          */
/* ------------------------------------------------------------------ */

/*
 * One static area of UCL_MEM_BLK_NUM blocks of UCL_MEM_BLK_SIZE bytes per
 * process, handed out in runs of whole blocks (first fit).  Call
 * ucl_initMemPool() once before anything is allocated; until then every
 * allocation fails.  Blocks are cleared when freed, so new runs read as 0.
 */
#define UCL_MEM_BLK_SIZE 512
#define UCL_MEM_BLK_NUM  1024

/*
 * Descriptor of one run of blocks.  On the 32-bit board this is four
 * 32-bit words (16 bytes); on a 64-bit host the address is a full pointer
 * and the record is 24 bytes.
 * Empty descriptor: { NULL, 0, -1, 0 }.
 */
typedef struct {
    void   *address;  /* first byte of the run, NULL when empty */
    int32_t length;   /* bytes in the run (blocks * 512), 0 when empty */
    int32_t index;    /* number of the first block, -1 when empty */
    int32_t spare;    /* always 0 */
} UCL_MEM_BLK;

/*
 * Every ucl_memMalloc run starts with a 16-byte copy of its descriptor;
 * the caller gets the address just behind it (16-byte aligned).  The copy
 * has the same four 32-bit words on every target: the address word holds
 * the low 32 bits of the run's address (on the board, the whole address).
 * ucl_memFree derives the run's real address from the block index, checks
 * it against the stored words and ignores pointers that are not the start
 * of a ucl_memMalloc run inside the pool.
 */
#define UCL_MEM_HDR_SIZE 16

/* 0; -1 when the pool lock cannot be created.  A second call gives 0. */
int ucl_initMemPool(void);

/*
 * Finds the first run of nblocks free blocks and fills *blk with it.
 * Returns blk; *blk is the empty descriptor when nothing was found.
 */
UCL_MEM_BLK *ucl_allocMemBlk(UCL_MEM_BLK *blk, int nblocks);

/* Clears and frees the run.  0; -1 for a NULL, invalid or foreign descriptor. */
int ucl_freeMemBlk(UCL_MEM_BLK *blk);

/*
 * Moves the run into a new run of nblocks blocks and copies its bytes.
 * 0 with *blk replaced; -1 with *blk unchanged (no room, or the new run
 * would be shorter than the old one).
 */
int ucl_reAllocMemBlkAndCopy(UCL_MEM_BLK *blk, int nblocks);

/* 1 when address and length are non-zero and 0 <= index < 1024, else 0. */
int ucl_isMemBlkValid(const UCL_MEM_BLK *blk);

/* Take / give the pool lock: 0, or -1 when the semaphore operation failed. */
int ucl_memPoolLock(void);
int ucl_memPoolUnlock(void);

/*
 * (size + 527) / 512 blocks; NULL when no run is free or size exceeds
 * 524272 bytes.  The memory reads as zero.
 */
void *ucl_memMalloc(size_t size);

/* Frees memory from ucl_memMalloc; NULL is ignored. */
void ucl_memFree(void *ptr);

/* Prints the pool size and the free and busy block counts. */
void ucl_memPrint(void);

/* ------------------------------------------------------------------ */
/* Guarded zones                                                       */
/* ------------------------------------------------------------------ */

/*
 * A buddy allocator over one heap area of a power-of-two size.  Every
 * allocation is framed by the guard words 0xAAAAAAAA (before) and
 * 0x55555555 (behind); oxFree reports damaged guards.  The address handed
 * out is the block start + 4, so it is 4-byte aligned.
 */

typedef struct {
    int32_t count;   /* free blocks of this order */
    LIST_NODE list;  /* page descriptors that start such a block */
} OX_FREE_AREA;

typedef struct {
    LIST_NODE node;  /* free-list link; first member */
    int32_t order;   /* order of the block starting at this page */
    int32_t size;    /* bytes requested for it, 0 when free */
} OX_MEM_PAGE;

typedef struct {
    int32_t freePageCnt;     /* pages currently free */
    int32_t usedSize;        /* bytes requested by live allocations */
    OX_FREE_AREA *freeArea;  /* maxOrder + 1 entries */
    OX_MEM_PAGE *pages;      /* pageCnt entries */
    uint8_t *memory;         /* pageCnt * pageSize bytes */
    int32_t pageSize;        /* 256, 512, 1024, 2048 or 4096 */
    int32_t maxOrder;        /* log2(pageCnt) */
    int32_t pageCnt;
    sem_t *lock;             /* ucl_semCreate(0, 1) */
    char name[16];
} OX_MEM_ZONE;

/* NULL for a NULL name, a size that is not a positive power of two, a page
 * size other than 256 ... 4096 or not below size, or when memory runs out. */
OX_MEM_ZONE *oxMemInit(const char *name, int size, int pageSize);
void oxMemDestroy(OX_MEM_ZONE *zone);
void *oxMalloc(OX_MEM_ZONE *zone, size_t size);
/* Pointers that are not a live allocation of the zone are reported and
 * left alone. */
void oxFree(OX_MEM_ZONE *zone, void *ptr);

#ifdef __cplusplus
}
#endif

#endif /* HUB_POOLMGR_H */
