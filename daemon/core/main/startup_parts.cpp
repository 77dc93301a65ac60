/*
 * Hands the start-up's smart DHCP step to the DHCP server module.
 */
#include "startup_parts.h"

#include "dhcps.h"

void hub_smartDhcpStart() { smart_dhcps_start(); }
