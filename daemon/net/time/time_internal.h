// Internals of the time module shared by its storage and its client.
#pragma once

#include <cstdio>

#include "sntp.h"

#define TIME_ERR(fmt, ...) std::printf("[time_error: %s:%d]" fmt, __func__, __LINE__, ##__VA_ARGS__)

// Storage (time_uc.cpp).
void sntpCfgCopy(SNTP_CFG *out);   // the stored record, under the module semaphore
int32_t sntpCfgTimeZone();
void sntpClearSynced();            // a configuration change

// Client (time_sw.cpp).
uint32_t sntpLastServer();         // network order, 0 = none
