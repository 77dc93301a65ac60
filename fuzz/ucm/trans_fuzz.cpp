// Sequences of transaction messages (begin, commit, withdraw and others) from
// up to 16 client connections, clients that hang up (also while they wait),
// and time passing with the loop's housekeeping, fed to the transaction
// service. The harness plays the request loop's side (sessions,
// sending, closing) and runs a plain model of the admission rules beside it:
// every reply, its receiver and the number of running and waiting
// transactions must match the model after each step.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "poolmgr.h"
#include "ucm.h"
#include "../../daemon/core/ucm/ucm_internal.h"

namespace {

constexpr size_t kReplyHead = sizeof(UCM_MSG_HDR) + sizeof(UCM_SUBMSG_HDR);
constexpr size_t kReplyLen = kReplyHead + UCM_TRANS_REPLY_LEN;
constexpr size_t kIdOff = kReplyHead + sizeof(UCM_PRIV_MSG_HDR);
constexpr int kFdBase = 1000;
constexpr uint64_t kTimeout = UCM_TRANS_TIMEOUT_MSEC;
// Sessions: request slots, then the kept connections (waiting begins and
// ignored messages moved out of their slot).
constexpr int kSessions = UCM_MAX_SESSIONS + UCM_MAX_PARKED;

[[noreturn]] void fault() { __builtin_trap(); }

// ---- the request loop's side ----

bool g_open[kSessions];
struct Sent {
    int sess;
    std::vector<unsigned char> bytes;
};
std::vector<Sent> g_sent;
uint64_t g_now = 1000000;
uint64_t clockFn() { return g_now; }

// ---- the model ----

struct Trans {
    uint32_t id;
    uint32_t type;
    uint64_t start;
    bool pending;  // admitted in this step; its ID is the one the service sends
};
struct Wait {
    int sess;
    uint32_t type;
    uint64_t arrived;
    std::vector<unsigned char> reply;  // prepared reply; its ID word is set on admission
};
std::deque<Trans> m_trans;
std::deque<Wait> m_wait;
bool m_open[kSessions];
// Replies the model expects, in order; an admitted begin's ID is taken from
// what the service sent (it is random) and checked against the rest.
struct Expect {
    int sess;
    std::vector<unsigned char> bytes;
    bool newId;  // the ID word is the service's choice
    uint32_t type;
};
std::vector<Expect> m_expect;

bool admitted(uint32_t type) {
    if (type == UCM_TRANS_EXCLUSIVE) return m_trans.empty();
    if (type == UCM_TRANS_SHARED) return m_trans.empty() || m_trans.front().type == UCM_TRANS_SHARED;
    return false;
}

void modelAdmit();

// A connection closes; a begin that waited on it goes, and those behind it
// may run now.
void modelClose(int s) {
    m_open[s] = false;
    bool dropped = false;
    for (auto it = m_wait.begin(); it != m_wait.end();) {
        if (it->sess == s) {
            it = m_wait.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }
    if (dropped) modelAdmit();
}

void modelStart(int s, uint32_t type, std::vector<unsigned char> reply) {
    m_expect.push_back({s, std::move(reply), true, type});
    // Runs from now on: later admissions of the same step see it.
    m_trans.push_back({0, type, g_now, true});
    modelClose(s);
}

// Every waiting begin at the head that can run starts.
void modelAdmit() {
    while (!m_wait.empty() && admitted(m_wait.front().type)) {
        Wait w = std::move(m_wait.front());
        m_wait.pop_front();
        modelStart(w.sess, w.type, std::move(w.reply));
    }
}

void modelRefuse(int s, std::vector<unsigned char> reply, int32_t code) {
    memcpy(reply.data() + kReplyHead + offsetof(UCM_PRIV_MSG_HDR, result), &code, sizeof code);
    m_expect.push_back({s, std::move(reply), false, 0});
    modelClose(s);
}

void modelHousekeeping() {
    for (auto it = m_trans.begin(); it != m_trans.end();)
        it = (it->id != 0 && g_now - it->start > kTimeout) ? m_trans.erase(it) : it + 1;
    modelAdmit();
    bool refused = false;
    for (auto it = m_wait.begin(); it != m_wait.end();) {
        if (g_now - it->arrived > kTimeout) {
            Wait w = std::move(*it);
            m_wait.erase(it);
            modelRefuse(w.sess, std::move(w.reply), UCM_TRANS_RES_EXPIRED);
            refused = true;
            it = m_wait.begin();
        } else {
            ++it;
        }
    }
    if (refused) modelAdmit();
}

// The model of the kept table: the first free kept session, or -1.
int modelKeep(int s) {
    for (int k = UCM_MAX_SESSIONS; k < kSessions; ++k) {
        if (!m_open[k]) {
            m_open[s] = false;
            m_open[k] = true;
            return k;
        }
    }
    return -1;
}

std::vector<unsigned char> buildReply(const UCM_MSG_HDR& hdr, const UCM_SUBMSG_HDR& sub, const UCM_PRIV_MSG_HDR& p,
                                      uint32_t idWord) {
    std::vector<unsigned char> r(kReplyLen, 0);
    UCM_MSG_HDR h{};
    h.version = hdr.version;
    h.subMsgCount = 1;
    h.totalLen = static_cast<uint32_t>(kReplyLen);
    h.transId = hdr.transId;
    UCM_SUBMSG_HDR sh{};
    sh.modId = sub.modId;
    sh.opType = sub.opType;
    sh.subMsgLen = static_cast<uint16_t>(sizeof(UCM_SUBMSG_HDR) + UCM_TRANS_REPLY_LEN);
    memcpy(r.data(), &h, sizeof h);
    memcpy(r.data() + sizeof h, &sh, sizeof sh);
    memcpy(r.data() + kReplyHead, &p, sizeof p);
    memcpy(r.data() + kIdOff, &idWord, sizeof idWord);
    return r;
}

// The model's reaction to one transaction message on session s.
// Returns the handler result the model expects (0 or -1).
int modelMessage(int s, const UCM_MSG_HDR& hdr, const UCM_SUBMSG_HDR& sub, const std::vector<unsigned char>& data) {
    if (data.size() < sizeof(UCM_PRIV_MSG_HDR)) return -1;
    UCM_PRIV_MSG_HDR p;
    memcpy(&p, data.data(), sizeof p);
    if (uint64_t{p.dataLen} + sizeof p != data.size()) return -1;
    if (((p.msgType >> 8) & 0xF) != 1 ||
        (p.msgType != UCM_TRANS_BEGIN && p.msgType != UCM_TRANS_COMMIT && p.msgType != UCM_TRANS_WITHDRAW)) {
        // Ignored: kept open without reply, or closed when there is no room.
        if (modelKeep(s) < 0) modelClose(s);
        return 0;
    }
    uint32_t idWord = 0;
    if (data.size() >= sizeof p + 4) memcpy(&idWord, data.data() + sizeof p, 4);
    std::vector<unsigned char> reply = buildReply(hdr, sub, p, idWord);
    modelHousekeeping();
    if (p.msgType == UCM_TRANS_BEGIN) {
        if (m_wait.empty() && admitted(p.transType)) {
            modelStart(s, p.transType, std::move(reply));
            return 0;
        }
        // Behind the waiting ones (housekeeping has started every one that
        // could run), on a kept connection.
        const int k = modelKeep(s);
        if (k < 0) {
            modelRefuse(s, std::move(reply), UCM_TRANS_RES_NO_ROOM);
            return 0;
        }
        m_wait.push_back({k, p.transType, g_now, std::move(reply)});
        return 0;
    }
    for (auto it = m_trans.begin(); it != m_trans.end(); ++it) {
        if (!it->pending && it->id == idWord) {
            m_trans.erase(it);
            break;
        }
    }
    m_expect.push_back({s, std::move(reply), false, 0});
    modelClose(s);
    modelAdmit();
    return 0;
}

// Compares what the service sent during one step with what the model expects;
// admitted begins join the model's transaction table with the sent ID.
void settle() {
    if (g_sent.size() != m_expect.size()) fault();
    for (size_t i = 0; i < g_sent.size(); ++i) {
        const Sent& got = g_sent[i];
        const Expect& want = m_expect[i];
        if (got.sess != want.sess || got.bytes.size() != kReplyLen) fault();
        if (memcmp(got.bytes.data(), want.bytes.data(), kIdOff) != 0) fault();
        if (memcmp(got.bytes.data() + kIdOff + 4, want.bytes.data() + kIdOff + 4, kReplyLen - kIdOff - 4) != 0) fault();
        uint32_t id;
        memcpy(&id, got.bytes.data() + kIdOff, 4);
        if (want.newId) {
            if (id > 0x7fffffffu) fault();
            auto t = m_trans.begin();
            while (t != m_trans.end() && !t->pending) ++t;
            if (t == m_trans.end() || t->type != want.type) fault();
            t->id = id;
            t->pending = false;
        } else if (memcmp(got.bytes.data() + kIdOff, want.bytes.data() + kIdOff, 4) != 0) {
            fault();
        }
    }
    g_sent.clear();
    m_expect.clear();
    for (int s = 0; s < kSessions; ++s)
        if (g_open[s] != m_open[s]) fault();
    if (ucm_transCount() != static_cast<int>(m_trans.size()) || ucm_waitCount() != static_cast<int>(m_wait.size()))
        fault();
    // Admission itself: an exclusive transaction never runs beside another.
    for (const Trans& t : m_trans)
        if (t.type == UCM_TRANS_EXCLUSIVE && m_trans.size() > 1) fault();
}

// Reads the fuzz input a few bytes at a time; zeros once it is used up.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t u8() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{u8()} << (8 * i);
        return v;
    }
};

void sendMessage(int s, Input& in) {
    if (!g_open[s]) {
        g_open[s] = true;
        m_open[s] = true;
    }
    UCM_PRIV_MSG_HDR p{};
    const uint8_t kind = in.u8();
    switch (kind & 7) {
        case 0:
        case 1:
        case 2: p.msgType = UCM_TRANS_BEGIN; break;
        case 3:
        case 4: p.msgType = UCM_TRANS_COMMIT; break;
        case 5: p.msgType = UCM_TRANS_WITHDRAW; break;
        default: p.msgType = in.u32(); break;
    }
    p.transType = (kind & 0x18) == 0x18 ? in.u32() : (kind >> 3) & 1;
    p.dataLen = 4;
    uint32_t idWord = 0;
    const uint8_t pick = in.u8();
    if (pick & 0x80) {
        idWord = in.u32();
    } else if (!m_trans.empty()) {
        idWord = m_trans[pick % m_trans.size()].id;
    }
    std::vector<unsigned char> data(sizeof p + 4);
    if (kind & 0x20) {
        // An odd shape: another length word and/or another size.
        p.dataLen = in.u8();
        data.resize(in.u8() % 48);
    }
    unsigned char whole[sizeof p + 4];
    memcpy(whole, &p, sizeof p);
    memcpy(whole + sizeof p, &idWord, 4);
    memcpy(data.data(), whole, data.size() < sizeof whole ? data.size() : sizeof whole);

    UCM_MSG_HDR hdr{};
    hdr.version = 1;
    hdr.subMsgCount = 1;
    hdr.transId = in.u32();
    hdr.totalLen = static_cast<uint32_t>(kReplyHead + data.size());
    UCM_SUBMSG_HDR sub{};
    sub.modId = UCM_TRANS_MOD_ID;
    sub.opType = static_cast<uint16_t>(in.u8());
    sub.subMsgLen = static_cast<uint16_t>(sizeof sub + data.size());

    const int want = modelMessage(s, hdr, sub, data);
    // The receive buffer of a session is 4,096 bytes; the data sits behind the headers.
    std::vector<unsigned char> buf(UCM_MAX_MSG_LEN);
    memcpy(buf.data() + kReplyHead, data.data(), data.size());
    UCM_MSG_INFO info{};
    info.pInData = buf.data() + kReplyHead;
    info.inSize = static_cast<int>(data.size());
    ucm_setRequestContext(&hdr, &sub);
    const int rc = ucm_trans_handler(&info, s);
    if ((rc != 0) != (want != 0)) fault();
    if (rc != 0) {
        // The loop closes the connection without a reply.
        ucm_closeSession(s);
        modelClose(s);
    }
}

bool setUp() {
    ucl_initMemPool();
    ucm_trans_init();
    ucm_setMsecClock(clockFn);
    return true;
}

// Ends every transaction and connection, so that the next input starts clean.
void tearDown() {
    for (int s = 0; s < kSessions; ++s)
        if (g_open[s]) {
            ucm_closeSession(s);
            modelClose(s);
        }
    while (!m_trans.empty()) {
        const uint32_t id = m_trans.front().id;
        UCM_PRIV_MSG_HDR p{UCM_TRANS_COMMIT, 0, 4, 0, 0};
        unsigned char data[sizeof p + 4];
        memcpy(data, &p, sizeof p);
        memcpy(data + sizeof p, &id, 4);
        UCM_MSG_HDR hdr{};
        hdr.version = 1;
        hdr.subMsgCount = 1;
        UCM_SUBMSG_HDR sub{};
        g_open[0] = m_open[0] = true;
        std::vector<unsigned char> v(data, data + sizeof data);
        modelMessage(0, hdr, sub, v);
        UCM_MSG_INFO info{};
        info.pInData = data;
        info.inSize = sizeof data;
        ucm_setRequestContext(&hdr, &sub);
        if (ucm_trans_handler(&info, 0) != 0) fault();
        settle();
    }
    if (ucm_transCount() != 0 || ucm_waitCount() != 0) fault();
}

}  // namespace

// ---- the request loop's functions that the transaction service calls ----

int ucm_sessionFd(int sess) {
    if (sess < 0 || sess >= kSessions || !g_open[sess]) return -1;
    return kFdBase + sess;
}

void ucm_closeSession(int sess) {
    if (sess < 0 || sess >= kSessions || !g_open[sess]) return;
    g_open[sess] = false;
    ucm_trans_dropSession(sess);
}

// Every session here is a connection of the TCP socket: one request each.
void ucm_endRequest(int sess, bool) { ucm_closeSession(sess); }

void ucm_noteBegun(int, uint32_t) {}

int ucm_parkSession(int sess, uint32_t) {
    if (sess >= UCM_MAX_SESSIONS && sess < kSessions && g_open[sess]) return sess;
    if (sess < 0 || sess >= UCM_MAX_SESSIONS || !g_open[sess]) return -1;
    for (int k = UCM_MAX_SESSIONS; k < kSessions; ++k) {
        if (!g_open[k]) {
            g_open[sess] = false;
            g_open[k] = true;
            return k;
        }
    }
    return -1;
}

int ucm_sendAll(int fd, const void* buf, size_t len) {
    const int s = fd - kFdBase;
    if (s < 0 || s >= kSessions || !g_open[s]) fault();  // a reply to a closed connection
    const auto* b = static_cast<const unsigned char*>(buf);
    g_sent.push_back({s, std::vector<unsigned char>(b, b + len)});
    return 0;
}

size_t ucm_buildDataHeader(unsigned char out[32], const UCM_MSG_HDR* req, const UCM_SUBMSG_HDR* reqSub,
                           size_t dataLen) {
    UCM_MSG_HDR r{};
    r.version = req->version;
    r.subMsgCount = 1;
    r.totalLen = static_cast<uint32_t>(kReplyHead + dataLen);
    r.transId = req->transId;
    UCM_SUBMSG_HDR s{};
    s.modId = reqSub->modId;
    s.opType = reqSub->opType;
    s.subMsgLen = static_cast<uint16_t>(sizeof s + dataLen);
    memcpy(out, &r, sizeof r);
    memcpy(out + sizeof r, &s, sizeof s);
    return kReplyHead;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    (void)ready;
    Input in{data, size};
    for (int step = 0; step < 64 && in.n > 0; ++step) {
        const uint8_t op = in.u8();
        const int s = (op >> 2) % UCM_MAX_SESSIONS;
        switch (op & 3) {
            case 0: sendMessage(s, in); break;
            case 1: {
                // A client hangs up: one in a slot, or a kept one.
                const int c = (op >> 2) & 1 ? s : UCM_MAX_SESSIONS + (op >> 3) % 16;
                if (g_open[c]) {
                    ucm_closeSession(c);
                    modelClose(c);
                }
                break;
            }
            case 2:
                if (g_open[s]) {
                    ucm_closeSession(s);
                    modelClose(s);
                }
                break;
            case 3:  // up to about two minutes, then the loop's housekeeping when due
                g_now += uint64_t{in.u8()} * 500;
                if (ucm_trans_msUntilDue() == 0) {
                    ucm_trans_tick();
                    modelHousekeeping();
                }
                break;
        }
        settle();
    }
    tearDown();
    g_now += 2 * kTimeout;
    return 0;
}
