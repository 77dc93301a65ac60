/*
 * What the LAN module asks of the DHCP server module. The LAN module links
 * without it (weak references): a daemon without a DHCP server module has no
 * pool to re-derive and no smart server to restart.
 */
#ifndef HUB_DHCPS_LAN_H
#define HUB_DHCPS_LAN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The LAN address and mask (network order) changed: re-derive the pool. */
int dhcpsLanChanged(uint32_t ip, uint32_t mask) __attribute__((weak));
/* 1 while the smart DHCP server runs (smart DHCP enabled and the server's
 * pid file present), else 0. */
int dhcpsSmartServerRunning(void) __attribute__((weak));
/* Restarts the smart DHCP server with the server enabled. */
int dhcpsSmartServerRestart(void) __attribute__((weak));

#ifdef __cplusplus
}
#endif

#endif /* HUB_DHCPS_LAN_H */
