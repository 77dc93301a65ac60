// Input: one byte of radio index (low bit), then the driver's survey text.
// The result holds at most its capacity (nothing written around it), the
// entries are numbered in order, every SSID ends inside its field, and the
// parse is a pure function of the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int radio = data[0] & 1;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t len = size - 1;
    struct {
        unsigned char before[64];
        SurveyResult r;
        unsigned char after[64];
    } box;
    std::memset(&box, 0x5A, sizeof box);
    const int n = wlanParseSurvey(text, len, radio, &box.r);
    for (unsigned char b : box.before)
        if (b != 0x5A) std::abort();
    for (unsigned char b : box.after)
        if (b != 0x5A) std::abort();
    if (n < 0 || n > SURVEY_MAX || box.r.count != n) std::abort();
    for (int k = 0; k < SURVEY_MAX; ++k) {
        const SurveyEntry &e = box.r.entry[k];
        if (k < n) {
            if (e.number != k + 1 || e.ssid[32] != '\0' || e.security > SURVEY_SEC_WPA1WPA2 || e.psk > 1 ||
                e.utf8 > 1 || e.pad7 != 0)
                std::abort();
        } else if (e.number != 0 || e.signal != 0 || e.ssid[0] != '\0') {
            std::abort();
        }
    }
    SurveyResult again;
    wlanParseSurvey(text, len, radio, &again);
    if (std::memcmp(&again.count, &box.r.count, 1) != 0 ||
        std::memcmp(again.entry, box.r.entry, sizeof again.entry) != 0)
        std::abort();
    return 0;
}
