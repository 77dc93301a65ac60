// Shared by the DHCP server module's sources.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dhcps.h"
#include "lan.h"

#define DHCPS_ERR(fmt, ...) std::printf("[UCL_DHCPS_ERROR]%s():%4d  @ " fmt, __func__, __LINE__, ##__VA_ARGS__)

// Log catalogue identifiers of the smart DHCP thread.
#define DHCPS_LOG_CLIENT_START 0x50100006u
#define DHCPS_LOG_CLIENT_STOP 0x50100007u
#define DHCPS_LOG_SERVER_START 0x50100008u
#define DHCPS_LOG_SERVER_STOP 0x50100009u

namespace dhcps {

// Host-order value of a network-order word and back.
uint32_t toHost(uint32_t net);
uint32_t toNet(uint32_t host);

// What the module knows of the LAN: the address and mask in use, the MAC
// and the interface the server listens on.
void lanView(DHCPS_LAN_VIEW *out);

// 1 while this module started the server program and has not stopped it.
bool serverStarted();

// Stores a record and a static lease table in one step under the module
// semaphore (either may be null to keep it).
int store(const DHCPS_CFG *cfg, const DAR_INFO *dar, const DAR_ENTRY *entries);

// Re-derives the pool for a LAN address and mask; true when the stored
// record changed.
bool rederive(uint32_t ip, uint32_t mask);

// Server start and stop (no pid checks); 0 or -1.
int serverStart();
int serverStop(int pid);

// Lease table in shared memory: attached (and cleared) by the module start.
int leaseTableAttach();
const DHCPS_LEASE *leaseTable();

}  // namespace dhcps

// The first radio with an active WDS client link, or -1.
extern "C" int dhcpsFirstWdsRadio(void);
