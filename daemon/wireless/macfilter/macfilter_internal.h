// Shared by the MAC filter modules' sources.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "macfilter.h"

#define MF_ERR(fmt, ...) std::printf("[UCL_MACFILTER_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define MFF_ERR(fmt, ...) std::printf("[UCL_MACFILTERFIT_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

// Log catalogue identifiers of the MAC filter.
#define MF_LOG_INIT_OK      0x70E00001u
#define MF_LOG_ENABLED      0x50E00003u
#define MF_LOG_DISABLED     0x50E00004u
#define MF_LOG_ADD_OK       0x50E10007u
#define MF_LOG_DEL_OK       0x50E10008u
#define MF_LOG_FULL         0x40E1000Cu
#define MF_LOG_EXIST        0x30E1000Du
#define MF_LOG_ADD_FAILED   0x30E1000Fu
#define MF_LOG_DEL_FAILED   0x30E10010u

namespace macfilter {

// Radios, VAPs per radio and list slots of the product, clamped to what the
// tables and the driver's access lists can hold.
int radioNum();
int vapNum();
int itemMax();
bool validRadio(int radio);

// The data area is there (a configuration store gave it).
bool haveArea();

// "%02X-%02X-..." (dash) or "%02X:%02X:..." (colon).
std::string macText(const uint8_t mac[6], bool colon);
// A MAC text in either form; false (mac untouched) for anything else.
bool parseMac(const char *text, uint8_t mac[6]);

// Bit apIdx of a mask.
inline bool bit(uint32_t mask, int apIdx) { return apIdx >= 0 && apIdx < 32 && (mask >> apIdx & 1u) != 0; }

}  // namespace macfilter

namespace macfilterfit {
int recordNum();  // radios x VAPs per radio
bool haveArea();
}  // namespace macfilterfit
