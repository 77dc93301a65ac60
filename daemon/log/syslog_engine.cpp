// The log engine: configuration access, producers, the log queue, the log
// task and its three outputs (ring, remote server, flash log cache), and the
// readers of the ring.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

#include "addrconv.h"
#include "log_internal.h"
#include "sysclock.h"
#include "palcore.h"
#include "private_queue.h"
#include "systimer.h"

namespace {

// Only the daemon (and the processes it forks) posts records.
constexpr int kQueuePerm = 0600;
constexpr auto kPostPatience = std::chrono::milliseconds(10);  // a full queue, then the record is dropped
constexpr int kPostYields = 16;
constexpr auto kPostRetryWait = std::chrono::microseconds(100);
// Most records one webReadLocked call returns, so any item array passed to it must hold at least
// this many.
constexpr int kWebBlock = 10;
// Report title that LogReadData uses when logGetLanguage() returns LOG_LANG_L2; every other
// language gets "System Log".
constexpr const char kGbkTitle[] = "\xCF\xB5\xCD\xB3\xC8\xD5\xD6\xBE";

// One queue message: type, then the 460-byte record.
struct LogQMsg {
    // syslogPost sets this to SYSLOG_ENTRY_KIND, but logTask receives with type 0 and so takes
    // messages of any type.
    long mtype;
    LOG_ENTRY entry;
};
// msgsnd and msgrcv count only the bytes after mtype, so passing sizeof entry moves exactly the
// record.
static_assert(offsetof(LogQMsg, entry) == sizeof(long), "record right behind the message type");

// ---- configuration ----

SYSLOG_CFG g_ownCfg = [] {
    // The copy is value-initialised and then given the defaults, so reads work before any outside
    // storage is handed over.
    SYSLOG_CFG c{};
    syslogCfgDefaults(&c);
    return c;
}();
// Points at g_ownCfg until syslogCfgSetStorage installs another buffer; reads and writes of its
// bytes go through CfgLock.
std::atomic<SYSLOG_CFG *> g_cfg{&g_ownCfg};
PAL_SEM *g_cfgSem = nullptr;  // "syslogMutexDesc"
std::once_flag g_cfgSemOnce;

// Creates the semaphore exactly once, from whichever thread asks first. If creation fails it stays
// null, and CfgLock then locks nothing.
PAL_SEM *cfgSem() {
    std::call_once(g_cfgSemOnce, [] { g_cfgSem = pal_sem_create("syslogMutexDesc", 0, 1); });
    return g_cfgSem;
}

// Holds the configuration semaphore for a scope, taken with an unlimited wait (-1) and given back
// on exit.
struct CfgLock {
    PAL_SEM *sem = cfgSem();
    CfgLock() {
        if (sem != nullptr) pal_sem_take(sem, -1);
    }
    ~CfgLock() {
        if (sem != nullptr) pal_sem_give(sem);
    }
    CfgLock(const CfgLock &) = delete;
    CfgLock &operator=(const CfgLock &) = delete;
};

// ---- engine state ----

struct SemLock {
    sem_t *sem;
    // Waits without limit (-1) and gives the semaphore back when the scope ends.
    explicit SemLock(sem_t *s) : sem(s) { ucl_semTake(sem, -1); }
    ~SemLock() { ucl_semGive(sem); }
    SemLock(const SemLock &) = delete;
    SemLock &operator=(const SemLock &) = delete;
};

// The ring and its indices are guarded by semOfbuf, and the flash cache and its dirty bits by
// semOffls. The counters are atomics read without either lock.
struct Engine {
    // kSyslogNotStarted until syslogInit runs. kSyslogOff makes syslogPost discard records and
    // return 0.
    std::atomic<int> state{kSyslogNotStarted};
    std::once_flag storageOnce;
    std::atomic<bool> storageReady{false};
    std::once_flag initOnce;
    // Result of startEngine, kept so that repeat syslogInit calls return the same value.
    int initResult = -1;

    sem_t *semOfbuf = nullptr;
    sem_t *semOffls = nullptr;

    // SYSLOG_RING_NUM records whose link fields form a cycle: slot i links to i+1, and the last
    // slot links to 0.
    LOG_ENTRY *ring = nullptr;
    uint32_t wr = 0;     // next slot to write
    uint32_t start = 0;  // oldest record
    // Never reduced modulo the ring size; when it reaches SYSLOG_RING_NUM the ring is marked full.
    uint32_t count = 0;  // records ever written
    bool full = false;

    // Image of the flash log partition: block 0 holds the LogFlashHeader, and block k+1 holds
    // flash slot k.
    unsigned char *cache = nullptr;
    // One bit per block, bit 0 being the header; saveLocked writes only set blocks.
    std::bitset<SYSLOG_FLASH_CACHE_SIZE / SYSLOG_FLASH_SLOT_SIZE> dirty;  // 256-byte blocks
    // Flash-save timer ticks since the last timed save.
    std::atomic<uint32_t> ticks{0};

    // 32 bits: the board's CPU has no 64-bit atomics (they would need libatomic).
    std::atomic<uint32_t> taken{0};
    // Records syslogPost gave up on, counted once each.
    std::atomic<uint32_t> dropped{0};
};

Engine g_eng;
// Starts at -1, so the first post opens the queue.
std::atomic<int> g_queueId{-1};  // the producers' handle of the log queue

// Forces the field's last byte to NUL; size must be at least 1.
void terminate(char *field, size_t size) { field[size - 1] = '\0'; }

// The record as the outputs see it: every text field terminated.
void normalise(LOG_ENTRY *e) {
    // Records reach the task through the queue from other code, so their text fields are not
    // trusted to be terminated.
    terminate(e->time, sizeof e->time);
    terminate(e->text, sizeof e->text);
    terminate(e->text2, sizeof e->text2);
}

// A record passes when the filter is SYSLOG_NOT_FILTER or equals its module, and its level number
// is not above the configured one. With a configured SL_ERRORS, for example, only SL_ERRORS and
// lower-numbered levels pass.
bool passes(uint8_t filter, uint8_t level, uint32_t mod, uint32_t recLevel) {
    return (filter == SYSLOG_NOT_FILTER || filter == mod) && recLevel <= level;
}

// ---- ring ----

void ringAppend(const LOG_ENTRY &e) {
    Engine &g = g_eng;
    SemLock lock(g.semOfbuf);
    LOG_ENTRY &slot = g.ring[g.wr];
    // The whole slot is overwritten, so its link is saved and put back to keep the cycle intact.
    const uint32_t link = slot.link;
    slot = e;
    slot.link = link;
    // Follows the link, so writing wraps from the last slot back to slot 0.
    g.wr = link;
    ++g.count;
    if (g.count >= SYSLOG_RING_NUM) g.full = true;
    // Once full, the oldest record is the one in the next slot to be overwritten. With a 4-slot
    // ring, the fourth append sets full with wr and start at 0; a fifth overwrites slot 0, and
    // start moves to 1.
    if (g.full) g.start = g.wr;
}

// Readable records: count until the ring fills, then SYSLOG_RING_NUM. The caller holds semOfbuf.
int heldLocked() {
    const Engine &g = g_eng;
    if (g.ring == nullptr) return 0;
    return g.full ? SYSLOG_RING_NUM : static_cast<int>(g.count);
}

// Step 0 is the oldest record. Taking the index modulo the ring size matches the link order,
// because the links run i to i+1.
const LOG_ENTRY &atLocked(int steps) { return g_eng.ring[(g_eng.start + static_cast<uint32_t>(steps)) % SYSLOG_RING_NUM]; }

void fillWebItem(WEB_LOG_ITEM *item, const LOG_ENTRY &e) {
    // Zeroing first keeps every field terminated, and snprintf cuts longer values; the message
    // gets two leading spaces.
    std::memset(item, 0, sizeof *item);
    std::snprintf(item->time, sizeof item->time, "%s", e.time);
    std::snprintf(item->module, sizeof item->module, "%s", logGetModName(SYSLOG_ID_MODULE(e.id)));
    std::snprintf(item->level, sizeof item->level, "%s", logGetLevelName(SYSLOG_ID_LEVEL(e.id)));
    std::snprintf(item->message, sizeof item->message, "  %s", e.text);
}

// Walks from index down toward older records, visiting at most kWebBlock of them, and packs those
// passing the filter into items from the start. For example, index 3 visits 3, 2, 1 and 0 only.
// Returns 0 if at least one record matched and -1 otherwise, including for a bad index.
int webReadLocked(int index, int modFilter, int level, WEB_LOG_ITEM *items, int *count) {
    if (count != nullptr) *count = 0;
    if (items == nullptr || index < 0 || index >= heldLocked()) return -1;
    int n = 0;
    for (int i = index; i > index - kWebBlock && i >= 0; --i) {
        const LOG_ENTRY &e = atLocked(i);
        const uint32_t mod = SYSLOG_ID_MODULE(e.id);
        if ((modFilter == SYSLOG_NOT_FILTER || static_cast<uint32_t>(modFilter) == mod) &&
            static_cast<int>(SYSLOG_ID_LEVEL(e.id)) <= level)
            fillWebItem(&items[n++], e);
    }
    if (count != nullptr) *count = n;
    return n > 0 ? 0 : -1;
}

// ---- remote output ----

void remoteSend(const LOG_ENTRY &e, const SYSLOG_CFG &remote) {
    // Stays 0 when no LAN address can be had.
    uint32_t lanIp = 0;
    syslogLanAddr(&lanIp, nullptr);
    char text[256];
    const int len = logBuildRemoteText(text, &e, lanIp);
    // A fresh UDP socket per record. Socket or send failures are ignored, so the other outputs
    // still get the record.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(remote.serverPort);
    // The configuration keeps the server address in host byte order, hence htonl. The caller holds
    // no lock here.
    to.sin_addr.s_addr = htonl(remote.serverIp);
    (void)sendto(fd, text, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    close(fd);
}

// ---- flash log cache ----

LogFlashHeader readHeader() {
    LogFlashHeader h;
    // The caller holds semOffls.
    std::memcpy(&h, g_eng.cache, sizeof h);
    return h;
}

void writeHeader(const LogFlashHeader &h) {
    std::memcpy(g_eng.cache, &h, sizeof h);
    // Marks block 0 so the next save writes the header.
    g_eng.dirty.set(0);
}

// Writes the changed 256-byte blocks, joined into runs; the lock is held.
void saveLocked() {
    // With 256-byte blocks 0, 1, 2 and 5 dirty, this writes 768 bytes at offset 0, then 256 bytes
    // at offset 1280. A failed write also leaves every later run unwritten.
    Engine &g = g_eng;
    const auto write = syslogEnv().flashWrite;
    if (write == nullptr || g.dirty.none()) return;
    const size_t blocks = g.dirty.size();
    for (size_t b = 0; b < blocks;) {
        if (!g.dirty.test(b)) {
            ++b;
            continue;
        }
        size_t end = b;
        while (end < blocks && g.dirty.test(end)) ++end;
        const uint32_t off = static_cast<uint32_t>(b * SYSLOG_FLASH_SLOT_SIZE);
        const int len = static_cast<int>((end - b) * SYSLOG_FLASH_SLOT_SIZE);
        if (write(off, g.cache + off, len) != 0) return;  // kept dirty: the next save tries again
        for (size_t i = b; i < end; ++i) g.dirty.reset(i);
        b = end;
    }
}

// ---- the log task ----

int openQueue() { return privateQueueOpen(SYSLOG_QUEUE_KEY, kQueuePerm); }

// Without a queue the task ends; producers then stop posting.
void *taskEnded() {
    // With the state Off, syslogPost returns at once instead of filling a queue nobody reads.
    g_eng.state.store(kSyslogOff);
    return nullptr;
}

void *logTask(void *) {
    int q = openQueue();
    if (q < 0) return taskEnded();
    LogQMsg m;
    for (;;) {
        // MSG_NOERROR: an oversized message is taken off the queue (and
        // dropped below) instead of blocking the queue for ever.
        const ssize_t n = msgrcv(q, &m, sizeof m.entry, 0, MSG_NOERROR);
        if (n < 0) {
            // A persistent error other than an interrupted wait gets a 10 ms pause, so the reopen
            // loop does not spin.
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            q = openQueue();
            if (q < 0) return taskEnded();
            continue;
        }
        // Short messages or records of another kind are taken off the queue and discarded.
        if (static_cast<size_t>(n) == sizeof m.entry && m.entry.kind == SYSLOG_ENTRY_KIND) logDeliver(&m.entry);
        g_eng.taken.fetch_add(1);  // after the delivery: a reader seeing the count sees its outputs
    }
}

// The queue is created before the thread starts, so producers can post at once; the state becomes
// Running only after the thread exists. A timer failure is only logged: the engine still runs, but
// saves at a set interval never happen.
int startEngine() {
    Engine &g = g_eng;
    if (!syslogEnv().includeLog || syslogEnv().includeLog() == 0) return -1;  // the log is not part of this product
    if (syslogStorageInit() != 0) return -1;
    if (openQueue() < 0) {
        syslogDebug("msg_queue create failed!");
        return -1;
    }
    if (pal_thread_create("tSyslog", 0, 0, logTask, nullptr) == PAL_THREAD_ERROR) {
        syslogDebug("syslog task create failed!");
        return -1;
    }
    g.state.store(kSyslogRunning);
    if (oxSysTimerInit() != 0 ||
        oxSysTimerAdd(SYSLOG_FLASH_SAVE_SECS, 0, logFlashSaveTick, 0, OX_SYSTIMER_PERIODIC) < 0)
        syslogDebug("Fatal error:syslogInit,add timer error.");
    // Enable flags of the module table: "Log", and rows 1 and 2.
    logModSetEnabled(0, 1);
    logModSetEnabled(1, 1);
    logModSetEnabled(2, 1);
    return 0;
}

}  // namespace

// ---- configuration ----

void syslogCfgDefaults(SYSLOG_CFG *c) {
    // The memset clears every field not named below, including the switches.
    std::memset(c, 0, sizeof *c);
    c->logEnable = 1;
    c->bufEnable = 1;
    c->flashEnable = 0;
    c->serverOutEnable = 1;
    c->flashInterval = 0;
    c->bufModule = SYSLOG_NOT_FILTER;
    // The ring keeps every level; flash keeps only levels numbered up to SL_ERRORS. The server
    // output stays off until serverEnable is set.
    c->bufLevel = SL_DEBUGGING;
    c->flashModule = SYSLOG_NOT_FILTER;
    c->flashLevel = SL_ERRORS;
    c->serverIp = 0;
    c->serverPort = SYSLOG_SERVER_PORT;
    c->serverEnable = 0;
    c->serverModule = SYSLOG_NOT_FILTER;
    c->serverLevel = SL_INFORMATIONAL;
}

// Creates the configuration semaphore ahead of first use.
void syslogCfgInit() { cfgSem(); }

SYSLOG_CFG *syslogCfgStorage() { return g_cfg.load(std::memory_order_acquire); }

// A null argument returns to the built-in copy. Contents are not copied between buffers, and the
// caller's buffer must outlive its use.
void syslogCfgSetStorage(SYSLOG_CFG *cfg) { g_cfg.store(cfg != nullptr ? cfg : &g_ownCfg, std::memory_order_release); }

void syslogCfgRead(size_t off, size_t len, void *out) {
    // Rejects any slice outside SYSLOG_CFG, in a form that cannot overflow off + len. A rejected
    // read leaves out untouched.
    if (off > sizeof(SYSLOG_CFG) || len > sizeof(SYSLOG_CFG) - off) return;
    CfgLock lock;
    std::memcpy(out, reinterpret_cast<const unsigned char *>(syslogCfgStorage()) + off, len);
}

void syslogCfgWrite(size_t off, size_t len, const void *in) {
    if (off > sizeof(SYSLOG_CFG) || len > sizeof(SYSLOG_CFG) - off) return;
    CfgLock lock;
    std::memcpy(reinterpret_cast<unsigned char *>(syslogCfgStorage()) + off, in, len);
}

// Returns 1 only when bytes were changed; equal contents and a bad range both give 0.
int syslogCfgWriteIfDiff(size_t off, size_t len, const void *in) {
    if (off > sizeof(SYSLOG_CFG) || len > sizeof(SYSLOG_CFG) - off) return 0;
    CfgLock lock;
    unsigned char *p = reinterpret_cast<unsigned char *>(syslogCfgStorage()) + off;
    if (std::memcmp(p, in, len) == 0) return 0;
    std::memcpy(p, in, len);
    return 1;
}

// Resets only the global slice to defaults; the remote slice and the switches keep their values.
void syslogApplyGlobalDefaults() {
    SYSLOG_CFG d;
    syslogCfgDefaults(&d);
    syslogCfgWrite(SYSLOG_CFG_GLOBAL_OFF, SYSLOG_CFG_GLOBAL_LEN, &d);
}

extern "C" int syslogSetSwitch(int n, int v) {
    // n must index the switches array; any nonzero v stores 1.
    if (n < 0 || n >= static_cast<int>(sizeof(SYSLOG_CFG{}.switches))) return -1;
    const uint8_t b = v != 0 ? 1 : 0;
    syslogCfgWrite(offsetof(SYSLOG_CFG, switches) + static_cast<size_t>(n), 1, &b);
    return 0;
}

// ---- producers ----

void syslogFmtInfo(LOG_ENTRY *e, uint32_t id, const char *text) {
    // Zeroing first leaves every byte after the copied text zero.
    std::memset(e, 0, sizeof *e);
    e->kind = SYSLOG_ENTRY_KIND;
    e->id = id;
    // The device clock's local time, always "YYYY-MM-DD hh:mm:ss" (empty if the clock cannot be read).
    static_assert(sizeof e->time == SYSCLOCK_TEXT_LEN);
    sysclock_text(e->time);
    // At most SYSLOG_TEXT_MAX bytes are copied; a longer text is cut.
    size_t n = strnlen(text, SYSLOG_TEXT_MAX);
    // Drops a single trailing period: "Link up." becomes "Link up", and "..." becomes "..".
    if (n > 0 && text[n - 1] == '.') --n;
    std::memcpy(e->text, text, n);
    std::memcpy(e->text2, text, n);
}

int syslogPost(const LOG_ENTRY *e) {
    // Reports success, so callers do not treat a stopped log as an error.
    if (g_eng.state.load(std::memory_order_acquire) == kSyslogOff) return 0;  // nothing would ever take it
    LogQMsg m;
    m.mtype = SYSLOG_ENTRY_KIND;
    m.entry = *e;
    // The queue's identifier is kept; a queue that was removed (the
    // identifier no longer valid) is opened, or made, again.
    int q = g_queueId.load(std::memory_order_relaxed);
    int rc = q >= 0 ? msgsnd(q, &m, sizeof m.entry, IPC_NOWAIT) : -1;
    // Reopens only when no handle was held or the queue is gone. A full queue (EAGAIN) goes on to
    // the retry loop below.
    if (rc != 0 && (q < 0 || errno == EIDRM || errno == EINVAL)) {
        q = openQueue();
        if (q < 0) {
            SYSLOG_ERR("msg_queue create failed!\r\n");
            return -1;
        }
        g_queueId.store(q, std::memory_order_relaxed);
        rc = msgsnd(q, &m, sizeof m.entry, IPC_NOWAIT);
    }
    if (rc == 0) return 0;
    SYSLOG_ERR("msgsnd error \n\r\n");
    // A full queue is given about 10 ms to drain (a few yields first, for a
    // log task that was only preempted); then the record is dropped rather
    // than stalling the producer.
    const auto deadline = std::chrono::steady_clock::now() + kPostPatience;
    for (int i = 0;; ++i) {
        // errno is still the one from the last failed msgsnd. EINTR retries at once without
        // checking the deadline, and any other error drops the record at once.
        if (errno != EAGAIN && errno != EINTR) break;
        if (errno == EAGAIN) {
            if (std::chrono::steady_clock::now() >= deadline) break;
            if (i < kPostYields) std::this_thread::yield();
            else std::this_thread::sleep_for(kPostRetryWait);
        }
        if (msgsnd(q, &m, sizeof m.entry, IPC_NOWAIT) == 0) return 0;
    }
    // The count of dropped records, read through syslogDroppedCount.
    g_eng.dropped.fetch_add(1);
    return -1;
}

extern "C" int syslogOutput(uint32_t id, const char *text) {
    if (text == nullptr) {
        SYSLOG_ERR("pRecInfo is NULL!\r\n");
        return -1;
    }
    LOG_ENTRY e;
    syslogFmtInfo(&e, id, text);
    // Returns syslogPost's result, which is also 0 when the log is off.
    return syslogPost(&e);
}

extern "C" int syslogAddArgs(uint32_t id, const SYSLOG_ARG *args, int count) {
    // The format is looked up by id, and logFormatArgs fills in the arguments, cut to
    // SYSLOG_TEXT_LEN.
    const char *fmt = logGetFormat(id);
    if (fmt == nullptr) {
        std::printf("[syslog_error: %s:%d]logGetContent failed\n\r\n", "syslogAdd", __LINE__);
        return -1;
    }
    char text[SYSLOG_TEXT_LEN];
    logFormatArgs(text, sizeof text, fmt, args, count);
    return syslogOutput(id, text);
}

extern "C" int syslogDebug(const char *fmt, ...) {
    uint8_t on = 0;
    // Switch 1 gates debug records. It is 0 after syslogCfgDefaults, and then nothing is posted.
    syslogCfgRead(offsetof(SYSLOG_CFG, switches) + 1, 1, &on);
    if (on == 0 || fmt == nullptr) return 0;
    char text[SYSLOG_TEXT_LEN];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // Cuts the text at the first newline, and also drops a CR just before it: "fail\r\nmore"
    // becomes "fail".
    if (char *nl = std::strchr(text, '\n')) {
        if (nl > text && nl[-1] == '\r') --nl;
        *nl = '\0';
    }
    return syslogOutput(SYSLOG_DEBUG_ID, text);
}

// ---- engine ----

int syslogState() { return g_eng.state.load(); }

int syslogStorageInit() {
    Engine &g = g_eng;
    // Runs once only. A failure part way leaves storageReady false for good, so every later call
    // returns -1 without retrying.
    std::call_once(g.storageOnce, [] {
        Engine &g = g_eng;
        g.semOfbuf = ucl_semCreate(0, 1);
        g.semOffls = ucl_semCreate(0, 1);
        if (g.semOfbuf == nullptr || g.semOffls == nullptr) {
            syslogDebug("semaphore create failed!");
            return;
        }
        g.cache = new (std::nothrow) unsigned char[SYSLOG_FLASH_CACHE_SIZE]();
        if (g.cache == nullptr) {
            syslogDebug("pFlashLogCache create failed!");
            return;
        }
        g.ring = new (std::nothrow) LOG_ENTRY[SYSLOG_RING_NUM]();
        if (g.ring == nullptr) {
            syslogDebug("mem init error!");
            return;
        }
        // Links each slot to the next, closing the cycle at the last slot.
        for (uint32_t i = 0; i < SYSLOG_RING_NUM; ++i) g.ring[i].link = (i + 1) % SYSLOG_RING_NUM;
        g.storageReady.store(true);
    });
    return g.storageReady ? 0 : -1;
}

int syslogInit() {
    Engine &g = g_eng;
    std::call_once(g.initOnce, [] {
        Engine &g = g_eng;
        g.initResult = startEngine();
        // A failed start turns the state Off, so producers stop posting.
        if (g.initResult != 0) g.state.store(kSyslogOff);
    });
    return g.initResult;
}

// Runs on the log task for each record taken off the queue. It works on a normalised copy and
// reads the global slice once, then feeds the ring, the remote server and the flash cache, each
// behind its own enable flag.
void logDeliver(const LOG_ENTRY *in) {
    Engine &g = g_eng;
    if (in == nullptr || !g.storageReady) return;
    LOG_ENTRY e = *in;
    normalise(&e);
    SYSLOG_CFG cfg;
    syslogCfgRead(SYSLOG_CFG_GLOBAL_OFF, SYSLOG_CFG_GLOBAL_LEN, &cfg);
    if (cfg.logEnable == 0) return;
    const uint32_t mod = SYSLOG_ID_MODULE(e.id);
    const uint32_t level = SYSLOG_ID_LEVEL(e.id);
    if (cfg.bufEnable == 1 && passes(cfg.bufModule, cfg.bufLevel, mod, level)) ringAppend(e);
    if (cfg.serverOutEnable == 1) {
        syslogCfgRead(SYSLOG_CFG_REMOTE_OFF, SYSLOG_CFG_REMOTE_LEN, reinterpret_cast<unsigned char *>(&cfg) + 12);
        if (cfg.serverEnable != 0) remoteSend(e, cfg);
    }
    if (cfg.flashEnable == 1 && passes(cfg.flashModule, cfg.flashLevel, mod, level)) {
        logFlashStore(&e);
        // An interval of 0 means a save after every stored record; otherwise logFlashSaveTick
        // saves.
        if (cfg.flashInterval == 0) logFlashSave();
    }
}

uint32_t syslogTakenCount() { return g_eng.taken.load(); }
uint32_t syslogDroppedCount() { return g_eng.dropped.load(); }

// ---- ring readers ----

int logRingHeld() {
    // Before storage exists, the readers report an empty ring and do not touch the semaphores.
    if (!g_eng.storageReady) return 0;
    SemLock lock(g_eng.semOfbuf);
    return heldLocked();
}

uint32_t logRingCount() {
    if (!g_eng.storageReady) return 0;
    SemLock lock(g_eng.semOfbuf);
    // Records ever written, not the number held.
    return g_eng.count;
}

int logRingGet(int steps, LOG_ENTRY *out) {
    if (!g_eng.storageReady || out == nullptr) return -1;
    SemLock lock(g_eng.semOfbuf);
    // steps counts from the oldest held record; -1 when it is out of range.
    if (steps < 0 || steps >= heldLocked()) return -1;
    *out = atLocked(steps);
    return 0;
}

int logWebReadBuf(int index, int modFilter, int level, WEB_LOG_ITEM *items, int *count) {
    if (!g_eng.storageReady) return -1;
    SemLock lock(g_eng.semOfbuf);
    return webReadLocked(index, modFilter, level, items, count);
}

// Collects every held record into list, newest first. With 25 held, the calls start at 24, 14 and
// 4, covering 24..15, 14..5 and 4..0.
int swGetWebLogList(WebLogList *list) {
    list->items.reset();
    list->count = 0;
    if (!g_eng.storageReady) return 0;
    SemLock lock(g_eng.semOfbuf);
    const int n = heldLocked();
    if (n == 0) return 0;
    // n items are always enough, because the blocks never overlap.
    list->items.reset(new (std::nothrow) WEB_LOG_ITEM[static_cast<size_t>(n)]);
    if (!list->items) {
        SYSLOG_ERR("fail: malloc pWebLogList Fail!\r\n");
        return -1;
    }
    for (int index = n - 1; index >= 0; index -= kWebBlock) {
        int got = 0;
        if (webReadLocked(index, SYSLOG_NOT_FILTER, SL_DEBUGGING, list->items.get() + list->count, &got) != 0) {
            SYSLOG_ERR("fail: logWebReadBuf(%d, NOT_FILTER, SL_DEBUGGING, &pWebLogInfo)\r\n", index);
            // A block with no matching record returns -1 and is only skipped.
            continue;
        }
        list->count += got;
    }
    return 0;
}

// Builds the text report: a header of host data, then one line per ring record, oldest first.
int LogReadData(std::string *text) {
    WebLogList list;
    if (swGetWebLogList(&list) != 0) {
        std::printf("swGetWebLogList:ERROR!\n");
        return -1;
    }
    const SyslogEnv &env = syslogEnv();
    const char *model = env.modelName != nullptr ? env.modelName() : "";
    const char *hwVer = env.modelVersion != nullptr ? env.modelVersion() : "";
    const char *fwVer = env.fwVersion != nullptr ? env.fwVersion() : "";
    // Env functions may return null; those values are printed as empty strings.
    model = model != nullptr ? model : "";
    hwVer = hwVer != nullptr ? hwVer : "";
    fwVer = fwVer != nullptr ? fwVer : "";
    const char *title = logGetLanguage() == LOG_LANG_L2 ? kGbkTitle : "System Log";
    uint32_t ip = 0, mask = 0;
    syslogLanAddr(&ip, &mask);
    char ipText[ADDRCONV_IP_STR_LEN], maskText[ADDRCONV_IP_STR_LEN];
    IpAddr2Str(ip, ipText);
    IpAddr2Str(mask, maskText);
    tm lt{};
    sysclock_brokenDown(&lt);
    timespec up{};
    // Seconds since boot, time in suspend included.
    clock_gettime(CLOCK_BOOTTIME, &up);

    // Room for the header and for every line at its longest.
    constexpr size_t kLineMax = SYSLOG_TIME_LEN + SYSLOG_MODNAME_LEN + SYSLOG_LEVELNAME_LEN + SYSLOG_WEBMSG_LEN + 16;
    // Only a reservation: append still grows the string past it. A bad_alloc is caught only around
    // this reserve.
    const size_t headerMax = 4 * 80 + std::strlen(model) * 2 + std::strlen(hwVer) + std::strlen(fwVer) + 256;
    try {
        text->clear();
        text->reserve(headerMax + static_cast<size_t>(list.count) * kLineMax);
    } catch (const std::bad_alloc &) {
        std::printf("malloc failed!\n");
        return -1;
    }
    char line[512];
    const std::string hashes(75, '#');
    // Each formatted piece is appended cut to 511 characters, as snprintf cut it; a failed format
    // appends nothing.
    auto add = [&](const char *fmt, auto... v) {
        const int n = std::snprintf(line, sizeof line, fmt, v...);
        if (n > 0) text->append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    };
    text->append("\r\n");
    text->append(hashes).append("\r\n");
    add("#                 %s  %s \r\n", model, title);
    add("# Time = %04d-%02d-%02d %2d:%02d:%02d %us\r\n", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
        lt.tm_min, lt.tm_sec, static_cast<unsigned>(up.tv_sec));
    add("# H-Ver = %s v%s : S-Ver = %s\r\n", model, hwVer, fwVer);
    add("# L = %s : M = %s\r\n", ipText, maskText);
    text->append(hashes).append("\r\n");
    text->append("\r\n");
    // The list is newest first, so walking it backwards prints the oldest record first.
    for (int i = list.count - 1; i >= 0; --i) {
        const WEB_LOG_ITEM &it = list.items[static_cast<size_t>(i)];
        add("%s\t\t%10s\t\t%8s\t%s\r\n", it.time, it.module, it.level, it.message);
    }
    return 0;
}

// ---- remote and flash texts ----

int logBuildRemoteText(char out[256], const LOG_ENTRY *e, uint32_t lanIp) {
    unsigned char o[4];
    // The address bytes are printed in memory order.
    std::memcpy(o, &lanIp, 4);
    const uint32_t level = SYSLOG_ID_LEVEL(e->id);
    const uint32_t code = logGetModCode(SYSLOG_ID_MODULE(e->id));
    // PRI is 128 plus the level. The code field is level*10000 + module code*100 + number%100:
    // level 3, code 12, number 345 gives 31245.
    const uint32_t number = SYSLOG_ID_NUMBER(e->id) % 100;
    const int n = std::snprintf(out, 256, "<%u>%.19s %u.%u.%u.%u %u %.*s", 128 + level, e->time, o[0], o[1], o[2],
                                o[3], level * 10000 + code * 100 + number, SYSLOG_TEXT_MAX, e->text);
    // snprintf returns the untruncated length, so the result is clamped to the 255 characters
    // actually stored.
    return n < 0 ? 0 : (n > 255 ? 255 : n);
}

int logBuildFlashText(char out[256], const LOG_ENTRY *e) {
    // Line form "#time,[module]/level/text\r\n", with time cut to 19 characters. A text long
    // enough to fill 255 characters also loses the CRLF.
    const int n = std::snprintf(out, 256, "#%.19s,[%s]/%u/%.*s\r\n", e->time, logGetModName(SYSLOG_ID_MODULE(e->id)),
                                SYSLOG_ID_LEVEL(e->id), SYSLOG_TEXT_MAX, e->text);
    return n < 0 ? 0 : (n > 255 ? 255 : n);
}

int logFlashStore(const LOG_ENTRY *e) {
    Engine &g = g_eng;
    if (!g.storageReady || e == nullptr) return -1;
    char rec[SYSLOG_FLASH_SLOT_SIZE];
    logBuildFlashText(rec, e);
    SemLock lock(g.semOffls);
    LogFlashHeader h = readHeader();
    // A cache without the magic value, such as a fresh zeroed one, starts with an empty header.
    if (h.magic != SYSLOG_FLASH_MAGIC) h = LogFlashHeader{SYSLOG_FLASH_MAGIC, 0, 0, 0};
    if (h.wrapped == 0 && h.written >= SYSLOG_FLASH_SLOT_NUM) {  // a count the cache cannot hold
        h.wrapped = 1;
        h.next = 0;
    }
    int slot;
    // Before the wrap, slots fill in order, indexed by written. After it, next cycles through the
    // slots while written keeps counting.
    if (h.wrapped == 0) {
        slot = h.written;
        ++h.written;
        if (h.written >= SYSLOG_FLASH_SLOT_NUM) h.wrapped = 1;
    } else {
        if (h.next >= SYSLOG_FLASH_SLOT_NUM) h.next = 0;
        slot = h.next;
        h.next = static_cast<uint16_t>((h.next + 1) % SYSLOG_FLASH_SLOT_NUM);
        ++h.written;
    }
    // One block is skipped for the header, so slot k sits in block k+1.
    unsigned char *dst = g.cache + SYSLOG_FLASH_SLOT_SIZE + static_cast<size_t>(slot) * SYSLOG_FLASH_SLOT_SIZE;
    std::memset(dst, 0, SYSLOG_FLASH_SLOT_SIZE);
    // The text goes in without a terminator; the memset left the rest of the slot zero.
    std::memcpy(dst, rec, strnlen(rec, sizeof rec - 1));
    g.dirty.set(static_cast<size_t>(slot) + 1);
    writeHeader(h);
    // Only the cache changes here; logDeliver or the timer writes it to flash.
    return slot;
}

void logFlashSave() {
    Engine &g = g_eng;
    if (!g.storageReady) return;
    SemLock lock(g.semOffls);
    saveLocked();
}

// Timer callback every SYSLOG_FLASH_SAVE_SECS. With flashInterval 3 it saves on every third tick;
// ticks also count while flash is off, so enabling it can cause a save on the next tick.
void logFlashSaveTick(uintptr_t) {
    Engine &g = g_eng;
    ++g.ticks;
    SYSLOG_CFG cfg;
    if (syslogCfgStorage() == nullptr) {
        syslogDebug("Error in getting global cofig!");
        return;
    }
    syslogCfgRead(SYSLOG_CFG_GLOBAL_OFF, SYSLOG_CFG_GLOBAL_LEN, &cfg);
    if (cfg.flashEnable == 1 && cfg.flashInterval != 0 && g.ticks.load() >= cfg.flashInterval) {
        g.ticks.store(0);
        logFlashSave();
    }
}

// out must hold SYSLOG_FLASH_CACHE_SIZE bytes; the copy is taken under semOffls.
int logFlashCacheCopy(unsigned char *out) {
    Engine &g = g_eng;
    if (!g.storageReady || out == nullptr) return -1;
    SemLock lock(g.semOffls);
    std::memcpy(out, g.cache, SYSLOG_FLASH_CACHE_SIZE);
    return 0;
}

// Empties the ring and the cache but keeps allocations and semaphores; the state and the log task
// are left untouched. The dirty bits are cleared too, so the zeroed cache is not written to flash.
void syslogResetForTest() {
    Engine &g = g_eng;
    if (g.storageReady) {
        {
            SemLock lock(g.semOfbuf);
            for (uint32_t i = 0; i < SYSLOG_RING_NUM; ++i) {
                g.ring[i] = LOG_ENTRY{};
                g.ring[i].link = (i + 1) % SYSLOG_RING_NUM;
            }
            g.wr = g.start = g.count = 0;
            g.full = false;
        }
        SemLock lock(g.semOffls);
        std::memset(g.cache, 0, SYSLOG_FLASH_CACHE_SIZE);
        g.dirty.reset();
    }
    g.ticks.store(0);
    g.taken.store(0);
    g.dropped.store(0);
}
