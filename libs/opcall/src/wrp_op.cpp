// Operation requests: one exchange per request, and the call shapes built on
// it (single op, group, variable output, held transaction).
//
// An exchange goes over the daemon's local socket when it offers one: kept
// connections (a small pool per process), and a call in its own transaction
// sends its begin, its first operation and, for a single operation, its
// commit at once (the flags of ucm.h tie them together on the daemon's side).
// Otherwise, and whenever the server port was changed, it is one loopback TCP
// connection per exchange.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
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

// Sends len bytes by deadline: 0, or -1 (printed unless quiet).
int sendRequest(int fd, const unsigned char* p, size_t len, int64_t deadline, bool quiet = false) {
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
            if (!quiet) WRP_ERR("ret[%d][%d].\r\n", static_cast<int>(n), errno);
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

// ---- kept connections to the local socket ----

// A connection with what it has received beyond the replies read so far.
struct LocalConn {
    int fd = -1;
    unsigned gen = 0;      // the path generation it was made for
    bool reused = false;   // taken from the pool (its server side may have closed it)
    size_t beg = 0, end = 0;
    unsigned char buf[1024];
};

constexpr int kPoolMax = 16;
pthread_mutex_t g_poolMutex = PTHREAD_MUTEX_INITIALIZER;
LocalConn* g_pool[kPoolMax];  // idle connections, guarded by g_poolMutex
int g_poolCount = 0;
unsigned g_pathGen = 1;       // changes with the path: older connections are dropped
bool g_pathSet = false;       // a path other than the default was set (wrpSetLocalPath)
bool g_localOn = true;        // the local socket is to be used at all
char g_localPath[sizeof(sockaddr_un::sun_path)] = WRP_LOCAL_PATH;
pthread_once_t g_forkOnce = PTHREAD_ONCE_INIT;

void destroyConn(LocalConn* c) {
    if (!c) return;
    if (c->fd >= 0) close(c->fd);
    c->~LocalConn();
    std::free(c);  // the library stays free of the C++ runtime: no operator new/delete
}

// A child of fork() must not share the parent's connections: it drops its
// copies (the parent's stay open) and makes its own.
void forkPrepare() { pthread_mutex_lock(&g_poolMutex); }
void forkParent() { pthread_mutex_unlock(&g_poolMutex); }
void forkChild() {
    // Only descriptors are given back here: the child's allocator may not be
    // usable yet with every C library, so the few records are left as they are.
    for (int i = 0; i < g_poolCount; ++i) close(g_pool[i]->fd);
    g_poolCount = 0;
    ++g_pathGen;  // connections busy in other threads at the fork are not kept
    pthread_mutex_unlock(&g_poolMutex);
}
void installForkHandlers() { pthread_atfork(forkPrepare, forkParent, forkChild); }

// True when the server is the daemon's user or root.
bool peerTrusted(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == 0 || cred.uid == geteuid();
}

// A connection to the local socket: an idle one unless fresh is set, else a
// new one; nullptr when there is no local socket to use (not offered, not
// this process's to use, or its backlog full), and the caller goes by TCP.
LocalConn* acquireConn(bool fresh) {
    pthread_once(&g_forkOnce, installForkHandlers);
    char path[sizeof g_localPath];
    unsigned gen;
    pthread_mutex_lock(&g_poolMutex);
    // A changed server port points somewhere else: TCP only, unless a local
    // path was given as well.
    if (!g_localOn || (!g_pathSet && g_port.load(std::memory_order_relaxed) != 0)) path[0] = '\0';
    else memcpy(path, g_localPath, sizeof path);
    gen = g_pathGen;
    LocalConn* c = nullptr;
    while (path[0] && !fresh && !c && g_poolCount > 0) {
        c = g_pool[--g_poolCount];
        if (c->gen != gen) {
            destroyConn(c);
            c = nullptr;
        }
    }
    pthread_mutex_unlock(&g_poolMutex);
    if (c) {
        c->reused = true;
        return c;
    }
    if (!path[0]) return nullptr;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path, sizeof path);
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || !peerTrusted(fd)) {
        close(fd);
        return nullptr;
    }
    void* block = std::malloc(sizeof(LocalConn));
    if (!block) {
        close(fd);
        return nullptr;
    }
    c = new (block) LocalConn;
    c->fd = fd;
    c->gen = gen;
    return c;
}

// Gives a connection back: kept for the next call when keep is set and it is
// in step (nothing unread), else closed.
void releaseConn(LocalConn* c, bool keep) {
    if (!c) return;
    if (keep && c->beg == c->end) {
        pthread_mutex_lock(&g_poolMutex);
        if (c->gen == g_pathGen && g_poolCount < kPoolMax) {
            c->beg = c->end = 0;
            g_pool[g_poolCount++] = c;
            c = nullptr;
        }
        pthread_mutex_unlock(&g_poolMutex);
    }
    destroyConn(c);
}

// Has c's buffer hold need bytes from its start: 1, or recvSome's failure.
long connFill(LocalConn* c, size_t need, int64_t deadline) {
    if (c->end - c->beg >= need) return 1;
    if (c->beg > 0) {
        memmove(c->buf, c->buf + c->beg, c->end - c->beg);
        c->end -= c->beg;
        c->beg = 0;
    }
    // With nothing buffered the reply is still on its way: wait for it first
    // rather than try a receive that finds nothing.
    if (c->end == 0) {
        const int w = waitReadable(c->fd, deadline);
        if (w == 0) return -2;
        if (w < 0) return -1;
    }
    size_t have = c->end;
    const long n = recvUpTo(c->fd, c->buf, &have, need, sizeof c->buf, deadline);
    c->end = have;
    return n;
}

constexpr int kReadStale = -2;

// readReply for a kept connection, whose next reply may already be in its
// buffer.  With quietStale, a connection the server closed before any byte
// of this reply gives kReadStale without a message (the request never ran:
// the daemon closes a connection without reply only before reading from it,
// or for requests that run nothing).
int connReadReply(LocalConn* c, int32_t* result, void** ppReply, int* pReplyLen, int64_t deadline,
                  bool quietStale) {
    *pReplyLen = 0;
    if (deadline == 0) deadline = nowMsec() + WRP_REPLY_TIMEOUT_SEC * 1000;
    const bool empty = c->beg == c->end;
    long n = connFill(c, kReplyHdrLen, deadline);
    if (n <= 0) {
        if (quietStale && empty && c->beg == c->end &&
            (n == 0 || (n == -1 && (errno == ECONNRESET || errno == EPIPE))))
            return kReadStale;
        if (n == -2)
            WRP_ERR("ERROR_GENERAL_TIMEOUT fd=%d\r\n", c->fd);
        else
            WRP_ERR("wmnetTcpRead recv header error[%d]!\r\n", errno);
        return -1;
    }
    MsgHdr hdr;
    memcpy(&hdr, c->buf + c->beg, sizeof hdr);
    *result = hdr.result;
    if (hdr.totalLen == kReplyHdrLen) {
        c->beg += kReplyHdrLen;
        return 0;
    }
    if (hdr.totalLen < kReplyDataHdrLen || hdr.totalLen - kReplyDataHdrLen > kMaxReplyData) {
        WRP_ERR("wmnetTcpRead recv header error[%d]!\r\n", static_cast<int>(hdr.totalLen));
        return -1;
    }
    n = connFill(c, kReplyDataHdrLen, deadline);
    if (n <= 0) {
        if (n == -2) WRP_ERR("ERROR_GENERAL_TIMEOUT fd=%d\r\n", c->fd);
        WRP_ERR("wmnetTcpRead recv header error[%d]!\r\n", errno);
        return -1;
    }
    c->beg += kReplyDataHdrLen;
    const size_t dataLen = hdr.totalLen - kReplyDataHdrLen;
    auto* data = static_cast<unsigned char*>(ucl_memMalloc(dataLen + 1));
    if (!data) {
        WRP_ERR("allocMemBlk error[%d]!\r\n", static_cast<int>(dataLen + 1));
        return -1;
    }
    *ppReply = data;
    size_t got = c->end - c->beg;
    if (got > dataLen) got = dataLen;
    memcpy(data, c->buf + c->beg, got);
    c->beg += got;
    n = recvUpTo(c->fd, data, &got, dataLen, dataLen, deadline);
    if (n <= 0) {
        if (n == -2) WRP_ERR("ERROR_GENERAL_TIMEOUT fd=%d\r\n", c->fd);
        WRP_ERR("wmnetTcpRead error[%d]!\r\n", errno);
        return -1;
    }
    *pReplyLen = static_cast<int>(dataLen);
    return 0;
}

// Writes one request (header, then body1 and body2) at out: 32 + len1 + len2 bytes.
size_t putRequest(unsigned char* out, int32_t owner, uint32_t opType, uint32_t transId, uint32_t flags,
                  const void* body1, size_t len1, const void* body2 = nullptr, size_t len2 = 0) {
    MsgHdr hdr{};
    hdr.version = 1;
    hdr.subMsgCount = 1;
    hdr.totalLen = static_cast<uint32_t>(kReplyDataHdrLen + len1 + len2);
    hdr.transId = transId;
    hdr.reserved1[0] = flags;
    SubMsgHdr sub{};
    sub.modId = owner;
    sub.opType = static_cast<uint16_t>(opType);
    sub.subMsgLen = static_cast<uint16_t>(sizeof sub + len1 + len2);
    memcpy(out, &hdr, sizeof hdr);
    memcpy(out + sizeof hdr, &sub, sizeof sub);
    if (len1 > 0) memcpy(out + kReplyDataHdrLen, body1, len1);
    if (len2 > 0) memcpy(out + kReplyDataHdrLen + len1, body2, len2);
    return kReplyDataHdrLen + len1 + len2;
}

constexpr int kNoLocal = -100;

// One exchange over the local socket: as wrpDoSockCmdNew, or kNoLocal when
// the local socket is not to be had and nothing was sent.  A kept connection
// the daemon has closed meanwhile is replaced once.
int localExchange(const void* body, int bodyLen, const WRP_COMMDATA* ctx, void** ppReply, int* pReplyLen,
                  int64_t deadline) {
    const size_t total = static_cast<size_t>(bodyLen) + kReplyDataHdrLen;
    unsigned char small[512];
    auto* req = total <= sizeof small ? small : static_cast<unsigned char*>(malloc(total));
    if (!req) return kNoLocal;
    putRequest(req, ctx->owner, ctx->opType, ctx->transId, 0, body, static_cast<size_t>(bodyLen));
    // Only the transaction service and the operations are known to close a
    // connection without reply solely when nothing ran.
    const bool canRetry = ctx->owner == WRP_TRANS_OWNER || ctx->owner == WRP_OP_OWNER;
    int result = kNoLocal;
    for (int attempt = 0; attempt < 2; ++attempt) {
        LocalConn* c = acquireConn(attempt > 0);
        if (!c) break;
        const bool quiet = c->reused && canRetry;
        if (sendRequest(c->fd, req, total, deadline, quiet) != 0) {
            releaseConn(c, false);
            if (quiet) continue;
            WRP_ERR("wrpSockSendRequest failed \r\n");
            result = -1;
            break;
        }
        int32_t code = 0;
        const int r = connReadReply(c, &code, ppReply, pReplyLen, deadline, quiet);
        if (r == kReadStale) {
            releaseConn(c, false);
            continue;
        }
        if (r != 0) {
            WRP_ERR("wrpSockGetReponseNew failed \r\n");
            releaseConn(c, false);
            result = -1;
            break;
        }
        releaseConn(c, true);
        result = mapResult(code);
        break;
    }
    if (req != small) free(req);
    return result;
}

// A fixed-size (out != null or outSize given) or variable-size call.
struct CallOut {
    bool variable;
    void* out;        // fixed: buffer of outSize bytes
    int outSize;
    void** ppOut;     // variable
    int* pOutSize;
};

// One operation call of a call shape.
struct OpSpec {
    uint32_t opId;
    const void* in;
    int inSize;
    CallOut co;
};

bool inputValid(const OpSpec& op) {
    return !(op.inSize < 0 || (op.inSize > 0 && !op.in) || op.inSize > kMaxBodyLen - 4);
}

bool outputValid(const OpSpec& op) {
    return op.co.variable || !(op.co.outSize < 0 || (op.co.outSize > 0 && !op.co.out));
}

// The end of an operation call: rc and the reply of its exchange into the
// caller's output.  Releases the reply.  0 or -1.
int finishCall(int rc, void* reply, int replyLen, const CallOut& co) {
    int result = 0;
    if (rc != 0) {
        printf("[WRP][%s:%d]%s\n", "doCall", __LINE__, "Fail to do sock!");
        result = -1;
    } else if (!co.variable) {
        if (replyLen != co.outSize) {
            printf("[WRP][%s:%d]%s %d != %d\n", "doCall", __LINE__, "Inconsist outMsgLen!", replyLen, co.outSize);
            result = -1;
        } else if (replyLen > 0) {
            memcpy(co.out, reply, static_cast<size_t>(replyLen));
        }
    } else {
        if (replyLen > 0 && co.ppOut) {
            void* copy = malloc(static_cast<size_t>(replyLen));
            if (!copy) {
                printf("[WRP][%s:%d]%s\n", "doCall", __LINE__, "Mem Error!");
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

int doCall(WRP_COMMDATA* ctx, const OpSpec& op) {
    if (!inputValid(op)) {
        WRP_MSG("Invalid input!");
        return -1;
    }
    if (!outputValid(op)) {
        WRP_MSG("Invalid output!");
        return -1;
    }
    const size_t bodyLen = static_cast<size_t>(op.inSize) + 4;
    auto* body = static_cast<unsigned char*>(malloc(bodyLen));
    if (!body) {
        WRP_MSG("Mem Error!");
        return -1;
    }
    memcpy(body, &op.opId, 4);
    if (op.inSize > 0) memcpy(body + 4, op.in, static_cast<size_t>(op.inSize));
    void* reply = nullptr;
    int replyLen = 0;
    int rc = wrpDoSockCmdNew(body, static_cast<int>(bodyLen), ctx, &reply, &replyLen);
    free(body);
    return finishCall(rc, reply, replyLen, op.co);
}

// The end of a transaction exchange: checks rc and the reply; on success
// *pTransId (when given) receives the reply's transaction ID word.  Releases
// the reply.  0 or -1.
int finishTrans(int rc, void* reply, int replyLen, int* pTransId, const char* what) {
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
    return finishTrans(rc, reply, replyLen, pTransId, what);
}

// Reads the reply of one request sent in a row on c: the exchange's result
// as wrpDoSockCmdNew gives it (the reply in *ppReply), or -1 when the
// connection failed (printed; the connection is out of step then).
int rowReply(LocalConn* c, void** ppReply, int* pReplyLen, int64_t deadline) {
    int32_t code = 0;
    if (connReadReply(c, &code, ppReply, pReplyLen, deadline, false) != 0) {
        WRP_ERR("wrpSockGetReponseNew failed \r\n");
        return -1;
    }
    return mapResult(code);
}

// Outcome of a call shape over the local socket.
struct FastResult {
    bool handled;  // false: nothing was sent, take the exchange-by-exchange way
    int rc;
};

// A call shape in its own transaction over one kept connection: the begin,
// the first operation and (for a single operation) the commit leave at once;
// the daemon runs the operation only if the begin succeeded and commits the
// transaction that begin started.  Later operations of a group follow one by
// one, each only after the one before succeeded, the last with the commit.
// Messages and results are those of the exchange-by-exchange way.
template <typename SpecAt>
FastResult fastGroup(int count, int transType, const char* name, SpecAt specAt) {
    // Calls that fail before their exchange, or whose request the daemon
    // refuses as too long, take the exchange-by-exchange way and fail there.
    for (int i = 0; i < count; ++i) {
        const OpSpec op = specAt(i);
        if (!inputValid(op) || !outputValid(op) ||
            kReplyDataHdrLen + 4 + static_cast<size_t>(op.inSize) > kMaxRequestLen)
            return {false, 0};
    }
    const OpSpec first = specAt(0);
    const int64_t deadline = exchangeDeadline();
    unsigned char tmsg[kTransMsgLen];
    unsigned char cmsg[kTransMsgLen];
    ucm_ui_req_trans_begin(tmsg, transType);
    ucm_ui_req_trans_commit(cmsg, 0);
    // Room for the whole row: two transaction requests and the first operation.
    const size_t rowMax = 2 * (kReplyDataHdrLen + kTransMsgLen) + kReplyDataHdrLen + 4 + static_cast<size_t>(first.inSize);
    unsigned char small[1024];
    auto* row = rowMax <= sizeof small ? small : static_cast<unsigned char*>(malloc(rowMax));
    if (!row) return {false, 0};
    size_t len = putRequest(row, WRP_TRANS_OWNER, 0, 0, 0, tmsg, sizeof tmsg);
    len += putRequest(row + len, WRP_OP_OWNER, 0, 0, kLocalChained | kLocalOwnTrans, &first.opId, 4,
                      first.in, static_cast<size_t>(first.inSize));
    if (count == 1) len += putRequest(row + len, WRP_TRANS_OWNER, 0, 0, kLocalOwnTrans, cmsg, sizeof cmsg);

    LocalConn* c = nullptr;
    void* reply = nullptr;
    int replyLen = 0;
    int rc = -1;
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        c = acquireConn(attempt > 0);
        if (!c) break;
        const bool quiet = c->reused;
        if (sendRequest(c->fd, row, len, deadline, quiet) == 0) {
            int32_t code = 0;
            const int r = connReadReply(c, &code, &reply, &replyLen, deadline, quiet);
            if (r != kReadStale) {
                sent = true;
                if (r == 0) {
                    rc = mapResult(code);
                } else {
                    WRP_ERR("wrpSockGetReponseNew failed \r\n");
                    rc = -1;
                }
                break;
            }
        } else if (!quiet) {
            WRP_ERR("wrpSockSendRequest failed \r\n");
            sent = true;  // as a failed begin
            rc = -1;
            break;
        }
        releaseConn(c, false);
        c = nullptr;
    }
    if (row != small) free(row);
    if (!c && !sent) return {false, 0};

    // The begin.
    int id = 0;
    if (finishTrans(rc, reply, replyLen, &id, "WRP_TRANS_START") != 0) {
        releaseConn(c, false);
        printf("[WRP][%s:%d]Failed trans!\n", name, __LINE__);
        return {true, -1};
    }
    WRP_COMMDATA ctx;
    wrpCommdataInit(&ctx);
    wrpSetCommdataOwner(&ctx, WRP_OP_OWNER);
    ctx.transId = static_cast<uint32_t>(id);

    bool inStep = true;   // every request sent has been answered
    bool committed = false;
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const OpSpec op = i == 0 ? first : specAt(i);
        const bool last = i == count - 1;
        if (i > 0) {
            // The earlier operations succeeded: this one, and the commit with the last.
            const size_t need = 2 * kReplyDataHdrLen + 4 + static_cast<size_t>(op.inSize) + kTransMsgLen;
            auto* buf = need <= sizeof small ? small : static_cast<unsigned char*>(malloc(need));
            if (!buf) {
                WRP_MSG("Mem Error!");
                result = -1;
                break;
            }
            size_t n = putRequest(buf, WRP_OP_OWNER, 0, ctx.transId, 0, &op.opId, 4, op.in,
                                  static_cast<size_t>(op.inSize));
            if (last) {
                ucm_ui_req_trans_commit(cmsg, ctx.transId);
                n += putRequest(buf + n, WRP_TRANS_OWNER, 0, 0, 0, cmsg, sizeof cmsg);
            }
            const int s = sendRequest(c->fd, buf, n, deadline);
            if (buf != small) free(buf);
            if (s != 0) {
                WRP_ERR("wrpSockSendRequest failed \r\n");
                inStep = false;
                printf("[WRP][%s:%d]%s\n", "doCall", __LINE__, "Fail to do sock!");
                result = -1;
                break;
            }
        }
        reply = nullptr;
        replyLen = 0;
        rc = rowReply(c, &reply, &replyLen, deadline);
        if (rc == -1) inStep = false;
        result = finishCall(rc, reply, replyLen, op.co);
        if (!inStep) break;
        if (last) {
            // The commit went with it, whatever the operation's outcome.
            reply = nullptr;
            replyLen = 0;
            rc = rowReply(c, &reply, &replyLen, deadline);
            if (rc == -1) inStep = false;
            const int crc = finishTrans(rc, reply, replyLen, nullptr, "WRP_TRANS_COMMIT");
            committed = crc == 0;
            if (result == 0 && crc != 0) result = crc;
        }
        if (result != 0) break;
    }
    releaseConn(c, inStep);
    if (!committed) WRP_TRANS_WITHDRAW(&ctx);
    return {true, result};
}

// Runs the operations specAt(i), i in [0, count), inside one transaction:
// commits when every one succeeded, else withdraws.
template <typename SpecAt>
int groupDo(int count, int transType, const char* name, SpecAt specAt) {
    const CallDeadline bound;
    const FastResult fast = fastGroup(count, transType, name, specAt);
    if (fast.handled) return fast.rc;
    WRP_COMMDATA ctx;
    wrpCommdataInit(&ctx);
    wrpSetCommdataOwner(&ctx, WRP_OP_OWNER);
    if (WRP_TRANS_START(&ctx, transType) != 0) {
        printf("[WRP][%s:%d]Failed trans!\n", name, __LINE__);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (doCall(&ctx, specAt(i)) != 0) {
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
    return groupDo(count, transType, name, [items](int i) {
        const WRP_OP_ITEM& it = items[i];
        return OpSpec{it.opId, it.pInData, it.inSize, CallOut{false, it.pOutData, it.outSize, nullptr, nullptr}};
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
    const int local = localExchange(body, bodyLen, ctx, ppReply, pReplyLen, deadline);
    if (local != kNoLocal) return local;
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
    const OpSpec op{opId, in, inSize, CallOut{true, nullptr, 0, ppOut, pOutSize}};
    return groupDo(1, transType, "l_wrpOpGrpDoVar", [&](int) { return op; });
}

extern "C" int wrpOpDoSock(WRP_COMMDATA ctx, uint32_t opId, const void* in, int inSize, void* out, int outSize) {
    return doCall(&ctx, OpSpec{opId, in, inSize, CallOut{false, out, outSize, nullptr, nullptr}});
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
    return doCall(&ctx, OpSpec{opId, in, inSize, CallOut{true, nullptr, 0, ppOut, pOutSize}});
}

// ---- seams ----

extern "C" void wrpSetServerPort(int port) {
    g_port.store(port > 0 && port <= 65535 ? port : 0, std::memory_order_relaxed);
}

extern "C" void wrpSetLocalPath(const char* path) {
    if (!path) path = WRP_LOCAL_PATH;
    // A path that does not fit cannot be reached: TCP only.
    if (strlen(path) >= sizeof g_localPath) path = "";
    pthread_mutex_lock(&g_poolMutex);
    g_pathSet = strcmp(path, WRP_LOCAL_PATH) != 0;
    g_localOn = path[0] != '\0';
    // Kept connections stay while the path is switched off and on again;
    // another path drops them.
    if (g_localOn && strcmp(path, g_localPath) != 0) {
        ++g_pathGen;
        while (g_poolCount > 0) destroyConn(g_pool[--g_poolCount]);
        snprintf(g_localPath, sizeof g_localPath, "%s", path);
    }
    pthread_mutex_unlock(&g_poolMutex);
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
