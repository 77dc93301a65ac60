// Time module: the slot-13 operations, the clock set by hand, start-up and
// the SNTP client thread.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "addrconv.h"
#include "palcore.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "syslog.h"
#include "sysclock.h"
#include "time_internal.h"
#include "ucl_op.h"

extern "C" {
// Weak declaration: when no definition is linked its address is null, which is why startupComplete
// tests the address before reading the flag.
extern volatile int g_startupComplete __attribute__((weak));
}

namespace {

// Serves as the slot both in the operation ids of kTimeOps and in the registration done by
// sntpModRegister.
constexpr int kSlot = 13;

// Op numbers 1 to 7 of the slot map to the handlers below; the table is handed to ucl_op_addMod by
// sntpModInit and ends at the UCL_OP_END entry.
const UCL_FUNC_DATA kTimeOps[] = {
    {0, nullptr},
    {UCL_OPID(kSlot, 1), ucl_opfun_getSntpCfg},
    {UCL_OPID(kSlot, 2), ucl_opfun_setSntpCfg},
    {UCL_OPID(kSlot, 3), ucl_opfun_getSntpTime},
    {UCL_OPID(kSlot, 4), ucl_opfun_setSntpTime},
    {UCL_OPID(kSlot, 5), ucl_opfun_chkSntpStatus},
    {UCL_OPID(kSlot, 6), ucl_opfun_syncSntp},
    {UCL_OPID(kSlot, 7), ucl_opfun_getSntpSyncStatus},
    {UCL_OP_END, nullptr},
};

// The "DATE_TIME" module: start-up (ucSntp_execute in this file) and the default, size, buffer and
// JSON hooks of time_uc.cpp, set for the slot by sntpModInit.
const UCL_MOD_CFG kTimeModCfg = {
    "DATE_TIME",      ucSntp_execute,    ucSntp_loadDefault, ucSntp_getSize,
    ucSntp_setBuffer, ucSntp_dataToJson, ucSntp_JsonToData,  nullptr,
};

// Network-order address of the server that answered the last successful attempt, 0 when none;
// sntpBuildServerList puts it first and ucGetSntpCfg reports it.
std::atomic<uint32_t> gLastServer{0};
// Outcome of the latest attempt; while it is SNTP_STATUS_RUNNING, sntpRunAttempt returns at once
// instead of starting another.
std::atomic<int> gStatus{SNTP_STATUS_NONE};
// Set to 1 by a successful attempt and back to 0 by a failed one or by a configuration change
// through sntpClearSynced.
std::atomic<int> gSynced{0};
// Serialises attempts from the thread and the sync operation; when creation yields null, attempts
// run without it.
sem_t *gAttemptLock = nullptr;
std::once_flag gLockOnce;

sem_t *attemptLock() {
    // call_once lets ucSntp_execute and the thread both call this while the semaphore is created
    // only once.
    std::call_once(gLockOnce, [] { gAttemptLock = ucl_semCreate(0, 1); });
    return gAttemptLock;
}

// Reads a decimal environment value; unset, empty, trailing characters, below min or above
// 86400000 all give fallback, so "30x" or, with min 1, "0" falls back.
int envNumber(const char *name, int fallback, int min) {
    const char *v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    char *end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return (*end != '\0' || n < min || n > 86400000) ? fallback : static_cast<int>(n);
}

// Hands the block to the caller together with ucl_memFree, the function that must release it.
void setOutput(UCM_MSG_INFO *info, void *data, int size) {
    info->pOutData = data;
    info->outSize = size;
    info->pfnFree = ucl_memFree;
}

// Copies v into a new block of exactly sizeof(T) bytes; on allocation failure info is left
// untouched and -1 returned.
template <typename T>
int outputValue(UCM_MSG_INFO *info, const T &v) {
    auto *out = static_cast<T *>(ucl_memMalloc(sizeof(T)));
    if (out == nullptr) {
        TIME_ERR("malloc failed\n");
        return -1;
    }
    std::memcpy(out, &v, sizeof v);
    setOutput(info, out, sizeof(T));
    return 0;
}

// ---- one server ----

class Fd {
public:
    // Owns the descriptor and closes it on destruction, so every early return in askServer closes
    // the socket; copying is deleted so it is never closed twice.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The IPv4 address of a name: dotted form without a lookup, else the resolver.
bool resolve(const char *name, in_addr *addr) {
    // A dotted quad is taken as is; only other names reach the resolver.
    if (inet_pton(AF_INET, name, addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) {
        std::printf("failed to look up host name:%s\n", name);
        return false;
    }
    *addr = reinterpret_cast<const sockaddr_in *>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

// Asks one server and applies its time. The server's address, or 0.
uint32_t askServer(const char *name, int32_t tzMinutes) {
    // The steps run bind, resolve, connect, send, wait, parse and set the clock; any failing step
    // returns 0, so the caller moves on to the next name.
    Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0) return 0;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s.get(), reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        std::printf("could not bind to udp port %d\n", 0);
        return 0;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(SNTP_PORT);
    if (!resolve(name, &peer.sin_addr)) return 0;
    // The wildcard and broadcast addresses are refused before anything is sent.
    if (peer.sin_addr.s_addr == htonl(INADDR_ANY) || peer.sin_addr.s_addr == htonl(INADDR_BROADCAST)) return 0;
    // Connecting the UDP socket makes recv accept datagrams only from this peer.
    if (connect(s.get(), reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) return 0;
    timespec now{};
    sysclock_get(&now);
    uint8_t req[SNTP_PACKET_LEN];
    sntpBuildRequest(req, &now);
    if (send(s.get(), req, sizeof req, 0) != static_cast<ssize_t>(sizeof req)) return 0;
    pollfd p{s.get(), POLLIN, 0};
    int r;
    // Each retry after a signal waits the full SNTP_REPLY_WAIT_MSEC again.
    do {
        r = poll(&p, 1, SNTP_REPLY_WAIT_MSEC);
    } while (r < 0 && errno == EINTR);
    // 0 is a time-out, below 0 a poll error; both count as no answer.
    if (r <= 0) return 0;
    uint8_t reply[SNTP_REPLY_MAX];
    // A datagram as large as the buffer reaches sntpParseReply with len equal to SNTP_REPLY_MAX
    // and is refused there.
    const ssize_t n = recv(s.get(), reply, sizeof reply, 0);
    if (n < 0) return 0;
    timespec t{};
    if (sntpParseReply(reply, static_cast<size_t>(n), tzMinutes, &t) != 0) {
        std::printf("Ooops.  pack_len=%d\n", static_cast<int>(n));
        return 0;
    }
    // The address is returned only after the clock was set, so a server counts as answered only
    // when its time was applied.
    if (sysclock_set(&t) != 0) return 0;
    return peer.sin_addr.s_addr;
}

// ---- the thread ----

void sleepMsec(int ms) {
    // Splits milliseconds into seconds and nanoseconds, e.g. 2500 gives 2 s and 500000000 ns;
    // after a signal nanosleep resumes with the time left.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool startupComplete() { return &g_startupComplete != nullptr && g_startupComplete != 0; }

// Polls once a second until start-up is complete and the bridge has an IPv4 address, sleeps the
// start delay, then runs an attempt every period; forget 0 keeps the last answering server first.
void *sntpThread(void *) {
    attemptLock();
    // The product's bridge name, or "br0" when that name is empty.
    while (!startupComplete() || GetIP32ByName(prod_getBridgeName()[0] != '\0' ? prod_getBridgeName() : "br0") == 0)
        sleepMsec(1000);
    sleepMsec(sntpStartDelayMsec());
    for (;;) {
        sntpRunAttempt(0);
        sleepMsec(sntpPeriodSec() * 1000);
    }
    return nullptr;
}

// A name that is too long or would overflow the list is skipped, but later shorter names are still
// tried; each kept name is followed by one blank, which the list limit counts.
void appendName(std::string &list, const char *name, size_t len) {
    if (len == 0 || len > SNTP_NAME_LEN - 1) return;  // an empty name adds nothing
    if (list.size() + len + 1 > SNTP_LIST_MAX) return;
    list.append(name, len);
    list.push_back(' ');
}

}  // namespace

uint32_t sntpLastServer() { return gLastServer.load(); }

// Called by ucSetSntpCfg after the stored record changes.
void sntpClearSynced() { gSynced.store(0); }

extern "C" {

// Read once on the first call; later changes to the environment have no effect.
int sntpStartDelayMsec(void) {
    static const int v = envNumber("HUB_SNTP_START_MSEC", SNTP_START_DELAY_MSEC, 0);
    return v;
}

// A minimum of 1 keeps the thread's period from being zero.
int sntpPeriodSec(void) {
    static const int v = envNumber("HUB_SNTP_PERIOD_SEC", SNTP_PERIOD_SEC, 1);
    return v;
}

int sntpGetStatus(void) { return gStatus.load(); }
int sntpGetSynced(void) { return gSynced.load(); }

// Order: last answering server, ntp1, ntp2, then the product's list; duplicates are not removed.
// With room 0 nothing is written and the full length is returned; otherwise the list is cut to
// room - 1 bytes and terminated.
size_t sntpBuildServerList(char *out, size_t room) {
    std::string list;
    const uint32_t last = gLastServer.load();
    if (last != 0) {
        char dotted[INET_ADDRSTRLEN] = "";
        in_addr a{last};
        inet_ntop(AF_INET, &a, dotted, sizeof dotted);
        appendName(list, dotted, std::strlen(dotted));
    }
    SNTP_CFG c;
    sntpCfgCopy(&c);
    appendName(list, c.ntp1, strnlen(c.ntp1, sizeof c.ntp1));
    appendName(list, c.ntp2, strnlen(c.ntp2, sizeof c.ntp2));
    // The built-in list: blanks or commas between the names.
    const char *b = prod_getSntpServers();
    while (*b != '\0') {
        // E.g. "a, b" gives "a", then skips ", " and gives "b"; a trailing separator makes the
        // final length 0, which appendName ignores.
        const size_t skip = std::strspn(b, " ,\t");
        b += skip;
        const size_t len = std::strcspn(b, " ,\t");
        appendName(list, b, len);
        b += len;
    }
    if (!list.empty()) list.pop_back();  // the blank after the last name
    if (room == 0) return list.size();
    const size_t n = list.size() < room - 1 ? list.size() : room - 1;
    std::memcpy(out, list.data(), n);
    out[n] = '\0';
    return n;
}

// forget clears the last server so the configured names come first; names are tried in list order
// until one answers.
int sntpRunAttempt(int forget) {
    if (gStatus.load() == SNTP_STATUS_RUNNING) return SNTP_STATUS_RUNNING;  // one runs already
    sem_t *lock = attemptLock();
    if (lock != nullptr) ucl_semTake(lock, -1);
    if (forget) gLastServer.store(0);
    // One byte more than SNTP_LIST_MAX for the terminator, so the list is never cut.
    char list[SNTP_LIST_MAX + 1];
    sntpBuildServerList(list, sizeof list);
    gStatus.store(SNTP_STATUS_RUNNING);
    const int32_t tz = sntpCfgTimeZone();
    uint32_t answered = 0;
    // strtok_r splits the local copy in place on the blanks between names; the loop stops at the
    // first server that answers.
    for (char *save = nullptr, *name = strtok_r(list, " ", &save); name != nullptr && answered == 0;
         name = strtok_r(nullptr, " ", &save)) {
        answered = askServer(name, tz);
    }
    if (answered != 0) {
        gLastServer.store(answered);
        gSynced.store(1);
        gStatus.store(SNTP_STATUS_OK);
    } else {
        gSynced.store(0);
        gStatus.store(SNTP_STATUS_FAILED);
        syslogAdd(0x70800007);  // "Failed to get time from NTP server."
    }
    // Read while the semaphore is still held, so the value returned is this attempt's.
    const int status = gStatus.load();
    if (lock != nullptr) ucl_semGive(lock);
    return status;
}

// Breaks the clock down without a zone, because the clock already holds local time; months come
// out 1 to 12 and years in full, and a clock at 0 counts as an error.
int swGetSntpSystemTime(SNTP_TIME *t) {
    if (t == nullptr) return -1;
    timespec ts{};
    if (sysclock_get(&ts) != 0 || ts.tv_sec == 0) {
        TIME_ERR("Get system time error\n");
        return -1;
    }
    tm b{};
    const time_t s = ts.tv_sec;
    if (gmtime_r(&s, &b) == nullptr) {
        TIME_ERR("Get system time error\n");
        return -1;
    }
    std::memset(t, 0, sizeof *t);
    t->sec = b.tm_sec;
    t->min = b.tm_min;
    t->hour = b.tm_hour;
    t->mday = b.tm_mday;
    t->mon = b.tm_mon + 1;
    t->year = b.tm_year + 1900;
    t->wday = b.tm_wday;
    t->yday = b.tm_yday;
    t->isdst = b.tm_isdst;
    return 0;
}

int swSetSntpTime(const SNTP_TIME *t) {
    // Only years 1970 to 2037 are accepted; a null pointer returns the same year error.
    if (t == nullptr || t->year < 1970 || t->year > 2037) return SNTP_ERR_YEAR;
    tm b{};
    b.tm_sec = t->sec;
    b.tm_min = t->min;
    b.tm_hour = t->hour;
    b.tm_mday = t->mday;
    b.tm_mon = t->mon - 1;
    b.tm_year = t->year - 1900;
    b.tm_isdst = 0;
    // The clock keeps local time: the fields are taken without a zone (out-of-range fields carry over).
    const time_t s = timegm(&b);
    timespec ts{s, 0};
    if (s == static_cast<time_t>(-1) || sysclock_set(&ts) != 0) {
        TIME_ERR("set system tiem error\n");
        syslogAdd(0x40800008);  // "Failed to set system time."
        return SNTP_ERR_SET;
    }
    syslogAdd(0x60800003);  // "Set system time OK."
    return 0;
}

// ---- operations ----

int ucl_opfun_getSntpCfg(UCM_MSG_INFO *info) {
    // Goes through ucGetSntpCfg, so lastServer reflects the client's last answering server.
    if (info == nullptr) return -1;
    SNTP_CFG c;
    ucGetSntpCfg(&c);
    auto *out = static_cast<SNTP_CFG *>(ucl_memMalloc(sizeof(SNTP_CFG)));
    if (out == nullptr) {
        TIME_ERR("malloc for cfgData fail\n");
        return -1;
    }
    std::memcpy(out, &c, sizeof c);
    setOutput(info, out, sizeof(SNTP_CFG));
    return 0;
}

// The input must be exactly one SNTP_CFG; both changed (1) and unchanged (0) from ucSetSntpCfg
// become 0.
int ucl_opfun_setSntpCfg(UCM_MSG_INFO *info) {
    if (info == nullptr || info->pInData == nullptr) {
        TIME_ERR("pMsgData is NULL!\n");
        return -1;
    }
    if (info->inSize != static_cast<int>(sizeof(SNTP_CFG))) {
        TIME_ERR("Msg is error! pMsgInfo->inSize is %d!\n", info->inSize);
        return -1;
    }
    SNTP_CFG in;
    std::memcpy(&in, info->pInData, sizeof in);
    return ucSetSntpCfg(&in) < 0 ? -1 : 0;
}

int ucl_opfun_getSntpTime(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    SNTP_TIME t{};
    if (swGetSntpSystemTime(&t) != 0) return -1;
    return outputValue(info, t);
}

// The time-setting result travels as an int32 output; the operation fails only on bad input or
// allocation.
int ucl_opfun_setSntpTime(UCM_MSG_INFO *info) {
    if (info == nullptr || info->pInData == nullptr) {
        TIME_ERR("pMsgData is NULL!\n");
        return -1;
    }
    if (info->inSize != static_cast<int>(sizeof(SNTP_TIME))) {
        TIME_ERR("Msg is error! pMsgInfo->inSize is %d!\n", info->inSize);
        return -1;
    }
    SNTP_TIME t;
    std::memcpy(&t, info->pInData, sizeof t);
    const int32_t result = swSetSntpTime(&t);
    return outputValue(info, result);
}

int ucl_opfun_chkSntpStatus(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    const int32_t s = gStatus.load();
    return outputValue(info, s);
}

// Forgets the last server and runs the attempt synchronously; it returns 0 whatever the outcome,
// which chkSntpStatus reports.
int ucl_opfun_syncSntp(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    sntpRunAttempt(1);
    return 0;
}

int ucl_opfun_getSntpSyncStatus(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    const uint32_t s = static_cast<uint32_t>(gSynced.load());
    return outputValue(info, s);
}

// ---- module ----

int ucSntp_execute(void) {
    // No battery-backed clock: the date starts at 1 January of the firmware's build year, keeping the time of day.
    timespec now{};
    // The clock's current time of day is kept while the date becomes 1 January of the build year.
    sysclock_get(&now);
    const time_t s = now.tv_sec;
    tm b{};
    gmtime_r(&s, &b);
    SNTP_TIME t{};
    t.sec = b.tm_sec;
    t.min = b.tm_min;
    t.hour = b.tm_hour;
    t.mday = 1;
    t.mon = 1;
    t.year = prod_getBuildYear();
    swSetSntpTime(&t);
    // Creates the semaphore before the thread starts; the thread is detached and never joined.
    attemptLock();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    const int rc = pthread_create(&th, &attr, sntpThread, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // A failed thread start is only printed; the module still reports 0.
        std::printf("pthread_create failed : errno=%d result=%d\n", errno, rc);
    } else {
        // Named only when the thread was created.
        pthread_setname_np(th, "sntp");
    }
    syslogAdd(0x70800001);  // "System Time initialization OK."
    return 0;
}

// -1 when the operation table cannot be added; otherwise the result of setting the module
// configuration.
int sntpModInit(int slot) {
    if (ucl_op_addMod(slot, kTimeOps) != 0) return -1;
    return ucl_op_setModCfg(slot, &kTimeModCfg);
}

// Registers sntpModInit for slot 13.
void sntpModRegister(void) { ucl_op_registerOpApiArray(kSlot, sntpModInit); }

}  // extern "C"
