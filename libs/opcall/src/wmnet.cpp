// Thin socket wrappers with their own error codes.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "inet.h"
#include "opcall.h"

namespace {

// Opens a non-blocking listening TCP socket on every IPv4 address at port, with SO_REUSEADDR and a
// backlog of 20. On success the descriptor goes into *pFd. Each failing step closes the socket,
// and the code returned depends on which step failed.
int openTcpServer(int* pFd, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printf("tcp socket create failed: %s\n", strerror(errno));
        return -1;
    }
    int on = 1;
    // Makes accept non-blocking, so wmnetTcpAccept returns at once when no connection is pending.
    if (ioctl(fd, FIONBIO, &on) != 0) {
        printf("ioctl FIONBIO failed: %s\n", strerror(errno));
        close(fd);
        return WMNET_ERR_RESOLVE;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        printf("setsocketopt failed: %s\n", strerror(errno));
        close(fd);
        return WMNET_ERR_SOCKET;
    }
    const sockaddr_in sa = opcall::inetAddr(INADDR_ANY, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        printf("bind failed: %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    if (listen(fd, 20) != 0) {
        printf("listen failed: %s\n", strerror(errno));
        close(fd);
        return WMNET_ERR_SOCKET;
    }
    *pFd = fd;
    return 0;
}

// Fills *pAddr with the length address bytes of family; the rest is zero.
void setAddr(WMNET_ADDR* pAddr, uint8_t family, const void* bytes, uint8_t length) {
    // Zeroing first leaves every byte past length at zero. Callers here pass 4 for IPv4 and 16 for
    // IPv6.
    memset(pAddr, 0, sizeof *pAddr);
    memcpy(pAddr->addr, bytes, length);
    pAddr->family = family;
    pAddr->length = length;
}

// Only descriptors below WMNET_GROUP_BITS have a bit in a group.
bool groupFdOk(int fd) {
    return fd >= 0 && fd < WMNET_GROUP_BITS;
}

}  // namespace

extern "C" int wmnetInitialize(void) {
    return 0;
}

// The socket is neither bound nor connected.
extern "C" int wmnetUdpSocketCreate(int* pFd) {
    if (!pFd) return WMNET_ERR_SOCKET;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return WMNET_ERR_SOCKET;
    *pFd = fd;
    return 0;
}

extern "C" int wmnetUdpBind(int* pFd, int port) {
    if (!pFd) return -1;
    // A new socket is made and bound, and it replaces whatever *pFd held.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in sa = opcall::inetAddr(INADDR_ANY, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    *pFd = fd;
    return 0;
}

extern "C" int wmnetTcpServerOpen(int* pFd, int port) {
    if (!pFd) return -1;
    return openTcpServer(pFd, port);
}

extern "C" int wmnetTcpAccept(int* pListenFd, int* pFd, int port) {
    if (!pListenFd || !pFd) return WMNET_ERR_ACCEPT;
    // The accepted socket gets close-on-exec. The port is used only if the listening socket has to
    // be reopened.
    int fd = accept4(*pListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        *pFd = fd;
        return 0;
    }
    // Nothing pending on the non-blocking socket, or a connection that went
    // away before it was taken: the listening socket itself is fine.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
        return WMNET_ERR_ACCEPT;
    // Any other error closes the listening socket and reopens one at port. If the reopen fails,
    // *pListenFd is left -1. Either way the result is WMNET_ERR_ACCEPT.
    close(*pListenFd);
    *pListenFd = -1;
    int fresh = -1;
    if (openTcpServer(&fresh, port) == 0) *pListenFd = fresh;
    return WMNET_ERR_ACCEPT;
}

// *pIp is cleared first, so every failure leaves 0 there. A dotted address is parsed without any
// lookup. Otherwise the first IPv4 result of getaddrinfo is taken, and the address is stored in
// host order.
extern "C" int wmnetAddressResolve(const char* name, uint32_t* pIp) {
    if (!pIp) return WMNET_ERR_RESOLVE;
    *pIp = 0;
    if (!name || !*name) return WMNET_ERR_RESOLVE;
    in_addr a{};
    if (inet_aton(name, &a) != 0) {
        *pIp = ntohl(a.s_addr);
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return WMNET_ERR_RESOLVE;
    sockaddr_in sa{};
    memcpy(&sa, res->ai_addr, sizeof sa);
    freeaddrinfo(res);
    *pIp = ntohl(sa.sin_addr.s_addr);
    return 0;
}

extern "C" int wmnetTcpConnect(int* pFd, const char* host, int port) {
    if (!pFd) return -1;
    *pFd = -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Binding to port 0 on any address lets the system pick the local port before the connect.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    uint32_t ip = 0;
    // A failed lookup gives WMNET_ERR_SOCKET and a failed connect gives WMNET_ERR_IO. In both
    // cases the socket is closed and *pFd stays -1.
    if (wmnetAddressResolve(host, &ip) != 0) {
        close(fd);
        return WMNET_ERR_SOCKET;
    }
    if (opcall::connectTo(fd, opcall::inetAddr(ip, port)) != 0) {
        close(fd);
        return WMNET_ERR_IO;
    }
    *pFd = fd;
    return 0;
}

extern "C" int wmnetTcpWrite(int fd, const void* data, int len) {
    if (len < 0 || (len > 0 && !data)) return WMNET_ERR_IO;
    // A single send, so a partial write still returns 0. MSG_NOSIGNAL turns a closed peer into an
    // error instead of SIGPIPE.
    return send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL) < 0 ? WMNET_ERR_IO : 0;
}

extern "C" int wmnetTcpWrite2(int fd, const void* data, int len, int* pSent) {
    if (len < 0 || (len > 0 && !data)) return WMNET_ERR_IO;
    ssize_t n = send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    // *pSent gets the bytes actually sent, or 0 on error.
    if (pSent) *pSent = n < 0 ? 0 : static_cast<int>(n);
    return n < 0 ? WMNET_ERR_IO : 0;
}

namespace {
int readWith(int fd, void* buf, int len, int* pGot, int flags) {
    // *pGot is cleared first, so it is 0 after any failure. A peer that has closed gives 0 bytes
    // and a result of 0.
    if (pGot) *pGot = 0;
    if (len < 0 || (len > 0 && !buf)) return WMNET_ERR_IO;
    ssize_t n = recv(fd, buf, static_cast<size_t>(len), flags);
    if (n < 0) return WMNET_ERR_IO;
    if (pGot) *pGot = static_cast<int>(n);
    return 0;
}
}  // namespace

extern "C" int wmnetTcpRead(int fd, void* buf, int len, int* pGot) {
    return readWith(fd, buf, len, pGot, 0);
}

extern "C" int wmnetTcpPeek(int fd, void* buf, int len, int* pGot) {
    // MSG_PEEK leaves the bytes queued for the next read.
    return readWith(fd, buf, len, pGot, MSG_PEEK);
}

extern "C" int wmnetSocketClose(int fd) {
    return close(fd) != 0 ? WMNET_ERR_IO : 0;
}

extern "C" int wmnetClientAddrGet(int fd, uint32_t* pIp) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // Only IPv4 peers are accepted, and the address is returned in host order.
    if (!pIp || getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
        return WMNET_ERR_SOCKET;
    *pIp = ntohl(sa.sin_addr.s_addr);
    return 0;
}

extern "C" int wmnetClientIpAddrGet(int fd, WMNET_ADDR* pAddr) {
    if (!pAddr) return WMNET_ERR_SOCKET;
    // sockaddr_storage is large enough for either family, and ss_family decides which layout is
    // copied out of it.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        printf("getperrname error: %s\n", strerror(errno));
        return WMNET_ERR_SOCKET;
    }
    memset(pAddr, 0, sizeof *pAddr);
    if (ss.ss_family == AF_INET) {
        sockaddr_in sa;
        memcpy(&sa, &ss, sizeof sa);
        setAddr(pAddr, AF_INET, &sa.sin_addr, 4);
        return 0;
    }
    if (ss.ss_family == AF_INET6) {
        sockaddr_in6 sa;
        memcpy(&sa, &ss, sizeof sa);
        setAddr(pAddr, AF_INET6, &sa.sin6_addr, 16);
        return 0;
    }
    return WMNET_ERR_SOCKET;
}

extern "C" int wmnetServerIpAddrGet(int fd, WMNET_ADDR* pAddr) {
    if (!pAddr) return WMNET_ERR_SOCKET;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // The socket's own local address, not the peer's. IPv4 only.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
        return WMNET_ERR_SOCKET;
    setAddr(pAddr, AF_INET, &sa.sin_addr, 4);
    return 0;
}

// ---- descriptor sets ----

extern "C" int wmnetSocketGroupClear(WMNET_SOCK_GROUP* g) {
    if (!g) return -1;
    memset(g->bits, 0, sizeof g->bits);
    // A maxFd of -1 marks an empty group.
    g->maxFd = -1;
    return 0;
}

extern "C" int wmnetSocketGroupAddTo(int fd, WMNET_SOCK_GROUP* g) {
    if (!g || !groupFdOk(fd)) return -1;
    // The bits are kept in 32-bit words: fd 37 sets bit 5 of word 1.
    g->bits[fd / 32] |= 1u << (fd % 32);
    if (fd > g->maxFd) g->maxFd = fd;
    return 0;
}

extern "C" int wmnetSocketGroupAddPipe(int fd, WMNET_SOCK_GROUP* g) {
    return wmnetSocketGroupAddTo(fd, g);
}

extern "C" int wmnetSocketGroupWait(WMNET_SOCK_GROUP* g, int seconds) {
    // A group whose maxFd lies past its bit array is refused. A negative seconds value waits with
    // no limit, and 0 only polls.
    if (!g || g->maxFd >= WMNET_GROUP_BITS) return WMNET_ERR_RESOLVE;
    fd_set rd;
    FD_ZERO(&rd);
    for (int fd = 0; fd <= g->maxFd; ++fd)
        if (g->bits[fd / 32] & (1u << (fd % 32))) FD_SET(fd, &rd);
    timeval tv{seconds, 0};
    int n;
    do {
        n = select(g->maxFd + 1, &rd, nullptr, nullptr, seconds < 0 ? nullptr : &tv);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return WMNET_ERR_RESOLVE;
    // With nothing ready the group is left unchanged and WMNET_ERR_TIMEOUT is returned.
    if (n == 0) return WMNET_ERR_TIMEOUT;
    // Only the members that are ready stay in the group.
    for (int fd = 0; fd <= g->maxFd; ++fd)
        if (!FD_ISSET(fd, &rd)) g->bits[fd / 32] &= ~(1u << (fd % 32));
    return 0;
}

extern "C" int wmnetSocketWantsAction(int fd, const WMNET_SOCK_GROUP* g) {
    if (!g || !groupFdOk(fd)) return 0;
    // Meaningful after wmnetSocketGroupWait, which clears the bits of members that were not ready.
    return (g->bits[fd / 32] >> (fd % 32)) & 1u ? 1 : 0;
}

extern "C" int wmnetPipeWantsAction(int fd, const WMNET_SOCK_GROUP* g) {
    return wmnetSocketWantsAction(fd, g);
}

// ---- kept for the callers' sake; they do nothing ----

extern "C" int wmnetSocketBlocking(int, int) {
    return 0;
}
extern "C" int wmnetSocketPrintf(int, const char*, ...) {
    return 0;
}
extern "C" int wmnetStdoutToSocket(int) {
    return 0;
}
extern "C" int wmnetStdoutRestore(void) {
    return 0;
}
extern "C" int wmnetStdinToSocket(int) {
    return 0;
}
extern "C" int wmnetStdinRestore(void) {
    return 0;
}
