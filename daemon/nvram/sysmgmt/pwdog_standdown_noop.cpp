// Stand-down of the ping watchdog until the ping watchdog module is part of
// the daemon: there is nothing to stand down, so an upgrade may always go on.
// Weak, so that the module's own definition replaces it; this file goes when
// the module lands.
#include "pwdog.h"

extern "C" __attribute__((weak)) int swPwdogStandDown(void) { return 1; }
