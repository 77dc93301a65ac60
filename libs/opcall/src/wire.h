// Wire records of the request socket, as the client sees them.  All fields
// are little-endian (the device's byte order); records are read and written
// with memcpy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "poolmgr.h"

namespace wrpwire {

// Request and reply header, 24 bytes.
struct MsgHdr {
    uint8_t version;
    uint8_t subMsgCount;
    uint16_t reserved0;
    uint32_t totalLen;
    uint32_t transId;
    int32_t result;  // replies only
    uint32_t reserved1[2];
};
static_assert(sizeof(MsgHdr) == 24);
static_assert(offsetof(MsgHdr, totalLen) == 4 && offsetof(MsgHdr, transId) == 8 && offsetof(MsgHdr, result) == 12);

// Sub-message header, 8 bytes at offset 24.
struct SubMsgHdr {
    int32_t modId;
    uint16_t opType;
    uint16_t subMsgLen;  // 8 + data length
};
static_assert(sizeof(SubMsgHdr) == 8);
static_assert(offsetof(SubMsgHdr, opType) == 4 && offsetof(SubMsgHdr, subMsgLen) == 6);

// Header of a transaction message, 20 bytes; the transaction ID word follows.
struct PrivMsgHdr {
    uint32_t msgType;
    int32_t result;
    uint32_t dataLen;
    uint32_t reserved;
    uint32_t transType;
};
static_assert(sizeof(PrivMsgHdr) == 20);

constexpr uint32_t kTransBegin = 0x101;
constexpr uint32_t kTransCommit = 0x102;
constexpr uint32_t kTransWithdraw = 0x103;
constexpr size_t kTransMsgLen = sizeof(PrivMsgHdr) + 4;

// Flags of a request on the local socket, in the header's reserved word at
// offset 16: run only when the connection's previous request succeeded; use
// the transaction the connection's last begin started.  A request that is
// not run is answered kResSkipped.
constexpr uint32_t kLocalChained = 0x1;
constexpr uint32_t kLocalOwnTrans = 0x2;
constexpr int32_t kResSkipped = -7;

// Largest request the daemon takes.
constexpr size_t kMaxRequestLen = 4096;

constexpr size_t kReplyHdrLen = sizeof(MsgHdr);                          // 24
constexpr size_t kReplyDataHdrLen = sizeof(MsgHdr) + sizeof(SubMsgHdr);  // 32
// Largest body whose sub-message length still fits its 16-bit field.
constexpr int kMaxBodyLen = 0xFFFF - static_cast<int>(sizeof(SubMsgHdr));
// Largest reply data the pool can hold (with its trailing NUL).
constexpr size_t kMaxReplyData = static_cast<size_t>(UCL_MEM_BLK_SIZE) * UCL_MEM_BLK_NUM - UCL_MEM_HDR_SIZE - 1;

// Reads one reply from fd: its result code into *result and its data, if
// any, into a new pool buffer stored in *ppReply (with a NUL behind the data)
// whose length goes to *pReplyLen, all by deadline (monotonic milliseconds;
// 0: within the 120-second reply wait). 0, or -1 on a time-out, a receive
// error, a peer that closes early or a length the reply cannot have.
int readReply(int fd, int32_t* result, void** ppReply, int* pReplyLen, int64_t deadline = 0);

}  // namespace wrpwire
