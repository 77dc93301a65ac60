// Steps of start-up and of the one-shot options whose subsystems join later.
#pragma once

#include <cstddef>

// The smart DHCP server thread of the DHCP server module.
void hub_smartDhcpStart();
// Writes a verified firmware image (the firmware proper); 0 or -1. It joins
// with the firmware upgrade work.
int hub_writeFirmware(const unsigned char* image, size_t len);
