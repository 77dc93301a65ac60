// The monitor process (LED patterns, reset button, watchdog) is forked by the
// configuration store's start-up. It lives with the GPIO services; the store
// reaches it through this weak reference so that it builds without it.
#ifndef HUB_CFGSTORE_MONITOR_START_H
#define HUB_CFGSTORE_MONITOR_START_H

#ifdef __cplusplus
extern "C" {
#endif

/* Forks the monitor process; the parent returns at once. 0 or -1. */
int monitor_start(void) __attribute__((weak));

#ifdef __cplusplus
}
#endif

#endif
