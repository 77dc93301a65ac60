#include "startup_parts.h"

void hub_smartDhcpStart() {}
int hub_writeFirmware(const unsigned char*, size_t) { return -1; }
