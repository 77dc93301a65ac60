// A module's op function called in process with a request record: its result
// code and the output bytes (released through the op's pfnFree).
#pragma once

#include <utility>
#include <vector>

#include "ucm.h"

namespace opdirect {

struct Out {
    int rc;
    std::vector<unsigned char> data;
};

inline Out call(int (*op)(UCM_MSG_INFO *), const void *in, int size) {
    UCM_MSG_INFO info{};
    info.pInData = const_cast<void *>(in);
    info.inSize = size;
    Out o{op(&info), {}};
    if (info.pOutData != nullptr) {
        const auto *p = static_cast<const unsigned char *>(info.pOutData);
        o.data.assign(p, p + info.outSize);
        if (info.pfnFree != nullptr) info.pfnFree(info.pOutData);
    }
    return o;
}

// The same with the output bytes into *out when it is given; the result code.
inline int call(int (*op)(UCM_MSG_INFO *), const void *in, int size, std::vector<unsigned char> *out) {
    Out o = call(op, in, size);
    if (out != nullptr) *out = std::move(o.data);
    return o.rc;
}

}  // namespace opdirect
