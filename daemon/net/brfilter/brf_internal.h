// Internals shared by the three bridge filter modules: the control-line and
// module-load seam, the entry list both filters keep, the operations' input
// checks and output records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "brfilter.h"

namespace brf {

// The address word as the kernel modules key it: the four network-order
// bytes read as a little-endian number (192.168.0.10 gives 167815360).
inline uint32_t keyOf(uint32_t ip) {
    uint8_t b[4];
    std::memcpy(b, &ip, 4);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}
inline uint32_t ipOfKey(uint32_t key) {
    const uint8_t b[4] = {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key >> 16),
                          static_cast<uint8_t>(key >> 24)};
    uint32_t ip;
    std::memcpy(&ip, b, 4);
    return ip;
}

// The broadcast address with the all-ones word is the kernel modules' switch:
// as an entry its add line would switch the filter on, its delete line off.
inline bool reserved(const uint8_t mac[6], uint32_t ip) {
    static const uint8_t kAll[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    return ip == 0xFFFFFFFFu && std::memcmp(mac, kAll, 6) == 0;
}

// The MAC address in the control lines' colon form ("00:11:22:AA:BB:CC").
struct MacText {
    char s[18];
};
MacText macText(const uint8_t mac[6]);

// Writes one control line (formatted here from numbers and our own MAC text
// only) through the seam.
void ctlLine(const char *path, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The broadcast switch line "ff:ff:ff:ff:ff:ff 4294967295 CODE".
void switchLine(const char *path, int code);
// Loads kernel module name through the seam.
void loadKmod(const char *name);
bool fitMode();
// Saves the configuration and logs the outcome as the save operation does.
void saveAndLog();

// Input checks with the modules' console lines; false when refused.
bool sizeOk(const UCM_MSG_INFO *info, int size, const char *fn, int line, bool globalOp);
#define BRF_SIZE_OK(info, size, global) brf::sizeOk(info, size, __func__, __LINE__, global)
// A 4-byte output record holding v.
int reply(UCM_MSG_INFO *info, int32_t v);

// The entry list of a filter: enable, count and max entries behind them.
struct List {
    uint32_t *enable;
    uint32_t *count;
    BRF_ENTRY *entry;
    uint32_t max;
    const char *ctl;
    bool arp;  // console lines of the ARP filter (else the DHCP filter's)
};

// Sets the switch (0 or 1); runs the switch line when it changes.
void setSwitch(const List &l, uint32_t on);
// Appends without the duplicate check: BRF_ADD_OK or BRF_ADD_FULL.
int append(const List &l, const uint8_t mac[6], uint32_t ip);
// The add operation's step: BRF_ADD_EXISTS for a pair already listed.
int add(const List &l, const BRF_ENTRY &e, const char *fn, int line);
// Removes the first matching pair: true when there was one.
bool remove(const List &l, const BRF_ENTRY &e);
void empty(const List &l);

}  // namespace brf
