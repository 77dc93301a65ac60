// The MAC filters' stored JSON of any shape: loading never writes outside
// the modules' storage, keeps every list within its slots (entries of the
// radio's VAPs with station addresses, at most 500 addresses per VAP list,
// comments terminated), and what it stores survives its own JSON unchanged.
#include <cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "macfilter.h"
#include "productinfo.h"

namespace {

const char kProduct[] =
    "DEFAULT_BRIDGE_NAME=br0\nRADIO_NUM=2\nMSSID_NUM_PER_RADIO=4\nMACFILTER_ITEM_MAX_NUM=5\n"
    "RADIO_DFT_FREQ_TYPE=0,1\n";

// Loads text into one module, checks its store, and loads the store's own
// JSON back over its defaults: the same bytes.
template <typename Check>
void roundTrip(const std::string &text, std::vector<unsigned char> &area, int (*setBuffer)(void *),
               int (*loadDefault)(), int (*fromJson)(void *), void *(*toJson)(), Check &&check) {
    setBuffer(area.data());
    loadDefault();
    cJSON *j = cJSON_Parse(text.c_str());
    if (j == nullptr) return;
    fromJson(j);
    cJSON_Delete(j);
    check();
    const std::vector<unsigned char> loaded = area;
    cJSON *again = static_cast<cJSON *>(toJson());
    if (again == nullptr) std::abort();
    loadDefault();
    if (fromJson(again) != 0) std::abort();
    cJSON_Delete(again);
    if (area != loaded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = readOxConfigText(kProduct, sizeof kProduct - 1) == 0;
    if (!ready) std::abort();
    const std::string text(reinterpret_cast<const char *>(data), size);

    // Guard bytes after each store catch a write past its end.
    std::vector<unsigned char> fat(static_cast<size_t>(ucMacFilter_getSize()) + 64, 0);
    roundTrip(text, fat, ucMacFilter_setBuffer, ucMacFilter_loadDefault, ucMacFilter_JsonToData, ucMacFilter_dataToJson,
              [&] {
                  for (int r = 0; r < 2; ++r) {
                      MacFilterTable t;
                      if (ucGetMacFilterTable(&t, r) != 0 || t.count < 0 || t.count > 5) std::abort();
                      for (int i = 0; i < t.count; ++i) {
                          MacFilterItem it;
                          if (ucGetMacFilterItem(&it, i, r) != 0) std::abort();
                          if (it.apIdx < 0 || it.apIdx >= 4 || it.key > t.keyMark || it.radioIdx != r) std::abort();
                          if (it.comment[MACFILTER_COMMENT_LEN - 1] != '\0') std::abort();
                      }
                  }
              });
    for (size_t i = fat.size() - 64; i < fat.size(); ++i)
        if (fat[i] != 0) std::abort();
    ucMacFilter_setBuffer(nullptr);

    std::vector<unsigned char> fit(static_cast<size_t>(ucMacFilterFit_getSize()) + 64, 0);
    roundTrip(text, fit, ucMacFilterFit_setBuffer, ucMacFilterFit_loadFitDefault, ucMacFilterFit_JsonToData,
              ucMacFilterFit_dataToJson, [&] {
                  for (int r = 0; r < 2; ++r)
                      for (int a = 0; a < 4; ++a) {
                          FitMacFilterCfg c;
                          if (ucGetMacFilterFitCfg(&c, a, r) != 0 || c.macNum > MACFILTERFIT_MAC_MAX) std::abort();
                      }
              });
    for (size_t i = fit.size() - 64; i < fit.size(); ++i)
        if (fit[i] != 0) std::abort();
    ucMacFilterFit_setBuffer(nullptr);
    return 0;
}
