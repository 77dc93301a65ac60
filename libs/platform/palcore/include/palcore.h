/*
 * libpalcore: bare semaphores, named threads, recursive mutexes,
 * named semaphores and the checked heap allocator.
 *
 * Plain C interface, usable from C and C++.
 */
#ifndef HUB_PALCORE_H
#define HUB_PALCORE_H

#include <semaphore.h>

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

#ifdef __cplusplus
}
#endif

#endif /* HUB_PALCORE_H */
