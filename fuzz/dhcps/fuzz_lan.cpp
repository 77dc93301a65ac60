// The LAN as the DHCP server module reads it in the fuzz target: the
// product's default address, a static LAN without smart DHCP.
#include <cstring>

#include "lan.h"
#include "productinfo.h"

extern "C" {

int swGetLanCfg(LAN_CFG *out) {
    if (out == nullptr) return -1;
    std::memset(out, 0, sizeof *out);
    out->ulIp = prod_getDefaultIp();
    out->ulMask = prod_getDefaultMask();
    out->fallbackIp = out->ulIp;
    out->fallbackMask = out->ulMask;
    out->gateway = prod_getDefaultGateway();
    out->priDnsServer = out->gateway;
    std::strncpy(out->domain, prod_getDefaultDomain(), sizeof out->domain - 1);
    swGetLanMac(out->mac);
    return 0;
}

int swGetLanIpMaskInUse(uint32_t *ip, uint32_t *mask) {
    if (ip == nullptr || mask == nullptr) return -1;
    *ip = prod_getDefaultIp();
    *mask = prod_getDefaultMask();
    return 0;
}

void swGetLanMac(uint8_t mac[6]) {
    if (sysInfo_getFactoryMac(mac) < 0) std::memset(mac, 0, 6);
}

}  // extern "C"
