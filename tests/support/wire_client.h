// A bare client of the request socket for tests, benchmarks and fuzz targets:
// builds requests byte by byte and reads replies; and a bare listening socket
// for stand-in servers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace wire {

inline int connectTo(uint16_t port = 51237) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when something accepts connections on the loopback port.
inline bool accepting(uint16_t port = 51237) {
    const int fd = connectTo(port);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// A listening socket on an ephemeral loopback port; its port in *port.
inline int listenLoopback(uint16_t* port, int backlog = 16) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(sa.sin_port);
    return fd;
}

// A server that has stopped taking connections: a loopback listener with a
// backlog of 0 that never accepts, its accept queue filled by connections
// made here until one stays in its handshake. Every further connect hangs,
// its SYNs dropped and sent again, as against a stalled daemon. port 0: an
// ephemeral port.
class FullBacklog {
public:
    explicit FullBacklog(uint16_t port = 0) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listen_, 0) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return;
        port_ = ntohs(sa.sin_port);
        for (int i = 0; i < 64 && !full_; ++i) {
            const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (c < 0) return;
            clients_.push_back(c);
            if (connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) continue;
            if (errno != EINPROGRESS) return;
            pollfd p{c, POLLOUT, 0};
            full_ = poll(&p, 1, 300) == 0;
        }
    }
    ~FullBacklog() {
        for (int c : clients_) close(c);
        if (listen_ >= 0) close(listen_);
    }
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;
    // True once a connection hangs in its handshake.
    bool full() const { return full_; }
    uint16_t port() const { return port_; }

private:
    int listen_ = -1;
    uint16_t port_ = 0;
    bool full_ = false;
    std::vector<int> clients_;
};

template <typename T>
void put(std::vector<uint8_t>& v, size_t off, T val) {
    if (v.size() < off + sizeof val) v.resize(off + sizeof val);
    memcpy(v.data() + off, &val, sizeof val);
}

template <typename T>
T get(const std::vector<uint8_t>& v, size_t off) {
    T val{};
    if (v.size() >= off + sizeof val) memcpy(&val, v.data() + off, sizeof val);
    return val;
}

// A request with one sub-message.
inline std::vector<uint8_t> request(int32_t modId, const std::vector<uint8_t>& data, uint32_t transId = 7,
                                    uint16_t opType = 3) {
    std::vector<uint8_t> v(32 + data.size(), 0);
    v[0] = 1;
    v[1] = 1;
    put<uint32_t>(v, 4, static_cast<uint32_t>(32 + data.size()));
    put<uint32_t>(v, 8, transId);
    put<int32_t>(v, 24, modId);
    put<uint16_t>(v, 28, opType);
    put<uint16_t>(v, 30, static_cast<uint16_t>(8 + data.size()));
    std::copy(data.begin(), data.end(), v.begin() + 32);
    return v;
}

// Not inlined: GCC 12 misjudges the vector sizes of an inlined copy into a
// temporary (a false -Warray-bounds).
[[gnu::noinline]] inline std::vector<uint8_t> opRequest(uint32_t opId, const std::vector<uint8_t>& input = {}) {
    std::vector<uint8_t> d(4 + input.size());
    memcpy(d.data(), &opId, 4);
    std::copy(input.begin(), input.end(), d.begin() + 4);
    return request(88, d);
}

inline std::vector<uint8_t> transRequest(uint32_t type, uint32_t transType, uint32_t transId) {
    std::vector<uint8_t> d;
    put<uint32_t>(d, 0, type);
    put<int32_t>(d, 4, 0);
    put<uint32_t>(d, 8, 4);
    put<uint32_t>(d, 12, 0);
    put<uint32_t>(d, 16, transType);
    put<uint32_t>(d, 20, transId);
    return request(0, d);
}

inline bool sendAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}
inline bool sendAll(int fd, const std::vector<uint8_t>& v) { return sendAll(fd, v.data(), v.size()); }

// Exactly n bytes; false when the peer closes or fails first.
inline bool recvAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Everything the server sends until it closes, or nullopt after timeoutMs of silence.
inline std::optional<std::vector<uint8_t>> readReply(int fd, int timeoutMs = 3000) {
    std::vector<uint8_t> out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, timeoutMs);
        if (r <= 0) return std::nullopt;
        uint8_t buf[8192];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return out;
        out.insert(out.end(), buf, buf + n);
    }
}

// True when nothing arrives (and the server does not close) within ms.
inline bool silentFor(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
}

}  // namespace wire
