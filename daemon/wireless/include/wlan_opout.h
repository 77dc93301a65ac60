// Output records of the wireless operations: a cleared block-pool record that
// the dispatcher sends and releases, filled under the radio lock where the
// operation reads wireless state.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "poolmgr.h"
#include "ucl_op.h"
#include "wlan.h"

namespace wlanop {

// Where a message comes from: the module's tag, the operation and its line.
struct Origin {
    const char *tag;
    const char *func;
    int line;
};

inline void setOutput(UCM_MSG_INFO *info, void *data, size_t size) {
    info->pOutData = data;
    info->outSize = static_cast<int>(size);
    info->pfnFree = ucl_memFree;
}

inline void *alloc(size_t size, Origin o) {
    void *p = ucl_memMalloc(size);
    if (p == nullptr) {
        std::printf("%s%s %d: no memory\n", o.tag, o.func, o.line);
        return nullptr;
    }
    std::memset(p, 0, size);
    return p;
}

// Fills a new output record of size bytes with fill(record) while holding the
// radio lock and hands it to the dispatcher; -1 when the record or the lock
// cannot be had.
template <typename T, typename Fill>
int underRadioLock(UCM_MSG_INFO *info, size_t size, Origin o, Fill &&fill) {
    auto *out = static_cast<T *>(alloc(size, o));
    if (out == nullptr) return -1;
    if (wlanRadioLock() != 0) {
        std::printf("%s%s %d: Lock Radio Error\n", o.tag, o.func, o.line);
        ucl_memFree(out);
        return -1;
    }
    fill(out);
    wlanRadioUnlock();
    setOutput(info, out, size);
    return 0;
}

}  // namespace wlanop
