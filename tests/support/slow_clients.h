// Clients of the request socket that never complete a request, for tests and
// benchmarks of the request loop: connections that send nothing, and one that
// sends a request header and then one byte a second.  Each connection the
// server closes is opened again at once, for as long as the object lives.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "wire_client.h"

namespace wire {

class SlowClients {
public:
    using Clock = std::chrono::steady_clock;

    // idle: connections that send nothing; opId: the operation the drip
    // sender's request names (200 bytes of input it never finishes sending).
    SlowClients(int idle, uint32_t opId) : idle_(idle), opId_(opId) {
        threads_.emplace_back([this] { keepIdle(); });
        threads_.emplace_back([this] { drip(); });
    }
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;
    ~SlowClients() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    // The longest time the server kept one of these connections (ms), and how
    // many it has closed.
    long longestHeld() const { return longest_; }
    int closedByServer() const { return closed_; }

private:
    static long msSince(Clock::time_point t0) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
    }
    // Whether the server has answered or closed the connection.
    static bool ended(int fd) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    void note(Clock::time_point opened) {
        const long held = msSince(opened);
        long cur = longest_;
        while (held > cur && !longest_.compare_exchange_weak(cur, held)) {
        }
        ++closed_;
    }
    void keepIdle() {
        struct Conn {
            int fd;
            Clock::time_point opened;
        };
        std::vector<Conn> conns;
        while (!stop_) {
            for (auto it = conns.begin(); it != conns.end();) {
                if (ended(it->fd)) {
                    note(it->opened);
                    close(it->fd);
                    it = conns.erase(it);
                } else {
                    ++it;
                }
            }
            // One at a time: a burst would overflow the listening backlog.
            if (static_cast<int>(conns.size()) < idle_) {
                int fd = connectTo();
                if (fd >= 0) conns.push_back({fd, Clock::now()});
            }
            usleep(5000);
        }
        for (auto& c : conns) close(c.fd);
    }
    void drip() {
        const auto req = opRequest(opId_, std::vector<uint8_t>(200, 0x22));
        while (!stop_) {
            int fd = connectTo();
            if (fd < 0) {
                usleep(5000);
                continue;
            }
            const auto opened = Clock::now();
            sendAll(fd, req.data(), 24);
            for (size_t i = 24; i < req.size() && !stop_; ++i) {
                for (int t = 0; t < 20 && !stop_ && !ended(fd); ++t) usleep(50000);
                if (ended(fd)) {
                    note(opened);
                    break;
                }
                if (!sendAll(fd, &req[i], 1)) break;
            }
            close(fd);
        }
    }

    const int idle_;
    const uint32_t opId_;
    std::atomic<bool> stop_{false};
    std::atomic<long> longest_{0};
    std::atomic<int> closed_{0};
    std::vector<std::thread> threads_;
};

}  // namespace wire
