// The process-wide API handle: creation with the main connection, teardown,
// signal behaviour and dump.
#include <cjson/cJSON.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "sdk_internal.h"

// Set only by initLocked and cleared only by sdkcore_destroy, both while g_apiLock is held;
// registerExitHook reads it without that lock.
sdk_core* sdkCore = nullptr;

namespace cloudsdk {

// Statically initialised, so sdkcore_init and sdkcore_destroy can take it before any handle
// exists.
pthread_mutex_t g_apiLock = PTHREAD_MUTEX_INITIALIZER;

namespace {
// Source name that the CLOUD_LOG_* macros of this file put into each log line.
constexpr const char* kSource = "sdkcore.cpp";

// Signals are turned into bytes on this pipe by the handler; a watcher
// thread does the teardown in an ordinary thread context.
int g_sigPipe[2] = {-1, -1};
// Cleared by afterFork, so a forked child builds its own pipe and watcher at its next handle.
bool g_signalsInstalled = false;
// The atexit hook is registered at most once per process; a failed registration leaves it false,
// so a later handle tries again.
bool g_exitHookInstalled = false;

// Runs in signal context and so only writes one byte and restores errno. The write end is
// non-blocking, so a full pipe drops the byte instead of blocking the interrupted thread.
void onSignal(int sig) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    // Negative before installation and after a fork; the signal is then dropped.
    if (g_sigPipe[1] >= 0) {
        ssize_t w = write(g_sigPipe[1], &b, 1);
        (void)w;
    }
    errno = saved;
}

// Each byte read is either a signal number or 0, which sdkcore_destroy writes when it is called
// from a library thread. The loop ends when read returns end of file or an error other than EINTR.
void* signalWatcher(void*) {
    for (;;) {
        unsigned char b;
        ssize_t r = read(g_sigPipe[0], &b, 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return nullptr;
        int sig = b;
        // No signal has number 0, so the value is free to mean a teardown request.
        if (sig == 0) {
            // A teardown asked for in one of the library's own threads.
            sdkcore_destroy();
            continue;
        }
        // SIGPIPE tears the handle down but leaves the process running.
        if (sig == SIGPIPE) {
            CLOUD_LOG_DEBUG("receive sigpipe:%d", sig);
            sdkcore_destroy();
            continue;
        }
        // Any other byte here is SIGTERM or SIGINT. _exit skips the atexit hooks, which would
        // otherwise run the teardown a second time, and it does not flush stdio, hence the fflush
        // first.
        CLOUD_LOG_DEBUG("receive sigint:%d", sig);
        sdkcore_destroy();
        fflush(stdout);
        _exit(255);
    }
}

// A forked child has no watcher thread: it installs its own at its first handle.
void afterFork() {
    // Closes both inherited ends, so until the child installs anew, onSignal drops every signal.
    if (g_sigPipe[0] >= 0)
        close(g_sigPipe[0]);
    if (g_sigPipe[1] >= 0)
        close(g_sigPipe[1]);
    g_sigPipe[0] = g_sigPipe[1] = -1;
    g_signalsInstalled = false;
}

// Order matters: pipe, then watcher, then handlers, so a handler only ever writes to a pipe that
// has a reader. A second call after success returns at once.
bool installSignals() {
    if (g_signalsInstalled)
        return true;
    // Static and not reset after a fork, so afterFork is registered only once.
    static bool atforkInstalled = false;
    if (!atforkInstalled && pthread_atfork(nullptr, nullptr, afterFork) != 0)
        return false;
    atforkInstalled = true;
    if (pipe2(g_sigPipe, O_CLOEXEC) != 0)
        return false;
    // Only the write end is non-blocking; the watcher still blocks in read on the other end.
    fcntl(g_sigPipe[1], F_SETFL, O_NONBLOCK);
    pthread_t tid;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The watcher takes no signal itself: a teardown never runs inside it
    // while it is blocked elsewhere.
    sigset_t all, old;
    // The new thread inherits a full signal mask; the caller's own mask is restored right after
    // the create.
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    int rc = pthread_create(&tid, &attr, signalWatcher, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    // Both ends are closed and reset, so a later handle retries the whole setup.
    if (rc != 0) {
        close(g_sigPipe[0]);
        close(g_sigPipe[1]);
        g_sigPipe[0] = g_sigPipe[1] = -1;
        return false;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted in other threads resume, where the kernel allows
    // it, instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGPIPE, &sa, nullptr);
    g_signalsInstalled = true;
    return true;
}

// Tears down a handle still alive at normal exit; with none left it only logs.
void exitHook() { sdkcore_destroy(); }

// Whether the caller is the callback or the register thread of api.
bool inLibraryThread(sdk_core* api) {
    // Each thread id is compared under the mutex that guards it, since the create and destroy
    // functions write those fields under the same locks.
    pthread_t self = pthread_self();
    pthread_mutex_lock(&api->cbMutex);
    bool in = api->cbRunning && pthread_equal(self, api->cbTid);
    pthread_mutex_unlock(&api->cbMutex);
    pthread_mutex_lock(&api->regMutex);
    in = in || (api->regRunning && pthread_equal(self, api->regTid));
    pthread_mutex_unlock(&api->regMutex);
    return in;
}

}  // namespace

// Reads valuedouble, so fractions truncate toward zero: 3.9 gives 3 and -3.9 gives -3. A string
// such as "5" is not a number, so the result is false and *out is untouched.
bool jsonInt(const cJSON* obj, const char* key, int* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!cJSON_IsNumber(item))
        return false;
    double v = item->valuedouble;
    // Values outside the int range are clamped (cJSON's own valueint does so).
    if (v >= 2147483647.0)
        *out = 2147483647;
    else if (v <= -2147483648.0)
        *out = -2147483647 - 1;
    else
        *out = static_cast<int>(v);
    return true;
}

// Checks run in order: parse, both keys, errorcode zero, result not 1. For example
// {"errorcode":0,"result":1} gives Full, and {"errorcode":7,"result":0} gives Refused with
// *errorcode set to 7. When errorcode is absent, *errorcode is 0.
AcceptResult parseAccept(const char* body, int* errorcode) {
    cJSON* root = body ? cJSON_Parse(body) : nullptr;
    if (!root)
        return AcceptResult::ParseError;
    int code = 0, result = 0;
    AcceptResult r = AcceptResult::Ok;
    if (!jsonInt(root, "errorcode", &code) || !jsonInt(root, "result", &result))
        r = AcceptResult::KeyMissing;
    else if (code != 0)
        r = AcceptResult::Refused;
    else if (result == 1)
        r = AcceptResult::Full;
    if (errorcode)
        *errorcode = code;
    cJSON_Delete(root);
    return r;
}

// Every new connection must first read the daemon's accept message. On any failure the socket is
// closed and a negative code is returned, so callers test fd < 0.
int connectDaemon(Conn kind) {
    int fd = sdklink_client_init(socketPath());
    if (fd < 0) {
        CLOUD_LOG_ERROR("ipc client init error");
        return fd;
    }
    if (kind == Conn::Main)
        CLOUD_LOG_DEBUG("api sockfd:%d", fd);
    else
        CLOUD_LOG_DEBUG(kind == Conn::Register ? "api register sockfd:%d" : "api callback sockfd:%d", fd);
    uint16_t type = 0;
    char* body = nullptr;
    // For an empty body, body stays null and parseAccept reports ParseError.
    int rc = sdklink_recv(fd, &type, &body);
    if (rc != 0) {
        CLOUD_LOG_ERROR("ipc recv error");
    } else if (type != CLOUD_MSG_ACCEPT) {
        CLOUD_LOG_ERROR("client receive type not ACCEPT");
        rc = CLOUD_ERR_GENERAL;
    } else {
        int code = 0;
        switch (parseAccept(body, &code)) {
        case AcceptResult::Ok: break;
        case AcceptResult::ParseError: CLOUD_LOG_ERROR("json parse error"); rc = CLOUD_ERR_PARSE; break;
        case AcceptResult::KeyMissing: CLOUD_LOG_ERROR("json get object error"); rc = CLOUD_ERR_PARSE; break;
        case AcceptResult::Refused:
            if (kind == Conn::Callback)
                CLOUD_LOG_ERROR("daemon accept not success, errorcode:%d", code);
            else
                CLOUD_LOG_ERROR("daemon accept not success, errocode:%d", code);
            rc = CLOUD_ERR_GENERAL;
            break;
        case AcceptResult::Full: CLOUD_LOG_ERROR("daemon accept full"); rc = CLOUD_ERR_GENERAL; break;
        }
    }
    // free of null does nothing, so the body is released on every path.
    free(body);
    if (rc != 0) {
        close(fd);
        // A nonzero rc that is not negative becomes CLOUD_ERR_GENERAL, so the failure result is
        // always negative.
        return rc < 0 ? rc : CLOUD_ERR_GENERAL;
    }
    if (kind == Conn::Main)
        CLOUD_LOG_DEBUG("daemon accept success");
    else
        CLOUD_LOG_DEBUG("thread connect daemon success");
    return fd;
}

}  // namespace cloudsdk

using namespace cloudsdk;

namespace cloudsdk {

// sdkcore_init with g_apiLock held.
sdk_core* initLocked() {
    CLOUD_LOG_ERROR("cloud-sdk version: %s, build_time:%s", "", "20171122_085208");
    // A repeat call returns the existing handle unchanged.
    if (sdkCore) {
        CLOUD_LOG_DEBUG("api already exist");
        return sdkCore;
    }
    // calloc zeroes the block, and placement new then value-initialises the struct, atomics
    // included. Teardown releases it with free, which matches calloc.
    void* mem = calloc(1, sizeof(sdk_core));
    if (!mem) {
        CLOUD_LOG_ERROR("malloc api error");
        CLOUD_LOG_DEBUG("api init error");
        return nullptr;
    }
    sdk_core* api = new (mem) sdk_core{};
    // -1 marks a descriptor as not open, so teardown closes only real ones.
    api->clientFd = -1;
    api->threadFd = -1;
    api->regFd = -1;
    // The main connection comes first. Without the daemon no mutex or pool exists yet, so plain
    // free is enough.
    api->clientFd = connectDaemon(Conn::Main);
    if (api->clientFd < 0) {
        free(api);
        CLOUD_LOG_DEBUG("api init error");
        return nullptr;
    }
    pthread_mutex_init(&api->cbMutex, nullptr);
    pthread_mutex_init(&api->regMutex, nullptr);
    // A pool of kPoolSlots (20) zeroed slots; cbMaxNum bounds loops over it such as the one in
    // sdkcore_dump.
    api->cbMaxNum = kPoolSlots;
    api->cb = static_cast<CbSlot*>(calloc(kPoolSlots, sizeof(CbSlot)));
    bool ok = api->cb != nullptr;
    if (!ok)
        CLOUD_LOG_ERROR("callback init error");
    // The signal watcher and the exit hook are process-wide. A failure of either undoes this whole
    // handle.
    if (ok && !installSignals())
        ok = false;
    if (ok && !g_exitHookInstalled) {
        ok = atexit(exitHook) == 0;
        g_exitHookInstalled = ok;
    }
    // Unwinds in reverse order of setup; a watcher that was already installed stays for later
    // handles.
    if (!ok) {
        close(api->clientFd);
        free(api->cb);
        pthread_mutex_destroy(&api->cbMutex);
        pthread_mutex_destroy(&api->regMutex);
        free(api);
        CLOUD_LOG_DEBUG("api init error");
        return nullptr;
    }
    // Published only once fully built, and still under g_apiLock.
    sdkCore = api;
    CLOUD_LOG_DEBUG("api init success");
    return api;
}

}  // namespace cloudsdk

extern "C" {

// The lock makes concurrent first calls create a single handle.
sdk_core* sdkcore_init(void) {
    pthread_mutex_lock(&g_apiLock);
    sdk_core* api = initLocked();
    pthread_mutex_unlock(&g_apiLock);
    return api;
}

// Order: unpublish under g_apiLock, stop the callback thread, stop the register thread, then
// release the pool, mutexes, main socket and memory. Both threads are joined before the mutexes
// they use are destroyed.
void sdkcore_destroy(void) {
    CLOUD_LOG_DEBUG("begin destroy cloud api");
    // The handle leaves the global first, so that a request made meanwhile
    // (from a completion function, say) builds a new one instead of using it.
    pthread_mutex_lock(&g_apiLock);
    sdk_core* api = sdkCore;
    // A library thread cannot join itself: from a completion function or a
    // handler the teardown is handed to the watcher thread.
    if (api && inLibraryThread(api) && g_sigPipe[1] >= 0) {
        // The handle stays published until signalWatcher reads the 0 byte and calls
        // sdkcore_destroy from its own thread.
        pthread_mutex_unlock(&g_apiLock);
        unsigned char b = 0;
        if (write(g_sigPipe[1], &b, 1) != 1)
            CLOUD_LOG_ERROR("destroy cloud api error");
        return;
    }
    sdkCore = nullptr;
    pthread_mutex_unlock(&g_apiLock);
    // A second destroy ends here, as does the atexit hook after an explicit destroy.
    if (!api) {
        CLOUD_LOG_ERROR("cloud api already destroyed");
        return;
    }
    callback_thread_destroy(api);
    register_thread_destroy(api);
    free(api->cb);
    pthread_mutex_destroy(&api->cbMutex);
    pthread_mutex_destroy(&api->regMutex);
    if (api->clientFd >= 0)
        close(api->clientFd);
    free(api);
    CLOUD_LOG_DEBUG("end destroy cloud api");
}

// Prints the handle's counters and the address of each pool slot; a null api only logs.
void sdkcore_dump(sdk_core* api) {
    CLOUD_LOG_DEBUG("cloud api dump");
    if (!api)
        return;
    printf("%s\n", "---------------------------------------------------------");
    printf("    status :    %d\n", api->status);
    printf("    clientFd:   %d\n", api->clientFd);
    printf("    threadFd:   %d\n", api->threadFd);
    printf("    cbMaxNum:   %d\n", api->cbMaxNum);
    for (int i = 0; i < api->cbMaxNum; i++)
        printf("        cb[%d]:   %p\n", i, static_cast<void*>(&api->cb[i]));
    printf("%s\n", "--------------------------------------------------------");
    fflush(stdout);
}

}  // extern "C"
