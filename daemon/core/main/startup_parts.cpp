#include "startup_parts.h"

#include "dhcps.h"

void hub_smartDhcpStart() { smart_dhcps_start(); }
int hub_writeFirmware(const unsigned char*, size_t) { return -1; }
