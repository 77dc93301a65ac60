// Input: one control byte, then a datagram. Bit 0 of the control byte picks
// the source address (two stations); bit 7 seals the datagram as a version 2
// request with the service's key first, so that the fuzzer reaches the
// command handlers behind the digest. The service state lives on between
// inputs, as in the daemon.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "velp.h"

namespace {

unsigned char gFactory[8][64];

int readFactory(unsigned char *dst, int len, int type) {
    if (len < 0 || len > 64 || type < 0 || type > 7) std::abort();
    std::memcpy(dst, gFactory[type], static_cast<size_t>(len));
    return len;
}
int writeFactory(const unsigned char *src, int len, int type) {
    if (len < 0 || len > 64 || type < 0 || type > 7) std::abort();
    std::memcpy(gFactory[type], src, static_cast<size_t>(len));
    return len;
}
uint32_t productId() { return 0x03200001; }
const char *fwVersion() { return "1.2.3 Build 20210319 Rel. 45678"; }
const char *productString() { return "OAP320:1.0"; }
const char *fwId() { return "4F58A3200100000000000000000001A0"; }
int32_t gWidth[2], gChannel[2] = {1, 36};
int getRadio(int band, int32_t *w, int32_t *c) {
    if (band < 0 || band > 1) std::abort();
    *w = gWidth[band];
    *c = gChannel[band];
    return 0;
}
int setRadio(int band, int what, int32_t v) {
    if (band < 0 || band > 1) std::abort();
    (what == 0 ? gWidth : gChannel)[band] = v;
    return 0;
}
int ok() { return 0; }
int runBackground(const char *cmd) { return cmd != nullptr ? 0 : -1; }
void none() {}
long gClock = 0;
long uptime() { return gClock++; }
void logMsg(uint32_t, int, const char *) {}

const VelpBackend kBackend = {readFactory, writeFactory, productId, fwVersion, productString, fwId, getRadio,
                              setRadio,    ok,           ok,        ok,        runBackground, ok,   ok,
                              none,        uptime,       logMsg};

std::vector<unsigned char> gRx(VELP_BUF_LEN + 8), gTx(VELP_BUF_LEN + 8), gPkt(VELP_BUF_LEN + 64);
unsigned char gKey[8];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The service's console lines would drown the fuzzer's own report.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    velpServiceInit(&kBackend, nullptr, nullptr);
    velpServiceActivate();
    velpServiceThreadStart();
    velpMakeKey(HUB_VELP_USER, HUB_VELP_PASSWORD, gKey);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t ctl = data[0];
    ++data;
    --size;
    if (size > VELP_BUF_LEN) size = VELP_BUF_LEN;
    size_t len = size;
    if ((ctl & 0x80) != 0 && size >= VELP_V2_HDR_LEN && size <= 4096) {
        std::memset(gPkt.data(), 0, gPkt.size());
        std::memcpy(gPkt.data(), data, size);
        gPkt[VELP_OFF_VERSION] = 2;
        velpPut32(&gPkt[VELP_OFF_LEN], static_cast<uint32_t>(size - VELP_V2_HDR_LEN));
        const int n = velpSeal(gPkt.data(), gPkt.size(), gRx.data(), gRx.size(), gKey);
        if (n < 0) return 0;
        len = static_cast<size_t>(n);
    } else {
        std::memcpy(gRx.data(), data, size);
    }
    const uint32_t src = (ctl & 1) != 0 ? 0x0100A8C0u : 0x0200A8C0u;
    const size_t out = velpHandle(gRx.data(), len, src, gTx.data());
    if (out > VELP_BUF_LEN) std::abort();
    velpServiceTick();
    return 0;
}
