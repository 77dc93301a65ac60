// Shared by the rate-set module's sources.
#pragma once

#include <cstdio>

#define RATESET_ERR(fmt, ...) std::printf("[rateSet_error: %s:%d]" fmt, __func__, __LINE__, ##__VA_ARGS__)

// True once the configuration store handed the module its data area.
bool ratesetHasStore();
// Makes the module semaphore at module setup (a failure is reported there).
void ratesetLockSetup();
