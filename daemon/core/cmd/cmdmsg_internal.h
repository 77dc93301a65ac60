// Internals of the command service shared with its tests.
#ifndef HUB_CMDMSG_INTERNAL_H
#define HUB_CMDMSG_INTERNAL_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Start-up state written by hubcfgd's start-up (weak: a program without the
// daemon's start-up never completes it).
extern volatile int g_startupComplete __attribute__((weak));
extern volatile int g_startedStandalone __attribute__((weak));

// Tests: the worker enabled again and no worker known.
void cmdMsg_resetState(void);
// The worker process this process started, 0 when none.
pid_t cmdMsg_workerPid(void);

#ifdef __cplusplus
}
#endif

#endif
