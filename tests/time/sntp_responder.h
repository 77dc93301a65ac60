// A small SNTP server for the tests: answers every request on one address
// with a transmit time that runs from a chosen start, or stays silent, and
// records who asked.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace sntptest {

struct ResponderOptions {
    std::string bind = "127.0.0.1";
    uint16_t port = 123;
    int64_t startUnix = 0;   // transmit time of the first moment, Unix seconds
    bool silent = false;     // record requests, answer none
    size_t replySize = 48;   // bytes sent back (the timestamp fields need 48)
};

class Responder {
public:
    explicit Responder(const ResponderOptions &o) : o_(o) {}
    ~Responder() {
        if (fd_ >= 0) close(fd_);
    }
    Responder(const Responder &) = delete;
    Responder &operator=(const Responder &) = delete;

    // Binds the socket; false when that fails.
    bool open() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(o_.port);
        if (inet_pton(AF_INET, o_.bind.c_str(), &a.sin_addr) != 1) return false;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
        clock_gettime(CLOCK_MONOTONIC, &t0_);
        return true;
    }

    // Serves requests for at most ms milliseconds (or until stop()); each
    // request calls onRequest(text of the sender's address).
    template <typename F>
    void serve(int ms, F onRequest) {
        timespec end{};
        clock_gettime(CLOCK_MONOTONIC, &end);
        const long long deadline = end.tv_sec * 1000LL + end.tv_nsec / 1000000 + ms;
        while (!stop_.load()) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long long left = deadline - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
            if (ms >= 0 && left <= 0) return;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, ms >= 0 ? static_cast<int>(left < 100 ? left : 100) : 100) <= 0) continue;
            uint8_t req[1600];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(fd_, req, sizeof req, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n < 0) continue;
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            onRequest(std::string(text));
            if (o_.silent) continue;
            std::vector<uint8_t> reply(o_.replySize, 0);
            fill(reply);
            sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
        }
    }

    void stop() { stop_.store(true); }

private:
    static void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) {
        if (off + 4 > b.size()) return;
        b[off] = static_cast<uint8_t>(v >> 24);
        b[off + 1] = static_cast<uint8_t>(v >> 16);
        b[off + 2] = static_cast<uint8_t>(v >> 8);
        b[off + 3] = static_cast<uint8_t>(v);
    }
    void fill(std::vector<uint8_t> &b) const {
        if (!b.empty()) b[0] = 0x1C;  // leap 0, version 3, mode 4 (server)
        if (b.size() > 1) b[1] = 2;   // stratum
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long ns = (now.tv_sec - t0_.tv_sec) * 1000000000LL + (now.tv_nsec - t0_.tv_nsec);
        const int64_t unixSec = o_.startUnix + ns / 1000000000LL;
        const uint32_t ntp = static_cast<uint32_t>(unixSec + 2208988800LL);
        const uint32_t frac = static_cast<uint32_t>(((ns % 1000000000LL) << 32) / 1000000000LL);
        put32(b, 32, ntp);  // receive time
        put32(b, 36, frac);
        put32(b, 40, ntp);  // transmit time
        put32(b, 44, frac);
    }

    ResponderOptions o_;
    int fd_ = -1;
    timespec t0_{};
    std::atomic<bool> stop_{false};
};

}  // namespace sntptest
