// The callback pool of pending asynchronous requests and the callback thread
// that asks the daemon for their responses and calls their completions.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sdk_internal.h"

using namespace cloudsdk;

namespace {
constexpr const char* kSource = "sdkpoll.cpp";
// The text handed to a completion when its request's time-out passes before any response arrives.
constexpr const char* kTimeoutText = "{\"error_code\":-3002,\"msg\":\"Request timeout\"}";

// Set after the first successful atexit registration, so that callbackExitHook is registered at
// most once per process.
bool g_cbHookInstalled = false;

// An expired request copied out of its slot, so that its completion can run after cbMutex is
// released.
struct Due {
    int id;
    cloud_response_cb callback;
};

// Closes the thread's own connection and clears threadFd. If no stop was asked (a connect
// failure), nobody will join this thread, so it detaches itself and clears cbRunning; the next
// callback_thread_create can then start a new one. After callback_thread_destroy asked for the
// stop, that function joins the thread and resets the state itself.
void endCallbackThread(sdk_core* api, int fd) {
    if (fd >= 0)
        close(fd);
    pthread_mutex_lock(&api->cbMutex);
    api->threadFd = -1;
    if (!api->cbStop.load()) {
        pthread_detach(pthread_self());
        api->cbRunning = false;
    }
    pthread_mutex_unlock(&api->cbMutex);
}

// Completes the pending request id with text (the slot is freed first, so
// that a completion that sends a new request finds the slot).
void complete(sdk_core* api, int id, const char* text) {
    cloud_response_cb callback = nullptr;
    pthread_mutex_lock(&api->cbMutex);
    for (int i = 0; i < api->cbMaxNum; i++) {
        if (api->cb[i].id == id) {
            callback = api->cb[i].callback;
            memset(&api->cb[i], 0, sizeof api->cb[i]);
            break;
        }
    }
    pthread_mutex_unlock(&api->cbMutex);
    // A null callback means no slot held this id, for example because the callback thread had
    // already expired and freed it.
    if (!callback) {
        CLOUD_LOG_ERROR("no such request, id:%d, msg:%s", id, text);
        return;
    }
    callback(id, text);
}

// Only a response message with a body is used. Each parseResponse failure is logged and dropped,
// which leaves the request pending until a later ask or its time-out ends it. The heap copy in
// text is freed as soon as the completion returns, so a completion must not keep that pointer.
void handleMessage(sdk_core* api, uint16_t type, const char* body) {
    if (type != CLOUD_MSG_RESPONSE || !body) {
        CLOUD_LOG_ERROR("receive msg type error, type:%d, msg:%s", type, body ? body : "(nil)");
        return;
    }
    int id = 0;
    char* text = nullptr;
    switch (parseResponse(body, &id, &text)) {
    case ResponseResult::Ok: break;
    case ResponseResult::ParseError: CLOUD_LOG_ERROR("parse json error, msg:%s", body); return;
    case ResponseResult::NoId: CLOUD_LOG_ERROR("get id error"); return;
    case ResponseResult::NotYet: CLOUD_LOG_DEBUG("response has not reach yet"); return;
    case ResponseResult::NoResponse: CLOUD_LOG_DEBUG("get response error"); return;
    case ResponseResult::NoMemory: CLOUD_LOG_ERROR("string dup error"); return;
    }
    // An id of 0 marks a free slot: never a pending request.
    if (id == 0)
        CLOUD_LOG_ERROR("no such request, id:%d, msg:%s", id, body);
    else
        complete(api, id, text);
    free(text);
}

void* callbackThread(void* arg) {
    sdk_core* api = static_cast<sdk_core*>(arg);
    // The thread uses its own daemon connection, kept apart from the main connection clientFd that
    // the request functions use under g_apiLock.
    int fd = connectDaemon(Conn::Callback);
    if (fd < 0) {
        CLOUD_LOG_ERROR("callback thread connect daemon error");
        endCallbackThread(api, -1);
        return nullptr;
    }
    pthread_mutex_lock(&api->cbMutex);
    api->threadFd = fd;
    pthread_mutex_unlock(&api->cbMutex);
    CLOUD_LOG_DEBUG("callback thread loop start");

    for (;;) {
        // Each pass sleeps first, so slots are scanned at most once per kPollSleepMs plus the poll
        // wait.
        sleepMs(kPollSleepMs);
        // These arrays have kPoolSlots entries while the scan runs to cbMaxNum, so cbMaxNum must
        // not exceed kPoolSlots.
        Due expired[kPoolSlots];
        int asks[kPoolSlots];
        int nExpired = 0, nAsks = 0, nFree = 0;
        int64_t now = cloud_time_ms();
        pthread_mutex_lock(&api->cbMutex);
        // One scan under the mutex sorts each slot as free, expired or due for an ask. Example:
        // timeout 5000, reqTime 1000 and now 6001 give 5001 > 5000, so the slot is freed and
        // queued for the time-out text. A slot is asked about again once kResponseAskMs have
        // passed since its last ask.
        for (int i = 0; i < api->cbMaxNum; i++) {
            CbSlot& s = api->cb[i];
            if (s.id == 0) {
                nFree++;
            } else if (now - s.reqTime > s.timeout) {
                expired[nExpired++] = Due{s.id, s.callback};
                memset(&s, 0, sizeof s);
                nFree++;
            } else if (now - s.lastGetResTime >= kResponseAskMs) {
                s.lastGetResTime = now;
                asks[nAsks++] = s.id;
            }
        }
        pthread_mutex_unlock(&api->cbMutex);
        // Completions run outside the pool's mutex.
        for (int i = 0; i < nExpired; i++)
            expired[i].callback(expired[i].id, kTimeoutText);
        // Once the connection has closed, no asks are sent, and pending requests end only through
        // their time-outs.
        if (fd >= 0) {
            for (int i = 0; i < nAsks; i++) {
                char body[32];
                snprintf(body, sizeof body, "{\"id\":%d}", asks[i]);
                if (sdklink_send(fd, CLOUD_MSG_GET_RESPONSE, body) != 0)
                    CLOUD_LOG_ERROR("ipc send error");
            }
        }
        // A stop takes effect only when every slot is free, so each pending request still gets its
        // response or its time-out completion before the thread ends.
        if (nFree == api->cbMaxNum && api->cbStop.load())
            break;
        if (fd < 0)
            continue;
        // Waits up to kPollWaitMs; a pass reads at most one message.
        int ready = waitInput(fd, kPollWaitMs);
        if (ready < 0)
            CLOUD_LOG_DEBUG("select error");
        if (ready <= 0)
            continue;
        uint16_t type = 0;
        char* body = nullptr;
        int rc = sdklink_recv(fd, &type, &body);
        if (rc != 0) {
            // CLOUD_ERR_RECV is taken as the daemon closing the connection. Any other receive
            // error keeps the connection and retries after a sleep.
            if (rc == CLOUD_ERR_RECV) {
                CLOUD_LOG_ERROR("cloud-brd close ipc");
                // Nothing more comes on a closed connection: the pending
                // requests end by their time-outs.
                close(fd);
                fd = -1;
                pthread_mutex_lock(&api->cbMutex);
                api->threadFd = -1;
                pthread_mutex_unlock(&api->cbMutex);
            } else {
                CLOUD_LOG_ERROR("ipc recv error");
            }
            sleepMs(kPollSleepMs);
            continue;
        }
        handleMessage(api, type, body);
        free(body);
    }
    endCallbackThread(api, fd);
    return nullptr;
}

// Registered with atexit. It stops a running thread through callback_thread_destroy, which blocks
// until all pending requests end.
void callbackExitHook() {
    sdk_core* api = sdkCore;
    if (!api)
        return;
    pthread_mutex_lock(&api->cbMutex);
    bool running = api->cbRunning;
    pthread_mutex_unlock(&api->cbMutex);
    if (!running) {
        CLOUD_LOG_DEBUG("thread id is 0");
        return;
    }
    CLOUD_LOG_DEBUG("waiting callback thread exit");
    callback_thread_destroy(api);
    CLOUD_LOG_DEBUG("callback thread join exit");
}

}  // namespace

namespace cloudsdk {

// Polls against a fixed deadline, so a retry after EINTR waits only for the time left: with ms 500
// and an interrupt after 200, the next poll waits about 300. Returns 1 when poll reports an event,
// 0 on time-out and -1 on error.
int waitInput(int fd, int ms) {
    int64_t deadline = cloud_time_ms() + ms;
    for (;;) {
        pollfd pfd = {fd, POLLIN, 0};
        int left = static_cast<int>(deadline - cloud_time_ms());
        int r = poll(&pfd, 1, left < 0 ? 0 : left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        return r > 0 ? 1 : 0;
    }
}

}  // namespace cloudsdk

extern "C" {

// Takes the first slot that is free or whose time-out has passed; a timed-out slot reused here is
// overwritten without its completion being called. An id of 0 is refused because 0 marks a free
// slot.
int callback_insert(sdk_core* api, int id, int64_t timeout, cloud_response_cb callback) {
    if (!api || id == 0 || !callback) {
        CLOUD_LOG_ERROR("parameter error");
        return CLOUD_ERR_PARAM;
    }
    int64_t now = cloud_time_ms();
    pthread_mutex_lock(&api->cbMutex);
    CbSlot* slot = nullptr;
    for (int i = 0; i < api->cbMaxNum && !slot; i++) {
        CbSlot& s = api->cb[i];
        if (s.id == 0 || now - s.reqTime > s.timeout)
            slot = &s;
    }
    if (!slot) {
        pthread_mutex_unlock(&api->cbMutex);
        CLOUD_LOG_ERROR("callback pool full, pool slot:%d", api->cbMaxNum);
        CLOUD_LOG_ERROR("callback insert error");
        return CLOUD_ERR_GENERAL;
    }
    *slot = CbSlot{id, timeout, now, now, callback};
    pthread_mutex_unlock(&api->cbMutex);
    CLOUD_LOG_DEBUG("callback insert success");
    return 0;
}

// Keeps at most one thread: a running one gives 0. cbStop is cleared before the create so the new
// thread does not stop on its first empty scan, and cbRunning is set under the same lock hold.
int callback_thread_create(sdk_core* api) {
    if (!api) {
        CLOUD_LOG_ERROR("parameter error");
        return CLOUD_ERR_PARAM;
    }
    pthread_mutex_lock(&api->cbMutex);
    if (api->cbRunning) {
        CLOUD_LOG_ERROR("callback thread already exist, tid:%u", (unsigned)api->cbTid);
        pthread_mutex_unlock(&api->cbMutex);
        return 0;
    }
    api->cbStop.store(0);
    int rc = pthread_create(&api->cbTid, nullptr, callbackThread, api);
    if (rc != 0) {
        pthread_mutex_unlock(&api->cbMutex);
        CLOUD_LOG_ERROR("thread create error");
        return CLOUD_ERR_GENERAL;
    }
    api->cbRunning = true;
    pthread_mutex_unlock(&api->cbMutex);
    // If the exit hook cannot be registered, the thread that was just started is stopped again.
    if (!g_cbHookInstalled) {
        if (atexit(callbackExitHook) != 0) {
            CLOUD_LOG_ERROR("atexit(callback) error");
            callback_thread_destroy(api);
            return CLOUD_ERR_GENERAL;
        }
        g_cbHookInstalled = true;
    }
    CLOUD_LOG_DEBUG("callback thread create success");
    return 0;
}

// Sets cbStop and joins with the mutex released, because the thread takes cbMutex in every pass
// and in endCallbackThread. The join returns only after every pending request has ended, which can
// take up to the longest remaining time-out. The handle's thread state is cleared afterwards.
int callback_thread_destroy(sdk_core* api) {
    CLOUD_LOG_DEBUG("will destroy callback thread");
    if (!api) {
        CLOUD_LOG_ERROR("parameter error");
        return CLOUD_ERR_PARAM;
    }
    pthread_mutex_lock(&api->cbMutex);
    if (!api->cbRunning) {
        pthread_mutex_unlock(&api->cbMutex);
        CLOUD_LOG_ERROR("callback thread already destroyed");
        return 0;
    }
    api->cbStop.store(1);
    pthread_t tid = api->cbTid;
    pthread_mutex_unlock(&api->cbMutex);
    pthread_join(tid, nullptr);
    CLOUD_LOG_DEBUG("callback thread has been canceled");
    pthread_mutex_lock(&api->cbMutex);
    api->cbStop.store(0);
    api->cbRunning = false;
    api->cbTid = pthread_t();
    api->threadFd = -1;
    pthread_mutex_unlock(&api->cbMutex);
    return 0;
}

// Prints every slot, free ones included, with all slots read in one hold of cbMutex.
void callback_dump(sdk_core* api) {
    CLOUD_LOG_DEBUG("callback dump");
    if (!api)
        return;
    const char* line = "--------------------------------------------------";
    printf("%s\n", line);
    printf("    id      timeout      reqTime     lastGetResTime    callback    \n");
    pthread_mutex_lock(&api->cbMutex);
    for (int i = 0; i < api->cbMaxNum; i++) {
        const CbSlot& s = api->cb[i];
        printf(" %5d    %14lld %14lld %14lld    %12p\n", s.id, (long long)s.timeout, (long long)s.reqTime,
               (long long)s.lastGetResTime, reinterpret_cast<void*>(s.callback));
    }
    pthread_mutex_unlock(&api->cbMutex);
    printf("%s\n", line);
    fflush(stdout);
}

}  // extern "C"
