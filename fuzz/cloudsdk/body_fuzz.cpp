// Arbitrary text as the body of each message the bridge sends: the accept
// message, a response, a helloCloud result, and the register connection's
// dispatcher (with a connection whose peer reads nothing back). Nothing may
// crash or leak; a parsed response is a copy of a JSON string.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "sdk_internal.h"

namespace {
[[noreturn]] void fault() { __builtin_trap(); }

int answer(const char* request, char** response) {
    *response = cloud_string_dup(request);
    return 0;
}

int provide(hellocloud_info** out) {
    auto* info = static_cast<hellocloud_info*>(calloc(1, sizeof(hellocloud_info)));
    if (info)
        info->deviceId = cloud_string_dup("fuzz");
    *out = info;
    return 0;
}

void result(resStruct* res) {
    if (res->fwDlPage)
        (void)strlen(res->fwDlPage);
    if (res->info)
        (void)strlen(res->info);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        cloudsdk::setLogDir("/nonexistent-cloudsdk-fuzz");
        return true;
    }();
    (void)quiet;
    // First byte chooses the message type for the dispatcher.
    if (size < 1)
        return 0;
    static const uint16_t kTypes[] = {CLOUD_MSG_HELLO_REQUEST, CLOUD_MSG_HELLO_RESULT, CLOUD_MSG_CLOUD_REQUEST, 0};
    uint16_t type = kTypes[data[0] % 4];
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* text = body.c_str();

    int code = 0;
    cloudsdk::parseAccept(text, &code);

    int id = 0;
    char* resp = nullptr;
    if (cloudsdk::parseResponse(text, &id, &resp) == cloudsdk::ResponseResult::Ok) {
        if (!resp)
            fault();
        free(resp);
    } else if (resp) {
        fault();
    }

    resStruct res;
    memset(&res, 0, sizeof res);
    cloudsdk::parseHelloResult(text, &res);
    cloudsdk::freeHelloResult(&res);

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    static sdk_core* api = [] {
        auto* a = static_cast<sdk_core*>(calloc(1, sizeof(sdk_core)));
        pthread_mutex_init(&a->regMutex, nullptr);
        a->handlers = cloudsdk::Handlers{answer, provide, result};
        return a;
    }();
    cloudsdk::registerDispatch(api, fds[0], type, size > 1 ? text : nullptr);
    close(fds[0]);
    close(fds[1]);
    return 0;
}
