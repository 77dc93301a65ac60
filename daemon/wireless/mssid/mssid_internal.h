// Shared by the SSID module's sources.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mssid.h"

#define MSSID_ERR(fmt, ...) std::printf("[UCL_MSSID_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

// Log catalogue identifiers of the SSID module.
#define MSSID_LOG_INIT_OK       0x70D00001u
#define MSSID_LOG_INVALID_CFG   0x30D10003u
#define MSSID_LOG_GET_FAILED    0x20D10004u
#define MSSID_LOG_SET_OK        0x50D10005u
#define MSSID_LOG_SET_FAILED    0x20D10006u
#define MSSID_LOG_CREATE_OK     0x50D10007u
#define MSSID_LOG_CREATE_FAILED 0x20D10008u
#define MSSID_LOG_DELETE_OK     0x50D10009u
#define MSSID_LOG_DELETE_FAILED 0x20D10010u
#define MSSID_LOG_FULL          0x40D10028u
#define MSSID_LOG_EXIST         0x30D10029u

namespace mssid {

// Radios and SSIDs per radio of the product, clamped to the table sizes.
int radioNum();
int itemNum();
bool validRadio(int radio);

// The SSID text of an item as the log shows it: bounded, and in GBK when the
// item says its text is UTF-8 (codeType 1).
struct LogText {
    char text[MSSID_SSID_LEN * 2];
};
LogText logSsid(const MssidItem &item);
// Raises a catalogue message whose only argument is the item's SSID.
void logItem(uint32_t id, const MssidItem &item);

// Tells the storm-control module how many SSIDs are switched on.
void reportEnabledCount(int count);
int enabledItemCount();

// SSID text compare over the 32 significant bytes.
bool sameSsid(const char *a, const char *b);

// After an addition, edit or deletion: a radio switched off in standalone
// mode is told again to stay off.
int reassertRadioOff(int radio);

}  // namespace mssid
