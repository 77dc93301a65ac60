// DHCP client control: the external udhcpc on the bridge, commands to it and
// its status reports over the web-server IPC queue (module 6, IPC type 3),
// the link thread that launches or restarts it, and the fallback waiter.
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cmdmsg.h"
#include "httpd_ipc.h"
#include "lan.h"
#include "lan_internal.h"
#include "palcore.h"
#include "productinfo.h"

namespace {

// The client program, its pid file and its event script are all named on the launch command in
// linkThread, and dhcpcStop reads the client's pid back from kPidFile.
constexpr const char *kClient = "/sbin/udhcpc";
constexpr const char *kPidFile = "/tmp/udhcpc.pid";
constexpr const char *kScript = "/etc/udhcpc.script";

// gStatusLock guards gStatus. The state starts as STOPPED, so the first link thread launches the
// client rather than sending it a restart.
std::mutex gStatusLock;
DHCPC_STATUS gStatus = {DHCPC_STATE_STOPPED, {0, 0, 0}, 0, 0, 0, 0, 0};

// The link thread's body runs one at a time.
sem_t *gLinkSem = nullptr;
// call_once creates the semaphore a single time, even when two link threads start together. If
// creation fails, the body of each thread runs without being serialised.
std::once_flag gLinkOnce;

// Fallback waiter: a lease arrived.
std::mutex gLeaseLock;
// The status handler sets gLeaseFlag on a bound lease, and initLanFallbackThread clears it before
// each waiter starts. Because the wait uses a predicate, a lease that arrives before the wait
// begins still counts.
std::condition_variable gLeaseCond;
bool gLeaseFlag = false;

// The value is read once per process. A number from 1 to 600000 is taken as is, and anything else
// (unset, zero, negative, not a number, too large) gives 10000. For example, "2500" waits 2.5 s
// and "700000" waits 10 s.
int waitMs() {
    static const int ms = [] {
        const char *v = std::getenv("HUB_LAN_FALLBACK_MSEC");
        const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
        return n > 0 && n <= 600000 ? static_cast<int>(n) : 10000;
    }();
    return ms;
}

// A failure to create the thread is only printed. The thread gets no argument and is never joined.
bool startDetached(void *(*fn)(void *), const char *name) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    const bool ok = pthread_create(&t, &attr, fn, nullptr) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) std::printf("[LAN][%s:%d]\n", name, __LINE__);
    return ok;
}

void *linkThread(void *) {
    std::call_once(gLinkOnce, [] { gLinkSem = ucl_semCreate(0, 1); });
    if (gLinkSem != nullptr) ucl_semTake(gLinkSem, -1);
    // If the client is known to be running, it gets a restart command and its status is zeroed
    // with the state set to RUNNING. Otherwise it is launched only when the bridge device exists.
    if (lan::dhcpcState() != DHCPC_STATE_STOPPED) {
        lan::env().sendDhcpc(DHCPC_CMD_RESTART);
        {
            std::lock_guard<std::mutex> g(gStatusLock);
            std::memset(&gStatus, 0, sizeof gStatus);
            gStatus.state = DHCPC_STATE_RUNNING;
        }
    } else if (swWlanCheckNetDev(prod_getBridgeName()) != 0) {
        // The status handler is registered before the launch, so the client's first report is
        // caught.
        httpd_ipc_register(lan::dhcpcStatusHandler, LAN_DHCPC_IPC_TYPE, LAN_DHCPC_IPC_MODULE);
        const char *br = prod_getBridgeName();
        execFormatCmd("%s -i %s -R %s -p %s -s %s %s", kClient, br, br, kPidFile, kScript, "");
        lan::dhcpcSetState(DHCPC_STATE_RUNNING);
    }
    // Releasing the semaphore lets a queued link thread run its body.
    if (gLinkSem != nullptr) ucl_semGive(gLinkSem);
    return nullptr;
}

void *fallbackThread(void *) {
    bool leased;
    {
        std::unique_lock<std::mutex> g(gLeaseLock);
        leased = gLeaseCond.wait_for(g, std::chrono::milliseconds(waitMs()), [] { return gLeaseFlag; });
    }
    // After a lease, nothing more is done. On timeout, only the record's fallback pair is put on
    // the bridge, without another check of bFallback, and the DHCP client is left running.
    if (leased) return nullptr;
    LAN_CFG c;
    if (swGetLanCfg(&c) != 0) return nullptr;
    lan::setAddress(c.fallbackIp, c.fallbackMask);
    return nullptr;
}

}  // namespace

namespace lan {

void dhcpcSetState(uint8_t state) {
    std::lock_guard<std::mutex> g(gStatusLock);
    gStatus.state = state;
}

uint8_t dhcpcState() {
    std::lock_guard<std::mutex> g(gStatusLock);
    return gStatus.state;
}

// The whole report that follows the IPC header replaces gStatus. Only a BOUND report, while the
// stored record is dynamic (bLanType 1), wakes the fallback waiter.
void dhcpcStatusHandler(unsigned char *text) {
    if (text == nullptr) return;
    DHCPC_STATUS s;
    std::memcpy(&s, text + HTTPD_IPC_HDR_LEN, sizeof s);  // the reader's buffer holds 2,048 bytes
    {
        std::lock_guard<std::mutex> g(gStatusLock);
        gStatus = s;
    }
    LAN_CFG c;
    if (s.state == DHCPC_STATE_BOUND && swGetLanCfg(&c) == 0 && c.bLanType == 1) {
        std::lock_guard<std::mutex> g(gLeaseLock);
        gLeaseFlag = true;
        gLeaseCond.notify_all();
    }
}

// When the pid word is a whole decimal number above 1 and SIGTERM succeeds, signal 0 polls every
// 50 ms, at most 60 times (3 s). The state becomes STOPPED even if the pid file is unreadable or
// the kill fails.
void dhcpcStop() {
    if (dhcpcState() == DHCPC_STATE_STOPPED) return;
    char word[16] = "";
    if (oxcom_readFirstWord(kPidFile, word, sizeof word) == 0) {
        char *end = nullptr;
        const long pid = std::strtol(word, &end, 10);
        if (end != word && *end == '\0' && pid > 1 && kill(static_cast<pid_t>(pid), SIGTERM) == 0) {
            // The client releases its lease and runs its script on the way
            // out: the static address comes only after that.
            for (int i = 0; i < 60 && kill(static_cast<pid_t>(pid), 0) == 0; ++i) usleep(50 * 1000);
        }
    }
    dhcpcSetState(DHCPC_STATE_STOPPED);
}

}  // namespace lan

extern "C" {

// This is the default sendDhcpc: it sends the command as a one-byte payload to module 6, IPC type
// 3.
int lanSendDhcpcDefault(uint8_t cmd) {
    return httpd_ipc_send(LAN_DHCPC_IPC_MODULE, LAN_DHCPC_IPC_TYPE, &cmd, 1) == 0 ? 0 : -1;
}

int lanFallbackWaitMs(void) { return waitMs(); }

// A NULL out is ignored.
void lanGetDhcpcStatus(DHCPC_STATUS *out) {
    if (out == nullptr) return;
    std::lock_guard<std::mutex> g(gStatusLock);
    *out = gStatus;
}

int initLanLinkThread(void) { return startDetached(linkThread, "initLanLinkThread") ? 0 : -1; }

// The flag is cleared before the thread starts, so a lease flagged by an earlier attempt cannot
// end the new wait.
int initLanFallbackThread(void) {
    {
        std::lock_guard<std::mutex> g(gLeaseLock);
        gLeaseFlag = false;
    }
    return startDetached(fallbackThread, "initLanFallbackThread") ? 0 : -1;
}

// A renew is refused only in the STOPPED state. The send result is ignored, and the state is set
// to RUNNING.
int dhcpcRenew(void) {
    const uint8_t st = lan::dhcpcState();
    if (st == DHCPC_STATE_STOPPED) {
        std::printf("[%s:%d]error: dhcpc status:%d\n", __func__, __LINE__, st);
        return -1;
    }
    lan::env().sendDhcpc(DHCPC_CMD_RENEW);
    lan::dhcpcSetState(DHCPC_STATE_RUNNING);
    return 0;
}

// Unlike dhcpcRenew, the reset is sent in any state and leaves the state unchanged.
int dhcpcReset(void) {
    if (lan::env().sendDhcpc(DHCPC_CMD_RESET) != 0) {
        std::printf("[%s:%d]error: send failed.\r\n", __func__, __LINE__);
        return -1;
    }
    return 0;
}

}  // extern "C"
