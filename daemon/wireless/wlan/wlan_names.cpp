// Radio and VAP names, the VAP state table, the VAP iterator, the radio MAC
// addresses, the radio lock, the SSID source and the driver daemons.
#include <semaphore.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "addrconv.h"
#include "cmdmsg.h"
#include "gpio.h"
#include "palcore.h"
#include "productinfo.h"
#include "wlan.h"
#include "wlan_internal.h"

namespace wlan {

// Clamps the product's radio count to 0..WLAN_RADIO_MAX, so loops bounded by it stay inside the
// fixed tables. A negative count becomes 0.
int radioNum() {
    int n = prod_getRadioNum();
    if (n < 0) return 0;
    return n > WLAN_RADIO_MAX ? WLAN_RADIO_MAX : n;
}

// Never below 1, even when the product reports 0 or less, and never above WLAN_VAP_MAX.
int vapNum() {
    int n = prod_getMssidNumPerRadio();
    if (n < 1) return 1;
    return n > WLAN_VAP_MAX ? WLAN_VAP_MAX : n;
}

// Bounded by the product count. This is stricter than the table-bound checks below, which accept
// any radio under WLAN_RADIO_MAX.
bool validRadio(int radio) { return radio >= 0 && radio < radioNum(); }

}  // namespace wlan

namespace {

// Fallback base address when the factory MAC is not a usable unicast address.
constexpr unsigned char kFallbackMac[6] = {0x00, 0x0A, 0xEB, 0x13, 0x7B, 0x00};

// Created on the first wlanRadioLock, under gRadioLockCreate, and never destroyed.
sem_t *gRadioLock = nullptr;
std::mutex gRadioLockCreate;

// One int per radio and VAP; nonzero marks a started VAP. Zero as a static at load, and again
// after wlanVapTableClear.
int gVapState[WLAN_RADIO_MAX][WLAN_VAP_MAX];
// -1 means not known yet: the next wlanIsFitMode reads the GPIO mode and caches 0 or 1.
// wlanSetFitMode overrides the cache, and storing -1 forces a fresh GPIO read.
std::atomic<int> gFitMode{-1};

// Checks table bounds only, not the product's counts.
bool validVap(int radio, int apIdx) {
    return radio >= 0 && radio < WLAN_RADIO_MAX && apIdx >= 0 && apIdx < WLAN_VAP_MAX;
}

// Built-in SSID source: one enabled SSID per radio, no WDS client; VAP start
// brings ra0 / rai0 up and adds it to the bridge.
int defaultView(int radio, WlanSsidView *out) {
    *out = WlanSsidView{};
    out->ssidEnabled = 1;
    out->count = 1;
    out->items[0] = WlanSsidItem{0, 1, 0, 0};
    (void)radio;
    return 0;
}

// Declared early because kDefaultSource needs its address, while its body needs the wlanInitRadio
// declaration that comes further down.
int defaultStartRadioVaps(int radio);

int noop(int) { return 0; }

const WlanSsidSource kDefaultSource = {defaultView, defaultStartRadioVaps, noop, noop, noop};
// Never null: wlanSetSsidSource stores kDefaultSource in place of null.
std::atomic<const WlanSsidSource *> gSource{&kDefaultSource};

}  // namespace

extern "C" int wlanInitRadio(int radio);  // radio module

namespace {

// Starts only VAP 0 of the radio. wlanInitRadio runs only when no VAP of the radio is marked
// started, for example right after wlanVapTableClear. Marking VAP 0 afterwards makes a second call
// skip radio init, even if the commands failed.
int defaultStartRadioVaps(int radio) {
    char name[WLAN_NAME_LEN];
    if (wlanGetVapName(name, sizeof name, 0, radio) != 0) return -1;
    int rc = 0;
    if (wlanRadioIsEnabled(radio) < 0) rc |= wlanInitRadio(radio);
    rc |= cmdMsg("ifconfig %s up", name);
    rc |= cmdMsg("brctl addif %s %s", prod_getBridgeName(), name);
    wlanVapConfig(radio, 0, 1);
    return rc;
}

}  // namespace

extern "C" {

void wlanSetFitMode(int fit) { gFitMode.store(fit); }

int wlanIsFitMode(void) {
    int v = gFitMode.load();
    if (v < 0) {
        v = gpio_getMode() != 0 ? 1 : 0;
        gFitMode.store(v);
    }
    return v;
}

// ---- radio lock ----

int wlanRadioLock(void) {
    {
        // The mutex covers only creating the semaphore. The wait happens after the guard is
        // released, so a blocked locker does not hold the mutex.
        std::lock_guard<std::mutex> g(gRadioLockCreate);
        if (gRadioLock == nullptr) gRadioLock = ucl_semCreate(0, 1);
        if (gRadioLock == nullptr) return -1;
    }
    return ucl_semTake(gRadioLock, -1) == 0 ? 0 : -1;
}

int wlanRadioUnlock(void) {
    // Does nothing before any lock has been created, and always returns 0.
    if (gRadioLock != nullptr) ucl_semGive(gRadioLock);
    return 0;
}

// ---- VAP state ----

void wlanVapConfig(int radio, int apIdx, int value) {
    // Out-of-range writes are logged and dropped.
    if (!validVap(radio, apIdx)) {
        WLAN_ERR("radioIdx(%d) or apIdx(%d) is invalid.\n", radio, apIdx);
        return;
    }
    gVapState[radio][apIdx] = value;
}

int wlanVapIsEnabled(int radio, int apIdx) {
    // Out-of-range reads are logged and report 0, meaning not started.
    if (!validVap(radio, apIdx)) {
        WLAN_ERR("radioIdx(%d) or apIdx(%d) is invalid.\n", radio, apIdx);
        return 0;
    }
    return gVapState[radio][apIdx];
}

// Gives the lowest started VAP index: with VAPs 2 and 5 marked, it returns 2. -1 means none
// started, and it also means the radio index is invalid.
int wlanRadioIsEnabled(int radio) {
    if (radio < 0 || radio >= WLAN_RADIO_MAX) {
        WLAN_ERR("radioIdx(%d) is invalid.\n", radio);
        return -1;
    }
    for (int i = 0; i < WLAN_VAP_MAX; ++i)
        if (gVapState[radio][i] != 0) return i;
    return -1;
}

void wlanVapTableClear(void) { std::memset(gVapState, 0, sizeof gVapState); }

// ---- names ----

int wlanGetVapName(char *buf, int len, int apIdx, int radio) {
    if (radio < 0 || radio >= WLAN_RADIO_MAX) {
        WLAN_ERR("Invalid radioIdx %d\n", radio);
        return -1;
    }
    if (buf == nullptr || len <= 0) {
        WLAN_ERR("vapName is NULL or invalid length:%d\n", len);
        return -1;
    }
    // Radio 0 gives raN and every other radio gives raiN, so apIdx 3 on radio 1 yields "rai3". The
    // WDS index gives apcli0 or apclii0. A short buffer is silently truncated and still returns 0.
    if (apIdx == WLAN_WDS_APIDX)
        std::snprintf(buf, static_cast<size_t>(len), "%s", radio == 0 ? "apcli0" : "apclii0");
    else
        std::snprintf(buf, static_cast<size_t>(len), radio == 0 ? "ra%d" : "rai%d", apIdx);
    return 0;
}

int wlanGetFirstUpVapIdx(int radio) {
    WlanSsidView v;
    // -1 when the view fails or SSIDs are disabled. Otherwise it scans VAPs 0..vapNum-1 and
    // returns the first whose interface is up.
    if (wlanGetSsidView(radio, &v) != 0 || v.ssidEnabled == 0) return -1;
    char name[WLAN_NAME_LEN];
    for (int i = 0; i < wlan::vapNum(); ++i) {
        if (wlanGetVapName(name, sizeof name, i, radio) != 0) return -1;
        if (IsSystemNetDevUp(name) != 0) return i;
    }
    return -1;
}

int wlanGetWifiName(char *buf, int len, int radio) {
    if (radio < 0 || radio >= WLAN_RADIO_MAX) {
        WLAN_ERR("Invalid radioIdx %d\n", radio);
        return -1;
    }
    if (buf == nullptr || len <= 0) {
        WLAN_ERR("wifiName is NULL or invalid length:%d\n", len);
        return -1;
    }
    int idx = wlanGetFirstUpVapIdx(radio);
    // Falls back to VAP 0, so callers still get ra0/rai0 when no VAP is up.
    return wlanGetVapName(buf, len, idx < 0 ? 0 : idx, radio);
}

void wlanMacAddRadio(const unsigned char base[6], int radio, unsigned char out[6]) {
    std::memcpy(out, base, 6);
    // Adds the radio index to the low 24 bits and wraps within them, so the first three bytes
    // never change. For example, a base ending FF:FF:FF gives 00:00:00 for radio 1.
    uint32_t low = (uint32_t{base[3]} << 16) | (uint32_t{base[4]} << 8) | base[5];
    low = (low + static_cast<uint32_t>(radio)) & 0xFFFFFFu;
    out[3] = static_cast<unsigned char>(low >> 16);
    out[4] = static_cast<unsigned char>(low >> 8);
    out[5] = static_cast<unsigned char>(low);
}

void wlanBaseMac(unsigned char out[6]) {
    unsigned char mac[6] = {};
    // Falls back to the built-in address when the factory read fails or ChkValidMacAddr rejects
    // the result.
    if (sysInfo_getFactoryMac(mac) < 0 || ChkValidMacAddr(mac) == 0) std::memcpy(mac, kFallbackMac, 6);
    std::memcpy(out, mac, 6);
}

int wlanGetWifiMac(char *buf, int len, int radio) {
    if (radio < 0 || radio >= WLAN_RADIO_MAX) {
        WLAN_ERR("Invalid radioIdx %d\n", radio);
        return -1;
    }
    if (buf == nullptr || len < ADDRCONV_MAC_STR_LEN) {
        WLAN_ERR("macStr is NULL or invalid length:%d\n", len);
        return -1;
    }
    unsigned char base[6];
    unsigned char mac[6];
    wlanBaseMac(base);
    wlanMacAddRadio(base, radio, mac);
    return Mac2Str(mac, buf, 1);
}

// ---- SSID source ----

void wlanSetSsidSource(const WlanSsidSource *src) { gSource.store(src != nullptr ? src : &kDefaultSource); }

int wlanGetSsidView(int radio, WlanSsidView *out) {
    if (out == nullptr || !wlan::validRadio(radio)) return -1;
    *out = WlanSsidView{};
    const int rc = gSource.load()->view(radio, out);
    // count is clamped to 0..WLAN_VAP_MAX whatever the source returned, so loops over items stay
    // inside the array. The return code is the source's.
    if (out->count < 0) out->count = 0;
    if (out->count > WLAN_VAP_MAX) out->count = WLAN_VAP_MAX;
    return rc;
}

// Each call goes to whichever source is current. The radio index is not checked here.
int wlanStartRadioVaps(int radio) { return gSource.load()->startRadioVaps(radio); }
int wlanStartWds(int radio) { return gSource.load()->startWds(radio); }
int wlanResendFirstSsid(int radio) { return gSource.load()->resendFirstSsid(radio); }
int wlanApplyRateSets(int radio) { return gSource.load()->applyRateSets(radio); }

// ---- VAP iterator ----

int wlanVapIteraterInit(WlanVapIterator *iter, int radio) {
    if (iter == nullptr) {
        WLAN_ERR("VapIterater is null\n");
        return -1;
    }
    if (!wlan::validRadio(radio)) {
        WLAN_ERR("Invalid radioIdx: %d\n", radio);
        return -1;
    }
    *iter = WlanVapIterator{};
    WlanSsidView v;
    // A failed view or disabled SSIDs leave an empty iterator and still return 0.
    if (wlanGetSsidView(radio, &v) != 0 || v.ssidEnabled == 0) return 0;
    // AP names fill [0, apCount) and the WDS name follows at apCount. With WDS on, only the first
    // SSID item is considered. For example, enabled items 0 and 1 with WDS on give names ra0 and
    // apcli0, apCount 1, total 2.
    const int items = v.wdsEnabled != 0 ? (v.count > 0 ? 1 : 0) : v.count;
    for (int i = 0; i < items; ++i) {
        const WlanSsidItem &it = v.items[i];
        // Items that are disabled, or whose apIdx is outside 0..vapNum-1, are skipped and take no
        // slot.
        if (it.enable == 0 || it.apIdx < 0 || it.apIdx >= wlan::vapNum()) continue;
        wlanGetVapName(iter->names[iter->total], WLAN_ITER_NAME_LEN, it.apIdx, radio);  // "rai7" at most
        ++iter->apCount;
        ++iter->total;
    }
    if (v.wdsEnabled != 0) {
        std::snprintf(iter->names[iter->total], WLAN_ITER_NAME_LEN, "%s", radio == 0 ? "apcli0" : "apclii0");
        ++iter->total;
        ++iter->wdsCount;
    }
    return 0;
}

int wlanVapIterateExecute(const WlanVapIterator *iter, int type, const char *command, const char *format, ...) {
    // Accepted types run from 0 to WLAN_ITER_FIRST. The ranges: AP covers [0, apCount), WDS covers
    // [apCount, total), FIRST covers [0, 1) when any name exists, and any other accepted type
    // covers everything.
    if (type < 0 || type > WLAN_ITER_FIRST) {
        WLAN_ERR("Invalid iter type\n");
        return -1;
    }
    if (command == nullptr) {
        WLAN_ERR("command is NULL\n");
        return -1;
    }
    if (iter == nullptr || format == nullptr) return -1;
    int first = 0;
    int last = iter->total;
    if (type == WLAN_ITER_AP) last = iter->apCount;
    if (type == WLAN_ITER_WDS) first = iter->apCount;
    if (type == WLAN_ITER_FIRST) last = iter->total > 0 ? 1 : 0;
    if (last > WLAN_ITER_NAMES) last = WLAN_ITER_NAMES;
    int rc = 0;
    for (int i = first; i < last; ++i) {
        char name[WLAN_ITER_NAME_LEN + 1] = {};
        // The buffer has one extra byte, so a name that fills all WLAN_ITER_NAME_LEN bytes still
        // ends in NUL.
        std::memcpy(name, iter->names[i], WLAN_ITER_NAME_LEN);
        char line[64];
        // "command name format" becomes the format for the caller's arguments. For example,
        // "iwpriv", "ra0" and "set Channel=%d" with 6 expand to "iwpriv ra0 set Channel=6". Output
        // is cut at 63 and 127 characters.
        std::snprintf(line, sizeof line, "%s %s %s", command, name, format);
        char text[128];
        va_list ap;
        // Started and ended per name, because vsnprintf consumes the va_list and it cannot be
        // reused for the next name.
        va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::vsnprintf(text, sizeof text, line, ap);
#pragma GCC diagnostic pop
        va_end(ap);
        // Passed through "%s", so a percent sign left in the expanded text is not read as a format
        // again.
        rc |= cmdMsg("%s", text);
    }
    return rc;
}

// ---- station kick and driver daemons ----

int wlanKickStation(int radio, const char *mac) {
    if (mac == nullptr) {
        std::printf("[error]%s %d: staMac error.\n", __func__, __LINE__);
        return -1;
    }
    char text[ADDRCONV_MAC_STR_LEN];
    // Input longer than ADDRCONV_MAC_STR_LEN-1 is truncated before normalising. The parsed address
    // is then printed fresh for the command.
    std::snprintf(text, sizeof text, "%s", mac);
    MacFormatChange(text);
    unsigned char parsed[6];
    if (MacStr2Eth(text, parsed) != 0) {
        std::printf("[error]%s %d: staMac error.\n", __func__, __LINE__);
        return -1;
    }
    Mac2Str(parsed, text, 1);  // only the address itself reaches the shell
    char name[WLAN_NAME_LEN];
    if (wlanGetWifiName(name, sizeof name, radio) != 0) return -1;
    return cmdMsg("iwpriv %s set DisConnectSta=%s", name, text);
}

int wlanRestart8021xDaemon(int radio) {
    // Radio 0 uses rt2860apd without -i; every other radio uses the -i form. The first pipeline
    // kills every rt2860apd process except the -i ones. The second kills only the -i ones. Then
    // the daemon is started, and both return codes are OR-ed.
    if (radio == 0) {
        int rc = cmdMsg(" ps | grep -v 'grep '| grep -v 'rt2860apd -i' |  grep rt2860apd | awk '$1 ~ /[0-9]+/ {print $1}' "
                        "| while read s; do kill -9 $s; done");
        return rc | cmdMsg("rt2860apd");
    }
    int rc = cmdMsg("ps | grep -v 'grep '| grep 'rt2860apd -i' | awk '$1 ~ /[0-9]+/ {print $1}' | while read s; do kill -9 "
                    "$s; done");
    return rc | cmdMsg("rt2860apd -i \"i\"");
}

}  // extern "C"
