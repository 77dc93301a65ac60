// Arbitrary bytes as the daemon's answer on a request connection, read by the
// client library's reply reader from a connected local socket pair. An
// accepted reply must be what its header announces: the result word, and for
// a reply with data exactly total length - 32 bytes of it, NUL-terminated.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "opcall.h"
#include "poolmgr.h"
#include "wire.h"

namespace {

[[noreturn]] void fault() { __builtin_trap(); }

bool setUp() {
    ucl_initMemPool();
    // The peer closes its end after the bytes, so the reader never waits long.
    wrpSetReplyTimeoutMsec(200);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    (void)ready;
    if (size > 65536) return 0;  // the whole reply fits the socket's buffer
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    int bufSize = 1 << 18;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof bufSize);
    size_t off = 0;
    while (off < size) {
        ssize_t n = write(sv[1], data + off, size - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);

    int32_t result = 0;
    void* reply = nullptr;
    int len = -1;
    const int rc = wrpwire::readReply(sv[0], &result, &reply, &len);
    close(sv[0]);
    close(sv[1]);

    if (rc == 0) {
        if (off != size || size < sizeof(wrpwire::MsgHdr)) fault();
        wrpwire::MsgHdr h;
        memcpy(&h, data, sizeof h);
        if (result != h.result) fault();
        if (h.totalLen == sizeof h) {
            if (len != 0) fault();
        } else {
            const size_t want = h.totalLen - wrpwire::kReplyDataHdrLen;
            if (h.totalLen < wrpwire::kReplyDataHdrLen || size < h.totalLen) fault();
            if (!reply || len < 0 || static_cast<size_t>(len) != want) fault();
            const auto* got = static_cast<const unsigned char*>(reply);
            if (memcmp(got, data + wrpwire::kReplyDataHdrLen, want) != 0 || got[want] != 0) fault();
            // The transaction reply check must stay inside what was received.
            (void)ucm_ui_resp_check_result(reply, len);
        }
    } else if (len != 0) {
        fault();
    }
    if (reply) ucl_memFree(reply);
    return 0;
}
