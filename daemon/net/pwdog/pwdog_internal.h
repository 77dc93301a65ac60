// Internals of the ping watchdog.
#pragma once

#include <cstdio>

#include "pwdog.h"

#define PWDOG_ERR(fmt, ...) std::printf("[pwdog_error: %s:%d]" fmt, __func__, __LINE__, ##__VA_ARGS__)
