/*
 * The log engine's timer list: 64 timer slots kept sorted by expiry on the
 * monotonic clock, served by one thread ("oxSystimer"). Callbacks run on
 * that thread with the list mutex held; they may add and delete timers.
 */
#ifndef HUB_SYSTIMER_H
#define HUB_SYSTIMER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OX_SYSTIMER_NUM      64
#define OX_SYSTIMER_ONCE     1
#define OX_SYSTIMER_PERIODIC (-1)
#define OX_SYSTIMER_SEC_MAX  315360000u   /* ten years */
#define OX_SYSTIMER_NSEC_MAX 1000000000u

typedef void (*OX_SYSTIMER_FUNC)(uintptr_t user);

/* Creates the list, its mutex and semaphore and starts the thread; later
 * calls do nothing. 0 or -1. */
int oxSysTimerInit(void);

/* Adds a timer expiring sec seconds and nsec nanoseconds from now (sec at
 * most OX_SYSTIMER_SEC_MAX, nsec at most OX_SYSTIMER_NSEC_MAX), once
 * (OX_SYSTIMER_ONCE) or periodic (OX_SYSTIMER_PERIODIC). Returns the slot
 * number, or -1 for a bad argument, a list without free slot or a list
 * that was not started. */
int oxSysTimerAdd(uint32_t sec, uint32_t nsec, OX_SYSTIMER_FUNC fn, uintptr_t user, int mode);

/* Removes the timer in slot; 0, or -1 when the slot holds none. */
int oxSysTimerDel(int slot);

/* Number of timers in the list. */
int oxSysTimerCount(void);

#ifdef __cplusplus
}
#endif

#endif /* HUB_SYSTIMER_H */
