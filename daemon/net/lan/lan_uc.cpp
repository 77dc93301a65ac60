// LAN module storage: the record and ethVlan in the configuration store's
// data area, the defaults, the "LAN" JSON object; the module's environment
// and run-time state.
#include <cJSON.h>
#include <semaphore.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "addrconv.h"
#include "gpio.h"
#include "lan.h"
#include "lan_internal.h"
#include "palcore.h"
#include "productinfo.h"
#include "ucm_lock.h"

namespace {

// Null until ucLan_setBuffer binds the record in the data area; while it is null, each store
// accessor returns -1 before it takes the guard.
LAN_STORE *gStore = nullptr;  // in the store's data area
// Guards only the stored record through Guard; the applied address, VLAN state and MAC use
// gStateLock instead.
ucm::ModuleLock gLock;

using Guard = ucm::LockGuard<gLock>;

// ---- environment ----

int defaultFitMode() { return gpio_getMode() != 0 ? 1 : 0; }

// Both the address and the mask must parse for the call to return 0; otherwise ip and mask get 0
// and it returns -1. A gateway that fails to parse becomes 0 without failing the call, and any
// output pointer may be null.
int defaultLiveAddr(int vlan, uint32_t *ip, uint32_t *mask, uint32_t *gateway) {
    char a[ADDRCONV_IP_STR_LEN] = "", m[ADDRCONV_IP_STR_LEN] = "", g[ADDRCONV_IP_STR_LEN] = "";
    getLanIpAddress(a, vlan);
    getLanNetMask(m, vlan);
    getLanGateWay(g, vlan);
    uint32_t vi = 0, vm = 0, vg = 0;
    const bool ok = IpStr2Int(a, &vi) == 0 && IpStr2Int(m, &vm) == 0;
    if (IpStr2Int(g, &vg) != 0) vg = 0;
    if (ip != nullptr) *ip = ok ? vi : 0;
    if (mask != nullptr) *mask = ok ? vm : 0;
    if (gateway != nullptr) *gateway = vg;
    return ok ? 0 : -1;
}

int defaultFactoryMac(uint8_t mac[6]) { return sysInfo_getFactoryMac(mac); }

extern "C" int lanSendDhcpcDefault(uint8_t cmd);

// lanSetEnv starts from these hooks, so a null hook in a caller's LanEnv falls back to the entry
// here.
const LanEnv kDefaultEnv = {defaultFitMode, defaultLiveAddr, lanSendDhcpcDefault, defaultFactoryMac};
LanEnv gEnv = kDefaultEnv;
std::mutex gEnvLock;
// A value of -1 means the fit hook has not been asked yet; fitMode caches 0 or 1 here, and
// lanSetEnv puts -1 back.
std::atomic<int> gFit{-1};

// ---- run-time state ----

std::mutex gStateLock;
uint32_t gAppliedIp = 0, gAppliedMask = 0;
bool gVlanUp = false;
uint32_t gVlanId = 0;
// Filled by chooseMac at the first lanMac call and again on each lanSetEnv.
uint8_t gMac[6] = {};

// A JSON number as a 32-bit field (out-of-range and non-numbers give 0).
uint32_t fromNumber(const cJSON *n) {
    // Values from -2^31 to 2^32-1 pass through int64 and wrap: -1 gives 4294967295 and 3.7 gives
    // 3. NaN, infinities and anything outside that range give 0.
    const double v = n->valuedouble;
    if (!std::isfinite(v) || v < -2147483648.0 || v > 4294967295.0) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(v));
}

// An absent key or a wrong JSON type leaves *field untouched, so ucLan_JsonToData keeps the stored
// value for it.
void readAddr(const cJSON *obj, const char *key, uint32_t *field) {
    const cJSON *it = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (cJSON_IsString(it) && it->valuestring != nullptr) *field = lan::addrFromDoc(it->valuestring);
}
void readBool(const cJSON *obj, const char *key, uint32_t *field) {
    const cJSON *it = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (cJSON_IsBool(it)) *field = cJSON_IsTrue(it) ? 1 : 0;
}
void readNumber(const cJSON *obj, const char *key, uint32_t *field) {
    const cJSON *it = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (cJSON_IsNumber(it)) *field = fromNumber(it);
}

}  // namespace

namespace lan {

// Used by selectMac whenever no valid factory MAC was read.
const uint8_t kFallbackMac[6] = {0x00, 0x0A, 0xEB, 0x13, 0x7B, 0x00};

// Copies the whole record under the guard, so callers work on a snapshot and hold no lock
// afterwards.
int getStore(LAN_STORE *out) {
    if (gStore == nullptr) return -1;
    Guard g;
    std::memcpy(out, gStore, sizeof *out);
    return 0;
}

int setStore(const LAN_STORE *in) {
    if (gStore == nullptr) return -1;
    Guard g;
    std::memcpy(gStore, in, sizeof *in);
    return 0;
}

// Replaces only cfg; ethVlan keeps its stored value.
int setCfg(const LAN_CFG *in) {
    if (gStore == nullptr) return -1;
    Guard g;
    std::memcpy(&gStore->cfg, in, sizeof *in);
    return 0;
}

// The fallback address and mask repeat the product defaults, and the primary DNS defaults to the
// gateway. The MAC comes from lanMac, which makes the first MAC choice if none has been made yet.
void defaultCfg(LAN_CFG *out) {
    LAN_CFG c{};
    c.bLanType = 0;
    c.ulIp = prod_getDefaultIp();
    c.ulMask = prod_getDefaultMask();
    c.bFallback = 1;
    c.fallbackIp = c.ulIp;
    c.fallbackMask = c.ulMask;
    std::memcpy(c.mac, lanMac(), 6);
    c.gateway = prod_getDefaultGateway();
    c.bVlanEnable = 0;
    c.vlan = 0;
    c.bTrunkEnable = 0;
    std::snprintf(c.domain, sizeof c.domain, "%s", prod_getDefaultDomain());
    c.smartDhcpsEnable = 1;
    c.smartDhcpsLanType = 1;
    c.priDnsServer = prod_getDefaultGateway();
    c.secDnsServer = 0;
    *out = c;
}

void addrToDoc(uint32_t netAddr, char out[16]) {
    unsigned char b[4];
    std::memcpy(b, &netAddr, 4);
    // The stored word read as a little-endian integer, printed most
    // significant octet first: the octets come out in reverse order.
    const uint32_t le = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                        (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    strconv_ip2Str(le, out);
}

// Mirrors addrToDoc: the parsed integer's low octet becomes the first stored byte whatever the
// host byte order, so a text printed by addrToDoc reads back as the same stored word.
uint32_t addrFromDoc(const char *text) {
    const uint32_t le = strconv_str2Ip(text);
    const unsigned char b[4] = {static_cast<unsigned char>(le), static_cast<unsigned char>(le >> 8),
                                static_cast<unsigned char>(le >> 16), static_cast<unsigned char>(le >> 24)};
    uint32_t w;
    std::memcpy(&w, b, 4);
    return w;
}

const LanEnv &env() { return gEnv; }

// After the first call the hook's answer stays cached until lanSetEnv clears gFit.
bool fitMode() {
    int f = gFit.load();
    if (f < 0) {
        f = env().fitMode() != 0 ? 1 : 0;
        gFit.store(f);
    }
    return f != 0;
}

// The factory MAC is used only when it was read and ChkValidMacAddr returns nonzero.
void selectMac(const uint8_t factory[6], bool haveFactory, uint8_t out[6]) {
    if (haveFactory && ChkValidMacAddr(factory) != 0)
        std::memcpy(out, factory, 6);
    else
        std::memcpy(out, kFallbackMac, 6);
}

void chooseMac() {
    uint8_t f[6] = {};
    // A factory MAC counts as read only when the hook returns exactly 6.
    const bool have = env().factoryMac(f) == 6;
    uint8_t m[6];
    selectMac(f, have, m);
    // The lock covers only the copy into gMac, so the environment hook runs unlocked.
    std::lock_guard<std::mutex> g(gStateLock);
    std::memcpy(gMac, m, 6);
}

const uint8_t *lanMac() {
    static std::once_flag once;  // chosen at first use; lanSetEnv chooses again
    std::call_once(once, chooseMac);
    return gMac;
}

void setApplied(uint32_t ip, uint32_t mask) {
    std::lock_guard<std::mutex> g(gStateLock);
    gAppliedIp = ip;
    gAppliedMask = mask;
}

void getApplied(uint32_t *ip, uint32_t *mask) {
    std::lock_guard<std::mutex> g(gStateLock);
    *ip = gAppliedIp;
    *mask = gAppliedMask;
}

// The id is stored as 0 while the VLAN is down, so vlanUp then reports 0.
void setVlanUp(bool up, uint32_t vlan) {
    std::lock_guard<std::mutex> g(gStateLock);
    gVlanUp = up;
    gVlanId = up ? vlan : 0;
}

bool vlanUp(uint32_t *vlan) {
    std::lock_guard<std::mutex> g(gStateLock);
    if (vlan != nullptr) *vlan = gVlanId;
    return gVlanUp;
}

// Only the low byte of smartDhcpsLanType counts. For example, 0x100 with bLanType 0 outside fit
// mode gives false.
bool addressFromDhcp(const LAN_CFG &c) {
    return fitMode() || (c.smartDhcpsLanType & 0xFFu) != 0 || c.bLanType == 1;
}

}  // namespace lan

extern "C" {

// Rebuilds the whole table from the defaults on each call, so a hook set before but null now
// reverts, and a null e restores every default. It then clears the fit cache and chooses the MAC
// again through the new hook.
void lanSetEnv(const LanEnv *e) {
    std::lock_guard<std::mutex> g(gEnvLock);
    LanEnv n = kDefaultEnv;
    if (e != nullptr) {
        if (e->fitMode != nullptr) n.fitMode = e->fitMode;
        if (e->liveAddr != nullptr) n.liveAddr = e->liveAddr;
        if (e->sendDhcpc != nullptr) n.sendDhcpc = e->sendDhcpc;
        if (e->factoryMac != nullptr) n.factoryMac = e->factoryMac;
    }
    gEnv = n;
    gFit.store(-1);
    lan::chooseMac();
}

// Clears the applied address, takes the VLAN down and marks the DHCP client stopped.
void lanResetRuntime(void) {
    lan::setApplied(0, 0);
    lan::setVlanUp(false, 0);
    lan::dhcpcSetState(DHCPC_STATE_STOPPED);
}

// Returns -1 when out is null or no store is bound.
int swGetLanCfg(LAN_CFG *out) {
    if (out == nullptr) return -1;
    LAN_STORE s;
    if (lan::getStore(&s) != 0) return -1;
    *out = s.cfg;
    return 0;
}

// Returns 0 both when no store is bound and when the stored address is 0.
uint32_t swGetLanIp(void) {
    LAN_CFG c;
    return swGetLanCfg(&c) == 0 ? c.ulIp : 0;
}

void swGetLanMac(uint8_t mac[6]) { std::memcpy(mac, lan::lanMac(), 6); }

// Rebuilds the whole record, ethVlan included, and writes it through setStore.
int ucLan_loadDefault(void) {
    if (gStore == nullptr) return -1;
    LAN_STORE s{};
    lan::defaultCfg(&s.cfg);
    s.ethVlan = 0;
    return lan::setStore(&s);
}

int ucLan_getSize(void) { return static_cast<int>(sizeof(LAN_STORE)); }

// buf is not checked; it must hold ucLan_getSize bytes, since setStore copies a whole LAN_STORE
// into it. A null buf unbinds the store.
int ucLan_setBuffer(void *buf) {
    gStore = static_cast<LAN_STORE *>(buf);
    return 0;
}

// Builds the object from a snapshot, so the guard is not held while cJSON allocates. Returns null
// if no store is bound or creation fails; otherwise the caller owns the object.
void *ucLan_dataToJson(void) {
    LAN_STORE s;
    if (lan::getStore(&s) != 0) return nullptr;
    const LAN_CFG &c = s.cfg;
    cJSON *o = cJSON_CreateObject();
    if (o == nullptr) return nullptr;
    char a[ADDRCONV_IP_STR_LEN];
    auto addr = [&](const char *key, uint32_t v) {
        lan::addrToDoc(v, a);
        cJSON_AddStringToObject(o, key, a);
    };
    // Any bLanType other than 0 or 1 is written as an empty string, which ucLan_JsonToData leaves
    // unmatched.
    cJSON_AddStringToObject(o, "lanType", c.bLanType == 0 ? "static" : (c.bLanType == 1 ? "dynamic" : ""));
    addr("ip", c.ulIp);
    addr("mask", c.ulMask);
    cJSON_AddBoolToObject(o, "enableFallback", c.bFallback != 0);
    addr("fallbackIp", c.fallbackIp);
    addr("fallbackMask", c.fallbackMask);
    char mac[ADDRCONV_MAC_STR_LEN];
    Mac2Str(c.mac, mac, 0);
    cJSON_AddStringToObject(o, "mac", mac);
    addr("gateway", c.gateway);
    cJSON_AddBoolToObject(o, "enableVlan", c.bVlanEnable != 0);
    cJSON_AddNumberToObject(o, "vlan", c.vlan);
    cJSON_AddBoolToObject(o, "trunkEnable", c.bTrunkEnable != 0);
    char domain[LAN_DOMAIN_LEN];
    // Reads at most LAN_DOMAIN_LEN - 1 characters of the stored domain, even when it has no
    // terminator.
    std::snprintf(domain, sizeof domain, "%.*s", LAN_DOMAIN_LEN - 1, c.domain);
    cJSON_AddStringToObject(o, "domain", domain);
    cJSON_AddBoolToObject(o, "smartDhcpsEnable", c.smartDhcpsEnable != 0);
    cJSON_AddNumberToObject(o, "smartDhcpsLanType", c.smartDhcpsLanType);
    cJSON_AddNumberToObject(o, "ethVlan", s.ethVlan);
    addr("priDnsServer", c.priDnsServer);
    addr("secDnsServer", c.secDnsServer);
    return o;
}

// Starts from the stored record, so absent keys keep their values. The exceptions are trunkEnable,
// smartDhcpsEnable and the two DNS servers, which get defaults first, and the MAC, which is always
// lanMac's.
int ucLan_JsonToData(void *json) {
    const cJSON *o = static_cast<const cJSON *>(json);
    LAN_STORE s;
    if (o == nullptr || lan::getStore(&s) != 0) return -1;
    LAN_CFG &c = s.cfg;
    const cJSON *t = cJSON_GetObjectItemCaseSensitive(o, "lanType");
    if (cJSON_IsString(t) && t->valuestring != nullptr) {
        if (std::strcmp(t->valuestring, "static") == 0) c.bLanType = 0;
        if (std::strcmp(t->valuestring, "dynamic") == 0) c.bLanType = 1;
    }
    readAddr(o, "ip", &c.ulIp);
    readAddr(o, "mask", &c.ulMask);
    readBool(o, "enableFallback", &c.bFallback);
    readAddr(o, "fallbackIp", &c.fallbackIp);
    readAddr(o, "fallbackMask", &c.fallbackMask);
    std::memcpy(c.mac, lan::lanMac(), 6);  // never the document's
    readAddr(o, "gateway", &c.gateway);
    readBool(o, "enableVlan", &c.bVlanEnable);
    readNumber(o, "vlan", &c.vlan);
    // An absent trunkEnable leaves the trunk off.
    c.bTrunkEnable = 0;
    readBool(o, "trunkEnable", &c.bTrunkEnable);
    const cJSON *d = cJSON_GetObjectItemCaseSensitive(o, "domain");
    if (cJSON_IsString(d) && d->valuestring != nullptr) {
        // Zeroes the whole field before the copy; snprintf then truncates a long domain to fit.
        std::memset(c.domain, 0, sizeof c.domain);
        std::snprintf(c.domain, sizeof c.domain, "%s", d->valuestring);
    }
    c.smartDhcpsEnable = 0;
    readBool(o, "smartDhcpsEnable", &c.smartDhcpsEnable);
    readNumber(o, "smartDhcpsLanType", &c.smartDhcpsLanType);
    readNumber(o, "ethVlan", &s.ethVlan);
    // An absent primary DNS becomes the product's default gateway, and an absent secondary becomes
    // 0.
    c.priDnsServer = prod_getDefaultGateway();
    readAddr(o, "priDnsServer", &c.priDnsServer);
    c.secDnsServer = 0;
    readAddr(o, "secDnsServer", &c.secDnsServer);
    return lan::setStore(&s);
}

}  // extern "C"
