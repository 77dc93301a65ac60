// Arbitrary bytes from the bridge on a connection, read frame by frame by the
// library's receiver until it refuses or the stream ends. A frame it accepts
// must be what its header announced: the body NUL-terminated at the
// announced length, no longer than the library's limit.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "sdk_internal.h"

namespace {
[[noreturn]] void fault() { __builtin_trap(); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A stream socket holds far more than the inputs the fuzzer makes.
    if (size > 64 * 1024)
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    int buf = 256 * 1024;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    if (write(fds[1], data, size) != static_cast<ssize_t>(size)) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    // The peer closes after its bytes, so the reader never waits.
    close(fds[1]);
    size_t offset = 0;
    for (;;) {
        uint16_t type = 0;
        char* body = nullptr;
        int rc = sdklink_recv(fds[0], &type, &body);
        if (rc != 0) {
            if (rc != CLOUD_ERR_GENERAL && rc != CLOUD_ERR_RECV)
                fault();
            break;
        }
        if (size - offset < cloudsdk::kHeaderSize)
            fault();
        cloudsdk::Header h;
        if (!cloudsdk::decodeHeader(data + offset, &h) || h.type != type || h.length > CLOUD_MSG_MAX_BODY)
            fault();
        offset += cloudsdk::kHeaderSize;
        if (h.length > 0) {
            if (!body || size - offset < h.length || memcmp(body, data + offset, h.length) != 0 ||
                body[h.length] != '\0')
                fault();
            offset += h.length;
        } else if (body) {
            fault();
        }
        free(body);
    }
    close(fds[0]);
    return 0;
}
