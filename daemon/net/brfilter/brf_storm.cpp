// Storm control (slot 28, "StromControl"): the broadcast rate limit of
// brstormguard. The setting reaches the kernel only through the two
// operations, never when the configuration is applied.
#include <cJSON.h>

#include "brf_internal.h"
#include "ucl_op.h"
#include "ucm_lock.h"

static_assert(sizeof(STORMCTL_CFG) == 8 && offsetof(STORMCTL_CFG, rate) == 4, "storm setting is 8 bytes");

namespace {

// The kernel module reads the rate as a signed decimal and refuses negative ones.
constexpr uint32_t kRateMax = 2147483647u;

// The module's slice of the store's data area (any alignment: copied in and
// out whole), or the module's own record before the store hands it out.
void *gArea = nullptr;
STORMCTL_CFG gFallback{};
ucm::ModuleLock gLock;
using Guard = ucm::LockGuard<gLock>;

STORMCTL_CFG load() {
    STORMCTL_CFG c;
    std::memcpy(&c, gArea != nullptr ? gArea : &gFallback, sizeof c);
    return c;
}
void store(const STORMCTL_CFG &c) { std::memcpy(gArea != nullptr ? gArea : &gFallback, &c, sizeof c); }

// Two blanks after the address, as the kernel module's users write it.
void writeRate(const STORMCTL_CFG &c) {
    brf::ctlLine(BRF_STORM_CTL, "ff:ff:ff:ff:ff:ff  %u", c.enable != 0 ? c.rate : 0u);
}

int execute() { return 0; }
int loadDefault() {
    Guard g;
    store(STORMCTL_CFG{});
    return 0;
}
int getSize() { return static_cast<int>(sizeof(STORMCTL_CFG)); }
int setBuffer(void *buf) {
    Guard g;
    gArea = buf;
    return 0;
}

void *toJson() {
    STORMCTL_CFG c;
    stormctlGet(&c);
    cJSON *obj = cJSON_CreateObject();
    if (obj == nullptr) return nullptr;
    if (cJSON_AddNumberToObject(obj, "strom_enable", c.enable) == nullptr ||
        cJSON_AddNumberToObject(obj, "strom_rate", c.rate) == nullptr) {
        cJSON_Delete(obj);
        return nullptr;
    }
    return obj;
}

// Numbers out of the fields' ranges are not taken.
int fromJson(void *json) {
    const cJSON *obj = static_cast<const cJSON *>(json);
    if (obj == nullptr) {
        std::printf("ERROR: The StromControl config is null !\n");
        return 0;
    }
    if (cJSON_IsArray(obj)) return 0;
    Guard g;
    STORMCTL_CFG c = load();
    const cJSON *en = cJSON_GetObjectItemCaseSensitive(obj, "strom_enable");
    if (cJSON_IsNumber(en) && en->valuedouble >= 0 && en->valuedouble <= 255)
        c.enable = static_cast<uint8_t>(en->valuedouble);
    const cJSON *rate = cJSON_GetObjectItemCaseSensitive(obj, "strom_rate");
    if (cJSON_IsNumber(rate) && rate->valuedouble >= 0 && rate->valuedouble <= kRateMax)
        c.rate = static_cast<uint32_t>(rate->valuedouble);
    store(c);
    return 0;
}

const UCL_MOD_CFG kCfg = {"StromControl", execute, loadDefault, getSize, setBuffer, toJson, fromJson, nullptr};

const UCL_FUNC_DATA kOps[] = {
    {0, nullptr},
    {UCL_OPID(STORMCTL_SLOT, 0x01), ucl_opfun_setStromCfg},
    {UCL_OPID(STORMCTL_SLOT, 0x02), ucl_opfun_applyStromCfg},
    {UCL_OP_END, nullptr},
};

int stormInit(int slot) {
    gLock.ready();
    if (brf::fitMode()) brf::loadKmod("brstormguard");
    return ucl_op_addMod(slot, kOps) | ucl_op_setModCfg(slot, &kCfg);
}

}  // namespace

extern "C" {

void stormctlModRegister(void) { ucl_op_registerOpApiArray(STORMCTL_SLOT, stormInit); }
const UCL_MOD_CFG *stormctlModCfg(void) { return &kCfg; }

void stormctlGet(STORMCTL_CFG *out) {
    Guard g;
    *out = load();
}

// A rate the kernel module would refuse (2^31 and above) is refused here,
// before anything is stored.
int ucl_opfun_setStromCfg(UCM_MSG_INFO *info) {
    if (info == nullptr || info->inSize != static_cast<int>(sizeof(STORMCTL_CFG))) {
        std::printf("[OPACL][%s:%d]Msg is error! pMsg->inSize is %d\n\n", __func__, __LINE__,
                    info != nullptr ? info->inSize : 0);
        return -1;
    }
    if (info->pInData == nullptr) {
        std::printf("[OPACL][%s:%d]pMsgData is NULL!\n\n", __func__, __LINE__);
        return -1;
    }
    STORMCTL_CFG c;
    std::memcpy(&c, info->pInData, sizeof c);
    std::memset(c.pad, 0, sizeof c.pad);
    if (c.rate > kRateMax) {
        std::printf("[OPACL][%s:%d]rate %u out of range\n", __func__, __LINE__, c.rate);
        return -1;
    }
    {
        Guard g;
        store(c);
    }
    writeRate(c);
    brf::saveAndLog();
    return 0;
}

int ucl_opfun_applyStromCfg(UCM_MSG_INFO *) {
    STORMCTL_CFG c;
    stormctlGet(&c);
    if (c.rate > kRateMax) c.rate = 0;  // never a line the kernel module refuses
    writeRate(c);
    return 0;
}

}  // extern "C"
