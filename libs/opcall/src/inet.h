// IPv4 socket helpers shared by the socket wrappers and the request client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace opcall {

// The IPv4 address ip (host order) at port.
inline sockaddr_in inetAddr(uint32_t ip, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(ip);
    return sa;
}

// connect(), repeated while a signal interrupts it. 0, or -1 with errno set.
inline int connectTo(int fd, const sockaddr_in& sa) {
    int r;
    do {
        r = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (r != 0 && errno == EINTR);
    return r;
}

}  // namespace opcall
