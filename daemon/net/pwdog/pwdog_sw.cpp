// Ping watchdog: the slot-14 operations, the stand-down for upgrades, the
// queue thread, the timer and its ticks.
#include <arpa/inet.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gpio.h"
#include "monitor.h"
#include "oxtimer.h"
#include "palcore.h"
#include "poolmgr.h"
#include "pwdog_internal.h"
#include "ucl_op.h"

namespace {

// Slot used both for the operation ids and for registration.
constexpr int kSlot = 14;

// Operation table: the leading zero entry and the UCL_OP_END marker frame it; get is operation 1,
// set is operation 2.
const UCL_FUNC_DATA kPwdogOps[] = {
    {0, nullptr},
    {UCL_OPID(kSlot, 1), ucl_opfun_GetPwdog},
    {UCL_OPID(kSlot, 2), ucl_opfun_SetPwdog},
    {UCL_OP_END, nullptr},
};

// Binds "PWDOG" to the storage callbacks of pwdog_uc.cpp; its execute callback starts the threads
// here.
const UCL_MOD_CFG kPwdogModCfg = {
    "PWDOG",          ucPwdog_execute,    ucPwdog_loadDefault, ucPwdog_getSize,
    ucPwdog_setBuffer, ucPwdog_dataToJson, ucPwdog_JsonToData,  nullptr,
};

// Run-time state, under gLock.
struct State {
    // Consecutive failed ticks; a reply or a stand-down sets it back to 0.
    uint32_t counter = 0;
    // Failure count at which a reboot is posted: the configured count, or PWDOG_STANDDOWN_LIMIT
    // after a stand-down.
    uint32_t limit = 0;
    uint32_t interval = 0;
    // Dotted text of the configured address, empty if conversion fails; 32 bytes hold any IPv4
    // text.
    char target[32] = "";
};
State gState;
sem_t *gLock = nullptr;
std::once_flag gLockOnce;

// Stays -1 until the queue thread has made its queue; post fails until then.
std::atomic<int> gQueue{-1};
OX_TIMER_ID gTimer = -1;  // the queue thread's

// Timer ticks: the signal handler wakes the tick thread; a tick that comes
// while one is being served waits, further ones merge into it.
sem_t gTickSem;
// 1 while a wake-up is posted but not yet taken, so the signal handler posts at most one.
std::atomic<int> gTickPending{0};

// Scoped hold on gLock; the semaphore is made once on first use, and if that failed the guard
// takes and gives nothing. Not copyable.
class Locked {
public:
    Locked() {
        std::call_once(gLockOnce, [] { gLock = ucl_semCreate(0, 1); });
        if (gLock != nullptr) ucl_semTake(gLock, -1);
    }
    ~Locked() {
        if (gLock != nullptr) ucl_semGive(gLock);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

bool fitMode() { return gpio_getMode() != 0; }

// Copies count, interval and the target as text; the failure counter is left as it was.
void copyRunState(const PWDOG_CFG &c) {
    gState.limit = c.count;
    gState.interval = c.interval;
    in_addr a{c.dstIP};
    if (inet_ntop(AF_INET, &a, gState.target, sizeof gState.target) == nullptr) gState.target[0] = '\0';
}

// IPC_NOWAIT: a full or absent queue gives -1 at once instead of blocking the caller, which may be
// the tick thread holding gLock. mtype is 1 because msgsnd needs a positive type.
int post(int cmd) {
    const int q = gQueue.load();
    if (q < 0) return -1;
    PWDOG_MSG m{};
    m.mtype = 1;
    m.cmd = cmd;
    return msgsnd(q, &m, PWDOG_MSG_LEN, IPC_NOWAIT) == 0 ? 0 : -1;
}

// Only an atomic exchange and sem_post run in the signal handler; the ping itself runs on the tick
// thread.
void onTimer(int) {
    if (gTickPending.exchange(1) == 0) sem_post(&gTickSem);
}

// The pending flag is cleared before the tick, so a signal arriving during the ping queues exactly
// one further tick.
void *tickThread(void *) {
    for (;;) {
        if (sem_wait(&gTickSem) != 0) continue;
        gTickPending.store(0);
        pwdogTick();
    }
    return nullptr;
}

// nanosleep resumes with the remaining time after EINTR, so timer signals do not shorten the start
// delay.
void sleepSec(uint32_t s) {
    timespec ts{static_cast<time_t>(s), 0};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The timer is created once and reused; the interval is clamped to the int range, so 4294967295
// becomes 2147483647.
void arm(uint32_t interval) {
    if (gTimer < 0) {
        gTimer = oxCreateTimer(SIGRTMIN + 3, onTimer);
        if (gTimer < 0) {
            PWDOG_ERR("timer create failed %d\n", static_cast<int>(gTimer));
            return;
        }
    }
    oxSetTimer(gTimer, 1, static_cast<int>(interval > 0x7FFFFFFF ? 0x7FFFFFFF : interval));
}

void disarm() {
    if (gTimer >= 0) oxSetTimer(gTimer, 0, 0);
}

// A queue made afresh: whatever waits at the key is not ours to read.
int makeQueue() {
    // Any queue at the key is removed, then one is created with IPC_EXCL, which fails rather than
    // sharing a queue made in between.
    const int old = msgget(PWDOG_MSG_KEY, 0);
    if (old >= 0) msgctl(old, IPC_RMID, nullptr);
    return msgget(PWDOG_MSG_KEY, IPC_CREAT | IPC_EXCL | 0600);
}

// At start the stored record is applied after its delay by posting START to itself; then commands
// are served: START arms at the current interval, STOP disarms, REBOOT disarms and requests the
// reboot.
void *queueThread(void *) {
    const int q = makeQueue();
    if (q < 0) {
        PWDOG_ERR("msgget failed, errno %d\n", errno);
        return nullptr;
    }
    gQueue.store(q);
    PWDOG_CFG c;
    ucPwdogCfgGet(&c);
    if (c.enable != 0 && !fitMode()) {
        {
            Locked l;
            copyRunState(c);
        }
        sleepSec(c.delay);
        post(PWDOG_CMD_START);
    }
    for (;;) {
        PWDOG_MSG m{};
        // Type 0 takes the first message of any type.
        const ssize_t n = msgrcv(q, &m, PWDOG_MSG_LEN, 0, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            PWDOG_ERR("msgrcv failed, errno %d\n", errno);
            return nullptr;
        }
        switch (m.cmd) {
            case PWDOG_CMD_START: {
                if (fitMode()) break;  // never active under a controller
                uint32_t interval;
                {
                    Locked l;
                    interval = gState.interval;
                }
                arm(interval);
                break;
            }
            case PWDOG_CMD_STOP:
                disarm();
                break;
            case PWDOG_CMD_REBOOT:
                disarm();
                monitor_requestReboot(1);
                break;
            default:
                break;
        }
    }
    return nullptr;
}

// Starts a detached thread with the given stack size and names it; false if creation fails.
bool startThread(void *(*fn)(void *), size_t stack, const char *name) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, stack);
    pthread_t th;
    const int rc = pthread_create(&th, &attr, fn, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        PWDOG_ERR("pthread_create failed : errno=%d result=%d\n", errno, rc);
        return false;
    }
    pthread_setname_np(th, name);
    return true;
}

}  // namespace

extern "C" {

// Read once from the environment; only a whole decimal from 1 to 60000 is taken, so "2500" gives
// 2500 while "2500ms" or "0" give the default.
int pwdogTimeoutMsec(void) {
    static const int v = [] {
        const char *e = std::getenv("HUB_PWDOG_TIMEOUT_MSEC");
        if (e == nullptr || *e == '\0') return PWDOG_PING_TIMEOUT_MSEC;
        char *end = nullptr;
        const long n = std::strtol(e, &end, 10);
        return (*end != '\0' || n < 1 || n > 60000) ? PWDOG_PING_TIMEOUT_MSEC : static_cast<int>(n);
    }();
    return v;
}

void pwdogGetCounter(uint32_t *counter, uint32_t *limit) {
    Locked l;
    if (counter != nullptr) *counter = gState.counter;
    if (limit != nullptr) *limit = gState.limit;
}

// The lock is held through the whole ping, so config copies and stand-down wait for it. The reboot
// is posted only when the counter equals the limit: with limit 3, the third failure posts it and a
// fourth, at 4, posts nothing.
int pwdogTick(void) {
    Locked l;
    const bool ok = pwdogPing(gState.target, pwdogTimeoutMsec()) == 0;
    if (ok) {
        gState.counter = 0;
    } else if (++gState.counter == gState.limit) {
        post(PWDOG_CMD_REBOOT);
    }
    return ok ? 1 : 0;
}

// Returns 1 when the watchdog is disabled or has been told to stop, and 0 when the counter has
// already reached the limit. Otherwise the counter is reset and the limit is replaced before STOP
// is posted.
int swPwdogStandDown(void) {
    PWDOG_CFG c;
    ucPwdogCfgGet(&c);
    Locked l;
    if (c.enable == 0) return 1;
    if (gState.counter >= gState.limit) return 0;  // the reboot is on its way
    gState.counter = 0;
    gState.limit = PWDOG_STANDDOWN_LIMIT;
    post(PWDOG_CMD_STOP);
    return 1;
}

// The record is allocated with ucl_memMalloc and handed out with ucl_memFree as its release
// function.
int ucl_opfun_GetPwdog(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    auto *out = static_cast<PWDOG_CFG *>(ucl_memMalloc(sizeof(PWDOG_CFG)));
    if (out == nullptr) {
        PWDOG_ERR("malloc for cfgData failed!\n");
        return -1;
    }
    ucPwdogCfgGet(out);
    info->pOutData = out;
    info->outSize = sizeof(PWDOG_CFG);
    info->pfnFree = ucl_memFree;
    return 0;
}

// Gives -1 for a missing or wrongly sized input and 0 for an unchanged record; only a changed
// record is copied to the run state and posts START or STOP.
int ucl_opfun_SetPwdog(UCM_MSG_INFO *info) {
    if (info == nullptr || info->pInData == nullptr) {
        PWDOG_ERR("pMsgData is NULL!\n");
        return -1;
    }
    if (info->inSize != static_cast<int>(sizeof(PWDOG_CFG))) {
        PWDOG_ERR("Msg is error! pMsgInfo->inSize is %d!\n", info->inSize);
        return -1;
    }
    PWDOG_CFG c;
    std::memcpy(&c, info->pInData, sizeof c);
    const int changed = ucPwdogCfgSet(&c);
    if (changed <= 0) return changed;
    {
        Locked l;
        copyRunState(c);
    }
    post(c.enable != 0 ? PWDOG_CMD_START : PWDOG_CMD_STOP);
    return 0;
}

// The threads start only once however often this is called; the tick semaphore is set up before
// the tick thread waits on it.
int ucPwdog_execute(void) {
    {
        Locked l;  // creates the lock
    }
    static std::once_flag started;
    std::call_once(started, [] {
        sem_init(&gTickSem, 0, 0);
        startThread(tickThread, 128 * 1024, "pwdog-tick");
        startThread(queueThread, 128 * 1024, "pwdog");
    });
    return 0;
}

// The descriptor is set only after the operation table was added.
int pwdogModInit(int slot) {
    if (ucl_op_addMod(slot, kPwdogOps) != 0) return -1;
    return ucl_op_setModCfg(slot, &kPwdogModCfg);
}

void pwdogModRegister(void) { ucl_op_registerOpApiArray(kSlot, pwdogModInit); }

}  // extern "C"
