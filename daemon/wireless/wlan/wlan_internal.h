// Shared by the wireless sources: console tags and small helpers.
#pragma once

#include <cstdio>

#define WLAN_ERR(fmt, ...) std::printf("[UCL_WLAN_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define WLAN_IOCTL_ERR(fmt, ...) std::printf("[WLAN_IOCTL_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace wlan {

// Number of radios and VAPs per radio of the product, clamped to the table sizes.
int radioNum();
int vapNum();
bool validRadio(int radio);

}  // namespace wlan
