// Request loop "tUcm": accepts up to 16 loopback connections, reads one
// request from each and hands it to the registered module, or to the
// transaction service for module ID 0.
//
// The loop never waits for one client: sockets are non-blocking, each slot
// gathers its request as bytes arrive, and a request that is not complete
// within the request deadline of its accept is answered -1 and closed.
// Connections that stay open after their request (a begin waiting for
// admission, a callback that answers later) move out of the 16 request slots
// into the kept table, so waiting clients never shut out new requests.
//
// Local clients may also use a Unix-domain stream socket (ucm_local.cpp):
// the same requests and replies, but several in turn on one connection.
// Such a connection is read one request at a time; while a request of it is
// not answered (a begin waiting for admission) the rest waits in its buffer.
#include "ucm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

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
std::atomic<int> g_localAccepted{0};
std::atomic<int> g_localRequests{0};

enum class SlotState : uint8_t {
    Free,
    Reading,  // gathering its request until the deadline
    Kept,     // kept open by a callback while the kept table was full
};

struct Session {
    int fd = -1;  // -1 = free
    SlotState state = SlotState::Free;
    size_t got = 0;         // bytes of the request received so far
    uint64_t deadline = 0;  // monotonic ms by which the request must be complete
    uint64_t acceptedAt = 0;  // monotonic ms of the accept
    alignas(8) unsigned char recvBuf[UCM_MAX_MSG_LEN];
};

struct KeptConn {
    int fd = -1;            // -1 = free
    uint64_t closeAt = 0;   // monotonic ms; 0 = until the peer closes or the service answers
};

// A connection of the local socket: requests one after the other.
enum class LocalState : uint8_t {
    Free,
    Reading,  // takes its next request
    Held,     // a request is not answered yet (waiting begin, kept by a callback)
};

constexpr size_t kLocalBuf = 2 * UCM_MAX_MSG_LEN;

struct LocalConn {
    int fd = -1;
    LocalState state = LocalState::Free;
    bool runPending = false;  // answered from elsewhere: its buffered requests go on
    bool lastOk = false;      // the previous request of the connection succeeded
    bool hasTrans = false;    // its last begin started a transaction ...
    uint32_t transId = 0;     // ... with this ID
    size_t got = 0;           // bytes in buf
    uint64_t deadline = 0;    // a started request must be complete by then
    uint64_t closeAt = 0;     // held: closed without reply then (0: never)
    uint64_t lastUse = 0;
    unsigned char* buf = nullptr;  // kLocalBuf bytes, kept for the next connection
};

constexpr int kLocalBase = UCM_MAX_SESSIONS + UCM_MAX_PARKED;
constexpr int kPollMax = 3 + UCM_MAX_SESSIONS + UCM_MAX_PARKED + UCM_MAX_LOCAL;

struct ServiceState {
    int port = UCM_PORT;
    int listenFd = -1;
    int localFd = -1;
    Session sess[UCM_MAX_SESSIONS];
    KeptConn kept[UCM_MAX_PARKED];
    LocalConn local[UCM_MAX_LOCAL];
    // What one round waits for: open descriptors only, each with its owner
    // (a session number, or one of the kWho values).
    pollfd pfd[kPollMax];
    int who[kPollMax];
};

constexpr int kWhoListen = -1;
constexpr int kWhoStop = -2;
constexpr int kWhoLocalListen = -3;

ServiceState* g_state = nullptr;

// The replies to the local connection being served are gathered and leave in
// one send once it has served what it had (or must wait).
struct Cork {
    int fd = -1;  // -1: not gathering
    size_t len = 0;
    unsigned char buf[1024];
};
Cork g_cork;

int sendRaw(int fd, const void* buf, size_t len);

// Sends what was gathered: 0, or -1 when the connection failed.
int flushCork() {
    int rc = 0;
    if (g_cork.fd >= 0 && g_cork.len > 0) rc = sendRaw(g_cork.fd, g_cork.buf, g_cork.len);
    g_cork.len = 0;
    return rc;
}

// Gathers a reply of two pieces for fd when fd is the connection being
// served and the reply fits; false when it must be sent now (after what was
// gathered before it).
bool corkAppend(int fd, const void* a, size_t alen, const void* b, size_t blen) {
    if (fd < 0 || fd != g_cork.fd) return false;
    if (g_cork.len + alen + blen > sizeof g_cork.buf) {
        flushCork();
        if (alen + blen > sizeof g_cork.buf) return false;
    }
    memcpy(g_cork.buf + g_cork.len, a, alen);
    if (blen > 0) memcpy(g_cork.buf + g_cork.len + alen, b, blen);
    g_cork.len += alen + blen;
    return true;
}

std::atomic<uint32_t> g_requestMs{UCM_REQUEST_TIMEOUT_MSEC};
// The whole of a reply must be out within this time; replies are small and a
// client reads them at once, so only a client that does not read hits it.
constexpr int kSendTimeoutMs = 1000;
// Upper bound of one wait of the loop.
constexpr int kWakeUpMs = 5000;
// While every slot is busy and connections wait in the backlog, a request
// still incomplete this long after its accept gives its slot up: clients send
// their request right after connecting, so only a stalled or idle client
// loses it, and a crowd of them cannot hold the slots for the whole deadline.
constexpr uint32_t kCrowdedGraceMs = 500;

uint64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

ModNode* findModule(int32_t modId) {
    for (OXCOM_NODE* n = oxcom_lstFirst(&g_modList); n; n = oxcom_lstNext(n)) {
        auto* m = reinterpret_cast<ModNode*>(n);
        if (m->reg.modId == modId) return m;
    }
    return nullptr;
}

bool isSlot(int s) { return s >= 0 && s < UCM_MAX_SESSIONS; }
bool isKept(int s) { return s >= UCM_MAX_SESSIONS && s < UCM_MAX_SESSIONS + UCM_MAX_PARKED; }
bool isLocal(int s) { return s >= kLocalBase && s < kLocalBase + UCM_MAX_LOCAL; }

void closeSession(int s) {
    if (isSlot(s)) {
        Session& ss = g_state->sess[s];
        if (ss.fd >= 0) close(ss.fd);
        ss.fd = -1;
        ss.state = SlotState::Free;
        ss.got = 0;
    } else if (isKept(s)) {
        KeptConn& k = g_state->kept[s - UCM_MAX_SESSIONS];
        if (k.fd >= 0) close(k.fd);
        k.fd = -1;
        k.closeAt = 0;
    } else if (isLocal(s)) {
        LocalConn& c = g_state->local[s - kLocalBase];
        if (c.fd >= 0 && c.fd == g_cork.fd) {
            flushCork();  // its last answers go out first
            g_cork.fd = -1;
        }
        if (c.fd >= 0) close(c.fd);
        c.fd = -1;
        c.state = LocalState::Free;
        c.runPending = false;
        c.got = 0;
    } else {
        return;
    }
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

int freeSlot() {
    for (int i = 0; i < UCM_MAX_SESSIONS; ++i)
        if (g_state->sess[i].state == SlotState::Free) return i;
    return -1;
}

// Reads what has arrived for slot s and answers once the request is complete
// or broken.  With last set the deadline has passed: an incomplete request is
// answered -1.
void readSlot(int s, bool last) {
    Session& ss = g_state->sess[s];
    UCM_MSG_HDR hdr{};
    if (ss.got >= sizeof hdr) memcpy(&hdr, ss.recvBuf, sizeof hdr);
    for (;;) {
        const size_t want = ss.got < sizeof hdr ? sizeof hdr - ss.got : hdr.totalLen - ss.got;
        ssize_t r = recv(ss.fd, ss.recvBuf + ss.got, want, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (r <= 0) {  // error, or the peer closed before the request was complete
            ucm_sendResult(ss.fd, ss.got >= sizeof hdr ? &hdr : nullptr, UCM_RES_ERROR);
            closeSession(s);
            return;
        }
        const bool hadHeader = ss.got >= sizeof hdr;
        ss.got += static_cast<size_t>(r);
        if (!hadHeader && ss.got == sizeof hdr) {
            memcpy(&hdr, ss.recvBuf, sizeof hdr);
            int code = ucm_checkHeader(&hdr);
            if (code != 0) {
                ucm_sendResult(ss.fd, &hdr, code);
                closeSession(s);
                return;
            }
        }
        if (ss.got >= sizeof hdr && ss.got == hdr.totalLen) {
            ucm_handleRequest(s, ss.fd, ss.recvBuf, ss.got);
            return;
        }
    }
    if (last) {
        ucm_sendResult(ss.fd, ss.got >= sizeof hdr ? &hdr : nullptr, UCM_RES_ERROR);
        closeSession(s);
    }
}

// A kept connection is readable: the peer closed it (or sent more than its
// one request, which is dropped).
void drainKept(int s, int fd) {
    unsigned char scratch[256];
    for (;;) {
        ssize_t r = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (r <= 0) {
            closeSession(s);
            return;
        }
    }
}

// ---- connections of the local socket ----

LocalConn& localConn(int s) { return g_state->local[s - kLocalBase]; }

// Drops the first len bytes (a request that has been served) of c's buffer.
void consumeLocal(LocalConn& c, size_t len) {
    if (c.fd < 0) return;
    memmove(c.buf, c.buf + len, c.got - len);
    c.got -= len;
    if (c.got > 0) c.deadline = nowMs() + g_requestMs.load();
}

// Serves the complete request of len bytes at the front of s's buffer.  The
// reserved word at offset 16, 0 on the TCP socket, carries the flags of a
// request sent in a row with others (see ucm.h).
void serveLocal(int s, size_t len) {
    LocalConn& c = localConn(s);
    const int fd = c.fd;
    c.lastUse = nowMs();
    g_localRequests.fetch_add(1, std::memory_order_relaxed);
    UCM_MSG_HDR hdr{};
    memcpy(&hdr, c.buf, sizeof hdr);
    const uint32_t flags = hdr.reserved1[0];
    bool skip = (flags & UCM_LOCAL_CHAINED) != 0 && !c.lastOk;
    if ((flags & UCM_LOCAL_OWN_TRANS) != 0 && !skip) {
        if (!c.hasTrans) {
            skip = true;
        } else {
            memcpy(c.buf + offsetof(UCM_MSG_HDR, transId), &c.transId, sizeof c.transId);
            UCM_SUBMSG_HDR sub{};
            constexpr size_t kData = sizeof(UCM_MSG_HDR) + sizeof(UCM_SUBMSG_HDR);
            if (len >= kData + sizeof(UCM_PRIV_MSG_HDR) + 4) {
                memcpy(&sub, c.buf + sizeof(UCM_MSG_HDR), sizeof sub);
                UCM_PRIV_MSG_HDR ph{};
                memcpy(&ph, c.buf + kData, sizeof ph);
                if (sub.modId == UCM_TRANS_MOD_ID &&
                    (ph.msgType == UCM_TRANS_COMMIT || ph.msgType == UCM_TRANS_WITHDRAW))
                    memcpy(c.buf + kData + sizeof ph, &c.transId, sizeof c.transId);
            }
        }
    }
    if (skip) {
        c.lastOk = false;
        if (ucm_sendResult(fd, &hdr, UCM_RES_SKIPPED) != 0) {
            closeSession(s);
            return;
        }
        consumeLocal(c, len);
        return;
    }
    // Held until the service answers: ucm_endRequest makes it read on.
    c.state = LocalState::Held;
    c.lastOk = false;
    ucm_handleRequest(s, fd, c.buf, len);
    if (c.fd == fd) consumeLocal(c, len);
}

// Reads what has arrived on local connection s and serves its complete
// requests in turn while it is not held by an unanswered one.
void runLocalRequests(int s) {
    LocalConn& c = localConn(s);
    c.runPending = false;
    bool eof = false;
    while (c.state == LocalState::Reading) {
        UCM_MSG_HDR hdr{};
        if (c.got >= sizeof hdr) {
            memcpy(&hdr, c.buf, sizeof hdr);
            const int code = ucm_checkHeader(&hdr);
            if (code != 0) {  // the rest of the stream cannot be trusted
                ucm_sendResult(c.fd, &hdr, code);
                closeSession(s);
                return;
            }
            if (c.got >= hdr.totalLen) {
                serveLocal(s, hdr.totalLen);
                continue;
            }
        }
        if (eof) {
            // The peer closed: a request it left incomplete is answered -1.
            if (c.got > 0) ucm_sendResult(c.fd, c.got >= sizeof hdr ? &hdr : nullptr, UCM_RES_ERROR);
            closeSession(s);
            return;
        }
        const ssize_t r = recv(c.fd, c.buf + c.got, kLocalBuf - c.got, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (r <= 0) {
            eof = true;
            continue;
        }
        if (c.got == 0) c.deadline = nowMs() + g_requestMs.load();
        c.got += static_cast<size_t>(r);
    }
}

void runLocal(int s) {
    LocalConn& c = localConn(s);
    const int fd = c.fd;
    g_cork.fd = fd;
    g_cork.len = 0;
    runLocalRequests(s);
    if (g_cork.fd == fd) {
        const int rc = flushCork();
        g_cork.fd = -1;
        if (rc != 0 && c.fd == fd) closeSession(s);
    }
}

// A free entry of the local table; when there is none, the connection idle
// longest is closed for the new one (its client connects again).
int freeLocal(ServiceState* st) {
    int idle = -1;
    for (int i = 0; i < UCM_MAX_LOCAL; ++i) {
        const LocalConn& c = st->local[i];
        if (c.state == LocalState::Free) return i;
        if (c.state == LocalState::Reading && c.got == 0 && !c.runPending &&
            (idle < 0 || c.lastUse < st->local[idle].lastUse))
            idle = i;
    }
    if (idle >= 0) closeSession(kLocalBase + idle);
    return idle;
}

void acceptLocal(ServiceState* st) {
    for (;;) {
        const int i = freeLocal(st);
        if (i < 0) return;  // every connection busy: new ones wait in the backlog
        const int fd = accept4(st->localFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        if (!ucm_localPeerAllowed(fd)) {
            close(fd);
            continue;
        }
        LocalConn& c = st->local[i];
        if (!c.buf) c.buf = new (std::nothrow) unsigned char[kLocalBuf];
        if (!c.buf) {
            close(fd);
            return;
        }
        ++g_localAccepted;
        c.fd = fd;
        c.state = LocalState::Reading;
        c.runPending = false;
        c.lastOk = false;
        c.hasTrans = false;
        c.transId = 0;
        c.got = 0;
        c.closeAt = 0;
        c.lastUse = nowMs();
        runLocal(kLocalBase + i);  // a client sends right after connecting
    }
}

// Local connections answered from elsewhere (a begin admitted by another
// client's commit) go on with the requests in their buffers.
void runPendingLocal(ServiceState* st) {
    for (bool again = true; again;) {
        again = false;
        for (int i = 0; i < UCM_MAX_LOCAL; ++i) {
            if (st->local[i].runPending && st->local[i].state == LocalState::Reading) {
                runLocal(kLocalBase + i);
                again = true;
            }
        }
    }
}

// Accepts waiting connections while request slots are free and reads what
// each has sent already.
void acceptWaiting() {
    for (;;) {
        int s = freeSlot();
        if (s < 0) return;  // all busy: the connection waits in the backlog
        int fd = accept4(g_state->listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        Session& ss = g_state->sess[s];
        ss.fd = fd;
        ss.state = SlotState::Reading;
        ss.got = 0;
        ss.acceptedAt = nowMs();
        ss.deadline = ss.acceptedAt + g_requestMs.load();
        readSlot(s, false);
    }
}

uint32_t crowdedGraceMs() { return std::min(kCrowdedGraceMs, g_requestMs.load()); }

// Monotonic ms at which slot s may be given up to a waiting connection.
uint64_t yieldsAt(const Session& ss) { return ss.acceptedAt + crowdedGraceMs(); }

// True when connections wait in the backlog of the listening socket.
bool backlogWaiting(int listenFd) {
    pollfd p{listenFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// Every slot busy and connections waiting: slots whose request is still
// incomplete after the grace time are answered -1 and closed, and the waiting
// connections take them.
void relieveCrowd(ServiceState* st, uint64_t now) {
    if (freeSlot() >= 0) return;
    bool overdue = false;
    for (const auto& ss : st->sess) overdue = overdue || (ss.state == SlotState::Reading && yieldsAt(ss) <= now);
    if (!overdue || !backlogWaiting(st->listenFd)) return;
    for (int i = 0; i < UCM_MAX_SESSIONS; ++i) {
        Session& ss = st->sess[i];
        if (ss.state == SlotState::Reading && yieldsAt(ss) <= now) readSlot(i, true);
    }
    acceptWaiting();
}

// One wait of the loop and the work it brings.
void loopRound(ServiceState* st, int stopFd) {
    uint64_t now = nowMs();
    int64_t timeout = kWakeUpMs;
    int n = 0;
    const bool slotFree = freeSlot() >= 0;
    // With every slot busy the listening socket is watched only while some
    // slot could give way to a waiting connection, so a full backlog does not
    // spin the loop; otherwise new connections wait there.
    bool canYield = false;
    for (auto& ss : st->sess) {
        if (ss.state != SlotState::Reading) continue;
        const uint64_t at = yieldsAt(ss);
        if (at <= now) canYield = true;
        else if (!slotFree) timeout = std::min<int64_t>(timeout, static_cast<int64_t>(at - now));
    }
    auto watch = [&](int fd, short events, int who) {
        if (fd < 0) return;
        st->pfd[n] = {fd, events, 0};
        st->who[n++] = who;
    };
    watch(slotFree || canYield ? st->listenFd : -1, POLLIN, kWhoListen);
    watch(stopFd, POLLIN, kWhoStop);
    for (int i = 0; i < UCM_MAX_SESSIONS; ++i) {
        Session& ss = st->sess[i];
        watch(ss.fd, POLLIN, i);
        if (ss.state == SlotState::Reading)
            timeout = std::min<int64_t>(timeout, ss.deadline > now ? static_cast<int64_t>(ss.deadline - now) : 0);
    }
    for (int k = 0; k < UCM_MAX_PARKED; ++k) {
        KeptConn& c = st->kept[k];
        watch(c.fd, POLLIN, UCM_MAX_SESSIONS + k);
        if (c.fd >= 0 && c.closeAt != 0)
            timeout = std::min<int64_t>(timeout, c.closeAt > now ? static_cast<int64_t>(c.closeAt - now) : 0);
    }
    // The local socket is watched while a connection can be taken (see freeLocal).
    bool localRoom = false;
    for (const auto& c : st->local)
        localRoom = localRoom || c.state == LocalState::Free ||
                    (c.state == LocalState::Reading && c.got == 0 && !c.runPending);
    watch(localRoom ? st->localFd : -1, POLLIN, kWhoLocalListen);
    for (int i = 0; i < UCM_MAX_LOCAL; ++i) {
        LocalConn& c = st->local[i];
        if (c.fd < 0) continue;
        watch(c.fd, c.state == LocalState::Reading ? POLLIN : POLLRDHUP, kLocalBase + i);
        uint64_t at = 0;
        if (c.state == LocalState::Reading && c.got > 0) at = c.deadline;
        if (c.state == LocalState::Held && c.closeAt != 0) at = c.closeAt;
        if (c.runPending) at = now;
        if (at != 0) timeout = std::min<int64_t>(timeout, at > now ? static_cast<int64_t>(at - now) : 0);
    }
    const int64_t due = ucm_trans_msUntilDue();
    if (due >= 0) timeout = std::min(timeout, due);

    int ready = poll(st->pfd, static_cast<nfds_t>(n), static_cast<int>(timeout));
    if (ready < 0 && errno != EINTR) {
        usleep(10000);  // nothing sensible to do but try again
        return;
    }
    if (ready > 0) {
        // Connections of earlier rounds first, in slot order, then the kept
        // ones, then those of the local socket; new connections last.
        bool acceptTcp = false, acceptLocalConn = false;
        for (int j = 0; j < n; ++j) {
            const pollfd& p = st->pfd[j];
            const int w = st->who[j];
            if (p.revents == 0) continue;
            if (w == kWhoListen) {
                acceptTcp = true;
            } else if (w == kWhoLocalListen) {
                acceptLocalConn = true;
            } else if (isSlot(w)) {
                Session& ss = st->sess[w];
                if (ss.fd != p.fd) continue;
                if (ss.state == SlotState::Reading)
                    readSlot(w, false);
                else if (ss.state == SlotState::Kept)
                    drainKept(w, ss.fd);
            } else if (isKept(w)) {
                if (st->kept[w - UCM_MAX_SESSIONS].fd == p.fd) drainKept(w, p.fd);
            } else if (isLocal(w)) {
                LocalConn& c = localConn(w);
                if (c.fd != p.fd) continue;
                if (c.state == LocalState::Reading)
                    runLocal(w);
                else if (c.state == LocalState::Held)
                    closeSession(w);  // the client went away
            }
        }
        if (acceptTcp) acceptWaiting();
        if (acceptLocalConn) acceptLocal(st);
    }
    runPendingLocal(st);
    relieveCrowd(st, nowMs());
    // Deadlines: what has arrived by now still counts.
    now = nowMs();
    for (int i = 0; i < UCM_MAX_SESSIONS; ++i) {
        Session& ss = st->sess[i];
        if (ss.state == SlotState::Reading && ss.deadline <= now) readSlot(i, true);
    }
    for (int k = 0; k < UCM_MAX_PARKED; ++k) {
        KeptConn& c = st->kept[k];
        if (c.fd >= 0 && c.closeAt != 0 && c.closeAt <= now) closeSession(UCM_MAX_SESSIONS + k);
    }
    for (int i = 0; i < UCM_MAX_LOCAL; ++i) {
        LocalConn& c = st->local[i];
        if (c.fd < 0) continue;
        if (c.state == LocalState::Reading && c.got > 0 && c.deadline <= now) {
            runLocal(kLocalBase + i);  // what has arrived by now still counts
            if (c.fd >= 0 && c.state == LocalState::Reading && c.got > 0 && c.deadline <= now) {
                UCM_MSG_HDR hdr{};
                if (c.got >= sizeof hdr) memcpy(&hdr, c.buf, sizeof hdr);
                ucm_sendResult(c.fd, c.got >= sizeof hdr ? &hdr : nullptr, UCM_RES_ERROR);
                closeSession(kLocalBase + i);
            }
        } else if (c.state == LocalState::Held && c.closeAt != 0 && c.closeAt <= now) {
            closeSession(kLocalBase + i);
        }
    }
    runPendingLocal(st);
    if (ucm_trans_msUntilDue() == 0) ucm_trans_tick();
}

// Reads a millisecond setting from the environment; 0 when unset or invalid.
uint32_t envMsec(const char* name) {
    const char* v = getenv(name);
    if (!v || !*v) return 0;
    char* end = nullptr;
    errno = 0;
    unsigned long n = strtoul(v, &end, 10);
    if (errno != 0 || *end != '\0' || n == 0 || n > 3600000ul) {
        printf("[error]%s %d: ignoring %s=\"%s\"\r\n", __func__, __LINE__, name, v);
        return 0;
    }
    return static_cast<uint32_t>(n);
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
        ucm_endRequest(s, false);
        return;
    }
    memcpy(&sub, msg + sizeof hdr, sizeof sub);
    if (sub.subMsgLen < sizeof sub || sub.subMsgLen > got) {
        ucm_sendResult(fd, &hdr, UCM_RES_SHORT);
        ucm_endRequest(s, false);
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
        ucm_endRequest(s, false);
        return;
    }
    int rc = m->reg.pfnMsgCallback(&info, s);
    if (rc > 0) {
        // The callback has taken over the answer; the connection stays open,
        // outside the request slots unless the kept table is full.
        if (isSlot(s) && g_state && g_state->sess[s].fd == fd && ucm_parkSession(s, 0) < 0)
            g_state->sess[s].state = SlotState::Kept;
        return;
    }
    int sent;
    if (rc < 0) {
        sent = ucm_sendResult(fd, &hdr, UCM_RES_ERROR);
    } else if (info.pOutData && info.outSize > 0) {
        sent = ucm_sendData(fd, &hdr, &sub, info.pOutData, static_cast<size_t>(info.outSize));
    } else {
        sent = ucm_sendResult(fd, &hdr, UCM_RES_OK);
    }
    if (info.pOutData && info.pfnFree) info.pfnFree(info.pOutData);
    if (sent != 0)
        ucm_closeSession(s);
    else
        ucm_endRequest(s, rc == 0);
}


// ---- internal helpers shared with the transaction service ----

namespace {

// Waits until fd takes more data or the reply's time is up; false then.
bool waitWritable(int fd, uint64_t until) {
    for (;;) {
        uint64_t now = nowMs();
        if (now >= until) return false;
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, static_cast<int>(until - now));
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

}  // namespace

int ucm_sendAll(int fd, const void* buf, size_t len) {
    if (corkAppend(fd, buf, len, nullptr, 0)) return 0;
    return sendRaw(fd, buf, len);
}

namespace {

int sendRaw(int fd, const void* buf, size_t len) {
    const auto* p = static_cast<const unsigned char*>(buf);
    const uint64_t until = nowMs() + kSendTimeoutMs;
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable(fd, until)) return -1;
            continue;
        }
        if (n <= 0) return -1;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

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
    if (corkAppend(fd, head, sizeof head, data, len)) return 0;
    // Header and data leave in one send, so a small reply is one segment.
    iovec iov[2] = {{head, sizeof head}, {const_cast<void*>(data), len}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    const uint64_t until = nowMs() + kSendTimeoutMs;
    while (msg.msg_iovlen > 0) {
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable(fd, until)) return -1;
            continue;
        }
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
    if (!g_state) return -1;
    if (isSlot(sess)) return g_state->sess[sess].fd;
    if (isKept(sess)) return g_state->kept[sess - UCM_MAX_SESSIONS].fd;
    if (isLocal(sess)) return localConn(sess).fd;
    return -1;
}

void ucm_endRequest(int sess, bool ok) {
    if (!g_state) return;
    if (!isLocal(sess)) {
        closeSession(sess);
        return;
    }
    LocalConn& c = localConn(sess);
    if (c.fd < 0) return;
    c.lastOk = ok;
    if (c.state == LocalState::Held) {
        c.state = LocalState::Reading;
        c.closeAt = 0;
        c.runPending = true;
    }
}

void ucm_noteBegun(int sess, uint32_t transId) {
    if (!g_state || !isLocal(sess)) return;
    LocalConn& c = localConn(sess);
    c.hasTrans = true;
    c.transId = transId;
}

void ucm_closeSession(int sess) {
    if (!g_state) return;
    closeSession(sess);
}

int ucm_parkSession(int sess, uint32_t closeAfterMs) {
    if (!g_state) return -1;
    if (isKept(sess)) return g_state->kept[sess - UCM_MAX_SESSIONS].fd >= 0 ? sess : -1;
    if (isLocal(sess)) {
        // A local connection stays where it is; it only stops taking requests.
        LocalConn& c = localConn(sess);
        if (c.fd < 0) return -1;
        c.state = LocalState::Held;
        c.closeAt = closeAfterMs != 0 ? nowMs() + closeAfterMs : 0;
        return sess;
    }
    if (!isSlot(sess) || g_state->sess[sess].fd < 0) return -1;
    for (int k = 0; k < UCM_MAX_PARKED; ++k) {
        KeptConn& c = g_state->kept[k];
        if (c.fd >= 0) continue;
        Session& ss = g_state->sess[sess];
        c.fd = ss.fd;
        c.closeAt = closeAfterMs != 0 ? nowMs() + closeAfterMs : 0;
        ss.fd = -1;
        ss.state = SlotState::Free;
        ss.got = 0;
        return UCM_MAX_SESSIONS + k;
    }
    return -1;
}

// ---- public interface ----

extern "C" int ucm_init(void) {
    if (!g_modListReady) {
        oxcom_lstInit(&g_modList);
        g_modListReady = true;
    }
    ucm_trans_init();
    ucm_setTimeouts(envMsec("HUB_UCM_REQUEST_MSEC"), envMsec("HUB_UCM_EXPIRY_MSEC"));
    if (const char* path = getenv("HUB_UCM_LOCAL_PATH")) ucm_setLocalPath(path);
    return 0;
}

extern "C" void ucm_setTimeouts(uint32_t requestMsec, uint32_t expiryMsec) {
    g_requestMs = requestMsec != 0 ? requestMsec : UCM_REQUEST_TIMEOUT_MSEC;
    ucm_trans_setExpiry(expiryMsec != 0 ? expiryMsec : UCM_TRANS_TIMEOUT_MSEC);
}

extern "C" int ucm_keepSession(int sess) {
    return ucm_parkSession(sess, 0);
}

extern "C" int ucm_parkedCount(void) {
    if (!g_state) return 0;
    int n = 0;
    for (const auto& k : g_state->kept) n += k.fd >= 0 ? 1 : 0;
    for (const auto& c : g_state->local) n += c.state == LocalState::Held ? 1 : 0;
    return n;
}

extern "C" int ucm_localAccepted(void) {
    return g_localAccepted.load();
}

extern "C" int ucm_localRequests(void) {
    return g_localRequests.load();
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
    // Without the local socket the service goes on over TCP alone.
    UcmLocalSocket localSock;
    st->localFd = ucm_localListen(&localSock);
    int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_stopFd = stopFd;
    while (!g_stop) loopRound(st, stopFd);
    // Stopped (tests and tools only): release everything.
    for (int i = 0; i < kLocalBase + UCM_MAX_LOCAL; ++i) closeSession(i);
    for (auto& c : st->local) delete[] c.buf;
    ucm_localClose(&localSock, st->localFd);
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
