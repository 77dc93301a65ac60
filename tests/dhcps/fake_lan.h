// The LAN as the DHCP server module's tests set it: the record, the address
// and mask in use and the MAC that the module reads.
#pragma once

#include <cstdint>

#include "lan.h"

namespace fakelan {

extern LAN_CFG cfg;
extern uint32_t ipInUse;
extern uint32_t maskInUse;
extern uint8_t mac[6];

// A static LAN on addr/mask (dotted texts), smart DHCP off.
void set(const char *addr, const char *mask);

}  // namespace fakelan

// A network-order address from dotted text.
uint32_t ip4(const char *text);
