// String splitting and growable buffers on runs of pool blocks.
#include <cstring>

#include "opcall.h"

// Splits str in place: runs of sep are skipped, each token's start goes into out, and the
// separator that ends a token is overwritten with a NUL. For example, "a,,b" with ',' gives out
// {"a", "b"} and returns 2. It returns -1 on null input, or once a token is found after max tokens
// have been stored.
extern "C" int wrpMakeSubStr(char* str, char sep, int max, char** out) {
    if (!str || (max > 0 && !out)) return -1;
    int count = 0;
    char* p = str;
    for (;;) {
        while (*p == sep && *p != '\0') ++p;
        if (*p == '\0') break;
        if (count >= max) return -1;
        out[count++] = p;
        while (*p != '\0' && *p != sep) ++p;
        if (*p == '\0') break;
        *p++ = '\0';
    }
    return count;
}

namespace {
// Marks a record that owns no block run. wrpClearUpInfoBuf recognises it by its null address and
// zero length.
constexpr UCL_MEM_BLK kNoRun = {nullptr, 0, -1, 0};

void clearRecord(WRP_INFO_BUF* buf) {
    buf->pData = nullptr;
    buf->size = 0;
    buf->used = 0;
    buf->pCur = nullptr;
    buf->blk = kNoRun;
}
}  // namespace

extern "C" int wrpInitInfoBuf(WRP_INFO_BUF* buf, int blocks) {
    if (!buf) return -1;
    clearRecord(buf);
    ucl_allocMemBlk(&buf->blk, blocks);
    // A failed allocation shows only through the block's validity, so the record is set back to
    // kNoRun and a later clear-up returns -1.
    if (!ucl_isMemBlkValid(&buf->blk)) {
        buf->blk = kNoRun;
        return -1;
    }
    buf->pData = static_cast<char*>(buf->blk.address);
    buf->size = buf->blk.length;
    buf->pCur = buf->pData;
    return 0;
}

extern "C" int wrpResetInfoBuf(WRP_INFO_BUF* buf) {
    if (!buf) return -1;
    // Zeroes the whole capacity, not just the used part, and rewinds pCur to the start.
    if (buf->pData && buf->size > 0) memset(buf->pData, 0, static_cast<size_t>(buf->size));
    buf->pCur = buf->pData;
    buf->used = 0;
    return 0;
}

extern "C" int wrpReAllocInfoBufAndCopy(WRP_INFO_BUF* buf, int blocks) {
    if (!buf) return -1;
    // pCur is saved as an offset because the reallocation may move the data. It is rebuilt against
    // the new address below.
    const ptrdiff_t curOff = buf->pData && buf->pCur ? buf->pCur - buf->pData : 0;
    if (ucl_reAllocMemBlkAndCopy(&buf->blk, blocks) != 0) return -1;
    buf->pData = static_cast<char*>(buf->blk.address);
    buf->size = buf->blk.length;
    buf->pCur = buf->pData + curOff;
    return 0;
}

extern "C" int wrpClearUpInfoBuf(WRP_INFO_BUF* buf) {
    // Returns -3 for a null record and -1 when no run is owned. It returns -2 when the run is
    // invalid or cannot be freed, which leaves the record as it was.
    if (!buf) return -3;
    const bool noRun = buf->blk.address == nullptr && buf->blk.length == 0;
    if (noRun) {
        clearRecord(buf);
        return -1;
    }
    if (!ucl_isMemBlkValid(&buf->blk) || ucl_freeMemBlk(&buf->blk) != 0) return -2;
    clearRecord(buf);
    return 0;
}
