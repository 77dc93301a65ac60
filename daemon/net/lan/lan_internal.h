// Shared inside the LAN module.
#pragma once

#include <cstdint>
#include <cstdio>

#include "lan.h"

#define LAN_ERR(fmt, ...) std::printf("[LAN_ERROR: %s:%d]" fmt, __func__, __LINE__, ##__VA_ARGS__)

// Log catalogue identifiers of the LAN module.
#define LAN_LOG_INIT_OK 0x70100001u
#define LAN_LOG_IP_CHANGED 0x50120005u

namespace lan {

// ---- storage (lan_uc) ----
// Copies under the module semaphore; -1 while no storage is attached.
int getStore(LAN_STORE *out);
int setStore(const LAN_STORE *in);
int setCfg(const LAN_CFG *in);
// The defaults of a record (mac: the LAN MAC).
void defaultCfg(LAN_CFG *out);
// Address text of the document: the octets in reverse order.
void addrToDoc(uint32_t netAddr, char out[16]);
uint32_t addrFromDoc(const char *text);

// ---- environment ----
const LanEnv &env();
bool fitMode();
// The LAN MAC, chosen from the factory MAC at start (chooseMac).
void chooseMac();
const uint8_t *lanMac();
// The MAC the factory record gives, or the built-in fallback when it is not
// a usable unicast address.
void selectMac(const uint8_t factory[6], bool haveFactory, uint8_t out[6]);
extern const uint8_t kFallbackMac[6];

// ---- run-time state ----
void setApplied(uint32_t ip, uint32_t mask);
void getApplied(uint32_t *ip, uint32_t *mask);
// Whether the management VLAN interface was set up (and its id).
void setVlanUp(bool up, uint32_t vlan);
bool vlanUp(uint32_t *vlan);
// The address comes from a DHCP client (fit mode, smart DHCP by DHCP, or the
// dynamic LAN type) rather than the static record.
bool addressFromDhcp(const LAN_CFG &c);

// ---- interface commands (lan_drv) ----
void buildBridge();
void setPortMacs(bool downUp);
// Address apply (static); the pair is remembered and logged.
void setAddress(uint32_t ip, uint32_t mask);
void applyAddress(LAN_CFG &c);
void defaultRoute(uint32_t gateway);
void resolver(uint32_t pri, uint32_t sec);
// VLAN set-up with the previous id and whether a VLAN was enabled before.
void vlanSetup(const LAN_CFG &c, uint32_t prevVlan, bool prevEnabled);
void restartLanbeacon();
void printDump(const LAN_CFG &c);

// ---- DHCP client (lan_dhcpc) ----
void dhcpcInit();
void dhcpcStatusHandler(unsigned char *text);
void dhcpcSetState(uint8_t state);
// Ends a client this module launched (static address chosen again).
void dhcpcStop();
uint8_t dhcpcState();

}  // namespace lan
