// Arbitrary bytes as one request: header checks, sub-message parsing, the
// transaction service and the op dispatcher with a small test registry.
#include <cstdint>
#include <cstring>
#include <vector>

#include "request_service.h"
#include "../../daemon/core/ucm/ucm_internal.h"

namespace {

int opCopy(UCM_MSG_INFO* m) {
    if (m->inSize < 0) __builtin_trap();
    return reqsvc::giveBytes(m, m->pInData, static_cast<size_t>(m->inSize));
}
int opSized(UCM_MSG_INFO* m) { return m->inSize == 16 ? 0 : -1; }

const UCL_FUNC_DATA kOps[] = {{0, nullptr}, {0x00010001, opCopy}, {0x00010002, opSized}, {UCL_OP_END, nullptr}};
const UCL_MOD_REGISTRAR kRegs[] = {reqsvc::registerOps<1, kOps>};

uint64_t g_now = 0;
uint64_t clockFn() { return g_now; }

bool setUp() {
    ucl_initMemPool();
    ucm_init();
    ucm_setMsecClock(clockFn);
    ucl_op_setRegistrars(kRegs, 1);
    return ucl_dispatcher_init() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    if (!ready) return 0;
    g_now += 20000;  // lets housekeeping run now and then
    if (size < sizeof(UCM_MSG_HDR)) return 0;
    UCM_MSG_HDR hdr;
    memcpy(&hdr, data, sizeof hdr);
    if (ucm_checkHeader(&hdr) != 0) return 0;
    // The loop receives exactly totalLen bytes into a 4096-byte buffer.
    size_t len = hdr.totalLen;
    if (size < len) return 0;
    std::vector<unsigned char> msg(UCM_MAX_MSG_LEN);
    memcpy(msg.data(), data, len);
    ucm_handleRequest(-1, -1, msg.data(), len);
    return 0;
}
