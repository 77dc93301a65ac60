// Request loop "tUcm": accepts up to 16 loopback connections, reads one
// request from each and hands it to the registered module, or to the
// transaction service for module ID 0.
#include "ucm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lists.h"
#include "poolmgr.h"
#include "ucm_internal.h"

namespace {

struct ModNode {
    OXCOM_NODE node;  // first member: the list links
    UCM_MOD_REG reg;
};

OXCOM_LIST g_modList;
bool g_modListReady = false;
std::atomic<bool> g_stop{false};
std::atomic<int> g_stopFd{-1};

struct Session {
    int fd = -1;  // -1 = free
    alignas(8) unsigned char recvBuf[UCM_MAX_MSG_LEN];
    unsigned char replyHdr[sizeof(UCM_MSG_HDR) + sizeof(UCM_SUBMSG_HDR)];
};

struct ServiceState {
    int port = UCM_PORT;
    int listenFd = -1;
    Session sess[UCM_MAX_SESSIONS];
};

ServiceState* g_state = nullptr;

constexpr int kSocketTimeoutSec = 5;

ModNode* findModule(int32_t modId) {
    for (OXCOM_NODE* n = oxcom_lstFirst(&g_modList); n; n = oxcom_lstNext(n)) {
        auto* m = reinterpret_cast<ModNode*>(n);
        if (m->reg.modId == modId) return m;
    }
    return nullptr;
}

void closeSession(int s) {
    Session& ss = g_state->sess[s];
    if (ss.fd >= 0) close(ss.fd);
    ss.fd = -1;
    ucm_trans_dropSession(s);
}

int sockInit(ServiceState* st) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        printf("[ERROR]%s():%d  @ ipcom_setsocketopt failed\n", __func__, __LINE__);
        close(fd);
        return -1;
    }
    // A client that stalls in the middle of a request must not hold the loop;
    // accepted connections inherit these time-outs from the listening socket.
    timeval tv{kSocketTimeoutSec, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        printf("[ERROR]%s():%d  @ ipcom_setsocketopt failed\n", __func__, __LINE__);
        close(fd);
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) {
        printf("[ERROR]%s():%d  @ ipcom_socketioctl failed\n", __func__, __LINE__);
        close(fd);
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(st->port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        printf("[ERROR]%s():%d  @ ipcom_bind failed!\r\n", __func__, __LINE__);
        close(fd);
        return -1;
    }
    if (listen(fd, UCM_LISTEN_BACKLOG) != 0) {
        printf("[ERROR]%s():%d  @ ipcom_listen failed!\r\n", __func__, __LINE__);
        close(fd);
        return -1;
    }
    st->listenFd = fd;
    return 0;
}

void acceptOne() {
    int free = -1;
    for (int i = 0; i < UCM_MAX_SESSIONS; ++i) {
        if (g_state->sess[i].fd < 0) {
            free = i;
            break;
        }
    }
    if (free < 0) return;  // all busy: the connection waits in the backlog
    int fd = accept4(g_state->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    g_state->sess[free].fd = fd;
}

// Reads the request of one readable session and answers it.
void serveSession(int s) {
    Session& ss = g_state->sess[s];
    UCM_MSG_HDR hdr{};
    ssize_t n = recv(ss.fd, ss.recvBuf, sizeof(UCM_MSG_HDR), 0);
    if (n != static_cast<ssize_t>(sizeof(UCM_MSG_HDR))) {
        ucm_sendResult(ss.fd, nullptr, UCM_RES_ERROR);
        closeSession(s);
        return;
    }
    memcpy(&hdr, ss.recvBuf, sizeof hdr);
    int code = ucm_checkHeader(&hdr);
    if (code != 0) {
        ucm_sendResult(ss.fd, &hdr, code);
        closeSession(s);
        return;
    }
    size_t want = hdr.totalLen - sizeof(UCM_MSG_HDR);
    size_t got = 0;
    while (got < want) {
        ssize_t r = recv(ss.fd, ss.recvBuf + sizeof(UCM_MSG_HDR) + got, want - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ucm_sendResult(ss.fd, &hdr, UCM_RES_ERROR);
            closeSession(s);
            return;
        }
        got += static_cast<size_t>(r);
    }
    ucm_handleRequest(s, ss.fd, ss.recvBuf, sizeof(UCM_MSG_HDR) + got);
}

}  // namespace

// ---- request handling, independent of the socket ----

int ucm_checkHeader(const UCM_MSG_HDR* hdr) {
    if (hdr->totalLen > UCM_MAX_MSG_LEN) return UCM_RES_TOO_LONG;
    if (hdr->version != 1 || hdr->subMsgCount > 1) return UCM_RES_BAD_HEADER;
    if (hdr->totalLen <= sizeof(UCM_MSG_HDR)) return UCM_RES_SHORT;
    return 0;
}

void ucm_handleRequest(int s, int fd, unsigned char* msg, size_t len) {
    UCM_MSG_HDR hdr{};
    if (len < sizeof hdr) {
        ucm_sendResult(fd, nullptr, UCM_RES_ERROR);
        ucm_closeSession(s);
        return;
    }
    memcpy(&hdr, msg, sizeof hdr);
    size_t got = len - sizeof hdr;
    if (hdr.subMsgCount == 0) {
        ucm_closeSession(s);
        return;
    }
    UCM_SUBMSG_HDR sub{};
    if (got < sizeof sub) {
        ucm_sendResult(fd, &hdr, UCM_RES_SHORT);
        ucm_closeSession(s);
        return;
    }
    memcpy(&sub, msg + sizeof hdr, sizeof sub);
    if (sub.subMsgLen < sizeof sub || sub.subMsgLen > got) {
        ucm_sendResult(fd, &hdr, UCM_RES_SHORT);
        ucm_closeSession(s);
        return;
    }
    UCM_MSG_INFO info{};
    info.pInData = msg + sizeof hdr + sizeof sub;
    info.inSize = sub.subMsgLen - static_cast<int>(sizeof sub);

    if (sub.modId == UCM_TRANS_MOD_ID) {
        ucm_setRequestContext(&hdr, &sub);
        if (ucm_trans_handler(&info, s) != 0) {
            printf("[ERROR]%s():%d  @ ucm_trans_handler error!!!\r\n", __func__, __LINE__);
            ucm_closeSession(s);
        }
        return;  // the transaction service answers and closes itself
    }
    ModNode* m = findModule(sub.modId);
    if (!m || !m->reg.pfnMsgCallback) {
        ucm_sendResult(fd, &hdr, UCM_RES_NO_MODULE);
        ucm_closeSession(s);
        return;
    }
    int rc = m->reg.pfnMsgCallback(&info, s);
    if (rc > 0) {
        // The callback has taken over the answer; the connection stays open.
        return;
    }
    if (rc < 0) {
        ucm_sendResult(fd, &hdr, UCM_RES_ERROR);
    } else if (info.pOutData && info.outSize > 0) {
        ucm_sendData(fd, &hdr, &sub, info.pOutData, static_cast<size_t>(info.outSize));
    } else {
        ucm_sendResult(fd, &hdr, UCM_RES_OK);
    }
    if (info.pOutData && info.pfnFree) info.pfnFree(info.pOutData);
    ucm_closeSession(s);
}


// ---- internal helpers shared with the transaction service ----

int ucm_sendAll(int fd, const void* buf, size_t len) {
    const auto* p = static_cast<const unsigned char*>(buf);
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

void ucm_buildResult(unsigned char out[24], const UCM_MSG_HDR* req, int32_t code) {
    UCM_MSG_HDR r{};
    r.version = req ? req->version : 1;
    r.subMsgCount = 0;
    r.totalLen = sizeof(UCM_MSG_HDR);
    r.transId = req ? req->transId : 0;
    r.result = code;
    memcpy(out, &r, sizeof r);
}

int ucm_sendResult(int fd, const UCM_MSG_HDR* req, int32_t code) {
    unsigned char out[sizeof(UCM_MSG_HDR)];
    ucm_buildResult(out, req, code);
    return ucm_sendAll(fd, out, sizeof out);
}

size_t ucm_buildDataHeader(unsigned char out[32], const UCM_MSG_HDR* req, const UCM_SUBMSG_HDR* reqSub,
                           size_t dataLen) {
    UCM_MSG_HDR r{};
    r.version = req->version;
    r.subMsgCount = 1;
    r.totalLen = static_cast<uint32_t>(sizeof(UCM_MSG_HDR) + sizeof(UCM_SUBMSG_HDR) + dataLen);
    r.transId = req->transId;
    r.result = 0;
    UCM_SUBMSG_HDR s{};
    s.modId = reqSub->modId;
    s.opType = reqSub->opType;
    s.subMsgLen = static_cast<uint16_t>(sizeof(UCM_SUBMSG_HDR) + dataLen);
    memcpy(out, &r, sizeof r);
    memcpy(out + sizeof r, &s, sizeof s);
    return sizeof r + sizeof s;
}

int ucm_sendData(int fd, const UCM_MSG_HDR* req, const UCM_SUBMSG_HDR* reqSub, const void* data, size_t len) {
    unsigned char head[sizeof(UCM_MSG_HDR) + sizeof(UCM_SUBMSG_HDR)];
    ucm_buildDataHeader(head, req, reqSub, len);
    // Header and data leave in one send, so a small reply is one segment.
    iovec iov[2] = {{head, sizeof head}, {const_cast<void*>(data), len}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    while (msg.msg_iovlen > 0) {
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        auto sent = static_cast<size_t>(n);
        while (msg.msg_iovlen > 0 && sent >= msg.msg_iov->iov_len) {
            sent -= msg.msg_iov->iov_len;
            ++msg.msg_iov;
            --msg.msg_iovlen;
        }
        if (msg.msg_iovlen > 0) {
            msg.msg_iov->iov_base = static_cast<unsigned char*>(msg.msg_iov->iov_base) + sent;
            msg.msg_iov->iov_len -= sent;
        }
    }
    return 0;
}

int ucm_sessionFd(int sess) {
    if (!g_state || sess < 0 || sess >= UCM_MAX_SESSIONS) return -1;
    return g_state->sess[sess].fd;
}

void ucm_closeSession(int sess) {
    if (!g_state || sess < 0 || sess >= UCM_MAX_SESSIONS) return;
    closeSession(sess);
}

// ---- public interface ----

extern "C" int ucm_init(void) {
    if (!g_modListReady) {
        oxcom_lstInit(&g_modList);
        g_modListReady = true;
    }
    ucm_trans_init();
    return 0;
}

extern "C" int ucm_mod_register(const UCM_MOD_REG* reg) {
    if (!g_modListReady || !reg || reg->modId < 0) return -1;
    if (findModule(reg->modId)) {
        printf("[error]%s %d: modId \"%d\" is existed.\r\n\r\n", __func__, __LINE__, reg->modId);
        return -1;
    }
    if (strnlen(reg->modName, UCM_MOD_NAME_LEN) >= UCM_MOD_NAME_LEN) {
        printf("[error]%s %d: Length of modName \"%.*s\" is too long. It must be smaller than %d.\r\n\r\n",
               __func__, __LINE__, UCM_MOD_NAME_LEN, reg->modName, UCM_MOD_NAME_LEN);
        return -1;
    }
    for (uint32_t i = 0; i < reg->cfgLabelCount; ++i) {
        if (!reg->cfgLabels) {
            printf("[error]%s %d: Invalid config count : %d\r\n\r\n", __func__, __LINE__,
                   static_cast<int>(reg->cfgLabelCount));
            return -1;
        }
        const char* l = reg->cfgLabels[i].label;
        if (!l || strnlen(l, UCM_CFG_LABEL_LEN) >= UCM_CFG_LABEL_LEN) {
            printf("[error]%s %d: Invalid config label : %d. It must be smaller than %d\r\n\r\n", __func__,
                   __LINE__, static_cast<int>(i), UCM_CFG_LABEL_LEN);
            return -1;
        }
    }
    auto* m = static_cast<ModNode*>(ucl_memMalloc(sizeof(ModNode)));
    if (!m) return -1;
    m->reg = *reg;
    m->reg.modName[UCM_MOD_NAME_LEN - 1] = '\0';
    oxcom_lstAdd(&g_modList, &m->node);
    return 0;
}

extern "C" void ucm_msgTaskStop(void) {
    g_stop = true;
    int fd = g_stopFd.load();
    if (fd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(fd, &one, sizeof one);
        (void)ignored;
    }
}

static int ucmMsgTask() {
    auto* st = new (std::nothrow) ServiceState();
    if (!st) {
        printf("[error]%s %d: ucl_memMalloc for pStack failed.\r\n\r\n", __func__, __LINE__);
        printf("[error]%s %d: Creating task(%s) failed.\r\n\r\n", __func__, __LINE__, "tUcm");
        return -1;
    }
    if (sockInit(st) != 0) {
        printf("[error]%s %d: _sockInit failed.\r\n\r\n", __func__, __LINE__);
        printf("[error]%s %d: Creating task(%s) failed.\r\n\r\n", __func__, __LINE__, "tUcm");
        delete st;
        return -1;
    }
    g_state = st;
    int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_stopFd = stopFd;
    while (!g_stop) {
        fd_set rd;
        FD_ZERO(&rd);
        // With every slot busy the listening socket is left out of the wait, so a
        // full backlog does not spin the loop; new connections wait there.
        bool slotFree = false;
        for (auto& ss : st->sess) slotFree = slotFree || ss.fd < 0;
        int maxFd = -1;
        if (slotFree) {
            FD_SET(st->listenFd, &rd);
            maxFd = st->listenFd;
        }
        if (stopFd >= 0) {
            FD_SET(stopFd, &rd);
            if (stopFd > maxFd) maxFd = stopFd;
        }
        bool ready[UCM_MAX_SESSIONS] = {};
        for (auto& ss : st->sess) {
            if (ss.fd >= 0) {
                FD_SET(ss.fd, &rd);
                if (ss.fd > maxFd) maxFd = ss.fd;
            }
        }
        timeval tv{5, 0};
        int n = select(maxFd + 1, &rd, nullptr, nullptr, &tv);
        if (n <= 0) continue;
        // Only connections accepted in an earlier round are served in this one.
        for (int i = 0; i < UCM_MAX_SESSIONS; ++i) ready[i] = st->sess[i].fd >= 0 && FD_ISSET(st->sess[i].fd, &rd);
        if (slotFree && FD_ISSET(st->listenFd, &rd)) acceptOne();
        for (int i = 0; i < UCM_MAX_SESSIONS; ++i) {
            if (ready[i] && st->sess[i].fd >= 0) serveSession(i);
        }
    }
    // Stopped (tests and tools only): release everything.
    for (int i = 0; i < UCM_MAX_SESSIONS; ++i) closeSession(i);
    close(st->listenFd);
    g_stopFd = -1;
    if (stopFd >= 0) close(stopFd);
    g_state = nullptr;
    delete st;
    g_stop = false;
    return 0;
}

extern "C" int ucm_msgTaskCreate(void) {
    return ucmMsgTask();
}
