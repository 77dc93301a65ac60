// Feeds arbitrary partition contents and uploaded blobs to the configuration
// store's loader, with the test modules of the store's tests.
//
// Input: a selector byte, then the payload.
//   selector & 3 == 0: the payload is the partition as it is;
//                   1: the payload with a correct digest, and a flag-word rewrite first;
//                   2: the payload is a document, sealed as a blob;
//                   3: the same blob given to the restore (reload without cloud settings).
//   selector & 4: for 0 and 1, the payload holds both copies: a 2-byte length
//                 of the first copy, a mode byte (bit 0: the second copy
//                 names the first copy's digest, bit 1: its blob gets a
//                 correct digest, bits 2-7: its sequence number), the first
//                 copy, the second copy's blob;
//                 for 2 and 3, the information area of this firmware; else the
//                 next 88 payload bytes are the information area.
//   selector & 8: fit mode (for 2 and 3 the document fills the fit half too).
//
// After every load both copies hold the same blob, and it loads.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "store_testkit.h"

using namespace storekit;

namespace {

MemPartition g_part;
// The JSON buffer image of kinds 2 and 3, kept between runs; the bytes a run
// writes are cleared again after it.
std::vector<char> g_image(USRCONF_JSON_BUF_LEN, 0);
std::vector<unsigned char> g_stream(USRCONF_READ_MAX);

// The blob this run put into the partition (its loading is what the run tests).
std::vector<unsigned char> g_fed;

void mustHoldValidBlob() {
    // Most runs end with the same (factory) blob: it loaded last time. A blob
    // the store did not write is the run's own input.
    static std::vector<unsigned char> lastLoaded;
    const std::vector<unsigned char> first = g_part.blob();
    if (first != lastLoaded && first != g_fed) {
        if (!blobLoads(first)) __builtin_trap();
        lastLoaded = first;
    }
    if (g_part.secondBlob() != first) __builtin_trap();
}

// Empty frames at both copies (cheaper than clearing the partition).
void clearCopies() {
    std::memset(g_part.raw.data(), 0, MemPartition::kHead);
    std::memset(g_part.raw.data() + USRCONF_COPY_OFFSET, 0, MemPartition::kHead);
}

void writeFrame(uint32_t at, const unsigned char *data, size_t len) {
    const size_t room = g_part.raw.size() - at - MemPartition::kHead;
    if (len > room) len = room;
    const auto f = MemPartition::framed(data, len);
    std::memcpy(g_part.raw.data() + at, f.data(), f.size());
}

void loadPartition(uint8_t sel, const uint8_t *p, size_t n) {
    const int kind = sel & 3;
    std::vector<unsigned char> first(p, p + n);
    std::vector<unsigned char> second;
    uint8_t mode = 0;
    if (sel & 4) {
        if (n < 3) return;
        const size_t len = std::min<size_t>(n - 3, (size_t{p[0]} << 8) | p[1]);
        mode = p[2];
        first.assign(p + 3, p + 3 + len);
        second.assign(p + 3 + len, p + n);
    }
    if (first.size() > USRCONF_READ_MAX) first.resize(USRCONF_READ_MAX);
    if (second.size() > USRCONF_READ_MAX) second.resize(USRCONF_READ_MAX);
    if (kind == 1 && first.size() >= USRCONF_DIGEST_LEN) seal_signArea(first.data(), first.size(), md5_getConfigKey());
    clearCopies();
    g_part.setBlob(first);
    g_fed = first;
    if (sel & 4) {
        if ((mode & 2) && second.size() >= USRCONF_DIGEST_LEN)
            seal_signArea(second.data(), second.size(), md5_getConfigKey());
        USRCONF_COPY_HEAD h{};
        h.magic = USRCONF_COPY_MAGIC;
        h.sequence = mode >> 2;
        h.length = static_cast<uint32_t>(second.size());
        if ((mode & 1) && first.size() >= USRCONF_DIGEST_LEN) std::memcpy(h.firstDigest, first.data(), USRCONF_DIGEST_LEN);
        unsigned char digest[USRCONF_DIGEST_LEN] = {};
        if (!second.empty()) std::memcpy(digest, second.data(), std::min<size_t>(second.size(), USRCONF_DIGEST_LEN));
        h.check = usrconf_copyHeadCheck(&h, digest);
        std::vector<unsigned char> frame(USRCONF_COPY_HEAD_LEN + second.size());
        usrconf_encodeCopyHead(frame.data(), &h);
        if (!second.empty()) std::memcpy(frame.data() + USRCONF_COPY_HEAD_LEN, second.data(), second.size());
        writeFrame(USRCONF_COPY_OFFSET, frame.data(), frame.size());
    }
    if (kind == 1) usrconf_setFlagBit(1 + (sel >> 4), 1);
    usrconf_load();
    mustHoldValidBlob();
}

void loadDocument(uint8_t sel, const uint8_t *p, size_t n) {
    USRCONF_INFO info = currentInfo();
    if (!(sel & 4)) {
        if (n < USRCONF_INFO_LEN) return;
        usrconf_decodeInfo(p, &info);
        p += USRCONF_INFO_LEN;
        n -= USRCONF_INFO_LEN;
    }
    // The text in the standalone half of the image and, in fit mode, in the
    // fit half too (cut to a half), compressed as a save compresses it.
    const size_t len = std::min<size_t>(n, USRCONF_JSON_HALF_LEN - 1);
    const bool fit = (sel & 8) != 0;
    if (len) {
        std::memcpy(g_image.data(), p, len);
        if (fit) std::memcpy(g_image.data() + USRCONF_JSON_HALF_LEN, p, len);
    }
    const int zlen = usrconf_compressJson(g_image.data(), g_stream.data(), static_cast<int>(g_stream.size()));
    std::memset(g_image.data(), 0, len);
    if (fit) std::memset(g_image.data() + USRCONF_JSON_HALF_LEN, 0, len);
    if (zlen <= 0) return;
    const auto blob = makeBlob(g_stream.data(), static_cast<size_t>(zlen), info, false);
    if ((sel & 3) == 2) {
        clearCopies();
        g_part.setBlob(blob);
        g_fed = blob;
        usrconf_load();
        mustHoldValidBlob();
    } else {
        clearCopies();
        if (usrconf_reload_without_cloudinfo(blob.data(), static_cast<int>(blob.size()), blob.data() + USRCONF_INFO_OFF) == 1)
            mustHoldValidBlob();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    installEnv(&g_part);
    if (buildStandardRegistry() != 0) __builtin_trap();
    if (usrconf_init(0) != 0) __builtin_trap();
    events().reserve(4096);
    envState().shell.reserve(64);
    g_part.log.reserve(64);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    envState().fit = (sel & 8) ? 1 : 0;
    if ((sel & 3) <= 1)
        loadPartition(sel, data + 1, size - 1);
    else
        loadDocument(sel, data + 1, size - 1);
    // What the run recorded is released in the same run: the allocations of
    // a run stay balanced.
    events().clear();
    envState().shell.clear();
    g_part.log.clear();
    return 0;
}
