// The register thread: registers with the daemon and answers what the daemon
// sends on its connection (helloCloud request and result, cloud requests).
#include <cjson/cJSON.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sdk_internal.h"

using namespace cloudsdk;

namespace {
// Source name used by the CLOUD_LOG_* macros of this file.
constexpr const char* kSource = "sdkhello.cpp";

// registerExitHook is registered with atexit at the first successful register_thread_create and
// never again.
bool g_regHookInstalled = false;

// Failure of parseHelloResult for a nonzero outer errorcode (in errorCode).
constexpr const char* kInnerErrorcode = "inner errorcode";

// Info record fields in the order of the helloCloud parameters.
struct InfoField {
    const char* key;
    // Pointer to member, so one table drives both the params in buildHelloResponse and the frees
    // in freeHelloInfo; a new field needs only an entry here.
    char* hellocloud_info::*field;
};
// This order is the order of the keys in params, after miraVer.
constexpr InfoField kInfoFields[] = {
    {"deviceId", &hellocloud_info::deviceId},       {"cloudUserName", &hellocloud_info::cloudUserName},
    {"deviceName", &hellocloud_info::deviceName},   {"alias", &hellocloud_info::alias},
    {"deviceMac", &hellocloud_info::deviceMac},     {"hwId", &hellocloud_info::hwId},
    {"deviceModel", &hellocloud_info::deviceModel}, {"deviceHwVer", &hellocloud_info::deviceHwVer},
    {"fwId", &hellocloud_info::fwId},               {"oemId", &hellocloud_info::oemId},
    {"fwVer", &hellocloud_info::fwVer},
};

// Each exit path of registerThread calls this exactly once. When regStop is clear, nobody joins
// the thread, so it detaches and clears regRunning, letting register_thread_create start a new
// one. When regStop is set, register_thread_destroy is joining and clears regRunning itself.
void closeRegisterConnection(sdk_core* api) {
    pthread_mutex_lock(&api->regMutex);
    if (api->regFd >= 0)
        close(api->regFd);
    api->regFd = -1;
    // Ended by itself: nobody joins it. Asked to stop: the destroyer joins it.
    if (!api->regStop.load()) {
        // Done under regMutex, so register_thread_destroy either sees regRunning false and skips
        // the join, or has already set regStop and joins.
        pthread_detach(pthread_self());
        api->regRunning = false;
    }
    pthread_mutex_unlock(&api->regMutex);
    CLOUD_LOG_DEBUG("register thread exit");
}

// Sequence: connect and check the accept message, send the register message, read the reply's
// errorcode, then poll until regStop. registered becomes 1 only after errorcode 0.
void* registerThread(void* arg) {
    sdk_core* api = static_cast<sdk_core*>(arg);
    int fd = connectDaemon(Conn::Register);
    if (fd < 0) {
        CLOUD_LOG_ERROR("register thread connect daemon error");
        closeRegisterConnection(api);
        return nullptr;
    }
    pthread_mutex_lock(&api->regMutex);
    api->regFd = fd;
    // The flag sent reflects whether a getInfo provider is set at this moment; setting one later
    // does not change what was sent.
    bool hello = api->handlers.getInfo != nullptr;
    pthread_mutex_unlock(&api->regMutex);

    int rc = sdklink_send(fd, CLOUD_MSG_REGISTER, hello ? "{\"hellocloud\":1}" : "{\"hellocloud\":0}");
    if (rc != 0) {
        CLOUD_LOG_ERROR("ipc send error");
        closeRegisterConnection(api);
        return nullptr;
    }
    uint16_t type = 0;
    char* body = nullptr;
    // The reply's type is not checked; only its errorcode member decides.
    rc = sdklink_recv(fd, &type, &body);
    if (rc != 0) {
        CLOUD_LOG_ERROR("ipc recv error");
        closeRegisterConnection(api);
        return nullptr;
    }
    cJSON* root = body ? cJSON_Parse(body) : nullptr;
    free(body);
    int code = 0;
    // A missing or non-numeric errorcode counts as a parse failure, like an unparseable body.
    bool ok = root && jsonInt(root, "errorcode", &code);
    cJSON_Delete(root);
    if (!ok) {
        CLOUD_LOG_ERROR("parse message error");
        closeRegisterConnection(api);
        return nullptr;
    }
    if (code != 0) {
        CLOUD_LOG_ERROR("register error, errorcode:%d", code);
        closeRegisterConnection(api);
        return nullptr;
    }
    api->registered.store(1);
    CLOUD_LOG_DEBUG("register thread loop start");

    // regStop is read once per cycle, so a stop takes up to about 100 ms (kPollSleepMs plus
    // kPollWaitMs), plus any message being handled.
    while (!api->regStop.load()) {
        sleepMs(kPollSleepMs);
        int ready = waitInput(fd, kPollWaitMs);
        if (ready < 0) {
            CLOUD_LOG_DEBUG("select error");
            continue;
        }
        if (ready == 0)
            continue;
        type = 0;
        body = nullptr;
        rc = sdklink_recv(fd, &type, &body);
        // CLOUD_ERR_RECV means the peer closed, or fell silent before a full header; it ends the
        // loop. Other errors, such as bad magic or a bad body, drop that message and keep the
        // connection.
        if (rc == CLOUD_ERR_RECV) {
            CLOUD_LOG_ERROR("cloud-brd close ipc");
            break;
        }
        if (rc != 0) {
            CLOUD_LOG_ERROR("ipc recv error");
            continue;
        }
        // body may be null for an empty message; each handler copes with null.
        registerDispatch(api, fd, type, body);
        free(body);
    }
    closeRegisterConnection(api);
    return nullptr;
}

// atexit hook: joins a register thread of the current handle that is still running. It reads
// sdkCore without g_apiLock.
void registerExitHook() {
    sdk_core* api = sdkCore;
    if (!api)
        return;
    pthread_mutex_lock(&api->regMutex);
    bool running = api->regRunning;
    pthread_mutex_unlock(&api->regMutex);
    if (!running) {
        CLOUD_LOG_DEBUG("thread id is 0");
        return;
    }
    CLOUD_LOG_DEBUG("waiting register thread exit");
    register_thread_destroy(api);
    CLOUD_LOG_DEBUG("register thread join exit");
}

// A new copy of a string member, or null when the member is absent or not a string; the caller
// frees it.
char* dupOrNull(const cJSON* obj, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsString(item) ? cloud_string_dup(item->valuestring) : nullptr;
}

// Reads the provider under regMutex and calls it without the lock held. The record it returns is
// freed here once it is built into a body.
void sendHelloResponse(sdk_core* api, int fd) {
    pthread_mutex_lock(&api->regMutex);
    hellocloud_info_provider getInfo = api->handlers.getInfo;
    pthread_mutex_unlock(&api->regMutex);
    hellocloud_info* info = nullptr;
    if (getInfo)
        getInfo(&info);
    if (!info) {
        CLOUD_LOG_ERROR("fail to get the request string of hellocloud");
        return;
    }
    char* body = buildHelloResponse(info);
    freeHelloInfo(info);
    if (!body) {
        CLOUD_LOG_ERROR("fail to create json object");
        return;
    }
    if (sdklink_send(fd, CLOUD_MSG_HELLO_RESPONSE, body) != 0)
        CLOUD_LOG_ERROR("ipc send helloCloud error");
    else
        CLOUD_LOG_DEBUG("ipc send helloCloud success");
    free(body);
}

void handleHelloResult(sdk_core* api, const char* body) {
    // calloc zeroes the record, so fields a result body lacks stay 0 or null.
    resStruct* res = static_cast<resStruct*>(calloc(1, sizeof(resStruct)));
    if (!res) {
        CLOUD_LOG_ERROR("malloc resStruct error");
        return;
    }
    const char* failure = parseHelloResult(body, res);
    // The pointer is compared with the constant, not the text, because only this failure carries a
    // code worth printing.
    if (failure == kInnerErrorcode) {
        CLOUD_LOG_ERROR("inner errorcode:%d", res->errorCode);
    } else if (failure) {
        CLOUD_LOG_ERROR("%s", failure);
    } else {
        pthread_mutex_lock(&api->regMutex);
        hellocloud_result_handler onResult = api->handlers.onResult;
        pthread_mutex_unlock(&api->regMutex);
        // The record is valid only during the call; its texts and the record itself are freed as
        // soon as the handler returns.
        if (onResult)
            onResult(res);
    }
    freeHelloResult(res);
    free(res);
}

// A body with a string request always gets a reply with errorcode 0, even when no handler is set.
// A body without one gets no reply.
void handleCloudRequest(sdk_core* api, int fd, const char* body) {
    cJSON* root = body ? cJSON_Parse(body) : nullptr;
    const cJSON* req = cJSON_GetObjectItemCaseSensitive(root, "request");
    if (!cJSON_IsString(req)) {
        CLOUD_LOG_ERROR("parse request error");
        cJSON_Delete(root);
        return;
    }
    pthread_mutex_lock(&api->regMutex);
    cloud_request_handler handler = api->handlers.request;
    pthread_mutex_unlock(&api->regMutex);
    char* response = nullptr;
    // The handler's response is taken over and released with free, so it must be allocated with
    // malloc or its kin.
    if (handler)
        handler(req->valuestring, &response);
    // req->valuestring lives inside root, so root is deleted only after the handler returns.
    cJSON_Delete(root);
    // A handler that leaves the response unset answers with an empty text.
    cJSON* out = cJSON_CreateObject();
    char* text = nullptr;
    if (!out || !cJSON_AddNumberToObject(out, "errorcode", 0) ||
        !cJSON_AddStringToObject(out, "response", response ? response : "") ||
        !(text = cJSON_PrintUnformatted(out))) {
        CLOUD_LOG_ERROR("create object error");
    } else if (sdklink_send(fd, CLOUD_MSG_CLOUD_RESPONSE, text) != 0) {
        CLOUD_LOG_ERROR("ipc send response error");
    }
    // cJSON_Delete and free both accept null, so this cleanup serves every branch.
    cJSON_Delete(out);
    free(text);
    free(response);
}

}  // namespace

namespace cloudsdk {

// Frees each text listed in kInfoFields, then the record; null is ignored.
void freeHelloInfo(hellocloud_info* info) {
    if (!info)
        return;
    for (const InfoField& f : kInfoFields)
        free(info->*f.field);
    free(info);
}

// Builds {"response":"<text>"}, where the text is the printed object
// {"method":"helloCloud","params":{"miraVer":"1.2",...}}. The params thus travel as a JSON string
// inside a string, and null fields become "".
char* buildHelloResponse(const hellocloud_info* info) {
    cJSON* inner = cJSON_CreateObject();
    cJSON* params = cJSON_CreateObject();
    bool ok = inner && params && cJSON_AddStringToObject(inner, "method", "helloCloud") &&
              cJSON_AddItemToObject(inner, "params", params);
    // Until params is attached to inner it must be deleted on its own; once attached, deleting
    // inner frees it too.
    if (!ok)
        cJSON_Delete(params);
    // Short-circuit: after the first failure no further member is added and ok stays false.
    ok = ok && cJSON_AddStringToObject(params, "miraVer", "1.2");
    for (const InfoField& f : kInfoFields) {
        const char* v = info->*f.field;
        ok = ok && cJSON_AddStringToObject(params, f.key, v ? v : "");
    }
    char* innerText = ok ? cJSON_PrintUnformatted(inner) : nullptr;
    cJSON_Delete(inner);
    // No text means some step failed; inner is already freed either way.
    if (!innerText)
        return nullptr;
    cJSON* outer = cJSON_CreateObject();
    char* text = nullptr;
    if (outer && cJSON_AddStringToObject(outer, "response", innerText))
        text = cJSON_PrintUnformatted(outer);
    cJSON_Delete(outer);
    free(innerText);
    return text;
}

// Frees the two texts but not the record. The pointers are nulled, so a second call is harmless.
void freeHelloResult(resStruct* res) {
    if (!res)
        return;
    free(res->fwDlPage);
    free(res->info);
    res->fwDlPage = res->info = nullptr;
}

// The first failing check wins. The outer errorcode must be 0, response must be a string holding
// JSON whose error_code goes into out->errorCode, and result must be an object. Result members are
// optional: absent ones leave out unchanged.
const char* parseHelloResult(const char* body, resStruct* out) {
    cJSON* root = body ? cJSON_Parse(body) : nullptr;
    if (!root)
        return "parse message error";
    const char* failure = nullptr;
    int code = 0;
    const cJSON* resp = nullptr;
    cJSON* inner = nullptr;
    const cJSON* result = nullptr;
    if (!jsonInt(root, "errorcode", &code)) {
        failure = "parse inner errorcode error";
    } else if (code != 0) {
        out->errorCode = code;
        failure = kInnerErrorcode;
    } else if (resp = cJSON_GetObjectItemCaseSensitive(root, "response"), !cJSON_IsString(resp)) {
        failure = "parse response error";
    } else if (inner = cJSON_Parse(resp->valuestring), !jsonInt(inner, "error_code", &out->errorCode)) {
        failure = "parse errorcode error";
    } else if (result = cJSON_GetObjectItemCaseSensitive(inner, "result"), !cJSON_IsObject(result)) {
        failure = "get result error";
    } else {
        jsonInt(result, "miraStatus", &out->status);
        out->fwDlPage = dupOrNull(result, "fwDlPage");
        out->info = dupOrNull(result, "miraInfo");
        jsonInt(result, "illegalType", &out->illegalType);
        jsonInt(result, "stopConnect", &out->stopConnect);
        jsonInt(result, "reconnectTime", &out->reconnectTime);
    }
    // Deleting null does nothing, so this is right for every failure stage.
    cJSON_Delete(inner);
    cJSON_Delete(root);
    return failure;
}

// Handlers run on the register thread, so a slow one delays the next poll and the next regStop
// check.
void registerDispatch(sdk_core* api, int fd, uint16_t type, const char* body) {
    if (fd < 0 || !api) {
        CLOUD_LOG_ERROR("parameter error");
        return;
    }
    switch (type) {
    case CLOUD_MSG_HELLO_REQUEST:
        CLOUD_LOG_DEBUG("dispatch as daemon hellocloud request");
        sendHelloResponse(api, fd);
        break;
    case CLOUD_MSG_HELLO_RESULT:
        CLOUD_LOG_DEBUG("dispatch as daemon hellocloud response");
        handleHelloResult(api, body);
        break;
    case CLOUD_MSG_CLOUD_REQUEST:
        CLOUD_LOG_DEBUG("dispatch as daemon cloud request");
        handleCloudRequest(api, fd, body);
        break;
    default: CLOUD_LOG_ERROR("dispatch fail"); break;
    }
}

}  // namespace cloudsdk

extern "C" {

// One register thread per handle: a call while one is running returns 0 and starts nothing.
// regStop and registered are reset before the new thread can read them.
int register_thread_create(sdk_core* api) {
    if (!api) {
        CLOUD_LOG_ERROR("parameter error");
        return CLOUD_ERR_PARAM;
    }
    pthread_mutex_lock(&api->regMutex);
    if (api->regRunning) {
        CLOUD_LOG_ERROR("register thread already exist, tid:%u", (unsigned)api->regTid);
        pthread_mutex_unlock(&api->regMutex);
        return 0;
    }
    api->regStop.store(0);
    api->registered.store(0);
    // regMutex is held across the create, so a thread that fails at once cannot clear regRunning
    // before it is set below.
    int rc = pthread_create(&api->regTid, nullptr, registerThread, api);
    if (rc != 0) {
        pthread_mutex_unlock(&api->regMutex);
        CLOUD_LOG_ERROR("pthread create error");
        return CLOUD_ERR_GENERAL;
    }
    api->regRunning = true;
    pthread_mutex_unlock(&api->regMutex);
    if (!g_regHookInstalled) {
        if (atexit(registerExitHook) != 0) {
            CLOUD_LOG_ERROR("atexit(register) error");
            // If the hook cannot be registered, the thread just started is stopped and joined.
            register_thread_destroy(api);
            return CLOUD_ERR_GENERAL;
        }
        g_regHookInstalled = true;
    }
    CLOUD_LOG_DEBUG("register thread create success");
    return 0;
}

// Sets regStop, then joins without the lock, because the thread takes regMutex on its way out.
// Afterwards it resets the fields and clears the handlers, so a later create needs them set again.
// Returns 0 also when no thread runs.
int register_thread_destroy(sdk_core* api) {
    CLOUD_LOG_DEBUG("will destroy register thread");
    if (!api) {
        CLOUD_LOG_ERROR("parameter error");
        return CLOUD_ERR_PARAM;
    }
    pthread_mutex_lock(&api->regMutex);
    if (!api->regRunning) {
        pthread_mutex_unlock(&api->regMutex);
        CLOUD_LOG_ERROR("register thread already destroyed");
        return 0;
    }
    api->regStop.store(1);
    pthread_t tid = api->regTid;
    pthread_mutex_unlock(&api->regMutex);
    pthread_join(tid, nullptr);
    pthread_mutex_lock(&api->regMutex);
    api->regRunning = false;
    api->regTid = pthread_t();
    // The socket itself was already closed by the thread in closeRegisterConnection.
    api->regFd = -1;
    api->registered.store(0);
    api->handlers = Handlers{};
    api->regStop.store(0);
    pthread_mutex_unlock(&api->regMutex);
    return 0;
}

}  // extern "C"
