// Arbitrary messages of the web-server IPC queue (message type and text, as a
// receive leaves them: the rest of the 2,048-byte text cleared), checked and
// dispatched as the reader thread does. A message that passes the checks must
// reach exactly the handler registered for its IPC type and module, with its
// own text; a message that fails them must be the one the checks describe.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "httpd_ipc.h"

namespace {

[[noreturn]] void fault() { __builtin_trap(); }

int g_calls = 0;
uint32_t g_type = 0, g_module = 0;
const unsigned char* g_expectText = nullptr;

template <uint32_t Type, uint32_t Module>
void handler(unsigned char* text) {
    ++g_calls;
    g_type = Type;
    g_module = Module;
    if (text != g_expectText) fault();
    // Handlers may read the whole text.
    unsigned sum = 0;
    for (int i = 0; i < HTTPD_IPC_TEXT_LEN; ++i) sum += text[i];
    (void)sum;
}

bool registered(uint32_t type, uint32_t module) {
    return type < HTTPD_IPC_TYPE_NUM && (module == 0 || module == 1 || module == 7 || module == 255);
}

template <uint32_t Type>
void registerType() {
    if (httpd_ipc_register(handler<Type, 0>, Type, 0) != 0 || httpd_ipc_register(handler<Type, 1>, Type, 1) != 0 ||
        httpd_ipc_register(handler<Type, 7>, Type, 7) != 0 || httpd_ipc_register(handler<Type, 255>, Type, 255) != 0)
        fault();
}

bool setUp() {
    // The checks and the "not implemented" handler talk on the console.
    if (!freopen("/dev/null", "w", stdout)) return false;
    registerType<0>();
    registerType<1>();
    registerType<2>();
    registerType<3>();
    registerType<4>();
    // Out-of-range and second registrations are refused; the same handler again is not.
    if (httpd_ipc_register(handler<0, 0>, HTTPD_IPC_TYPE_NUM, 0) != -1 ||
        httpd_ipc_register(handler<0, 0>, 0, HTTPD_IPC_MODULE_NUM) != -1 ||
        httpd_ipc_register(handler<0, 0>, -1, 0) != -1 || httpd_ipc_register(handler<1, 1>, 0, 0) != -1 ||
        httpd_ipc_register(handler<0, 0>, 0, 0) != 0)
        fault();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    if (!ready || size < 1) return 0;
    static HTTPD_IPC_MSG msg;
    memset(&msg, 0, sizeof msg);
    // First byte: the message type (1 is the daemon's); the rest is the text.
    msg.mtype = data[0] == 0xff ? 1 : static_cast<long>(data[0]);
    const size_t n = size - 1 > HTTPD_IPC_TEXT_LEN ? HTTPD_IPC_TEXT_LEN : size - 1;
    memcpy(msg.text, data + 1, n);

    HTTPD_IPC_HDR h;
    memcpy(&h, msg.text, sizeof h);
    int want = static_cast<int>(n);
    if (msg.mtype != HTTPD_IPC_DEST_DAEMON || h.dest != HTTPD_IPC_DEST_DAEMON)
        want = -2;
    else if (h.magic != HTTPD_IPC_MAGIC)
        want = -3;
    else if (h.version != HTTPD_IPC_VERSION)
        want = -4;
    if (httpd_ipc_check(&msg, static_cast<int>(n)) != want) fault();
    if (want < 0) return 0;

    g_calls = 0;
    g_expectText = msg.text;
    httpd_ipc_dispatch(&msg);
    if (registered(h.ipcType, h.module)) {
        if (g_calls != 1 || g_type != h.ipcType || g_module != h.module) fault();
    } else if (g_calls != 0) {
        fault();
    }
    return 0;
}
