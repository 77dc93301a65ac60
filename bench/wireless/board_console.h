// The board console as the wireless benchmarks read it: the commands the
// daemon's command worker ran, and waiting until the worker is idle.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace benchconsole {

using Clock = std::chrono::steady_clock;
inline const char kConsole[] = "/mnt/board/console.log";
inline const char kMarker[] = "[cmd_msg]-----cmd:";  // a command run by the command worker

inline size_t consoleSize() { return testutil::slurp(kConsole).size(); }

// Waits until the console has not grown for quietMs (the worker is idle), at
// most five seconds.
inline void waitQuiet(int quietMs) {
    size_t last = consoleSize();
    auto since = Clock::now();
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() - since < std::chrono::milliseconds(quietMs) && Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const size_t now = consoleSize();
        if (now != last) {
            last = now;
            since = Clock::now();
        }
    }
}

// The commands the worker ran since console offset from, in order.
inline std::vector<std::string> commandsSince(size_t from) {
    const std::string text = testutil::slurp(kConsole).substr(from);
    std::vector<std::string> cmds;
    size_t pos = 0;
    while ((pos = text.find(kMarker, pos)) != std::string::npos) {
        pos += sizeof kMarker - 1;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        cmds.push_back(text.substr(pos, end - pos));
    }
    return cmds;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace benchconsole
