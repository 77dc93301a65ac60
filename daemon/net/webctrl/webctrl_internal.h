// Internals of web access control.
#pragma once

#include <cstdio>

#include "webctrl.h"

#define WEBCTRL_ERR(fmt, ...) std::printf("[webctrl_error: %s:%d]" fmt, __func__, __LINE__, ##__VA_ARGS__)
#define RAC_ERR(fmt, ...) std::printf("[RAC_ERROR]%s():%d  @ " fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace webctrl {

// The product's record: HTTPS on port 443, the product's HTTP port and
// session time-out.
WEBCTRL_CFG defaults();
// Stores one value the web server accepted.
void storeAccepted(uint32_t cmd, uint32_t value);

}  // namespace webctrl
