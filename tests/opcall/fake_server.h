// A scripted stand-in for the request service on an ephemeral loopback
// port: records every request and answers it as the test says.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "wire_client.h"

namespace fake {

using Bytes = std::vector<uint8_t>;
using wire::get;
using wire::put;

// A 24-byte reply without data carrying code.
inline Bytes resultReply(int32_t code, uint32_t transId = 0) {
    Bytes r(24, 0);
    r[0] = 1;
    put<uint32_t>(r, 4, 24);
    put<uint32_t>(r, 8, transId);
    put<int32_t>(r, 12, code);
    return r;
}

// A reply with data for a request.
inline Bytes dataReply(const Bytes& req, const Bytes& data) {
    Bytes r(32 + data.size(), 0);
    r[0] = 1;
    r[1] = 1;
    put<uint32_t>(r, 4, static_cast<uint32_t>(32 + data.size()));
    put<uint32_t>(r, 8, get<uint32_t>(req, 8));
    put<int32_t>(r, 24, get<int32_t>(req, 24));
    put<uint16_t>(r, 28, get<uint16_t>(req, 28));
    put<uint16_t>(r, 30, static_cast<uint16_t>(8 + data.size()));
    std::copy(data.begin(), data.end(), r.begin() + 32);
    return r;
}

// The reply of the transaction service to a transaction request: a copy of
// its 20-byte header with the ID word set, then 28 zero bytes.
inline Bytes transReply(const Bytes& req, uint32_t transId, int32_t result = 0) {
    Bytes d(req.begin() + 32, req.begin() + 52);
    put<int32_t>(d, 4, result);
    put<uint32_t>(d, 20, transId);
    d.resize(52, 0);
    return dataReply(req, d);
}

inline bool isTrans(const Bytes& req) {
    return get<int32_t>(req, 24) == 0;
}
inline uint32_t transType(const Bytes& req) {
    return get<uint32_t>(req, 48);
}
inline uint32_t opIdOf(const Bytes& req) {
    return get<uint32_t>(req, 32);
}

// What to send back: pieces sent one after another with a pause between,
// then the connection is closed (or held open for holdMs first).
struct Answer {
    std::vector<Bytes> pieces;
    int pauseMs = 0;
    int holdMs = 0;
};

class Server {
public:
    using Script = std::function<Answer(const Bytes& req)>;

    explicit Server(Script script) : script_(std::move(script)) {
        fd_ = wire::listenLoopback(&port_);
        thread_ = std::thread([this] { run(); });
    }
    ~Server() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    std::vector<Bytes> requests() {
        std::lock_guard<std::mutex> l(mu_);
        return requests_;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            Bytes req = readRequest(c);
            {
                std::lock_guard<std::mutex> l(mu_);
                requests_.push_back(req);
            }
            Answer a = script_(req);
            for (size_t i = 0; i < a.pieces.size(); ++i) {
                if (i > 0 && a.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.pauseMs));
                send(c, a.pieces[i].data(), a.pieces[i].size(), MSG_NOSIGNAL);
            }
            for (int waited = 0; waited < a.holdMs && !stop_; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            close(c);
        }
    }
    static Bytes readRequest(int c) {
        Bytes req;
        uint8_t buf[4096];
        size_t want = 24;
        while (req.size() < want) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.insert(req.end(), buf, buf + n);
            if (req.size() >= 8) want = std::min<size_t>(get<uint32_t>(req, 4), 70000);
        }
        return req;
    }

    Script script_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<Bytes> requests_;
};

}  // namespace fake
