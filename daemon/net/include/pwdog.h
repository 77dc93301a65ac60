/*
 * Ping watchdog of hubcfgd (operation slot 14, configuration module
 * "PWDOG"): pings a chosen host at a fixed interval and asks the monitor to
 * reboot the device when it has failed to answer a configured number of
 * times in a row. Inactive in fit mode.
 */
#ifndef HUB_PWDOG_H
#define HUB_PWDOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Stand-down before a firmware upgrade: the watchdog stops pinging and
 * will not reboot the device while the upgrade runs. 1 when it stood down
 * (always when the watchdog is disabled), 0 when it refuses because the
 * failure count has already reached its limit (the reboot is on its way).
 */
int swPwdogStandDown(void);

#ifdef __cplusplus
}
#endif

#endif /* HUB_PWDOG_H */
