// The DHCP filter's and storm control's stored JSON of any shape, loaded into
// data areas at an odd address (as the store may hand them out): the entry
// count stays within the table, what is stored survives its own JSON
// unchanged, and writing the DHCP filter's state gives only well-formed
// control lines, never a switch line for an entry.
#include <cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brfilter.h"
#include "ucl_op.h"

namespace {

int gLines = 0;
int gSwitchOn = 0;

bool hexPair(const char *s) {
    for (int i = 0; i < 2; ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
}

// "MM:MM:MM:MM:MM:MM DIGITS CODE" with CODE 0, 1 or 2.
void checkLine(const char *, const char *line) {
    ++gLines;
    const size_t n = std::strlen(line);
    if (n < 21 || line[17] != ' ') std::abort();
    for (int i = 0; i < 6; ++i)
        if (!hexPair(line + 3 * i) || (i < 5 && line[3 * i + 2] != ':')) std::abort();
    size_t i = 18;
    while (i < n && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == 18 || i + 2 != n || line[i] != ' ' || line[i + 1] < '0' || line[i + 1] > '2') std::abort();
    if (std::strcmp(line, "ff:ff:ff:ff:ff:ff 4294967295 1") == 0) ++gSwitchOn;
}
int fit() { return 1; }
void noLoad(const char *) {}

alignas(8) unsigned char gDhcpArea[sizeof(DHCPFILTER_CFG) + 1];
alignas(8) unsigned char gStormArea[sizeof(STORMCTL_CFG) + 1];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    brfSetCtlWriter(checkLine);
    brfSetKmodLoader(noLoad);
    brfSetFitMode(fit);
    const UCL_MOD_CFG *d = dhcpfilterModCfg();
    const UCL_MOD_CFG *s = stormctlModCfg();
    d->pfnSetBuffer(gDhcpArea + 1);
    s->pfnSetBuffer(gStormArea + 1);
    d->pfnLoadDefault();
    s->pfnLoadDefault();

    const std::string text(reinterpret_cast<const char *>(data), size);
    cJSON *j = cJSON_Parse(text.c_str());
    if (j == nullptr) return 0;
    d->pfnFromJson(j);
    s->pfnFromJson(j);
    d->pfnFromJson(cJSON_GetObjectItemCaseSensitive(j, "wlanDhcpFilter"));
    s->pfnFromJson(cJSON_GetObjectItemCaseSensitive(j, "StromControl"));
    cJSON_Delete(j);

    DHCPFILTER_CFG dc;
    STORMCTL_CFG sc;
    dhcpfilterGet(&dc);
    stormctlGet(&sc);
    if (dc.count > DHCPFILTER_MAX || dc.enable > 1 || sc.rate > 2147483647u) std::abort();

    gLines = gSwitchOn = 0;
    d->pfnExecute();
    if (gSwitchOn != (dc.enable != 0 ? 1 : 0) || gLines > 3 + DHCPFILTER_MAX) std::abort();

    cJSON *dj = static_cast<cJSON *>(d->pfnToJson());
    cJSON *sj = static_cast<cJSON *>(s->pfnToJson());
    if (dj == nullptr || sj == nullptr) std::abort();
    d->pfnLoadDefault();
    s->pfnLoadDefault();
    d->pfnFromJson(dj);
    s->pfnFromJson(sj);
    cJSON_Delete(dj);
    cJSON_Delete(sj);
    DHCPFILTER_CFG dc2;
    STORMCTL_CFG sc2;
    dhcpfilterGet(&dc2);
    stormctlGet(&sc2);
    // The listed entries survive; those beyond the count are not written.
    if (dc2.enable != dc.enable || dc2.count != dc.count ||
        std::memcmp(dc2.entry, dc.entry, dc.count * sizeof(BRF_ENTRY)) != 0 || std::memcmp(&sc2, &sc, sizeof sc) != 0)
        std::abort();
    return 0;
}
