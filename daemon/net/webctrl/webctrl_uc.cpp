// Web access control storage: the WEBCTRL_CFG record in the configuration
// store's data area, its defaults and the "WEBCTRL" JSON object.
#include <cJSON.h>

#include <cmath>
#include <cstring>

#include "productinfo.h"
#include "ucl_op.h"
#include "ucm_lock.h"
#include "webctrl_internal.h"

namespace {

WEBCTRL_CFG *gCfg = nullptr;
WEBCTRL_CFG gFallback{};  // until the store hands out the slice (tests)
ucm::ModuleLock gLock;

using Guard = ucm::LockGuard<gLock>;

WEBCTRL_CFG &cfg() { return gCfg != nullptr ? *gCfg : gFallback; }

// A whole number of the JSON item within [lo, hi], else fallback.
uint32_t numberOf(const cJSON *item, double lo, double hi, uint32_t fallback) {
    if (!cJSON_IsNumber(item)) return fallback;
    const double v = item->valuedouble;
    if (!(v >= lo && v <= hi) || std::floor(v) != v) return fallback;
    return static_cast<uint32_t>(v);
}

}  // namespace

namespace webctrl {

WEBCTRL_CFG defaults() {
    WEBCTRL_CFG d{};
    d.access = 0;
    d.httpsEnable = 1;
    d.httpsPort = WEBCTRL_HTTPS_PORT_DEFAULT;
    // A product without a usable port or time-out gets the usual ones.
    const int port = prod_getWebctrlPort();
    d.httpPort = static_cast<uint16_t>(port > 0 && port <= 0xFFFF ? port : 80);
    d.timeout = static_cast<uint32_t>(prod_getSessionTime() > 0 ? prod_getSessionTime() : 10);
    if (swChkFirewallHttpCtrl(&d) != WEBCTRL_OK) d.httpPort = 80;
    return d;
}

void storeAccepted(uint32_t cmd, uint32_t value) {
    Guard g;
    switch (cmd) {
        case WEBCTRL_CMD_HTTP_PORT: cfg().httpPort = static_cast<uint16_t>(value); break;
        case WEBCTRL_CMD_HTTPS_PORT: cfg().httpsPort = static_cast<uint16_t>(value); break;
        case WEBCTRL_CMD_TIMEOUT: cfg().timeout = value / 60; break;
        default: break;
    }
}

}  // namespace webctrl

extern "C" {

int ucGetFirewallHttpCtrl(WEBCTRL_CFG *out) {
    if (out == nullptr) return -1;
    Guard g;
    *out = cfg();
    return 0;
}

int ucSetFirewallHttpCtrl(const WEBCTRL_CFG *in) {
    if (in == nullptr) return -1;
    Guard g;
    if (std::memcmp(in, &cfg(), sizeof *in) == 0) return 0;
    cfg() = *in;
    return 1;
}

namespace {

int ucWebctrl_execute() { return 0; }

int ucWebctrl_loadDefault() {
    const WEBCTRL_CFG d = webctrl::defaults();
    Guard g;
    cfg() = d;
    return 0;
}

int ucWebctrl_getSize() { return static_cast<int>(sizeof(WEBCTRL_CFG)); }

int ucWebctrl_setBuffer(void *buf) {
    Guard g;
    gCfg = static_cast<WEBCTRL_CFG *>(buf);
    return 0;
}

void *ucWebctrl_dataToJson() {
    WEBCTRL_CFG c;
    ucGetFirewallHttpCtrl(&c);
    cJSON *obj = cJSON_CreateObject();
    if (obj == nullptr) return nullptr;
    if (cJSON_AddBoolToObject(obj, "httpsEnable", c.httpsEnable != 0 ? 1 : 0) == nullptr ||
        cJSON_AddNumberToObject(obj, "httpsPort", c.httpsPort) == nullptr ||
        cJSON_AddNumberToObject(obj, "httpPort", c.httpPort) == nullptr ||
        cJSON_AddNumberToObject(obj, "timeout", c.timeout) == nullptr) {
        cJSON_Delete(obj);
        return nullptr;
    }
    return obj;
}

// Missing or unusable items keep the product's values; ports that would not
// pass the operation's check fall back to the product's pair, so that the
// web server is never told to start on a port it could not be set to.
int ucWebctrl_JsonToData(void *json) {
    const auto *obj = static_cast<const cJSON *>(json);
    WEBCTRL_CFG c = webctrl::defaults();
    if (cJSON_IsObject(obj)) {
        c.httpsEnable = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(obj, "httpsEnable")) ? 1 : 0;
        c.httpsPort = static_cast<uint16_t>(
            numberOf(cJSON_GetObjectItemCaseSensitive(obj, "httpsPort"), 1, 0xFFFF, c.httpsPort));
        c.httpPort = static_cast<uint16_t>(
            numberOf(cJSON_GetObjectItemCaseSensitive(obj, "httpPort"), 1, 0xFFFF, c.httpPort));
        c.timeout = numberOf(cJSON_GetObjectItemCaseSensitive(obj, "timeout"), 0, 0xFFFFFFFFu / 60, c.timeout);
        if (swChkFirewallHttpCtrl(&c) != WEBCTRL_OK) {
            WEBCTRL_ERR("stored ports %u/%u refused, the product's taken\n", c.httpPort, c.httpsPort);
            const WEBCTRL_CFG d = webctrl::defaults();
            c.httpPort = d.httpPort;
            c.httpsPort = d.httpsPort;
        }
    }
    Guard g;
    cfg() = c;
    return 0;
}

const UCL_MOD_CFG kWebctrlCfg = {
    "WEBCTRL",           ucWebctrl_execute,    ucWebctrl_loadDefault, ucWebctrl_getSize,
    ucWebctrl_setBuffer, ucWebctrl_dataToJson, ucWebctrl_JsonToData,  nullptr,  // the same in fit mode
};

}  // namespace

const UCL_MOD_CFG *webctrlModCfg(void) { return &kWebctrlCfg; }

}  // extern "C"
