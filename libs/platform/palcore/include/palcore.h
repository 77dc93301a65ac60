/*
 * libpalcore: bare semaphores, named threads, recursive mutexes,
 * named semaphores and the checked heap allocator.
 *
 * Programming errors (NULL handles, a give by a thread that does not own
 * the mutex, damaged or foreign pal_alloc blocks) stop the process with an
 * assertion message naming the violated condition, in every build type.
 *
 * Plain C interface, usable from C and C++.
 */
#ifndef HUB_PALCORE_H
#define HUB_PALCORE_H

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Bare semaphores                                                     */
/* ------------------------------------------------------------------ */

/*
 * A handle is a heap-allocated POSIX unnamed semaphore.
 * ucl_semCreate(0, 1) gives the binary semaphore that guards a table;
 * take it with ucl_semTake(h, -1) and give it back with ucl_semGive(h).
 */

/* pshared is handed to sem_init; value is the initial count. NULL on failure. */
sem_t *ucl_semCreate(int pshared, unsigned int value);

/*
 * timeout 0 tries once; any other value (-1 or positive) waits without limit.
 * Returns 0, or -1 (busy, interrupted by a signal, or a NULL handle, which
 * also prints "sem is NULL, check it").
 */
int ucl_semTake(sem_t *sem, int timeout);

/* Returns the result of sem_post; -1 and the NULL message for a NULL handle. */
int ucl_semGive(sem_t *sem);

/*
 * Destroys the semaphore; its memory is released only when the destroy
 * succeeded.  Returns the result of sem_destroy (-1 for a NULL handle).
 */
int ucl_semDelete(sem_t *sem);

/* ------------------------------------------------------------------ */
/* Threads                                                             */
/* ------------------------------------------------------------------ */

/* Thread function; its return value is ignored (the thread then ends
 * through pal_thread_exit(NULL)). */
typedef void *(*PAL_THREAD_FUNC)(void *arg);

/* Result of a failed pal_thread_create. */
#define PAL_THREAD_ERROR ((pthread_t)-1)

/*
 * Starts entry(arg) on a new detached thread named name (the kernel task
 * name keeps the first 15 characters).  The new thread never receives
 * SIGINT and is cancellable asynchronously.  stackSize 0 keeps the default
 * stack; a smaller stack than the C library accepts is raised to its minimum
 * (pal_stack.h); priority is accepted and not used.  Returns when the thread runs:
 * its identifier, or PAL_THREAD_ERROR.
 */
pthread_t pal_thread_create(const char *name, size_t stackSize, int priority,
                            PAL_THREAD_FUNC entry, void *arg);

/* Removes the caller from the thread list and ends it. */
void pal_thread_exit(void *value) __attribute__((noreturn));

pthread_t pal_thread_self(void);

/* The main thread: 0 until pal_thread_main_set is called. */
void pal_thread_main_set(pthread_t tid);
pthread_t pal_thread_main_get(void);

/*
 * Copies the name of a thread made by pal_thread_create into buf (cut to
 * len - 1 characters) and returns buf; for any other thread buf becomes ""
 * and the result is NULL.
 */
char *pal_thread_name(pthread_t tid, char *buf, int len);

/*
 * Sleeps with one select() call.  libclock exports a function of the same
 * name and prototype that polls the clock for short waits; a program that
 * loads both gets the one the dynamic linker finds first.
 */
int pal_usleep(unsigned int usecs);

/* ------------------------------------------------------------------ */
/* Recursive mutexes and named semaphores                              */
/* ------------------------------------------------------------------ */

typedef struct pal_mutex PAL_MUTEX;
typedef struct pal_sem PAL_SEM;

/* 1 while SIGINT is blocked for the main thread because it holds a PAL mutex. */
extern int ctrl_c_blocked;

/* name is kept by pointer, not copied.  NULL when memory runs out. */
PAL_MUTEX *pal_mutex_create(const char *name);

/*
 * timeout in microseconds: -1 (or any negative value) waits for ever,
 * 0 tries once, otherwise polls with back-off until the time is used up.
 * Recursive for the owner.  0 or -1.
 */
int pal_mutex_take_intern(PAL_MUTEX *mutex, int timeout);
int pal_mutex_give_intern(PAL_MUTEX *mutex);
/* The same; file and line identify the call site and are not used. */
int pal_mutex_take_ox_debug(PAL_MUTEX *mutex, int timeout, const char *file, int line);
int pal_mutex_give_ox_debug(PAL_MUTEX *mutex, const char *file, int line);
/* Warns when the mutex is still held, then frees it in any case. */
void pal_mutex_destroy(PAL_MUTEX *mutex);

/*
 * A process-private counting semaphore with a name (kept by pointer).
 * unused has no effect.  NULL when memory runs out.
 */
PAL_SEM *pal_sem_create(const char *name, int unused, unsigned int count);
/* timeout in microseconds: -1 (or any negative value) for ever, 0 try once,
 * positive: until that much wall-clock time has passed.  0 or -1. */
int pal_sem_take(PAL_SEM *sem, int timeout);
int pal_sem_give(PAL_SEM *sem);
void pal_sem_destroy(PAL_SEM *sem);

/* ------------------------------------------------------------------ */
/* Checked allocation                                                  */
/* ------------------------------------------------------------------ */

/*
 * Each block is framed by a header (ending with a pointer back to the
 * header, right before the user data) and an end sentinel, and kept on a
 * list of live blocks.  pal_free and pal_realloc check the frame and stop
 * the process when it is damaged or the pointer is not a pal_alloc block.
 * User data is aligned to 4 bytes on the 32-bit board and to 16 bytes on
 * 64-bit hosts; the size is rounded up to a multiple of 4.
 */

/* Creates the "pal_alloc" mutex (done on first use).  0 or -1. */
int _pal_alloc_preinit(void);
/* name is kept by pointer (NULL: "UNKOWN").  Not cleared.  NULL on failure. */
void *pal_alloc(size_t len, const char *name);
void *pal_calloc(size_t count, size_t size, const char *name);
/* ptr must come from pal_alloc (NULL is a programming error). */
void pal_free(void *ptr);
/* len 0 frees ptr and gives NULL; ptr NULL allocates.  On failure NULL
 * and ptr untouched. */
void *pal_realloc(void *ptr, size_t len, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* HUB_PALCORE_H */
