// The DHCP server's stored JSON of any shape: loading never reads or writes
// outside the module's storage, keeps the static lease count within the
// table, and what it stores survives its own JSON unchanged.
#include <cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dhcps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static DHCPS_STORE store;
    ucDhcps_setBuffer(&store);
    ucDhcps_loadDefault();
    const std::string text(reinterpret_cast<const char *>(data), size);
    cJSON *j = cJSON_Parse(text.c_str());
    if (j == nullptr) return 0;
    ucDhcps_JsonToData(j);
    cJSON_Delete(j);
    if (store.dar.count > DHCPS_DAR_MAX || store.dar.maxItem != DHCPS_DAR_MAX) std::abort();
    if (store.cfg.cDomain[DHCPS_DOMAIN_LEN - 1] != '\0') std::abort();
    const DHCPS_STORE loaded = store;
    cJSON *again = static_cast<cJSON *>(ucDhcps_dataToJson());
    if (again == nullptr) std::abort();
    ucDhcps_loadDefault();
    ucDhcps_JsonToData(again);
    cJSON_Delete(again);
    // Entries keep their 32-bit values; MAC and address texts map back exactly.
    if (std::memcmp(&loaded, &store, sizeof store) != 0) std::abort();
    return 0;
}
