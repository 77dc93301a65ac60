// Framed messages over the daemon's local stream socket: an 8-byte header
// (magic, type, body length; big-endian) and a JSON body without its NUL.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "sdk_internal.h"

namespace {
// Source name used by the CLOUD_LOG_* macros of this file.
constexpr const char* kSource = "../cloud-mod/util/sdklink.cpp";

// Address of path: the path behind the family field; its length is the path
// length plus 2. A path too long for the address is refused.
bool makeAddress(const char* path, sockaddr_un* addr, socklen_t* len) {
    // The NUL is not counted in the length; memset leaves the byte after the path zero. For
    // example, "/tmp/cloud-brd" has 14 characters, so the length is 16.
    if (!path)
        return false;
    size_t n = strlen(path);
    if (n == 0 || n >= sizeof addr->sun_path)
        return false;
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    memcpy(addr->sun_path, path, n);
    *len = static_cast<socklen_t>(n + 2);
    return true;
}
}  // namespace

namespace cloudsdk {

// Big-endian fields. For example, type 16 with length 300 gives A1 B2 00 10 00 00 01 2C.
void encodeHeader(uint8_t out[kHeaderSize], uint16_t type, uint32_t length) {
    out[0] = static_cast<uint8_t>(kMagic >> 8);
    out[1] = static_cast<uint8_t>(kMagic);
    out[2] = static_cast<uint8_t>(type >> 8);
    out[3] = static_cast<uint8_t>(type);
    out[4] = static_cast<uint8_t>(length >> 24);
    out[5] = static_cast<uint8_t>(length >> 16);
    out[6] = static_cast<uint8_t>(length >> 8);
    out[7] = static_cast<uint8_t>(length);
}

// Only the magic is checked here; sdklink_recv bounds the length.
bool decodeHeader(const uint8_t in[kHeaderSize], Header* out) {
    if (((in[0] << 8) | in[1]) != kMagic)
        return false;
    out->type = static_cast<uint16_t>((in[2] << 8) | in[3]);
    out->length = (uint32_t(in[4]) << 24) | (uint32_t(in[5]) << 16) | (uint32_t(in[6]) << 8) | uint32_t(in[7]);
    return true;
}

// Loops over partial writes and retries on EINTR. A zero-byte write ends the loop with the short
// count.
long writen(int fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
        // A socket peer that went away must not raise SIGPIPE in the program.
        ssize_t w = send(fd, p + done, n - done, MSG_NOSIGNAL);
        // send fails with ENOTSOCK on a pipe or file, so plain write is used there, without
        // MSG_NOSIGNAL.
        if (w < 0 && errno == ENOTSOCK)
            w = write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return done > 0 ? static_cast<long>(done) : -1;
        if (w == 0)
            break;
        done += static_cast<size_t>(w);
    }
    return static_cast<long>(done);
}

// waitMs bounds each silence and kReadTotalMs bounds the whole call. For example, a peer sending
// one byte every 2 s passes every poll, but after 10 s the remaining time reaches 0, poll returns
// 0 and the call fails with ETIME.
long treadn(int fd, void* buf, size_t n, int waitMs) {
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    int64_t deadline = cloud_time_ms() + kReadTotalMs;
    while (done < n) {
        int64_t left = deadline - cloud_time_ms();
        // The wait is the smaller of waitMs and the time left, never negative; at 0, poll only
        // checks without waiting.
        int wait = left < waitMs ? static_cast<int>(left < 0 ? 0 : left) : waitMs;
        pollfd pfd = {fd, POLLIN, 0};
        int r = poll(&pfd, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            errno = ETIME;
        if (r <= 0)
            return done > 0 ? static_cast<long>(done) : -1;
        ssize_t got = read(fd, p + done, n - done);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            return done > 0 ? static_cast<long>(done) : -1;
        // End of file returns the count so far, which is 0 when nothing arrived.
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<long>(done);
}

}  // namespace cloudsdk

using namespace cloudsdk;

extern "C" {

// Returns the listening socket with a backlog of 512, or CLOUD_ERR_SERVER.
int sdklink_server_init(const char* path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        CLOUD_LOG_ERROR("socket create error, errno: %d", errno);
        return CLOUD_ERR_SERVER;
    }
    sockaddr_un addr;
    socklen_t len;
    if (!makeAddress(path, &addr, &len) || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        // A null path logs EINVAL.
        int e = path ? errno : EINVAL;
        CLOUD_LOG_ERROR("fail to bind the socket, errno:%d:%s", e, strerror(e));
        close(fd);
        return CLOUD_ERR_SERVER;
    }
    if (listen(fd, 512) != 0) {
        CLOUD_LOG_ERROR("fail to listen the socket, errno:%d", errno);
        close(fd);
        return CLOUD_ERR_SERVER;
    }
    return fd;
}

// Returns the connected socket, CLOUD_ERR_GENERAL when no socket can be made, or CLOUD_ERR_SEND
// when the address or connect fails. connect is retried only on EINTR.
int sdklink_client_init(const char* path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        CLOUD_LOG_ERROR("socket create error, errno: %d:%s", errno, strerror(errno));
        return CLOUD_ERR_GENERAL;
    }
    sockaddr_un addr;
    socklen_t len;
    bool ok = makeAddress(path, &addr, &len);
    if (!ok)
        errno = EINVAL;
    while (ok && connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        if (errno != EINTR) {
            ok = false;
            break;
        }
    }
    if (!ok) {
        CLOUD_LOG_ERROR("fail to connect the socket, errno:%d:%s", errno, strerror(errno));
        close(fd);
        return CLOUD_ERR_SEND;
    }
    CLOUD_LOG_DEBUG("client init success, fd:%d", fd);
    return fd;
}

// A null body sends a header with length 0. Header and body go out in two writen calls, so
// concurrent senders on one descriptor must be serialised by the caller.
int sdklink_send(int fd, uint16_t type, const char* body) {
    size_t len = body ? strlen(body) : 0;
    CLOUD_LOG_DEBUG("send to fd:%d, type:%d, message:%s", fd, type, body ? body : "(nil)");
    if (len > UINT32_MAX) {
        CLOUD_LOG_ERROR("write message header error, n:%d", 0);
        return CLOUD_ERR_SEND;
    }
    uint8_t head[kHeaderSize];
    encodeHeader(head, type, static_cast<uint32_t>(len));
    long n = writen(fd, head, sizeof head);
    if (n != static_cast<long>(sizeof head)) {
        CLOUD_LOG_ERROR("write message header error, n:%ld", n);
        return CLOUD_ERR_SEND;
    }
    if (len > 0) {
        n = writen(fd, body, len);
        if (n != static_cast<long>(len)) {
            CLOUD_LOG_ERROR("write message error, n:%ld", n);
            return CLOUD_ERR_SEND;
        }
    }
    return 0;
}

// Returns CLOUD_ERR_RECV when the peer closes or stays silent before a full header, and
// CLOUD_ERR_GENERAL for bad magic, excess length, allocation or a short body. With length 0 it
// returns 0 and leaves *body untouched, so callers set it to null first.
int sdklink_recv(int fd, uint16_t* type, char** body) {
    uint8_t head[kHeaderSize];
    long n = treadn(fd, head, sizeof head, kReadWaitMs);
    if (n == 0)
        return CLOUD_ERR_RECV;
    if (n != static_cast<long>(sizeof head)) {
        CLOUD_LOG_ERROR("message header receive error, n:%ld", n);
        return CLOUD_ERR_RECV;
    }
    Header h;
    if (!decodeHeader(head, &h)) {
        CLOUD_LOG_ERROR("message header magic error");
        return CLOUD_ERR_GENERAL;
    }
    if (type)
        *type = h.type;
    if (h.length == 0) {
        CLOUD_LOG_DEBUG("recv, type:%d, message:(nil)", h.type);
        return 0;
    }
    // Checked before malloc, so a corrupt header cannot ask for an oversized buffer.
    if (h.length > CLOUD_MSG_MAX_BODY) {
        CLOUD_LOG_ERROR("message length error, len:%u", h.length);
        return CLOUD_ERR_GENERAL;
    }
    // One extra byte holds the NUL that lets callers treat the body as a C string.
    char* text = static_cast<char*>(malloc(size_t(h.length) + 1));
    if (!text) {
        CLOUD_LOG_ERROR("message string malloc error");
        return CLOUD_ERR_GENERAL;
    }
    n = treadn(fd, text, h.length, kReadWaitMs);
    if (n != static_cast<long>(h.length)) {
        CLOUD_LOG_ERROR("message body receive error, n:%ld", n);
        free(text);
        return CLOUD_ERR_GENERAL;
    }
    text[h.length] = '\0';
    CLOUD_LOG_DEBUG("recv, type:%d, message:%s", h.type, text);
    // With no body pointer the message is still read in full and then dropped, keeping the stream
    // in step.
    if (body)
        *body = text;
    else
        free(text);
    return 0;
}

}  // extern "C"
