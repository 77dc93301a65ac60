// The request API: requests, responses, events and status, registration.
#include <cjson/cJSON.h>
#include <stdlib.h>
#include <unistd.h>

#include "sdk_internal.h"

using namespace cloudsdk;

namespace {
constexpr const char* kSource = "sdkreq.cpp";

// Holds g_apiLock for one exchange on the main connection.
class ApiLock {
public:
    ApiLock() { pthread_mutex_lock(&g_apiLock); }
    ~ApiLock() { pthread_mutex_unlock(&g_apiLock); }
    // With copying deleted, each lock is released exactly once.
    ApiLock(const ApiLock&) = delete;
    ApiLock& operator=(const ApiLock&) = delete;
};

// Owns a cJSON tree and deletes it at scope end; a null tree, left by a failed create or parse,
// tests false.
class Json {
public:
    explicit Json(cJSON* j) : j_(j) {}
    ~Json() { cJSON_Delete(j_); }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    cJSON* get() const { return j_; }
    explicit operator bool() const { return j_ != nullptr; }

private:
    cJSON* j_;
};

// Owns a malloc'd string that is freed at scope end. out() lets a C function store a new string
// into it, and release() hands the string to the caller.
class Text {
public:
    Text() = default;
    explicit Text(char* t) : t_(t) {}
    ~Text() { free(t_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    char** out() { return &t_; }
    const char* get() const { return t_; }
    char* release() {
        char* t = t_;
        t_ = nullptr;
        return t;
    }

private:
    char* t_ = nullptr;
};

// The handle for a request function (g_apiLock held), with its messages.
// A main connection that broke in an earlier exchange is opened again.
sdk_core* ensureHandle() {
    sdk_core* had = sdkCore;
    sdk_core* api = had ? had : initLocked();
    if (!api) {
        CLOUD_LOG_ERROR("cloud api init error");
        return nullptr;
    }
    if (had)
        CLOUD_LOG_DEBUG("cloud api already exists");
    else
        CLOUD_LOG_DEBUG("cloud api init success");
    // A connection dropped by an earlier failed exchange is reconnected here. On failure clientFd
    // stays -1, so the next call tries again.
    if (api->clientFd < 0) {
        api->clientFd = connectDaemon(Conn::Main);
        if (api->clientFd < 0) {
            CLOUD_LOG_ERROR("cloud api init error");
            return nullptr;
        }
    }
    return api;
}

// After a failed send or receive the main connection may hold half a
// message: it is closed and opened again by the next request.
void dropClient(sdk_core* api) {
    if (api->clientFd >= 0)
        close(api->clientFd);
    api->clientFd = -1;
}

// Sends one message on the main connection and receives its answer.
int exchange(sdk_core* api, uint16_t type, const char* body, uint16_t* rtype, char** rbody) {
    // On a send or receive failure the connection is dropped and that code is returned.
    int rc = sdklink_send(api->clientFd, type, body);
    if (rc != 0) {
        CLOUD_LOG_ERROR("ipc send error");
        dropClient(api);
        return rc;
    }
    rc = sdklink_recv(api->clientFd, rtype, rbody);
    if (rc != 0) {
        CLOUD_LOG_ERROR("ipc recv error");
        dropClient(api);
    }
    return rc;
}

// Runs the whole exchange under ApiLock and returns the positive request id or an error code. A
// null request is sent as an empty string. A negative timeout becomes kDefaultTimeoutMs, and the
// same value goes both to the daemon and into the callback slot.
int sendAsync(uint16_t msgType, const char* request, int timeout, int flag, cloud_response_cb callback) {
    ApiLock lock;
    sdk_core* api = ensureHandle();
    if (!api)
        return CLOUD_ERR_SEND;
    if (timeout < 0)
        timeout = kDefaultTimeoutMs;
    Text body;
    {
        // The request tree is scoped so it is deleted right after printing; only the printed text
        // in body outlives this block.
        Json req(cJSON_CreateObject());
        if (!req || !cJSON_AddStringToObject(req.get(), "request", request ? request : "") ||
            !cJSON_AddNumberToObject(req.get(), "timeout", timeout) ||
            !cJSON_AddNumberToObject(req.get(), "flag", flag) || !(*body.out() = cJSON_PrintUnformatted(req.get()))) {
            CLOUD_LOG_ERROR("create json error");
            return CLOUD_ERR_GENERAL;
        }
    }
    uint16_t rtype = 0;
    Text answer;
    int rc = exchange(api, msgType, body.get(), &rtype, answer.out());
    if (rc != 0)
        return rc;
    // A missing answer body is treated like unparsable JSON.
    Json root(answer.get() ? cJSON_Parse(answer.get()) : nullptr);
    if (!root) {
        CLOUD_LOG_ERROR("json parse error");
        return CLOUD_ERR_PARSE;
    }
    int code = 0, id = 0;
    if (!jsonInt(root.get(), "errorcode", &code)) {
        CLOUD_LOG_ERROR("errorcode parse error");
        return CLOUD_ERR_PARSE;
    }
    if (code != 0) {
        CLOUD_LOG_ERROR("send request async error");
        return code;
    }
    if (!jsonInt(root.get(), "id", &id)) {
        CLOUD_LOG_ERROR("id parse error");
        return CLOUD_ERR_PARSE;
    }
    // An id that is not positive could not be told from an error code.
    if (id <= 0) {
        CLOUD_LOG_ERROR("id parse error");
        return CLOUD_ERR_PARSE;
    }
    CLOUD_LOG_DEBUG("send request success, got id:%d", id);
    // With no callback, the caller polls the id with zenc_get_response. With one, the slot is
    // inserted before the thread is started, so the thread's first scan already finds it. An
    // insert or thread failure returns its code instead of the id.
    if (callback) {
        rc = callback_insert(api, id, timeout, callback);
        if (rc != 0) {
            CLOUD_LOG_ERROR("callback thread insert error");
            return rc;
        }
        rc = callback_thread_create(api);
        if (rc != 0) {
            CLOUD_LOG_ERROR("callback thread create error");
            return rc;
        }
        CLOUD_LOG_DEBUG("callback thread create & insert success");
    }
    return id;
}

// Notify and the two status requests: the answer's object, or null with *rc set.
cJSON* simpleExchange(uint16_t type, const char* body, int* rc) {
    sdk_core* api = ensureHandle();
    if (!api) {
        *rc = CLOUD_ERR_SEND;
        return nullptr;
    }
    uint16_t rtype = 0;
    Text answer;
    *rc = exchange(api, type, body, &rtype, answer.out());
    if (*rc != 0)
        return nullptr;
    cJSON* root = answer.get() ? cJSON_Parse(answer.get()) : nullptr;
    if (!root) {
        CLOUD_LOG_ERROR("parse message error");
        *rc = CLOUD_ERR_PARSE;
    }
    return root;
}

// Sends no body and returns the status, a non-zero daemon errorcode or a parse or link error.
int getStatus(uint16_t type) {
    ApiLock lock;
    int rc = 0;
    Json root(simpleExchange(type, nullptr, &rc));
    if (!root)
        return rc;
    int code = 0, status = 0;
    if (!jsonInt(root.get(), "errorcode", &code)) {
        CLOUD_LOG_ERROR("parse errorcode error");
        return CLOUD_ERR_PARSE;
    }
    if (code != 0) {
        CLOUD_LOG_ERROR("errorcode:%d", code);
        return code;
    }
    if (!jsonInt(root.get(), "status", &status)) {
        CLOUD_LOG_ERROR("parse status error");
        return CLOUD_ERR_PARSE;
    }
    return status;
}

}  // namespace

namespace cloudsdk {

// Checks run in a fixed order. *id is written as soon as it parses, even when a later check fails.
// A missing errorcode counts as NotYet, just like CLOUD_ERR_NOT_YET. Only Ok sets *response, to a
// heap copy that the caller frees.
ResponseResult parseResponse(const char* body, int* id, char** response) {
    cJSON* root = body ? cJSON_Parse(body) : nullptr;
    if (!root)
        return ResponseResult::ParseError;
    Json guard(root);
    if (!jsonInt(root, "id", id))
        return ResponseResult::NoId;
    int code = 0;
    if (!jsonInt(root, "errorcode", &code) || code == CLOUD_ERR_NOT_YET)
        return ResponseResult::NotYet;
    const cJSON* resp = cJSON_GetObjectItemCaseSensitive(root, "response");
    if (!cJSON_IsString(resp))
        return ResponseResult::NoResponse;
    *response = cloud_string_dup(resp->valuestring);
    return *response ? ResponseResult::Ok : ResponseResult::NoMemory;
}

}  // namespace cloudsdk

extern "C" {

// Differs from the noaccount variant only in the message type.
int zenc_send_request_async(const char* request, int timeout, int flag, cloud_response_cb callback) {
    return sendAsync(CLOUD_MSG_REQUEST, request, timeout, flag, callback);
}

int zenc_send_request_async_noaccount(const char* request, int timeout, int flag, cloud_response_cb callback) {
    return sendAsync(CLOUD_MSG_REQUEST_NOACCOUNT, request, timeout, flag, callback);
}

// Asks once on the main connection. The handle must already exist, because this function never
// creates it (a null sdkCore gives CLOUD_ERR_PARAM); ensureHandle runs only to reconnect a dropped
// connection. On success *response is the caller's to free.
int zenc_get_response(int id, char** response) {
    ApiLock lock;
    sdk_core* api = sdkCore;
    if (id <= 0 || !api || !response) {
        CLOUD_LOG_ERROR("parameter error");
        return CLOUD_ERR_PARAM;
    }
    if (api->clientFd < 0 && !ensureHandle())
        return CLOUD_ERR_SEND;
    char body[32];
    snprintf(body, sizeof body, "{\"id\":%d}", id);
    uint16_t rtype = 0;
    Text answer;
    int rc = exchange(api, CLOUD_MSG_GET_RESPONSE, body, &rtype, answer.out());
    if (rc != 0)
        return rc;
    // Only a response message with a body is parsed.
    if (rtype != CLOUD_MSG_RESPONSE || !answer.get()) {
        CLOUD_LOG_ERROR("receive msg type error, type:%d, msg:%s", rtype, answer.get() ? answer.get() : "(nil)");
        return CLOUD_ERR_GENERAL;
    }
    int rid = 0;
    char* text = nullptr;
    switch (parseResponse(answer.get(), &rid, &text)) {
    case ResponseResult::Ok: break;
    case ResponseResult::ParseError: CLOUD_LOG_ERROR("parse json error, msg:%s", answer.get()); return CLOUD_ERR_PARSE;
    case ResponseResult::NoId: CLOUD_LOG_ERROR("get id error"); return CLOUD_ERR_PARSE;
    case ResponseResult::NotYet: CLOUD_LOG_DEBUG("response has not reach yet"); return CLOUD_ERR_NOT_YET;
    case ResponseResult::NoResponse: CLOUD_LOG_ERROR("parse response error"); return CLOUD_ERR_PARSE;
    case ResponseResult::NoMemory: CLOUD_LOG_ERROR("string dup error"); return CLOUD_ERR_GENERAL;
    }
    *response = text;
    return 0;
}

// Sends without a callback, so no slot is used, then polls until timeout, measured from before the
// send. Any non-zero poll result leads to another try. Example: with 150 ms left and
// kResponseAskMs larger, it sleeps 150 ms, polls once more, then returns CLOUD_ERR_TIMEOUT.
int zenc_send_request_sync(const char* request, int timeout, int flag, char** response) {
    if (timeout < 0)
        timeout = kDefaultTimeoutMs;
    int64_t start = cloud_time_ms();
    int id = zenc_send_request_async(request, timeout, flag, nullptr);
    if (id < 0) {
        CLOUD_LOG_ERROR("send request async error");
        return id;
    }
    for (;;) {
        if (zenc_get_response(id, response) == 0) {
            CLOUD_LOG_DEBUG("get response success");
            return 0;
        }
        int64_t left = start + timeout - cloud_time_ms();
        if (left <= 0)
            return CLOUD_ERR_TIMEOUT;
        sleepMs(left < kResponseAskMs ? static_cast<int>(left) : kResponseAskMs);
    }
}

// Returns the daemon's errorcode, or a link or parse error.
int zenc_notify_cloud_brd(int event) {
    ApiLock lock;
    char body[32];
    snprintf(body, sizeof body, "{\"event\":%d}", event);
    int rc = 0;
    Json root(simpleExchange(CLOUD_MSG_NOTIFY, body, &rc));
    if (!root)
        return rc;
    int code = 0;
    if (!jsonInt(root.get(), "errorcode", &code)) {
        CLOUD_LOG_ERROR("parse errorcode error");
        return CLOUD_ERR_PARSE;
    }
    return code;
}

int zenc_get_link_status(void) { return getStatus(CLOUD_MSG_LINK_STATUS); }

int zenc_get_logic_status(void) { return getStatus(CLOUD_MSG_LOGIC_STATUS); }

// Stores the handlers under regMutex and starts the register thread while ApiLock is held. It then
// releases the lock and checks registered every kPollSleepMs for up to kDefaultTimeoutMs. Each
// check takes the lock only briefly, so other calls are not held up during the wait.
int zenc_register_callback_v2(cloud_request_handler handler, const hellocloud_callbacks* hello) {
    if (!handler || !hello) {
        CLOUD_LOG_ERROR("parameter error");
        return CLOUD_ERR_PARAM;
    }
    sdk_core* api;
    {
        ApiLock lock;
        api = ensureHandle();
        if (!api)
            return CLOUD_ERR_GENERAL;
        pthread_mutex_lock(&api->regMutex);
        api->handlers = Handlers{handler, hello->getInfo, hello->onResult};
        pthread_mutex_unlock(&api->regMutex);
        int rc = register_thread_create(api);
        if (rc != 0) {
            CLOUD_LOG_ERROR("register thread create error");
            return rc;
        }
    }
    int64_t start = cloud_time_ms();
    for (;;) {
        bool done;
        {
            // The handle may be torn down meanwhile (a signal): then the
            // registration is lost with it.
            ApiLock lock;
            done = sdkCore == api && api->registered.load() != 0;
        }
        if (done) {
            CLOUD_LOG_DEBUG("register callback success");
            return 0;
        }
        if (cloud_time_ms() - start >= kDefaultTimeoutMs)
            break;
        sleepMs(kPollSleepMs);
    }
    CLOUD_LOG_ERROR("register callback error");
    return CLOUD_ERR_TIMEOUT;
}

}  // extern "C"
