// The WDS client's stored JSON of any shape: loading never writes outside the
// module's storage, keeps every text terminated inside its field, and what it
// stores survives its own JSON unchanged.
#include <cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "productinfo.h"
#include "wds.h"

namespace {

const char kProduct[] =
    "DEFAULT_BRIDGE_NAME=br0\nRADIO_NUM=2\nMSSID_NUM_PER_RADIO=4\nRADIO_DFT_FREQ_TYPE=0,1\n"
    "RADIO_SPT_FREQ_BAND=1,30\nCOMPANY_NAME=ORVANIX%20Networks\n";

bool terminated(const char *field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = readOxConfigText(kProduct, sizeof kProduct - 1) == 0;
    if (!ready) std::abort();
    const std::string text(reinterpret_cast<const char *>(data), size);

    // Guard bytes after the store catch a write past its end.
    std::vector<unsigned char> area(static_cast<size_t>(ucWds_getSize()) + 64, 0);
    ucWds_setBuffer(area.data());
    ucWds_loadDefault();
    cJSON *j = cJSON_Parse(text.c_str());
    if (j != nullptr) {
        ucWds_JsonToData(j);
        cJSON_Delete(j);
        for (int r = 0; r < 2; ++r) {
            WdsCfg c;
            if (ucGetWdsCfg(&c, r) != 0) std::abort();
            if (!terminated(c.ssid, sizeof c.ssid) || !terminated(c.bssid, sizeof c.bssid) ||
                !terminated(c.sec.pskPwd, sizeof c.sec.pskPwd) || !terminated(c.sec.radiusPwd, sizeof c.sec.radiusPwd))
                std::abort();
            for (const WepKey &k : c.sec.wepKey)
                if (!terminated(k.text, sizeof k.text)) std::abort();
        }
        const std::vector<unsigned char> loaded = area;
        cJSON *again = static_cast<cJSON *>(ucWds_dataToJson());
        if (again == nullptr) std::abort();
        ucWds_loadDefault();
        if (ucWds_JsonToData(again) != 0) std::abort();
        cJSON_Delete(again);
        if (area != loaded) std::abort();
    }
    for (size_t i = area.size() - 64; i < area.size(); ++i)
        if (area[i] != 0) std::abort();
    ucWds_setBuffer(nullptr);
    return 0;
}
