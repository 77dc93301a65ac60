// Shared by the SSID application sources.
#pragma once

#include <string>

#include "mssid.h"
#include "ssidapp.h"

namespace ssidapp {

const WlanSsidAppHooks &hooks();
// The item's SSID text (at most 32 bytes, up to its terminator).
std::string itemSsid(const MssidItem &item);
// "iwpriv V set SSID=..." and the numbered dat key SSID<apIdx + 1>.
int sendSsid(const char *v, int apIdx, int radio, const std::string &ssid);

}  // namespace ssidapp
