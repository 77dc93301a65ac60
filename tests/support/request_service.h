// The request service in a test process: operations of a test registry and
// the real request loop running in a thread.
#pragma once

#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

#include "poolmgr.h"
#include "ucl_op.h"
#include "ucm.h"
#include "wire_client.h"

namespace reqsvc {

// An operation's output: a copy of n bytes from the pool, freed by the service.
inline int giveBytes(UCM_MSG_INFO* m, const void* data, size_t n) {
    void* out = ucl_memMalloc(n);
    if (!out) return -1;
    if (n > 0) memcpy(out, data, n);
    m->pOutData = out;
    m->outSize = static_cast<int>(n);
    m->pfnFree = ucl_memFree;
    return 0;
}

// A registrar that puts Ops into slot Slot:
//   const UCL_MOD_REGISTRAR kRegs[] = {reqsvc::registerOps<1, kOps>};
template <int Slot, const UCL_FUNC_DATA* Ops>
void registerOps() {
    ucl_op_registerOpApiArray(Slot, [](int slot) { return ucl_op_addMod(slot, Ops); });
}

// Memory pool, request service and op dispatcher with the modules of regs;
// nullptr, or the call that failed.
template <size_t N>
const char* initService(const UCL_MOD_REGISTRAR (&regs)[N]) {
    if (ucl_initMemPool() != 0) return "ucl_initMemPool";
    if (ucm_init() != 0) return "ucm_init";
    ucl_op_setRegistrars(regs, static_cast<int>(N));
    if (ucl_dispatcher_init() != 0) return "ucl_dispatcher_init";
    return nullptr;
}

// The request loop (ucm_msgTaskCreate) in a thread; stopped and joined at the end.
class RequestLoop {
public:
    RequestLoop() = default;
    RequestLoop(const RequestLoop&) = delete;
    RequestLoop& operator=(const RequestLoop&) = delete;
    ~RequestLoop() { stop(); }

    // Starts the loop; true once ready() holds (by default: the port accepts),
    // false when it does not within about three seconds.
    bool start(const std::function<bool()>& ready = [] { return wire::accepting(); }) {
        thread_ = std::thread([] { ucm_msgTaskCreate(); });
        for (int i = 0; i < 300; ++i) {
            if (ready()) return true;
            usleep(10000);
        }
        return false;
    }
    void stop() {
        if (!thread_.joinable()) return;
        ucm_msgTaskStop();
        thread_.join();
    }

private:
    std::thread thread_;
};

}  // namespace reqsvc
