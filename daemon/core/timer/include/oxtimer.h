/*
 * Signal timers of hubcfgd: periodic or one-shot POSIX timers on the
 * monotonic clock, each delivering its own real-time signal to its handler.
 *
 * One timer per real-time signal from SIGRTMIN (32 slots). Handlers run as
 * signal handlers in whatever thread receives the signal: they must be
 * async-signal-safe or merely set flags. oxSetTimer and oxDeleteTimer may be
 * called from a handler.
 */
#ifndef HUB_OXTIMER_H
#define HUB_OXTIMER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OX_TIMER_SLOTS 32

/* A timer identifier (the system's timer_t); negative values are the error
 * codes of oxCreateTimer. */
typedef intptr_t OX_TIMER_ID;
typedef void (*OX_TIMER_HANDLER)(int signo);

/* Installs handler for signo (in [SIGRTMIN, SIGRTMAX)) and creates a timer on
 * the monotonic clock that notifies by that signal. The timer identifier; -1
 * signal out of range, -2 signal in use, -3 creation failed (a null handler
 * included). */
OX_TIMER_ID oxCreateTimer(int signo, OX_TIMER_HANDLER handler);
/* Arms the timer: first expiry after first seconds, then every period
 * seconds (0: once); first = 0 disarms it. 0, or -1 (perror "oxSetTimer"),
 * also for a timer that oxCreateTimer did not give. */
int oxSetTimer(OX_TIMER_ID timer, int first, int period);
/* Frees the timer's slot and deletes it: the result of the deletion, or -1
 * ("delete timer id %d failed: not found") for an unknown timer. */
int oxDeleteTimer(OX_TIMER_ID timer);

#ifdef __cplusplus
}
#endif

#endif /* HUB_OXTIMER_H */
