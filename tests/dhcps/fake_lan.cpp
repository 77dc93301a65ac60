/*
 * Keeps the test's LAN as globals and hands copies of them out through three C entry points. set()
 * rewrites the whole record and the in-use address and mask together. A test may still change
 * single fields afterwards, and the getters return them as they stand.
 */
#include "fake_lan.h"

#include <arpa/inet.h>

#include <cstring>

namespace fakelan {

LAN_CFG cfg{};
uint32_t ipInUse = 0;
uint32_t maskInUse = 0;
uint8_t mac[6] = {0x00, 0x0A, 0xEB, 0x12, 0x34, 0x56};

void set(const char *addr, const char *m) {
    std::memset(&cfg, 0, sizeof cfg);
    cfg.ulIp = ip4(addr);
    cfg.ulMask = ip4(m);
    std::memcpy(cfg.mac, mac, 6);
    ipInUse = cfg.ulIp;
    maskInUse = cfg.ulMask;
}

}  // namespace fakelan

uint32_t ip4(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

extern "C" {

int swGetLanCfg(LAN_CFG *out) {
    *out = fakelan::cfg;
    return 0;
}

int swGetLanIpMaskInUse(uint32_t *ip, uint32_t *mask) {
    *ip = fakelan::ipInUse;
    *mask = fakelan::maskInUse;
    return 0;
}

void swGetLanMac(uint8_t out[6]) { std::memcpy(out, fakelan::mac, 6); }

}  // extern "C"
