// Shared by the radio module's sources.
#pragma once

#include <cstdio>

#define RADIO_ERR(fmt, ...) std::printf("[UCL_RADIO_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

// Log catalogue identifiers of the radio module.
#define RADIO_LOG_INIT_OK        0x70C00001u
#define RADIO_LOG_INIT_FAILED    0x20C00002u
#define RADIO_LOG_INVALID_CFG    0x40C00007u
#define RADIO_LOG_GET_FAILED     0x20C10008u
#define RADIO_LOG_SET_OK         0x70C10009u
#define RADIO_LOG_SET_FAILED     0x20C10010u
