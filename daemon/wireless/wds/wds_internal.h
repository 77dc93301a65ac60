// Shared by the WDS client module's sources.
#pragma once

#include <cstdio>

#include "wds.h"

#define WDS_ERR(fmt, ...) std::printf("[UCL_WDS_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

// Log catalogue identifiers of the WDS client module.
#define WDS_LOG_INIT_OK   0x71700001u
#define WDS_LOG_INIT_FAIL 0x21701102u
#define WDS_LOG_ENABLED   0x51710003u
#define WDS_LOG_DISABLED  0x51710004u

namespace wds {

// Radios of the product, clamped to the table sizes.
int radioNum();
bool validRadio(int radio);
// 2 for a 2.4 GHz radio, 5 otherwise (the catalogue messages' band).
int bandOf(int radio);

// The client sequences towards the driver (callers hold the radio lock).
int enableSequence(const WdsCfg &cfg, int radio);
int disableSequence(int radio);
// Client interface down and up again (brctl delif, ifconfig down/up, brctl addif).
int bounceClient(int radio);

}  // namespace wds
