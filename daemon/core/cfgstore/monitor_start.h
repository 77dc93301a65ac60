// The monitor process (LED patterns, reset button, watchdog) is forked by the
// configuration store's start-up. With the monitor in the build the store
// calls it directly; without it (a build of the store alone) the reference
// is weak and the start-up reports that there is no monitor.
#ifndef HUB_CFGSTORE_MONITOR_START_H
#define HUB_CFGSTORE_MONITOR_START_H

#if defined(HUB_HAVE_MONITOR)
#include "monitor.h"
#else
#ifdef __cplusplus
extern "C" {
#endif
/* Forks the monitor process; the parent returns at once. Its PID or -1. */
int monitor_start(void) __attribute__((weak));
#ifdef __cplusplus
}
#endif
#endif

#endif
