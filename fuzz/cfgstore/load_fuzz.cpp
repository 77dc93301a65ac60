// Feeds arbitrary partition contents and uploaded blobs to the configuration
// store's loader, with the test modules of the store's tests.
//
// Input: a selector byte, then the payload.
//   selector & 3 == 0: the payload is the partition as it is;
//                   1: the payload with a correct digest, and a flag-word rewrite first;
//                   2: the payload is a document, sealed as a blob;
//                   3: the same blob given to the restore (reload without cloud settings).
//   selector & 4: for 2 and 3, the information area of this firmware; else the
//                 next 88 payload bytes are the information area.
//   selector & 8: fit mode.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "store_testkit.h"

using namespace storekit;

namespace {

MemPartition g_part;

void mustHoldValidBlob() {
    if (!blobLoads(g_part.blob())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    installEnv(&g_part);
    if (buildStandardRegistry() != 0) __builtin_trap();
    if (usrconf_init(0) != 0) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    const uint8_t *p = data + 1;
    size_t n = size - 1;
    envState().fit = (sel & 8) ? 1 : 0;
    const int kind = sel & 3;

    if (kind <= 1) {
        std::vector<unsigned char> blob(p, p + n);
        if (blob.size() > g_part.raw.size() - MemPartition::kHead) blob.resize(g_part.raw.size() - MemPartition::kHead);
        if (kind == 1 && blob.size() >= USRCONF_DIGEST_LEN) seal_signArea(blob.data(), blob.size(), md5_getConfigKey());
        g_part.setBlob(blob);
        if (kind == 1) usrconf_setFlagBit(1 + (sel >> 4), 1);
        usrconf_load();
        mustHoldValidBlob();
        return 0;
    }

    USRCONF_INFO info = currentInfo();
    if (!(sel & 4)) {
        if (n < USRCONF_INFO_LEN) return 0;
        usrconf_decodeInfo(p, &info);
        p += USRCONF_INFO_LEN;
        n -= USRCONF_INFO_LEN;
    }
    std::string text(reinterpret_cast<const char *>(p), n);
    auto img = jsonImage(text, text);
    const auto blob = makeBlob(img.data(), img.size(), info);
    if (kind == 2) {
        g_part.setBlob(blob);
        usrconf_load();
        mustHoldValidBlob();
    } else {
        g_part.erase();
        if (usrconf_reload_without_cloudinfo(blob.data(), static_cast<int>(blob.size()), blob.data() + USRCONF_INFO_OFF) == 1)
            mustHoldValidBlob();
    }
    return 0;
}
