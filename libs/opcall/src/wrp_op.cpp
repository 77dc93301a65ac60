// Operation requests: one loopback TCP exchange per request, and the call
// shapes built on it (single op, group, variable output, held transaction).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "inet.h"
#include "opcall.h"
#include "wire.h"

namespace {

using namespace wrpwire;

std::atomic<int> g_port{0};
// Process-wide time-out of one call in milliseconds; 0: the defaults (the
// system's connect, a 120-second reply wait).
std::atomic<int> g_timeoutMsec{0};
// The calling thread's deadline (monotonic milliseconds), 0 when none: set
// by a call shape for its exchanges, or by the caller for several calls.
thread_local int64_t t_deadline = 0;

// The process-wide context of wrpGetTransID and its companions.
pthread_mutex_t g_procMutex = PTHREAD_MUTEX_INITIALIZER;
WRP_COMMDATA g_procCommData{};

WRP_COMMDATA procContext() {
    pthread_mutex_lock(&g_procMutex);
    WRP_COMMDATA c = g_procCommData;
    pthread_mutex_unlock(&g_procMutex);
    return c;
}

void setProcContext(const WRP_COMMDATA* c, bool onlyClearId) {
    pthread_mutex_lock(&g_procMutex);
    if (onlyClearId)
        g_procCommData.transId = 0;
    else
        g_procCommData = *c;
    pthread_mutex_unlock(&g_procMutex);
}

#define WRP_ERR(fmt, ...) printf("[Error]%s():%5d @ " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define WRP_MSG(text) printf("[WRP][%s:%d]%s\n", __func__, __LINE__, text)

int64_t nowMsec() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The deadline of an exchange that starts now: the thread's, else the
// process-wide time-out from now, else 0 (no bound but the reply wait).
int64_t exchangeDeadline() {
    if (t_deadline != 0) return t_deadline;
    const int t = g_timeoutMsec.load(std::memory_order_relaxed);
    return t > 0 ? nowMsec() + t : 0;
}

// One deadline for all exchanges of a call (begin, operations, commit or
// withdraw) when a time-out is set and the caller has not set its own.
class CallDeadline {
public:
    CallDeadline() {
        const int t = g_timeoutMsec.load(std::memory_order_relaxed);
        if (t_deadline == 0 && t > 0) {
            t_deadline = nowMsec() + t;
            owned_ = true;
        }
    }
    ~CallDeadline() {
        if (owned_) t_deadline = 0;
    }
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

private:
    bool owned_ = false;
};

// Milliseconds left until deadline for poll(): -1 without deadline, 0 once
// it has passed.
int pollLeft(int64_t deadline) {
    if (deadline == 0) return -1;
    int64_t left = deadline - nowMsec();
    if (left < 0) left = 0;
    return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

// Waits until fd is ready for events or the deadline passes: 1 ready, 0
// time-out, -1 error.
int waitFor(int fd, short events, int64_t deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, pollLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

// Waits until fd is readable or the deadline passes: 1 readable, 0 time-out, -1 error.
int waitReadable(int fd, int64_t deadline) {
    return waitFor(fd, POLLIN, deadline);
}

// Receives what is there (up to len bytes), waiting for it until the
// deadline: bytes received, 0 when the peer closed, -1 on error, -2 on time-out.
long recvSome(int fd, unsigned char* buf, size_t len, int64_t deadline) {
    for (;;) {
        ssize_t n = recv(fd, buf, len, MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        int w = waitReadable(fd, deadline);
        if (w == 0) return -2;
        if (w < 0) return -1;
    }
}

// Fills buf[*have .. want) from the socket; 1, or the failing recvSome result.
long recvUpTo(int fd, unsigned char* buf, size_t* have, size_t want, size_t room, int64_t deadline) {
    while (*have < want) {
        long n = recvSome(fd, buf + *have, room - *have, deadline);
        if (n <= 0) return n;
        *have += static_cast<size_t>(n);
    }
    return 1;
}

// A non-blocking socket connected to the request service, the connection
// bounded by deadline (0: as long as the system's connect tries).
int sockInit(int64_t deadline) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        WRP_ERR("g_webToUcmSocket: g_webToUcmSocket failed\r\n");
        return -1;
    }
    int port = g_port.load(std::memory_order_relaxed);
    const sockaddr_in sa = opcall::inetAddr(INADDR_LOOPBACK, port > 0 ? port : WRP_SERVER_PORT);
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
        // The handshake goes on without us; wait for its end.
        const int w = waitFor(fd, POLLOUT, deadline);
        int err = 0;
        socklen_t len = sizeof err;
        if (w == 0) {
            WRP_ERR("ERROR_GENERAL_TIMEOUT fd=%d\r\n", fd);
        } else if (w > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
            rc = 0;
        }
    }
    if (rc != 0) {
        WRP_ERR("g_webToUcmSocket: connect failed\r\n");
        close(fd);
        return -1;
    }
    return fd;
}

int sendRequest(int fd, const unsigned char* p, size_t len, int64_t deadline) {
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int w = waitFor(fd, POLLOUT, deadline);
            if (w > 0) continue;
            if (w == 0) WRP_ERR("ERROR_GENERAL_TIMEOUT fd=%d\r\n", fd);
            WRP_ERR("ret[%d][%d].\r\n", static_cast<int>(n), w == 0 ? ETIMEDOUT : errno);
            return -1;
        }
        if (n <= 0) {
            WRP_ERR("ret[%d][%d].\r\n", static_cast<int>(n), errno);
            return -1;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

int wrpwire::readReply(int fd, int32_t* result, void** ppReply, int* pReplyLen, int64_t deadline) {
    *pReplyLen = 0;
    if (deadline == 0) deadline = nowMsec() + WRP_REPLY_TIMEOUT_SEC * 1000;
    int w = waitReadable(fd, deadline);
    if (w == 0) {
        WRP_ERR("ERROR_GENERAL_TIMEOUT fd=%d\r\n", fd);
        return -1;
    }
    if (w < 0) {
        WRP_ERR("SYS_ERROR_SOCKET_GENERAL fd=%d\r\n", fd);
        return -1;
    }
    // Small replies arrive whole: take the header and the start of the data at once.
    unsigned char stage[kReplyDataHdrLen + 512];
    size_t have = 0;
    long n = recvUpTo(fd, stage, &have, kReplyHdrLen, sizeof stage, deadline);
    if (n <= 0) {
        if (n == -2) WRP_ERR("ERROR_GENERAL_TIMEOUT fd=%d\r\n", fd);
        WRP_ERR("wmnetTcpRead recv header error[%d]!\r\n", errno);
        return -1;
    }
    MsgHdr hdr;
    memcpy(&hdr, stage, sizeof hdr);
    *result = hdr.result;
    if (hdr.totalLen == kReplyHdrLen) return 0;  // a reply without data
    if (hdr.totalLen < kReplyDataHdrLen || hdr.totalLen - kReplyDataHdrLen > kMaxReplyData) {
        WRP_ERR("wmnetTcpRead recv header error[%d]!\r\n", static_cast<int>(hdr.totalLen));
        return -1;
    }
    n = recvUpTo(fd, stage, &have, kReplyDataHdrLen, sizeof stage, deadline);
    if (n <= 0) {
        if (n == -2) WRP_ERR("ERROR_GENERAL_TIMEOUT fd=%d\r\n", fd);
        WRP_ERR("wmnetTcpRead recv header error[%d]!\r\n", errno);
        return -1;
    }
    const size_t dataLen = hdr.totalLen - kReplyDataHdrLen;
    // The pool clears its blocks, so the data ends with a NUL.
    auto* data = static_cast<unsigned char*>(ucl_memMalloc(dataLen + 1));
    if (!data) {
        WRP_ERR("allocMemBlk error[%d]!\r\n", static_cast<int>(dataLen + 1));
        return -1;
    }
    *ppReply = data;
    size_t got = have - kReplyDataHdrLen;
    if (got > dataLen) got = dataLen;  // anything behind the reply is not ours
    memcpy(data, stage + kReplyDataHdrLen, got);
    n = recvUpTo(fd, data, &got, dataLen, dataLen, deadline);
    if (n <= 0) {
        if (n == -2) WRP_ERR("ERROR_GENERAL_TIMEOUT fd=%d\r\n", fd);
        WRP_ERR("wmnetTcpRead error[%d]!\r\n", errno);
        return -1;
    }
    *pReplyLen = static_cast<int>(dataLen);
    return 0;
}

namespace {

int mapResult(int32_t code) {
    switch (code) {
    case 0: return 0;
    case -2: return WRP_RES_TOO_LONG;
    case -3: return WRP_RES_SHORT;
    case -4: return WRP_RES_CODE4;
    case -5: return WRP_RES_NO_MODULE;
    case -6: return WRP_RES_BAD_HEADER;
    default: return WRP_RES_OP_FAILED;  // -1 and anything unknown is a failure
    }
}

// A fixed-size (out != null or outSize given) or variable-size call.
struct CallOut {
    bool variable;
    void* out;        // fixed: buffer of outSize bytes
    int outSize;
    void** ppOut;     // variable
    int* pOutSize;
};

int doCall(WRP_COMMDATA* ctx, uint32_t opId, const void* in, int inSize, const CallOut& co) {
    if (inSize < 0 || (inSize > 0 && !in) || inSize > kMaxBodyLen - 4) {
        WRP_MSG("Invalid input!");
        return -1;
    }
    if (!co.variable && (co.outSize < 0 || (co.outSize > 0 && !co.out))) {
        WRP_MSG("Invalid output!");
        return -1;
    }
    const size_t bodyLen = static_cast<size_t>(inSize) + 4;
    auto* body = static_cast<unsigned char*>(malloc(bodyLen));
    if (!body) {
        WRP_MSG("Mem Error!");
        return -1;
    }
    memcpy(body, &opId, 4);
    if (inSize > 0) memcpy(body + 4, in, static_cast<size_t>(inSize));
    void* reply = nullptr;
    int replyLen = 0;
    int rc = wrpDoSockCmdNew(body, static_cast<int>(bodyLen), ctx, &reply, &replyLen);
    free(body);
    int result = 0;
    if (rc != 0) {
        WRP_MSG("Fail to do sock!");
        result = -1;
    } else if (!co.variable) {
        if (replyLen != co.outSize) {
            printf("[WRP][%s:%d]%s %d != %d\n", __func__, __LINE__, "Inconsist outMsgLen!", replyLen, co.outSize);
            result = -1;
        } else if (replyLen > 0) {
            memcpy(co.out, reply, static_cast<size_t>(replyLen));
        }
    } else {
        if (replyLen > 0 && co.ppOut) {
            void* copy = malloc(static_cast<size_t>(replyLen));
            if (!copy) {
                WRP_MSG("Mem Error!");
                result = -1;
            } else {
                memcpy(copy, reply, static_cast<size_t>(replyLen));
                *co.ppOut = copy;
            }
        }
        if (result == 0 && co.pOutSize) *co.pOutSize = replyLen;
    }
    ucl_memFree(reply);
    return result;
}

// Sends one transaction message for ctx and checks the reply; on success
// *pTransId receives the reply's transaction ID word.
int transExchange(int kind, int transType, uint32_t transId, int* pTransId, const char* what) {
    WRP_COMMDATA local;
    wrpCommdataInit(&local);
    const int size = ucm_ui_req_msg_size();
    auto* msg = static_cast<unsigned char*>(ucl_memMalloc(static_cast<size_t>(size)));
    if (!msg) {
        printf("[WRP][%s:%d]malloc(%d) failed.\n", what, __LINE__, size);
        return -1;
    }
    int rc = kind == kTransBegin    ? ucm_ui_req_trans_begin(msg, transType)
             : kind == kTransCommit ? ucm_ui_req_trans_commit(msg, transId)
                                    : ucm_ui_req_trans_withdraw(msg, transId);
    if (rc != 0) {
        printf("[WRP][%s:%d]ucm_ui_set_transBegin() failed(%d).\n", what, __LINE__, rc);
        ucl_memFree(msg);
        return -1;
    }
    void* reply = nullptr;
    int replyLen = 0;
    rc = wrpDoSockCmdNew(msg, size, &local, &reply, &replyLen);
    ucl_memFree(msg);
    int result = 0;
    if (rc != 0) {
        printf("[WRP][%s:%d]wrpDoSockCmdNew() failed(%d).\n", what, __LINE__, rc);
        result = -1;
    } else if ((rc = ucm_ui_resp_check_result(reply, replyLen)) != 0) {
        printf("[WRP][%s:%d]ucm_ui_resp_check_result() failed(%d).\n", what, __LINE__, rc);
        result = -1;
    } else if (pTransId && (rc = ucm_ui_resp_get_transId(reply, pTransId)) != 0) {
        printf("[WRP][%s:%d]ucm_ui_get_transId() failed(%d).\n", what, __LINE__, rc);
        result = -1;
    }
    ucl_memFree(reply);
    return result;
}

// Runs step(ctx, i) for i in [0, count) inside one transaction: commits
// when every step succeeded, else withdraws.
template <typename Step>
int groupDo(int count, int transType, const char* name, Step step) {
    const CallDeadline bound;
    WRP_COMMDATA ctx;
    wrpCommdataInit(&ctx);
    wrpSetCommdataOwner(&ctx, WRP_OP_OWNER);
    if (WRP_TRANS_START(&ctx, transType) != 0) {
        printf("[WRP][%s:%d]Failed trans!\n", name, __LINE__);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (step(&ctx, i) != 0) {
            WRP_TRANS_WITHDRAW(&ctx);
            return -1;
        }
    }
    int rc = WRP_TRANS_COMMIT(&ctx);
    if (rc != 0) {
        WRP_TRANS_WITHDRAW(&ctx);
        return rc;
    }
    return 0;
}

int itemsDo(WRP_OP_ITEM* items, int count, int transType, const char* name) {
    return groupDo(count, transType, name, [items](WRP_COMMDATA* ctx, int i) {
        const WRP_OP_ITEM& it = items[i];
        return doCall(ctx, it.opId, it.pInData, it.inSize, CallOut{false, it.pOutData, it.outSize, nullptr, nullptr});
    });
}

}  // namespace

// ---- one exchange ----

extern "C" int wrpDoSockCmdNew(const void* body, int bodyLen, WRP_COMMDATA* ctx, void** ppReply, int* pReplyLen) {
    if (!body) {
        WRP_ERR("pMsgBodyData is null \r\n");
        return -1;
    }
    if (!ctx) {
        WRP_ERR("pCommData is null \r\n");
        return -1;
    }
    if (wrpCommdataCheck(ctx) != 0) {
        WRP_ERR("pCommData is wrong \r\n");
        return -1;
    }
    // The sub-message length is a 16-bit field.
    if (bodyLen < 0 || bodyLen > kMaxBodyLen || !ppReply || !pReplyLen) {
        WRP_ERR("pMsgBodyData length %d is wrong \r\n", bodyLen);
        return -1;
    }
    // One deadline for the whole exchange: connect, send and reply.
    const int64_t deadline = exchangeDeadline();
    int fd = sockInit(deadline);
    if (fd < 0) {
        WRP_ERR("wrpSockInit failed \r\n");
        return -1;
    }
    const size_t total = static_cast<size_t>(bodyLen) + kReplyDataHdrLen;
    UCL_MEM_BLK run;
    ucl_allocMemBlk(&run, static_cast<int>(total / UCL_MEM_BLK_SIZE + 1));
    if (!ucl_isMemBlkValid(&run)) {
        WRP_ERR("allocMemBlk error[%d]!\r\n", static_cast<int>(total));
        close(fd);
        return -1;
    }
    auto* req = static_cast<unsigned char*>(run.address);
    MsgHdr hdr{};
    hdr.version = 1;
    hdr.subMsgCount = 1;
    hdr.totalLen = static_cast<uint32_t>(total);
    hdr.transId = ctx->transId;
    SubMsgHdr sub{};
    sub.modId = ctx->owner;
    sub.opType = static_cast<uint16_t>(ctx->opType);
    sub.subMsgLen = static_cast<uint16_t>(bodyLen + static_cast<int>(sizeof(SubMsgHdr)));
    memcpy(req, &hdr, sizeof hdr);
    memcpy(req + sizeof hdr, &sub, sizeof sub);
    memcpy(req + kReplyDataHdrLen, body, static_cast<size_t>(bodyLen));

    int result = -1;
    int32_t code = 0;
    if (sendRequest(fd, req, total, deadline) != 0) {
        WRP_ERR("wrpSockSendRequest failed \r\n");
    } else if (readReply(fd, &code, ppReply, pReplyLen, deadline) != 0) {
        WRP_ERR("wrpSockGetReponseNew failed \r\n");
    } else {
        result = 0;
    }
    if (close(fd) != 0) {
        WRP_ERR("wmnetSocketClose(g_webToUcmSocket) failed\r\n");
        WRP_ERR("wrpSockClose failed \r\n");
        result = -1;
    }
    ucl_freeMemBlk(&run);
    return result == 0 ? mapResult(code) : -1;
}

// ---- transaction messages ----

extern "C" int ucm_ui_req_msg_size(void) {
    return static_cast<int>(kTransMsgLen);
}

namespace {
int fillTrans(void* buf, uint32_t type, uint32_t transType, uint32_t transId) {
    if (!buf) return -1;
    PrivMsgHdr h{};
    h.msgType = type;
    h.dataLen = 4;
    h.transType = transType;
    memcpy(buf, &h, sizeof h);
    memcpy(static_cast<unsigned char*>(buf) + sizeof h, &transId, 4);
    return 0;
}
}  // namespace

extern "C" int ucm_ui_req_trans_begin(void* buf, int transType) {
    return fillTrans(buf, kTransBegin, static_cast<uint32_t>(transType), 0);
}

extern "C" int ucm_ui_req_trans_commit(void* buf, uint32_t transId) {
    return fillTrans(buf, kTransCommit, 0, transId);
}

extern "C" int ucm_ui_req_trans_withdraw(void* buf, uint32_t transId) {
    return fillTrans(buf, kTransWithdraw, 0, transId);
}

extern "C" int ucm_ui_resp_check_result(const void* reply, int len) {
    if (!reply || len < static_cast<int>(sizeof(PrivMsgHdr))) return -1;
    PrivMsgHdr h;
    memcpy(&h, reply, sizeof h);
    if (static_cast<uint64_t>(len) < static_cast<uint64_t>(h.dataLen) + sizeof h) return -1;
    return h.result == 0 ? 0 : -1;
}

extern "C" int ucm_ui_resp_get_transId(const void* reply, int* pTransId) {
    if (!reply || !pTransId) return -1;
    memcpy(pTransId, static_cast<const unsigned char*>(reply) + sizeof(PrivMsgHdr), sizeof *pTransId);
    return 0;
}

extern "C" int WRP_TRANS_START(WRP_COMMDATA* ctx, int transType) {
    if (!ctx) return -1;
    int id = 0;
    if (transExchange(kTransBegin, transType, 0, &id, __func__) != 0) return -1;
    ctx->transId = static_cast<uint32_t>(id);
    return 0;
}

extern "C" int WRP_TRANS_COMMIT(WRP_COMMDATA* ctx) {
    if (!ctx) return -1;
    return transExchange(kTransCommit, 0, ctx->transId, nullptr, __func__);
}

extern "C" int WRP_TRANS_WITHDRAW(WRP_COMMDATA* ctx) {
    if (!ctx) return -1;
    if (transExchange(kTransWithdraw, 0, ctx->transId, nullptr, __func__) != 0) return -1;
    ctx->transId = 0;
    return 0;
}

// ---- the context ----

extern "C" int wrpCommdataInit(WRP_COMMDATA* ctx) {
    if (!ctx) {
        WRP_ERR("pCommData is null\r\n");
        return -1;
    }
    memset(ctx, 0, sizeof *ctx);
    ctx->flags = 1;
    return 0;
}

extern "C" int wrpCommdataCheck(const WRP_COMMDATA* ctx) {
    if (!ctx) {
        WRP_ERR("pCommData is null\r\n");
        return -1;
    }
    if (ctx->flags >= 4) {
        WRP_ERR("pCommData->flags is wrong\r\n");
        return -1;
    }
    return 0;
}

extern "C" int wrpSetCommdataOwner(WRP_COMMDATA* ctx, int owner) {
    if (!ctx) {
        WRP_ERR("pCommData is null\r\n");
        return -1;
    }
    ctx->owner = owner;
    return 0;
}

extern "C" int wrpSetCommdataOpType(WRP_COMMDATA* ctx, int opType) {
    if (!ctx) {
        WRP_ERR("pCommData is null\r\n");
        return -1;
    }
    ctx->opType = static_cast<uint32_t>(opType);
    return 0;
}

// ---- call shapes ----

extern "C" int wrpOpGrpDo(WRP_OP_ITEM* items, int size, int transType) {
    const int count = size > 0 ? size / static_cast<int>(sizeof(WRP_OP_ITEM)) : 0;
    if (!items || count == 0) {
        WRP_MSG("No op item!");
        return -1;
    }
    return itemsDo(items, count, transType, __func__);
}

extern "C" int wrpOpDo(uint32_t opId, const void* in, int inSize, void* out, int outSize, int transType) {
    WRP_OP_ITEM item{opId, in, inSize, out, outSize};
    return itemsDo(&item, 1, transType, "wrpOpGrpDo");
}

extern "C" int wrpOpDoVar(uint32_t opId, const void* in, int inSize, void** ppOut, int* pOutSize, int transType) {
    const CallOut co{true, nullptr, 0, ppOut, pOutSize};
    return groupDo(1, transType, "l_wrpOpGrpDoVar",
                   [&](WRP_COMMDATA* ctx, int) { return doCall(ctx, opId, in, inSize, co); });
}

extern "C" int wrpOpDoSock(WRP_COMMDATA ctx, uint32_t opId, const void* in, int inSize, void* out, int outSize) {
    CallOut co{false, out, outSize, nullptr, nullptr};
    return doCall(&ctx, opId, in, inSize, co);
}

extern "C" int wrpGetTransID(int transType) {
    WRP_COMMDATA ctx;
    wrpCommdataInit(&ctx);
    wrpSetCommdataOwner(&ctx, WRP_OP_OWNER);
    int rc = WRP_TRANS_START(&ctx, transType);
    setProcContext(&ctx, false);
    if (rc != 0) {
        printf("[WRP][%s:%d]Failed trans!\n", __func__, __LINE__);
        return -1;
    }
    return 0;
}

extern "C" int wrpCommitTransID(void) {
    WRP_COMMDATA ctx = procContext();
    return WRP_TRANS_COMMIT(&ctx);
}

extern "C" int wrpWithdrawTransID(void) {
    WRP_COMMDATA ctx = procContext();
    int rc = WRP_TRANS_WITHDRAW(&ctx);
    if (rc == 0) setProcContext(nullptr, true);
    return rc;
}

extern "C" int wrpDoCmdWithoutID(uint32_t opId, const void* in, int inSize, void** ppOut, int* pOutSize) {
    WRP_COMMDATA ctx = procContext();
    CallOut co{true, nullptr, 0, ppOut, pOutSize};
    return doCall(&ctx, opId, in, inSize, co);
}

// ---- seams ----

extern "C" void wrpSetServerPort(int port) {
    g_port.store(port > 0 && port <= 65535 ? port : 0, std::memory_order_relaxed);
}

extern "C" void wrpSetCallTimeoutMsec(int msec) {
    g_timeoutMsec.store(msec > 0 ? msec : 0, std::memory_order_relaxed);
}

extern "C" void wrpSetReplyTimeoutMsec(int msec) {
    wrpSetCallTimeoutMsec(msec);
}

extern "C" void wrpSetThreadDeadlineMsec(int msec) {
    t_deadline = msec > 0 ? nowMsec() + msec : 0;
}
