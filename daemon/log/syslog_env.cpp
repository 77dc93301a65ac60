// What the log engine takes from the rest of hubcfgd: product information,
// the LAN address and the flash partition "log".
#include <atomic>
#include <cstdint>

#include "log_internal.h"

#include "nvram.h"
#include "productinfo.h"

namespace {

// 1 when the product feature reports the log as present, else 0.
int includeLog() {
    PROD_FEATURE f{};
    prod_getIncludeLog(&f);
    return f.present != 0;
}
const char *regionName() { return prod_getRegionName(); }
const char *modelName() { return prod_getModelName(); }
const char *modelVersion() { return prod_getModelVersion(); }
const char *fwVersion() { return sysInfo_getFwVersion(); }
// Reports the product's default address and mask rather than a live interface, and always
// succeeds.
int lanAddr(uint32_t *ip, uint32_t *mask) {
    *ip = prod_getDefaultIp();
    *mask = prod_getDefaultMask();
    return 0;
}
// 0 only when the partition write reports all len bytes written at offset.
int flashWrite(uint32_t offset, const void *data, int len) {
    return nm_api_writePtnToNvramOffset(SYSLOG_FLASH_PTN, static_cast<const unsigned char *>(data), len, offset) ==
                   len
               ? 0
               : -1;
}

const SyslogEnv kDefaultEnv{includeLog, regionName, modelName, modelVersion, fwVersion, lanAddr, flashWrite};

std::atomic<const SyslogEnv *> g_env{&kDefaultEnv};
std::atomic<SYSLOG_LAN_FUNC> g_lanSource{nullptr};

}  // namespace

const SyslogEnv &syslogEnv() { return *g_env.load(std::memory_order_acquire); }
const SyslogEnv &syslogDefaultEnv() { return kDefaultEnv; }

// A null argument restores the built-in functions.
void syslogSetEnv(const SyslogEnv *env) { g_env.store(env != nullptr ? env : &kDefaultEnv, std::memory_order_release); }

// A source set through syslogSetLanSource wins over the env. A failing source, or an env without
// lanAddr, yields 0 for both values; either output pointer may be null.
void syslogLanAddr(uint32_t *ip, uint32_t *mask) {
    uint32_t a = 0, m = 0;
    const SYSLOG_LAN_FUNC src = g_lanSource.load(std::memory_order_acquire);
    if (src != nullptr) {
        if (src(&a, &m) != 0) a = m = 0;
    } else if (syslogEnv().lanAddr != nullptr && syslogEnv().lanAddr(&a, &m) != 0) {
        a = m = 0;
    }
    if (ip != nullptr) *ip = a;
    if (mask != nullptr) *mask = m;
}

extern "C" void syslogSetLanSource(SYSLOG_LAN_FUNC fn) { g_lanSource.store(fn, std::memory_order_release); }
