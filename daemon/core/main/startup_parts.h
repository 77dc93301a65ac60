// Steps of start-up and of the one-shot options whose subsystems join later.
#pragma once

#include <cstddef>

// The smart DHCP server thread of the DHCP server module.
void hub_smartDhcpStart();
// Checks the content of a verified debug-mode image (behind its 4116-byte
// head) against the running layout and writes it to flash; 0 or -1.
int hub_writeFirmware(const unsigned char* image, size_t len);
