/*
 * libclock: monotonic microsecond and millisecond clocks, wall-clock
 * seconds and sleeps.
 *
 * Plain C interface, usable from C and C++.
 */
#ifndef HUB_CLOCK_H
#define HUB_CLOCK_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Monotonic clock in microseconds, wrapping at 2^32 (the wall clock when
 * the monotonic clock cannot be read). */
uint32_t pal_time_usecs(void);
/* Monotonic clock in milliseconds, wrapping at 2^32 (same fallback). */
uint32_t pal_time_msecs(void);
/* Seconds since the epoch. */
time_t pal_time(void);
/* One select() call with no descriptors; its result. */
int pal_sleep(unsigned int seconds);
/*
 * Waits below two scheduler ticks poll the clock (result 0), so they are
 * not rounded up to a tick; longer ones are one select() call (its result).
 * libpalcore exports a function of the same name and prototype that always
 * sleeps in select(); a program that loads both gets the one the dynamic
 * linker finds first.
 */
int pal_usleep(unsigned int usecs);

#ifdef __cplusplus
}
#endif

#endif /* HUB_CLOCK_H */
