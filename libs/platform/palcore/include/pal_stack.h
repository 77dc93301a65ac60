/*
 * Stack sizes for new threads.
 *
 * Callers ask for small stacks (8 KiB, 16 KiB) that some C libraries refuse:
 * MIPS glibc accepts no stack below 128 KiB.  Every place that sets a stack
 * size passes the request through pal_stack_size_fit.
 */
#ifndef PAL_STACK_H
#define PAL_STACK_H

#include <limits.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The request raised to the smallest stack the C library accepts and
 * rounded up to whole pages; requests too large to round stay as they are
 * (the thread creation then fails on them). */
static inline size_t pal_stack_size_fit(size_t requested)
{
    size_t size = requested;
    const long min = sysconf(_SC_THREAD_STACK_MIN);
    if (min > 0 && size < (size_t)min)
        size = (size_t)min;
#ifdef PTHREAD_STACK_MIN
    if (size < (size_t)PTHREAD_STACK_MIN)
        size = (size_t)PTHREAD_STACK_MIN;
#endif
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0 && size % (size_t)page != 0 && size <= SIZE_MAX - (size_t)page)
        size += (size_t)page - size % (size_t)page;
    return size;
}

#ifdef __cplusplus
}
#endif

#endif
