// The two small modules that pass a request on: the per-SSID rate limit
// (slot 21, to the SSID module) and the system LED (slot 22, to the GPIO
// driver).
#include <cstddef>

#include "gpio.h"
#include "mssid.h"
#include "productinfo.h"
#include "small_value.h"
#include "smallmods.h"
#include "wlan.h"

// Checks that the record matches the 20-byte input layout that the size check expects.
static_assert(sizeof(RATE_LIMIT_REQ) == 20 && offsetof(RATE_LIMIT_REQ, apIdx) == 8 &&
                  offsetof(RATE_LIMIT_REQ, upRate) == 16,
              "the rate limit request is 20 bytes");

namespace {

// The rate limit has only a set operation, number 1.
const UCL_FUNC_DATA kRateOps[] = {
    {0, nullptr},
    {UCL_OPID(RATELIMIT_SLOT, 0x01), ucl_opfun_SetRateLimit},
    {UCL_OP_END, nullptr},
};
const UCL_FUNC_DATA kLedOps[] = {
    {0, nullptr},
    {UCL_OPID(LED_SLOT, 0x01), ucl_opfun_GetLed},
    {UCL_OPID(LED_SLOT, 0x02), ucl_opfun_SetLed},
    {UCL_OP_END, nullptr},
};

int rateInit(int slot) { return ucl_op_addMod(slot, kRateOps); }
int ledInit(int slot) { return ucl_op_addMod(slot, kLedOps); }

}  // namespace

extern "C" {

void ratelimitModRegister(void) { ucl_op_registerOpApiArray(RATELIMIT_SLOT, rateInit); }
void ledModRegister(void) { ucl_op_registerOpApiArray(LED_SLOT, ledInit); }

// Checks the size, a type from 1 to 3 and a radio below the product's radio count (with 2 radios,
// radio 2 is refused). The radio lock is held around the SSID call; a failure there is only logged
// and 0 is still returned. Indexes above the int range become -1 instead of wrapping negative.
int ucl_opfun_SetRateLimit(UCM_MSG_INFO *info) {
    if (!SMALL_INPUT(info, static_cast<int>(sizeof(RATE_LIMIT_REQ)), smallmod::SizeLine::Bare, "pInData is NULL\n"))
        return -1;
    const auto req = smallmod::readInput<RATE_LIMIT_REQ>(info);
    if (req.type < 1 || req.type > 3) {
        SMALL_ERR("type erro %d.\n", static_cast<int>(req.type));
        return -1;
    }
    const int radios = prod_getRadioNum();
    if (radios <= 0 || req.radio >= static_cast<uint32_t>(radios)) {
        SMALL_ERR("radio %d erro.\n", static_cast<int>(req.radio));
        return -1;
    }
    if (wlanRadioLock() != 0) {
        SMALL_ERR("Lock Radio Error\n");
        return -1;
    }
    MssidRateLimit rate{};
    rate.limitType = static_cast<uint8_t>(req.type);
    rate.downRate = req.downRate;
    rate.upRate = req.upRate;
    // An SSID index beyond any VAP is refused by the SSID module (no such item).
    const int apIdx = req.apIdx > 0x7FFFFFFFu ? -1 : static_cast<int>(req.apIdx);
    if (swSetMssidRateLimit(&rate, apIdx, static_cast<int>(req.radio)) != 0) SMALL_ERR("set rate limit failed\n");
    wlanRadioUnlock();
    return 0;
}

int ucl_opfun_GetLed(UCM_MSG_INFO *info) {
    // Any answer other than 1 from the driver is reported as 0.
    const uint32_t lit = gpio_ledIsOn() == 1 ? 1 : 0;
    return SMALL_REPLY(info, &lit, sizeof lit);
}

// 1 turns the LED on and 0 turns it off; other values are printed and ignored, and 0 is still
// returned.
int ucl_opfun_SetLed(UCM_MSG_INFO *info) {
    if (!SMALL_INPUT(info, 4)) return -1;
    const uint32_t v = smallmod::readInput<uint32_t>(info);
    if (v == 1) {
        gpio_ledOn();
    } else if (v == 0) {
        gpio_ledOff();
    } else {
        std::printf("[%s(%d)]led=%d not valid\n", __func__, __LINE__, static_cast<int>(v));
    }
    return 0;
}

}  // extern "C"
