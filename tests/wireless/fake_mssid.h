// The SSID table as the SSID application reads it, kept by the test.
#pragma once

#include <vector>

#include "mssid.h"

namespace fakemssid {

struct Radio {
    int enabled = 1;
    std::vector<MssidItem> items;
};

Radio &radio(int r);
void reset();

}  // namespace fakemssid
