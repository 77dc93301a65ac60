// Transaction service (module ID 0): exclusive transactions run alone, shared
// ones together; begins that cannot be admitted wait in arrival order, their
// connections kept outside the request slots.  Every waiting begin is
// answered: admitted, or refused when it has waited longer than the expiry
// time or there is no room to keep it.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lists.h"
#include "poolmgr.h"
#include "ucm.h"
#include "ucm_internal.h"

namespace {

struct TransData {
    OXCOM_NODE node;
    uint32_t reqId;
    uint32_t reqLen;
    uint32_t transType;
    uint64_t transMsecStart;
    uint32_t transId;
};

OXCOM_LIST g_transTable;
OXCOM_LIST g_msgTable;
bool g_ready = false;

UCM_MSG_HDR g_curHdr;
UCM_SUBMSG_HDR g_curSub;

uint64_t defaultClock() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}
UCM_MSEC_CLOCK g_clock = defaultClock;
std::atomic<uint32_t> g_expiryMs{UCM_TRANS_TIMEOUT_MSEC};

constexpr size_t kReplyHead = sizeof(UCM_MSG_HDR) + sizeof(UCM_SUBMSG_HDR);
constexpr size_t kReplyLen = kReplyHead + UCM_TRANS_REPLY_LEN;
constexpr size_t kTransIdOff = kReplyHead + sizeof(UCM_PRIV_MSG_HDR);
constexpr size_t kResultOff = kReplyHead + offsetof(UCM_PRIV_MSG_HDR, result);

// A begin that could not be admitted yet, with its prepared reply.  Every
// waiting begin holds a kept connection, so there are never more of them than
// the kept table has room for; they live in a table of that size, so a crowd
// of waiting clients does not eat into the block pool that operations need.
struct WaitMsg {
    OXCOM_NODE node;
    uint32_t reqLen;
    uint32_t transType;
    uint64_t msgMsecStart;
    int sess;
    bool used;
    UCM_MSG_INFO info;  // pOutData: reply below
    alignas(8) unsigned char reply[kReplyLen];
};
WaitMsg g_waitStore[UCM_MAX_PARKED];

WaitMsg* allocWait() {
    for (auto& w : g_waitStore) {
        if (!w.used) {
            w.used = true;
            return &w;
        }
    }
    return nullptr;
}

bool isAdmitted(uint32_t type) {
    if (type == UCM_TRANS_EXCLUSIVE) return oxcom_lstCount(&g_transTable) == 0;
    if (type == UCM_TRANS_SHARED) {
        auto* first = reinterpret_cast<TransData*>(oxcom_lstFirst(&g_transTable));
        return !first || first->transType == UCM_TRANS_SHARED;
    }
    return false;
}

void freeWait(WaitMsg* w) {
    w->info.pOutData = nullptr;
    w->used = false;
}

// Answers a begin with a refusal (non-zero result word) and ends its request.
void refuse(int sess, UCM_MSG_INFO* reply, int32_t code) {
    memcpy(static_cast<unsigned char*>(reply->pOutData) + kResultOff, &code, sizeof code);
    int fd = ucm_sessionFd(sess);
    if (fd >= 0 && ucm_sendAll(fd, reply->pOutData, static_cast<size_t>(reply->outSize)) == 0)
        ucm_endRequest(sess, false);
    else
        ucm_closeSession(sess);
}

// Admits a transaction and answers the client of sess with its ID.
void startTrans(uint32_t reqId, uint32_t reqLen, uint32_t type, int sess, UCM_MSG_INFO* reply) {
    auto* t = static_cast<TransData*>(ucl_memMalloc(sizeof(TransData)));
    if (t) {
        t->reqId = reqId;
        t->reqLen = reqLen;
        t->transType = type;
        t->transMsecStart = g_clock();
        t->transId = static_cast<uint32_t>(rand()) & 0x7fffffffu;
        oxcom_lstAdd(&g_transTable, &t->node);
        memcpy(static_cast<unsigned char*>(reply->pOutData) + kTransIdOff, &t->transId, sizeof t->transId);
    }
    int fd = ucm_sessionFd(sess);
    if (fd >= 0) {
        if (t) ucm_noteBegun(sess, t->transId);
        if (t && ucm_sendAll(fd, reply->pOutData, static_cast<size_t>(reply->outSize)) == 0)
            ucm_endRequest(sess, true);
        else
            ucm_closeSession(sess);
    }
    if (reply->pOutData && reply->pfnFree) reply->pfnFree(reply->pOutData);
    reply->pOutData = nullptr;
}

// Starts every waiting begin at the head of the queue that can run now: a
// shared one right behind an admitted shared one goes along with it.
void admitWaiting() {
    for (;;) {
        auto* w = reinterpret_cast<WaitMsg*>(oxcom_lstFirst(&g_msgTable));
        if (!w || !isAdmitted(w->transType)) return;
        oxcom_lstDelete(&g_msgTable, &w->node);
        startTrans(UCM_TRANS_BEGIN, w->reqLen, w->transType, w->sess, &w->info);
        freeWait(w);
    }
}

bool expired(uint64_t since, uint64_t now) { return now - since > g_expiryMs; }

// Ends transactions older than the expiry time, admits what can run, and
// refuses the begins that have waited longer than the expiry time.
void housekeeping() {
    const uint64_t now = g_clock();
    for (OXCOM_NODE* n = oxcom_lstFirst(&g_transTable); n;) {
        OXCOM_NODE* next = oxcom_lstNext(n);
        auto* t = reinterpret_cast<TransData*>(n);
        if (t->transId != 0 && expired(t->transMsecStart, now)) {
            oxcom_lstDelete(&g_transTable, n);
            ucl_memFree(t);
        }
        n = next;
    }
    admitWaiting();
    bool refused = false;
    for (OXCOM_NODE* n = oxcom_lstFirst(&g_msgTable); n;) {
        OXCOM_NODE* next = oxcom_lstNext(n);
        auto* w = reinterpret_cast<WaitMsg*>(n);
        if (expired(w->msgMsecStart, now)) {
            oxcom_lstDelete(&g_msgTable, n);
            refuse(w->sess, &w->info, UCM_TRANS_RES_EXPIRED);
            freeWait(w);
            refused = true;
            // Closing the connection may have dropped other records: start over.
            next = oxcom_lstFirst(&g_msgTable);
        }
        n = next;
    }
    if (refused) admitWaiting();
}

// A message the service ignores: no reply, the connection stays open outside
// the request slots until the client gives up or the expiry time has passed.
void keepIgnored(int sess) {
    if (ucm_parkSession(sess, g_expiryMs.load()) < 0) ucm_closeSession(sess);
}

}  // namespace

void ucm_trans_init() {
    if (g_ready) return;
    oxcom_lstInit(&g_transTable);
    oxcom_lstInit(&g_msgTable);
    g_ready = true;
}

void ucm_setRequestContext(const UCM_MSG_HDR* hdr, const UCM_SUBMSG_HDR* sub) {
    g_curHdr = *hdr;
    g_curSub = *sub;
}

void ucm_trans_dropSession(int sess) {
    if (!g_ready) return;
    bool dropped = false;
    for (OXCOM_NODE* n = oxcom_lstFirst(&g_msgTable); n;) {
        OXCOM_NODE* next = oxcom_lstNext(n);
        auto* w = reinterpret_cast<WaitMsg*>(n);
        if (w->sess == sess) {
            oxcom_lstDelete(&g_msgTable, n);
            freeWait(w);
            dropped = true;
        }
        n = next;
    }
    // The begins behind a client that gave up may run now.
    if (dropped) admitWaiting();
}

void ucm_trans_setExpiry(uint32_t msec) { g_expiryMs = msec; }

uint32_t ucm_trans_expiry() { return g_expiryMs; }

int64_t ucm_trans_msUntilDue() {
    if (!g_ready) return -1;
    bool any = false;
    uint64_t first = 0;  // earliest start among the records that can expire
    for (OXCOM_NODE* n = oxcom_lstFirst(&g_transTable); n; n = oxcom_lstNext(n)) {
        auto* t = reinterpret_cast<TransData*>(n);
        if (t->transId == 0) continue;
        if (!any || t->transMsecStart < first) first = t->transMsecStart;
        any = true;
    }
    for (OXCOM_NODE* n = oxcom_lstFirst(&g_msgTable); n; n = oxcom_lstNext(n)) {
        auto* w = reinterpret_cast<WaitMsg*>(n);
        if (!any || w->msgMsecStart < first) first = w->msgMsecStart;
        any = true;
    }
    if (!any) return -1;
    const uint64_t due = first + g_expiryMs.load() + 1;
    const uint64_t now = g_clock();
    return due > now ? static_cast<int64_t>(due - now) : 0;
}

void ucm_trans_tick() {
    if (g_ready) housekeeping();
}

extern "C" void ucm_setMsecClock(UCM_MSEC_CLOCK clock) {
    g_clock = clock ? clock : defaultClock;
}

extern "C" int ucm_transCount(void) {
    return g_ready ? oxcom_lstCount(&g_transTable) : 0;
}

extern "C" int ucm_waitCount(void) {
    return g_ready ? oxcom_lstCount(&g_msgTable) : 0;
}

extern "C" int ucm_trans_handler(UCM_MSG_INFO* info, int sess) {
    if (!info || !info->pInData || info->inSize < static_cast<int>(sizeof(UCM_PRIV_MSG_HDR))) {
        printf("[ERROR][%s():%d]: Invalid UCM_MSG_INFO->pInData (recv=%d, at_least=sizeof(UCM_PRIV_MSG_HDR)=%d\r\n",
               __func__, __LINE__, info ? info->inSize : 0, static_cast<int>(sizeof(UCM_PRIV_MSG_HDR)));
        return -1;
    }
    UCM_PRIV_MSG_HDR h;
    memcpy(&h, info->pInData, sizeof h);
    uint64_t should = static_cast<uint64_t>(h.dataLen) + sizeof(UCM_PRIV_MSG_HDR);
    if (static_cast<uint64_t>(info->inSize) != should) {
        printf("[ERROR][%s():%d]: Invalid UCM_MSG_INFO->pInData (recv=%d, should_be=%d)\r\n", __func__, __LINE__,
               info->inSize, static_cast<int>(should));
        return -1;
    }
    if (((h.msgType >> 8) & 0xF) != 1) {  // not a transaction message: ignored
        keepIgnored(sess);
        return 0;
    }
    return ucm_trans_ioctl(info, sess);
}

extern "C" int ucm_trans_ioctl(UCM_MSG_INFO* info, int sess) {
    UCM_PRIV_MSG_HDR h;
    memcpy(&h, info->pInData, sizeof h);
    if (h.msgType != UCM_TRANS_BEGIN && h.msgType != UCM_TRANS_COMMIT && h.msgType != UCM_TRANS_WITHDRAW) {
        keepIgnored(sess);  // ignored like any other type
        return 0;
    }
    // The transaction ID word follows the header; a request without it reads as 0.
    uint32_t reqTransId = 0;
    if (info->inSize >= static_cast<int>(sizeof h + sizeof reqTransId))
        memcpy(&reqTransId, static_cast<unsigned char*>(info->pInData) + sizeof h, sizeof reqTransId);

    auto* reply = static_cast<unsigned char*>(ucl_memMalloc(kReplyLen));
    if (!reply) {
        printf("[ERROR][%s():%d]: No memory, %d bytes needed.\r\n", __func__, __LINE__, UCM_TRANS_REPLY_LEN);
        ucm_closeSession(sess);
        return 0;
    }
    ucm_buildDataHeader(reply, &g_curHdr, &g_curSub, UCM_TRANS_REPLY_LEN);
    memcpy(reply + kReplyHead, &h, sizeof h);
    memcpy(reply + kTransIdOff, &reqTransId, sizeof reqTransId);
    UCM_MSG_INFO out{};
    out.pOutData = reply;
    out.outSize = static_cast<int>(kReplyLen);
    out.pfnFree = ucl_memFree;

    housekeeping();
    if (h.msgType == UCM_TRANS_BEGIN) {
        if (oxcom_lstCount(&g_msgTable) == 0 && isAdmitted(h.transType)) {
            startTrans(h.msgType, h.dataLen, h.transType, sess, &out);
            return 0;
        }
        // Housekeeping has started every waiting begin that can run, so the
        // new one queues behind the others and never overtakes them.
        const int kept = ucm_parkSession(sess, 0);
        if (kept < 0) {
            refuse(sess, &out, UCM_TRANS_RES_NO_ROOM);
            ucl_memFree(reply);
            return 0;
        }
        WaitMsg* w = allocWait();
        if (!w) {
            refuse(kept, &out, UCM_TRANS_RES_NO_ROOM);
            ucl_memFree(reply);
            return 0;
        }
        w->reqLen = h.dataLen;
        w->transType = h.transType;
        w->msgMsecStart = g_clock();
        w->sess = kept;
        memcpy(w->reply, reply, kReplyLen);
        ucl_memFree(reply);
        w->info = UCM_MSG_INFO{};
        w->info.pOutData = w->reply;
        w->info.outSize = static_cast<int>(kReplyLen);
        oxcom_lstAdd(&g_msgTable, &w->node);
        return 0;
    }
    // Commit and withdraw.
    for (OXCOM_NODE* n = oxcom_lstFirst(&g_transTable); n; n = oxcom_lstNext(n)) {
        auto* t = reinterpret_cast<TransData*>(n);
        if (t->transId == reqTransId) {
            oxcom_lstDelete(&g_transTable, n);
            ucl_memFree(t);
            break;
        }
    }
    int fd = ucm_sessionFd(sess);
    if (fd >= 0 && ucm_sendAll(fd, reply, kReplyLen) == 0)
        ucm_endRequest(sess, true);
    else
        ucm_closeSession(sess);
    ucl_memFree(reply);
    admitWaiting();
    return 0;
}
